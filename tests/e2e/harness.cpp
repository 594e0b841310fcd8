/*
 * Starts a program as a child process and collects its output, exit code and timeout state, and
 * builds and inspects the disk images such runs work on. A run goes through pipes, a fork and one
 * poll loop that feeds input while it drains both outputs, so neither side can block the other.
 * Table sectors are put together bottom-up: CHS triples are packed into entries, and entries are
 * laid into a 512-byte sector that can be written into an image. The tmpfs and loop device helpers
 * need root; they record a reason instead of throwing, so callers have to look at ok() first.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

void set_nonblock(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

run_result run_tabulynx(const std::vector<std::string>& args, const run_options& options) {
    return run_program(TABULYNX_BIN, args, options);
}

// Throws only when a pipe or the fork fails. A program that cannot be started shows up as an exit
// code instead: 126 when chdir fails, 127 when execve does.
run_result run_program(const std::string& binary, const std::vector<std::string>& args,
                       const run_options& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe");

    // The environment is built from nothing, so the child sees only these two, the sanitizer
    // options if set here, and options.env.
    std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin", "LANG=C"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = getenv(name))
            env_strings.push_back(std::string(name) + "=" + value);
    for (const auto& kv : options.env) env_strings.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // These pointers go into the strings' own storage, so env_strings must not grow or change from
    // here until execve. The same holds for argv_strings below.
    for (auto& s : env_strings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = {binary};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // When merged, nothing in the child keeps the write end of err_pipe, so the parent reads
        // end of file there at once and result.err stays empty.
        dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
        // The child must drop its copy of in_pipe[1] above all: while it held a write end of its
        // own standard input, it would never see end of file there.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // execve does not search PATH, and a relative binary path is resolved after the chdir,
        // against options.cwd.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent gives up the child's ends. With out_pipe[1] or err_pipe[1] still open here, read
    // would never return 0 and the loop below would run until the deadline.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A blocking write of input larger than the pipe's free space could hang while the child
    // itself waits for its output to be read.
    set_nonblock(in_pipe[1]);
    set_nonblock(out_pipe[0]);
    set_nonblock(err_pipe[0]);
    // A child may exit without reading its input; write then fails with EPIPE and the loop closes
    // in_fd, where the signal would end the test process. The setting is process-wide and stays
    // after the return.
    signal(SIGPIPE, SIG_IGN);

    run_result result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    char buf[65536];
    // Ends when both outputs reach end of file; unsent input alone does not keep it going.
    while (out_fd >= 0 || err_fd >= 0) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        int wait_ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        pollfd fds[3];
        int n = 0;
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0)
            fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0)
            fds[n++] = {err_fd, POLLIN, 0};
        // An interrupted poll goes round again, which also checks the deadline anew.
        if (poll(fds, n, wait_ms) < 0)
            continue;
        for (int i = 0; i < n; i++) {
            // POLLHUP arrives here too, without being asked for, and leads to the read that
            // returns 0.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t w =
                    write(in_fd, options.input.data() + written, options.input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                if (w < 0 || written == options.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
            } else {
                ssize_t r = read(fds[i].fd, buf, sizeof buf);
                if (r > 0) {
                    (fds[i].fd == out_fd ? result.out : result.err)
                        .append(buf, static_cast<size_t>(r));
                } else if (r == 0 || (r < 0 && errno != EAGAIN)) {
                    close(fds[i].fd);
                    (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
                }
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    if (out_fd >= 0)
        close(out_fd);
    if (err_fd >= 0)
        close(err_fd);
    // After a timeout the status is that of the SIGKILL, so code becomes 128 + 9 = 137.
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.code = 128 + WTERMSIG(status);
    return result;
}

void make_image(const std::string& path, uint64_t sectors, uint32_t sector_bytes) {
    if (!fixture::make_image(path, sectors, sector_bytes))
        throw std::runtime_error("cannot make " + path);
}

// The file must already exist, as open is not told to create it. LBA 2 goes to byte offset 1024.
void put_sector(const std::string& path, uint64_t lba, const std::vector<uint8_t>& bytes) {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    ssize_t w = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(lba * 512));
    close(fd);
    if (w != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write " + path);
}

// A sector that is not wholly inside the file gives a short read, and so an exception.
std::vector<uint8_t> get_sector(const std::string& path, uint64_t lba) {
    std::vector<uint8_t> bytes(512);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    ssize_t r = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(lba * 512));
    close(fd);
    if (r != 512)
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

// 128 stands for a shell that did not exit normally.
int quiet_shell(const std::string& command) {
    int status = system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

scratch_mount::scratch_mount(const std::string& size) {
    if (geteuid() != 0) {
        why_ = "mounting a tmpfs needs root";
        return;
    }
    mounted_ = quiet_shell("mount -t tmpfs -o size=" + size + " tmpfs '" + dir_.path() + "'") == 0;
    if (!mounted_)
        why_ = "mount -t tmpfs failed";
}

// The body runs before dir_ is destroyed, so the unmount comes before the directory's own cleanup.
scratch_mount::~scratch_mount() {
    if (mounted_ && quiet_shell("umount '" + dir_.path() + "'") != 0)
        fprintf(stderr, "could not unmount %s\n", dir_.path().c_str());
}

bool scratch_mount::make_read_only() {
    return mounted_ && quiet_shell("mount -o remount,ro '" + dir_.path() + "'") == 0;
}

loop_device::loop_device(const std::string& image) {
    if (geteuid() != 0) {
        why_ = "attaching a loop device needs root";
        return;
    }
    // With standard error joined in, text holds either the device path or losetup's message, which
    // then goes into why_.
    std::string cmd = "losetup --find --show '" + image + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        why_ = "cannot run losetup";
        return;
    }
    char buf[512] = {};
    std::string text;
    while (fgets(buf, sizeof buf, p) != nullptr) text += buf;
    int status = pclose(p);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (status == 0 && text.compare(0, 9, "/dev/loop") == 0)
        path_ = text;
    else
        why_ = "losetup --find --show failed: " + text;
}

loop_device::~loop_device() {
    if (!path_.empty() && quiet_shell("losetup -d '" + path_ + "'") != 0)
        fprintf(stderr, "could not detach %s\n", path_.c_str());
}

// Reads and discards the numbers before the wanted one: index 2 takes three extractions. Call it
// only when ok(), since name() throws on an empty path_.
uint64_t loop_device::stat_field(int index) const {
    std::istringstream fields(read_file("/sys/block/" + name() + "/stat"));
    uint64_t v = 0;
    for (int i = 0; i <= index; i++) fields >> v;
    return v;
}

// The data parts of a file as [start, end) byte ranges.
static std::vector<std::pair<off_t, off_t>> data_ranges(int fd, off_t size) {
    std::vector<std::pair<off_t, off_t>> ranges;
    off_t at = 0;
    while (at < size) {
        // Fails when only a hole is left up to the end of the file, which ends the list. A file
        // system that does not track holes reports the whole file as one data range.
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0)
            break;
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            hole = size;
        ranges.push_back({data, hole});
        at = hole;
    }
    return ranges;
}

bool same_contents(const std::string& a, const std::string& b) {
    int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    struct stat sa, sb;
    same = same && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    if (same) {
        std::vector<std::pair<off_t, off_t>> ranges = data_ranges(fa, sa.st_size);
        std::vector<std::pair<off_t, off_t>> more = data_ranges(fb, sb.st_size);
        // The data parts of both files are needed: a range that is a hole in one may hold nonzero
        // bytes in the other. What lies outside both lists reads as zeros on either side.
        // Overlapping ranges are merely compared twice.
        ranges.insert(ranges.end(), more.begin(), more.end());
        std::vector<char> x(1 << 16), y(1 << 16);
        for (const auto& r : ranges) {
            for (off_t at = r.first; same && at < r.second;) {
                // A range of 100000 bytes is compared as 65536 and then 34464. Equal sizes,
                // checked above, let both reads return the full n.
                size_t n = static_cast<size_t>(std::min<off_t>(r.second - at, 1 << 16));
                same = pread(fa, x.data(), n, at) == static_cast<ssize_t>(n) &&
                       pread(fb, y.data(), n, at) == static_cast<ssize_t>(n) &&
                       memcmp(x.data(), y.data(), n) == 0;
                at += static_cast<off_t>(n);
            }
        }
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

// Appends the lowest byte first: 33998 = 84CEh becomes CE 84 00 00.
static void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

std::vector<uint8_t> raw_entry(uint8_t boot_ind, const uint8_t begin[3], uint8_t sys_ind,
                               const uint8_t end[3], uint32_t relative_sect,
                               uint32_t number_of_sect) {
    std::vector<uint8_t> v = {boot_ind, begin[0], begin[1], begin[2],
                              sys_ind,  end[0],   end[1],   end[2]};
    put32(v, relative_sect);
    put32(v, number_of_sect);
    return v;
}

std::vector<uint8_t> entry(uint8_t boot_ind, chs begin, uint8_t sys_ind, chs end,
                           uint32_t relative_sect, uint32_t number_of_sect) {
    // The second byte carries cylinder bits 8 and 9 above the six sector bits. For 1023/0/1, 1023
    // >> 2 = FFh, masked to C0h and joined with 1, gives C1h, so the triple is 00 C1 FF. Higher
    // cylinder bits are lost, so callers clamp large cylinders themselves.
    auto pack = [](chs t, uint8_t out[3]) {
        out[0] = static_cast<uint8_t>(t.h);
        out[1] = static_cast<uint8_t>(((t.c >> 2) & 0xC0) | (t.s & 0x3F));
        out[2] = static_cast<uint8_t>(t.c);
    };
    uint8_t b[3], e[3];
    pack(begin, b);
    pack(end, e);
    return raw_entry(boot_ind, b, sys_ind, e, relative_sect, number_of_sect);
}

std::vector<uint8_t> table_sector(const std::vector<std::vector<uint8_t>>& entries,
                                  bool signature) {
    std::vector<uint8_t> s(512, 0);
    // Entries past the fourth are ignored and missing ones stay zero. The fourth starts at 446 +
    // 48 = 494 and ends at 509, just before the signature, provided each entry is 16 bytes long.
    for (size_t k = 0; k < entries.size() && k < 4; k++)
        std::copy(entries[k].begin(), entries[k].end(),
                  s.begin() + 446 + 16 * static_cast<long>(k));
    if (signature) {
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    return s;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream s(text);
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

}  // namespace e2e
