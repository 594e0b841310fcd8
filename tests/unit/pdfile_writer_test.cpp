// The partition data file writer: the header, the sector blocks, and the file read back.
#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_test;

// The expected file from its third line on. Boot code runs in rows of 24 bytes, so offsets step by
// 18h; the row at 1B0 stops after 14 bytes, where the table begins at 1BE. In the first entry the
// size bytes 81 89 01 00 are little-endian 00018981h = 100737 sectors. Starting at 63, the
// partition ends at sector 100799, which is C=99 H=15 S=63 under 16 heads of 63 sectors, hence
// both "consistent" remarks.
const char* const EXAMPLE_AFTER_LINE_2 =
    "\n"
    "Drive = 80, MaxSector = 63, MaxHead = 15, MaxTrack = 1023\n"
    "\n"
    "sector=0 (c=0, h=0, s=1)\n"
    "000  10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27\n"
    "018  28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F\n"
    "030  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "048  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "060  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "078  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "090  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "0A8  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "0C0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "0D8  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "0F0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "108  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "120  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "138  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "150  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "168  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "180  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "198  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  "
    ";____ending_____\n"
    "1B0  00 00 00 00 00 00 00 00 78 56 34 12 00 00       "
    ";__  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______\n"
    "1BE  80 01 01 00 06 0F 3F 63 3F 00 00 00 81 89 01 00 "
    ";80  01 01 00  06  0F 3F 63  3F 00 00 00  81 89 01 00\n"
    " BootInd=80  SysInd=06='FAT16'\n"
    "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=99 H=15 S=63  size=100737 (49 MB)  (size & CHS are consistent)\n"
    "1CE  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    ";00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
    "  (Unused partition table slot)\n"
    "1DE  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    ";00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
    "  (Unused partition table slot)\n"
    "1EE  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    ";00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
    "  (Unused partition table slot)\n"
    "1FE  55 AA\n"
    "\n";

// Runs the writer into a temporary save file and returns what it wrote.
std::string written_file(const geometry_s& geometry, int16_t drive, saved_sector_s* list,
                         uint32_t start_of_first_extended = NO_EXTENDED,
                         boolean_t fixed = false_c) {
    pdfile_s save;
    save.file = tmpfile();
    write_partition_data(save, fixed, geometry, start_of_first_extended, drive, list);
    // The text has to be taken before the close, because a tmpfile is deleted when it is closed.
    std::string text = text_of(save.file);
    fclose(save.file);
    return text;
}

std::string first_line(const std::string& text) {
    // The line end is kept in the result. With no line end in the text, npos + 1 wraps to 0 and
    // the result is empty.
    return text.substr(0, text.find('\n') + 1);
}

// Everything after the first two lines.
std::string after_line_2(const std::string& text) {
    // If the text has fewer than two line ends, the search gives npos, the sum below wraps to 0
    // and the whole text comes back, so a header cut short fails the comparison instead of
    // throwing.
    size_t second_end = text.find('\n', text.find('\n') + 1);
    return text.substr(second_end + 1);
}

TEST(PartitionDataWriter, WritesTheWorkedExample) {
    reset_state();
    sector_t mbr = example_mbr();
    save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
    std::string out;
    std::string text = "";
    // Standard output is captured around the writer to show that a consistent table draws no
    // message there; the file's text leaves the lambda through the reference.
    out = captured_stdout([&] { text = written_file(run_state().geometry, 0x80, save_sectors); });

    EXPECT_EQ(first_line(text), "----SAVED HARD DISK PARTITION DATA----\n");
    std::string line2 = text.substr(first_line(text).size());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // and the rest of the second line is left open.
    EXPECT_EQ(line2.rfind("TABULYNX.EXE v.55 [31-Aug-04]", 0), 0u) << line2;
    EXPECT_EQ(after_line_2(text), EXAMPLE_AFTER_LINE_2);
    EXPECT_EQ(out, "");
}

TEST(PartitionDataWriter, FixedHeaderAndEmptyList) {
    reset_state();
    // A null list is valid input: the header is written, closed by its empty line, and no sector
    // block follows. The drive number appears in hexadecimal, 81 for 0x81.
    std::string text = written_file(geometry_of(1022, 254, 63), 0x81, nullptr, NO_EXTENDED, true_c);
    EXPECT_EQ(first_line(text), "----FIXED HARD DISK PARTITION DATA----\n");
    EXPECT_EQ(after_line_2(text),
              "\nDrive = 81, MaxSector = 63, MaxHead = 254, MaxTrack = 1022\n\n");
}

TEST(PartitionDataWriter, NoSaveFileWritesNothing) {
    reset_state();
    sector_t mbr = example_mbr();
    save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
    std::string out = captured_stdout([&] {
        // A default pdfile_s stands for a run without a save file. The list has a node, so the
        // silence cannot come from having nothing to write.
        write_partition_data(pdfile_s(), false_c, run_state().geometry, NO_EXTENDED, 0x80,
                             save_sectors);
    });
    EXPECT_EQ(out, "");
}

TEST(PartitionDataWriter, OneBlockPerNodeInListOrder) {
    reset_state();
    // These patterns do not end in 55 AA. The first one ends in F5 FC, which the last check
    // expects unchanged in the signature row, so the writer must copy those bytes and not supply a
    // signature of its own.
    sector_t a = patterned_sector(3), b = patterned_sector(9);
    save_sect(&save_sectors, 0, 0, 0, 1, a.data());
    save_sect(&save_sectors, 4096032, 1, 4063, 1, b.data());
    std::string text;
    // Only the file's text matters here, so whatever the writer prints about the patterned bytes
    // is captured and dropped.
    captured_stdout([&] { text = written_file(run_state().geometry, 0x80, save_sectors); });
    size_t first = text.find("sector=0 (c=0, h=0, s=1)\n");
    size_t second = text.find("sector=4096032 (c=4063, h=1, s=1)\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    // Every block ends with its signature row and the empty line.
    EXPECT_NE(text.find("1FE  F5 FC\n\nsector=4096032"), std::string::npos);
}

// Each block's entries are placed from its own sector and, for a link in the third table or
// later, from the walk's start of the first extended partition.
TEST(PartitionDataWriter, PlacesEntriesFromTheirTablesSector) {
    // A chain of three tables at sectors 0, 1008 and 3024, with cylinders of 1008 sectors. In the
    // second table both possible bases are 1008, so only the link in the third tells them apart:
    // 1008 + 3024 = 4032 is cylinder 4, as its begin triple says, while counting from its own
    // sector would give 6048, cylinder 6.
    reset_state();
    sector_t mbr(512, 0), second(512, 0), third(512, 0);
    // Slot 0: an extended partition at cylinder 1 (sector 1008), three cylinders long.
    put_bytes(mbr, 446,
              {0x00, 0x00, 0x01, 0x01, 0x05, 0x0F, 0x3F, 0x03, 0xF0, 0x03, 0x00, 0x00, 0xD0, 0x0B,
               0x00, 0x00});
    // Its first table: FAT16 63 sectors behind it, and the next link 2016 sectors into the
    // extended partition.
    put_bytes(second, 446, {0x00, 0x01, 0x01, 0x01, 0x06, 0x0F, 0x3F, 0x01, 0x3F, 0x00, 0x00,
                            0x00, 0xB1, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x05, 0x0F,
                            0x3F, 0x03, 0xE0, 0x07, 0x00, 0x00, 0xF0, 0x03, 0x00, 0x00});
    // The third table: a link 3024 sectors into the extended partition, at cylinder 4.
    put_bytes(third, 446,
              {0x00, 0x00, 0x01, 0x04, 0x05, 0x0F, 0x3F, 0x04, 0xD0, 0x0B, 0x00, 0x00, 0xF0, 0x03,
               0x00, 0x00});
    // The loop goes over pointers so that the signature reaches the three sectors themselves and
    // not copies.
    for (sector_t* s : {&mbr, &second, &third}) put_bytes(*s, 510, {0x55, 0xAA});
    save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
    save_sect(&save_sectors, 1008, 0, 1, 1, second.data());
    save_sect(&save_sectors, 3024, 0, 3, 1, third.data());
    std::string text;
    // The 1008 passed last is the start of the first extended partition, the base from which the
    // third table's link is placed.
    std::string out = captured_stdout(
        [&] { text = written_file(run_state().geometry, 0x80, save_sectors, 1008); });
    EXPECT_EQ(out, "");  // no "ERR:" line: each table's place is its own
    // The searches below start at these positions, so a line from an earlier block cannot satisfy
    // them.
    size_t block2 = text.find("sector=1008 (c=1, h=0, s=1)\n");
    size_t block3 = text.find("sector=3024 (c=3, h=0, s=1)\n");
    ASSERT_NE(block2, std::string::npos);
    ASSERT_NE(block3, std::string::npos);
    // The begin triples agree with the absolute starts 1071, 3024 and 4032 only when placed so.
    EXPECT_NE(
        text.find("  begin: C=1 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n", block2),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find("  begin: C=3 H=0 S=1  LBA=2016=000007E0h  (CHS & LBA are consistent)\n", block2),
        std::string::npos)
        << text;
    // The LBA shown is the entry's own relative value, 3024, while the consistency remark depends
    // on the absolute sector, 4032.
    EXPECT_NE(
        text.find("  begin: C=4 H=0 S=1  LBA=3024=00000BD0h  (CHS & LBA are consistent)\n", block3),
        std::string::npos)
        << text;
}

// Every boot-code row but the two that the format marks ends directly after its last byte.
TEST(PartitionDataWriter, BootCodeRowsEndWithTheirLastByte) {
    reset_state();
    sector_t s = patterned_sector(5);
    save_sect(&save_sectors, 0, 0, 0, 1, s.data());
    std::string text;
    captured_stdout([&] { text = written_file(run_state().geometry, 0x80, save_sectors); });
    std::vector<std::string> rows;
    // Moves past the block's heading line, so that the first row collected is the one at offset
    // 000.
    size_t at = text.find("sector=0");
    at = text.find('\n', at) + 1;
    // Seventeen plain rows cover offsets 000 to 180; the last two, at 198 and 1B0, carry the
    // trailing marks.
    for (int r = 0; r < 19; r++) {
        size_t end = text.find('\n', at);
        rows.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    for (int r = 0; r < 17; r++) {
        char offset[8];
        snprintf(offset, sizeof offset, "%03X  ", r * 24);
        // A plain row has 76 characters: three offset digits, two spaces, then 24 two-digit bytes
        // with single spaces between them. Trailing blanks would make it longer.
        EXPECT_EQ(rows[static_cast<size_t>(r)].size(), 5u + 24 * 3 - 1) << r;
        EXPECT_EQ(rows[static_cast<size_t>(r)].rfind(offset, 0), 0u) << r;
    }
    EXPECT_EQ(rows[17].substr(5 + 24 * 3 - 1), "  ;____ending_____");
    // The cut for this row starts after its fourteenth byte and one space, so six of the seven
    // spaces before the mark remain.
    EXPECT_EQ(rows[18].substr(5 + 14 * 3),
              "      ;__  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______");
}

// A save file that cannot take the data is reported, not passed over.
TEST(PartitionDataWriter, ReportsAFailedWrite) {
    reset_state();
    // This device can be opened for writing, but data sent to it fails with "No space left on
    // device". As stdio buffers output, the error may appear only on a flush, yet the writer has
    // to report it before it returns, since the test closes the file later.
    FILE* full = fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    sector_t mbr = example_mbr();
    save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
    pdfile_s save;
    save.file = full;
    save.name = "/dev/full";
    std::string out = captured_stdout([&] {
        write_partition_data(save, false_c, run_state().geometry, NO_EXTENDED, 0x80, save_sectors);
    });
    EXPECT_EQ(out, "ERROR: could not write '/dev/full': No space left on device\n");
    EXPECT_TRUE(run_failed);
    // The flag is global and outlives the test, so it is cleared for tests that run later in the
    // same process.
    run_failed = false_c;
    fclose(full);
}

}  // namespace
