// The drive changed by someone else between the showing of a sector and the answer: just
// before each write the sector is read again, and one that is no longer what was shown is
// shown as it is now and not written. The questions are answered one at a time through a
// pipe, the image changed while a question waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_e2e;

const std::string SECTOR_QUESTION =
    "Write new data to hard disk? (data WILL be written immediately if you say Y)";

// tabulynx running in a folder with its three streams on pipes, answered step by step.
class dialogue {
   public:
    dialogue(const std::string& dir, const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
            return;
        std::vector<std::string> strings = {TABULYNX_BIN};
        strings.insert(strings.end(), args.begin(), args.end());
        std::string machine = "TABULYNX_MACHINE=" + dir + "/machine.toml";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            for (std::string& s : strings) argv.push_back(&s[0]);
            argv.push_back(nullptr);
            char path[] = "PATH=/usr/bin:/bin", lang[] = "LANG=C";
            char* envp[] = {path, lang, &machine[0], nullptr};
            execve(argv[0], argv.data(), envp);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~dialogue() {
        if (pid_ > 0 && !finished_)
            finish();
    }
    // Waits until standard error holds text for the count-th time; false after 20 s or
    // when the program ends first.
    bool wait_for(const std::string& text, int count = 1) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (occurrences(text) < count) {
            if (std::chrono::steady_clock::now() > deadline || !pump(200))
                return occurrences(text) >= count;
        }
        return true;
    }
    void send(const std::string& keys) {
        if (write(in_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            ADD_FAILURE() << "could not send the keys";
    }
    // Ends the input and waits for the program's end.
    e2e::run_result finish() {
        finished_ = true;
        close(in_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pump(200) && std::chrono::steady_clock::now() < deadline) {
        }
        int status = 0;
        if (out_ >= 0 || err_ >= 0)
            kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result_;
    }

   private:
    int occurrences(const std::string& text) const {
        int n = 0;
        for (size_t at = result_.err.find(text); at != std::string::npos;
             at = result_.err.find(text, at + 1))
            n++;
        return n;
    }
    // Reads what the program wrote within ms; false once both streams have ended.
    bool pump(int ms) {
        pollfd fds[2];
        int n = 0;
        if (out_ >= 0)
            fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0)
            fds[n++] = {err_, POLLIN, 0};
        if (n == 0)
            return false;
        if (poll(fds, n, ms) <= 0)
            return true;
        for (int i = 0; i < n; i++) {
            if (fds[i].revents == 0)
                continue;
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            bool is_out = fds[i].fd == out_;
            if (r > 0) {
                (is_out ? result_.out : result_.err).append(buf, static_cast<size_t>(r));
            } else {
                close(fds[i].fd);
                (is_out ? out_ : err_) = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool finished_ = false;
    e2e::run_result result_;
};

class WriteRace : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(drive.run({"80", "-Ssaved.txt"}).code, 0);
        saved = e2e::read_file(drive.path("saved.txt"));
    }
    // The image's sector as another program leaves it: table 2 with its type set to 83.
    void change_table2_behind_its_back() {
        bytes_t t = e2e::get_sector(drive.image(), TABLE2_LBA);
        t[446 + 4] = 0x83;
        e2e::put_sector(drive.image(), TABLE2_LBA, t);
    }
    drive_fixture drive;
    std::string saved;
};

const std::string TABLE2_CHANGED =
    "Error: sector=20160 (c=20, h=0, s=1) of drive 80 changed since it was shown; NOT written.\n";

TEST_F(WriteRace, ASectorChangedWhileItsQuestionWaitsIsNotWritten) {
    e2e::write_file(drive.path("edited.txt"),
                    replace_once(saved, "1BE  00 01 01 14 06", "1BE  00 01 01 14 0B"));
    dialogue d(drive.path(""), {"80", "-Wedited.txt"});
    d.send("Y\n\n");  // the whole file, then the pause after the equal MBR
    ASSERT_TRUE(d.wait_for(SECTOR_QUESTION));
    change_table2_behind_its_back();
    std::string changed = drive.image_bytes();
    d.send("Y");
    e2e::run_result r = d.finish();
    EXPECT_EQ(r.code, 1);
    // Shown as it is now (entry 1 of type 83), then the one line, on the console as well.
    std::string tail = from_marker(r.out, SECTOR_QUESTION + "Y\n");
    size_t now = tail.find(
        "The drive's sector is now:\nsector=20160 (c=20, h=0, s=1)\n"
        "00  01 01 14  83  0F 3F 27");
    EXPECT_NE(now, std::string::npos) << tail;
    EXPECT_LT(now, tail.find(TABLE2_CHANGED)) << tail;
    EXPECT_EQ(r.out.find("Sector written"), std::string::npos);
    EXPECT_NE(r.err.find(SECTOR_QUESTION + "Y\n" + TABLE2_CHANGED), std::string::npos) << r.err;
    EXPECT_EQ(drive.image_bytes(), changed);
}

// Table 2 changed while the question on the MBR waits: the MBR is written; table 2, shown
// afterwards as the walk read it, is not.
TEST_F(WriteRace, ASectorChangedBeforeItIsShownIsNotWrittenEither) {
    std::string both =
        replace_once(replace_once(saved, "1BE  80 01 01 00 06", "1BE  00 01 01 00 06"),
                     "1BE  00 01 01 14 06", "1BE  00 01 01 14 0B");
    e2e::write_file(drive.path("both.txt"), both);
    dialogue d(drive.path(""), {"80", "-Wboth.txt"});
    d.send("Y");
    ASSERT_TRUE(d.wait_for(SECTOR_QUESTION));
    change_table2_behind_its_back();
    d.send("Y");
    ASSERT_TRUE(d.wait_for(SECTOR_QUESTION, 2));
    d.send("Y");
    e2e::run_result r = d.finish();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Sector written (d=80, c=0, h=0, s=1), rc=0\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(TABLE2_CHANGED), std::string::npos) << r.out;
    bytes_t mbr = e2e::get_sector(drive.image(), 0),
            t2 = e2e::get_sector(drive.image(), TABLE2_LBA);
    EXPECT_EQ(mbr[446], 0x00);
    EXPECT_EQ(t2[446 + 4], 0x83);
}

// A change to a sector the write does not touch stops nothing.
TEST_F(WriteRace, AChangeElsewhereOnTheDriveStopsNothing) {
    e2e::write_file(drive.path("edited.txt"),
                    replace_once(saved, "1BE  00 01 01 14 06", "1BE  00 01 01 14 0B"));
    dialogue d(drive.path(""), {"80", "-Wedited.txt"});
    d.send("Y\n\n");
    ASSERT_TRUE(d.wait_for(SECTOR_QUESTION));
    e2e::put_sector(drive.image(), TABLE2_LBA + 1, bytes_t(512, 0xE5));
    d.send("Y");
    e2e::run_result r = d.finish();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Sector written (d=80, c=20, h=0, s=1), rc=0\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(e2e::get_sector(drive.image(), TABLE2_LBA)[446 + 4], 0x0B);
}

}  // namespace
