// Placeholder for the partition table code.
#include "ptable/ptable.h"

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
const char* const caption1 = "    Beg_CHS_  Sys End_CHS_\n";
const char* const caption2L = "__  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______\n";

void split_CHSs(const partrec_s*, uint16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*) {}
boolean_t is_LBA_only(const partrec_s*) { return false_c; }
boolean_t is_extd_type(uint8_t) { return false_c; }
boolean_t all_zeros(const partrec_s*) { return false_c; }
uint32_t calc_logical_start_sect(const partrec_s*, int16_t, uint32_t, uint32_t) { return 0; }
const char* partitiontype(uint8_t) { return "????"; }
boolean_t print_table_entry(FILE*, int16_t, const partrec_s*) { return false_c; }
void dump_a_sector(const uint8_t*) {}
void dump_sector_at_LBA(int16_t, uint32_t, boolean_t) {}
boolean_t display_partition_table(int16_t, int16_t, uint16_t, uint16_t, uint16_t, uint8_t*) {
    return false_c;
}
