// Writing a loaded file back to the drive (-W): each differing sector shown beside the
// drive's, written only after both questions were answered Y, and every failure reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "pdfile_fixtures.h"
#include "walk_fixtures.h"

namespace {

using namespace pdfile_e2e;

const std::string DASHES = "------------------------------------------------------------------\n";
const std::string NOT_IDENTICAL = "Loaded partition data is NOT identical to drive.\n";
const std::string WHOLE_FILE_QUESTION =
    "Write loaded data to hard drive (2nd-to-last chance to chicken out)?";
const std::string SECTOR_QUESTION =
    "Write new data to hard disk? (data WILL be written immediately if you say Y)";

// Table 2 with its partition's type changed from 06 (FAT16) to 0B (FAT32).
bytes_t edited_table2() {
    bytes_t s = table2_sector();
    s[446 + 4] = 0x0B;
    return s;
}

const std::string EDITED_TABLE2_ENTRIES = replace_once(
    TABLE2_ENTRIES, "06  0F 3F 27  3F 00 00 00  81 4E 00 00\n BootInd=00  SysInd=06='FAT16'",
    "0B  0F 3F 27  3F 00 00 00  81 4E 00 00\n BootInd=00  SysInd=0B='FAT32'");

// The report of a pair whose sectors are equal: shown, then the pause.
std::string equal_pair(const std::string& address, const std::string& entries) {
    return DASHES + "New partition data is:\n" + address + entries + "55 AA\n\n" +
           "Old partition data is:\nIndentical to new data.\n" + DASHES + "Press ENTER...\n";
}

// The report of a pair whose tables differ, up to the write question.
std::string differing_tables(const std::string& new_address, const std::string& new_entries,
                             const std::string& old_address, const std::string& old_entries) {
    return DASHES + "New partition data will be:\n" + new_address + new_entries + "55 AA\n\n" +
           "Old partition data is:\n" + old_address + old_entries + "55 AA\n";
}

// What the console gets besides the questions while the report goes elsewhere: the
// comparison's verdict before the first question, and before the question on table 2 its
// address and what the write changes there (entry 1's type, one byte).
const std::string CONSOLE_NOT_IDENTICAL = NOT_IDENTICAL;
const std::string CONSOLE_TABLE2 =
    "Sector to be written on drive 80 is (c=20, h=0, s=1)\n"
    "Changes at sector=20160: entry 1 (1 byte)\n";

const std::string MBR_ADDRESS = "sector=0 (c=0, h=0, s=1)\n";
const std::string TABLE2_ADDRESS = "sector=20160 (c=20, h=0, s=1)\n";

class WriteBack : public testing::Test {
   protected:
    void SetUp() override {
        drive.run({"80", "-Ssaved.txt"});
        saved = e2e::read_file(drive.path("saved.txt"));
        edited = replace_once(saved, "1BE  00 01 01 14 06", "1BE  00 01 01 14 0B");
        e2e::write_file(drive.path("edited.txt"), edited);
        original = drive.image_bytes();
    }
    drive_fixture drive;
    std::string saved, edited, original;
};

TEST_F(WriteBack, WritesExactlyTheConfirmedSector) {
    // Y for the whole file, a key for the pause after the equal Master Boot Record, Y for
    // table 2.
    e2e::run_result r = drive.run({"80", "-Wedited.txt"}, "Y\nY");
    EXPECT_EQ(r.code, 0);
    std::string undo = the_undo_file(drive, "edited.txt");
    EXPECT_EQ(
        from_marker(r.out, NOT_IDENTICAL),
        NOT_IDENTICAL + "\n" + WHOLE_FILE_QUESTION + "Y\n" + equal_pair(MBR_ADDRESS, MBR_ENTRIES) +
            differing_tables(TABLE2_ADDRESS, EDITED_TABLE2_ENTRIES, TABLE2_ADDRESS,
                             TABLE2_ENTRIES) +
            DASHES + "Sector to be written on drive 80 is (c=20, h=0, s=1)\n" + SECTOR_QUESTION +
            "Y\n" + undo_line(undo) + "Sector written (d=80, c=20, h=0, s=1), rc=0\n");
    // The undo file holds the drive's tables as they were: the file -S saved.
    EXPECT_EQ(e2e::read_file(drive.path(undo)), saved);
    EXPECT_EQ(r.err, CONSOLE_NOT_IDENTICAL + WHOLE_FILE_QUESTION + "Y\nPress ENTER...\n" +
                         CONSOLE_TABLE2 + SECTOR_QUESTION + "Y\n");
    EXPECT_EQ(drive.image_bytes(), with_sector(original, TABLE2_LBA, edited_table2()));

    e2e::run_result again = drive.run({"80", "-Tedited.txt"});
    EXPECT_NE(again.out.find("Loaded partition data is identical to drive.\n"), std::string::npos);
}

TEST_F(WriteBack, NoAtEitherQuestionWritesNothing) {
    e2e::run_result whole_no = drive.run({"80", "-Wedited.txt"}, "N");
    EXPECT_EQ(from_marker(whole_no.out, NOT_IDENTICAL),
              NOT_IDENTICAL + "\n" + WHOLE_FILE_QUESTION + "N\n");
    EXPECT_EQ(drive.image_bytes(), original);

    e2e::run_result sector_no = drive.run({"80", "-Wedited.txt"}, "Y\nN");
    std::string tail = from_marker(sector_no.out, "Sector to be written");
    EXPECT_EQ(tail,
              "Sector to be written on drive 80 is (c=20, h=0, s=1)\n" + SECTOR_QUESTION + "N\n");
    EXPECT_EQ(drive.image_bytes(), original);

    // Input that ends answers N.
    e2e::run_result no_input = drive.run({"80", "-Wedited.txt"});
    EXPECT_EQ(no_input.out.find("Sector written"), std::string::npos);
    EXPECT_EQ(drive.image_bytes(), original);
}

TEST_F(WriteBack, AnIdenticalFileAsksNothing) {
    e2e::run_result r = drive.run({"80", "-Wsaved.txt"}, "YYYY");
    EXPECT_EQ(from_marker(r.out, "Loaded partition data"),
              "Loaded partition data is identical to drive.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(drive.image_bytes(), original);
}

TEST_F(WriteBack, AReadOnlyDriveReportsTheFailedWrite) {
    drive.set_machine("read_only = true\n");
    e2e::run_result r = drive.run({"80", "-Wedited.txt"}, "Y\nY");
    EXPECT_EQ(r.code, 1);
    // A drive that takes no write needs no undo file.
    EXPECT_TRUE(drive.files_starting("edited.txt.undo").empty());
    // Status 03h (write-protected) in AH, nothing transferred in AL.
    EXPECT_EQ(from_marker(r.out, "Sector to be written"),
              "Sector to be written on drive 80 is (c=20, h=0, s=1)\n" + SECTOR_QUESTION + "Y\n" +
                  "Error: Write failed! (d=80, c=20, h=0, s=1), rc=768\n");
    EXPECT_EQ(r.out.find("Sector written"), std::string::npos);
    EXPECT_EQ(drive.image_bytes(), original);
}

// An image whose lock (flock) another program holds is not written: the lock is taken before
// the drive's tables are read for the comparison, so the run ends there, before any question,
// with one line that says why.
TEST_F(WriteBack, AnImageLockedByAnotherProgramIsNotWritten) {
    int holder = open(drive.image().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    e2e::run_result r = drive.run({"80", "-Wedited.txt"}, "Y\nY");
    close(holder);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "tabulynx: drive 80: " + drive.image() +
                         " is locked by another program (flock); nothing is written while it "
                         "holds it\n");
    EXPECT_TRUE(r.out.find("Partition table on track 0") == std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Nothing is written to drive 80.\n"), std::string::npos) << r.out;
    EXPECT_EQ(drive.image_bytes(), original);
    EXPECT_TRUE(drive.files_starting("edited.txt.undo").empty());
}

// A write fault on the first sector is reported, and the run goes on to write the second.
TEST_F(WriteBack, AFaultyWriteIsReportedAndTheNextSectorIsStillOffered) {
    drive.set_machine("", "[[drive.80.fault]]\nlba = 0\nop = \"write\"\nstatus = 0xCC\n");
    std::string both = replace_once(edited, "1BE  80 01 01 00 06", "1BE  80 01 01 00 0E");
    e2e::write_file(drive.path("both.txt"), both);
    e2e::run_result r = drive.run({"80", "-Wboth.txt"}, "YYY");
    EXPECT_EQ(r.code, 1);
    // AX CC00h, as a 16-bit int.
    size_t failed = r.out.find("Error: Write failed! (d=80, c=0, h=0, s=1), rc=-13312\n");
    size_t written = r.out.find("Sector written (d=80, c=20, h=0, s=1), rc=0\n");
    EXPECT_NE(failed, std::string::npos) << r.out;
    EXPECT_NE(written, std::string::npos) << r.out;
    EXPECT_LT(failed, written);
    EXPECT_EQ(drive.image_bytes(), with_sector(original, TABLE2_LBA, edited_table2()));
}

// Changed boot code alone: both sectors dumped, the table portion called identical, and the
// write still offered.
TEST_F(WriteBack, BootCodeOnlyDifferencesAreOffered) {
    std::string boot = replace_once(saved, "000  FA F9 F8 F7 ", "000  FA F9 F8 00 ");
    e2e::write_file(drive.path("boot.txt"), boot);
    e2e::run_result r = drive.run({"80", "-Wboot.txt"}, "YY");
    std::string report = from_marker(r.out, "New partition data will be:\n");
    size_t old_side = report.find("Old partition data is:\n");
    ASSERT_NE(old_side, std::string::npos) << r.out;
    EXPECT_NE(
        report.find("Not identical, but the partition table portion IS identical.\n", old_side),
        std::string::npos);
    size_t old_side_end = report.find(DASHES, old_side);
    EXPECT_GT(report.find("sector=", old_side), old_side_end);  // no table on the old side
    EXPECT_NE(report.find("Sector written (d=80, c=0, h=0, s=1), rc=0\n"), std::string::npos);
    bytes_t mbr = mbr_sector();
    mbr[3] = 0x00;
    EXPECT_EQ(drive.image_bytes(), with_sector(original, 0, mbr));
}

// Table 2's entries reported as if the table lay at logical sector 20223 (cylinder 20,
// head 1), table 3 of the chain: the partition would start at 20286 (20/2/1) and end at
// 40382 (40/0/63).
const std::string MOVED_TABLE2_ENTRIES =
    "00  01 01 14  06  0F 3F 27  3F 00 00 00  81 4E 00 00\n"
    " BootInd=00  SysInd=06='FAT16'\n"
    "  begin: C=20 H=1 S=1  LBA=63=0000003Fh  LBA->C/H/S=20/2/1  CHS->absLBA=20223\n"
    "         Error: Start CHS & LBA are inconsistent!\n"
    "    end: C=39 H=15 S=63  size=20097 (10 MB) -> calculated C/H/S=40/0/63\n"
    "         Warning: Calculated CHS inconsistent with ending CHS!\n" +
    std::string(TABLE2_ENTRIES)
        .substr(std::string(TABLE2_ENTRIES).find("00  00 00 00  00  00 00 00"));

// The report of an empty slot (table 2's second).
std::string empty_slot() {
    const std::string entries = TABLE2_ENTRIES, end = "  (Unused partition table slot)\n";
    size_t at = entries.find("00  00 00 00  00  00 00 00");
    return entries.substr(at, entries.find(end, at) + end.size() - at);
}

// A loaded sector beyond the drive's list is compared with the drive's sector at its line's
// own address: offered where that differs (here an empty sector), only shown where it is
// equal.
TEST_F(WriteBack, ASectorWithoutPartnerIsComparedWithTheDrive) {
    const std::string EMPTY_SLOT = empty_slot();
    size_t second = saved.find("sector=20160");
    std::string extra = saved + replace_once(saved.substr(second), "sector=20160 (c=20, h=0, s=1)",
                                             "sector=20223 (c=20, h=1, s=1)");
    e2e::write_file(drive.path("extra.txt"), extra);
    const std::string shown =
        DASHES + "New partition data will be:\n" + "sector=20223 (c=20, h=1, s=1)\n" +
        MOVED_TABLE2_ENTRIES + "55 AA\n\n" +
        "Old partition data is (read from the drive at sector=20223):\n" +
        "sector=20223 (c=20, h=1, s=1)\n" + EMPTY_SLOT + EMPTY_SLOT + EMPTY_SLOT + EMPTY_SLOT +
        "00 00\n" + DASHES + "Sector to be written on drive 80 is (c=20, h=1, s=1)\n" +
        SECTOR_QUESTION;

    // The input ends at the question: N.
    e2e::run_result no = drive.run({"80", "-Wextra.txt"}, "Y\n\n\n");
    EXPECT_EQ(from_marker(no.out, DASHES + "New partition data will be:\n"), shown + "N\n");
    EXPECT_EQ(drive.image_bytes(), original);

    e2e::run_result yes = drive.run({"80", "-Wextra.txt"}, "Y\n\n\nY\n");
    std::string undo = the_undo_file(drive, "extra.txt");
    EXPECT_EQ(from_marker(yes.out, DASHES + "New partition data will be:\n"),
              shown + "Y\n" + undo_line(undo) + "Sector written (d=80, c=20, h=1, s=1), rc=0\n");
    EXPECT_EQ(yes.code, 0);
    std::string written = with_sector(original, 20223, table2_sector());
    EXPECT_EQ(drive.image_bytes(), written);
    // The undo file holds the sector as it was read there.
    EXPECT_NE(e2e::read_file(drive.path(undo)).find("sector=20223 (c=20, h=1, s=1)\n000  00 00 00"),
              std::string::npos);

    // Now the drive holds it: shown as equal, then the pause.
    e2e::run_result equal = drive.run({"80", "-Wextra.txt"}, "Y\n\n\n\n");
    EXPECT_EQ(from_marker(equal.out, DASHES + "New partition data is:\nsector=20223"),
              DASHES + "New partition data is:\n" + "sector=20223 (c=20, h=1, s=1)\n" +
                  MOVED_TABLE2_ENTRIES + "55 AA\n\n" +
                  "Old partition data is (read from the drive at sector=20223):\n" +
                  "Indentical to new data.\n" + DASHES + "Press ENTER...\n");
    EXPECT_EQ(drive.image_bytes(), written);
}

// The sector goes to the address of the loaded sector line; where that is not the address
// the old data came from, the report says so, and an address that no write can reach
// exactly is refused rather than written elsewhere or ending the run.
TEST_F(WriteBack, AddressesOfTheLoadedSectorLines) {
    struct {
        const char* address;
        const char* refusal;
    } cases[] = {
        {"sector=20160 (c=20, h=0, s=64)",
         "Error: sector (c=20, h=0, s=64) cannot be addressed on drive 80; NOT written.\n"},
        {"sector=20160 (c=20, h=0, s=0)",
         "Error: sector (c=20, h=0, s=0) cannot be addressed on drive 80; NOT written.\n"},
        {"sector=20160 (c=20, h=256, s=1)",
         "Error: sector (c=20, h=256, s=1) cannot be addressed on drive 80; NOT written.\n"},
        // Above cylinder 1023 the write goes by logical sector: a head beyond the geometry
        // would name another sector.
        {"sector=20160 (c=1100, h=16, s=1)",
         "Error: sector (c=1100, h=16, s=1) cannot be addressed on drive 80; NOT written.\n"},
    };
    for (auto& k : cases) {
        e2e::write_file(drive.path("moved.txt"),
                        replace_once(edited, "sector=20160 (c=20, h=0, s=1)", k.address));
        e2e::run_result r = drive.run({"80", "-Wmoved.txt"}, "Y\nYY");
        EXPECT_EQ(r.code, 0) << k.address;
        EXPECT_EQ(from_marker(r.out, "ERROR: new and old data are not for same sector!\n"),
                  std::string("ERROR: new and old data are not for same sector!\n") + DASHES +
                      k.refusal + "Press ENTER...\n")
            << k.address;
        EXPECT_EQ(drive.image_bytes(), original) << k.address;
    }
}

// Written to another sector of the drive than the one shown as old data: the mismatch is
// reported before the question, and the write goes where the sector line says.
TEST_F(WriteBack, AMovedSectorIsWrittenWhereItsLineSays) {
    e2e::write_file(drive.path("moved.txt"), replace_once(edited, "sector=20160 (c=20, h=0, s=1)",
                                                          "sector=21168 (c=21, h=0, s=1)"));
    e2e::run_result r = drive.run({"80", "-Wmoved.txt"}, "Y\nY");
    EXPECT_NE(r.out.find("55 AA\nERROR: new and old data are not for same sector!\n" + DASHES +
                         "Sector to be written on drive 80 is (c=21, h=0, s=1)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Sector written (d=80, c=21, h=0, s=1), rc=0\n"), std::string::npos);
    EXPECT_EQ(drive.image_bytes(), with_sector(original, 21 * 1008, edited_table2()));
    // The undo file holds the sector that was overwritten there, at its own address.
    std::string undo = e2e::read_file(drive.path(the_undo_file(drive, "moved.txt")));
    EXPECT_NE(undo.find("sector=21168 (c=21, h=0, s=1)\n000  00 00 00"), std::string::npos) << undo;
    EXPECT_EQ(undo.find("sector=20160"), std::string::npos) << undo;
}

// With the report going elsewhere, the console gets what each question depends on before
// it: a relabelled sector's address, what the write changes there (the sector it lands on
// is empty: all of entry 1 and the signature), the mismatch, and every fault the report
// found in its entry (table 2 is not at the start of the extended partition, so the entry's
// place and both its C/H/S are wrong).
TEST_F(WriteBack, TheConsoleSeesWhatAQuestionDependsOn) {
    e2e::write_file(drive.path("moved.txt"), replace_once(edited, "sector=20160 (c=20, h=0, s=1)",
                                                          "sector=21168 (c=21, h=0, s=1)"));
    e2e::run_result r = drive.run({"80", "-Wmoved.txt"}, "Y\nN");
    EXPECT_EQ(r.err,
              CONSOLE_NOT_IDENTICAL + WHOLE_FILE_QUESTION + "Y\nPress ENTER...\n" +
                  "Sector to be written on drive 80 is (c=21, h=0, s=1)\n" +
                  "Changes at sector=21168: entry 1 (10 bytes), signature (00 00 -> 55 AA)\n" +
                  "ERROR: new and old data are not for same sector!\n" +
                  "Entry 1: ERR: table_number=2, partition_logical_sect=21168, "
                  "start_of_first_extended=20160\n" +
                  "Entry 1: Error: Start CHS & LBA are inconsistent!\n" +
                  "Entry 1: Warning: Calculated CHS inconsistent with ending CHS!\n" +
                  SECTOR_QUESTION + "N\n");
    EXPECT_NE(r.out.find("ERR: table_number=2, partition_logical_sect=21168, "
                         "start_of_first_extended=20160\n"),
              std::string::npos);
    EXPECT_EQ(drive.image_bytes(), original);

    // An entry whose begin C/H/S (head 2) no longer agrees with its LBA: the entry report's
    // error reaches the console too.
    e2e::write_file(drive.path("bad.txt"),
                    replace_once(saved, "1BE  00 01 01 14 06", "1BE  00 02 01 14 06"));
    r = drive.run({"80", "-Wbad.txt"}, "Y\nN");
    EXPECT_EQ(r.err, CONSOLE_NOT_IDENTICAL + WHOLE_FILE_QUESTION + "Y\nPress ENTER...\n" +
                         "Sector to be written on drive 80 is (c=20, h=0, s=1)\n" +
                         "Changes at sector=20160: entry 1 (1 byte)\n" +
                         "Entry 1: Error: Start CHS & LBA are inconsistent!\n" + SECTOR_QUESTION +
                         "N\n");

    // A sector no write reaches: its refusal reaches the console before the pause.
    e2e::write_file(drive.path("far.txt"), replace_once(edited, "sector=20160 (c=20, h=0, s=1)",
                                                        "sector=20160 (c=20, h=0, s=64)"));
    r = drive.run({"80", "-Wfar.txt"}, "Y\n\n\n");
    EXPECT_EQ(r.err, CONSOLE_NOT_IDENTICAL + WHOLE_FILE_QUESTION + "Y\nPress ENTER...\n" +
                         "Error: sector (c=20, h=0, s=64) cannot be addressed on drive 80; NOT "
                         "written.\nPress ENTER...\n");
}

// With both streams on one file nothing is said twice: the report is as it always was, the
// questions in it once.
TEST_F(WriteBack, OneFileForBothStreamsGetsNoCopies) {
    e2e::run_options o;
    o.env["TABULYNX_MACHINE"] = drive.path("machine.toml");
    o.cwd = drive.path("");
    o.input = "Y\nN";
    o.merge_stderr = true;
    e2e::run_result r = e2e::run_tabulynx({"80", "-Wedited.txt"}, o);
    EXPECT_EQ(from_marker(r.out, NOT_IDENTICAL),
              NOT_IDENTICAL + "\n" + WHOLE_FILE_QUESTION + "Y\n" +
                  equal_pair(MBR_ADDRESS, MBR_ENTRIES) +
                  differing_tables(TABLE2_ADDRESS, EDITED_TABLE2_ENTRIES, TABLE2_ADDRESS,
                                   TABLE2_ENTRIES) +
                  DASHES + "Sector to be written on drive 80 is (c=20, h=0, s=1)\n" +
                  SECTOR_QUESTION + "N\n");
}

// A line whose logical sector and cylinder, head and sector name two places under the
// geometry in use is never written, to either.
TEST_F(WriteBack, ALineNamingTwoPlacesIsNotWritten) {
    e2e::write_file(drive.path("two.txt"), replace_once(edited, "sector=20160 (c=20, h=0, s=1)",
                                                        "sector=20160 (c=21, h=0, s=1)"));
    e2e::run_result r = drive.run({"80", "-Wtwo.txt"}, "Y\nYY");
    EXPECT_EQ(from_marker(r.out, "ERROR: new and old data are not for same sector!\n"),
              "ERROR: new and old data are not for same sector!\n" + DASHES +
                  "Error: sector=20160 is (c=20, h=0, s=1) under this geometry, but (c=21, h=0, "
                  "s=1) is sector=21168; NOT written (attach drive 80 with the geometry the file "
                  "was saved with, or save its tables again with -F).\n"
                  "Press ENTER...\n");
    EXPECT_EQ(drive.image_bytes(), original);
    EXPECT_TRUE(drive.files_starting("two.txt.undo").empty());
    EXPECT_EQ(r.code, 0);
}

}  // namespace

namespace {

// A 2 GiB disk partitioned by sfdisk (a primary, an extended partition and its logical drive,
// the extended table at LBA 206848), saved under 255 heads, and written back after one edit
// both under the default geometry of its size (128 heads) and under its own.
TEST(WriteBackGeometry, AFileOfAnotherGeometryIsWrittenOnlyUnderItsOwn) {
    if (!walk::have_sfdisk())
        GTEST_SKIP() << "sfdisk is not installed";
    e2e::temp_dir dir;
    std::string image = dir.file("disk.img");
    e2e::make_image(image, 4194304);
    ASSERT_TRUE(walk::shell("printf 'label: dos\\n,100M,83\\n,,5\\n,200M,83\\n' | sfdisk -q '" +
                            image + "'"));
    e2e::write_file(dir.file("own.toml"),
                    "[drive.80]\nimage = \"disk.img\"\ngeometry = \"261/255/63\"\n");
    e2e::write_file(dir.file("default.toml"), "[drive.80]\nimage = \"disk.img\"\n");
    auto run = [&](const std::string& machine, const std::vector<std::string>& args) {
        e2e::run_options o;
        o.env["TABULYNX_MACHINE"] = dir.file(machine);
        o.cwd = dir.path();
        o.input = std::string(100, 'Y');
        return e2e::run_tabulynx(args, o);
    };
    ASSERT_EQ(run("own.toml", {"80", "-Ssaved.txt"}).code, 0);
    std::string saved = e2e::read_file(dir.file("saved.txt"));
    // The extended table under 255 heads of 63 sectors: 206848 = 12 x 16065 + 223 x 63 + 19.
    ASSERT_NE(saved.find("sector=206848 (c=12, h=223, s=20)\n"), std::string::npos) << saved;
    e2e::write_file(dir.file("edited.txt"),
                    replace_once(saved, "1BE  00 00 34 0D 83", "1BE  00 00 34 0D 07"));
    // A copy to compare with (the image is 2 GiB, nearly all holes).
    ASSERT_TRUE(
        walk::shell("cp --sparse=always '" + image + "' '" + dir.file("original.img") + "'"));
    auto unchanged = [&] { return e2e::same_contents(image, dir.file("original.img")); };

    // Under 128 heads (8064 sectors a cylinder) the sector is 25/83/20, and 12/223/20 is
    // 12 x 8064 + 223 x 63 + 19 = 110836, inside the first partition.
    e2e::run_result r = run("default.toml", {"80", "-Wedited.txt"});
    EXPECT_NE(r.out.find("Warning!  Loaded file has MaxHead=254, but current MaxHead=127\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("ERROR: new and old data are not for same sector!\n" + std::string(66, '-') +
                   "\nError: sector=206848 is (c=25, h=83, s=20) under this geometry, but "
                   "(c=12, h=223, s=20) is sector=110836; NOT written (attach drive 80 with "
                   "the geometry the file was saved with, or save its tables again with "
                   "-F).\nPress ENTER...\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Sector written"), std::string::npos);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(unchanged()) << "the image changed";

    r = run("own.toml", {"80", "-Wedited.txt"});
    EXPECT_NE(r.out.find("Sector written (d=80, c=12, h=223, s=20), rc=0\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.code, 0);
    std::vector<uint8_t> table = e2e::get_sector(image, 206848);
    EXPECT_EQ(table[446 + 4], 0x07);
    table[446 + 4] = 0x83;
    e2e::put_sector(image, 206848, table);
    EXPECT_TRUE(unchanged()) << "other sectors changed";
}

}  // namespace
