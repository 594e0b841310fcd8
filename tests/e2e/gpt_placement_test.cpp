// Where -W may write a GPT sector of a partition data file: each copy's sectors where that
// copy's own header puts them, never over LBA 0 or a table sector of a chain; a copy whose
// sectors lie inside a partition of the drive's MBR is named so before its question; a GPT
// line's (c, h, s) is commentary, so a file saved under another geometry restores both
// copies. And -F beside -W: the old data shown is what the drive holds, and what the user
// confirms is written. Disks made by sgdisk and sfdisk; skipped where they are missing.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "gpt_fixtures.h"
#include "harness.h"
#include "pdfile_fixtures.h"
#include "walk_fixtures.h"

namespace {

using e2e::run_options;
using e2e::run_result;

using gpt_e2e::shell;

const std::string YES(60, 'Y');

// The file's sector lines of LBAs from to from + count - 1 relabelled to begin at to (the
// rest of each line kept).
std::string relabel(std::string text, uint64_t from, uint64_t to, uint64_t count) {
    for (uint64_t k = 0; k < count; k++) {
        std::regex line("(^|\n)sector=" + std::to_string(from + k) + " \\(");
        text = std::regex_replace(text, line, "$1sector=" + std::to_string(to + k) + " (");
    }
    return text;
}

// The 6 MiB disk of 12288 sectors: primary array at LBAs 2-33, the EFI system partition at
// 2048-4095, backup array 12255-12286, backup header 12287.
class GptPlacement : public gpt_e2e::sgdisk_disk {
   protected:
    GptPlacement() : sgdisk_disk(gpt_e2e::FOUR_PARTITIONS) {}
};

// Hand-made files whose GPT blocks point at places their headers do not give: each copy so
// placed is refused with one line naming the sector and its role, before any question on it,
// nothing is written there, and the run ends with exit code 1.
TEST_F(GptPlacement, MisplacedBlocksAreRefused) {
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    std::string saved = e2e::read_file(dir_.file("saved.txt"));
    std::string pristine = copy_of_image("pristine.img");
    const struct {
        const char* what;
        std::string file;
        const char* refusal;
        const char* question_not_asked;
    } cases[] = {
        {"the primary entry array over LBA 0", relabel(saved, 2, 0, 32),
         "Error: sector=0 (primary entry array) is LBA 0, the Master Boot Record's place; the "
         "primary GPT copy is NOT written to drive 80.\n",
         "Write the primary GPT copy"},
        {"the backup header over the EFI partition's first sector", relabel(saved, 12287, 2048, 1),
         "Error: sector=2048 (backup header) is not where its header says it lies (my LBA "
         "12287); the backup GPT copy is NOT written to drive 80.\n",
         "Write the backup GPT copy"},
        {"the backup entry array shifted over a table the file's chain adds",
         relabel(saved, 12255, 12254, 32)
             .insert(saved.find("sector=1 "), "sector=12254 (c=0, h=0, s=0)\n1FE  55 AA\n\n"),
         "Error: sector=12254 (backup entry array) is a partition table sector of the file's "
         "chain; the backup GPT copy is NOT written to drive 80.\n",
         "Write the backup GPT copy"},
        {"the backup entry array shifted by one sector", relabel(saved, 12255, 12254, 32),
         "Error: sector=12254 (backup entry array) is not where its header puts the entry "
         "array's sector 0 (the array at LBAs 12255-12286); the backup GPT copy is NOT written "
         "to drive 80.\n",
         "Write the backup GPT copy"},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(shell("cp '" + pristine + "' '" + image_ + "'"), 0);
        e2e::write_file(dir_.file("hand.txt"), k.file);
        // Y to the whole file; every further question N (the end of the input).
        run_result w = run({"-Whand.txt"}, "Y");
        EXPECT_EQ(w.code, 1) << k.what << "\n" << w.out;
        EXPECT_NE(w.out.find(std::string(k.refusal) + "Press ENTER...\n"), std::string::npos)
            << k.what << "\n"
            << w.out;
        // The refusal reaches the console, where the questions are.
        EXPECT_NE(w.err.find(k.refusal), std::string::npos) << k.what << "\n" << w.err;
        EXPECT_EQ(w.out.find(k.question_not_asked), std::string::npos) << k.what;
        EXPECT_TRUE(e2e::same_contents(image_, pristine)) << k.what;
    }
}

// A DOS disk made by sfdisk (an extended partition whose boot records lie at LBAs 4096 and
// 8192) and a file of its tables with a GPT grafted on whose backup array lies over the first
// boot record and whose backup header over the second: the backup copy is refused for the
// chain's table sector, whatever its header says, and nothing lands on a boot record.
TEST_F(GptPlacement, BackupBlocksOverTheBootRecordsOfADosDiskAreRefused) {
    if (!walk::have_sfdisk())
        GTEST_SKIP() << "sfdisk is not installed";
    ASSERT_EQ(run({"-Sgpt.txt"}).code, 0);
    std::string gpt_file = e2e::read_file(dir_.file("gpt.txt"));
    std::string dos = dir_.file("dos.img");
    ASSERT_EQ(shell("truncate -s 6M '" + dos +
                    "' && printf 'label: dos\\n,2048,83\\n,,5\\n,2048,"
                    "83\\n,,83\\n' | sfdisk -q '" +
                    dos + "'"),
              0);
    ASSERT_EQ(walk::chain_table_lbas(dos), (std::vector<uint64_t>{0, 4096, 8192}));
    ASSERT_EQ(shell("cp --sparse=always '" + dos + "' '" + image_ + "'"), 0);
    // The DOS disk's tables as -S saves them (the save question answered Y for each).
    ASSERT_EQ(run({"-Sdos.txt"}, YES).code, 0);
    std::string dos_file = e2e::read_file(dir_.file("dos.txt"));
    std::string gpt_part = gpt_file.substr(gpt_file.find("sector=1 "));
    gpt_part = relabel(relabel(gpt_part, 12255, 4096, 32), 12287, 8192, 1);
    e2e::write_file(dir_.file("grafted.txt"), dos_file + gpt_part);

    // Y to the whole file, a key for the pause after the refusal, N to the primary copy.
    run_result w = run({"-Wgrafted.txt"}, "Y\nN");
    EXPECT_EQ(w.code, 1) << w.out;
    EXPECT_NE(w.out.find("Error: sector=4096 (backup entry array) is a partition table sector of "
                         "the drive's chain; the backup GPT copy is NOT written to "
                         "drive 80.\n"),
              std::string::npos)
        << w.out;
    EXPECT_EQ(w.out.find("Write the backup GPT copy"), std::string::npos) << w.out;
    EXPECT_TRUE(e2e::same_contents(image_, dos)) << w.out;
    EXPECT_EQ(walk::chain_table_lbas(image_), (std::vector<uint64_t>{0, 4096, 8192}));
}

// A GPT disk relabelled by sfdisk as DOS without wiping (its partition 1 runs to the disk's
// end over the old backup GPT), the backup array then changed: -W of the file saved while it
// was a GPT disk names, before the backup copy's question, the MBR partition those sectors
// lie inside.
TEST_F(GptPlacement, ACopyInsideAPartitionOfTheMbrIsNamedBeforeItsQuestion) {
    if (!walk::have_sfdisk())
        GTEST_SKIP() << "sfdisk is not installed";
    ASSERT_EQ(run({"-Ssaved.txt"}).code, 0);
    ASSERT_EQ(shell("printf 'label: dos\\n2048,,83\\n' | sfdisk -q --wipe never '" + image_ +
                    "' && printf 'Q' | dd of='" + image_ +
                    "' bs=1 seek=$((12255 * 512 + 56)) conv=notrunc"),
              0);
    std::string relabelled = copy_of_image("relabelled.img");
    const std::string warning =
        "Warning: 33 sectors of the backup GPT copy (LBAs 12255-12287) lie inside MBR partition "
        "1 of drive 80 (type 83h, LBAs 2048-12287): writing them overwrites that partition's "
        "data.\n";
    run_result w = run({"-Wsaved.txt"}, "YN");
    size_t at = w.out.find(warning);
    ASSERT_NE(at, std::string::npos) << w.out;
    EXPECT_LT(at, w.out.find("Write the backup GPT copy to hard disk?"));
    EXPECT_NE(w.err.find(warning + "The backup GPT copy (entry array at LBAs 12255-12286 and "
                                   "header at LBA 12287) to be written on drive 80: 1 of its 33 "
                                   "sectors differs.\nWrite the backup GPT copy"),
              std::string::npos)
        << w.err;
    EXPECT_TRUE(e2e::same_contents(image_, relabelled));
}

// Saved under 4 heads of 32 sectors (as parted writes C/H/S on image files), written back under
// the BIOS's 16/63: the GPT lines' (c, h, s) name other places under 16/63, but GPT sectors
// go by LBA; both damaged copies are written back, and the file compares identical after.
TEST_F(GptPlacement, AFileOfAnotherGeometryRestoresBothCopies) {
    e2e::write_file(dir_.file("other.toml"),
                    "[drive.80]\nimage = \"disk.img\"\ngeometry = \"4/32\"\n");
    ASSERT_EQ(run({"-Sother.txt"}, "", "other.toml").code, 0);
    std::string other = e2e::read_file(dir_.file("other.txt"));
    ASSERT_NE(other.find("\nsector=12287 (c=95, h=3, s=32)\n"), std::string::npos) << other;
    std::string pristine = copy_of_image("pristine.img");
    ASSERT_EQ(shell("dd if=/dev/zero of='" + image_ +
                    "' bs=512 seek=1 count=1 conv=notrunc && "
                    "dd if=/dev/zero of='" +
                    image_ + "' bs=512 seek=12287 count=1 conv=notrunc"),
              0);
    run_result w = run({"-Wother.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    EXPECT_NE(w.out.find("Sector written (d=80, sector=12287, backup header), rc=0\n"),
              std::string::npos)
        << w.out;
    EXPECT_NE(w.out.find("Sector written (d=80, sector=1, primary header), rc=0\n"),
              std::string::npos);
    EXPECT_EQ(w.out.find("NOT written"), std::string::npos) << w.out;
    EXPECT_TRUE(e2e::same_contents(image_, pristine));
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
    run_result t = run({"-Tother.txt"});
    EXPECT_NE(t.out.find("Loaded partition data is identical to drive.\n"), std::string::npos)
        << t.out;
}

// -F beside -W on a GPT disk whose backup header is gone: the file made by an earlier -F is
// compared with the drive as it is (not with the GPT this run repairs), so the repair it holds
// is shown against the damage and written when confirmed.
TEST_F(GptPlacement, FixBesideWriteWritesTheRepairedFile) {
    std::string pristine = copy_of_image("pristine.img");
    ASSERT_EQ(shell("dd if=/dev/zero of='" + image_ + "' bs=512 seek=12287 count=1 conv=notrunc"),
              0);
    ASSERT_EQ(run({"-Ffixed.txt"}).code, 0);
    run_result w = run({"-Fagain.txt", "-Wfixed.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    EXPECT_NE(w.out.find("Loaded partition data is NOT identical to drive.\n"), std::string::npos)
        << w.out;
    EXPECT_NE(w.out.find("Sector written (d=80, sector=12287, backup header), rc=0\n"),
              std::string::npos)
        << w.out;
    EXPECT_EQ(w.out.find("changed since it was shown"), std::string::npos) << w.out;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
    EXPECT_EQ(e2e::get_sector(image_, 12287), e2e::get_sector(pristine, 12287));
}

}  // namespace

namespace {

using namespace pdfile_e2e;

// -F beside -W on an unchanged drive whose table 2 has an entry the fix-up re-encodes (its
// begin head 2, not 1): the old data shown is the drive's sector, the re-read before the write
// finds exactly that, and the sector the user confirms is written.
TEST(FixBesideWrite, TheOldDataIsTheDrivesAndTheConfirmedSectorIsWritten) {
    drive_fixture drive;
    ASSERT_EQ(drive.run({"80", "-Ssaved.txt"}).code, 0);
    std::string original = drive.image_bytes();
    bytes_t damaged = table2_sector();
    damaged[446 + 1] = 0x02;
    e2e::put_sector(drive.image(), TABLE2_LBA, damaged);

    e2e::run_result w = drive.run({"80", "-Ffixed.txt", "-Wsaved.txt"}, "Y\nY");
    EXPECT_EQ(w.code, 0) << w.out;
    std::string old_side = from_marker(from_marker(w.out, "sector=20160 (c=20, h=0, s=1)\n"),
                                       "Old partition data is:\n");
    EXPECT_NE(old_side.find("  begin: C=20 H=2 S=1"), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("Sector written (d=80, c=20, h=0, s=1), rc=0\n"), std::string::npos)
        << w.out;
    EXPECT_EQ(w.out.find("changed since it was shown"), std::string::npos) << w.out;
    EXPECT_EQ(drive.image_bytes(), original);
}

}  // namespace
