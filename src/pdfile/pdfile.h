// Partition data files: the text file form of the captured table sectors, its reader, the
// geometry fix-up and the write-back to the drive, each under the drive's geometry that the
// examination hands it (or, for a file looked at on its own, the file's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "gpt/gpt.h"
#include "ptable/ptable.h"
#include "types.h"

// The writer, the fix-up and the write-back report and place each entry from its node's own
// sector and start_of_first_extended, the walk's start of the first extended partition
// (table_cursor_s).

// ---- The GPT's sectors in the file --------------------------------------------------------
//
// After the MBR chain's blocks a file saved from a GPT disk holds the GPT's sectors as blocks
// of the same form: the primary header (always at LBA 1), the primary entry array, the backup
// entry array and the backup header, each block's commentary beginning with "; GPT ". The
// first such block at LBA 1 begins them; their roles follow from their order
// (gpt_roles_by_position). A file without them (every file of a DOS disk, and a hand-made
// file with a table at LBA 1) is what it always was.

// The cylinder, head and sector of a GPT sector's line.
struct gpt_line_address_s {
    int16_t track;
    int16_t head;
    int16_t sect;
};

// The line's (c, h, s) for a GPT sector at lba: its place under the geometry where the LBA
// has 32 bits and its cylinder fits the line's 16-bit field (below 32768), as a chain table's
// line would say; beyond that (c=0, h=0, s=0), which names no sector (sectors count from 1):
// GPT sectors are read and written by their LBA, and the line's three numbers are commentary.
gpt_line_address_s gpt_line_address(const geometry_s& geometry, uint64_t lba);

// The GPT's sectors as a file holds them: each with its role, and the address of its line.
struct file_gpt_s {
    gpt_sectors_t sectors;
    std::vector<gpt_line_address_s> lines;  // one per sector
};

// 0 when the file's GPT sectors are the drive's (drive_gpt, read from the drive): the same
// places in the same order and the same bytes; 1 otherwise. A line's (c, h, s) is commentary
// (GPT sectors are addressed by LBA), so a file saved under another geometry compares alike.
int16_t compare_gpt_data(const geometry_s& geometry, const gpt_sectors_t& drive_gpt,
                         const file_gpt_s& file_gpt);

// After compare_gpt_data found them different: one line for each pair that differs, naming
// the sector and what it holds ("primary entry array, LBA 2: entries 1 and 3 differ"), and
// one for each sector only one side has.
void print_gpt_data_differences(const geometry_s& geometry, const gpt_sectors_t& drive_gpt,
                                const file_gpt_s& file_gpt);

// ---- The file ------------------------------------------------------------------------------

// A partition data file that a run reads or writes: the open file, and its name as the
// messages give it (escaped).
struct pdfile_s {
    FILE* file = nullptr;
    const char* name = nullptr;
};

// Writes the list to the save file (-S, -F), and after it the GPT's sectors (gpt: null or
// empty for none); its header says FIXED when fixed is set (-F). True when it was all written
// (a failure is told, and fails the run); false without a file.
boolean_t write_partition_data(const pdfile_s& save, boolean_t fixed, const geometry_s& geometry,
                               uint32_t start_of_first_extended, int16_t drive,
                               const saved_sector_s* sectors, const gpt_sectors_t* gpt = nullptr);

// Writes the list, and the GPT's sectors (null or empty: none), as a partition data file to
// out and flushes it: 0, or the error number of the failure (-1 when the system gave none).
// The header says FIXED when fixed is set.
int write_partition_file(FILE* out, const geometry_s& geometry, uint32_t start_of_first_extended,
                         int16_t drive, const saved_sector_s* sectors, boolean_t fixed,
                         const gpt_sectors_t* gpt = nullptr);

// Loads the load file in (-T, -W) into a list, and its GPT sectors into gpt (null: they are
// passed over), warning where the header's geometry differs from the drive's; false, after its
// one message, when the file is unusable (false without a file).
boolean_t read_partition_data(FILE* in, const geometry_s& geometry, saved_sector_s** sectors,
                              file_gpt_s* gpt = nullptr);

// The same for a file looked at on its own (tabulynx-map): the geometry in the file's header
// is handed back in file_geometry (a fresh geometry with its three maxima), without a warning
// and without the "dbg:" line; the GPT's sectors are loaded into gpt (null: passed over). A
// refused file gives the same message and false, and leaves file_geometry alone.
boolean_t read_partition_data_in_its_geometry(FILE* in, saved_sector_s** sectors,
                                              geometry_s* file_geometry, file_gpt_s* gpt = nullptr);

// Re-encodes every node's address and every entry's CHS for the geometry in use (-F). With
// keep_protective_entry (the MBR was judged by a valid GPT's rules) the Master Boot Record's EEh
// entry keeps its C/H/S: they are the GPT's convention, not the BIOS geometry's.
boolean_t fix_partition_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                             int16_t drive, saved_sector_s* sectors,
                             boolean_t keep_protective_entry = false_c);

// ---- The write-back (-W) --------------------------------------------------------------------
//
// One session per drive, every host step in one order: the drive's lock, taken before its
// tables are read for the comparison (lock_drive_for_write_back); once the comparison found the
// load file different (write_back_loaded_data), the drive's partitions in use and a partition
// device named, and the last question; then each unit shown and asked on its own: the file's
// GPT copies first (the backup before the primary), then the chain's sectors. At the first
// unit confirmed the drive is readied for writes and the undo file written (beside the load
// file, named after it); just before each unit's write it is read again and must still be what
// was shown; after the last, the kernel is told of the new table.

// Locks the drive for the write-back: no other program changes its tables between what is
// shown and what is written. One that holds the lock ends the run (fatal_exit) before anything
// is shown.
void lock_drive_for_write_back(int16_t drive);

// The write-back of the loaded list (sectors, and the file's GPT sectors gpt) from the
// partitions-in-use and partition-device warnings and the last question on: after a yes,
// restore_partition_data. load_name: the load file's name, which the undo file's begins with.
void write_back_loaded_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                            int16_t drive, const saved_sector_s* drive_sectors,
                            const saved_sector_s* sectors, const char* load_name,
                            const file_gpt_s* gpt, const std::vector<uint32_t>* table_lbas);

// The session's units, after the last question (write_back_loaded_data calls it): shows each
// loaded sector beside the drive's sector at the same place of drive_sectors (the walk's
// list), or, past that list's end, beside the drive's sector at the line's own address, and
// writes it after its own confirmation, if the drive still holds what was shown there; the
// undo file is written at the first confirmed write (named after load_name), and the kernel
// told at the end. partition_warned: the run said before its first question that the drive is
// a partition of a disk; without that, sector 0 of a partition is not written.
// The file's GPT sectors (gpt: null or empty for none) go first, one question per copy, the
// backup copy before the primary; none is written over LBA 0 or a table sector of the file's
// chain, of drive_sectors or of table_lbas (every table the walk read, saved or not; null:
// none besides drive_sectors).
void restore_partition_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                            int16_t drive, const saved_sector_s* drive_sectors,
                            const saved_sector_s* sectors, boolean_t partition_warned,
                            const char* load_name, const file_gpt_s* gpt = nullptr,
                            const std::vector<uint32_t>* table_lbas = nullptr);
