/*
 * Gives tests real files to work on, under a uniquely named directory whose lifetime is that of
 * its temp_dir object; a failed setup or write throws, while make_image reports failure by its
 * result.
 */
#include "fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fixture {

temp_dir::temp_dir() {
    // An empty TMPDIR counts as unset; otherwise the directory would land in the root.
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tabulynx-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp");
    path_ = buf.data();
}

temp_dir::~temp_dir() {
    std::error_code error;
    // The error_code overload reports failure without a filesystem_error, which would terminate
    // the program if it left a destructor.
    std::filesystem::remove_all(path_, error);
    if (error)
        fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), error.message().c_str());
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool make_image(const std::string& path, uint64_t sectors, uint32_t sector_bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // The product is 64-bit because sectors is: 8388608 sectors of 512 bytes give 4294967296, not
    // 0.
    bool made = ftruncate(fd, static_cast<off_t>(sectors * sector_bytes)) == 0;
    close(fd);
    return made;
}

}  // namespace fixture
