// Names that come from outside the tool (image paths from the environment or a machine file,
// a QCOW2 image's backing file, a VMDK descriptor's extents, GPT partition names, data-file
// names) reach the terminal and the report escaped: controls as \xHH, the bidirectional and
// zero-width marks as \uXXXX, so that no escape sequence drives the terminal and no name shows
// reversed.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;

int shell(const std::string& command) {
    return e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin; { " + command + "; }");
}

bool have(const char* tool) {
    return shell(std::string("command -v ") + tool) == 0;
}

// An escape sequence that sets the terminal's title and one that clears the screen, a bell,
// RIGHT-TO-LEFT OVERRIDE (U+202E), and how each is shown.
const std::string HOSTILE =
    "a\x1B]0;title\x07\x1B[2J\xE2\x80\xAE"
    "b";
const std::string SHOWN = "a\\x1B]0;title\\x07\\x1B[2J\\u202Eb";

// Whether text holds any byte of the hostile name's controls or the override.
bool holds_raw_controls(const std::string& text) {
    return text.find('\x1B') != std::string::npos || text.find('\x07') != std::string::npos ||
           text.find("\xE2\x80\xAE") != std::string::npos;
}

run_result run_with(const e2e::temp_dir& dir, const std::string& variable, const std::string& value,
                    const std::vector<std::string>& args = {"80"}) {
    run_options o;
    o.env[variable] = value;
    o.cwd = dir.path();
    return e2e::run_tabulynx(args, o);
}

TEST(EscapedNames, AnImagePathFromTheEnvironmentOrAMachineFile) {
    e2e::temp_dir dir;
    run_result r = run_with(dir, "TABULYNX_DRIVE_80", dir.file(HOSTILE + ".img"));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "tabulynx: drive 80: " + dir.file(SHOWN + ".img") + ": No such file or directory\n");
    EXPECT_FALSE(holds_raw_controls(r.out + r.err));

    // The same name in a machine file, written with TOML's escapes.
    e2e::write_file(dir.file("m.toml"),
                    "[drive.80]\nimage = \"a\\u001B]0;title\\u0007\\u001B[2J\\u202Eb.img\"\n");
    r = run_with(dir, "TABULYNX_MACHINE", dir.file("m.toml"));
    EXPECT_EQ(r.err,
              "tabulynx: drive 80: " + dir.file(SHOWN + ".img") + ": No such file or directory\n");
    EXPECT_FALSE(holds_raw_controls(r.out + r.err));

    // A machine file's key of the same kind, in the one line of its refusal.
    e2e::write_file(dir.file("k.toml"),
                    "[drive.80]\nimage = \"x.img\"\n"
                    "\"a\\u001B]0;title\\u0007\\u001B[2J\\u202Eb\" = 1\n");
    r = run_with(dir, "TABULYNX_MACHINE", dir.file("k.toml"));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "tabulynx: " + dir.file("k.toml") + ": drive.80." + SHOWN + ": unknown key\n");
}

TEST(EscapedNames, AVmdkExtentAndAQcowBackingFile) {
    e2e::temp_dir dir;
    // A descriptor whose flat extent is missing.
    e2e::write_file(dir.file("v.vmdk"),
                    "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                    "createType=\"monolithicFlat\"\n\n# Extent description\nRW 2048 FLAT \"" +
                        HOSTILE +
                        ".img\" 0\n\n# The Disk Data Base\nddb.virtualHWVersion = \"4\"\n");
    run_result r = run_with(dir, "TABULYNX_DRIVE_80", dir.file("v.vmdk"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(
        r.err.find("v.vmdk: extent " + dir.file(SHOWN + ".img") + ": No such file or directory\n"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(holds_raw_controls(r.out + r.err));

    if (!have("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed (qemu-utils)";
    // A QCOW2 image made over a backing file of that name, which is then taken away.
    std::string backing = dir.file(HOSTILE + ".raw");
    ASSERT_EQ(shell("truncate -s 1M '" + backing + "' && qemu-img create -q -f qcow2 -b '" +
                    backing + "' -F raw '" + dir.file("q.qcow2") + "' 1M && rm '" + backing + "'"),
              0);
    r = run_with(dir, "TABULYNX_DRIVE_80", dir.file("q.qcow2"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("q.qcow2: backing file " + dir.file(SHOWN + ".raw") +
                         ": No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(holds_raw_controls(r.out + r.err));
}

// GPT names given by sgdisk: an override, a directional isolate (U+2066), a zero-width space
// (U+200B) and the escape sequences, shown escaped in the report and the save file.
TEST(EscapedNames, GptPartitionNames) {
    if (!have("sgdisk"))
        GTEST_SKIP() << "sgdisk is not installed (gdisk)";
    e2e::temp_dir dir;
    std::string image = dir.file("disk.img");
    ASSERT_EQ(shell("truncate -s 6M '" + image + "' && sgdisk -n1:2048:4095 -c1:'" + HOSTILE +
                    "' -n2:4096:6143 -c2:'x\xE2\x81\xA6y\xE2\x80\x8Bz' '" + image + "'"),
              0);
    run_result r = run_with(dir, "TABULYNX_DRIVE_80", image, {"80", "-Ssaved.txt"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  name=\"" + SHOWN + "\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  name=\"x\\u2066y\\u200Bz\"\n"), std::string::npos) << r.out;
    std::string saved = e2e::read_file(dir.file("saved.txt"));
    EXPECT_NE(saved.find("name \"" + SHOWN + "\"\n"), std::string::npos) << saved;
    EXPECT_FALSE(holds_raw_controls(r.out + r.err + saved));
    EXPECT_EQ((r.out + saved).find("\xE2\x81\xA6"), std::string::npos);
}

TEST(EscapedNames, ADataFileName) {
    e2e::temp_dir dir;
    e2e::make_image(dir.file("disk.img"), 20160);
    run_result r =
        run_with(dir, "TABULYNX_DRIVE_80", dir.file("disk.img"), {"80", "-T" + HOSTILE + ".txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ERROR: could not read '" + SHOWN + ".txt'"), std::string::npos) << r.out;
    EXPECT_FALSE(holds_raw_controls(r.out + r.err));
}

}  // namespace
