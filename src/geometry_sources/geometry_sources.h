// The geometry sources that read the BIOS: the drive's fixed disk parameter table, the
// enhanced BIOS (fn 41h, fn 48h) and the probe of whether head numbers above 63 reach the
// drive. They settle the geometry record of the drive under examination, which the
// examination hands them, asking where the sources cannot be reconciled.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "pc/pc.h"
#include "types.h"

// ---- Device Parameter Table -------------------------------------------------------------------

// Whether the table is a translated one (signature A0h in the upper nibble, zero checksum).
boolean_t is_translated_DPT(far_ptr_t dpt);

// Reads the drive's parameter table into the geometry and settles the geometry in use against
// it (fn 08h's answer, already in the geometry), asking where the two sources cannot be
// reconciled.
void examine_DPT(geometry_s* geometry, int16_t drive);

// ---- EBIOS ----------------------------------------------------------------------------------

// Whether the EBIOS serves the drive (fn 41h, version 21h or more, extended access).
boolean_t check_extensions_present_41h(int16_t drive);

// fn 48h, on a drive whose geometry says it has EBIOS: prints what it got and hands back
// counts; 0 or the BIOS status. Null outputs are skipped; the outputs are written after the
// geometry is read, so they may be its own int13h48_ fields. disk_size is the size within
// 32 bits (FFFFFFFFh for 2^32 sectors and more), total_sectors the size in full, sector_bytes
// the sector's size (512, 1024, 2048 or 4096). A geometry no run can use (heads or sectors
// per track of 32768 or more, another sector size) ends the run (exit 2), absent media too
// (exit 1). The warnings and notes it prints are kept among the geometry's findings.
int16_t ebios_get_drive_parms(geometry_s* geometry, int16_t drive, uint32_t* cylinders,
                              uint16_t* heads, uint16_t* sectors, uint32_t* disk_size,
                              uint64_t* total_sectors = nullptr, uint32_t* sector_bytes = nullptr);

// ---- Head-number truncation probe -------------------------------------------------------------

// Reads head 0 and head 64 of cylinder 0; ends the run when high heads do not reach the drive
// and the user does not want to go on, or when a probe read fails.
void check_for_headnum_truncation(int16_t drive);
