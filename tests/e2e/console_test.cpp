// Questions answered with one key into a redirected report and on a real terminal (a
// pseudo-terminal), which must be left as it was found. The answers through a pipe are case
// folders (tests/e2e/cases/console_pipe_*), run with ask_probe.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_program;

// Overlapping matches count too, since each search restarts one character after the last hit: "aa"
// is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A program on a pseudo-terminal; keys are typed one group at a time.
class PtySession {
   public:
    explicit PtySession(const std::vector<std::string>& args,
                        const std::string& binary = ASK_PROBE_BIN,
                        const std::vector<std::string>& env = {}) {
        struct termios t = {};
        t.c_iflag = ICRNL | IXON;
        t.c_oflag = OPOST | ONLCR;
        t.c_cflag = CS8 | CREAD | B38400;
        t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
        // cfmakeraw clears the input, output and local flags set above, so the ones the tests rely
        // on are set again below it. IXON is not among them and stays off; CREAD and the speed
        // survive.
        cfmakeraw(&t);
        t.c_iflag |= ICRNL;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
        // With ISIG on, these bytes make the terminal send SIGINT (Ctrl-C) and SIGQUIT (Ctrl-\),
        // which the interrupt test types.
        t.c_cc[VINTR] = 3;
        t.c_cc[VQUIT] = 0x1c;
        t.c_cc[VMIN] = 1;
        t.c_cc[VEOF] = 4;
        before_ = t;
        std::vector<std::string> argv_strings = {binary};
        // The child gets only this PATH and what the caller passes, so a LANG or drive setting of
        // the surrounding shell cannot change a result.
        std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin"};
        env_strings.insert(env_strings.end(), env.begin(), env.end());
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        // The child gets the pseudo-terminal as standard input, output and error and as its
        // controlling terminal, already in the state of before_.
        pid_ = forkpty(&master_, nullptr, &before_, nullptr);
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& s : argv_strings) argv.push_back(&s[0]);
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (auto& s : env_strings) envp.push_back(&s[0]);
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            // Reached only when execve fails. _exit ends the forked copy at once, so it does not
            // carry on running the tests.
            _exit(127);
        }
    }
    ~PtySession() {
        // A child that wait_exit has reaped must not be signalled, as its process number may
        // already belong to another process.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    // Reads what the program shows until the text appears (or a timeout).
    bool wait_for(const std::string& text, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The whole screen so far is searched, so text shown earlier matches at once. To wait for
        // a repeated question, a test must include the text before it.
        while (screen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[256];
                ssize_t n = read(master_, buf, sizeof buf);
                // On Linux, reading the master fails once the program has ended and its output is
                // used up, so no more can come.
                if (n <= 0)
                    return screen_.find(text) != std::string::npos;
                screen_.append(buf, static_cast<size_t>(n));
            }
        }
        return true;
    }
    // Keys typed before the program reads are type-ahead and discarded, so wait a moment.
    void type(const std::string& keys) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Returns the raw waitpid status for the W* macros, or -1 when the program still runs after 5
    // seconds; the destructor then kills it.
    int wait_exit() {
        int status = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            // A program whose output nobody reads could block on a full terminal buffer and never
            // exit.
            wait_for("\x01", 50);  // drain the output meanwhile
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    struct termios now() const {
        struct termios t;
        // On Linux the master reports the settings the program saw on its side, and still does
        // after the program has ended.
        tcgetattr(master_, &t);
        return t;
    }
    const struct termios& before() const { return before_; }
    const std::string& screen() const { return screen_; }

   private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    struct termios before_;
    // Never cleared, so count_of covers the whole session.
    std::string screen_;
};

void expect_same_terminal(const struct termios& a, const struct termios& b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
    EXPECT_EQ(a.c_cc[VTIME], b.c_cc[VTIME]);
}

TEST(ConsoleTerminal, ArrowKeyIsOneKeyAndTheTerminalIsRestored) {
    PtySession s({"Proceed?"});
    ASSERT_TRUE(s.wait_for("Proceed?"));
    // The up arrow sends three bytes. Taken as three keys it would bring three reminders; the
    // counts below allow one reminder and two showings of the question.
    s.type("\x1b[A");
    ASSERT_TRUE(s.wait_for("Y or N, please:\r\nProceed?"));
    s.type("y");
    ASSERT_TRUE(s.wait_for("answer=yes"));
    int status = s.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(count_of(s.screen(), "Proceed?"), 2u) << s.screen();
    EXPECT_EQ(count_of(s.screen(), "Y or N, please:"), 1u) << s.screen();
    expect_same_terminal(s.now(), s.before());
}

TEST(ConsoleTerminal, KeysAreNotEchoedAndNeedNoEnter) {
    PtySession s({"One?", "Two?"});
    ASSERT_TRUE(s.wait_for("One?"));
    // No Enter follows: in line mode the key would not reach the program, and the wait for the
    // second question would time out.
    s.type("n");
    ASSERT_TRUE(s.wait_for("Two?"));
    s.type("Y");
    ASSERT_TRUE(s.wait_for("answer=yes"));
    s.wait_exit();
    // Each answer shows once: the program's own echo, not the terminal's.
    EXPECT_NE(s.screen().find("One?N\r\nanswer=no"), std::string::npos) << s.screen();
    EXPECT_NE(s.screen().find("Two?Y\r\nanswer=yes"), std::string::npos) << s.screen();
}

TEST(ConsoleTerminal, KeysTypedAheadAreDiscarded) {
    PtySession s({"~", "Now?"});  // a second's work before the question
    // type sleeps 400 ms first, so the key arrives within that second.
    s.type("n");                  // typed meanwhile: discarded when the question comes
    ASSERT_TRUE(s.wait_for("Now?"));
    s.type("y");
    // Had the early n been kept, it would have answered the question with no.
    ASSERT_TRUE(s.wait_for("answer=yes"));
    s.wait_exit();
}

TEST(ConsoleTerminal, InterruptAtAQuestionLeavesTheTerminalAsItWas) {
    struct {
        const char* key;
        int signal;
    } cases[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}};
    for (auto& k : cases) {
        PtySession s({"Wait?"});
        ASSERT_TRUE(s.wait_for("Wait?"));
        s.type(k.key);
        int status = s.wait_exit();
        // The program must die of the signal itself; catching it and exiting with a code fails
        // here.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), k.signal);
        expect_same_terminal(s.now(), s.before());
    }
}

TEST(ConsoleTerminal, FunctionKeysOfTheLinuxConsoleAreOneKey) {
    PtySession s({"Ready?", "!"});
    ASSERT_TRUE(s.wait_for("Ready?"));
    // F1 on the Linux console. A reader that ends the sequence at the second bracket would leave
    // the A as another key, and the question would show a third time.
    s.type("\x1b[[A");
    ASSERT_TRUE(s.wait_for("Y or N, please:\r\nReady?"));
    s.type("y");
    ASSERT_TRUE(s.wait_for("Press ENTER..."));
    s.type("\r");
    s.wait_exit();
    EXPECT_EQ(count_of(s.screen(), "Ready?"), 2u) << s.screen();
}

// The dump marks bytes it cannot show with F9h, the PC's centred dot: a UTF-8 terminal shows
// that as U+2219, a file or pipe gets the byte itself.
TEST(ConsoleTerminal, UnshowableBytesAreCentredDotsOnUtf8Terminals) {
    e2e::temp_dir dir;
    e2e::make_image(dir.file("d.img"), 40960);
    std::vector<uint8_t> mbr = e2e::table_sector({});
    mbr[0] = 'A';
    mbr[1] = 0x01;
    e2e::put_sector(dir.file("d.img"), 0, mbr);
    // Stops after the A, because the two outputs encode the next three bytes (01 00 00)
    // differently.
    const std::string first_line = "  000  41 01 00 00  00 00 00 00  00 00 00 00  00 00 00 00  A";

    PtySession s({"80", "-V"}, TABULYNX_BIN,
                 {"TABULYNX_DRIVE_80=" + dir.file("d.img"), "LANG=C.UTF-8"});
    ASSERT_TRUE(s.wait_for(first_line + "\xE2\x88\x99\xE2\x88\x99\xE2\x88\x99 "));
    s.wait_exit();

    e2e::run_options o;
    o.env["TABULYNX_DRIVE_80"] = dir.file("d.img");
    // The same UTF-8 locale as on the terminal, so only the redirected output can account for the
    // plain F9h bytes.
    o.env["LANG"] = "C.UTF-8";
    e2e::run_result r = e2e::run_tabulynx({"80", "-V"}, o);
    EXPECT_NE(r.out.find(first_line + "\xF9\xF9\xF9 \xF9\xF9\xF9\xF9 "), std::string::npos)
        << r.out;
}

}  // namespace
