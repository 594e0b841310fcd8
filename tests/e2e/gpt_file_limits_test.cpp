// The GPT blocks a partition data file may hold: as many as two copies of the largest GPT the
// tool reads (a header and 32768 entries of 128 bytes each: 16386 sectors of 512 bytes); a
// file of more is refused at once while it is read, without loading the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;

run_result run_on(const e2e::temp_dir& dir, const std::vector<std::string>& args,
                  const std::string& input = "") {
    run_options o;
    o.env["TABULYNX_DRIVE_80"] = dir.file("disk.img");
    o.cwd = dir.path();
    o.input = input;
    o.timeout_seconds = 60;
    return e2e::run_tabulynx(args, o);
}

// A file of blocks the size of one sector line and the row that ends its sector: the MBR,
// then gpt_blocks GPT sectors from LBA 1 (a primary header, two runs of array sectors with one
// gap between them, a backup header).
void write_file_of_gpt_blocks(const std::string& path, unsigned long gpt_blocks) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f,
            "----SAVED HARD DISK PARTITION DATA----\n\n"
            "Drive = 80, MaxSector = 63, MaxHead = 15, MaxTrack = 19\n\n"
            "sector=0 (c=0, h=0, s=1)\n1FE  55 AA\n\n"
            "sector=1 (c=0, h=0, s=2)\n; GPT primary header\n1FF  00\n\n");
    for (unsigned long k = 2; k <= gpt_blocks; k++) {
        unsigned long lba = k <= gpt_blocks / 2 ? k : k + 10;
        fprintf(f, "sector=%lu (c=0, h=0, s=0)\n1FF  00\n\n", lba);
    }
    ASSERT_EQ(fclose(f), 0);
}

// The refusal at the block of LBA lba, the first past 16386.
std::string too_many(unsigned long lba) {
    return "Error: the file holds more than 16386 GPT sectors (sector=" + std::to_string(lba) +
           " is one more), the most that two copies of the largest GPT this tool reads hold: a "
           "header and an entry array of 4194304 bytes each.\n"
           "ERROR: could not load invalid partition data file\n";
}

// As many GPT blocks as two copies of a 32768-entry GPT fill (2 x (1 + 8192)) load; one more
// is refused.
TEST(GptFileLimits, TwoCopiesOfTheLargestGptLoadAndNoMore) {
    e2e::temp_dir dir;
    e2e::make_image(dir.file("disk.img"), 20160);
    write_file_of_gpt_blocks(dir.file("most.txt"), 16386);
    run_result t = run_on(dir, {"80", "-Tmost.txt"});
    EXPECT_EQ(t.code, 0);
    EXPECT_NE(t.out.find("Loaded partition data is NOT identical to drive.\n"), std::string::npos);
    EXPECT_EQ(t.out.find("Error: the file holds more"), std::string::npos);
    write_file_of_gpt_blocks(dir.file("more.txt"), 16387);
    t = run_on(dir, {"80", "-Tmore.txt"});
    EXPECT_EQ(t.code, 1);
    // Its last block, in the second run of array sectors: LBA 16387 + 10.
    EXPECT_NE(t.out.find(too_many(16397)), std::string::npos) << t.out;
}

// A file of 1,000,000 GPT blocks (each a sector line and the row that ends the sector) is
// refused at the first block past 16386, in one line, well within a second's work, and -W
// writes nothing.
TEST(GptFileLimits, AMillionGptBlocksAreRefusedAtOnce) {
    e2e::temp_dir dir;
    e2e::make_image(dir.file("disk.img"), 20160);
    e2e::make_image(dir.file("blank.img"), 20160);
    write_file_of_gpt_blocks(dir.file("huge.txt"), 1000000);
    auto begin = std::chrono::steady_clock::now();
    run_result w = run_on(dir, {"80", "-Whuge.txt"}, "YYYY");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(w.code, 1);
    EXPECT_NE(w.out.find(too_many(16387)), std::string::npos) << w.out;
    EXPECT_EQ(w.out.find("Write loaded data"), std::string::npos);
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(e2e::same_contents(dir.file("disk.img"), dir.file("blank.img")));
}

}  // namespace
