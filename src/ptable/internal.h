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

// Whether every entry of the table (its link included) has the C/H/S values that one other
// common translation (x/4/32 as parted writes on image files, x/16/63, x/64/32, x/128/63,
// x/240/63, x/255/63) gives its LBAs, or that translation's 1023/heads-1/sectors placeholder
// past cylinder 1023, where the geometry in use gives other values; and the table is otherwise
// as a partitioning tool writes it (signature, boot indicators, types, sizes, each entry above
// the table and within the drive). Only on a drive with the EBIOS, which reads by LBA, and not
// for the head patterns of the OS/2 questions. found: that translation.
boolean_t find_written_geometry(const geometry_s& geometry, const walk_s& walk,
                                int16_t table_number, int maxpnum, chs_translation_s* found);

// The one line that such a table gets instead of the beginning warnings and the comparison of
// its largest cylinder, head and sector with the drive's.
void note_written_geometry(const geometry_s& geometry, const chs_translation_s& written);
