// What a write-back may touch on the host: the file that was read is the file written (a link
// or a name swapped between the questions changes nothing), two write-backs of one drive
// exclude each other before either compares (an image and a loop device over it too), undo
// files never collide and never land where the drive cannot be written, the machine file and
// the load file are refused unless they are regular files, and no link takes a container's
// part out of its folder. The questions are answered one at a time, through a pipe, by a
// program that acts between them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_e2e;

const char* const WHOLE_QUESTION = "Write loaded data to hard drive (2nd-to-last chance";
const char* const SECTOR_QUESTION = "Write new data to hard disk?";

// The saved file with both tables edited: the MBR's first entry no longer active, the logical
// drive's type 06 to 0B (or to type, for a second edit).
std::string edit_both(const std::string& saved, const char* type = "0B") {
    return replace_once(replace_once(saved, "1BE  80 01 01 00 06", "1BE  00 01 01 00 06"),
                        "1BE  00 01 01 14 06", std::string("1BE  00 01 01 14 ") + type);
}

// The undo file a report names.
std::string named_undo(const std::string& report) {
    const std::string mark = "Undo file '";
    size_t at = report.find(mark);
    if (at == std::string::npos)
        return "";
    at += mark.size();
    return report.substr(at, report.find('\'', at) - at);
}

bool shell(const std::string& command) {
    return e2e::quiet_shell(command) == 0;
}

// tabulynx run with standard input a pipe written one answer at a time, and standard output
// and standard error read together as they come.
class conversation {
   public:
    conversation(const std::vector<std::string>& args, const std::string& machine,
                 const std::string& cwd) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C",
                                        "TABULYNX_MACHINE=" + machine};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = getenv(name))
                env.push_back(std::string(name) + "=" + value);
        std::vector<std::string> argv = {TABULYNX_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            std::vector<char*> a, e;
            for (auto& s : argv) a.push_back(&s[0]);
            for (auto& s : env) e.push_back(&s[0]);
            a.push_back(nullptr);
            e.push_back(nullptr);
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~conversation() {
        if (pid_ > 0 && code_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
    }

    // Reads until text appears after what was waited for before; false when the program ends
    // or 20 seconds pass first.
    bool wait_for(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            size_t at = text_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_ < 0)
                return false;
            pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) {
                close(out_);
                out_ = -1;
            } else {
                text_.append(buf, static_cast<size_t>(n));
            }
        }
    }
    void say(const std::string& answer) {
        ssize_t n = write(in_, answer.data(), answer.size());
        (void)n;
    }
    // Ends standard input, reads to the end; the exit code.
    int finish() {
        close(in_);
        in_ = -1;
        while (out_ >= 0) wait_for("\x01never\x01");
        int status = 0;
        waitpid(pid_, &status, 0);
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }
    const std::string& text() const { return text_; }
    // Ends the program at once, as kill -9 does.
    void kill_now() {
        kill(pid_, SIGKILL);
        finish();
    }

   private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string text_;
    size_t seen_ = 0;
    int code_ = -1;
};

// The drive of the partition data tests, its tables saved, an edit of both of them in
// edited.txt and another in other.txt.
class HostWrites : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(drive.run({"80", "-Ssaved.txt"}).code, 0);
        std::string saved = e2e::read_file(drive.path("saved.txt"));
        e2e::write_file(drive.path("edited.txt"), edit_both(saved));
        e2e::write_file(drive.path("other.txt"), edit_both(saved, "0C"));
        original = drive.image_bytes();
    }
    std::string file(const std::string& name) const { return drive.path(name); }
    // Answers Y to the whole file's question and to the two sectors', doing what between
    // the first question and its answer.
    int answer_all(
        conversation& c, const std::function<void()>& between = [] {}) {
        EXPECT_TRUE(c.wait_for(WHOLE_QUESTION)) << c.text();
        between();
        c.say("Y\n");
        for (int i = 0; i < 2; i++) {
            EXPECT_TRUE(c.wait_for(SECTOR_QUESTION)) << c.text();
            c.say("Y\n");
        }
        return c.finish();
    }
    std::vector<std::string> undo_files() const {
        return drive.files_starting("edited.txt.undo-80-");
    }

    drive_fixture drive;
    std::string original;
};

// The machine file names disk.img, a link to a.img; between the questions it is made a link
// to b.img. The write goes to a.img, which was shown, and the undo file holds a.img's sectors.
TEST_F(HostWrites, ALinkSwappedBetweenTheQuestionsChangesNotWhereTheWriteGoes) {
    ASSERT_EQ(rename(file("disk.img").c_str(), file("a.img").c_str()), 0);
    ASSERT_TRUE(shell("cp '" + file("a.img") + "' '" + file("b.img") + "'"));
    ASSERT_EQ(symlink("a.img", file("disk.img").c_str()), 0);
    conversation c({"80", "-Wedited.txt"}, file("machine.toml"), file(""));
    int code = answer_all(c, [&] {
        ASSERT_EQ(symlink("b.img", file("swap").c_str()), 0);
        ASSERT_EQ(rename(file("swap").c_str(), file("disk.img").c_str()), 0);
    });
    EXPECT_EQ(code, 0) << c.text();
    EXPECT_EQ(e2e::read_file(file("b.img")), original);
    EXPECT_NE(e2e::read_file(file("a.img")), original);
    // The undo file puts a.img back.
    std::vector<std::string> undo = undo_files();
    ASSERT_EQ(undo.size(), 1u);
    unlink(file("disk.img").c_str());
    ASSERT_EQ(symlink("a.img", file("disk.img").c_str()), 0);
    EXPECT_EQ(drive.run({"80", "-W" + undo[0]}, "Y\nY\nY\n").code, 0);
    EXPECT_EQ(e2e::read_file(file("a.img")), original);
}

// A copy renamed over the image between the questions: the file shown (kept here under a
// second name) is written, the new one under the image's name is not.
TEST_F(HostWrites, AFileRenamedOverTheImageIsNotWritten) {
    ASSERT_EQ(link(file("disk.img").c_str(), file("shown.img").c_str()), 0);
    conversation c({"80", "-Wedited.txt"}, file("machine.toml"), file(""));
    int code = answer_all(c, [&] {
        ASSERT_TRUE(shell("cp '" + file("disk.img") + "' '" + file("new.img") + "'"));
        ASSERT_EQ(rename(file("new.img").c_str(), file("disk.img").c_str()), 0);
    });
    EXPECT_EQ(code, 0) << c.text();
    EXPECT_EQ(drive.image_bytes(), original);
    EXPECT_NE(e2e::read_file(file("shown.img")), original);
}

// Two write-backs of one image: the second, started while the first waits at its question,
// is refused before it compares (it writes nothing and says why); the first then writes.
TEST_F(HostWrites, TheSecondOfTwoConcurrentWriteBacksWritesNothingAndSaysWhy) {
    conversation first({"80", "-Wedited.txt"}, file("machine.toml"), file(""));
    ASSERT_TRUE(first.wait_for(WHOLE_QUESTION)) << first.text();
    e2e::run_result second = drive.run({"80", "-Wother.txt"}, "Y\nY\nY\n");
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.err, "tabulynx: drive 80: " + drive.image() +
                              " is locked by another program (flock); nothing is written while "
                              "it holds it\n");
    EXPECT_EQ(second.out.find("Old partition data"), std::string::npos) << second.out;
    EXPECT_TRUE(drive.files_starting("other.txt.undo").empty());
    EXPECT_EQ(drive.image_bytes(), original);
    first.say("Y\n");
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(first.wait_for(SECTOR_QUESTION)) << first.text();
        first.say("Y\n");
    }
    EXPECT_EQ(first.finish(), 0) << first.text();
    // The drive holds the first one's edit.
    EXPECT_EQ(drive.run({"80", "-Tedited.txt"}).out.find("NOT identical"), std::string::npos);
}

// Two drives restored from one folder with one file, one after the other (in the same second,
// mostly): both are written, each with an undo file of its own that puts it back.
TEST_F(HostWrites, TwoWriteBacksInOneSecondEachWriteWithTheirOwnUndoFile) {
    ASSERT_TRUE(shell("cp '" + file("disk.img") + "' '" + file("disk2.img") + "'"));
    e2e::write_file(file("second.toml"),
                    "[drive.80]\nimage = \"disk2.img\"\ndpt = \"none\"\ncylinders_hidden = 0\n");
    e2e::run_options o;
    o.cwd = file("");
    o.input = "Y\nY\nY\n";
    o.env["TABULYNX_MACHINE"] = file("machine.toml");
    e2e::run_result a = e2e::run_tabulynx({"80", "-Wedited.txt"}, o);
    o.env["TABULYNX_MACHINE"] = file("second.toml");
    e2e::run_result b = e2e::run_tabulynx({"80", "-Wedited.txt"}, o);
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(b.code, 0) << b.out;
    std::vector<std::string> undo = {named_undo(a.out), named_undo(b.out)};
    EXPECT_NE(undo[0], undo[1]);
    EXPECT_EQ(undo_files().size(), 2u);
    for (const std::string& name : undo) EXPECT_TRUE(e2e::file_exists(file(name))) << name;
    EXPECT_NE(drive.image_bytes(), original);
    for (const std::string& name : undo) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    o.env["TABULYNX_MACHINE"] = file("machine.toml");
    o.input = "Y\nY\nY\n";
    EXPECT_EQ(e2e::run_tabulynx({"80", "-W" + undo[0]}, o).code, 0);
    o.env["TABULYNX_MACHINE"] = file("second.toml");
    EXPECT_EQ(e2e::run_tabulynx({"80", "-W" + undo[1]}, o).code, 0);
    EXPECT_EQ(drive.image_bytes(), original);
    EXPECT_EQ(e2e::read_file(file("disk2.img")), original);
}

// Killed at moments around the undo file's writing: whatever file bears an undo file's name is
// whole (it loads), never cut short; a temporary file may be left, under its own name.
TEST_F(HostWrites, AKillWhileTheUndoFileIsWrittenLeavesNoCutUndoFile) {
    // The last one late enough for the undo file to be whole.
    for (int delay_us : {0, 100, 300, 1000, 3000, 10000, 500000}) {
        e2e::write_file(drive.image(), original);
        conversation c({"80", "-Wedited.txt"}, file("machine.toml"), file(""));
        ASSERT_TRUE(c.wait_for(WHOLE_QUESTION)) << c.text();
        c.say("Y\n");
        ASSERT_TRUE(c.wait_for(SECTOR_QUESTION)) << c.text();
        c.say("Y\n");
        usleep(static_cast<useconds_t>(delay_us));
        c.kill_now();
    }
    int whole = 0;
    for (const std::string& name : undo_files()) {
        if (name.find(".tmp-") != std::string::npos)
            continue;
        whole++;
        e2e::run_result r = drive.run({"80", "-T" + name});
        EXPECT_EQ(r.code, 0) << name << "\n" << r.out;
        EXPECT_EQ(r.out.find("could not load"), std::string::npos) << name;
    }
    EXPECT_GE(whole, 1);
}

// ---- Loop devices -----------------------------------------------------------------------------

std::string losetup_missing() {
    if (geteuid() != 0)
        return "not root";
    if (e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin command -v losetup") != 0)
        return "losetup is not installed";
    return "";
}

// An image and a loop device over it exclude each other, whichever is written back first.
TEST_F(HostWrites, AnImageAndALoopDeviceOverItExcludeEachOther) {
    std::string missing = losetup_missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    e2e::loop_device loop(drive.image());
    if (!loop.ok())
        GTEST_SKIP() << loop.why();
    e2e::write_file(file("loop.toml"), "[drive.80]\nimage = \"" + loop.path() +
                                           "\"\ndpt = \"none\"\ncylinders_hidden = 0\n");
    struct order {
        const char* first;
        const char* second;
        std::string refusal;
    } orders[] = {
        {"machine.toml", "loop.toml",
         drive.image() + " (the file behind " + loop.path() + ") is locked by another program"},
        {"loop.toml", "machine.toml", drive.image() + " is locked by another program"},
    };
    for (const order& k : orders) {
        conversation first({"80", "-Wedited.txt"}, file(k.first), file(""));
        ASSERT_TRUE(first.wait_for(WHOLE_QUESTION)) << first.text();
        e2e::run_options o;
        o.cwd = file("");
        o.input = "Y\nY\nY\n";
        o.env["TABULYNX_MACHINE"] = file(k.second);
        e2e::run_result second = e2e::run_tabulynx({"80", "-Wother.txt"}, o);
        EXPECT_EQ(second.code, 1) << k.first;
        EXPECT_NE(second.err.find(k.refusal), std::string::npos) << k.first << "\n" << second.err;
        EXPECT_EQ(second.out.find("Sector written"), std::string::npos) << second.out;
        first.say("N\n");
        EXPECT_EQ(first.finish(), 0) << first.text();
        EXPECT_EQ(drive.image_bytes(), original);
    }
}

// A loop device set up read-only: nothing can be written, so no undo file is made; each
// confirmed sector fails with status 03h (write-protected) and one line says why.
TEST_F(HostWrites, AReadOnlyLoopDeviceGetsNoUndoFile) {
    std::string missing = losetup_missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    std::string device;
    FILE* p = popen(
        ("PATH=$PATH:/sbin:/usr/sbin losetup -r -f --show '" + drive.image() + "'").c_str(), "r");
    char line[256] = "";
    if (p != nullptr && fgets(line, sizeof line, p) != nullptr)
        device = line;
    if (p != nullptr)
        pclose(p);
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (device.empty())
        GTEST_SKIP() << "losetup -r failed";
    e2e::write_file(file("loop.toml"), "[drive.80]\nimage = \"" + device +
                                           "\"\ndpt = \"none\"\ncylinders_hidden = 0\n");
    e2e::run_options o;
    o.cwd = file("");
    o.input = "Y\nY\nY\n";
    o.env["TABULYNX_MACHINE"] = file("loop.toml");
    e2e::run_result r = e2e::run_tabulynx({"80", "-Wedited.txt"}, o);
    shell("PATH=$PATH:/sbin:/usr/sbin losetup -d '" + device + "'");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(undo_files().empty());
    EXPECT_NE(r.err.find("tabulynx: drive 80: " + device +
                         ": the device is read-only; nothing can be written to it\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Error: Write failed! (d=80, c=0, h=0, s=1), rc=768\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Sector written"), std::string::npos);
    EXPECT_EQ(drive.image_bytes(), original);
}

// ---- Files that are no regular files ---------------------------------------------------------

// A pipe, a device or an endless file as the machine file or the load file: one line at once,
// exit code 1, never a wait.
TEST_F(HostWrites, AMachineOrLoadFileThatIsNoRegularFileEndsTheRunAtOnce) {
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
    e2e::write_file(file("big.toml"), std::string(1024 * 1024 + 1, '#'));
    e2e::write_file(file("limit.toml"), std::string(1024 * 1024 - 1, '#') + "\n");
    struct kase {
        std::string machine;
        std::vector<std::string> args;
        std::string out_tail;
        std::string err;
    } cases[] = {
        {file("fifo"),
         {"80"},
         "",
         "tabulynx: " + file("fifo") + ": cannot be read: not a regular file\n"},
        {"/dev/zero", {"80"}, "", "tabulynx: /dev/zero: cannot be read: not a regular file\n"},
        {file("big.toml"),
         {"80"},
         "",
         "tabulynx: " + file("big.toml") +
             ": cannot be read: larger than 1 MiB, which no machine file is\n"},
        {file("machine.toml"),
         {"80", "-Tfifo"},
         "ERROR: could not read 'fifo': not a regular file\n",
         ""},
        {file("machine.toml"),
         {"80", "-T/dev/zero"},
         "ERROR: could not read '/dev/zero': not a regular file\n",
         ""},
        {file("machine.toml"),
         {"80", "-W/dev/null"},
         "ERROR: could not read '/dev/null': not a regular file\n",
         ""},
    };
    for (const kase& k : cases) {
        e2e::run_options o;
        o.cwd = file("");
        o.env["TABULYNX_MACHINE"] = k.machine;
        o.timeout_seconds = 10;
        e2e::run_result r = e2e::run_tabulynx(k.args, o);
        EXPECT_FALSE(r.timed_out) << k.machine;
        EXPECT_EQ(r.code, 1) << k.machine << " " << k.args.back();
        if (!k.err.empty()) {
            EXPECT_EQ(r.err.substr(r.err.size() >= k.err.size() ? r.err.size() - k.err.size() : 0),
                      k.err)
                << r.err;
        }
        if (!k.out_tail.empty()) {
            EXPECT_EQ(r.out.substr(
                          r.out.size() >= k.out_tail.size() ? r.out.size() - k.out_tail.size() : 0),
                      k.out_tail)
                << r.out;
        }
    }
    // A machine file just under the limit is read (and refused for what it says).
    e2e::run_options o;
    o.env["TABULYNX_MACHINE"] = file("limit.toml");
    e2e::run_result r = e2e::run_tabulynx({"80"}, o);
    EXPECT_EQ(r.err.find("larger than 1 MiB"), std::string::npos) << r.err;
    EXPECT_EQ(drive.image_bytes(), original);
}

// ---- Container parts --------------------------------------------------------------------------

bool have(const char* tool) {
    return e2e::quiet_shell(std::string("command -v ") + tool) == 0;
}

// The drive's image as a container in folder d/, with its parts; a part made a link out of the
// folder (to out/), or in it, or missing.
class ContainerParts : public HostWrites {
   protected:
    void SetUp() override {
        HostWrites::SetUp();
        ASSERT_EQ(mkdir(file("d").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(file("out").c_str(), 0755), 0);
    }
    e2e::run_result run(const std::string& image, const std::vector<std::string>& args,
                        const std::string& keys = "") {
        e2e::write_file(file("parts.toml"), "[drive.80]\nimage = \"" + image +
                                                "\"\ndpt = \"none\"\ncylinders_hidden = 0\n");
        e2e::run_options o;
        o.cwd = file("");
        o.input = keys;
        o.env["TABULYNX_MACHINE"] = file("parts.toml");
        return e2e::run_tabulynx(args, o);
    }
    // Moves d/name to out/name and links d/name to it.
    void link_out(const std::string& name) {
        ASSERT_EQ(rename(file("d/" + name).c_str(), file("out/" + name).c_str()), 0);
        ASSERT_EQ(symlink(("../out/" + name).c_str(), file("d/" + name).c_str()), 0);
    }
    std::string refusal(const std::string& part, const std::string& real) {
        return ": lies outside the folder of " + part + " (it is " + real + "); refused\n";
    }
};

const std::string UNREADABLE = "ERROR: Could not get drive parameters";

TEST_F(ContainerParts, AVmdkExtentLinkedOutOfItsFolderIsRefused) {
    if (!have("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    ASSERT_TRUE(shell("cd '" + file("") +
                      "' && qemu-img convert -q -f raw -O vmdk -o subformat=monolithicFlat "
                      "disk.img d/disk.vmdk"));
    // A link inside the folder is followed.
    ASSERT_EQ(rename(file("d/disk-flat.vmdk").c_str(), file("d/real-flat.vmdk").c_str()), 0);
    ASSERT_EQ(symlink("real-flat.vmdk", file("d/disk-flat.vmdk").c_str()), 0);
    EXPECT_EQ(run("d/disk.vmdk", {"80"}).code, 0);
    // One out of it is not, whatever it leads to.
    unlink(file("d/disk-flat.vmdk").c_str());
    ASSERT_EQ(rename(file("d/real-flat.vmdk").c_str(), file("d/disk-flat.vmdk").c_str()), 0);
    link_out("disk-flat.vmdk");
    e2e::run_result r = run("d/disk.vmdk", {"80", "-Ssaved2.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(UNREADABLE), std::string::npos) << r.out;
    char real[PATH_MAX];
    ASSERT_NE(realpath(file("out/disk-flat.vmdk").c_str(), real), nullptr);
    EXPECT_NE(r.err.find("tabulynx: drive 80: " + file("d/disk.vmdk") + ": extent " +
                         file("d/disk-flat.vmdk") + refusal(file("d/disk.vmdk"), real)),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(e2e::file_exists(file("saved2.txt")) &&
                 e2e::read_file(file("saved2.txt")).find("sector=") != std::string::npos);
}

// A split raw image: a segment linked out of the folder is neither read nor written; one
// missing in the middle ends the run as an unreadable image instead of reading a shorter disk.
TEST_F(ContainerParts, ASplitSegmentOutOfItsFolderOrMissingEndsTheRun) {
    if (!have("split"))
        GTEST_SKIP() << "split is not installed";
    ASSERT_TRUE(
        shell("cd '" + file("") + "' && split -d -a 3 --numeric-suffixes=1 -n 3 disk.img d/seg."));
    EXPECT_EQ(run("d/seg.001", {"80"}).code, 0);
    link_out("seg.002");
    std::string outside = e2e::read_file(file("out/seg.002"));
    e2e::run_result r = run("d/seg.001", {"80", "-Wedited.txt"}, "Y\nY\nY\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(UNREADABLE), std::string::npos) << r.out;
    char real[PATH_MAX];
    ASSERT_NE(realpath(file("out/seg.002").c_str(), real), nullptr);
    EXPECT_NE(
        r.err.find("tabulynx: drive 80: " + file("d/seg.002") + refusal(file("d/seg.001"), real)),
        std::string::npos)
        << r.err;
    EXPECT_EQ(e2e::read_file(file("out/seg.002")), outside);
    // Missing: the run ends, with the segment after the gap named.
    unlink(file("d/seg.002").c_str());
    r = run("d/seg.001", {"80"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(UNREADABLE), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(file("d/seg.001") +
                         ": a segment is missing after seg.001 (seg.003 lies beyond it)\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
