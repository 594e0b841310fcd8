// The sector layer: register packing, the CHS/extended choice, results and argument checks.
#include "disk/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geometry/geometry.h"
#include "geometry_sources/geometry_sources.h"
#include "session/session.h"
#include "support/fixture.h"

namespace {

class SectorLayerTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = temp_.path();
        debugmode = false_c;
    }
    void TearDown() override { pc_configure(machine_config_t()); }

    // A type3 drive of 4096/16/63 whose sectors at the given CHS addresses hold their LBA.
    void attach_type3(std::vector<uint32_t> marked_lbas, std::vector<fault_config_t> faults = {}) {
        std::string path = dir_ + "/disk.img";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 4096ll * 16 * 63 * 512), 0);
        for (uint32_t lba : marked_lbas) {
            uint8_t b[4];
            put_le32(b, lba);
            ASSERT_EQ(pwrite(fd, b, 4, static_cast<off_t>(lba) * 512), 4);
        }
        close(fd);
        drive_config_t d;
        d.number = 0x80;
        d.image = path;
        d.translation = translation_t::type3;
        d.has_physical = true;
        d.physical_c = 4096;
        d.physical_h = 16;
        d.physical_s = 63;
        d.faults = faults;
        machine_config_t m;
        m.drives.push_back(d);
        pc_configure(m);
        geometry_.int13h8_maxtrack = 4095;
        geometry_.int13h8_maxhead = 15;
        geometry_.int13h8_maxsector = 63;
    }

    static uint32_t lba(uint32_t c, uint32_t h, uint32_t s) { return (c * 16 + h) * 63 + s - 1; }

    fixture::temp_dir temp_;  // removed after TearDown
    std::string dir_;
    geometry_s geometry_;  // the drive's, as the examination would have settled it
};

TEST_F(SectorLayerTest, PacksCylinderBitsAsTheBiosTakesThem) {
    // Cylinder 1000 travels as CH E8h, CL D1h; 2000 also needs DH bits 6-7 (DH 43h).
    attach_type3({lba(1000, 5, 17), lba(2000, 3, 1)});
    uint8_t buf[512];
    EXPECT_EQ(my_biosdisk(2, 0x80, 5, 1000, 17, 1, buf, nullptr), 0);
    EXPECT_EQ(get_le32(buf), lba(1000, 5, 17));
    EXPECT_EQ(my_biosdisk(2, 0x80, 3, 2000, 1, 1, buf, nullptr), 0);
    EXPECT_EQ(get_le32(buf), lba(2000, 3, 1));
}

TEST_F(SectorLayerTest, HighCylindersGoByLbaWhenTheDriveHasEbios) {
    attach_type3({lba(1023, 0, 1), lba(1024, 0, 1), lba(3000, 7, 9)});
    uint8_t buf[512];
    for (bool ebios : {false, true}) {
        geometry_.extended_BIOS = to_boolean(ebios);
        EXPECT_EQ(my_disk_rd(geometry_, 0x80, 0, 1023, 1, 1, buf), 0);
        EXPECT_EQ(get_le32(buf), lba(1023, 0, 1));
        EXPECT_EQ(my_disk_rd(geometry_, 0x80, 0, 1024, 1, 1, buf), 0);
        EXPECT_EQ(get_le32(buf), lba(1024, 0, 1));
        EXPECT_EQ(my_disk_rd(geometry_, 0x80, 7, 3000, 9, 1, buf), 0);
        EXPECT_EQ(get_le32(buf), lba(3000, 7, 9));
    }
}

TEST_F(SectorLayerTest, FailuresReturnAxForChsAndAhForExtended) {
    fault_config_t f;
    f.lba = lba(2000, 0, 1);
    f.status = 0x04;
    attach_type3({}, {f});
    uint8_t buf[512];
    EXPECT_EQ(my_biosdisk(2, 0x80, 0, 2000, 1, 1, buf, nullptr), 1024);
    geometry_.extended_BIOS = true_c;
    EXPECT_EQ(my_ebiosdisk(geometry_, 0x42, 0x80, 0, lba(2000, 0, 1), 1, buf), 4);
    EXPECT_EQ(my_disk_rd(geometry_, 0x80, 0, 2000, 1, 1, buf), 4);
    geometry_.extended_BIOS = false_c;
    EXPECT_EQ(my_disk_rd(geometry_, 0x80, 0, 2000, 1, 1, buf), 1024);
}

TEST_F(SectorLayerTest, DriveParametersAreDecoded) {
    attach_type3({});
    geometry_s g;
    EXPECT_EQ(my_biosdisk(8, 0x80, 0, 0, 0, 0, nullptr, &g), 0);
    EXPECT_EQ(g.int13h8_maxsector, 63);
    EXPECT_EQ(g.int13h8_maxhead, 15);
    EXPECT_EQ(g.int13h8_maxtrack, 4094 & 0x3FF);  // one cylinder hidden, the 10 bits of CX
    EXPECT_EQ(g.unadjusted_int13h8_maxtrack, g.int13h8_maxtrack);
    EXPECT_EQ(g.int13h8_highDHbits, 3);
    // A failed call leaves all five at 0, and the rest of the geometry as it was.
    g.extended_BIOS = true_c;
    EXPECT_EQ(my_biosdisk(8, 0x81, 0, 0, 0, 0, nullptr, &g), 0x0100);
    EXPECT_EQ(g.int13h8_maxsector, 0);
    EXPECT_EQ(g.int13h8_maxhead, 0);
    EXPECT_EQ(g.int13h8_maxtrack, 0);
    EXPECT_EQ(g.unadjusted_int13h8_maxtrack, 0);
    EXPECT_EQ(g.int13h8_highDHbits, 0);
    EXPECT_EQ(g.extended_BIOS, true_c);
}

TEST_F(SectorLayerTest, AcceptsEveryDriveNumberTheBiosCanHave) {
    attach_type3({});
    uint8_t buf[512];
    EXPECT_EQ(my_biosdisk(2, 0x80, 0, 0, 63, 1, buf, nullptr), 0);
    EXPECT_EQ(my_biosdisk(2, 0x8F, 0, 0, 1, 1, buf, nullptr), 0x0101);  // nothing attached there
}

// Reads by 64-bit LBA: fn 42h carries the high dword, a drive of 4096-byte sectors fills the
// whole buffer, a CHS read of such a drive hands back the first 512 bytes of its sector, and
// without the EBIOS a sector beyond the CHS geometry is not found (04h).
TEST_F(SectorLayerTest, ReadsBeyondThirtyTwoBitsAndInLargeSectors) {
    auto attach = [&](uint64_t sectors, uint32_t bytes, const std::vector<uint64_t>& marked) {
        std::string path = dir_ + "/big.img";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(sectors * bytes)), 0);
        for (uint64_t lba : marked) {
            uint8_t b[8];
            put_le32(b, static_cast<uint32_t>(lba));
            put_le32(b + 4, static_cast<uint32_t>(lba >> 32));
            ASSERT_EQ(pwrite(fd, b, 8, static_cast<off_t>(lba * bytes)), 8);
            // A mark past the first 512 bytes of the sector, the last 8 bytes of it.
            ASSERT_EQ(pwrite(fd, b, 8, static_cast<off_t>(lba * bytes + bytes - 8)), 8);
        }
        close(fd);
        drive_config_t d;
        d.number = 0x80;
        d.image = path;
        d.sector_size = static_cast<uint16_t>(bytes);
        d.has_sector_size = true;
        machine_config_t m;
        m.drives.push_back(d);
        pc_configure(m);
    };
    const uint64_t high = (1ull << 32) + 5;
    attach((1ull << 32) + 16, 512, {high, high + 1});
    geometry_.extended_BIOS = true_c;
    geometry_.sector_bytes = 512;
    std::vector<uint8_t> buf(1024, 0xEE);
    ASSERT_EQ(my_disk_read_lba(geometry_, 0x80, high, 2, buf.data()), 0);
    EXPECT_EQ(get_le32(&buf[0]), 5u);
    EXPECT_EQ(get_le32(&buf[4]), 1u);
    EXPECT_EQ(get_le32(&buf[512]), 6u);
    EXPECT_EQ(get_le32(&buf[516]), 1u);

    attach(64, 4096, {3});
    geometry_.sector_bytes = 4096;
    geometry_.int13h8_maxtrack = 0;
    geometry_.int13h8_maxhead = 0;
    geometry_.int13h8_maxsector = 63;
    std::vector<uint8_t> whole(4096, 0xEE);
    ASSERT_EQ(my_disk_read_lba(geometry_, 0x80, 3, 1, whole.data()), 0);
    EXPECT_EQ(get_le32(&whole[0]), 3u);
    EXPECT_EQ(get_le32(&whole[4088]), 3u);
    uint8_t first[512 + 8];
    memset(first, 0xEE, sizeof first);
    ASSERT_EQ(my_disk_rd(geometry_, 0x80, 0, 0, 4, 1, first), 0);  // LBA 3 by CHS
    EXPECT_EQ(get_le32(&first[0]), 3u);
    EXPECT_EQ(first[512], 0xEE) << "no more than 512 bytes handed back";

    geometry_.extended_BIOS = false_c;
    geometry_.sector_bytes = 512;
    attach(63, 512, {62});
    EXPECT_EQ(my_disk_read_lba(geometry_, 0x80, 62, 1, buf.data()), 0);
    EXPECT_EQ(get_le32(&buf[0]), 62u);
    EXPECT_EQ(my_disk_read_lba(geometry_, 0x80, 63, 1, buf.data()), 0x04);
}

using SectorLayerDeathTest = SectorLayerTest;

TEST_F(SectorLayerDeathTest, ImpossibleArgumentsEndTheRun) {
    uint8_t buf[512];
    EXPECT_EXIT(my_biosdisk(2, 0x90, 0, 0, 1, 1, buf, nullptr), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(my_biosdisk(2, 0x10, 0, 0, 1, 1, buf, nullptr), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(my_biosdisk(2, 0x80, 0, 0, 64, 1, buf, nullptr), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(my_ebiosdisk(geometry_, 0x02, 0x80, 0, 0, 1, buf), testing::ExitedWithCode(2), "");
    geometry_.extended_BIOS = false_c;
    EXPECT_EXIT(my_ebiosdisk(geometry_, 0x42, 0x80, 0, 0, 1, buf), testing::ExitedWithCode(2), "");
}

// The message goes to standard output; the child sends it to standard error for matching.
TEST_F(SectorLayerDeathTest, ImpossibleArgumentsAreReported) {
    uint8_t buf[512];
    EXPECT_EXIT(
        {
            dup2(2, 1);
            my_biosdisk(2, 0x90, 0, 0, 64, 1, buf, nullptr);
        },
        testing::ExitedWithCode(2),
        "^ERR: bad parameter to my_biosdisk\\(,0x0090,,,0x0040,,\\)\n$");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            my_ebiosdisk(geometry_, 0x3F, 0x81, 7, 0, 1, buf);
        },
        testing::ExitedWithCode(2), "^ERR: bad parameter to my_ebiosdisk\\(0x3F,0x81,7,,,\\)\n$");
    geometry_.extended_BIOS = false_c;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            my_ebiosdisk(geometry_, 0x42, 0x80, 0, 0, 1, buf);
        },
        testing::ExitedWithCode(2), "^ERROR: No EBIOS, LBA disk access unavailable\n$");
}

}  // namespace

namespace {

// With -D a read is dumped after the transfer (the dump shows what was read) and a write
// before it (the dump stands even when the write then fails).
TEST_F(SectorLayerTest, DebugDumpsFrameEveryTransfer) {
    fault_config_t f;
    f.lba = 5;
    f.on_read = false;
    f.on_write = true;
    f.status = 0xCC;
    attach_type3({1}, {f});
    uint8_t buf[512] = {};
    buf[0] = 'Z';
    debugmode = true_c;
    testing::internal::CaptureStdout();
    int16_t wrote = my_disk_wr(geometry_, 0x80, 0, 0, 6, 1, buf);  // LBA 5: fails
    memset(buf, 0xEE, sizeof buf);
    int16_t read = my_disk_rd(geometry_, 0x80, 0, 0, 2, 1, buf);  // LBA 1 holds its number
    std::string out = testing::internal::GetCapturedStdout();
    debugmode = false_c;
    EXPECT_EQ(wrote, static_cast<int16_t>(0xCC00));
    EXPECT_EQ(read, 0);
    const std::string frame_begin = "---------- begin dbg dmp ----------\n";
    const std::string frame_end = "----------- end dbg dmp -----------\n";
    std::string write_dump =
        frame_begin + "my_disk_wr(80,0,0,6):\n" +
        "  000  5A 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  Z\xF9\xF9\xF9 "
        "\xF9\xF9\xF9\xF9 \xF9\xF9\xF9\xF9 \xF9\xF9\xF9\xF9\n";
    ASSERT_EQ(out.rfind(write_dump, 0), 0u) << out;
    size_t read_at =
        out.find(frame_begin + "my_disk_rd(80,0,0,2):\n  000  01 00 00 00  00 00 00 00");
    EXPECT_NE(read_at, std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 * (1 + 1 + 32 + 1));
    EXPECT_EQ(out.substr(out.size() - frame_end.size()), frame_end);
}

}  // namespace
