// The DOS facts the program asks for: its version, and whether two handles share a file.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pc/internal.h"

namespace {
uint8_t dos_major = 7, dos_minor = 10;
}

void set_dos_version(uint8_t major, uint8_t minor) {
    dos_major = major;
    dos_minor = minor;
}

void pc_dos_version(uint8_t* major, uint8_t* minor) {
    *major = dos_major;
    *minor = dos_minor;
}

bool pc_stdout_is_stderr() {
    struct stat out, err;
    if (fstat(1, &out) != 0 || fstat(2, &err) != 0)
        return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

namespace {
// The capture of standard output: the real one's duplicate and the temporary file.
int captured_stdout_fd = -1;
FILE* capture_file = nullptr;
}  // namespace

bool pc_begin_stdout_capture() {
    if (capture_file != nullptr)
        return true;
    fflush(stdout);
    FILE* file = tmpfile();
    if (file == nullptr)
        return false;
    int saved = dup(1);
    if (saved < 0 || dup2(fileno(file), 1) < 0) {
        if (saved >= 0)
            close(saved);
        fclose(file);
        return false;
    }
    captured_stdout_fd = saved;
    capture_file = file;
    return true;
}

std::string pc_end_stdout_capture() {
    if (capture_file == nullptr)
        return "";
    fflush(stdout);
    dup2(captured_stdout_fd, 1);
    close(captured_stdout_fd);
    captured_stdout_fd = -1;
    std::string text;
    rewind(capture_file);
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, capture_file)) > 0) text.append(buffer, n);
    fclose(capture_file);
    capture_file = nullptr;
    return text;
}

bool pc_stdout_captured() {
    return capture_file != nullptr;
}

namespace {

// The path with its links resolved; for a file that does not exist yet, its folder's resolved
// path and its own name. Empty when even the folder cannot be resolved.
std::string resolved_path(const char* path) {
    char buffer[PATH_MAX];
    if (realpath(path, buffer) != nullptr)
        return buffer;
    std::string text = path;
    size_t slash = text.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name.empty() || realpath(dir.c_str(), buffer) == nullptr)
        return "";
    return std::string(buffer) + (std::string(buffer) == "/" ? "" : "/") + name;
}

}  // namespace

bool pc_same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::string ra = resolved_path(a), rb = resolved_path(b);
    return !ra.empty() && ra == rb;
}

int pc_commit_file(FILE* f, const char* path) {
    if (fflush(f) != 0 || fsync(fileno(f)) != 0)
        return errno;
    std::string dir = path;
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    // Directories of some file systems cannot be synced; the file itself is.
    return err == EINVAL ? 0 : err;
}
