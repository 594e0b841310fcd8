// Partition data files: the text file form of the captured table sectors, its reader, the
// geometry fix-up and the write-back to the drive, each under the drive's geometry that the
// examination hands it (or, for a file looked at on its own, the file's).
#pragma once

#include <cstdint>
#include <cstdio>

#include "ptable/ptable.h"
#include "types.h"

// The writer, the fix-up and the write-back report and place each entry from its node's own
// sector and start_of_first_extended, the walk's start of the first extended partition
// (table_cursor_s).

// Writes the list to the save file (-S, -F).
void write_partition_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                          int16_t drive, const saved_sector_s* sectors);

// Writes the list as a partition data file to out and flushes it: 0, or the error number of
// the failure (-1 when the system gave none). The header says FIXED when fixed is set.
int write_partition_file(FILE* out, const geometry_s& geometry, uint32_t start_of_first_extended,
                         int16_t drive, const saved_sector_s* sectors, boolean_t fixed);

// Loads the load file into a list, warning where the header's geometry differs from the
// drive's; false, after its one message, when the file is unusable.
boolean_t read_partition_data(const geometry_s& geometry, saved_sector_s** sectors);

// The same for a file looked at on its own (tabulynx-map): the geometry in the file's header
// is handed back in file_geometry (a fresh geometry with its three maxima), without a warning
// and without the "dbg:" line. A refused file gives the same message and false, and leaves
// file_geometry alone.
boolean_t read_partition_data_in_its_geometry(saved_sector_s** sectors, geometry_s* file_geometry);

// Re-encodes every node's address and every entry's CHS for the geometry in use (-F).
boolean_t fix_partition_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                             int16_t drive, saved_sector_s* sectors);

// Shows each loaded sector beside the drive's sector at the same place of drive_sectors (the
// walk's list), or, past that list's end, beside the drive's sector at the line's own
// address, and writes it after its own confirmation (-W), if the drive still holds what was
// shown there. partition_warned: the run said before its first question that the drive is a
// partition of a disk; without that, sector 0 of a partition is not written.
void restore_partition_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                            int16_t drive, const saved_sector_s* drive_sectors,
                            const saved_sector_s* sectors, boolean_t partition_warned);
