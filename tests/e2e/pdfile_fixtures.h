// Fixtures of the partition data file tests: a small drive with a two-table chain, its
// machine file, and the runs of tabulynx on it.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace pdfile_e2e {

typedef std::vector<uint8_t> bytes_t;

// 40 cylinders of 16 heads and 63 sectors (20 MiB), no parameter table, no hidden cylinder:
// the BIOS and the EBIOS both report 39/15/63, so the examination asks nothing.
const uint64_t DRIVE_SECTORS = 40 * 16 * 63;
const uint32_t TABLE2_LBA = 20 * 1008;  // cylinder 20, head 0, sector 1

// Master Boot Record: boot code, a FAT16 partition on cylinders 0-19 (active), and an
// extended partition on cylinders 20-39.
bytes_t mbr_sector();
// The table of the extended partition: one FAT16 partition on cylinders 20-39.
bytes_t table2_sector();

// The entry reports of those tables under 39/15/63, as the report of one entry prints them.
extern const char* const MBR_ENTRIES;
extern const char* const TABLE2_ENTRIES;

// A temporary directory with disk.img (the chain above) and machine.toml.
class drive_fixture {
   public:
    // extra_drive_keys are added to the [drive.80] table; extra_toml after it.
    explicit drive_fixture(const std::string& extra_drive_keys = "",
                           const std::string& extra_toml = "");
    std::string path(const std::string& name) const { return dir_.file(name); }
    std::string image() const { return dir_.file("disk.img"); }
    std::string image_bytes() const { return e2e::read_file(image()); }
    // Rewrites the machine file (the image stays).
    void set_machine(const std::string& extra_drive_keys, const std::string& extra_toml = "");
    // Runs tabulynx in the directory with the machine file and the keys on standard input.
    e2e::run_result run(const std::vector<std::string>& args, const std::string& keys = "") const;
    // The names of the directory's files that begin with prefix, in name order.
    std::vector<std::string> files_starting(const std::string& prefix) const;

   private:
    e2e::temp_dir dir_;
};

// The line that names an undo file in the report, and the one undo file of a load file in the
// directory (empty unless there is exactly one, which the test then checks).
std::string undo_line(const std::string& name);
std::string the_undo_file(const drive_fixture& drive, const std::string& load_file);

// The image's bytes with one sector replaced.
std::string with_sector(std::string image, uint64_t lba, const bytes_t& sector);

// The text from the first occurrence of marker to the end; empty when it is absent.
std::string from_marker(const std::string& text, const std::string& marker);

// Replaces the one occurrence of what in text; the test fails if there is not exactly one.
std::string replace_once(const std::string& text, const std::string& what, const std::string& by);

// Text with every newline written as CR LF.
std::string dos_lines(const std::string& text);

}  // namespace pdfile_e2e
