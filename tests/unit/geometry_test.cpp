// Geometry arithmetic: sectors per cylinder, CHS <-> LBA, the Type 3 test, the drive's size.
#include "geometry/geometry.h"

#include <gtest/gtest.h>

namespace {

// A geometry with the given maxima, everything else as a run starts.
geometry_s geometry_of(int16_t maxtrack, int16_t maxhead, int16_t maxsector) {
    geometry_s g;
    // These are highest numbers, not counts: cylinders and heads start at 0, sectors at 1, so
    // 1023/254/63 stands for 1024 cylinders, 255 heads and 63 sectors.
    g.int13h8_maxtrack = maxtrack;
    g.int13h8_maxhead = maxhead;
    g.int13h8_maxsector = maxsector;
    return g;
}

TEST(Geometry, SectorsPerCylinder) {
    // Heads are maxhead + 1, so 255 * 63 = 16065; the cylinder maximum plays no part.
    EXPECT_EQ(sect_per_cyl(geometry_of(1023, 254, 63)), 16065u);
    EXPECT_EQ(sect_per_cyl(geometry_of(1023, 15, 17)), 272u);
}

TEST(Geometry, LbaOfChs) {
    geometry_s g = geometry_of(1023, 254, 63);
    // Sector 0 does not exist in CHS; its row pins the result of 0 - 1 kept to 16 bits, 65535. The
    // last row is 1023 * 16065 + 254 * 63 + 62 = 16450559.
    struct {
        uint16_t c, h, s;
        uint32_t lba;
    } cases[] = {
        {0, 0, 1, 0}, {0, 1, 1, 63}, {1, 0, 1, 16065}, {0, 0, 0, 65535}, {1023, 254, 63, 16450559},
    };
    for (auto& k : cases)
        EXPECT_EQ(calc_LBA(g, k.c, k.h, k.s), k.lba) << k.c << "/" << k.h << "/" << k.s;
}

TEST(Geometry, ChsOfLba) {
    geometry_s g = geometry_of(1023, 254, 63);
    // 16064 and 16065 straddle a cylinder boundary. 17671500 is 1100 * 16065: a cylinder above the
    // maximum of 1023 is still returned as it is, not clamped to that maximum.
    struct {
        uint32_t lba;
        uint16_t c, h, s;
    } cases[] = {{16064, 0, 254, 63}, {16065, 1, 0, 1}, {0, 0, 0, 1}, {17671500, 1100, 0, 1}};
    for (auto& k : cases) {
        uint16_t c, h, s;
        calc_T_H_S(g, k.lba, &c, &h, &s);
        EXPECT_EQ(c, k.c) << k.lba;
        EXPECT_EQ(h, k.h) << k.lba;
        EXPECT_EQ(s, k.s) << k.lba;
    }
}

TEST(Geometry, ChsAndLbaAreInverseBelowTheCylinderLimit) {
    geometry_s g = geometry_of(1023, 15, 17);
    // The bound keeps the cylinder within 16 bits. A step of 4099 moves 19 places within the
    // 272-sector cylinder, and as 19 and 272 share no factor, every head and sector position gets
    // its turn.
    for (uint32_t lba = 0; lba < 65536u * 272u; lba += 4099) {
        uint16_t c, h, s;
        calc_T_H_S(g, lba, &c, &h, &s);
        ASSERT_GE(s, 1);
        ASSERT_LE(s, 17);
        ASSERT_LE(h, 15);
        ASSERT_EQ(calc_LBA(g, c, h, s), lba);
    }
}

TEST(Geometry, SectorsBeyondCylinder65535StayAtTheLastCylinder) {
    geometry_s g = geometry_of(1023, 254, 63);
    uint16_t c, h, s;
    calc_T_H_S(g, 65536u * 16065u - 1, &c, &h, &s);
    EXPECT_EQ(c, 65535);
    EXPECT_EQ(h, 254);
    EXPECT_EQ(s, 63);
    // This is cylinder 65541, which cut to 16 bits would read as 5; the result must be the last
    // addressable sector instead.
    calc_T_H_S(g, 65536u * 16065u + 5 * 16065u, &c, &h, &s);  // not cylinder 5
    EXPECT_EQ(c, 65535);
    EXPECT_EQ(h, 254);
    EXPECT_EQ(s, 63);
}

TEST(Geometry, ZeroSectorsDoNotTrap) {
    // No sectors per track makes both divisors 0; the whole LBA then lands in the sector, 1000 +
    // 1.
    geometry_s g = geometry_of(1023, 15, 0);
    uint16_t c, h, s;
    calc_T_H_S(g, 1000, &c, &h, &s);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1001);
}

TEST(Geometry, Type3Range) {
    // Both limits of each range are tried: cylinders 1024 to 4095, heads up to 63. The negative
    // maximum must fail, so it may not be taken as 32768.
    struct {
        int16_t maxtrack, maxhead;
        bool type3;
    } cases[] = {{1023, 63, false}, {1024, 63, true},    {4095, 63, true}, {4096, 63, false},
                 {2000, 64, false}, {-32768, 15, false}, {1024, 0, true}};
    for (auto& k : cases) {
        geometry_s g = geometry_of(k.maxtrack, k.maxhead, 63);
        EXPECT_EQ(is_Type3(g) == true_c, k.type3) << k.maxtrack << "/" << k.maxhead;
    }
}

// The size is the EBIOS's only when it reported a count; otherwise as far as the cylinders
// reach (the highest cylinder read as unsigned); the sector size is the EBIOS's only with it.
TEST(Geometry, DriveSizeAndSectorSize) {
    struct {
        const char* what;
        int16_t maxtrack, maxhead;
        bool ebios;
        uint64_t total;
        uint32_t bytes;
        bool reported;
        uint64_t count;
        uint32_t sector_bytes;
    } cases[] = {
        {"EBIOS count beyond 2^32, 4 KiB", 1023, 254, true, 1ull << 33, 4096, true, 1ull << 33,
         4096},
        {"EBIOS without a count", 1023, 254, true, 0, 512, false, 1024ull * 16065, 512},
        {"no EBIOS, stale values", 1023, 254, false, 1000, 4096, false, 1024ull * 16065, 512},
        {"cylinder 65535", -1, 15, false, 0, 512, false, 65536ull * 1008, 512},
    };
    for (auto& k : cases) {
        geometry_s g = geometry_of(k.maxtrack, k.maxhead, 63);
        g.extended_BIOS = to_boolean(k.ebios);
        // Set even without the EBIOS, so that leftover values are shown to be ignored.
        g.total_sectors = k.total;
        g.sector_bytes = k.bytes;
        EXPECT_EQ(drive_size_reported(g) == true_c, k.reported) << k.what;
        // For maxtrack -1, read as 65535, this is 65536 cylinders of 16 * 63 = 1008 sectors.
        EXPECT_EQ(drive_sector_count(g), k.count) << k.what;
        EXPECT_EQ(drive_sector_bytes(g), k.sector_bytes) << k.what;
    }
}

}  // namespace
