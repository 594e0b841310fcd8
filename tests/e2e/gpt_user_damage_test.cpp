// Damage a GPT user meets, on disks made by sgdisk and judged beside sgdisk -v: each verdict
// names what is wrong (not a story the numbers merely allow), and -F then -W leaves a disk
// that sgdisk -v finds clean with every partition kept. Skipped where sgdisk is not installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpt_fixtures.h"
#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using e2e::temp_dir;

using gpt_e2e::crc32_of;
using gpt_e2e::have;
using gpt_e2e::LAST_LBA;
using gpt_e2e::le32;
using gpt_e2e::put32;
using gpt_e2e::shell;

// The 6 MiB disk (12288 sectors): primary array at LBAs 2-33, usable 34-12254, backup array
// 12255-12286, backup header 12287.
const char* const LAYOUT =
    " -n1:2048:4095 -t1:ef00 -c1:EFI -n2:4096:6143 -t2:8300 -c2:root"
    " -n3:6144:12254 -t3:8300 -c3:home";
const std::string YES(60, 'Y');

class GptUserDamage : public gpt_e2e::sgdisk_disk {
   protected:
    GptUserDamage() : sgdisk_disk(LAYOUT) {}

    void SetUp() override {
        sgdisk_disk::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        pristine_ = copy_of_image("pristine.img");
    }

    // The primary header's alternate LBA set, its CRC set again over its 92 bytes.
    void set_primary_alternate(uint64_t lba) { set_header_field(1, 32, lba); }

    // -W of fixed.txt gives the disk sgdisk made, byte for byte, which sgdisk -v finds clean;
    // the file and its undo file are removed for the next case.
    void expect_write_back_gives_pristine() {
        run_result w = run({"-Wfixed.txt"}, YES);
        EXPECT_EQ(w.code, 0) << w.out << w.err;
        EXPECT_TRUE(e2e::same_contents(image_, pristine_));
        std::string said;
        EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
        shell("rm -f '" + dir_.file("fixed.txt") + "' '" + dir_.file("fixed.txt") + "'.undo-*");
    }

    std::string pristine_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A primary whose alternate LBA names a place other than the drive's last sector, where the
// backup lies whole and valid: the field is wrong, and neither "the disk was enlarged" (an LBA
// before the end, here even inside the usable LBAs) nor "cut, and the backup is missing" (an
// LBA beyond the end) is true. -F sets the field and moves nothing; the write-back gives the
// disk sgdisk made, byte for byte.
TEST_F(GptUserDamage, WrongAlternateWithBackupAtTheEnd) {
    struct case_s {
        uint64_t alternate;
        const char* also;  // a further line of the report
    };
    const case_s cases[] = {
        {8000,
         "Error: primary GPT header at LBA 1: usable LBAs 34-12254 overlap the other header "
         "at LBA 8000\n"},
        {20000,
         "Partitions taken from the primary GPT (header at LBA 1): both copies are valid.\n"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE("alternate LBA " + std::to_string(c.alternate));
        ASSERT_EQ(shell("cp --sparse=always '" + pristine_ + "' '" + image_ + "'"), 0);
        set_primary_alternate(c.alternate);
        std::string a = std::to_string(c.alternate);

        run_result report = run({});
        EXPECT_EQ(report.code, 0);
        EXPECT_TRUE(has(report.out, "Error: primary GPT header at LBA 1: alternate LBA " + a +
                                        " does not name the backup header, which lies at the "
                                        "drive's last sector 12287 and is valid: the field is "
                                        "wrong, not the disk's size\n"))
            << report.out;
        EXPECT_TRUE(has(report.out,
                        "Error: backup GPT header at LBA 12287: own LBA 12287, the "
                        "primary's alternate LBA " +
                            a + "\n"))
            << report.out;
        EXPECT_TRUE(has(report.out, c.also)) << report.out;
        EXPECT_FALSE(has(report.out, "the disk was")) << report.out;
        EXPECT_TRUE(has(report.out, ">>>> GUID partition table appears to be damaged! <<<<\n"));

        run_result f = run({"-Ffixed.txt"}, YES);
        EXPECT_EQ(f.code, 0);
        EXPECT_TRUE(
            has(f.out, "primary GPT header at LBA 1: alternate LBA " + a + " set to 12287\n"))
            << f.out;
        EXPECT_FALSE(has(f.out, "Backup GPT moved")) << f.out;
        EXPECT_FALSE(has(f.out, "Backup GPT placed")) << f.out;

        expect_write_back_gives_pristine();
    }
}

// The same numbers on a disk that was really enlarged (the backup lies at the alternate LBA,
// whole, and the drive goes on after it): still named an enlarged disk.
TEST_F(GptUserDamage, EnlargedDiskStillNamedSo) {
    ASSERT_EQ(shell("truncate -s 8M '" + image_ + "'"), 0);
    run_result report = run({});
    EXPECT_TRUE(has(report.out,
                    "Warning: primary GPT header at LBA 1: alternate LBA 12287 is not the drive's "
                    "last sector 16383: the disk was enlarged; the backup is not at the end, and "
                    "LBAs 12288-16383 are unusable until it moves there\n"))
        << report.out;
    EXPECT_FALSE(has(report.out, "does not name the backup header")) << report.out;
}

// A header whose entry array LBA points into the partitions (its CRC set again, so only the
// array fails): the other copy is valid, and -F rebuilds the array at its standard place and
// sets the field, rather than keeping the place and finding that nothing fits (or lowering the
// last usable LBA into the last partition). The write-back gives the disk sgdisk made.
TEST_F(GptUserDamage, ArrayLbaIntoThePartitionsIsRepaired) {
    struct case_s {
        uint64_t header;
        uint64_t wrong_array;
        std::vector<std::string> lines;  // of -F
    };
    const case_s cases[] = {
        {1,
         4096,
         {"Primary GPT entry array (LBAs 2-33) rebuilt from the backup's\n",
          "primary GPT header at LBA 1: entry array LBA 4096 set to 2\n"}},
        {LAST_LBA,
         12200,
         {"Backup GPT entry array (LBAs 12255-12286) rebuilt from the primary's\n",
          "backup GPT header at LBA 12287: entry array LBA 12200 set to 12255\n"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE("header at LBA " + std::to_string(c.header));
        ASSERT_EQ(shell("cp --sparse=always '" + pristine_ + "' '" + image_ + "'"), 0);
        set_header_field(c.header, 72, c.wrong_array);

        run_result f = run({"-Ffixed.txt"}, YES);
        EXPECT_EQ(f.code, 0);
        for (const std::string& line : c.lines) EXPECT_TRUE(has(f.out, line)) << line << f.out;
        EXPECT_FALSE(has(f.out, "cannot be repaired")) << f.out;
        expect_write_back_gives_pristine();
    }
}

// Both copies valid, but the primary's usable LBAs (its CRC set again) leave a partition out
// where the backup's hold them all: the primary's field is the damaged one, so -F sets it to
// the backup's, not the backup's to the primary's (which would leave the partition out of
// both). The write-back gives the disk sgdisk made.
TEST_F(GptUserDamage, UsableLbasThatLeaveAPartitionOutTakeTheOtherCopys) {
    struct case_s {
        size_t offset;
        uint64_t value;
        const char* line;  // of -F
    };
    const case_s cases[] = {
        {40, 3000, "primary GPT header at LBA 1: first usable LBA 3000 set to the backup's 34\n"},
        {48, 10000, "primary GPT header at LBA 1: last usable LBA 10000 raised to 12254\n"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(shell("cp --sparse=always '" + pristine_ + "' '" + image_ + "'"), 0);
        set_header_field(1, c.offset, c.value);

        run_result f = run({"-Ffixed.txt"}, YES);
        EXPECT_TRUE(has(f.out, c.line)) << f.out;
        EXPECT_FALSE(has(f.out, "Not repaired")) << f.out;
        EXPECT_FALSE(has(f.out, "set to the primary's")) << f.out;
        expect_write_back_gives_pristine();
    }
}

// A primary header of 100 bytes (its CRC over those 100) beside sgdisk's backup of 92: both
// are valid, as sgdisk -v finds, so the difference is a warning, not a damaged table; -F gives
// the backup the primary's size, after which sgdisk -v still finds the disk clean.
TEST_F(GptUserDamage, HeaderSizesThatDifferAreAWarning) {
    std::vector<uint8_t> h = e2e::get_sector(image_, 1);
    put32(&h, 12, 100);
    put32(&h, 16, 0);
    put32(&h, 16, crc32_of(h.data(), 100));
    e2e::put_sector(image_, 1, h);
    std::string said;
    ASSERT_TRUE(sgdisk_finds_no_problem(&said)) << said;

    run_result report = run({});
    EXPECT_TRUE(has(report.out,
                    "Warning: backup GPT header at LBA 12287: header size 92, the primary's "
                    "header size 100 (each header's CRC covers its own size, so both can be "
                    "valid)\n"))
        << report.out;
    EXPECT_TRUE(has(report.out,
                    "The disk's partition tables have 0 errors and 1 warning (the MBR by the "
                    "GPT's rules: 0 and 0; the GPT: 0 and 1).\n"))
        << report.out;
    EXPECT_FALSE(has(report.out, "appears to be damaged")) << report.out;

    run_result f = run({"-Ffixed.txt"}, YES);
    EXPECT_TRUE(has(f.out,
                    "backup GPT header at LBA 12287: header size 92 set to the primary's "
                    "100\n"))
        << f.out;
    run_result w = run({"-Wfixed.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out << w.err;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
    EXPECT_EQ(e2e::get_sector(image_, LAST_LBA)[12], 100);
    EXPECT_TRUE(has(run({}).out, "Good: the disk's partition tables pass every check.\n"));
}

// The image cut from 6 MiB to 5 MiB, through partition 3: -F cannot repair it, and a file
// saved while the disk was whole is no way back (its backup lies beyond this drive's end), so
// its line says what is: the drive is smaller than its partitions. Grown back to its size, the
// image has lost its backup, which -F then rebuilds from the primary, every partition kept.
TEST_F(GptUserDamage, CutThroughAPartitionSendsTheUserToTheDisksSize) {
    ASSERT_EQ(shell("truncate -s 5M '" + image_ + "'"), 0);
    run_result f = run({"-Ffixed.txt"}, YES);
    EXPECT_TRUE(has(f.out,
                    "Error: the GPT cannot be repaired: GPT partition 3 ends at LBA 12254, beyond "
                    "the last usable LBA 10206 that the drive leaves; it is saved as it was read: "
                    "the drive is smaller than its partitions: attach the whole disk, or grow a "
                    "cut image back to its size (-F then rebuilds the backup), or edit the "
                    "partition data file so that the partition ends within the drive\n"))
        << f.out;
    EXPECT_FALSE(has(f.out, "saved while the disk was healthy")) << f.out;

    ASSERT_EQ(shell("truncate -s 6M '" + image_ + "'"), 0);
    run_result again = run({"-Ffixed2.txt"}, YES);
    EXPECT_TRUE(has(again.out,
                    "Backup GPT header (LBA 12287) and entry array (LBAs 12255-12286) "
                    "rebuilt from the primary's\n"))
        << again.out;
    run_result w = run({"-Wfixed2.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out << w.err;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
    EXPECT_TRUE(e2e::same_contents(image_, pristine_));
}

// wipefs -a on the disk erases the 8 bytes of each header's signature (and the MBR's AA55h):
// each header is whole but for them, which the report says beside the missing signature, so
// that the user knows the GPT is there to put back. Headers zeroed whole get no such note.
TEST_F(GptUserDamage, HeadersWhoseSignatureAloneWasErasedAreNamed) {
    if (!have("wipefs"))
        GTEST_SKIP() << "wipefs is not installed (util-linux)";
    ASSERT_EQ(shell("wipefs -a -f '" + image_ + "' >/dev/null"), 0);
    run_result report = run({});
    for (const std::string& line : {
             std::string("Error: no primary GPT header at LBA 1 (no \"EFI PART\" signature)\n"
                         "Note: LBA 1 holds a primary GPT header whose signature alone was "
                         "erased (as wipefs does): with \"EFI PART\" put back, its CRC checks\n"),
             std::string("Error: no backup GPT header at LBA 12287 (no \"EFI PART\" "
                         "signature)\nNote: LBA 12287 holds a backup GPT header whose signature "
                         "alone was erased (as wipefs does): with \"EFI PART\" put back, its CRC "
                         "checks\n"),
         })
        EXPECT_TRUE(has(report.out, line)) << line << report.out;

    e2e::put_sector(image_, 1, std::vector<uint8_t>(512, 0));
    e2e::put_sector(image_, LAST_LBA, std::vector<uint8_t>(512, 0));
    EXPECT_FALSE(has(run({}).out, "signature alone was erased"));
}

// A hybrid MBR made by sgdisk -h, its entry for partition 2 then shrunk by 256 sectors: the
// report calls it an error, and -F, which mends no MBR entry of a hybrid, says so in one line
// instead of "(GPT did not require repair)"; the same hybrid unharmed needs no line.
TEST_F(GptUserDamage, HybridEntryThatDiffersIsNamedByTheRepair) {
    ASSERT_EQ(shell("sgdisk -h 1:2 '" + image_ + "' >/dev/null"), 0);
    run_result healthy = run({"-Ffixed.txt"}, YES);
    EXPECT_TRUE(has(healthy.out, "(GPT did not require repair)\n")) << healthy.out;
    EXPECT_FALSE(has(healthy.out, "Not repaired")) << healthy.out;

    // The slot that mirrors partition 2 (first LBA 4096).
    std::vector<uint8_t> mbr = e2e::get_sector(image_, 0);
    int slot = 0;
    while (slot < 4 && le32(mbr, 446 + 16 * slot + 8) != 4096u) slot++;
    ASSERT_LT(slot, 4) << "no MBR entry mirrors partition 2";
    put32(&mbr, 446 + 16 * slot + 12, 2048 - 256);
    e2e::put_sector(image_, 0, mbr);

    run_result report = run({});
    const std::string fault =
        "MBR entry " + std::to_string(slot + 1) +
        " (type 83h, LBAs 4096-5887, 1792 sectors) differs from GPT partition 2 in its "
        "size: the GPT's is 2048 sectors (LBAs 4096-6143)";
    EXPECT_TRUE(has(report.out, "Error: " + fault + "\n")) << report.out;
    run_result f = run({"-Ffixed2.txt"}, YES);
    EXPECT_TRUE(has(f.out, "Not repaired: " + fault +
                               ": no automatic repair mends it; edit the partition data file, or "
                               "write back a file saved while the disk was healthy\n"))
        << f.out;
    EXPECT_FALSE(has(f.out, "(GPT did not require repair)")) << f.out;
}

// An image of a 4 KiB-sector disk (sgdisk on a loop device of 4096-byte blocks) read with
// 512-byte sectors: the report finds its GPT at byte 4096 and calls it good in those sectors,
// so -F must not say that no copy is valid and send the user to an old save file, nor
// re-encode the EEh entry's C/H/S for the 512-byte reading: it leaves the GPT as it is and
// names the machine file key. The file it saves writes back nothing. Needs root for the loop
// device.
TEST(GptUserDamage4K, ImageOf4KSectorsReadAs512IsLeftAlone) {
    if (!have("sgdisk"))
        GTEST_SKIP() << "sgdisk is not installed (gdisk)";
    temp_dir dir;
    std::string image = dir.file("disk.img"), copy = dir.file("copy.img");
    e2e::make_image(image, 131072);  // 64 MiB
    std::string out = dir.file("loop.txt");
    if (shell("losetup -f --show -b 4096 '" + image + "' > '" + out + "'") != 0)
        GTEST_SKIP() << "no loop device of 4096-byte blocks could be attached";
    std::string loop = e2e::read_file(out);
    loop = loop.substr(0, loop.find('\n'));
    int made = shell("sgdisk -n1:0:+8M -t1:ef00 -n2:0:0 " + loop + " >/dev/null");
    shell("losetup -d " + loop);
    ASSERT_EQ(made, 0);
    ASSERT_EQ(shell("cp --sparse=always '" + image + "' '" + copy + "'"), 0);

    run_options o;
    o.env["TABULYNX_DRIVE_80"] = image;
    o.cwd = dir.path();
    o.input = YES;
    run_result f = e2e::run_tabulynx({"80", "-Ffixed.txt"}, o);
    EXPECT_EQ(f.code, 0) << f.out << f.err;
    EXPECT_TRUE(has(f.out,
                    "The GPT is left as it is: it was made for 4096-byte sectors (its header lies "
                    "at byte 4096) and is saved as it was read; give sector_size = 4096 in a "
                    "machine file and run -F again.\n"))
        << f.out;
    EXPECT_FALSE(has(f.out, "cannot be repaired")) << f.out;
    EXPECT_FALSE(has(f.out, "Fixing partition table slot")) << f.out;

    run_result w = e2e::run_tabulynx({"80", "-Wfixed.txt"}, o);
    EXPECT_EQ(w.code, 0) << w.out << w.err;
    EXPECT_TRUE(has(w.out, "Loaded partition data is identical to drive.\n")) << w.out;
    EXPECT_TRUE(e2e::same_contents(image, copy));
}

}  // namespace
