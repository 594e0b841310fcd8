// Damaged chains: each fault prints its messages and the banner where the checks say, and
// the run goes on to its end. Chains that loop, point backwards or never end stop quickly.
#include <gtest/gtest.h>

#include <chrono>

#include "harness.h"
#include "walk_fixtures.h"

namespace {

using e2e::entry;
using walk::count_of;
using walk::walk_report;

// The heading lines above a table's entries, byte for byte. The hex columns beneath are the 16
// bytes of an entry in disk order: boot byte, start triple, type, end triple, then two
// little-endian numbers, so 3F 00 00 00 is 63 and 71 13 00 00 is 4977.
const char* const CAPTIONS =
    "    Beg_CHS_  Sys End_CHS_\n"
    "__  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______\n";
// The tests count this line as well as placing it, because some findings print their own message
// without it and that difference is part of what is checked.
const char* const BANNER = ">>>> Partition table appears to be damaged! <<<<\n";
// Matched as the end of the report, since the check on active partitions prints after the last
// table, or after the read error that ends the chain.
const char* const NO_ACTIVE =
    "Warning: no partition is \"active\" (bootable, BootInd=80H).  BIOS might\n"
    "display \"Operating System not found\" if you attempt to boot from this drive.\n";

// The last table of the clean chain as the walk prints it, ending the report.
const std::string LAST_TABLE =
    std::string("Partition table on track 15, at absolute logical sector (LBA) 15120:\n") +
    CAPTIONS +
    "00  01 01 0F  0B  0F 3F 13  3F 00 00 00  71 13 00 00\n"
    " BootInd=00  SysInd=0B='FAT32'\n"
    "  begin: C=15 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=19 H=15 S=63  size=4977 (2 MB)  (size & CHS are consistent)\n"
    " AA55H    [3 empty partition table slot(s) not shown]\n"
    "\n";

// Each test edits chain_, an in-memory map from LBA to sector bytes, and then calls run(), which
// puts the map on an image. An edit made after run() has no effect on that run. The framework
// builds a new object for each test, so nothing carries over between tests, but a test that loops
// over cases has to reset chain_ itself.
class DamagedChain : public testing::Test {
   protected:
    void SetUp() override { chain_ = walk::dos_chain(); }
    // Puts the chain on the image and runs the tool on it.
    e2e::run_result run(const std::vector<std::string>& args = {"80"},
                        const std::string& input = "",
                        walk::machine_setup setup = walk::machine_setup()) {
        std::string image = dir_.file("disk.img");
        // The image has 20160 sectors whatever geometry the setup names. A drive of 24/16/63
        // therefore claims 24 * 1008 = 24192 sectors, more than were asked for here.
        walk::make_disk(image, walk::DOS_CHAIN_SECTORS, chain_);
        std::string machine = walk::write_machine(dir_, image, setup);
        // Only the tool's run is timed, not the writing of the image. The steady clock is used
        // because a change of the system time does not move it.
        auto t0 = std::chrono::steady_clock::now();
        e2e::run_result r = walk::run_on(machine, args, input);
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return r;
    }
    // For an LBA that is not in the map, operator[] inserts an empty vector, so indexing a byte of
    // the result is valid only for tables the chain already holds: 0, 5040, 10080 and 15120 in the
    // clean chain.
    std::vector<uint8_t>& table(uint64_t lba) { return chain_[lba]; }
    // The entries start at byte 446 and take 16 bytes each, so slot 1 is bytes 462 to 477. The
    // vector is copied in full and has to be 16 bytes long: a longer one would run into the next
    // slot, a shorter one would leave old bytes behind. The signature at byte 510 stays as it was.
    void set_entry(uint64_t lba, int slot, const std::vector<uint8_t>& e) {
        std::copy(e.begin(), e.end(), chain_[lba].begin() + 446 + 16 * slot);
    }
    e2e::temp_dir dir_;
    walk::sector_map chain_;
    // Overwritten by each run(), so it holds the time of the latest run only.
    double seconds_ = 0;
};

TEST_F(DamagedChain, WrongSignatureIsReportedButNotDamage) {
    // Bytes 510 and 511 hold the signature, low byte first. With both cleared the report shows
    // 0000H, while the entries and the link of this table stay intact for the walk to follow.
    table(10080)[510] = 0;
    table(10080)[511] = 0;
    e2e::run_result r = run();
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_NE(w.find("    end: C=19 H=15 S=63  size=5040 (2 MB)  (size & CHS are consistent)\n"
                     " 0000H <---Error!  Should be AA55h!\n"
                     "    [2 empty partition table slot(s) not shown]\n"
                     " *Extended partition is at track 15, head 0, sector 1,\n"),
              std::string::npos)
        << w;
    EXPECT_EQ(count_of(w, BANNER), 0);
    // The chain goes on through the table without a signature.
    EXPECT_EQ(w.substr(w.size() - LAST_TABLE.size()), LAST_TABLE);
}

TEST_F(DamagedChain, EntryOffSectorOneWarnsAboveItAndMarksTheTable) {
    // The start moves one sector on to 5/1/2, with 64 and 4976 in place of 63 and 4977. Both pairs
    // add up to 5040, so the end stays at 9/15/63 and the triples still agree with the sector
    // numbers. The starting sector is the only thing left to object to.
    set_entry(5040, 0, entry(0x00, {5, 1, 2}, 0x06, {9, 15, 63}, 64, 4976));
    e2e::run_result r = run();
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    std::string table2 =
        std::string("Partition table on track 5, at absolute logical sector (LBA) 5040:\n") +
        CAPTIONS +
        "Warning: beginning sector not 1, or beginning head not 0:\n"
        "00  01 02 05  06  0F 3F 09  40 00 00 00  70 13 00 00\n"
        " BootInd=00  SysInd=06='FAT16'\n"
        "  begin: C=5 H=1 S=2  LBA=64=00000040h  (CHS & LBA are consistent)\n"
        "    end: C=9 H=15 S=63  size=4976 (2 MB)  (size & CHS are consistent)\n"
        "00  00 01 0A  05  0F 3F 0E  B0 13 00 00  B0 13 00 00\n"
        " BootInd=00  SysInd=05='Extd'\n"
        "  begin: C=10 H=0 S=1  LBA=5040=000013B0h  (CHS & LBA are consistent)\n"
        "    end: C=14 H=15 S=63  size=5040 (2 MB)  (size & CHS are consistent)\n"
        " AA55H    [2 empty partition table slot(s) not shown]\n" +
        BANNER +
        " *Extended partition is at track 10, head 0, sector 1,\n"
        "  relative logical sector 5040, absolute logical sector 10080\n"
        "\n"
        "Partition table on track 10,";
    // The warning stands above the entry it concerns, but the banner waits until after the
    // signature line and comes before the link line. Matching the block as one string pins that
    // order.
    EXPECT_NE(w.find(table2), std::string::npos) << w;
    EXPECT_EQ(count_of(w, BANNER), 1);
    EXPECT_EQ(count_of(w, "Warning: beginning sector not 1"), 1);
    EXPECT_EQ(w.substr(w.size() - LAST_TABLE.size()), LAST_TABLE);
    // Without a save file nothing is asked.
    EXPECT_EQ(r.err, "");
}

TEST_F(DamagedChain, TableOnHeadOneWarnsForEveryEntry) {
    // The extended partition starts one track later: 5/1/1 is 5040 + 63 = 5103. Its size drops by
    // the same 63 to 15057, so the end stays at 19/15/63.
    set_entry(0, 1, entry(0x00, {5, 1, 1}, 0x05, {19, 15, 63}, 5103, 15057));
    // The tables at the old places are removed so that a walk which went to one of them could not
    // print a plausible leftover.
    chain_.erase(5040);
    chain_.erase(10080);
    chain_.erase(15120);
    // The partition begins a track after its table, at 5/2/1: 5103 + 63 = 5166, and 5166 + 4914 =
    // 10080 is the start of cylinder 10. Triples and sector numbers agree and the sector is 1, so
    // the warning comes from the head.
    chain_[5103] = e2e::table_sector({entry(0x00, {5, 2, 1}, 0x06, {9, 15, 63}, 63, 4914)});
    e2e::run_result r = run();
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    std::string tail =
        "00  01 01 05  05  0F 3F 13  EF 13 00 00  D1 3A 00 00\n"
        " BootInd=00  SysInd=05='Extd'\n"
        "  begin: C=5 H=1 S=1  LBA=5103=000013EFh  (CHS & LBA are consistent)\n"
        "    end: C=19 H=15 S=63  size=15057 (7 MB)  (size & CHS are consistent)\n"
        " AA55H    [2 empty partition table slot(s) not shown]\n"
        " *Extended partition is at track 5, head 1, sector 1,\n"
        "  relative logical sector 5103, absolute logical sector 5103\n"
        "\n"
        "Partition table on track 5, at absolute logical sector (LBA) 5103:\n" +
        std::string(CAPTIONS) +
        "Warning: beginning sector not 1, or beginning head not 0:\n"
        "00  02 01 05  06  0F 3F 09  3F 00 00 00  32 13 00 00\n"
        " BootInd=00  SysInd=06='FAT16'\n"
        "  begin: C=5 H=2 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
        "    end: C=9 H=15 S=63  size=4914 (2 MB)  (size & CHS are consistent)\n"
        " AA55H    [3 empty partition table slot(s) not shown]\n" +
        BANNER + "\n";
    // Both sizes are unsigned. For a report shorter than the tail, the subtraction below would
    // wrap to a huge position and substr would throw, so the test stops here with a readable
    // failure instead.
    ASSERT_GE(w.size(), tail.size());
    EXPECT_EQ(w.substr(w.size() - tail.size()), tail);
    EXPECT_EQ(count_of(w, BANNER), 1);
}

TEST_F(DamagedChain, BootIndicatorOneIsAnErrorAndLeavesNoActivePartition) {
    // 01h is neither of the two accepted values, so it earns the error line and does not count as
    // active. This entry is the only active one of the clean chain, which is why the closing
    // warning follows the last table.
    table(0)[446] = 0x01;
    e2e::run_result r = run();
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_NE(w.find("01  01 01 00  06  0F 3F 04  3F 00 00 00  71 13 00 00\n"
                     " BootInd=01  SysInd=06='FAT16'\n"
                     "ERROR: BootInd should be 00 or 80H, but is actually 01H\n"
                     "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"),
              std::string::npos)
        << w;
    EXPECT_EQ(count_of(w, BANNER), 0);
    EXPECT_EQ(w.substr(w.size() - LAST_TABLE.size() - strlen(NO_ACTIVE)), LAST_TABLE + NO_ACTIVE);
}

TEST_F(DamagedChain, ActivePartitionsAreCountedOverTheWholeChain) {
    // The closing text is what has to follow the last table. It is empty when exactly one entry in
    // the chain carries 80h, wherever that entry lies. The two bytes belong to the MBR and the
    // table at 10080, so a count that started again at each table would see one and one instead of
    // two.
    const struct {
        const char* what;
        uint8_t mbr_boot, logical_boot;
        std::string closing;
    } cases[] = {
        {"one active", 0x80, 0x00, ""},
        {"two active", 0x80, 0x80,
         "Error: 2 partitions are \"active\" (BootInd=80H), only one should be.\n"},
        {"the active one in a logical table", 0x00, 0x80, ""},
        {"none active", 0x00, 0x00, NO_ACTIVE},
    };
    for (const auto& k : cases) {
        // SetUp() runs once for the whole test, so the bytes changed by the previous case are
        // undone here.
        chain_ = walk::dos_chain();
        table(0)[446] = k.mbr_boot;
        table(10080)[446] = k.logical_boot;
        e2e::run_result r = run();
        EXPECT_EQ(r.code, 0) << k.what;
        std::string w = walk_report(r.out);
        ASSERT_GE(w.size(), LAST_TABLE.size() + k.closing.size()) << k.what;
        // With an empty closing text the report has to end in the last table itself, so a stray
        // message about active partitions fails the comparison.
        EXPECT_EQ(w.substr(w.size() - LAST_TABLE.size() - k.closing.size()), LAST_TABLE + k.closing)
            << k.what;
    }
}

TEST_F(DamagedChain, EmptyMasterBootRecord) {
    chain_.clear();
    chain_[0] = e2e::table_sector({});
    e2e::run_result r = run();
    EXPECT_EQ(r.code, 0);
    // The whole report is compared, so this also holds that an empty table brings no warning about
    // a missing active partition. The first slot is printed even though it is unused, and the
    // other three are only counted. Without entries the largest head and sector are 0, which
    // differ from the drive's 15 and 63.
    EXPECT_EQ(walk_report(r.out),
              "Partition table on track 0, at absolute logical sector (LBA) 0:\n"
              "This is the first sector on the disk, i.e., the Master Boot Record (MBR).\n"
              "NT's \"disk signature\" is in the four bytes at offset 0x1b8: 00 00 00 00\n" +
                  std::string(CAPTIONS) +
                  "00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
                  "  (Unused partition table slot)\n"
                  " AA55H    [3 empty partition table slot(s) not shown]\n"
                  "Warning: MBR's partition table doesn't use entire drive.\n"
                  "Error: biggest sector# in partition table is unequal to max sector# for drive.\n"
                  "Biggest sector# in partition table=0, But Int 13 gives max sector=63\n"
                  "Error: biggest head# in partition table is unequal to max head# for drive.\n"
                  "Biggest head# in partition table=0, But Int 13 gives max head=15\n" +
                  BANNER + "\n");
}

TEST_F(DamagedChain, LinkTripleDisagreeingWithItsRelativeSectorIsCorrected) {
    // The MBR's link says 6/0/1, its relative sector 5040 (5/0/1); a decoy table lies at 6/0/1.
    set_entry(0, 1, entry(0x00, {6, 0, 1}, 0x05, {19, 15, 63}, 5040, 15120));
    // The wrong triple points to 6 * 1008 = 6048. The decoy there is well formed, with a partition
    // ending at 6048 + 63 + 3969 = 10080. Type 07h occurs nowhere else in this chain, so its name
    // in the report would show that the walk had followed the triple.
    chain_[6048] = e2e::table_sector({entry(0x00, {6, 1, 1}, 0x07, {9, 15, 63}, 63, 3969)});
    e2e::run_result r = run();
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    // The link line still quotes the triple as stored, 6/0/1, while the absolute sector comes from
    // the relative one. 5040 / 1008 = 5 gives the corrected track, and the 6048 in the error line
    // is the triple turned into a sector number.
    EXPECT_NE(
        w.find("00  00 01 06  05  0F 3F 13  B0 13 00 00  10 3B 00 00\n"
               " BootInd=00  SysInd=05='Extd'\n"
               "  begin: C=6 H=0 S=1  LBA=5040=000013B0h  LBA->C/H/S=5/0/1  CHS->absLBA=6048\n"
               "         Error: Start CHS & LBA are inconsistent!\n"
               "    end: C=19 H=15 S=63  size=15120 (7 MB)  (size & CHS are consistent)\n"
               " AA55H    [2 empty partition table slot(s) not shown]\n"
               " *Extended partition is at track 6, head 0, sector 1,\n"
               "  relative logical sector 5040, absolute logical sector 5040\n"
               "  Error: computed rel-sect=6048\n"
               "  Correcting to adjusted track 5, head 0, sector 1.\n"
               "\n"
               "Partition table on track 5, at absolute logical sector (LBA) 5040:\n"),
        std::string::npos)
        << w;
    EXPECT_EQ(count_of(w, "Partition table on track 6,"), 0);
    EXPECT_EQ(count_of(w, "HPFS"), 0);
    EXPECT_EQ(count_of(w, BANNER), 0);
    EXPECT_EQ(w.substr(w.size() - LAST_TABLE.size()), LAST_TABLE);
}

TEST_F(DamagedChain, LogicalLinkDisagreeingCountsFromTheExtendedPartition) {
    // A link inside a logical table counts from the extended partition at 5040, not from its own
    // table: 5040 + 10080 = 15120, which is 15/0/1. The stored triple 16/0/1 is sector 16128, or
    // 16128 - 5040 = 11088 as a relative sector, the figure in the error line.
    set_entry(10080, 1, entry(0x00, {16, 0, 1}, 0x05, {19, 15, 63}, 10080, 5040));
    e2e::run_result r = run();
    std::string w = walk_report(r.out);
    EXPECT_NE(w.find("  begin: C=16 H=0 S=1  LBA=10080=00002760h  LBA->C/H/S=15/0/1  "
                     "CHS->absLBA=16128\n"
                     "         Error: Start CHS & LBA are inconsistent!\n"),
              std::string::npos)
        << w;
    EXPECT_NE(w.find(" *Extended partition is at track 16, head 0, sector 1,\n"
                     "  relative logical sector 10080, absolute logical sector 15120\n"
                     "  Error: computed rel-sect=11088\n"
                     "  Correcting to adjusted track 15, head 0, sector 1.\n\n"),
              std::string::npos)
        << w;
    EXPECT_EQ(w.substr(w.size() - LAST_TABLE.size()), LAST_TABLE);
}

TEST_F(DamagedChain, LinksThatDoNotMoveUpEndTheWalk) {
    // The next place is the extended partition's start plus the relative sector: 5040 + 0 = 5040
    // in the first and third case, 5040 + 5040 = 10080 in the second. The walk goes on only to a
    // higher LBA, so a table that links to itself ends it as well.
    const struct {
        const char* what;
        std::vector<uint8_t> link;  // slot 1 of the table on cylinder 10, LBA 10080
        uint32_t next_lba;          // where the link sends the walk, after the cross-check
    } cases[] = {
        {"back to the first logical table", entry(0x00, {5, 0, 1}, 0x05, {9, 15, 63}, 0, 5040),
         5040},
        {"to its own cylinder", entry(0x00, {10, 0, 1}, 0x05, {14, 15, 63}, 5040, 5040), 10080},
        // The triple names the MBR; the relative sector, which wins, the first logical table.
        {"to the MBR's cylinder", entry(0x00, {0, 0, 1}, 0x05, {4, 15, 63}, 0, 5040), 5040},
    };
    for (const auto& k : cases) {
        chain_ = walk::dos_chain();
        set_entry(10080, 1, k.link);
        e2e::run_result r = run();
        EXPECT_EQ(r.code, 0) << k.what;
        // The time limit set in run_on() is 60 seconds, so this much lower bound shows that the
        // walk stopped by itself.
        EXPECT_LT(seconds_, 2.0) << k.what;
        std::string w = walk_report(r.out);
        // These are the tables at 0, 5040 and 10080. A walk that followed the link once before
        // noticing the loop would print a fourth.
        EXPECT_EQ(count_of(w, "Partition table on track "), 3) << k.what;
        EXPECT_EQ(count_of(w, "Partition table on track 10,"), 1) << k.what;
        // The last table's block, then the line that says why the walk ends there.
        std::string end = "\n\nThe chain ends here: the next table's place, LBA " +
                          std::to_string(k.next_lba) +
                          ", is not above this table's, LBA 10080; a link that points back "
                          "would loop.\n";
        ASSERT_GE(w.size(), end.size()) << k.what;
        EXPECT_EQ(w.substr(w.size() - end.size()), end) << k.what;
    }
}

TEST_F(DamagedChain, LinkBackPrintsItsPlaceAndStops) {
    set_entry(10080, 1, entry(0x00, {5, 0, 1}, 0x05, {9, 15, 63}, 0, 5040));
    e2e::run_result r = run();
    std::string w = walk_report(r.out);
    // The entry's own lines take relative sector 0 as it stands: it gives 0/0/1, and 0 + 5040 - 1
    // = 5039 gives the end 4/15/63, so both triples are reported as inconsistent. The link line
    // adds the extended partition's start and gets 5040. That is also what the triple 5/0/1 means,
    // so no correction is printed.
    std::string tail =
        "00  00 01 05  05  0F 3F 09  00 00 00 00  B0 13 00 00\n"
        " BootInd=00  SysInd=05='Extd'\n"
        "  begin: C=5 H=0 S=1  LBA=0=00000000h  LBA->C/H/S=0/0/1  CHS->absLBA=5040\n"
        "         Error: Start CHS & LBA are inconsistent!\n"
        "    end: C=9 H=15 S=63  size=5040 (2 MB) -> calculated C/H/S=4/15/63\n"
        "         Warning: Calculated CHS inconsistent with ending CHS!\n"
        " AA55H    [2 empty partition table slot(s) not shown]\n"
        " *Extended partition is at track 5, head 0, sector 1,\n"
        "  relative logical sector 0, absolute logical sector 5040\n"
        "\n"
        "The chain ends here: the next table's place, LBA 5040, is not above this table's, "
        "LBA 10080; a link that points back would loop.\n";
    ASSERT_GE(w.size(), tail.size());
    EXPECT_EQ(w.substr(w.size() - tail.size()), tail);
}

TEST_F(DamagedChain, UnreadableTableEndsTheChainAndTheRunGoesOn) {
    walk::machine_setup setup;
    setup.faulty_lbas = {10080};
    table(0)[446] = 0x00;  // so that the active-partition check still shows after the walk
    e2e::run_result r = run({"80"}, "", setup);
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    // The return code 4096 is 1000h, which is the injected status 10h in the high byte.
    std::string tail =
        " *Extended partition is at track 10, head 0, sector 1,\n"
        "  relative logical sector 5040, absolute logical sector 10080\n"
        "\n"
        "ERROR: Could not read partition table from track 10,\n"
        "my_disk_rd(0x80,0,10,1,1,), rc=4096\n" +
        std::string(NO_ACTIVE);
    ASSERT_GE(w.size(), tail.size());
    EXPECT_EQ(w.substr(w.size() - tail.size()), tail);
    // Only the MBR and the table at 5040 were read; a table whose read fails gets no heading.
    EXPECT_EQ(count_of(w, "Partition table on track "), 2);
}

TEST_F(DamagedChain, LinkBeyondTheDiskIsAReadError) {
    // 5040 + 498960 = 504000 = 500 * 1008, so the triple and the relative sector agree and no
    // correction is printed. The link points upward, so the rule against links back does not catch
    // it, and the read itself has to fail: the disk ends at 20160 sectors. The code 257, or 0101h,
    // differs from that of an injected fault.
    set_entry(10080, 1, entry(0x00, {500, 0, 1}, 0x05, {500, 15, 63}, 498960, 1008));
    e2e::run_result r = run();
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_NE(
        w.find("Error: biggest track# in partition table is larger than last track on drive.\n"
               "Biggest track in partition table=500, but Int13/Fn8 gives last track=19.\n" +
               std::string(BANNER) +
               " *Extended partition is at track 500, head 0, sector 1,\n"
               "  relative logical sector 498960, absolute logical sector 504000\n"
               "\n"
               "ERROR: Could not read partition table from track 500,\n"
               "my_disk_rd(0x80,0,500,1,1,), rc=257\n"),
        std::string::npos)
        << w;
}

TEST_F(DamagedChain, LongChainOnEveryCylinderEndsAtItsLoop) {
    // 1024/1/2: every cylinder is two sectors. The extended partition starts on cylinder 1 and
    // each cylinder holds a table that links to the next one; the last links back to cylinder 1.
    chain_.clear();
    // Cylinder c begins at LBA 2c, so the extended partition starts at 2 and its 2046 sectors
    // reach the end of the disk at 2048.
    chain_[0] = e2e::table_sector({entry(0x80, {1, 0, 1}, 0x05, {1023, 0, 2}, 2, 2046)});
    for (unsigned c = 1; c < 1024; c++) {
        // Relative sectors count from the extended partition's start at LBA 2, hence 2 * next - 2.
        // The table on cylinder 1 links to cylinder 2 with the value 2, and the last one, where
        // next is 1, links with 0, back to LBA 2. Cylinder 1023 is the highest that the ten
        // cylinder bits of an entry can hold.
        unsigned next = c < 1023 ? c + 1 : 1;
        chain_[2 * c] =
            e2e::table_sector({entry(0x00, {next, 0, 1}, 0x05, {next, 0, 2}, 2 * next - 2, 2)});
    }
    walk::machine_setup setup;
    setup.geometry = "1024/1/2";
    std::string image = dir_.file("long.img");
    // The steps of run() are repeated here because run() writes an image of the DOS chain's size,
    // while this geometry needs 1024 * 1 * 2 = 2048 sectors.
    walk::make_disk(image, 2048, chain_);
    std::string machine = walk::write_machine(dir_, image, setup);
    auto t0 = std::chrono::steady_clock::now();
    e2e::run_result r = walk::run_on(machine, {"80"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.code, 0);
    EXPECT_LT(seconds, 2.0);
    std::string w = walk_report(r.out);
    // The MBR and one table on each of the cylinders 1 to 1023. A lower limit on the number of
    // tables would give fewer, a second pass through the loop more.
    EXPECT_EQ(count_of(w, "Partition table on track "), 1024);
    EXPECT_EQ(
        count_of(w, "Partition table on track 1023, at absolute logical sector (LBA) 2046:\n"), 1);
    EXPECT_NE(w.rfind(" *Extended partition is at track 1, head 0, sector 1,\n"
                      "  relative logical sector 0, absolute logical sector 2\n\n"),
              std::string::npos);
    EXPECT_EQ(count_of(w, BANNER), 0);
}

TEST_F(DamagedChain, CylinderHeadAndSectorAgainstTheDrive) {
    // A cylinder exactly one past the drive's last, or an MBR that stops short of the drive's end,
    // brings a warning without the banner; the other three cases add it. The sector case changes
    // both MBR entries, since one that still ended in sector 63 would keep the largest sector at
    // 63.
    const struct {
        const char* what;
        int cylinders_hidden;
        std::string geometry;
        std::vector<std::pair<uint64_t, int>> change;  // (table, slot) replaced below
        std::vector<std::vector<uint8_t>> entries;
        std::string expected;  // right after the signature line of the table
        int banners;
    } cases[] = {
        {"largest cylinder beyond the drive",
         0,
         "20/16/63",
         {{0, 1}},
         {entry(0x00, {5, 0, 1}, 0x05, {25, 15, 63}, 5040, 15120)},
         " AA55H    [2 empty partition table slot(s) not shown]\n"
         "Error: biggest track# in partition table is larger than last track on drive.\n"
         "Biggest track in partition table=25, but Int13/Fn8 gives last track=19.\n" +
             std::string(BANNER) + " *Extended partition is at track 5,",
         1},
        {"largest cylinder one beyond the drive",
         1,
         "20/16/63",
         {},
         {},
         " AA55H    [2 empty partition table slot(s) not shown]\n"
         "Warning: biggest track# in partition table equals last track# on drive plus 1.\n"
         "Biggest track in partition table=19, but Int13/Fn8 gives last track=18.\n"
         "This might be due to OnTrack DiskManager's sleight-of-hand.\n"
         " *Extended partition is at track 5,",
         0},
        {"MBR short of the drive's end",
         0,
         "24/16/63",
         {},
         {},
         " AA55H    [2 empty partition table slot(s) not shown]\n"
         "Warning: MBR's partition table doesn't use entire drive.\n"
         " *Extended partition is at track 5,",
         0},
        {"largest sector below the drive's",
         0,
         "20/16/63",
         {{0, 0}, {0, 1}},
         {entry(0x80, {0, 1, 1}, 0x06, {4, 15, 62}, 63, 4977),
          entry(0x00, {5, 0, 1}, 0x05, {19, 15, 62}, 5040, 15120)},
         " AA55H    [2 empty partition table slot(s) not shown]\n"
         "Error: biggest sector# in partition table is unequal to max sector# for drive.\n"
         "Biggest sector# in partition table=62, But Int 13 gives max sector=63\n" +
             std::string(BANNER) + " *Extended partition is at track 5,",
         1},
        {"largest head in a logical table beyond the drive's",
         0,
         "20/16/63",
         {{5040, 1}},
         {entry(0x00, {10, 0, 1}, 0x05, {14, 127, 63}, 5040, 5040)},
         " AA55H    [2 empty partition table slot(s) not shown]\n"
         "Error: biggest head# in partition table is unequal to max head# for drive.\n"
         "Biggest head# in partition table=127, But Int 13 gives max head=15\n" +
             std::string(BANNER) + " *Extended partition is at track 10,",
         1},
    };
    for (const auto& k : cases) {
        chain_ = walk::dos_chain();
        // Each place in the first list goes with the entry at the same index in the second, so a
        // case needs both lists equally long. Where they are empty, the chain stays clean and only
        // the drive differs.
        for (size_t i = 0; i < k.change.size(); i++)
            set_entry(k.change[i].first, k.change[i].second, k.entries[i]);
        walk::machine_setup setup;
        setup.geometry = k.geometry;
        // Hiding one of 20 cylinders makes 18 the last track, so the clean chain's end on 19 is
        // exactly one too far.
        setup.cylinders_hidden = k.cylinders_hidden;
        e2e::run_result r = run({"80"}, "", setup);
        EXPECT_EQ(r.code, 0) << k.what;
        std::string w = walk_report(r.out);
        EXPECT_NE(w.find(k.expected), std::string::npos) << k.what << "\n" << w;
        EXPECT_EQ(count_of(w, BANNER), k.banners) << k.what;
        // The changed entries keep their starts, and the links are followed from those, so the
        // walk still reaches all four tables.
        EXPECT_EQ(count_of(w, "Partition table on track "), 4) << k.what;
        EXPECT_EQ(r.err, "") << k.what;
    }
}

TEST_F(DamagedChain, DiskManagersAreNamed) {
    const struct {
        uint8_t type;
        const char* warning;
    } cases[] = {
        {0x54,
         "Warning: This drive is formatted with OnTrack DiskManager.  You must boot\n"
         "with a DiskManager boot diskette to access the drive.\n"},
        {0x55,
         "Warning: This drive is formatted with StorageSoft/MicroHouse EZ-Drive.\n"
         "You must boot with an EZ-Drive boot diskette to access the drive.\n"},
    };
    for (const auto& k : cases) {
        chain_ = walk::dos_chain();
        // Byte 4 of an entry is its type. The first MBR entry keeps its place and size, so the
        // rest of the table raises no finding.
        table(0)[446 + 4] = k.type;
        e2e::run_result r = run();
        std::string w = walk_report(r.out);
        // The warning belongs between the signature line and the link line, and the link line
        // after it shows that the walk goes on.
        EXPECT_NE(w.find(std::string(" AA55H    [2 empty partition table slot(s) not shown]\n") +
                         k.warning + " *Extended partition is at track 5,"),
                  std::string::npos)
            << w;
        EXPECT_EQ(count_of(w, BANNER), 0);
    }
}

}  // namespace
