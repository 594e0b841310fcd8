// Runs the built tabulynx binary on fixture images and machine files, and builds the fixtures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace e2e {

struct run_result {
    std::string out;  // standard output
    std::string err;  // standard error (empty when merged into out)
    int code = -1;    // exit code; 128 + signal when killed
    bool timed_out = false;
};

struct run_options {
    std::map<std::string, std::string> env;  // the whole environment, besides PATH and LANG=C
    std::string input;                       // standard input, then end of file
    bool merge_stderr = false;               // standard error to the same pipe as standard output
    std::string cwd;                         // working directory; empty: the current one
    int timeout_seconds = 30;
};

// Runs tabulynx with the arguments (argv[0] is added).
run_result run_tabulynx(const std::vector<std::string>& args, const run_options& options);
// The same for another program of the build.
run_result run_program(const std::string& binary, const std::vector<std::string>& args,
                       const run_options& options);

// The shared fixture's temporary directory and files (tests/support/fixture.h).
using fixture::file_exists;
using fixture::read_file;
using fixture::temp_dir;
using fixture::write_file;

// A sparse image of the given number of 512-byte sectors (all zeros); throws when it cannot be
// made.
void make_image(const std::string& path, uint64_t sectors, uint32_t sector_bytes = 512);
// Writes 512 bytes at the given LBA of an image (without growing it past its size).
void put_sector(const std::string& path, uint64_t lba, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> get_sector(const std::string& path, uint64_t lba);

// Whether two files hold the same bytes, holes counting as zeros; fast on sparse images, whose
// data parts alone are read.
bool same_contents(const std::string& a, const std::string& b);

// Runs a shell command, its output thrown away; its exit code.
int quiet_shell(const std::string& command);

// A small tmpfs mounted on a fresh directory for the object's life (needs root); ok() tells
// whether it could be mounted, and why() why not.
class scratch_mount {
   public:
    explicit scratch_mount(const std::string& size);
    ~scratch_mount();
    scratch_mount(const scratch_mount&) = delete;
    scratch_mount& operator=(const scratch_mount&) = delete;
    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
    // Makes the file system read-only; false when the kernel refuses.
    bool make_read_only();

   private:
    temp_dir dir_;
    bool mounted_ = false;
    std::string why_;
};

// A loop device over an image for the object's life, detached afterwards; ok() tells whether
// one could be attached, and why() why not.
class loop_device {
   public:
    explicit loop_device(const std::string& image);
    ~loop_device();
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }     // "/dev/loop3"
    std::string name() const { return path_.substr(5); }  // "loop3"
    // A number of the device's statistics (/sys/block/NAME/stat): 2 is sectors read.
    uint64_t stat_field(int index) const;

   private:
    std::string path_;
    std::string why_;
};

// A packed CHS triple as a partition entry stores it (DH, CL, CH).
struct chs {
    unsigned c, h, s;
};

// One 16-byte entry.
std::vector<uint8_t> entry(uint8_t boot_ind, chs begin, uint8_t sys_ind, chs end,
                           uint32_t relative_sect, uint32_t number_of_sect);
// The same from raw begin and end bytes (DH CL CH each).
std::vector<uint8_t> raw_entry(uint8_t boot_ind, const uint8_t begin[3], uint8_t sys_ind,
                               const uint8_t end[3], uint32_t relative_sect,
                               uint32_t number_of_sect);

// A table sector: up to four entries at 446, and the signature 55 AA unless told otherwise.
std::vector<uint8_t> table_sector(const std::vector<std::vector<uint8_t>>& entries,
                                  bool signature = true);

// Splits text into lines (without their newlines), for comparing reports.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace e2e
