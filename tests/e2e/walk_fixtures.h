// Fixtures of the partition table walk tests: machine files, hand-made chains of tables on
// sparse images, the part of a report that the walk prints, and sfdisk/parted images.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace walk {

// One drive 80h with a given logical geometry, as a machine file.
struct machine_setup {
    std::string geometry = "20/16/63";
    int cylinders_hidden = 0;
    bool ebios = false;
    std::string dpt = "none";
    std::string extra;                  // further lines of [drive.80], e.g. "head_bits = 6"
    std::vector<uint32_t> faulty_lbas;  // reads of these fail with status 10h
};

// Writes machine.toml beside the image and returns its path.
std::string write_machine(const e2e::temp_dir& dir, const std::string& image,
                          const machine_setup& setup);

// Runs "tabulynx args..." on the machine, answering questions from input.
e2e::run_result run_on(const std::string& machine, const std::vector<std::string>& args,
                       const std::string& input = "");

// The report from the first table on ("Partition table on track 0, ..."); empty when absent.
std::string walk_report(const std::string& out);

// Sectors to put on an image, by LBA.
typedef std::map<uint64_t, std::vector<uint8_t>> sector_map;

// Writes a sparse image of the given size with the sectors on it.
void make_disk(const std::string& path, uint64_t sectors, const sector_map& content);

// The clean DOS-style chain on 20/16/63 (1008 sectors per cylinder, 20160 sectors): an active
// FAT16 primary on cylinders 0-4 and an extended partition on 5-19 holding three logical
// drives of five cylinders each, their tables at cylinders 5, 10 and 15, head 0, sector 1.
const uint64_t DOS_CHAIN_SECTORS = 20160;
sector_map dos_chain();

// The note of a table whose partitions begin on 1 MiB boundaries, as today's partitioning
// tools lay them out, instead of the cylinder-boundary findings.
extern const char* const ALIGNED_NOTE;

// Counts the occurrences of needle in text.
int count_of(const std::string& text, const std::string& needle);

// The walk's report cut into one block per table, each from its "Partition table on track"
// line up to the next one; the last block runs to the end.
std::vector<std::string> table_blocks(const std::string& out);

// The tables of an image's chain as the on-disk format defines them: the MBR, then each
// extended boot record, found by following the link entries from the image's bytes alone.
std::vector<uint64_t> chain_table_lbas(const std::string& image);

// One partition as sfdisk --json lists it.
struct tool_partition {
    uint64_t start = 0, size = 0;
    std::string type;
};

// Whether sfdisk is installed; sfdisk --json of an image.
bool have_sfdisk();
bool have_parted();
std::vector<tool_partition> sfdisk_partitions(const std::string& image);

// The partitions as "parted -m unit s print" lists them (parted lists every logical drive;
// sfdisk stops at partition number 60). Types are left empty.
std::vector<tool_partition> parted_partitions(const std::string& image);

// Runs a shell command; true when it exits with 0. Output goes to the test log.
bool shell(const std::string& command);

}  // namespace walk
