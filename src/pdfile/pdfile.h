// Partition data files: the in-memory lists of captured table sectors, their text file form,
// the geometry fix-up, the comparison with the drive and the write-back.
#pragma once

#include <cstdint>

#include "ptable/ptable.h"
#include "types.h"

// One captured sector. Its table portion (bytes 446 to 511) is held in the node; its boot code
// (bytes 0 to 445) is held only when it is not all zeros, and then shared with the node before
// it in the same list when the two are equal, so that a chain of thousands of tables takes
// little memory. saved_sector_bytes gives the whole 512 bytes.
struct saved_sector_s {
    uint32_t logical_sect;
    int16_t head;
    int16_t track;
    int16_t sect;
    parttable_s table;         // bytes 446 to 511: the four entries and the signature
    const uint8_t* boot_code;  // bytes 0 to 445; null when they are all zeros
    saved_sector_s* next;
    saved_sector_s* last;  // in a list's first node: the list's last node, for appending
};
typedef saved_sector_s saved_sector_t;
typedef saved_sector_s* saved_sector_ptr_t;

extern saved_sector_s* save_sectors;   // the drive's table sectors, in walk order
extern saved_sector_s* loaded_sectors; // the sectors of the load file, in file order

// Appends a copy of the sector with its address; out of memory ends the run (exit 3).
void save_sect(saved_sector_s** sectorlist, uint32_t logical_sect, int16_t head, int16_t track,
               int16_t sect, const uint8_t* bufr);

// The node's 512 bytes, boot code and table portion.
void saved_sector_bytes(const saved_sector_s* node, uint8_t bufr[512]);

// 0 when the two lists are identical (addresses and bytes), 1 otherwise.
int16_t compare_partition_data(const saved_sector_s* sectlist1, const saved_sector_s* sectlist2);

// Writes the list to the save file (-S, -F).
void write_partition_data(int16_t drive, saved_sector_s* sectors);

// Loads the load file into a list; false, after its one message, when the file is unusable.
boolean_t read_partition_data(saved_sector_s** sectors);

// Re-encodes every node's address and every entry's CHS for the geometry in use (-F).
boolean_t fix_partition_data(int16_t drive, saved_sector_s* sectors);

// Shows each loaded sector beside the drive's and writes it after its own confirmation (-W).
void restore_partition_data(int16_t drive, saved_sector_s* sectors);
