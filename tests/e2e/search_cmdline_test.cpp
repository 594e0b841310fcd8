// The search's options on the command line: what each combination that cannot be done says,
// and that nothing is examined then.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

struct refused_case {
    std::vector<std::string> args;
    const char* last_line;
};

const refused_case REFUSED[] = {
    {{"80", "--from=10"}, "ERROR: --from and --to bound the deep search; give --search=deep too."},
    {{"80", "--search", "--to=5"},
     "ERROR: --from and --to bound the deep search; give --search=deep too."},
    {{"80", "--search=deep", "--from=9", "--to=5"}, "ERROR: --from=9 lies after --to=5."},
    {{"80", "--search=deep", "--from=x"}, "ERROR: --from needs one decimal sector number (LBA)."},
    {{"80", "--search=deep", "--to=12k"}, "ERROR: --to needs one decimal sector number (LBA)."},
    {{"80", "--search=deep", "--to=1", "--to=2"},
     "ERROR: --to needs one decimal sector number (LBA)."},
    {{"80", "--search", "-Tsaved.txt"},
     "ERROR: --search saves its proposal with -S; compare it (-T) and write it (-W) in a later "
     "run."},
    {{"80", "-Wsaved.txt", "--search"},
     "ERROR: --search saves its proposal with -S; compare it (-T) and write it (-W) in a later "
     "run."},
    {{"80", "--search", "-Ffixed.txt"},
     "ERROR: --search saves its proposal with -S; compare it (-T) and write it (-W) in a later "
     "run."},
    {{"80", "--search", "--search=deep"},
     "ERROR: invalid option.  Run without parameters for help."},
    {{"80", "--searching"}, "ERROR: invalid option.  Run without parameters for help."},
};

TEST(SearchOptions, RefusedBeforeTheDriveIsExamined) {
    for (const refused_case& c : REFUSED) {
        e2e::temp_dir dir;
        e2e::make_image(dir.file("d.img"), 20480);
        e2e::write_file(dir.file("saved.txt"), "");
        e2e::run_options options;
        options.env["TABULYNX_DRIVE_80"] = dir.file("d.img");
        options.cwd = dir.path();
        e2e::run_result r = e2e::run_tabulynx(c.args, options);
        std::vector<std::string> lines = e2e::lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last_line) << c.args.back();
        EXPECT_EQ(r.code, 1) << c.args.back();
        EXPECT_EQ(r.out.find("Drive #80H"), std::string::npos) << c.args.back();
    }
}

// A blank drive: nothing found, and a save file that holds nothing is a failure of the run.
TEST(SearchOptions, BlankDriveProposesNothing) {
    e2e::temp_dir dir;
    e2e::make_image(dir.file("d.img"), 20480);
    e2e::run_options options;
    options.env["TABULYNX_DRIVE_80"] = dir.file("d.img");
    options.cwd = dir.path();
    e2e::run_result r = e2e::run_tabulynx(
        {"80", "--search=deep", "--from=100", "--to=199", "-Sproposal.txt"}, options);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: the search proposes nothing; 'proposal.txt' holds no table "
                         "sector.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Proposal (MBR, and the logical drives in their chain):\n  (no partition "
                         "found)\n"),
              std::string::npos)
        << r.out;
}

// Sectors that fail are counted and stepped over: the deep search still finds the partition
// they lie in, at its sectors, and reads each bad sector once more alone.
TEST(SearchOptions, DeepSearchStepsOverBadSectors) {
    if (e2e::quiet_shell("PATH=/usr/sbin:/sbin:$PATH command -v mkfs.ext4") != 0)
        GTEST_SKIP() << "mkfs.ext4 is not installed";
    e2e::temp_dir dir;
    ASSERT_EQ(e2e::quiet_shell("cd '" + dir.path() +
                               "' && export PATH=/usr/sbin:/sbin:$PATH && truncate -s 16M d.img && "
                               "truncate -s 8M p.img && mkfs.ext4 -q -F p.img && dd if=p.img "
                               "of=d.img bs=1M seek=1 conv=notrunc,sparse status=none"),
              0);
    e2e::write_file(dir.file("d.toml"),
                    "[drive.80]\nimage = \"d.img\"\ngeometry = \"255/63\"\n"
                    "[[drive.80.fault]]\nlba = 9000\nop = \"read\"\n"
                    "[[drive.80.fault]]\nlba = 20000\nop = \"read\"\n");
    e2e::run_options options;
    options.env["TABULYNX_MACHINE"] = dir.file("d.toml");
    options.cwd = dir.path();
    e2e::run_result r = e2e::run_tabulynx({"80", "--search=deep"}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("   1 primary          2048        18431     8.0 MiB 83h   ext4\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("; 2 sectors could not be read and were passed over.\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
