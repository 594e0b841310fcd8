// The command line beyond the plain runs of the case folders (tests/e2e/cases: help, option
// errors, drive numbers, bad machine files, drives that cannot be used): the version line,
// what an error leaves behind, the DOS version, names beyond ASCII, fn 08h as printed.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using e2e::run_tabulynx;
using e2e::temp_dir;

const std::string TITLE =
    "Tabulynx v.55 [31-Aug-04] - show/rd/wr partition table  (running DOS 07.10)\n"
    "Reads the drive through the PC BIOS; writes only what you confirm, sector by sector.\n";

const std::string INVALID = "ERROR: invalid option.  Run without parameters for help.\n";

// A machine with a small hard disk and a 1.44 MB diskette, both blank.
class CommandLineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        e2e::make_image(dir_.file("hd.img"), 40960);
        e2e::make_image(dir_.file("fd.img"), 2880);
        e2e::write_file(dir_.file("m.toml"),
                        "[drive.80]\nimage = \"hd.img\"\n[drive.00]\nimage = \"fd.img\"\n");
        options_.env["TABULYNX_MACHINE"] = dir_.file("m.toml");
        options_.cwd = dir_.path();
    }
    run_result run(const std::vector<std::string>& args) { return run_tabulynx(args, options_); }

    temp_dir dir_;
    run_options options_;
};

TEST_F(CommandLineTest, VersionIsOneLineAndNeedsNoMachine) {
    // Even a machine file that cannot be read does not stop it.
    options_.env["TABULYNX_MACHINE"] = dir_.file("missing.toml");
    run_result r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              std::string("tabulynx ") + TABULYNX_BUILD_VERSION + " (Tabulynx v.55 [31-Aug-04])\n");
    EXPECT_EQ(r.err, "");
    // Other arguments without a drive number stay what they were: no drive, or no option.
    options_.env["TABULYNX_MACHINE"] = dir_.file("m.toml");
    for (const char* other : {"-H", "--VERSION", "-version", "-v"}) {
        r = run({other});
        EXPECT_EQ(r.out.find("tabulynx 0"), std::string::npos) << other;
        EXPECT_EQ(r.out.rfind(TITLE, 0), 0u) << other;
    }
}

TEST_F(CommandLineTest, ErrorsStopAtTheFirstBadArgument) {
    run_result r = run({"80", "-Sfirst.txt", "-bad", "-Ssecond.txt"});
    EXPECT_EQ(r.out, TITLE + INVALID);
    // Nothing is created before every option is read.
    EXPECT_FALSE(e2e::file_exists(dir_.file("first.txt")));
    EXPECT_FALSE(e2e::file_exists(dir_.file("second.txt")));
}

TEST_F(CommandLineTest, DosVersionFromTheMachineFile) {
    e2e::write_file(dir_.file("os2.toml"),
                    "[dos]\nversion = \"20.30\"\n[drive.80]\nimage = \"hd.img\"\n");
    options_.env["TABULYNX_MACHINE"] = dir_.file("os2.toml");
    run_result r = run({});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "Tabulynx v.55 [31-Aug-04] - show/rd/wr partition table  (running DOS 20.30)\n");
}

TEST_F(CommandLineTest, NamesBeyondAsciiInTheMachineFile) {
    // Paths and comments of any script: letters, CJK, the BOM's character; each reaches the
    // image, and a stray one outside a string is the one error line.
    const struct {
        const char* name;
        const char* comment;
    } cases[] = {
        {"M\xC3\xBCller.img", "# Festplatte von Frau M\xC3\xBCller\n"},
        {"\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.img", "# \xE3\x80\x80\xE3\x83\x87\n"},
        {"\xEF\xBB\xBF\xEF\xAC\x86.img", "# \xEF\xAC\x86\xD0\x96\n"},
    };
    for (const auto& k : cases) {
        e2e::make_image(dir_.file(k.name), 40960);
        e2e::write_file(dir_.file("u.toml"),
                        std::string(k.comment) + "[drive.80]\nimage = \"" + k.name + "\"\n");
        options_.env["TABULYNX_MACHINE"] = dir_.file("u.toml");
        run_result r = run({"80"});
        EXPECT_EQ(r.code, 0) << k.name << "\n" << r.err;
        EXPECT_NE(r.out.find("Partition table on track 0,"), std::string::npos) << k.name;
    }
    e2e::write_file(dir_.file("u.toml"), "[drive.80]\nimage = \"hd.img\" \xCA\x8C\n");
    options_.env["TABULYNX_MACHINE"] = dir_.file("u.toml");
    run_result r = run({"80"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("tabulynx: " + dir_.file("u.toml") + ": ", 0), 0u) << r.err;
}

// fn 08h as the examination prints it, for drives of a few kinds.
TEST(DriveParameters, Function8AnswersAsPrinted) {
    struct {
        const char* machine;
        uint64_t sectors;
        const char* line;
    } cases[] = {
        {"translation = \"none\"\n", 40960,
         "MaxCylinder = 38, MaxHead = 15, MaxSector = 63, highDHbits = 0\n"},
        {"translation = \"none\"\ncylinders_hidden = 0\n", 40960,
         "MaxCylinder = 39, MaxHead = 15, MaxSector = 63, highDHbits = 0\n"},
        {"translation = \"type3\"\nphysical = \"2000/16/63\"\ncylinders_hidden = 0\n", 2016000,
         "MaxCylinder = 975, MaxHead = 15, MaxSector = 63, highDHbits = 1\n"},
        {"fn08_cx = 0xFEFF\nfn08_dx = 0xFE01\n", 40960,
         "MaxCylinder = 1022, MaxHead = 62, MaxSector = 63, highDHbits = 3\n"},
    };
    for (auto& k : cases) {
        temp_dir dir;
        e2e::make_image(dir.file("d.img"), k.sectors);
        e2e::write_file(dir.file("m.toml"),
                        std::string("[drive.80]\nimage = \"d.img\"\n") + k.machine);
        run_options o;
        o.env["TABULYNX_MACHINE"] = dir.file("m.toml");
        run_result r = run_tabulynx({"80"}, o);
        EXPECT_EQ(r.code, 0) << k.machine << r.out;
        std::string expected =
            "Drive #80H\nInt 13H, AH=8 (Get Drive Parameters) yields:\n" + std::string(k.line);
        EXPECT_NE(r.out.find(expected), std::string::npos) << k.machine << r.out;
    }
    // 40/16/63 has 1008 sectors per cylinder.
    temp_dir dir;
    e2e::make_image(dir.file("d.img"), 40960);
    run_options o;
    o.env["TABULYNX_DRIVE_80"] = dir.file("d.img");
    run_result r = run_tabulynx({"80"}, o);
    EXPECT_NE(r.out.find("\n1008 sectors per cylinder\n\n"), std::string::npos) << r.out;
}

}  // namespace
