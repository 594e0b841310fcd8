// The protective EEh entry of a GPT disk's MBR has one treatment everywhere it is shown: its
// C/H/S "not judged on a GPT disk", as the report says, in the save file's commentary and in
// -W's display (the map's is in map_test). The disk is made by sgdisk: 64 MiB attached alone
// (130 cylinders of 16 heads), where sgdisk's C/H/S for 255/63 give no sector of this BIOS's
// geometry. Skipped where sgdisk is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using e2e::temp_dir;

const uint64_t DISK_SECTORS = 131072;

// Counts the occurrences of needle in text.
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

class ProtectiveEntry : public testing::Test {
   protected:
    void SetUp() override {
        if (e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin command -v sgdisk") != 0)
            GTEST_SKIP() << "sgdisk is not installed (gdisk)";
        image_ = dir_.file("disk.img");
        e2e::make_image(image_, DISK_SECTORS);
        ASSERT_EQ(e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin sgdisk -n1:2048:4095 -t1:ef00 "
                                   "-n2:4096:131038 -t2:8300 '" +
                                   image_ + "'"),
                  0);
    }
    run_result run(const std::vector<std::string>& args, const std::string& input = "") {
        run_options o;
        o.cwd = dir_.path();
        o.env["TABULYNX_DRIVE_80"] = image_;
        o.input = input;
        return e2e::run_tabulynx(args, o);
    }
    // The EEh entry's report, as the walk prints it on a GPT disk: its C/H/S as stored, and
    // "not judged" on both lines.
    std::string expected_entry_report() {
        std::vector<uint8_t> mbr = e2e::get_sector(image_, 0);
        const uint8_t* e = &mbr[446];
        unsigned bc = ((e[2] & 0xC0u) << 2) | e[3], bh = e[1], bs = e[2] & 0x3Fu;
        unsigned ec = ((e[6] & 0xC0u) << 2) | e[7], eh = e[5], es = e[6] & 0x3Fu;
        char text[400];
        snprintf(text, sizeof text,
                 " BootInd=00  SysInd=EE='GPT protective'\n"
                 "  begin: C=%u H=%u S=%u  LBA=1=00000001h  (C/H/S not judged on a GPT disk)\n"
                 "    end: C=%u H=%u S=%u  size=131071 (64 MB)  (C/H/S not judged on a GPT "
                 "disk)\n",
                 bc, bh, bs, ec, eh, es);
        return text;
    }
    temp_dir dir_;
    std::string image_;
};

TEST_F(ProtectiveEntry, TheSaveFilesCommentaryDoesNotJudgeIt) {
    // sgdisk's end triple (for 255/63) names another sector under this BIOS's 16 heads: what
    // the commentary would have judged inconsistent.
    std::vector<uint8_t> mbr = e2e::get_sector(image_, 0);
    ASSERT_EQ(mbr[446 + 4], 0xEE);
    unsigned ec = ((mbr[452] & 0xC0u) << 2) | mbr[453], eh = mbr[451], es = mbr[452] & 0x3Fu;
    ASSERT_NE(ec * 16 * 63 + eh * 63 + es - 1, DISK_SECTORS - 1);

    run_result r = run({"80", "-Ssaved.txt"});
    ASSERT_EQ(r.code, 0) << r.out;
    // The report and the file say the same of the entry.
    std::string report = expected_entry_report();
    EXPECT_EQ(count_of(r.out, report), 1) << r.out;
    std::string text = e2e::read_file(dir_.file("saved.txt"));
    size_t row = text.find("\n1BE  ");
    ASSERT_NE(row, std::string::npos) << text;
    size_t row_end = text.find('\n', row + 1);
    EXPECT_EQ(text.compare(row_end + 1, report.size(), report), 0)
        << text.substr(row, 600) << "\nwanted:\n"
        << report;
    EXPECT_EQ(count_of(text, "inconsistent"), 0);
    // The file still loads as the drive's.
    run_result t = run({"80", "-Tsaved.txt"});
    EXPECT_NE(t.out.find("Loaded partition data is identical to drive.\n"), std::string::npos)
        << t.out;
}

TEST_F(ProtectiveEntry, TheWriteBacksDisplayDoesNotJudgeIt) {
    run_result s = run({"80", "-Ssaved.txt"});
    ASSERT_EQ(s.code, 0) << s.out;
    // The drive's MBR changes after the save (its table: the entry's boot indicator), so that
    // -W shows the file's MBR and the drive's, both tables.
    std::vector<uint8_t> mbr = e2e::get_sector(image_, 0);
    mbr[446] = 0x80;
    e2e::put_sector(image_, 0, mbr);

    // Y to the write-back, then the end of the input answers N to the sector: nothing written.
    run_result w = run({"80", "-Wsaved.txt"}, "Y");
    EXPECT_NE(w.out.find("Loaded partition data is NOT identical to drive.\n"), std::string::npos)
        << w.out;
    size_t shown = w.out.find("New partition data will be:\n");
    ASSERT_NE(shown, std::string::npos) << w.out;
    std::string display = w.out.substr(shown);
    EXPECT_EQ(count_of(display, expected_entry_report()), 1) << display;  // the file's
    EXPECT_EQ(count_of(display, " BootInd=80  SysInd=EE='GPT protective'\n"), 1) << display;
    EXPECT_EQ(count_of(display, "(C/H/S not judged on a GPT disk)\n"), 4) << display;
    EXPECT_EQ(count_of(display, "inconsistent"), 0) << display;
    EXPECT_EQ(e2e::get_sector(image_, 0), mbr);  // declined: not written
}

}  // namespace
