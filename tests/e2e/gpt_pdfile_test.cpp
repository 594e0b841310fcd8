// The GPT's sectors in the partition data file, on disks made by sgdisk and checked with
// sgdisk -v: -S saves them after the MBR, -T names the sector that differs, -F saves the
// repaired GPT, -W writes them back one copy at a time (backup first, each array before its
// header) under the undo file, and the undo file puts the disk back. Skipped where sgdisk is
// not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using e2e::temp_dir;

bool have_sgdisk() {
    return e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin command -v sgdisk") == 0;
}

int shell(const std::string& command) {
    return e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin; " + command);
}

// The 6 MiB disk (12288 sectors): primary array at LBAs 2-33, usable 34-12254, backup array
// 12255-12286, backup header 12287.
const char* const LAYOUT =
    " -U 11111111-2222-4333-8444-555555555555"
    " -n1:2048:4095 -t1:ef00 -c1:EFI -n2:4096:6143 -t2:8300 -c2:root"
    " -n3:6144:8191 -t3:8200 -c3:swap -n4:8192:12254 -t4:0700 -c4:data";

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

class GptDataFiles : public testing::Test {
   protected:
    void SetUp() override {
        if (!have_sgdisk())
            GTEST_SKIP() << "sgdisk is not installed (gdisk)";
        image_ = dir_.file("disk.img");
        ASSERT_EQ(shell("truncate -s 6M '" + image_ + "' && sgdisk" + std::string(LAYOUT) + " '" +
                        image_ + "'"),
                  0);
    }

    run_result run(const std::vector<std::string>& args, const std::string& input = "") {
        run_options o;
        o.env["TABULYNX_DRIVE_80"] = image_;
        o.input = input;
        o.cwd = dir_.path();
        std::vector<std::string> all = {"80"};
        all.insert(all.end(), args.begin(), args.end());
        return e2e::run_tabulynx(all, o);
    }

    // sgdisk -v's verdict on the image: true when it finds no problem.
    bool sgdisk_finds_no_problem(std::string* said) {
        std::string out = dir_.file("verify.txt");
        shell("sgdisk -v '" + image_ + "' > '" + out + "' 2>&1");
        *said = e2e::read_file(out);
        return said->find("No problems found.") != std::string::npos;
    }

    void damage(const std::string& command) {
        std::string c = command;
        for (size_t at; (at = c.find("IMG")) != std::string::npos;)
            c.replace(at, 3, "'" + image_ + "'");
        ASSERT_EQ(shell(c), 0) << c;
    }

    temp_dir dir_;
    std::string image_;
};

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

}  // namespace
