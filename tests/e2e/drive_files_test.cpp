// The files a drive is read from, and the save file that must be none of them. A drive is the
// one file it is named by: two images whose names end in 1 and 2 are two drives, and only a
// name made as imaging tools and split(1) make a set's first segment (disk.001, disk.aa), or
// segments a machine file names, join several files into one drive, which the report then
// names below the drive line. The save file (-S, -F) is a regular file or a new one, never a
// file a drive reads nor a device, a FIFO or a socket; it is written under a temporary name and
// renamed into place when the save is complete, so that a run that fails leaves the old file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "harness.h"
#include "walk_fixtures.h"

namespace {

const std::string REFUSAL_END =
    "; a save file is a regular file or a new one, never a file a drive is read from or a "
    "device.\n";

bool have_tool(const std::string& name) {
    return e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin command -v " + name) == 0;
}

uint64_t bytes_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The names in a folder that a temporary save file would have.
std::vector<std::string> temporary_files(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name).find(".tmp-") != std::string::npos)
            found.push_back(e->d_name);
    if (d)
        closedir(d);
    return found;
}

// The fn 48h line of a drive of this many sectors (below 100 MB, as every image here is; the
// size in MB rounded).
std::string size_line(uint64_t sectors) {
    char line[96];
    snprintf(line, sizeof line, "sect/drive=%09llXh=%llu (%llu MB),\n",
             static_cast<unsigned long long>(sectors), static_cast<unsigned long long>(sectors),
             static_cast<unsigned long long>((sectors * 512 + 500000) / 1000000));
    return line;
}

class DriveFiles : public testing::Test {
   protected:
    // Runs tabulynx in the folder with drive 80 attached through TABULYNX_DRIVE_80.
    e2e::run_result run_on(const std::string& image, const std::vector<std::string>& args,
                           const std::string& input = "") const {
        e2e::run_options o;
        o.env["TABULYNX_DRIVE_80"] = image;
        o.cwd = dir_.path();
        o.input = input;
        o.timeout_seconds = 20;
        e2e::run_result r = e2e::run_tabulynx(args, o);
        EXPECT_FALSE(r.timed_out) << args.back();
        return r;
    }
    // The same on a machine file of the text given.
    e2e::run_result run_machine(const std::string& toml, const std::vector<std::string>& args) {
        e2e::write_file(file("machine.toml"), toml);
        e2e::run_options o;
        o.env["TABULYNX_MACHINE"] = "machine.toml";
        o.cwd = dir_.path();
        o.timeout_seconds = 20;
        return e2e::run_tabulynx(args, o);
    }
    bool sh(const std::string& command) const {
        return walk::shell("cd '" + dir_.path() + "' && { " + command + "; }");
    }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // An 8 MiB GPT disk at name, two partitions; made by sgdisk when asked and it is there,
    // else by sfdisk (sgdisk takes a second: it waits for the kernel).
    bool make_gpt_disk(const std::string& name, bool by_sgdisk = false) const {
        if (by_sgdisk && have_tool("sgdisk"))
            return sh("truncate -s 8M " + name + " && sgdisk -o -n 1:2048:+2M -n 2:0:0 " + name +
                      " >/dev/null 2>&1");
        return sh("truncate -s 8M " + name + " && printf 'label: gpt\\n,2M\\n,,\\n' | sfdisk -q " +
                  name);
    }
    // An 8 MiB DOS disk made by sfdisk at name.
    bool make_dos_disk(const std::string& name) const {
        return sh("truncate -s 8M " + name +
                  " && printf 'label: dos\\n,4M,83\\n,,83\\n' | sfdisk -q " + name);
    }
    e2e::temp_dir dir_;
};

// ---- One image, one drive ------------------------------------------------------------------

TEST_F(DriveFiles, TwoImagesWhoseNamesEndInADigitOrALetterAreTwoDrives) {
    const std::pair<const char*, const char*> pairs[] = {
        {"disk1.bin", "disk2.bin"}, {"sda", "sdb"},       {"a.dsk", "b.dsk"},
        {"usb1.iso", "usb2.iso"},   {"disk.1", "disk.2"}, {"disk.a", "disk.b"},
    };
    ASSERT_TRUE(make_gpt_disk("first.orig", true));
    ASSERT_TRUE(make_dos_disk("second.orig"));
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.first);
        ASSERT_TRUE(sh(std::string("cp --sparse=always first.orig ") + p.first +
                       " && cp --sparse=always second.orig " + p.second));
        e2e::run_result r = run_on(p.first, {"80"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(size_line(16384)), std::string::npos) << r.out.substr(0, 600);
        EXPECT_EQ(r.out.find("is read from"), std::string::npos);
        EXPECT_EQ(r.out.find("enlarged"), std::string::npos);
        EXPECT_NE(r.out.find("Good: the GUID partition table passes every check.\n"),
                  std::string::npos);
        // -F finds nothing to repair; -W of what it saved writes nothing into either file.
        EXPECT_EQ(run_on(p.first, {"80", "-Ffixed.txt"}).code, 0);
        e2e::run_result w = run_on(p.first, {"80", "-Wfixed.txt"}, std::string(40, 'Y'));
        EXPECT_EQ(w.code, 0) << w.out;
        EXPECT_NE(w.out.find("Loaded partition data is identical to drive.\n"), std::string::npos);
        EXPECT_TRUE(e2e::same_contents(file(p.first), file("first.orig")));
        EXPECT_TRUE(e2e::same_contents(file(p.second), file("second.orig")));
        // The second is a drive of its own.
        e2e::run_result second = run_on(p.second, {"80"});
        EXPECT_NE(second.out.find(size_line(16384)), std::string::npos);
        EXPECT_EQ(second.out.find("is read from"), std::string::npos);
        ASSERT_TRUE(sh(std::string("rm -f ") + p.first + " " + p.second + " fixed.txt*"));
    }
}

// Sets as split(1) and imaging tools name them: the first segment's name joins the files that
// follow it, and the report names them with their sizes.
TEST_F(DriveFiles, SplitSetsJoinAndTheReportNamesTheirFiles) {
    ASSERT_TRUE(make_gpt_disk("whole.img"));
    struct {
        const char* command;  // splits whole.img in 3 MiB pieces
        std::vector<std::string> names;
    } sets[] = {
        {"split -b 3M whole.img disk.img.", {"disk.img.aa", "disk.img.ab", "disk.img.ac"}},
        {"split -a 3 -b 3M whole.img disk.", {"disk.aaa", "disk.aab", "disk.aac"}},
        {"split -d -b 3M whole.img disk.", {"disk.00", "disk.01", "disk.02"}},
        {"split -d -a 3 -b 3M whole.img disk.", {"disk.000", "disk.001", "disk.002"}},
        {"split -d -a 3 --numeric-suffixes=1 -b 3M whole.img disk.",
         {"disk.001", "disk.002", "disk.003"}},
    };
    const uint64_t piece = 3 << 20, last = (8 << 20) - 2 * piece;
    for (const auto& s : sets) {
        SCOPED_TRACE(s.command);
        ASSERT_TRUE(sh(s.command));
        e2e::run_result r = run_on(s.names[0], {"80"});
        EXPECT_EQ(r.code, 0);
        std::string line =
            "Drive #80H\nDrive 80 is read from 3 files, 8388608 bytes in all: " + s.names[0] +
            " (" + std::to_string(piece) + " bytes), " + s.names[1] + " (" + std::to_string(piece) +
            " bytes), " + s.names[2] + " (" + std::to_string(last) + " bytes).\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out.substr(0, 400);
        EXPECT_NE(r.out.find(size_line(16384)), std::string::npos);
        EXPECT_NE(r.out.find("Good: the GUID partition table passes every check.\n"),
                  std::string::npos);
        // The last segment named alone is one file, a drive of its size.
        e2e::run_result alone = run_on(s.names[2], {"80"});
        EXPECT_EQ(alone.out.find("is read from"), std::string::npos);
        EXPECT_NE(alone.out.find(size_line(last / 512)), std::string::npos);
        // A second segment whose name is a first's (disk.01 beside disk.00) is refused.
        if (s.names[0].back() == '0') {
            e2e::run_result second = run_on(s.names[1], {"80"});
            EXPECT_EQ(second.code, 1);
            EXPECT_EQ(second.err, "tabulynx: drive 80: " + s.names[1] +
                                      ": the second segment of the split image that begins "
                                      "with " +
                                      s.names[0] +
                                      "; attach that one (or give format = \"raw\" to read "
                                      "this file alone)\n");
        }
        ASSERT_TRUE(sh("rm -f disk.*"));
    }
}

TEST_F(DriveFiles, ManySegmentsAreNamedByTheFirstAndTheLast) {
    ASSERT_TRUE(make_gpt_disk("whole.img"));
    ASSERT_TRUE(sh("split -b 1M whole.img disk.img."));
    e2e::run_result r = run_on("disk.img.aa", {"80"});
    EXPECT_NE(r.out.find("Drive #80H\nDrive 80 is read from 8 files, 8388608 bytes in all: "
                         "disk.img.aa (1048576 bytes) .. disk.img.ah (1048576 bytes).\n"),
              std::string::npos)
        << r.out.substr(0, 400);
    // split(1) lengthens its suffixes after "yz": "zaaa" follows, and the set goes on.
    ASSERT_TRUE(
        sh("rm -f disk.img.* && truncate -s 700K small.img && "
           "printf 'label: dos\\n,,83\\n' | sfdisk -q small.img && "
           "split -b 1K small.img small.img. && test -e small.img.zabx"));
    r = run_on("small.img.aa", {"80"});
    EXPECT_NE(r.out.find("Drive 80 is read from 700 files, 716800 bytes in all: small.img.aa "
                         "(1024 bytes) .. small.img.zabx (1024 bytes).\n"),
              std::string::npos)
        << r.out.substr(0, 400);
    EXPECT_NE(r.out.find(size_line(1400)), std::string::npos);
}

TEST_F(DriveFiles, TheMachineFileNamesSegmentsOfAnyName) {
    ASSERT_TRUE(make_gpt_disk("whole.img"));
    ASSERT_TRUE(sh("head -c 5M whole.img > first.part && tail -c 3M whole.img > second.part"));
    e2e::run_result r =
        run_machine("[drive.80]\nimage = \"first.part\"\nsegments = [\"second.part\"]\n",
                    {"80", "-Ssaved.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Drive #80H\nDrive 80 is read from 2 files, 8388608 bytes in all: "
                         "first.part (5242880 bytes), second.part (3145728 bytes).\n"),
              std::string::npos)
        << r.out.substr(0, 400);
    EXPECT_NE(r.out.find("Good: the GUID partition table passes every check.\n"),
              std::string::npos);
    // A segment is no save file either.
    r = run_machine("[drive.80]\nimage = \"first.part\"\nsegments = [\"second.part\"]\n",
                    {"80", "-Ssecond.part"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(ends_with(r.out,
                          "ERROR: the save file 'second.part' is refused: it is drive 80's "
                          "segment 2 of 2" +
                              REFUSAL_END))
        << r.out;
    EXPECT_EQ(bytes_of(file("second.part")), 3145728u);
    // What the key must be: a fault of the machine file, told in one line before anything.
    struct {
        std::string keys, error;
    } faults[] = {
        {"format = \"vhd\"\nsegments = [\"second.part\"]",
         "drive.80.segments: a drive of segments is a split raw image: its format must be "
         "\"auto\" or \"split\""},
        {"segments = \"second.part\"",
         "drive.80.segments: must be an array of file names (the files after image, in order)"},
        {"segments = []",
         "drive.80.segments: must be an array of file names (the files after image, in order)"},
        {"segments = [7]", "drive.80.segments[0]: must be a string"},
        {"segments = [\"second.part\", \"\"]", "drive.80.segments[1]: must not be empty"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.keys);
        r = run_machine("[drive.80]\nimage = \"first.part\"\n" + f.keys + "\n", {"80"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tabulynx: machine.toml: " + f.error + "\n");
    }
    // A segment that is missing ends the run as an unreadable image does, naming it.
    r = run_machine("[drive.80]\nimage = \"first.part\"\nsegments = [\"third.part\"]\n", {"80"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "tabulynx: drive 80: third.part: No such file or directory\n");
}

// ---- The save file ---------------------------------------------------------------------------

TEST_F(DriveFiles, ASaveFileThatIsPartOfTheDriveOrNoRegularFileIsRefusedAtOnce) {
    ASSERT_TRUE(make_gpt_disk("disk.img"));
    ASSERT_TRUE(
        sh("cp disk.img disk.orig && ln -s disk.img link.img && ln disk.img hard.img && "
           "mkfifo pipe && ln -s /dev/null null-link && split -b 3M disk.img set.aa. && "
           "mv set.aa.aa set.aa && mv set.aa.ab set.ab && mv set.aa.ac set.ac"));
    struct {
        const char* image;
        const char* option;
        std::string refusal;
    } cases[] = {
        {"disk.img", "-Sdisk.img", "it is drive 80's image"},
        {"disk.img", "-Fdisk.img", "it is drive 80's image"},
        {"disk.img", "-Slink.img", "it is a link to drive 80's image (disk.img)"},
        {"disk.img", "-Flink.img", "it is a link to drive 80's image (disk.img)"},
        {"disk.img", "-Shard.img", "it is drive 80's image (disk.img)"},
        {"disk.img", "-Spipe", "it is a FIFO (named pipe)"},
        {"disk.img", "-S/dev/null", "it is a character device"},
        {"disk.img", "-Snull-link", "it is a link to a character device (/dev/null)"},
        {"set.aa", "-Sset.ab", "it is drive 80's segment 2 of 3"},
        {"set.aa", "-Sset.aa", "it is drive 80's segment 1 of 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        e2e::run_result r = run_on(c.image, {"80", c.option});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out.substr(r.out.find('\n', r.out.find('\n') + 1) + 1),
                  "ERROR: the save file '" + std::string(c.option + 2) +
                      "' is refused: " + c.refusal + REFUSAL_END);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(e2e::same_contents(file("disk.img"), file("disk.orig")));
        EXPECT_EQ(bytes_of(file("set.ab")), 3u << 20);
        EXPECT_TRUE(temporary_files(dir_.path()).empty());
    }
}

// The file behind a container is a file the drive reads: a QCOW's backing file, a VMDK's
// extent.
TEST_F(DriveFiles, ASaveFileThatAContainerReadsIsRefused) {
    if (!have_tool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    ASSERT_TRUE(make_gpt_disk("disk.img"));
    ASSERT_TRUE(
        sh("qemu-img convert -q -f raw -O qcow2 disk.img base.qcow2 && "
           "qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 top.qcow2 && "
           "qemu-img convert -q -f raw -O vmdk -o subformat=monolithicFlat disk.img "
           "flat.vmdk && cp base.qcow2 base.orig && cp flat-flat.vmdk flat.orig"));
    e2e::run_result r = run_on("top.qcow2", {"80", "-Sbase.qcow2"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(ends_with(r.out,
                          "ERROR: the save file 'base.qcow2' is refused: it is drive "
                          "80's backing file" +
                              REFUSAL_END))
        << r.out;
    r = run_on("flat.vmdk", {"80", "-Fflat-flat.vmdk"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(ends_with(r.out,
                          "ERROR: the save file 'flat-flat.vmdk' is refused: it is drive "
                          "80's extent" +
                              REFUSAL_END))
        << r.out;
    EXPECT_TRUE(e2e::same_contents(file("base.qcow2"), file("base.orig")));
    EXPECT_TRUE(e2e::same_contents(file("flat-flat.vmdk"), file("flat.orig")));
}

TEST_F(DriveFiles, ASaveFileThatIsALoopDeviceOrTheFileBehindOneIsRefused) {
    if (!have_tool("losetup"))
        GTEST_SKIP() << "losetup is not installed";
    ASSERT_TRUE(make_gpt_disk("disk.img"));
    ASSERT_TRUE(sh("cp disk.img disk.orig"));
    std::unique_ptr<e2e::loop_device> loop(new e2e::loop_device(file("disk.img")));
    if (!loop->ok())
        GTEST_SKIP() << "no loop device: " << loop->why();
    const std::string dev = loop->path();
    struct {
        std::string image, option, refusal;
    } cases[] = {
        {"disk.img", "-S" + dev, "it is a block device"},
        {dev, "-S" + dev, "it is drive 80's device"},
        {dev, "-Fdisk.img",
         "it is drive 80's file behind /dev/" + loop->name() + " (" + file("disk.img") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image + " " + c.option);
        e2e::run_result r = run_on(c.image, {"80", c.option});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(ends_with(r.out, "ERROR: the save file '" + c.option.substr(2) +
                                         "' is refused: " + c.refusal + REFUSAL_END))
            << r.out;
        EXPECT_EQ(r.out.find("Drive #"), std::string::npos);
    }
    loop.reset();
    EXPECT_TRUE(e2e::same_contents(file("disk.img"), file("disk.orig")));
}

TEST_F(DriveFiles, TheReportIsNoSaveFile) {
    ASSERT_TRUE(make_gpt_disk("disk.img"));
    // Standard output to report.txt: -Sreport.txt (or /dev/stdout, which leads there) would
    // put the save in place of the report.
    for (const char* name : {"report.txt", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(sh("TABULYNX_DRIVE_80=disk.img '" + std::string(TABULYNX_BIN) + "' 80 -S" +
                       name + " > report.txt; test $? = 1"));
        std::string report = e2e::read_file(file("report.txt"));
        EXPECT_TRUE(ends_with(report, std::string("ERROR: the save file '") + name +
                                          "' is refused: it is " +
                                          (name[0] == '/' ? "a link to " : "") +
                                          "the file that standard output (the report) is "
                                          "written to" +
                                          REFUSAL_END))
            << report;
    }
}

TEST_F(DriveFiles, AnOldSaveFileStaysAsItWasUntilTheSaveIsComplete) {
    ASSERT_TRUE(make_gpt_disk("disk.img"));
    const std::string old = "an older save\n";
    e2e::write_file(file("saved.txt"), old);
    ASSERT_EQ(chmod(file("saved.txt").c_str(), 0600), 0);
    // A drive that cannot be read ends the run before its save.
    e2e::run_result r = run_on("missing.img", {"80", "-Ssaved.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(e2e::read_file(file("saved.txt")), old);
    // A save of no table (the MBR's question answered N) replaces nothing.
    ASSERT_TRUE(sh("truncate -s 1M blank.img"));
    r = run_on("blank.img", {"80", "-Ssaved.txt"}, "N");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(ends_with(r.out,
                          "ERROR: no table sector was saved; nothing was written to "
                          "'saved.txt'.\n"))
        << r.out;
    EXPECT_EQ(e2e::read_file(file("saved.txt")), old);
    EXPECT_TRUE(temporary_files(dir_.path()).empty());
    // A complete save replaces it, with its permissions.
    r = run_on("disk.img", {"80", "-Ssaved.txt"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(
        e2e::read_file(file("saved.txt")).rfind("----SAVED HARD DISK PARTITION DATA----\n", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(file("saved.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(temporary_files(dir_.path()).empty());
    // Through a link, the file it leads to is replaced and the link stays.
    ASSERT_TRUE(sh("echo older > target.txt && ln -s target.txt via.txt"));
    EXPECT_EQ(run_on("disk.img", {"80", "-Svia.txt"}).code, 0);
    struct stat link;
    ASSERT_EQ(lstat(file("via.txt").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(e2e::read_file(file("target.txt")), e2e::read_file(file("saved.txt")));
}

// Ended by a signal at a question, the run leaves the old file and no temporary file.
TEST_F(DriveFiles, AnInterruptedSaveLeavesTheOldFile) {
    ASSERT_TRUE(sh("truncate -s 1M blank.img && echo older > saved.txt"));
    // The blank disk's damaged MBR asks whether to save it; the answer never comes.
    // Its input a FIFO held open and never written.
    ASSERT_TRUE(sh("mkfifo keys; TABULYNX_DRIVE_80=blank.img '" + std::string(TABULYNX_BIN) +
                   "' 80 -Ssaved.txt < keys > report.txt 2>&1 & pid=$!; exec 3> keys; "
                   "for i in $(seq 100); do grep -q 'include this partition' report.txt && "
                   "break; sleep 0.05; done; ls saved.txt.tmp-* > listed.txt; kill -TERM $pid; "
                   "wait $pid; rc=$?; exec 3>&-; test $rc = 143"));
    EXPECT_NE(e2e::read_file(file("listed.txt")).find("saved.txt.tmp-"), std::string::npos);
    EXPECT_EQ(e2e::read_file(file("saved.txt")), "older\n");
    EXPECT_TRUE(temporary_files(dir_.path()).empty());
}

TEST_F(DriveFiles, ASaveThatDoesNotFitLeavesTheOldFile) {
    e2e::scratch_mount full("4k");
    if (!full.ok())
        GTEST_SKIP() << "no scratch file system: " << full.why();
    ASSERT_TRUE(make_gpt_disk("disk.img"));
    const std::string old = "an older save\n";
    e2e::write_file(full.file("saved.txt"), old);
    e2e::run_result r = run_on("disk.img", {"80", "-S" + full.file("saved.txt")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(ends_with(r.out, "ERROR: could not write '" + full.file("saved.txt") +
                                     "': No space left on device\n"))
        << r.out;
    EXPECT_EQ(e2e::read_file(full.file("saved.txt")), old);
    EXPECT_TRUE(temporary_files(full.file("")).empty());
}

}  // namespace
