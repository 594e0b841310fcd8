// Inside the partition table module: the checks the walk makes of each table.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "ptable/ptable.h"
#include "types.h"

// Before the entries: offers to restore the maximum head from the BIOS's upper DH bits when
// the table uses heads above 63 and fn 08h did not show them.
void ask_head_number_question(geometry_s* geometry, walk_s* walk);

// After the listing: disk-manager signatures, the table's largest cylinder, head and sector
// against the drive's, the OS/2 question, the damage banner, the table's own placement, and
// whether the sector goes into the saved-sector list. The OS/2 answers may raise the maximum
// head of the geometry.
void run_closing_checks(geometry_s* geometry, walk_s* walk, int16_t drive, uint16_t head,
                        uint16_t track, uint16_t sect, uint32_t sav_partition_logical_sect,
                        uint8_t* bufr);
