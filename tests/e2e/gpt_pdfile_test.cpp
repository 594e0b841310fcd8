// The GPT's sectors in the partition data file, on disks made by sgdisk and checked with
// sgdisk -v: -S saves them after the MBR, -T names the sector that differs, -F saves the
// repaired GPT, -W writes them back one copy at a time (backup first, each array before its
// header) under the undo file, and the undo file puts the disk back. Skipped where sgdisk is
// not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpt_fixtures.h"
#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;

using gpt_e2e::shell;

const char* const IDENTICAL = "Loaded partition data is identical to drive.\n";
const char* const NOT_IDENTICAL = "Loaded partition data is NOT identical to drive.\n";

// The LBAs of the sector lines of a file, in order.
std::vector<unsigned long long> sector_lines(const std::string& text) {
    std::vector<unsigned long long> lbas;
    for (const std::string& line : e2e::lines_of(text))
        if (line.compare(0, 7, "sector=") == 0)
            lbas.push_back(std::stoull(line.substr(7)));
    return lbas;
}

// The LBAs -S saves on the 6 MiB disk: the MBR, the primary header, the primary array, the
// backup array and the backup header.
std::vector<unsigned long long> saved_places(unsigned long long last) {
    std::vector<unsigned long long> lbas = {0, 1};
    for (unsigned long long lba = 2; lba <= 33; lba++) lbas.push_back(lba);
    for (unsigned long long lba = last - 32; lba <= last; lba++) lbas.push_back(lba);
    return lbas;
}

// The 6 MiB disk (12288 sectors): primary array at LBAs 2-33, usable 34-12254, backup array
// 12255-12286, backup header 12287.
class GptDataFiles : public gpt_e2e::sgdisk_disk {
   protected:
    GptDataFiles() : sgdisk_disk(gpt_e2e::FOUR_PARTITIONS) {}

    // The undo file a write-back of file left behind (its name begins with the file's).
    std::string undo_file_of(const std::string& file) {
        std::string list = dir_.file("undo-list.txt");
        shell("cd '" + dir_.path() + "' && ls " + file + ".undo-* > '" + list + "' 2>/dev/null");
        std::vector<std::string> names = e2e::lines_of(e2e::read_file(list));
        return names.size() == 1 ? names[0] : "";
    }
};

const std::string YES(40, 'Y');

TEST_F(GptDataFiles, SaveHoldsEverySectorOfBothCopiesAndComparesIdentical) {
    run_result s = run({"-Ssaved.txt"});
    ASSERT_EQ(s.code, 0) << s.out;
    std::string saved = e2e::read_file(dir_.file("saved.txt"));
    EXPECT_EQ(sector_lines(saved), saved_places(12287));
    // Each GPT sector's block decodes what it holds.
    EXPECT_NE(saved.find("sector=1 (c=0, h=0, s=2)\n; GPT primary header: revision 1.0"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("; entry 2: Linux filesystem, LBAs 4096-6143, 2048 sectors (1 MB), "
                         "name \"root\"\n"),
              std::string::npos);
    EXPECT_NE(saved.find("\n; GPT backup header: revision 1.0"), std::string::npos);

    run_result t = run({"-Tsaved.txt"});
    EXPECT_EQ(t.code, 0);
    EXPECT_NE(t.out.find(IDENTICAL), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find("Note: the file holds no GPT sectors"), std::string::npos);
}

TEST_F(GptDataFiles, CompareNamesTheSectorThatDiffersAndWhatItHolds) {
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    std::string pristine = dir_.file("pristine.img");
    ASSERT_EQ(shell("cp '" + image_ + "' '" + pristine + "'"), 0);
    const struct {
        const char* what;
        const char* fault;
        std::vector<std::string> lines;  // what -T must say, after its NOT identical line
    } cases[] = {
        {"a byte of the primary header's disk GUID",
         "printf '\\000' | dd of=IMG bs=1 seek=572 conv=notrunc",
         {"  primary header, LBA 1: the disk GUID differs.\n"}},
        {"the first letter of partition 1's name in the primary array",
         "printf 'X' | dd of=IMG bs=1 seek=1080 conv=notrunc",
         {"  primary entry array, LBA 2: entry 1 differs.\n"}},
        {"partitions 1 and 3 in the primary array",
         "printf 'X' | dd of=IMG bs=1 seek=1080 conv=notrunc && "
         "printf 'Y' | dd of=IMG bs=1 seek=1336 conv=notrunc",
         {"  primary entry array, LBA 2: entries 1 and 3 differ.\n"}},
        {"the backup header overwritten",
         "printf 'ZZZZ' | dd of=IMG bs=1 seek=$((12287 * 512 + 48)) conv=notrunc",
         {"  backup header, LBA 12287: the last usable LBA differs.\n"}},
        {"the backup array's partition 4",
         "printf 'Q' | dd of=IMG bs=1 seek=$((12255 * 512 + 384 + 56)) conv=notrunc",
         {"  backup entry array, LBA 12255: entry 4 differs.\n"}},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(shell("cp '" + pristine + "' '" + image_ + "'"), 0);
        damage(k.fault);
        run_result t = run({"-Tsaved.txt"});
        EXPECT_EQ(t.code, 0) << k.what;
        size_t at = t.out.find(NOT_IDENTICAL);
        ASSERT_NE(at, std::string::npos) << k.what << "\n" << t.out;
        std::string expected = NOT_IDENTICAL;
        for (const std::string& line : k.lines) expected += line;
        EXPECT_EQ(t.out.substr(at), expected) << k.what;
    }
}

// A file saved before GPT sectors were saved holds LBA 0 alone: it compares as it always did,
// and says what it did not compare.
TEST_F(GptDataFiles, AFileWithoutGptSectorsComparesTheMbrAlone) {
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    std::string saved = e2e::read_file(dir_.file("saved.txt"));
    size_t gpt_begins = saved.find("sector=1 ");
    ASSERT_NE(gpt_begins, std::string::npos);
    e2e::write_file(dir_.file("old.txt"), saved.substr(0, gpt_begins));
    damage("printf 'X' | dd of=IMG bs=1 seek=1080 conv=notrunc");
    run_result t = run({"-Told.txt"});
    EXPECT_EQ(t.code, 0);
    EXPECT_NE(t.out.find(std::string(IDENTICAL) +
                         "Note: the file holds no GPT sectors; the drive's GPT (LBA 1 and the "
                         "sectors of both copies) was not compared.\n"),
              std::string::npos)
        << t.out;
}

// A file whose GPT blocks are not in the order -S writes them is refused with one line.
TEST_F(GptDataFiles, GptBlocksOutOfOrderAreRefused) {
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    std::string saved = e2e::read_file(dir_.file("saved.txt"));
    // One sector taken out of the backup array: a second break in the LBAs between the
    // headers, so that the arrays cannot be told apart.
    size_t array_sector = saved.find("sector=12270 ");
    ASSERT_NE(array_sector, std::string::npos);
    size_t array_end = saved.find("\n\n", array_sector);
    std::string edited = saved.substr(0, array_sector) + saved.substr(array_end + 2);
    e2e::write_file(dir_.file("edited.txt"), edited);
    run_result t = run({"-Tedited.txt"});
    EXPECT_EQ(t.code, 1);
    EXPECT_NE(t.out.find("Error: the GPT sectors of the file (sector=1 and those after it) are "
                         "not the primary header, the primary entry array, the backup entry "
                         "array and the backup header, in that order.\n"
                         "ERROR: could not load invalid partition data file\n"),
              std::string::npos)
        << t.out;
}

// Every sector of both copies damaged: -W of the saved file, answered Y, puts each back byte
// for byte, one question per copy, the backup copy first and each array before its header;
// the undo file puts the damage back.
TEST_F(GptDataFiles, WriteBackPutsBothCopiesBackInTheSafeOrder) {
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    std::string pristine = copy_of_image("pristine.img");
    damage(
        "printf 'A' | dd of=IMG bs=1 seek=572 conv=notrunc && "
        "printf 'B' | dd of=IMG bs=1 seek=1080 conv=notrunc && "
        "printf 'C' | dd of=IMG bs=1 seek=$((12255 * 512 + 56)) conv=notrunc && "
        "printf 'D' | dd of=IMG bs=1 seek=$((12287 * 512 + 60)) conv=notrunc");
    std::string damaged = copy_of_image("damaged.img");

    run_result w = run({"-Wsaved.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    EXPECT_TRUE(e2e::same_contents(image_, pristine)) << w.out;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
    // One question per copy, the backup's first; within a copy the array before the header.
    const char* const BACKUP_Q =
        "Write the backup GPT copy to hard disk? (data WILL be written immediately if you say Y)";
    const char* const PRIMARY_Q =
        "Write the primary GPT copy to hard disk? (data WILL be written immediately if you say Y)";
    size_t backup_q = w.out.find(BACKUP_Q), primary_q = w.out.find(PRIMARY_Q);
    ASSERT_NE(backup_q, std::string::npos) << w.out;
    ASSERT_NE(primary_q, std::string::npos) << w.out;
    EXPECT_LT(backup_q, primary_q);
    EXPECT_EQ(w.out.find(BACKUP_Q, backup_q + 1), std::string::npos);
    EXPECT_EQ(w.out.find(PRIMARY_Q, primary_q + 1), std::string::npos);
    EXPECT_NE(w.out.find("The backup GPT copy (entry array at LBAs 12255-12286 and header at LBA "
                         "12287) to be written on drive 80: 2 of its 33 sectors differ.\n"),
              std::string::npos);
    std::vector<std::string> written;
    for (const std::string& line : e2e::lines_of(w.out))
        if (line.compare(0, 14, "Sector written") == 0)
            written.push_back(line);
    EXPECT_EQ(written, (std::vector<std::string>{
                           "Sector written (d=80, sector=12255, backup entry array), rc=0",
                           "Sector written (d=80, sector=12287, backup header), rc=0",
                           "Sector written (d=80, sector=2, primary entry array), rc=0",
                           "Sector written (d=80, sector=1, primary header), rc=0",
                       }));
    // Old against new, decoded.
    EXPECT_NE(w.out.find("primary entry array, LBA 2: entry 1 differs\nNew GPT data will be:\n"
                         "sector=2 (c=0, h=0, s=3)\n"),
              std::string::npos);
    EXPECT_NE(w.out.find("name \"BFI\""), std::string::npos);
    EXPECT_NE(w.out.find("The rows that differ:\n"
                         "new 030  00 00 00 00 00 00 00 00 45 00 46 00 49 00 00 00\n"
                         "old 030  00 00 00 00 00 00 00 00 42 00 46 00 49 00 00 00\n"),
              std::string::npos);

    std::string undo = undo_file_of("saved.txt");
    ASSERT_FALSE(undo.empty());
    run_result back = run({"-W" + undo}, YES);
    EXPECT_EQ(back.code, 0) << back.out;
    EXPECT_TRUE(e2e::same_contents(image_, damaged)) << back.out;
}

// The first 34 sectors and the backup wiped: the drive has no GPT left to read, -T names what
// only the file holds, a run of one role in one line, and -W puts it all back.
TEST_F(GptDataFiles, AWipedGptIsNamedAndPutBack) {
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    std::string pristine = copy_of_image("pristine.img");
    damage(
        "dd if=/dev/zero of=IMG bs=512 count=34 conv=notrunc && "
        "dd if=/dev/zero of=IMG bs=512 seek=12255 count=33 conv=notrunc");
    run_result t = run({"-Tsaved.txt"});
    size_t at = t.out.find(NOT_IDENTICAL);
    ASSERT_NE(at, std::string::npos) << t.out;
    EXPECT_EQ(t.out.substr(at), std::string(NOT_IDENTICAL) +
                                    "  sector=0 (c=0, h=0, s=1) of the file and sector=0 (c=0, "
                                    "h=0, s=1) of the drive differ: entry 1 (1BE), signature.\n"
                                    "  primary header, LBA 1 is only in the file.\n"
                                    "  primary entry array, LBAs 2-33 are only in the file.\n"
                                    "  backup entry array, LBAs 12255-12286 are only in the file.\n"
                                    "  backup header, LBA 12287 is only in the file.\n");
    run_result w = run({"-Wsaved.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    EXPECT_TRUE(e2e::same_contents(image_, pristine)) << w.out;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
}

// Partition 1 renamed by hand in both arrays of the file: -W writes it as it is, saying that
// its CRCs are wrong; -F then saves the GPT with the CRCs set, and its -W leaves a disk sgdisk
// finds valid, with the new name.
TEST_F(GptDataFiles, AnEditedFileGetsItsCrcsThroughFix) {
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    std::string text = e2e::read_file(dir_.file("saved.txt"));
    const std::string row = "030  00 00 00 00 00 00 00 00 45 00 46 00 49 00 00 00";
    const std::string renamed = "030  00 00 00 00 00 00 00 00 45 00 53 00 50 00 00 00";  // "ESP"
    int replaced = 0;
    for (size_t at; (at = text.find(row)) != std::string::npos; replaced++)
        text.replace(at, row.size(), renamed);
    ASSERT_EQ(replaced, 2);
    e2e::write_file(dir_.file("edited.txt"), text);
    run_result w = run({"-Wedited.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    EXPECT_NE(w.out.find("Warning: the file's GPT CRCs do not match its bytes (was it edited?); "
                         "it is written as it is, and a copy whose CRC fails counts as damaged. "
                         "These CRCs would be right:\n  primary GPT header at LBA 1: entry array "
                         "CRC32 "),
              std::string::npos)
        << w.out;
    // Both arrays now fail their CRC: -F asks before it sets the CRC over them.
    run_result f = run({"-Ffixed.txt"}, "Y");
    EXPECT_EQ(f.code, 0);
    EXPECT_NE(f.out.find("Both GPT entry arrays fail their CRC: the entries may be damaged. "
                         "Setting the CRC over them keeps these 4 partitions as they are:\n"
                         "  #1  EFI System, LBAs 2048-4095, name \"ESP\"\n"),
              std::string::npos)
        << f.out;
    EXPECT_EQ(f.out.find("(GPT did not require repair)"), std::string::npos) << f.out;
    run_result w2 = run({"-Wfixed.txt"}, YES);
    EXPECT_EQ(w2.code, 0) << w2.out;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said << w2.out;
    EXPECT_NE(partitions().find(" ESP\n"), std::string::npos) << partitions();
}

// A copy that the drive holds already is said in one line, without a question or a pause.
TEST_F(GptDataFiles, AnIdenticalCopyIsOneLine) {
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    damage("printf 'C' | dd of=IMG bs=1 seek=$((12255 * 512 + 56)) conv=notrunc");
    run_result w = run({"-Wsaved.txt"}, YES);
    EXPECT_EQ(w.code, 0);
    EXPECT_NE(w.out.find("The primary GPT copy (entry array at LBAs 2-33 and header at LBA 1): all "
                         "33 sectors are identical to the drive's.\n-----"),
              std::string::npos)
        << w.out;
    EXPECT_EQ(w.out.find("Write the primary GPT copy"), std::string::npos);
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
}

// Answered N, a copy is not written; the other still is.
TEST_F(GptDataFiles, ACopyAnsweredNoIsLeftAlone) {
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    damage(
        "printf 'B' | dd of=IMG bs=1 seek=1080 conv=notrunc && "
        "printf 'C' | dd of=IMG bs=1 seek=$((12255 * 512 + 56)) conv=notrunc");
    // Y to the whole file, N to the backup copy, Y to the primary, Y to the rest.
    run_result w = run({"-Wsaved.txt"}, "YNYYYY");
    EXPECT_EQ(w.code, 0);
    EXPECT_EQ(e2e::get_sector(image_, 12255)[56], 'C');
    EXPECT_EQ(e2e::get_sector(image_, 2)[56], 'E');
    EXPECT_NE(w.out.find("Warning: the file's backup GPT copy is not on drive 80 (it was not "
                         "written); the primary copy written alone names a backup the drive does "
                         "not hold as the file has it.\n"),
              std::string::npos)
        << w.out;
}

// -F of a damaged disk saves the repaired GPT, each repair in one line; -W of that file gives a
// disk sgdisk finds valid, with the same partitions.
TEST_F(GptDataFiles, FixThenWriteRepairsEachDamage) {
    std::string pristine = copy_of_image("pristine.img");
    std::string listed = partitions();
    const struct {
        const char* what;
        const char* fault;
    } cases[] = {
        {"the primary header zeroed", "dd if=/dev/zero of=IMG bs=512 seek=1 count=1 conv=notrunc"},
        {"the primary array damaged", "printf 'X' | dd of=IMG bs=1 seek=1080 conv=notrunc"},
        {"the backup header zeroed",
         "dd if=/dev/zero of=IMG bs=512 seek=12287 count=1 conv=notrunc"},
        {"the backup array damaged",
         "printf 'Q' | dd of=IMG bs=1 seek=$((12255 * 512 + 56)) conv=notrunc"},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(shell("cp '" + pristine + "' '" + image_ + "' && rm -f '" + dir_.path() +
                        "'/fixed.txt*"),
                  0);
        damage(k.fault);
        std::string said;
        run_result f = run({"-Ffixed.txt"});
        EXPECT_EQ(f.code, 0) << k.what;
        EXPECT_EQ(f.out.find("(GPT did not require repair)"), std::string::npos) << k.what << "\n"
                                                                                 << f.out;
        run_result w = run({"-Wfixed.txt"}, YES);
        EXPECT_EQ(w.code, 0) << k.what << "\n" << w.out;
        EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << k.what << "\n" << said << w.out;
        EXPECT_EQ(partitions(), listed) << k.what;
        // Both copies as sgdisk made them.
        for (uint64_t lba : {1ull, 2ull, 12255ull, 12287ull})
            EXPECT_EQ(e2e::get_sector(image_, lba), e2e::get_sector(pristine, lba))
                << k.what << ", LBA " << lba;
    }
}

// A healthy GPT is saved by -F as it is (the fix-up re-encodes the protective entry's C/H/S
// for the geometry in use, as it does every entry's, which is all -T finds).
TEST_F(GptDataFiles, FixOfAHealthyDiskSaysNoRepair) {
    run_result f = run({"-Ffixed.txt"});
    EXPECT_EQ(f.code, 0);
    EXPECT_NE(f.out.find("-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n"
                         "(GPT did not require repair)\n"),
              std::string::npos)
        << f.out;
    // The protective entry keeps the GPT's C/H/S convention: the repaired file of a healthy
    // disk is the disk.
    run_result t = run({"-Tfixed.txt"});
    EXPECT_EQ(t.code, 0) << t.out;
    EXPECT_NE(t.out.find("Loaded partition data is identical to drive.\n"), std::string::npos)
        << t.out;
    EXPECT_EQ(t.out.find(NOT_IDENTICAL), std::string::npos) << t.out;
}

// An enlarged disk: -F moves the backup to the drive's end and raises the last usable LBA, -W
// writes it there; the undo file gives back the disk as it was.
TEST_F(GptDataFiles, EnlargedDiskGetsItsBackupAtTheEnd) {
    damage("truncate -s 8M IMG");
    std::string enlarged = copy_of_image("enlarged.img");
    run_result f = run({"-Ffixed.txt"});
    EXPECT_EQ(f.code, 0);
    std::string fixed = e2e::read_file(dir_.file("fixed.txt"));
    std::vector<unsigned long long> places = sector_lines(fixed);
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places.back(), 16383u);
    run_result w = run({"-Wfixed.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said << w.out;
    std::vector<uint8_t> header = e2e::get_sector(image_, 16383);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 8), "EFI PART");
    std::string undo = undo_file_of("fixed.txt");
    ASSERT_FALSE(undo.empty());
    run_result back = run({"-W" + undo}, YES);
    EXPECT_EQ(back.code, 0) << back.out;
    EXPECT_TRUE(e2e::same_contents(image_, enlarged)) << back.out;
}

// A write-back stopped inside a copy (the primary header's write fails, as a process killed
// after the array's write would leave it): the array is written, the header is not, and the
// backup stays whole, so that sgdisk -v finds a valid copy.
TEST_F(GptDataFiles, AWriteBackStoppedInsideACopyLeavesTheOtherValid) {
    e2e::write_file(dir_.file("machine.toml"),
                    "[drive.80]\nimage = \"disk.img\"\n"
                    "[[drive.80.fault]]\nlba = 1\nop = \"write\"\nstatus = 4\n");
    run_options o;
    o.env["TABULYNX_MACHINE"] = dir_.file("machine.toml");
    o.cwd = dir_.path();
    ASSERT_EQ(e2e::run_tabulynx({"80", "-Ssaved.txt"}, o).code, 0);
    damage(
        "printf 'A' | dd of=IMG bs=1 seek=572 conv=notrunc && "
        "printf 'B' | dd of=IMG bs=1 seek=1080 conv=notrunc");
    o.input = YES;
    run_result w = e2e::run_tabulynx({"80", "-Wsaved.txt"}, o);
    EXPECT_EQ(w.code, 1) << w.out;
    EXPECT_NE(w.out.find("Sector written (d=80, sector=2, primary entry array), rc=0\n"
                         "Error: Write failed! (d=80, sector=1, primary header), rc=4\n"
                         "The rest of the primary GPT copy is NOT written.\n"),
              std::string::npos)
        << w.out;
    EXPECT_EQ(e2e::get_sector(image_, 1)[60], 'A');
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
    run_result r = run({});
    EXPECT_NE(r.out.find("Partitions taken from the backup GPT (header at LBA 12287"),
              std::string::npos)
        << r.out;
}

// A disk of 4096-byte sectors on a loop device (losetup -b 4096), partitioned by sgdisk: the
// file records the sector size, holds the MBR as the first 512 bytes of LBA 0 and each GPT
// sector whole; -S then -T is identical, -T names a damaged array sector, -W puts it back
// (and the MBR over the rest of its sector as it is), sgdisk -v finds no problem; a file of
// 512-byte sectors is refused on it with one line.
TEST_F(GptDataFiles, FourKibibyteSectorsOnALoopDevice) {
    std::string big = dir_.file("4k.img");
    ASSERT_EQ(shell("truncate -s 64M '" + big + "'"), 0);
    std::string listed = dir_.file("loop.txt");
    if (shell("losetup -f --show -b 4096 '" + big + "' > '" + listed + "'") != 0)
        GTEST_SKIP() << "no loop device of 4096-byte blocks could be attached";
    std::string loop = e2e::lines_of(e2e::read_file(listed))[0];
    struct detach_s {
        std::string path;
        ~detach_s() { shell("losetup -d " + path); }
    } detach = {loop};
    ASSERT_EQ(shell("sgdisk -n1:256:+8M -t1:ef00 -c1:EFI -n2:0:0 -t2:8300 -c2:root " + loop), 0);
    shell("udevadm settle");
    run_options o;
    o.env["TABULYNX_DRIVE_80"] = loop;
    o.cwd = dir_.path();
    run_result s = e2e::run_tabulynx({"80", "-Ssaved.txt"}, o);
    ASSERT_EQ(s.code, 0) << s.out;
    std::string saved = e2e::read_file(dir_.file("saved.txt"));
    EXPECT_NE(saved.find("SectorBytes = 4096 (the drive's sector size)\n"), std::string::npos);
    // 16384 sectors: the arrays at LBAs 2-5 and 16379-16382, the backup header at 16383.
    std::vector<unsigned long long> places = {0, 1, 2, 3, 4, 5, 16379, 16380, 16381, 16382, 16383};
    EXPECT_EQ(sector_lines(saved), places);
    EXPECT_NE(saved.find("\n0FF0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"),
              std::string::npos);
    std::string pristine = dir_.file("pristine.img");
    ASSERT_EQ(shell("cp --sparse=always '" + big + "' '" + pristine + "'"), 0);

    run_result t = e2e::run_tabulynx({"80", "-Tsaved.txt"}, o);
    EXPECT_NE(t.out.find(IDENTICAL), std::string::npos) << t.out;

    // Partition 2's name in the primary array (LBA 2 = byte 8192, entry 2 at 128, name at 56);
    // a byte of the MBR's boot code, so that LBA 0 is written too; and a byte of LBA 0 past
    // its first 512, which the file does not hold and the write-back must leave as it is.
    ASSERT_EQ(shell("printf 'X' | dd of=" + loop +
                    " bs=1 seek=$((8192 + 128 + 56)) conv=notrunc"
                    " && printf 'B' | dd of=" +
                    loop +
                    " bs=1 seek=100 conv=notrunc"
                    " && printf 'R' | dd of=" +
                    loop + " bs=1 seek=1000 conv=notrunc && sync"),
              0);
    t = e2e::run_tabulynx({"80", "-Tsaved.txt"}, o);
    EXPECT_NE(t.out.find("differ: boot code.\n  primary entry array, LBA 2: entry 2 differs.\n"),
              std::string::npos)
        << t.out;
    o.input = YES;
    run_result w = e2e::run_tabulynx({"80", "-Wsaved.txt"}, o);
    EXPECT_EQ(w.code, 0) << w.out;
    EXPECT_NE(w.out.find("Sector written (d=80, sector=2, primary entry array), rc=0\n"),
              std::string::npos)
        << w.out;
    EXPECT_NE(w.out.find("Sector written (d=80, c=0, h=0, s=1), rc=0\n"), std::string::npos);
    shell("sync");
    std::string said, out = dir_.file("v.txt");
    shell("sgdisk -v " + loop + " > '" + out + "' 2>&1");
    said = e2e::read_file(out);
    EXPECT_NE(said.find("No problems found."), std::string::npos) << said;
    // Every byte as sgdisk made it, but the one past the MBR's 512 in LBA 0.
    ASSERT_EQ(shell("printf 'R' | dd of='" + pristine + "' bs=1 seek=1000 conv=notrunc"), 0);
    EXPECT_TRUE(e2e::same_contents(big, pristine));

    // A file of a drive of 512-byte sectors is not loaded here.
    std::string small = saved;
    small.erase(small.find("SectorBytes = "),
                small.find('\n', small.find("SectorBytes = ")) - small.find("SectorBytes = ") + 1);
    e2e::write_file(dir_.file("small.txt"), small);
    o.input.clear();
    run_result r = e2e::run_tabulynx({"80", "-Tsmall.txt"}, o);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ERROR: the file was saved from a drive of 512-byte sectors; this "
                         "drive's are 4096 bytes, so it is not loaded.\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
