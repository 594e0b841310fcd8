// The command line: help, the usage text, the options and their errors, the drive number,
// and what a drive that cannot be used prints. Exit codes as the user sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

const std::string USAGE =
    "\n"
    "Usage:\n"
    "   tabulynx nn [options]\n"
    "   (where nn is the hexadecimal drive number:\n"
    "    00 for A:, 01 for B:, 80 for C:, 81 for 2nd hard drive)\n"
    "\n"
    "Where [options] can be omitted or one of these experimental options:\n"
    "   -V          (verbose, dumps key sectors in hex, too, including boot sectors)\n"
    "   -Sfilename  (where filename is file to which partition info will be Saved)\n"
    "   -Ffilename  (same as -S, but data is Fixed-up for current drive geometry)\n"
    "   -Wfilename  (where filename is partition info file to Write to HDD) !DANGER!\n"
    "   -Tfilename  (where filename is partition info file to Test (compare to HDD)\n"
    "\n"
    "Example (to display C: partition data):\n"
    "   tabulynx 80 |more\n"
    "Example (to display tabulynx's help screen):\n"
    "   tabulynx |more\n"
    "\n"
    "Tabulynx DISPLAYS hard disk drive partition tables.  If you are daring, you\n"
    "can also use it to EDIT partition tables, by first saving the table to a\n"
    "human-readable text file via the -S option, then editing the saved text file\n"
    "with any text editor, then writing the modified partition table to the hard\n"
    "disk drive with the -W option.  However, I make NO WARRANTY that doing so won't\n"
    "do something horrible.  So use this tool (especially the -W option!) AT YOUR\n"
    "OWN RISK!  Also, note that it DOES NOT fully support drives larger than 137 GB.\n";

const std::string INVALID = "ERROR: invalid option.  Run without parameters for help.\n";
const std::string DISKETTE_ERROR = "ERROR: Diskettes have no partition table.\n";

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

TEST_F(CommandLineTest, HelpInEveryFormShowsTheUsage) {
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"/?"},
                                          {"-?x"},
                                          {"--HELP"},
                                          {"--help", "80"},
                                          {"-h"},
                                          {"-h", "80", "-V"}}) {
        run_result r = run(args);
        EXPECT_EQ(r.code, 1) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out, TITLE + USAGE) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.err, "");
    }
}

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

TEST_F(CommandLineTest, OptionErrors) {
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"80", "-?"}, INVALID},
        {{"80", "-wa.txt"}, "ERROR: \"-W\" option can't be lower-case.\n" + INVALID},
        {{"80", "-fa.txt"}, INVALID},
        {{"80", "-S"}, INVALID},
        {{"80", "-T"}, INVALID},
        {{"80", "-Sa", "-Fb"}, INVALID},
        {{"80", "-Sa", "-sb"}, INVALID},
        {{"80", "-Tm.toml", "-Wm.toml"}, INVALID},
        {{"80", "-Vx"}, INVALID},
        {{"80", "-x"}, INVALID},
        {{"80", "-Tmissing.txt"}, "ERROR: could not read 'missing.txt'\n"},
        {{"80", "-Sno/such/dir.txt"}, "ERROR: could not create 'no/such/dir.txt'\n"},
        {{"0", "-V"}, DISKETTE_ERROR},
        {{"1", "-D"}, DISKETTE_ERROR},
        {{"7F", "-v"}, DISKETTE_ERROR},
    };
    for (auto& k : cases) {
        run_result r = run(k.args);
        std::string what = k.args[0] + " " + k.args[1];
        EXPECT_EQ(r.code, 1) << what;
        EXPECT_EQ(r.out, TITLE + k.out) << what;
    }
}

TEST_F(CommandLineTest, ErrorsStopAtTheFirstBadArgument) {
    run_result r = run({"80", "-Sfirst.txt", "-bad", "-Ssecond.txt"});
    EXPECT_EQ(r.out, TITLE + INVALID);
    EXPECT_TRUE(e2e::file_exists(dir_.file("first.txt")));
    EXPECT_FALSE(e2e::file_exists(dir_.file("second.txt")));
}

TEST_F(CommandLineTest, DisketteWithASaveFileLeavesItEmpty) {
    e2e::write_file(dir_.file("X.TXT"), "old contents");
    run_result r = run({"0", "-SX.TXT"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, TITLE + DISKETTE_ERROR);
    EXPECT_EQ(e2e::read_file(dir_.file("X.TXT")), "");
}

TEST_F(CommandLineTest, InvalidDriveNumbers) {
    struct {
        const char* arg;
        const char* shown;
    } cases[] = {{"4", "04"},    {"7F", "7F"},     {"88", "88"},  {"100", "100"},
                 {"-1", "FFFF"}, {"ffff", "FFFF"}, {"zz", "7FFF"}};
    for (auto& k : cases) {
        run_result r = run({k.arg});
        EXPECT_EQ(r.code, 1) << k.arg;
        EXPECT_EQ(r.out, TITLE + "Drive #" + k.shown + "H\nERROR: invalid drive number.\n")
            << k.arg;
    }
}

TEST_F(CommandLineTest, DrivesThatCannotBeUsed) {
    ASSERT_EQ(mkfifo(dir_.file("pipe").c_str(), 0600), 0);  // opening it would wait forever
    e2e::write_file(dir_.file("bad.toml"),
                    "[drive.80]\nimage = \"no-such.img\"\n[drive.81]\nimage = \"/dev/null\"\n"
                    "[drive.82]\nimage = \".\"\n[drive.84]\nimage = \"pipe\"\n");
    options_.env["TABULYNX_MACHINE"] = dir_.file("bad.toml");
    struct {
        const char* drive;
        const char* shown;
        int rc;
        std::string reason;
    } cases[] = {
        {"80", "80", -22016,
         "tabulynx: drive 80: " + dir_.file("no-such.img") + ": No such file or directory\n"},
        {"81", "81", -22016, "tabulynx: drive 81: /dev/null: not a disk image or block device\n"},
        {"82", "82", -22016,
         "tabulynx: drive 82: " + dir_.file(".") + ": not a disk image or block device\n"},
        {"84", "84", -22016,
         "tabulynx: drive 84: " + dir_.file("pipe") + ": not a disk image or block device\n"},
        {"83", "83", 256,
         "tabulynx: drive 83: nothing attached (attach an image with TABULYNX_DRIVE_83 or a "
         "machine file)\n"},
        {"2", "2", 256,
         "tabulynx: drive 02: nothing attached (attach an image with TABULYNX_DRIVE_02 or a "
         "machine file)\n"},
    };
    for (auto& k : cases) {
        run_result r = run({k.drive});
        EXPECT_EQ(r.code, 1) << k.drive;
        std::string drive_line = std::string("Drive #") + (k.drive[1] ? "" : "0") + k.drive + "H\n";
        EXPECT_EQ(r.out,
                  TITLE + drive_line +
                      "ERROR: Could not get drive parameters, Int 13H AH=8, my_biosdisk(8,0x" +
                      k.shown + ",)=" + std::to_string(k.rc) + "\n")
            << k.drive;
        EXPECT_EQ(r.err, k.reason) << k.drive;
    }
}

TEST_F(CommandLineTest, DisketteWithoutOptionsReportsItsGeometryAndEnds) {
    run_result r = run({"0"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, TITLE +
                         "Drive #00H (A:)\n"
                         "Int 13H, AH=8 (Get Drive Parameters) yields:\n"
                         "MaxCylinder = 79, MaxHead = 1, MaxSector = 18, highDHbits = 0\n"
                         "LBA BIOS Extensions are NOT available for this drive.\n"
                         "There is no DPT for this drive.\n"
                         "\n"
                         "No valid Device Parameter Table found for drive 00\n"
                         "36 sectors per cylinder\n"
                         "\n"
                         "Diskettes have no partition table.\n");
}

TEST_F(CommandLineTest, BadMachineFilesStopBeforeAnything) {
    struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"[drive.80]\nimage = \"hd.img\"\ntranslation = \"magic\"\n",
         "drive.80.translation: must be one of auto, none, large, lba, rechs, type3"},
        {"[drive.80]\nimage = \"hd.img\"\ncolour = 3\n", "drive.80.colour: unknown key"},
        {"[drive.80]\nimage = 80\n", "drive.80.image: must be a string"},
        {"[drive.80]\nread_only = true\n", "drive.80.image: missing (every drive needs an image)"},
        {"[drive.90]\nimage = \"hd.img\"\n", "drive.90: not a drive number (00 to 03, 80 to 87)"},
        {"[drive.80]\nimage = \"hd.img\"\ncylinders_hidden = 5\n",
         "drive.80.cylinders_hidden: must be a whole number from 0 to 2"},
        {"[dos]\nversion = 7\n", "dos.version: must be a string"},
        {"[drive.00]\nimage = \"hd.img\"\n",
         "hd.img: 20971520 bytes is no diskette format (360K, 720K, 1.2M, 1.44M, 2.88M); give its "
         "geometry"},
    };
    for (auto& k : cases) {
        e2e::write_file(dir_.file("bad.toml"), k.text);
        options_.env["TABULYNX_MACHINE"] = dir_.file("bad.toml");
        run_result r = run({"80"});
        EXPECT_EQ(r.code, 1) << k.text;
        EXPECT_EQ(r.out, "") << k.text;
        std::string where = k.reason[0] == 'h' ? dir_.file("") : "";
        EXPECT_EQ(r.err, "tabulynx: " + dir_.file("bad.toml") + ": " + where + k.reason + "\n")
            << k.text;
    }
}

// The keys that reproduce a BIOS's quirks, given values they do not take; a key with a
// control character in it, an empty key; a machine file that is not there.
TEST_F(CommandLineTest, BadValuesOfTheQuirkKeysStopBeforeAnything) {
    const std::string chs_or_hs =
        ": must be \"cylinders/heads/sectors\" or \"heads/sectors\" (at most 65535/256/63, none "
        "of them 0)";
    const std::string word = ": must be a whole number from 0 to 65535";
    const std::string ebios_chs =
        ": must be \"cylinders/heads/sectors\" (at most 4294967295/4294967295/4294967295)";
    struct {
        const char* keys;
        std::string reason;
    } cases[] = {
        {"geometry = \"1000/257/63\"", "drive.80.geometry" + chs_or_hs},
        {"geometry = \"0/255/63\"", "drive.80.geometry" + chs_or_hs},
        {"geometry = \"255/64\"", "drive.80.geometry" + chs_or_hs},
        {"geometry = \"0/63\"", "drive.80.geometry" + chs_or_hs},
        {"geometry = \"63\"", "drive.80.geometry" + chs_or_hs},
        {"geometry = \"255/63/\"", "drive.80.geometry" + chs_or_hs},
        {"physical = \"1000/256/63\"",
         "drive.80.physical: must be \"cylinders/heads/sectors\" (at most 65535/255/63, none of "
         "them 0)"},
        {"ebios_geometry = \"0/255\"", "drive.80.ebios_geometry" + ebios_chs},
        {"ebios_geometry = \"4294967296/0/0\"", "drive.80.ebios_geometry" + ebios_chs},
        {"ebios_geometry = \"-1/0/0\"", "drive.80.ebios_geometry" + ebios_chs},
        {"fn41_bx = 0x10000", "drive.80.fn41_bx" + word},
        {"fn41_bx = \"AA55\"", "drive.80.fn41_bx" + word},
        {"fn41_cx = -1", "drive.80.fn41_cx" + word},
        {"fn41_cx = 7.0", "drive.80.fn41_cx" + word},
        {"fn48_flags = 65536", "drive.80.fn48_flags" + word},
        {"fn48_flags = true", "drive.80.fn48_flags" + word},
        {"head_bits = 0", "drive.80.head_bits: must be a whole number from 1 to 8"},
        {"head_bits = 9", "drive.80.head_bits: must be a whole number from 1 to 8"},
        {"\"fn48\\nflags\" = 2", "drive.80.fn48\\x0Aflags: unknown key"},
        {"\"\" = 2", "drive.80.\"\": unknown key"},
    };
    for (auto& k : cases) {
        e2e::write_file(dir_.file("bad.toml"),
                        std::string("[drive.80]\nimage = \"hd.img\"\n") + k.keys + "\n");
        options_.env["TABULYNX_MACHINE"] = dir_.file("bad.toml");
        run_result r = run({"80"});
        EXPECT_EQ(r.code, 1) << k.keys;
        EXPECT_EQ(r.out, "") << k.keys;
        EXPECT_EQ(r.err, "tabulynx: " + dir_.file("bad.toml") + ": " + k.reason + "\n") << k.keys;
    }
    options_.env["TABULYNX_MACHINE"] = dir_.file("none.toml");
    run_result r = run({"80"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tabulynx: " + dir_.file("none.toml") +
                         ": cannot be read: No such file or directory\n");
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
