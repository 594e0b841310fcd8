// Geometry arithmetic: sectors per cylinder, CHS <-> LBA, the Type 3 test.
#include "geometry/geometry.h"

#include <gtest/gtest.h>

namespace {

void set_geometry(int16_t maxtrack, int16_t maxhead, int16_t maxsector) {
    int13h8_maxtrack = maxtrack;
    int13h8_maxhead = maxhead;
    int13h8_maxsector = maxsector;
}

TEST(Geometry, SectorsPerCylinder) {
    set_geometry(1023, 254, 63);
    EXPECT_EQ(sect_per_cyl(), 16065u);
    set_geometry(1023, 15, 17);
    EXPECT_EQ(sect_per_cyl(), 272u);
}

TEST(Geometry, LbaOfChs) {
    set_geometry(1023, 254, 63);
    struct {
        uint16_t c, h, s;
        uint32_t lba;
    } cases[] = {
        {0, 0, 1, 0}, {0, 1, 1, 63}, {1, 0, 1, 16065}, {0, 0, 0, 65535}, {1023, 254, 63, 16450559},
    };
    for (auto& k : cases)
        EXPECT_EQ(calc_LBA(k.c, k.h, k.s), k.lba) << k.c << "/" << k.h << "/" << k.s;
}

TEST(Geometry, ChsOfLba) {
    set_geometry(1023, 254, 63);
    struct {
        uint32_t lba;
        uint16_t c, h, s;
    } cases[] = {{16064, 0, 254, 63}, {16065, 1, 0, 1}, {0, 0, 0, 1}, {17671500, 1100, 0, 1}};
    for (auto& k : cases) {
        uint16_t c, h, s;
        calc_T_H_S(k.lba, &c, &h, &s);
        EXPECT_EQ(c, k.c) << k.lba;
        EXPECT_EQ(h, k.h) << k.lba;
        EXPECT_EQ(s, k.s) << k.lba;
    }
}

TEST(Geometry, ChsAndLbaAreInverseBelowTheCylinderLimit) {
    set_geometry(1023, 15, 17);
    for (uint32_t lba = 0; lba < 65536u * 272u; lba += 4099) {
        uint16_t c, h, s;
        calc_T_H_S(lba, &c, &h, &s);
        ASSERT_GE(s, 1);
        ASSERT_LE(s, 17);
        ASSERT_LE(h, 15);
        ASSERT_EQ(calc_LBA(c, h, s), lba);
    }
}

TEST(Geometry, SectorsBeyondCylinder65535StayAtTheLastCylinder) {
    set_geometry(1023, 254, 63);
    uint16_t c, h, s;
    calc_T_H_S(65536u * 16065u - 1, &c, &h, &s);
    EXPECT_EQ(c, 65535);
    EXPECT_EQ(h, 254);
    EXPECT_EQ(s, 63);
    calc_T_H_S(65536u * 16065u + 5 * 16065u, &c, &h, &s);  // not cylinder 5
    EXPECT_EQ(c, 65535);
    EXPECT_EQ(h, 254);
    EXPECT_EQ(s, 63);
}

TEST(Geometry, ZeroSectorsDoNotTrap) {
    set_geometry(1023, 15, 0);
    uint16_t c, h, s;
    calc_T_H_S(1000, &c, &h, &s);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1001);
}

TEST(Geometry, Type3Range) {
    struct {
        int16_t maxtrack, maxhead;
        bool type3;
    } cases[] = {{1023, 63, false}, {1024, 63, true},    {4095, 63, true}, {4096, 63, false},
                 {2000, 64, false}, {-32768, 15, false}, {1024, 0, true}};
    for (auto& k : cases) {
        set_geometry(k.maxtrack, k.maxhead, 63);
        EXPECT_EQ(is_Type3() == true_c, k.type3) << k.maxtrack << "/" << k.maxhead;
    }
}

}  // namespace
