// The search's options on the command line: what each combination that cannot be done says,
// and that nothing is examined then.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "harness.h"

namespace {

// One refused command line and the error it must end with. The test compares last_line with the
// whole last line of the output, so a change of wording, or any line printed after the error,
// fails the case.
struct refused_case {
    std::vector<std::string> args;
    const char* last_line;
};

// Several rows pin a rule that is easy to lose: -W and --search clash in either order, a repeated
// --to gets the same message as a malformed number, and --searching must not pass as a longer
// spelling of --search.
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
        // Each case gets its own directory and image, so nothing one run leaves behind can affect
        // the next.
        e2e::temp_dir dir;
        e2e::make_image(dir.file("d.img"), 20480);
        // The file that -T and -W name exists, so those rows cannot fail merely because it is
        // missing.
        e2e::write_file(dir.file("saved.txt"), "");
        e2e::run_options options;
        options.env["TABULYNX_DRIVE_80"] = dir.file("d.img");
        options.cwd = dir.path();
        e2e::run_result r = e2e::run_tabulynx(c.args, options);
        std::vector<std::string> lines = e2e::lines_of(r.out);
        // This has to be an ASSERT: calling back() on an empty vector is undefined.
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
    EXPECT_NE(r.out.find("ERROR: the search proposes nothing; nothing was written to "
                         "'proposal.txt'.\n"),
              std::string::npos)
        << r.out;
    // The heading and the empty-table text are matched as one string, so a partition row printed
    // between them would fail the test.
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
    // With bs=1M, seek=1 puts the filesystem at sector 2048. Its 8 MiB are 16384 sectors, so it
    // ends at 2048 + 16384 - 1 = 18431, the end expected below. Without notrunc, dd would cut the
    // 16 MiB image short after the copy.
    ASSERT_EQ(e2e::quiet_shell("cd '" + dir.path() +
                               "' && export PATH=/usr/sbin:/sbin:$PATH && truncate -s 16M d.img && "
                               "truncate -s 8M p.img && mkfs.ext4 -q -F p.img && dd if=p.img "
                               "of=d.img bs=1M seek=1 conv=notrunc,sparse status=none"),
              0);
    // Sector 9000 lies inside the partition (2048 to 18431). Sector 20000 lies behind it but still
    // within the image's 32768 sectors, so an unbounded search meets both.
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
    // The count is of single sectors, so a larger read that fails because of one bad sector must
    // not add its whole length.
    EXPECT_NE(r.out.find("; 2 sectors could not be read and were passed over.\n"),
              std::string::npos)
        << r.out;
}

// The deep search's progress line goes to standard error on a terminal, and nowhere else.
TEST(SearchOptions, ProgressLineOnATerminalOnly) {
    e2e::temp_dir dir;
    e2e::make_image(dir.file("d.img"), 65536);
    std::string image = dir.file("d.img");
    e2e::run_options options;
    options.env["TABULYNX_DRIVE_80"] = image;
    // No -S is given here, so finding no partition still ends with code 0, unlike the blank drive
    // above whose proposal was to be saved.
    e2e::run_result piped = e2e::run_tabulynx({"80", "--search=deep"}, options);
    EXPECT_EQ(piped.code, 0);
    EXPECT_EQ(piped.err.find("Searching:"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.out.find("Searching:"), std::string::npos);

    int master = -1;
    // The child gets the new terminal as its standard input, output and error, so the master side
    // receives the report and the progress line mixed together.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string env = "TABULYNX_DRIVE_80=" + image;
        char* argv[] = {const_cast<char*>(TABULYNX_BIN), const_cast<char*>("80"),
                        const_cast<char*>("--search=deep"), nullptr};
        // This is the child's whole environment; no other variable set for the test run reaches
        // the program.
        char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), &env[0], nullptr};
        execve(argv[0], argv, envp);
        // Reached only if execve fails. _exit ends the forked copy at once, so it neither runs the
        // rest of the test nor flushes stdio buffers inherited from the parent.
        _exit(127);
    }
    std::string screen;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {master, POLLIN, 0};
        // The short timeout lets the loop check its 20-second limit even while the program prints
        // nothing.
        if (poll(&p, 1, 50) > 0) {
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            // On Linux, reading the master fails with EIO once the child's side is closed, so a
            // negative result is the normal end here.
            if (n <= 0)
                break;
            screen.append(buf, static_cast<size_t>(n));
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    // The buffer keeps everything sent to the terminal, so a progress text is found even if later
    // output overwrote it on screen.
    EXPECT_NE(screen.find("Searching: 100.0%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("00:00:00 left"), std::string::npos) << screen;
}

}  // namespace
