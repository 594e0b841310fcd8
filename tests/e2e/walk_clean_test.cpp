// The walk over a clean DOS-style chain: the whole report, the -V dumps and the -D frames.
#include <gtest/gtest.h>

#include "harness.h"
#include "walk_fixtures.h"

namespace {

using walk::count_of;
using walk::walk_report;

// Kept apart from the report texts because the verbose test also searches for it: the first
// CAPTIONS after the MBR's heading marks where the sector dump stops.
const char* const CAPTIONS =
    "    Beg_CHS_  Sys End_CHS_\n"
    "__  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______\n";

// The report of the clean chain, table by table, as the walk prints it.
const std::string MBR_REPORT =
    std::string(
        "Partition table on track 0, at absolute logical sector (LBA) 0:\n"
        "This is the first sector on the disk, i.e., the Master Boot Record (MBR).\n"
        "NT's \"disk signature\" is in the four bytes at offset 0x1b8: 12 34 56 78\n") +
    CAPTIONS;
// The hex row is in on-disk order, head, sector, cylinder, then two little-endian fields. At 1008
// sectors a cylinder, 0/1/1 is LBA 63 and 4/15/63 is 4*1008 + 15*63 + 62 = 5039, so the size is
// 5039 - 63 + 1 = 4977 = 1371h, stored as 71 13 00 00. The entries are separate strings because -V
// puts a notice between them.
const char* const MBR_ENTRY_0 =
    "80  01 01 00  06  0F 3F 04  3F 00 00 00  71 13 00 00\n"
    " BootInd=80  SysInd=06='FAT16'\n"
    "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=4 H=15 S=63  size=4977 (2 MB)  (size & CHS are consistent)\n";
// Spans cylinders 5 to 19: it begins at 5*1008 = 5040 and holds 15*1008 = 15120 sectors. The
// tables that follow lie inside it, and 5040 is the base of their links.
const char* const MBR_ENTRY_1 =
    "00  00 01 05  05  0F 3F 13  B0 13 00 00  10 3B 00 00\n"
    " BootInd=00  SysInd=05='Extd'\n"
    "  begin: C=5 H=0 S=1  LBA=5040=000013B0h  (CHS & LBA are consistent)\n"
    "    end: C=19 H=15 S=63  size=15120 (7 MB)  (size & CHS are consistent)\n";
const char* const MBR_CLOSE =
    " AA55H    [2 empty partition table slot(s) not shown]\n"
    " *Extended partition is at track 5, head 0, sector 1,\n"
    "  relative logical sector 5040, absolute logical sector 5040\n"
    "\n";

// The two entries count from different bases. The drive's 63 is added to this table's own sector,
// giving 5103, which is 5/1/1; the link's 5040 is added to the start of the extended partition,
// giving 10080. Here both bases happen to be 5040.
const std::string TABLE_2_REPORT =
    std::string("Partition table on track 5, at absolute logical sector (LBA) 5040:\n") + CAPTIONS +
    "00  01 01 05  06  0F 3F 09  3F 00 00 00  71 13 00 00\n"
    " BootInd=00  SysInd=06='FAT16'\n"
    "  begin: C=5 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=9 H=15 S=63  size=4977 (2 MB)  (size & CHS are consistent)\n"
    "00  00 01 0A  05  0F 3F 0E  B0 13 00 00  B0 13 00 00\n"
    " BootInd=00  SysInd=05='Extd'\n"
    "  begin: C=10 H=0 S=1  LBA=5040=000013B0h  (CHS & LBA are consistent)\n"
    "    end: C=14 H=15 S=63  size=5040 (2 MB)  (size & CHS are consistent)\n"
    " AA55H    [2 empty partition table slot(s) not shown]\n"
    " *Extended partition is at track 10, head 0, sector 1,\n"
    "  relative logical sector 5040, absolute logical sector 10080\n"
    "\n";

// The first table where the two bases differ. Its link of 10080 counts from the extended partition
// at 5040 and so leads to 15120, cylinder 15; counted from this table it would give 20160 and
// disagree with the C/H/S.
const std::string TABLE_3_REPORT =
    std::string("Partition table on track 10, at absolute logical sector (LBA) 10080:\n") +
    CAPTIONS +
    "00  01 01 0A  83  0F 3F 0E  3F 00 00 00  71 13 00 00\n"
    " BootInd=00  SysInd=83='Linux ext2fs'\n"
    "  begin: C=10 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=14 H=15 S=63  size=4977 (2 MB)  (size & CHS are consistent)\n"
    "00  00 01 0F  05  0F 3F 13  60 27 00 00  B0 13 00 00\n"
    " BootInd=00  SysInd=05='Extd'\n"
    "  begin: C=15 H=0 S=1  LBA=10080=00002760h  (CHS & LBA are consistent)\n"
    "    end: C=19 H=15 S=63  size=5040 (2 MB)  (size & CHS are consistent)\n"
    " AA55H    [2 empty partition table slot(s) not shown]\n"
    " *Extended partition is at track 15, head 0, sector 1,\n"
    "  relative logical sector 10080, absolute logical sector 15120\n"
    "\n";

// With no link entry the walk ends here: three slots are empty, and no "Extended partition is at"
// lines come before the closing blank line.
const std::string TABLE_4_REPORT =
    std::string("Partition table on track 15, at absolute logical sector (LBA) 15120:\n") +
    CAPTIONS +
    "00  01 01 0F  0B  0F 3F 13  3F 00 00 00  71 13 00 00\n"
    " BootInd=00  SysInd=0B='FAT32'\n"
    "  begin: C=15 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=19 H=15 S=63  size=4977 (2 MB)  (size & CHS are consistent)\n"
    " AA55H    [3 empty partition table slot(s) not shown]\n"
    "\n";

// A dump of 512 zero bytes.
std::string zero_dump() {
    std::string d;
    // The text column shows byte F9h in place of a zero byte.
    const std::string dots = "\xF9\xF9\xF9\xF9";
    for (int k = 0; k < 32; k++) {
        // Two spaces, three hex digits, a space and the terminator take 7 bytes; the largest
        // offset is 31*16 = 1F0h, so it always fits.
        char offset[8];
        snprintf(offset, sizeof offset, "  %03X ", k * 16);
        d += std::string(offset) + " 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  " + dots +
             " " + dots + " " + dots + " " + dots + "\n";
    }
    return d;
}

// GoogleTest builds a new fixture for each test, so the image is written afresh in its own
// directory. A test may therefore alter the disk under image_ and go on using machine_, which was
// set up for that same path.
class CleanChain : public testing::Test {
   protected:
    void SetUp() override {
        image_ = dir_.file("dos.img");
        walk::make_disk(image_, walk::DOS_CHAIN_SECTORS, walk::dos_chain());
        machine_ = walk::write_machine(dir_, image_, walk::machine_setup());
    }
    e2e::temp_dir dir_;
    std::string image_, machine_;
};

TEST_F(CleanChain, WholeReport) {
    e2e::run_result r = walk::run_on(machine_, {"80"});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.out.find("Drive #80H\n"), std::string::npos);
    EXPECT_NE(r.out.find("1008 sectors per cylinder\n\n"), std::string::npos);
    // Compared as a whole, so an extra line, a missing one or a changed order fails. The drive's
    // heading lies outside what walk_report returns, which is why it is looked for in r.out above.
    EXPECT_EQ(walk_report(r.out), MBR_REPORT + MBR_ENTRY_0 + MBR_ENTRY_1 + MBR_CLOSE +
                                      TABLE_2_REPORT + TABLE_3_REPORT + TABLE_4_REPORT);
    EXPECT_EQ(r.err, "");
}

// -V and -D are given together so that the tables, their neighbours and the drives' first sectors
// are all read before the bytes are compared.
TEST_F(CleanChain, ImageIsNotChanged) {
    std::string before = e2e::read_file(image_);
    walk::run_on(machine_, {"80", "-V", "-D"});
    EXPECT_EQ(e2e::read_file(image_), before);
}

TEST_F(CleanChain, VerboseDumpsTablesNeighboursAndFirstSectors) {
    // The first logical drive carries a boot signature; the others do not.
    std::vector<uint8_t> boot(512, 0);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    // LBA 5103 is the second table's sector, 5040, plus its drive's relative 63.
    e2e::put_sector(image_, 5103, boot);
    std::string boot_dump = zero_dump();
    // Only the last row differs from a zero dump, so everything from its offset to the end is
    // replaced. In the text column 55h prints as U, while AAh gets the same F9h filler as zero.
    boot_dump.replace(boot_dump.rfind("  1F0 "), std::string::npos,
                      "  1F0  00 00 00 00  00 00 00 00  00 00 00 00  00 00 55 AA  "
                      "\xF9\xF9\xF9\xF9 \xF9\xF9\xF9\xF9 \xF9\xF9\xF9\xF9 \xF9\xF9U\xF9\n");

    e2e::run_result r = walk::run_on(machine_, {"80", "-V"});
    ASSERT_EQ(r.code, 0);
    std::string w = walk_report(r.out);

    // Table 1: its own dump first, then the entries, the notice after the ordinary one only.
    std::string mbr_head =
        "Partition table on track 0, at absolute logical sector (LBA) 0:\n"
        "This is the first sector on the disk, i.e., the Master Boot Record (MBR).\n"
        "NT's \"disk signature\" is in the four bytes at offset 0x1b8: 12 34 56 78\n"
        "Sector dump, LBA=0:\n";
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    ASSERT_EQ(w.rfind(mbr_head, 0), 0u) << w.substr(0, 400);
    // The row covers both the disk signature at 1B8h and the first two bytes of entry 0 at 1BEh,
    // 80 01. The literal is split before "4Vx" because a hex escape takes every hex digit after
    // it, and \xF94 would be read as one escape.
    std::string mbr_line_1b0 =
        "  1B0  00 00 00 00  00 00 00 00  12 34 56 78  00 00 80 01  "
        "\xF9\xF9\xF9\xF9 \xF9\xF9\xF9\xF9 \xF9"
        "4Vx \xF9\xF9\xF9\xF9";
    EXPECT_NE(w.find(mbr_line_1b0 + "\n"), std::string::npos);
    std::string after_mbr_dump = w.substr(mbr_head.size());
    ASSERT_EQ(e2e::lines_of(after_mbr_dump.substr(0, after_mbr_dump.find(CAPTIONS))).size(), 32u);

    // Fixes the order of the verbose output: all entries and the link's place come first, then the
    // sector after the table, then the drive's first sector. A missing signature puts the warning
    // directly under the dump, before the blank line.
    std::string mbr_rest =
        std::string(CAPTIONS) + MBR_ENTRY_0 +
        "    (Verbose mode: We'll dump the sector at lba=63)\n" + MBR_ENTRY_1 + MBR_CLOSE +
        "Dump of sector at LBA 1 (sector immediately following partition table)\n" + zero_dump() +
        "\n" + "Dump of sector at LBA 63 (start sector of a logical drive)\n" + zero_dump() +
        "Warning: Sector at lba=63 (C/H/S=0/1/1) doesn't end in 55 AA.\n\n";
    EXPECT_NE(w.find(mbr_rest + "Partition table on track 5,"), std::string::npos);

    // Table 2: the logical drive's first sector ends in 55 AA, so no warning.
    std::string table2_tail =
        " *Extended partition is at track 10, head 0, sector 1,\n"
        "  relative logical sector 5040, absolute logical sector 10080\n"
        "\n"
        "Dump of sector at LBA 5041 (sector immediately following partition table)\n" +
        zero_dump() + "\n" + "Dump of sector at LBA 5103 (start sector of a logical drive)\n" +
        boot_dump + "\n" + "Partition table on track 10,";
    EXPECT_NE(w.find(table2_tail), std::string::npos);
    // The notice gives the absolute LBA, 5040 + 63 = 5103, although the entry above it prints the
    // relative 63. The link row follows the notice at once.
    EXPECT_NE(w.find("    end: C=9 H=15 S=63  size=4977 (2 MB)  (size & CHS are consistent)\n"
                     "    (Verbose mode: We'll dump the sector at lba=5103)\n"
                     "00  00 01 0A  05"),
              std::string::npos);

    // Every table is dumped once, and only ordinary entries get a notice.
    EXPECT_EQ(count_of(w, "Sector dump, LBA="), 4);
    EXPECT_EQ(count_of(w, "(Verbose mode: We'll dump the sector at lba="), 4);
    EXPECT_EQ(count_of(w, "(sector immediately following partition table)\n"), 4);
    EXPECT_EQ(count_of(w, "(start sector of a logical drive)\n"), 4);
    // Four drives' first sectors are dumped, and only the one at 5103 was given a signature.
    EXPECT_EQ(count_of(w, "doesn't end in 55 AA.\n"), 3);
    EXPECT_NE(
        w.find("Dump of sector at LBA 15183 (start sector of a logical drive)\n" + zero_dump() +
               "Warning: Sector at lba=15183 (C/H/S=15/1/1) doesn't end in 55 AA.\n\n"),
        std::string::npos);
    EXPECT_EQ(w.substr(w.size() - 2), "\n\n");
}

TEST_F(CleanChain, VerboseNoticeForAShownEmptySlotIsNotDumped) {
    walk::sector_map m = walk::dos_chain();
    // Move the extended entry to slot 2: slot 1 is shown as unused.
    std::copy(m[0].begin() + 462, m[0].begin() + 478, m[0].begin() + 478);
    // Slots are 16 bytes each from offset 446, so slot 1 is at 462 and slot 2 at 478. Clearing has
    // to follow the copy, or the link would be lost.
    std::fill(m[0].begin() + 462, m[0].begin() + 478, 0);
    walk::make_disk(image_, walk::DOS_CHAIN_SECTORS, m);
    e2e::run_result r = walk::run_on(machine_, {"80", "-V"});
    std::string w = walk_report(r.out);
    EXPECT_NE(w.find("00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
                     "  (Unused partition table slot)\n"
                     "    (Verbose mode: We'll dump the sector at lba=0)\n"
                     "00  00 01 05  05"),
              std::string::npos)
        << w;
    // Only the empty slot after the last used one is left out: slot 3 is counted here, while slot
    // 1, standing before the link, is printed.
    EXPECT_NE(w.find(" AA55H    [1 empty partition table slot(s) not shown]\n"), std::string::npos);
    EXPECT_EQ(count_of(w, "Dump of sector at LBA 0 "), 0);
    // Reaching the last table shows that the link is followed from slot 2 as well.
    EXPECT_NE(w.find("Partition table on track 15,"), std::string::npos);
}

TEST_F(CleanChain, DebugModeFramesEveryTransfer) {
    e2e::run_result r = walk::run_on(machine_, {"80", "-D"});
    ASSERT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    const char* begin = "---------- begin dbg dmp ----------\n";
    const char* end = "----------- end dbg dmp -----------\n";
    // The MBR's frame stands before its report; each later table's frame right before its own.
    std::string before_walk = r.out.substr(0, r.out.find("Partition table on track 0,"));
    // Searched in the text before the walk, since the MBR is read before its report begins.
    EXPECT_NE(before_walk.find(std::string(begin) + "my_disk_rd(80,0,0,1):\n  000 "),
              std::string::npos);
    EXPECT_EQ(before_walk.substr(before_walk.size() - strlen(end)), end);
    for (const char* t : {"5", "10", "15"}) {
        // The arguments run drive, head, cylinder, sector, not in the C/H/S order of the report:
        // (80,0,5,1) is 5/0/1, LBA 5040.
        std::string frame_head = std::string(begin) + "my_disk_rd(80,0," + t + ",1):\n";
        size_t at = w.find(frame_head);
        ASSERT_NE(at, std::string::npos) << t;
        std::string frame = w.substr(at + frame_head.size());
        std::vector<std::string> lines = e2e::lines_of(frame.substr(0, frame.find(end)));
        ASSERT_EQ(lines.size(), 32u) << t;
        EXPECT_EQ(lines[0].substr(0, 6), "  000 ");
        EXPECT_EQ(lines[31].substr(0, 6), "  1F0 ");
        // The table's heading must follow the end marker immediately, so no other output or
        // transfer may come between a table's read and its report.
        EXPECT_EQ(frame.substr(frame.find(end) + strlen(end))
                      .rfind(std::string("Partition table on track ") + t + ",", 0),
                  0u)
            << t;
    }
    // Three tables, and LBA 1, where a GPT header would lie.
    EXPECT_EQ(count_of(r.out, begin), 5);
    EXPECT_EQ(count_of(r.out, end), 5);
    EXPECT_NE(r.out.find(std::string(begin) + "my_disk_read_lba(80,1):\n"), std::string::npos);

    // With -V as well, the dumps of the neighbouring sectors are transfers too.
    e2e::run_result rv = walk::run_on(machine_, {"80", "-D", "-V"});
    // The 5 frames from before, plus two more for each of the four tables: the sector after it and
    // its drive's first sector, 5 + 4*2 = 13. LBA 1 is read twice and counts both times.
    EXPECT_EQ(count_of(rv.out, begin), 13);
    // Head 0, cylinder 5, sector 2 is LBA 5041, the sector after the second table; the next line's
    // head 1, cylinder 15, sector 1 is LBA 15183, the last drive's first sector.
    EXPECT_NE(rv.out.find(std::string(begin) + "my_disk_rd(80,0,5,2):\n"), std::string::npos);
    EXPECT_NE(rv.out.find(std::string(begin) + "my_disk_rd(80,1,15,1):\n"), std::string::npos);
}

}  // namespace
