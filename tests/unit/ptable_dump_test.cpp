// The sector dump layout: offsets, four groups of hex bytes, the character column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ptable_fixtures.h"
#include "session/session.h"

namespace {

// Compares the text printed by dump_a_sector and dump_sector_at_LBA with whole expected lines, by
// capturing stdout. The SectorDump tests hand 512-byte buffers straight to dump_a_sector and cut
// the result into lines. The SectorAtLba tests go through a drive 80h backed by a vector: they
// fill the sectors, call attach, set verbose if wanted, then call run. The verbose flag is global,
// so the fixture clears it before and after each test.
std::string dump_of(const std::vector<uint8_t>& sector) {
    testing::internal::CaptureStdout();
    dump_a_sector(sector.data());
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A newline ends a line and starts no new one, so text with and without its final newline splits
// alike; a test that cares has to look at the raw text.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

TEST(SectorDump, LetterLineAsInTheExample) {
    std::vector<uint8_t> sector(512, 0x41);
    // Offset A0h is 160, and 160 / 16 makes this row lines[10]; it runs from 41h to 50h while the
    // other rows hold only 41h.
    for (int i = 0; i < 16; i++) sector[0xA0 + i] = static_cast<uint8_t>(0x41 + i);
    std::vector<std::string> lines = split_lines(dump_of(sector));
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[10],
              "  0A0  41 42 43 44  45 46 47 48  49 4A 4B 4C  4D 4E 4F 50  ABCD EFGH IJKL MNOP");
}

TEST(SectorDump, ZerosShowAsDotsAndEveryOffsetIsThere) {
    std::string text = dump_of(std::vector<uint8_t>(512, 0));
    ASSERT_EQ(text.back(), '\n');
    std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 32u);
    const std::string dots = "\xF9\xF9\xF9\xF9";
    for (int k = 0; k < 32; k++) {
        char offset[8];
        snprintf(offset, sizeof offset, "  %03X ", k * 16);
        EXPECT_EQ(lines[k], std::string(offset) +
                                " 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  " + dots +
                                " " + dots + " " + dots + " " + dots)
            << k;
    }
    // Spelled out by hand, so the offsets don't rest on the snprintf above alone: 31 * 16 = 496 =
    // 1F0h.
    EXPECT_EQ(lines[0].substr(0, 6), "  000 ");
    EXPECT_EQ(lines[31].substr(0, 6), "  1F0 ");
}

TEST(SectorDump, PrintableRangeIsBlankToTilde) {
    std::vector<uint8_t> sector(512, 0);
    const uint8_t row[16] = {0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x30, 0x39,
                             0x0A, 0x0D, 0x09, 0x00, 0x61, 0x7A, 0xF9, 0x55};
    for (int i = 0; i < 16; i++) sector[0x1F0 + i] = row[i];
    std::vector<std::string> lines = split_lines(dump_of(sector));
    ASSERT_EQ(lines.size(), 32u);
    // 20h and 7Eh print as themselves, their neighbours 1Fh and 7Fh as the F9h dot, which looks
    // the same as a real F9h byte. The literal is split before 09 because a hex escape takes in
    // all the hex digits that follow it.
    EXPECT_EQ(lines[31],
              "  1F0  1F 20 7E 7F  80 FF 30 39  0A 0D 09 00  61 7A F9 55  "
              "\xF9 ~\xF9 \xF9\xF9"
              "09 \xF9\xF9\xF9\xF9 az\xF9U");
}

}  // namespace

namespace {

// A small drive held in memory: 4 cylinders, 2 heads, 8 sectors (64 sectors).
class SectorAtLba : public testing::Test {
   protected:
    void SetUp() override {
        disk_.assign(64 * 512, 0);
        verbose = false_c;
        debugmode = false_c;
    }
    void TearDown() override {
        // The drive's configuration points into disk_, so an empty one replaces it before the
        // vector is destroyed.
        pc_configure(machine_config_t());
        verbose = false_c;
    }
    void attach(std::vector<fault_config_t> faults = {}) {
        drive_config_t d;
        d.number = 0x80;
        d.memory = disk_.data();
        d.memory_bytes = disk_.size();
        d.translation = translation_t::none;
        d.has_physical = true;
        d.physical_c = 4;
        d.physical_h = 2;
        d.physical_s = 8;
        d.cylinders_hidden = 0;
        d.dpt = dpt_kind_t::none;
        d.ebios = false;
        d.faults = faults;
        machine_config_t m;
        m.drives.push_back(d);
        pc_configure(m);
    }
    void sign(uint32_t lba, uint8_t b510, uint8_t b511) {
        disk_[lba * 512 + 510] = b510;
        disk_[lba * 512 + 511] = b511;
    }
    std::string run(uint32_t lba, boolean_t boot) {
        testing::internal::CaptureStdout();
        dump_sector_at_LBA(geometry_, 0x80, lba, boot);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    std::vector<uint8_t> disk_;
    geometry_s geometry_ = ptable_test::geometry_of(3, 1, 8);
};

TEST_F(SectorAtLba, SignatureTestedOnlyForBootSectors) {
    sign(19, 0x55, 0xAA);  // 1/0/4
    sign(20, 0xAA, 0x55);  // 1/0/5
    attach();
    EXPECT_EQ(run(19, true_c), "");
    EXPECT_EQ(run(20, true_c), "Warning: Sector at lba=20 (C/H/S=1/0/5) doesn't end in 55 AA.\n");
    EXPECT_EQ(run(20, false_c), "");
}

TEST_F(SectorAtLba, VerboseDumpsTheSectorRead) {
    disk_[27 * 512] = 'Q';  // 1/1/4
    attach();
    verbose = true_c;
    std::vector<uint8_t> expected_sector(disk_.begin() + 27 * 512, disk_.begin() + 28 * 512);
    testing::internal::CaptureStdout();
    dump_a_sector(expected_sector.data());
    fflush(stdout);
    std::string dump = testing::internal::GetCapturedStdout();
    // Proves the expected text is a real dump beginning with the 51h of Q, so the comparison below
    // can't pass on two empty dumps.
    ASSERT_EQ(dump.substr(0, 11), "  000  51 0");
    EXPECT_EQ(run(27, true_c),
              dump + "Warning: Sector at lba=27 (C/H/S=1/1/4) doesn't end in 55 AA.\n\n");
}

TEST_F(SectorAtLba, FailedReadPrintsOnlyTheError) {
    fault_config_t f;
    f.by_lba = true;
    f.lba = 33;  // 2/0/2
    // The status comes back in AH, so 10h with AL 0 gives AX = 1000h, the 4096 printed as rc.
    f.status = 0x10;
    attach({f});
    verbose = true_c;
    // The CHS call fails with AX = status 10h, nothing transferred.
    EXPECT_EQ(run(33, true_c), "Error: Could not read LBA sector 33 (C/H/S=2/0/2), rc=4096\n");
}

// 2 heads of 8 sectors: cylinder 65536 starts at LBA 1048576, which no CHS names.
TEST_F(SectorAtLba, SectorBeyondCylinder65535IsNotReadInItsPlace) {
    attach();
    // A cylinder cut to 16 bits would turn 65536 into 0 and read sector 0/0/1; with verbose on,
    // that read would show up as a dump.
    verbose = true_c;
    EXPECT_EQ(
        run(65536u * 16, true_c),
        "Error: Could not read LBA sector 1048576 (C/H/S=65535/1/8): beyond the last cylinder\n");
}

}  // namespace
