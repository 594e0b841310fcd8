// Placeholder for the partition table walk.
#include "ptable/ptable.h"

// Zeroed globals for the walk's state stand beside a walk function that leaves them untouched: it
// ignores its arguments, reads no sector and returns false_c, the header's value for a failed
// read.
uint32_t partition_logical_sect = 0;
uint32_t start_of_first_extended = 0;
parttable_s* pt = nullptr;
int16_t partition_table_bad = 0;
uint16_t biggest_head = 0, biggest_sector = 0, biggest_track = 0;
uint16_t extended_head = 0, extended_sector = 0, extended_track = 0;
uint32_t extended_relative_sect = 0;
int16_t num_partitions = 0;
int16_t num_boot_indicators_seen = 0;
uint32_t table_entry_start_LBA = 0;
boolean_t dont_save_more = false_c;
char question[150];

boolean_t display_partition_table(int16_t, int16_t, uint16_t, uint16_t, uint16_t, uint8_t*) {
    return false_c;
}
