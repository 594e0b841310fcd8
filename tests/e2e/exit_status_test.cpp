// Exit codes of runs that reach their end: 1 when something asked for failed (a save file not
// written completely, a confirmed write that failed, a load file that could not be loaded, a
// Master Boot Record that could not be read), with the system's reason; 0 otherwise.
#include <gtest/gtest.h>

#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_e2e;

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string WRITE_FAILED = "Error: Write failed! (d=80, c=20, h=0, s=1), rc=768\n";

TEST(ExitStatus, FailuresOfWhatWasAskedEndWithOne) {
    drive_fixture drive;
    ASSERT_EQ(drive.run({"80", "-Ssaved.txt"}).code, 0);
    std::string saved = e2e::read_file(drive.path("saved.txt"));
    e2e::write_file(drive.path("edited.txt"),
                    replace_once(saved, "1BE  00 01 01 14 06", "1BE  00 01 01 14 0B"));
    e2e::write_file(drive.path("empty.img"), "");

    e2e::scratch_mount full("4k");  // one page: the save file does not fit
    e2e::scratch_mount ro("1m");    // the image on a file system made read-only
    bool mounts = full.ok() && ro.ok();
    if (mounts) {
        ASSERT_EQ(e2e::quiet_shell("cp --sparse=always '" + drive.image() + "' '" +
                                   ro.file("disk.img") + "'"),
                  0);
        ASSERT_TRUE(ro.make_read_only());
    }

    struct {
        const char* what;
        bool needs_mounts;
        std::string machine_keys;  // the drive's keys; empty: the fixture's
        std::vector<std::string> args;
        std::string keys;
        int code;
        std::string tail;    // the report's end
        std::string reason;  // on standard error, when the system gave one
    } cases[] = {
        {"a save file on a full file system",
         true,
         "",
         {"80", "-S" + full.file("saved.txt")},
         "",
         1,
         "ERROR: could not write '" + full.file("saved.txt") + "': No space left on device\n",
         ""},
        {"a write to an image on a read-only file system",
         true,
         "[drive.80]\nimage = \"" + ro.file("disk.img") +
             "\"\ndpt = \"none\"\ncylinders_hidden = 0\n",
         {"80", "-Wedited.txt"},
         "Y\nY\n",
         1,
         WRITE_FAILED,
         "tabulynx: drive 80: " + ro.file("disk.img") +
             ": cannot open for writing: Read-only file system\n"},
        {"a write to a drive the machine file makes read-only",
         false,
         "[drive.80]\nimage = \"disk.img\"\nread_only = true\ndpt = \"none\"\ncylinders_hidden = "
         "0\n",
         {"80", "-Wedited.txt"},
         "Y\nY\n",
         1,
         WRITE_FAILED,
         ""},
        {"a load file that is not one",
         false,
         "",
         {"80", "-Tmachine.toml"},
         "",
         1,
         "ERROR: could not load invalid partition data file\n",
         ""},
        {"a load file that cannot be read",
         false,
         "",
         {"80", "-T."},
         "",
         1,
         "ERROR: could not load invalid partition data file: Is a directory\n",
         ""},
        {"an empty image",
         false,
         "[drive.80]\nimage = \"empty.img\"\n",
         {"80"},
         "",
         1,
         "ERROR: Could not read partition table from track 0,\n"
         "my_disk_rd(0x80,0,0,1,1,), rc=3072\n",
         ""},
        // Everything else keeps its exit code.
        {"a write declined",
         false,
         "",
         {"80", "-Wedited.txt"},
         "Y\nN\n",
         0,
         "Write new data to hard disk? (data WILL be written immediately if you say Y)N\n",
         ""},
        {"a file that differs",
         false,
         "",
         {"80", "-Tedited.txt"},
         "",
         0,
         "Loaded partition data is NOT identical to drive.\n"
         "  sector=20160 (c=20, h=0, s=1) of the file and sector=20160 (c=20, h=0, s=1) of the "
         "drive differ: entry 1 (1BE).\n",
         ""},
    };
    for (auto& k : cases) {
        if (k.needs_mounts && !mounts) {
            printf("skipped: %s (%s)\n", k.what, (full.ok() ? ro : full).why().c_str());
            continue;
        }
        if (!k.machine_keys.empty())
            e2e::write_file(drive.path("machine.toml"), k.machine_keys);
        e2e::run_result r = drive.run(k.args, k.keys);
        drive.set_machine("");
        EXPECT_EQ(r.code, k.code) << k.what << "\n" << r.out;
        EXPECT_TRUE(ends_with(r.out, k.tail)) << k.what << "\n" << r.out;
        if (!k.reason.empty()) {
            EXPECT_NE(r.err.find(k.reason), std::string::npos) << k.what << "\n" << r.err;
        }
    }
}

}  // namespace
