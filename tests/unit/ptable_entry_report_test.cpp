// The report of one entry: hex line, type and boot indicator, the begin and end verdicts
// with their placeholder styles, sizes and signs, the counters, and the stream it goes to.
#include <gtest/gtest.h>

#include "ptable_fixtures.h"

namespace {

using ptable_test::entry_of;
using ptable_test::geometry_255_63;
using ptable_test::geometry_of;

// Reports one entry against a geometry, a cursor and a set of counts that a test may change first.
// Googletest builds a new fixture for each test, so only loops within a test need
// reset_walk_cursor().
class EntryReport : public testing::Test {
   protected:
    // The cursor and counts of a walk at table 1, as a fresh walk has them.
    void reset_walk_cursor() {
        cursor_ = table_cursor_s();
        counts_ = entry_counts_s();
    }

    // The counts are passed by address, so they add up over several calls in one test. A caller
    // that does not need the entry's result leaves it null.
    std::string report_of(const partrec_s& p, int16_t table_number = 1,
                          boolean_t* result = nullptr) {
        return ptable_test::report_of(geometry_, cursor_, &counts_, p, table_number, result);
    }

    // 255 heads of 63 sectors make 16065 sectors a cylinder, the number behind most positions in
    // these tests.
    geometry_s geometry_ = geometry_255_63();
    table_cursor_s cursor_;
    entry_counts_s counts_;
};

// The end is worked out from start and size: 63 + 2056257 - 1 = 2056319 = 128 * 16065 - 1, the
// last sector of cylinder 127, which is what the stored triple says. result starts out true, so
// the false expected below must have been written by the call.
TEST_F(EntryReport, WorkedExampleFat16) {
    partrec_s p = entry_of({0x80, 0x01, 0x01, 0x00, 0x06, 0xFE, 0x3F, 0x7F, 0x3F, 0x00, 0x00, 0x00,
                            0x41, 0x60, 0x1F, 0x00});
    boolean_t result = true_c;
    EXPECT_EQ(report_of(p, 1, &result),
              "80  01 01 00  06  FE 3F 7F  3F 00 00 00  41 60 1F 00\n"
              " BootInd=80  SysInd=06='FAT16'\n"
              "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
              "    end: C=127 H=254 S=63  size=2056257 (1004 MB)  (size & CHS are consistent)\n");
    EXPECT_EQ(result, false_c);
    EXPECT_EQ(counts_.num_partitions, 1);
    EXPECT_EQ(counts_.num_boot_indicators_seen, 1);
    EXPECT_EQ(counts_.table_entry_start_LBA, 63u);
}

// In the stored triple the top two bits of the sector byte are cylinder bits 8 and 9, so FE FF FF
// reads as 1023/254/63. The relative sector gives 17671500 = 1100 * 16065, cylinder 1100, and 100
// * 16065 = 1606500 sectors put the end at 1199/254/63.
TEST_F(EntryReport, WorkedExampleIbmPlaceholder) {
    // Begin at 1100/0/1 stored as FE FF FF; 100 cylinders long, end stored likewise.
    partrec_s p = entry_of({0x00, 0xFE, 0xFF, 0xFF, 0x07, 0xFE, 0xFF, 0xFF, 0x4C, 0xA5, 0x0D, 0x01,
                            0x64, 0x83, 0x18, 0x00});
    boolean_t result = false_c;
    EXPECT_EQ(report_of(p, 1, &result),
              "00  FE FF FF  07  FE FF FF  4C A5 0D 01  64 83 18 00\n"
              " BootInd=00  SysInd=07='HPFS/NTFS/QNX/etc.'\n"
              "  begin: C=1023 H=254 S=63  LBA=17671500=010DA54Ch -> true C/H/S=1100/0/1\n"
              "         Note: Stored start CHS is IBM-style large drive placeholder.\n"
              // The end tests stop at the first that holds: PowerQuest, though IBM holds too.
              "    end: C=1023 H=254 S=63  size=1606500 (784 MB) -> true C/H/S=1199/254/63\n"
              "         Note: Stored end CHS is PowerQuest-style large drive placeholder.\n");
    // True here, where both triples are large drive placeholders. It stays false for consistent
    // and for inconsistent triples alike.
    EXPECT_EQ(result, true_c);
    EXPECT_EQ(counts_.table_entry_start_LBA, 17671500u);
    EXPECT_EQ(counts_.num_boot_indicators_seen, 0);
}

// One entry and the part of its report that is compared. The hex and type lines are cut off, as
// other tests cover them.
struct report_case {
    const char* what;
    partrec_s entry;
    const char* begin_and_end;  // the report after its hex and type lines
    boolean_t result;
};

// Verdicts and styles under 255 heads and 63 sectors, all in table 1.
TEST_F(EntryReport, VerdictsAndPlaceholderStyles) {
    // How the styles differ shows in the numbers. MS keeps the low ten bits of the true cylinder:
    // 1227 is stored as 203. PowerQuest stores cylinder 1023 and V-Comm 1022, both with the true
    // head and sector. IBM stores 1023/254/63 whatever the true position. In the first case the
    // true position is 2047/254/63, and 2047 modulo 1024 is 1023, so FE FF FF fits MS, PowerQuest
    // and IBM at once: the begin lists all three, the end only the first.
    const report_case cases[] = {
        {"several styles at the begin, the first one at the end",
         entry_of({0x00, 0xFE, 0xFF, 0xFF, 0x0C, 0xFE, 0xFF, 0xFF, 0xFF, 0x07, 0xF6, 0x01, 0x01,
                   0x00, 0x00, 0x00}),
         "  begin: C=1023 H=254 S=63  LBA=32901119=01F607FFh -> true C/H/S=2047/254/63\n"
         "         Note: Stored start CHS is MS/PowerQuest/IBM-style large drive placeholder.\n"
         "    end: C=1023 H=254 S=63  size=1 (0 MB) -> true C/H/S=2047/254/63\n"
         "         Note: Stored end CHS is MS-style large drive placeholder.\n",
         true_c},
        {"FFFFFF on both triples of a type that is not LBA-only",
         entry_of({0x00, 0xFF, 0xFF, 0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0x4C, 0xA5, 0x0D, 0x01, 0x64,
                   0x83, 0x18, 0x00}),
         "  begin: C=1023 H=255 S=63  LBA=17671500=010DA54Ch -> true C/H/S=1100/0/1\n"
         "         Note: Stored start CHS is FFFFFF-style large drive placeholder.\n"
         "    end: C=1023 H=255 S=63  size=1606500 (784 MB) -> true C/H/S=1199/254/63\n"
         "         Note: Stored end CHS is FFFFFF-style large drive placeholder.\n",
         true_c},
        {"V-Comm at the begin, IBM at the end",
         entry_of({0x00, 0x01, 0xC1, 0xFE, 0x0C, 0xFE, 0xFF, 0xFF, 0x1B, 0xB3, 0x6F, 0x01, 0x2B,
                   0x4D, 0x02, 0x00}),
         "  begin: C=1022 H=1 S=1  LBA=24097563=016FB31Bh -> true C/H/S=1500/1/1\n"
         "         Note: Stored start CHS is V-Comm-style large drive placeholder.\n"
         "    end: C=1023 H=254 S=63  size=150827 (74 MB) -> true C/H/S=1509/100/5\n"
         "         Note: Stored end CHS is IBM-style large drive placeholder.\n",
         true_c},
        {"LBA-only type without a style at the begin, MS at the end",
         entry_of({0x00, 0x01, 0x01, 0x00, 0x0C, 0xFE, 0x3F, 0xCB, 0x4C, 0xA5, 0x0D, 0x01, 0x80,
                   0x60, 0x1F, 0x00}),
         "  begin: C=0 H=1 S=1  LBA=17671500=010DA54Ch -> true C/H/S=1100/0/1\n"
         "         Note: Stored start CHS is large drive placeholder.\n"
         "    end: C=203 H=254 S=63  size=2056320 (1004 MB) -> true C/H/S=1227/254/63\n"
         "         Note: Stored end CHS is MS-style large drive placeholder.\n",
         true_c},
        {"inconsistent begin and end",
         entry_of({0x00, 0x01, 0x01, 0x00, 0x06, 0xFE, 0x3F, 0x7F, 0x7E, 0x00, 0x00, 0x00, 0x41,
                   0x60, 0x1F, 0x00}),
         "  begin: C=0 H=1 S=1  LBA=126=0000007Eh  LBA->C/H/S=0/2/1  CHS->absLBA=63\n"
         "         Error: Start CHS & LBA are inconsistent!\n"
         "    end: C=127 H=254 S=63  size=2056257 (1004 MB) -> calculated C/H/S=128/0/63\n"
         "         Warning: Calculated CHS inconsistent with ending CHS!\n",
         false_c},
        {"LBA-only type with exact triples is consistent",
         entry_of({0x00, 0x01, 0x01, 0x00, 0x0C, 0xFE, 0x3F, 0x7F, 0x3F, 0x00, 0x00, 0x00, 0x41,
                   0x60, 0x1F, 0x00}),
         "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
         "    end: C=127 H=254 S=63  size=2056257 (1004 MB)  (size & CHS are consistent)\n",
         false_c},
        {"size 0: the end is the sector before the start",
         entry_of({0x00, 0x01, 0x01, 0x00, 0x06, 0x00, 0x3F, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00}),
         "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
         "    end: C=0 H=0 S=63  size=0 (0 MB)  (size & CHS are consistent)\n",
         false_c},
        {"begin sector 0 is inconsistent, never a style",
         entry_of({0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                   0x00, 0x00, 0x00}),
         "  begin: C=0 H=0 S=0  LBA=0=00000000h  LBA->C/H/S=0/0/1  CHS->absLBA=65535\n"
         "         Error: Start CHS & LBA are inconsistent!\n"
         "    end: C=0 H=0 S=1  size=1 (0 MB)  (size & CHS are consistent)\n",
         false_c},
    };
    for (const report_case& k : cases) {
        // The cases share one fixture, so cursor and counts are put back to keep one case from
        // affecting the next.
        reset_walk_cursor();
        boolean_t result = false_c;
        std::string report = report_of(k.entry, 1, &result);
        size_t begin_at = report.find("  begin:");
        // substr() throws when given npos, so a report without a begin line has to stop the test
        // here.
        ASSERT_NE(begin_at, std::string::npos) << k.what;
        EXPECT_EQ(report.substr(begin_at), k.begin_and_end) << k.what;
        EXPECT_EQ(result, k.result) << k.what;
    }
}

// The judgement the report prints, on its own (tabulynx-map uses it): the positions, the
// verdicts and the style names with their leading "/", and no counter moves.
TEST_F(EntryReport, JudgementOfOneEntry) {
    // start and end are absolute sectors, with the end at start + size - 1. A size of 0 therefore
    // puts the end one sector before the start, 63 + 0 - 1 = 62, or 0/0/63. The style is empty for
    // both identical and inconsistent triples, so only the verdict tells those two apart.
    struct {
        const char* what;
        partrec_s entry;
        uint32_t start, end;
        chs_pos_s true_begin, true_end;
        chs_verdict_t start_verdict, end_verdict;
        const char* start_style;
        const char* end_style;
    } cases[] = {
        {"several styles at the begin, the first one at the end",
         entry_of({0x00, 0xFE, 0xFF, 0xFF, 0x0C, 0xFE, 0xFF, 0xFF, 0xFF, 0x07, 0xF6, 0x01, 0x01,
                   0x00, 0x00, 0x00}),
         32901119,
         32901119,
         {2047, 254, 63},
         {2047, 254, 63},
         LBAonly_c,
         LBAonly_c,
         "/MS/PowerQuest/IBM",
         "/MS"},
        {"V-Comm at the begin, IBM at the end",
         entry_of({0x00, 0x01, 0xC1, 0xFE, 0x0C, 0xFE, 0xFF, 0xFF, 0x1B, 0xB3, 0x6F, 0x01, 0x2B,
                   0x4D, 0x02, 0x00}),
         24097563,
         24097563 + 150827 - 1,
         {1500, 1, 1},
         {1509, 100, 5},
         LBAonly_c,
         LBAonly_c,
         "/V-Comm",
         "/IBM"},
        {"inconsistent begin and end",
         entry_of({0x00, 0x01, 0x01, 0x00, 0x06, 0xFE, 0x3F, 0x7F, 0x7E, 0x00, 0x00, 0x00, 0x41,
                   0x60, 0x1F, 0x00}),
         126,
         126 + 2056257 - 1,
         {0, 2, 1},
         {128, 0, 63},
         inconsistent_c,
         inconsistent_c,
         "",
         ""},
        {"size 0: the end is the sector before the start",
         entry_of({0x00, 0x01, 0x01, 0x00, 0x06, 0x00, 0x3F, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00}),
         63,
         62,
         {0, 1, 1},
         {0, 0, 63},
         identical_c,
         identical_c,
         "",
         ""},
    };
    for (auto& k : cases) {
        reset_walk_cursor();
        entry_judgement_s j;
        // The judgement gets the cursor and table number but no stream, and it returns its whole
        // result through j.
        judge_table_entry(geometry_, cursor_, 1, &k.entry, &j);
        EXPECT_EQ(j.logical_start_sect, k.start) << k.what;
        EXPECT_EQ(j.logical_end_sect, k.end) << k.what;
        EXPECT_EQ(j.true_begin.cyl, k.true_begin.cyl) << k.what;
        EXPECT_EQ(j.true_begin.head, k.true_begin.head) << k.what;
        EXPECT_EQ(j.true_begin.sect, k.true_begin.sect) << k.what;
        EXPECT_EQ(j.true_end.cyl, k.true_end.cyl) << k.what;
        EXPECT_EQ(j.true_end.head, k.true_end.head) << k.what;
        EXPECT_EQ(j.true_end.sect, k.true_end.sect) << k.what;
        EXPECT_EQ(j.start_verdict, k.start_verdict) << k.what;
        EXPECT_EQ(j.end_verdict, k.end_verdict) << k.what;
        // The styles are compared as text. The begin style names every one that fits, each with
        // its own "/", and the printed note drops the first slash.
        EXPECT_STREQ(j.start_style, k.start_style) << k.what;
        EXPECT_STREQ(j.end_style, k.end_style) << k.what;
        // It is handed no counts: judging counts nothing.
    }
}

// With 16 heads the two top bits of the head byte extend the cylinder to 12 bits: C5 C1 2A gives 3
// * 1024 + 3 * 256 + 42 = 3882, head 5, sector 1, and 3882 * 1008 + 5 * 63 = 3913371 is the start.
// FE FF FF then reads as 4095/62/63. The true end is 3913371 + 215397 - 1 = 4096 * 1008 - 1, or
// 4095/15/63, so the triple is reported as inconsistent and not taken for an IBM placeholder.
TEST_F(EntryReport, TypeThreeHeadsNeverMakeTheIbmStyle) {
    geometry_ = geometry_of(2000, 15, 63);  // 16 heads: Type 3, 1008 sectors per cylinder
    // Begin C5 C1 2A is 3882/5/1, exactly where the start lies; end FE FF FF reads as 4095/62/63.
    partrec_s p = entry_of({0x00, 0xC5, 0xC1, 0x2A, 0x06, 0xFE, 0xFF, 0xFF, 0x9B, 0xB6, 0x3B, 0x00,
                            0x65, 0x49, 0x03, 0x00});
    EXPECT_EQ(report_of(p),
              "00  C5 C1 2A  06  FE FF FF  9B B6 3B 00  65 49 03 00\n"
              " BootInd=00  SysInd=06='FAT16'\n"
              "  begin: C=3882 H=5 S=1  LBA=3913371=003BB69Bh  (CHS & LBA are consistent)\n"
              "    end: C=4095 H=62 S=63  size=215397 (105 MB) -> calculated C/H/S=4095/15/63\n"
              "         Warning: Calculated CHS inconsistent with ending CHS!\n");
}

TEST_F(EntryReport, SizeInMegabytesRoundsHalvesUp) {
    // A megabyte is 2048 sectors, and 1024 is added before dividing: 3071 + 1024 = 4095 gives 1,
    // 3072 + 1024 = 4096 gives 2. The sector count prints as a signed number while the megabytes
    // come from the unsigned value, so 80000000h shows a negative size but 1048576 MB. For
    // FFFFFFFFh the sum wraps to 1023, which gives 0.
    const struct {
        uint32_t sectors;
        const char* shown;
    } cases[] = {
        {1023, "size=1023 (0 MB)"},
        {1024, "size=1024 (1 MB)"},
        {3071, "size=3071 (1 MB)"},
        {3072, "size=3072 (2 MB)"},
        {0x7FFFFFFFu, "size=2147483647 (1048576 MB)"},
        {0x80000000u, "size=-2147483648 (1048576 MB)"},
        {0xFFFFFFFFu, "size=-1 (0 MB)"},  // the rounding addition wraps
    };
    for (const auto& k : cases) {
        // The bytes given stop within the relative sector. The size is then stored in
        // little-endian order by put_le32(), so each case differs only in that field.
        partrec_s p = entry_of({0x00, 0x01, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x3F});
        put_le32(p.number_of_sect, k.sectors);
        EXPECT_NE(report_of(p).find(std::string("    end: C=0 H=0 S=0  ") + k.shown),
                  std::string::npos)
            << k.sectors;
    }
}

// The same 32 bits appear twice: as a signed decimal, which turns negative from 80000000h on, and
// as eight hex digits, which show the stored value unchanged.
TEST_F(EntryReport, RelativeSectorPrintsSignedAndInHex) {
    partrec_s p = entry_of({0x00, 0x01, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00});
    put_le32(p.relative_sect, 0x80000000u);
    EXPECT_NE(report_of(p).find("  begin: C=0 H=1 S=1  LBA=-2147483648=80000000h"),
              std::string::npos);
    put_le32(p.relative_sect, 0xFFFFFFFFu);
    EXPECT_NE(report_of(p).find("LBA=-1=FFFFFFFFh"), std::string::npos);
}

TEST_F(EntryReport, EmptySlotIsReportedAndNotCounted) {
    // Both this start and result begin with values the call must overwrite: an empty slot sets the
    // start to 0 and the result to false, so nothing is left from an earlier entry.
    counts_.table_entry_start_LBA = 12345;
    partrec_s p = entry_of({});
    boolean_t result = true_c;
    EXPECT_EQ(report_of(p, 1, &result),
              "00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
              "  (Unused partition table slot)\n");
    EXPECT_EQ(result, false_c);
    EXPECT_EQ(counts_.table_entry_start_LBA, 0u);
    EXPECT_EQ(counts_.num_partitions, 0);
    EXPECT_EQ(counts_.num_boot_indicators_seen, 0);
}

// A slot counts as unused only when its other bytes and the boot indicator are zero. With 80h
// alone it is reported with type 00 and raises both counters.
TEST_F(EntryReport, BootIndicatorAloneMakesAnEntry) {
    partrec_s p = entry_of({0x80});
    std::string report = report_of(p);
    // Only the start of the report is compared, so the verdicts on a triple with sector 0 are left
    // open here.
    EXPECT_EQ(report.rfind("80  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
                           " BootInd=80  SysInd=00='none'\n"
                           "  begin: C=0 H=0 S=0",
                           0),
              0u)
        << report;
    EXPECT_EQ(counts_.num_partitions, 1);
    EXPECT_EQ(counts_.num_boot_indicators_seen, 1);
}

// The error line stands between the type line and the begin line, and the rest of the report
// follows as usual. The entry still counts as a partition, but the boot indicator counter goes up
// for 80h only.
TEST_F(EntryReport, WrongBootIndicatorIsAnErrorAndNotActive) {
    partrec_s p = entry_of({0x01, 0x01, 0x01, 0x00, 0x06, 0xFE, 0x3F, 0x7F, 0x3F, 0x00, 0x00, 0x00,
                            0x41, 0x60, 0x1F, 0x00});
    EXPECT_EQ(report_of(p),
              "01  01 01 00  06  FE 3F 7F  3F 00 00 00  41 60 1F 00\n"
              " BootInd=01  SysInd=06='FAT16'\n"
              "ERROR: BootInd should be 00 or 80H, but is actually 01H\n"
              "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
              "    end: C=127 H=254 S=63  size=2056257 (1004 MB)  (size & CHS are consistent)\n");
    EXPECT_EQ(counts_.num_partitions, 1);
    EXPECT_EQ(counts_.num_boot_indicators_seen, 0);
}

TEST_F(EntryReport, LogicalEntryCountsFromItsOwnTable) {
    // Table 3 at LBA 32130 (cylinder 2), the extended partition from LBA 16065 (cylinder 1).
    cursor_.partition_logical_sect = 32130;
    // Both bases are set because the entry type decides which one applies in table 3: the Linux
    // entry counts from the table's own sector, the type 05 link from the first extended
    // partition.
    cursor_.start_of_first_extended = 16065;
    partrec_s logical = entry_of({0x00, 0x01, 0x01, 0x02, 0x83, 0xFE, 0x3F, 0x02, 0x3F, 0x00, 0x00,
                                  0x00, 0x82, 0x3E, 0x00, 0x00});
    EXPECT_EQ(report_of(logical, 3),
              "00  01 01 02  83  FE 3F 02  3F 00 00 00  82 3E 00 00\n"
              " BootInd=00  SysInd=83='Linux ext2fs'\n"
              "  begin: C=2 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
              "    end: C=2 H=254 S=63  size=16002 (8 MB)  (size & CHS are consistent)\n");
    // The count keeps the absolute start, 32130 + 63 = 32193, or 2/1/1, while the report prints
    // the stored 63. The end is 32193 + 16002 - 1 = 48194, the last sector of cylinder 2.
    EXPECT_EQ(counts_.table_entry_start_LBA, 32193u);
    // Its link to table 4 at cylinder 3 counts from the extended partition: 32130 = 2 cylinders.
    partrec_s link = entry_of({0x00, 0x00, 0x01, 0x03, 0x05, 0xFE, 0x3F, 0x03, 0x82, 0x7D, 0x00,
                               0x00, 0xC1, 0x3E, 0x00, 0x00});
    std::string report = report_of(link, 3);
    EXPECT_NE(
        report.find("  begin: C=3 H=0 S=1  LBA=32130=00007D82h  (CHS & LBA are consistent)\n"
                    "    end: C=3 H=254 S=63  size=16065 (8 MB)  (size & CHS are consistent)\n"),
        std::string::npos)
        << report;
    // For the link the start is 16065 + 32130 = 48195 = 3 * 16065, cylinder 3. From the table's
    // own sector it would have been 64260, cylinder 4.
    EXPECT_EQ(counts_.table_entry_start_LBA, 48195u);
}

TEST_F(EntryReport, ContradictoryCursorGoesToStandardOutputOnly) {
    cursor_.partition_logical_sect = 800;  // table 1 must lie at 0
    partrec_s p = entry_of({0x80, 0x01, 0x01, 0x00, 0x06, 0xFE, 0x3F, 0x7F, 0x3F, 0x00, 0x00, 0x00,
                            0x41, 0x60, 0x1F, 0x00});
    // The report goes to a stream of its own, so the capture holds just the complaint about the
    // cursor.
    testing::internal::CaptureStdout();
    std::string report = report_of(p, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ERR: table_number=1, partition_logical_sect=800, start_of_first_extended=0\n");
    // Table 1 is still placed at sector 0. Had the 800 been added, the start would be 863, or
    // 0/13/45, and the begin line would say inconsistent.
    EXPECT_EQ(report,
              "80  01 01 00  06  FE 3F 7F  3F 00 00 00  41 60 1F 00\n"
              " BootInd=80  SysInd=06='FAT16'\n"
              "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
              "    end: C=127 H=254 S=63  size=2056257 (1004 MB)  (size & CHS are consistent)\n");
}

// The entry has placeholder triples, so the note lines are compared along with the ordinary ones.
TEST_F(EntryReport, FileAndStandardOutputGetTheSameText) {
    partrec_s p = entry_of({0x00, 0xFE, 0xFF, 0xFF, 0x07, 0xFE, 0xFF, 0xFF, 0x4C, 0xA5, 0x0D, 0x01,
                            0x64, 0x83, 0x18, 0x00});
    std::string to_file = report_of(p);
    testing::internal::CaptureStdout();
    // The entry goes through the same counts_ a second time here, and the text must not depend on
    // the running totals.
    print_table_entry(stdout, geometry_, cursor_, 1, &p, &counts_);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), to_file);
}

// The writer, the fix-up and the write-back keep no counts: the report is the same without.
TEST_F(EntryReport, SameTextWithoutCounts) {
    partrec_s p = entry_of({0x80, 0x01, 0x01, 0x00, 0x06, 0xFE, 0x3F, 0x7F, 0x3F, 0x00, 0x00, 0x00,
                            0x41, 0x60, 0x1F, 0x00});
    partrec_s empty = entry_of({});
    // The empty slot is tried as well because it takes a path of its own that also writes to the
    // counts when there are any.
    for (const partrec_s* entry : {&p, &empty}) {
        // The two results start out different, so they cannot be equal just because neither call
        // wrote to them.
        boolean_t counted_result = true_c, uncounted_result = false_c;
        std::string counted = report_of(*entry, 1, &counted_result);
        // The free function is called here because the fixture's own report_of() always passes its
        // counts.
        std::string uncounted =
            ptable_test::report_of(geometry_, cursor_, nullptr, *entry, 1, &uncounted_result);
        EXPECT_EQ(uncounted, counted);
        EXPECT_EQ(uncounted_result, counted_result);
    }
}

// The captions have to match the columns of the hex line: begin triple at column 4, type at 14,
// end triple at 18, relative sector at 28, size at 41. "Sys" and "Ind" are one wider than the type
// byte and use up one of the two blanks after it. The text of caption2L also follows the semicolon
// in row 1B0 of the partition data file.
TEST(EntryCaptions, LineUpWithTheHexGroups) {
    EXPECT_STREQ(caption1, "    Beg_CHS_  Sys End_CHS_\n");
    EXPECT_STREQ(caption2L, "__  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______\n");
}

}  // namespace
