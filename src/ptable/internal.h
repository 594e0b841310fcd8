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

// Whether the table is laid out on 1 MiB boundaries as today's partitioning tools lay out
// disks, and is otherwise as such a tool writes it, with findings of the cylinder-boundary
// checks to replace: then its entries draw no beginning warning, and the note below stands
// instead of the comparison of its largest head and sector with the drive's. The walk's
// cursor, pt and largest end values describe the table, which lies on head.
boolean_t is_aligned_table(const geometry_s& geometry, const walk_s& walk, int16_t table_number,
                           uint16_t head, int maxpnum);

// Whether every entry of the table (signed AA55h) is a partition of a type and a size that
// begins on a 1 MiB boundary, whatever its C/H/S say.
boolean_t begins_on_mib_boundaries(const walk_s& walk, int maxpnum);

// The one line that an aligned table gets instead of those findings.
void note_aligned_table();
