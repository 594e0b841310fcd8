// Placeholder for the partition data file code.
#include "pdfile/pdfile.h"

// Holds two sector list pointers that start out null, and functions that ignore their arguments:
// comparing returns 0, reading and fixing return false, and the others do nothing.
saved_sector_s* save_sectors = nullptr;
saved_sector_s* loaded_sectors = nullptr;

void save_sect(saved_sector_s**, uint32_t, int16_t, int16_t, int16_t, const uint8_t*) {}
int16_t compare_partition_data(const saved_sector_s*, const saved_sector_s*) { return 0; }
void write_partition_data(int16_t, saved_sector_s*) {}
boolean_t read_partition_data(saved_sector_s**) { return false_c; }
boolean_t fix_partition_data(int16_t, saved_sector_s*) { return false_c; }
void restore_partition_data(int16_t, saved_sector_s*) {}
