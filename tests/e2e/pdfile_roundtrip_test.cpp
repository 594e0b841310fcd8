// Saving the tables (-S), testing a file against the drive (-T), and the files that the
// reader turns down.
#include <gtest/gtest.h>

#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_e2e;

// The tests match these lines at the very end of the output. IDENTICAL can't pass by accident on a
// NOT_IDENTICAL run, because the text after "is " differs and the tail would not match.
const char* const IDENTICAL = "Loaded partition data is identical to drive.\n";
const char* const NOT_IDENTICAL = "Loaded partition data is NOT identical to drive.\n";
const char* const INVALID = "ERROR: could not load invalid partition data file\n";
// The highest numbers, not the counts: 40 cylinders and 16 heads counted from 0 give 39 and 15,
// while sectors count from 1 and give 63.
const char* const DBG = "dbg: Loaded file has MaxTrack=39, MaxHead=15, MaxSector=63\n";

// Returns the tail itself on a match and the whole text otherwise, so that an EXPECT_EQ against
// the same tail prints the full output when it fails. The size test comes first because the
// unsigned subtraction would wrap on a text shorter than the tail.
std::string ends_with_line(const std::string& text, const std::string& tail) {
    if (text.size() >= tail.size() &&
        text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        return tail;
    return text;
}

TEST(PartitionDataFiles, SavedFileTestsIdenticalOnTheUnchangedDrive) {
    drive_fixture drive;
    std::string before = drive.image_bytes();

    e2e::run_result saved = drive.run({"80", "-Ssaved.txt"});
    EXPECT_EQ(saved.code, 0) << saved.out;
    std::string file = e2e::read_file(drive.path("saved.txt"));
    std::vector<std::string> lines = e2e::lines_of(file);
    ASSERT_GE(lines.size(), 6u) << file;
    EXPECT_EQ(lines[0], "----SAVED HARD DISK PARTITION DATA----");
    // rfind with position 0 can match only at the start, so this is a prefix test and whatever
    // follows on the line is left open.
    EXPECT_EQ(lines[1].rfind("TABULYNX.EXE v.55 [31-Aug-04]", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Drive = 80, MaxSector = 63, MaxHead = 15, MaxTrack = 39");
    // The drive's size by the EBIOS, commentary for the reader (tabulynx-map draws by it).
    EXPECT_EQ(lines[4], "TotalSectors = 40320 (the drive's size by EBIOS Int 13h, Fn 48h)");
    EXPECT_EQ(lines[5], "");
    // Two blocks, the Master Boot Record first, each entry row followed by its report.
    size_t mbr = file.find("sector=0 (c=0, h=0, s=1)\n000  FA F9 F8 F7 ");
    // Sector 20160 is cylinder 20 times 16 heads times 63 sectors; the row of zeros is the start
    // of a table without boot code.
    size_t table2 = file.find("sector=20160 (c=20, h=0, s=1)\n000  00 00 ");
    EXPECT_NE(mbr, std::string::npos) << file;
    EXPECT_NE(table2, std::string::npos) << file;
    // Both positions were checked against npos above, so this compares real offsets: the chain is
    // saved from its head onwards.
    EXPECT_LT(mbr, table2);
    // Offset 1BE is 446, the first entry. Its bytes 3F 00 00 00 are a start at sector 63 and 81 4E
    // 00 00 a length of 20097, which ends the partition at sector 20159, right before the second
    // table. The report's first 53 characters must follow the semicolon directly.
    EXPECT_NE(file.find("1BE  80 01 01 00 06 0F 3F 13 3F 00 00 00 81 4E 00 00 ;" +
                        std::string(MBR_ENTRIES).substr(0, 53)),
              std::string::npos)
        << file;
    // The same start and length as in the MBR, but here the start counts from the table's own
    // sector: 20160 + 63 = 20223, and 20097 sectors from there end at 40319, the drive's last.
    EXPECT_NE(file.find("1BE  00 01 01 14 06 0F 3F 27 3F 00 00 00 81 4E 00 00 ;" +
                        std::string(TABLE2_ENTRIES).substr(0, 53)),
              std::string::npos)
        << file;
    // The 12 characters are the signature row and the blank line that closes a block;
    // last_block_ending relies on this ending.
    EXPECT_EQ(file.substr(file.size() - 12), "1FE  55 AA\n\n");

    e2e::run_result tested = drive.run({"80", "-Tsaved.txt"});
    EXPECT_EQ(tested.code, 0);
    EXPECT_EQ(ends_with_line(tested.out, std::string(DBG) + IDENTICAL),
              std::string(DBG) + IDENTICAL);
    // Neither the save nor the test may change a byte of the drive.
    EXPECT_EQ(drive.image_bytes(), before);

    // Saving and testing in one run compares the same tables.
    e2e::run_result both = drive.run({"80", "-Sagain.txt", "-Tsaved.txt"});
    EXPECT_EQ(ends_with_line(both.out, IDENTICAL), IDENTICAL);
    // A second save must equal the first byte for byte, so nothing in the file may vary from run
    // to run.
    EXPECT_EQ(e2e::read_file(drive.path("again.txt")), file);
}

TEST(PartitionDataFiles, ADosCopyOfTheFileTestsIdentical) {
    drive_fixture drive;
    drive.run({"80", "-Ssaved.txt"});
    e2e::write_file(drive.path("dos.txt"), dos_lines(e2e::read_file(drive.path("saved.txt"))));
    e2e::run_result tested = drive.run({"80", "-Tdos.txt"});
    EXPECT_EQ(ends_with_line(tested.out, std::string(DBG) + IDENTICAL),
              std::string(DBG) + IDENTICAL);
}

TEST(PartitionDataFiles, AnEditedByteTestsNotIdentical) {
    drive_fixture drive;
    drive.run({"80", "-Ssaved.txt"});
    std::string file = e2e::read_file(drive.path("saved.txt"));
    // The MBR's row at 1BE begins with 80, so this text is found in the second table alone, as
    // replace_once requires. Only the type byte changes, from 06 to 0B.
    e2e::write_file(drive.path("edited.txt"),
                    replace_once(file, "1BE  00 01 01 14 06", "1BE  00 01 01 14 0B"));
    e2e::run_result tested = drive.run({"80", "-Tedited.txt"});
    // A difference is a result of the test and not an error, so the exit code stays 0; a file the
    // reader turns down gives 1.
    EXPECT_EQ(tested.code, 0);
    // The headline, then the pair that differs, the file's sector first, and the entry.
    const std::string edited_pair =
        "  sector=20160 (c=20, h=0, s=1) of the file and sector=20160 (c=20, h=0, s=1) of the "
        "drive differ: entry 1 (1BE).\n";
    EXPECT_EQ(ends_with_line(tested.out, std::string(DBG) + NOT_IDENTICAL + edited_pair),
              std::string(DBG) + NOT_IDENTICAL + edited_pair);

    // An address edited alone differs as well.
    e2e::write_file(drive.path("moved.txt"), replace_once(file, "sector=20160 (c=20, h=0, s=1)",
                                                          "sector=20160 (c=20, h=1, s=1)"));
    tested = drive.run({"80", "-Tmoved.txt"});
    // The sector number and the data still agree and just the head was edited, so the C/H/S part
    // counts in the comparison too. Each side is named by its own address.
    const std::string moved_pair =
        "  sector=20160 (c=20, h=1, s=1) of the file and sector=20160 (c=20, h=0, s=1) of the "
        "drive differ: address.\n";
    EXPECT_EQ(ends_with_line(tested.out, NOT_IDENTICAL + moved_pair), NOT_IDENTICAL + moved_pair);
}

// The text with the first occurrence of what after marker replaced by by.
std::string replace_after(const std::string& text, const std::string& marker,
                          const std::string& what, const std::string& by) {
    // Unlike replace_once, this can edit a row that both blocks contain, such as the signature. If
    // the marker is missing, the second search starts at npos and finds nothing, so the text comes
    // back unchanged with the failures already recorded.
    size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    at = text.find(what, at);
    EXPECT_NE(at, std::string::npos) << what;
    if (at == std::string::npos)
        return text;
    return text.substr(0, at) + by + text.substr(at + what.size());
}

// After the headline, -T names each pair of sectors that differ, the file's first, and what
// differs in them, and each sector that only one side has.
TEST(PartitionDataFiles, ATestNamesWhatDiffers) {
    drive_fixture drive;
    drive.run({"80", "-Ssaved.txt"});
    const std::string file = e2e::read_file(drive.path("saved.txt"));
    const std::string mbr = "sector=0 (c=0, h=0, s=1)";
    const std::string table2 = "sector=20160 (c=20, h=0, s=1)";
    const std::string block2 = file.substr(file.find(table2));
    auto pair = [](const std::string& in_file, const std::string& on_drive,
                   const std::string& what) {
        return "  " + in_file + " of the file and " + on_drive + " of the drive differ: " + what +
               ".\n";
    };
    // Nested replacements run from the inside out. In the case that changes both tables, the
    // second table's address is edited first, so the later edits must anchor on "s=2)" because the
    // old address is gone. The expected parts come in a fixed order, address, entries, boot code,
    // signature, which is not their order in the sector.
    struct {
        const char* what;
        std::string text;
        std::string lines;  // after the headline
    } cases[] = {
        {"two entries of the second table",
         replace_after(replace_after(file, table2, "1BE  00", "1BE  80"), table2, "1EE  00",
                       "1EE  01"),
         pair(table2, table2, "entries 1 (1BE), 4 (1EE)")},
        {"the boot code of the MBR", replace_after(file, mbr, "000  FA F9", "000  FA FA"),
         pair(mbr, mbr, "boot code")},
        // The drive's second table holds no boot code at all.
        {"boot code where the drive has none", replace_after(file, table2, "000  00", "000  11"),
         pair(table2, table2, "boot code")},
        {"the signature of the MBR", replace_after(file, mbr, "1FE  55 AA", "1FE  55 AB"),
         pair(mbr, mbr, "signature")},
        {"both tables, the second in every part",
         replace_after(
             replace_after(
                 replace_after(replace_after(replace_after(file, table2, table2,
                                                           "sector=20160 (c=20, h=0, s=2)"),
                                             "s=2)", "000  00", "000  11"),
                               "s=2)", "1CE  00", "1CE  01"),
                 "s=2)", "1FE  55 AA", "1FE  00 00"),
             mbr, "1BE  80", "1BE  00"),
         pair(mbr, mbr, "entry 1 (1BE)") + pair("sector=20160 (c=20, h=0, s=2)", table2,
                                                "address, entry 2 (1CE), boot code, signature")},
        {"a table left out of the file", file.substr(0, file.find(table2)),
         "  " + table2 + " is only on the drive.\n"},
        {"a table more in the file",
         file + replace_once(block2, table2, "sector=30240 (c=30, h=0, s=1)"),
         "  sector=30240 (c=30, h=0, s=1) is only in the file.\n"},
    };
    for (auto& k : cases) {
        e2e::write_file(drive.path("edited.txt"), k.text);
        e2e::run_result r = drive.run({"80", "-Tedited.txt"});
        EXPECT_EQ(r.code, 0) << k.what;
        // The tail runs from the debug line to the end of the output, so a surplus or missing
        // difference line fails the case as well.
        std::string tail = std::string(DBG) + NOT_IDENTICAL + k.lines;
        EXPECT_EQ(ends_with_line(r.out, tail), tail) << k.what;
    }
}

// The file with the signature row of its last block replaced.
std::string last_block_ending(const std::string& file, const std::string& by) {
    // The signature row stands in every block, so the last one is reached by cutting from the end
    // of the file. The blank line goes with it, and the replacement has to bring its own newlines.
    const std::string ending = "1FE  55 AA\n\n";
    EXPECT_EQ(file.substr(file.size() - ending.size()), ending);
    return file.substr(0, file.size() - ending.size()) + by;
}

// A file the reader turns down is neither compared nor written, whatever the answers.
TEST(PartitionDataFiles, AnInvalidFileIsNeitherComparedNorWritten) {
    drive_fixture drive;
    drive.run({"80", "-Ssaved.txt"});
    std::string file = e2e::read_file(drive.path("saved.txt"));
    std::string before = drive.image_bytes();
    // The debug line is expected where the file's header is intact and a later row is at fault.
    // Row 1FE holds exactly two bytes, as the sector ends at 1FF: one byte leaves it short, and a
    // third would lie at 200, past the end.
    struct {
        const char* what;
        std::string text;
        std::string tail;
    } cases[] = {
        {"not a partition data file", "hello\n", INVALID},
        {"a byte that is not hexadecimal",
         replace_once(file, "1BE  00 01 01 14 06", "1BE  00 01 01 14 0G"),
         std::string(DBG) + INVALID},
        {"a row cut short", last_block_ending(file, "1FE  55\n\n"), std::string(DBG) + INVALID},
        {"a row running past the sector", last_block_ending(file, "1FE  55 AA 00\n\n"),
         std::string(DBG) + INVALID},
    };
    for (auto& k : cases) {
        e2e::write_file(drive.path("bad.txt"), k.text);
        // The waiting Y answers would let a write through if the run got as far as asking, so the
        // unchanged image below shows that the file was really turned down.
        e2e::run_result r = drive.run({"80", "-Wbad.txt"}, "YYYYYY");
        EXPECT_EQ(r.code, 1) << k.what;
        EXPECT_EQ(ends_with_line(r.out, k.tail), k.tail) << k.what;
        EXPECT_EQ(r.out.find("Loaded partition data"), std::string::npos) << k.what;
        EXPECT_EQ(r.err.find("chicken out"), std::string::npos) << k.what;
        EXPECT_EQ(drive.image_bytes(), before) << k.what;
    }
}

// A device is no save file: /dev/full, which fails every write, is refused before the drive
// is read (the writer's report of a failed write is the unit tests').
TEST(PartitionDataFiles, ADeviceIsRefusedAsTheSaveFile) {
    if (!e2e::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    drive_fixture drive;
    e2e::run_result r = drive.run({"80", "-S/dev/full"});
    const std::string refused =
        "ERROR: the save file '/dev/full' is refused: it is a character device; a save file is "
        "a regular file or a new one, never a file a drive is read from or a device.\n";
    EXPECT_EQ(ends_with_line(r.out, refused), refused) << r.out;
    // No drive heading in the output shows that the refusal comes before the examination of the
    // drive, not after it.
    EXPECT_EQ(r.out.find("Drive #"), std::string::npos);
    EXPECT_EQ(r.code, 1);
}

}  // namespace
