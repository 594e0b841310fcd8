// Drive geometry: the record of one drive's geometry as the examination settles it, and the
// conversions between cylinder/head/sector and logical sector numbers under it. The BIOS
// sources that fill it (fn 08h, the parameter table, fn 48h) are read by the rooms above; the
// examination owns the record and hands it to whatever converts, checks or changes it.
#pragma once

#include <cstdint>

#include "pc/pc.h"
#include "types.h"

// ---- Geometry record ------------------------------------------------------------------------

// The int13h8_ group is the geometry in use: every conversion, check and CHS printed works on
// it. The DPT_ and int13h48_ groups, unadjusted_int13h8_maxtrack and the two _NumCyl_By1 flags
// record where it came from. A record as declared is the geometry a run starts with.
struct geometry_s {
    int16_t int13h8_maxsector = 63;           // sectors per track of the geometry in use
    int16_t int13h8_maxhead = 0;              // highest head number in use
    int16_t int13h8_maxtrack = 0;             // highest cylinder number in use
    int16_t unadjusted_int13h8_maxtrack = 0;  // highest cylinder as the BIOS reported it
    int16_t int13h8_highDHbits = 0;           // bits 6-7 of fn 08h's DH, 0 to 3
    boolean_t Grew_NumCyl_By1 = false_c;
    boolean_t Didnt_Grow_NumCyl_By1 = false_c;
    far_ptr_t Int4xVect = 0;  // vector slot of this drive's parameter table; 0: none
    far_ptr_t DPT_ptr = 0;    // the parameter table; 0: none
    uint16_t DPT_numcyl = 0;
    uint16_t DPT_numheads = 0;
    uint16_t DPT_numsec = 0;
    boolean_t extended_BIOS = false_c;
    uint32_t int13h48_maxtrack = 0;
    uint16_t int13h48_maxhead = 0;
    uint16_t int13h48_maxsector = 0;
    uint32_t int13h48_disksize = 0;  // the size in sectors, FFFFFFFFh for 2^32 and more
    // The drive's sectors as fn 48h reports them: their size in bytes (512 without EBIOS) and
    // their count in full (0 without EBIOS). Every LBA counts these sectors; a table is the
    // first 512 bytes of its sector.
    uint32_t sector_bytes = 512;
    uint64_t total_sectors = 0;
    // The fault and note lines that the geometry's sources printed (the first sentence of
    // each, "Warning: ..."), for the summary; the ones past the last slot are not kept.
    const char* findings[8] = {};
    int16_t finding_count = 0;
};

// Keeps text (a line just printed about the drive's geometry) among the geometry's findings.
void record_geometry_finding(geometry_s* geometry, const char* text);

// Sectors per cylinder of the geometry in use.
uint32_t sect_per_cyl(const geometry_s& geometry);

// ---- The drive's size --------------------------------------------------------------------

// Whether the BIOS reported the drive's size (the EBIOS, with a sector count).
boolean_t drive_size_reported(const geometry_s& geometry);

// The drive's size in its own sectors: as the EBIOS reports it, else as far as the geometry's
// cylinders reach (then only a bound for what can be read, not the disk's end).
uint64_t drive_sector_count(const geometry_s& geometry);

// The size of the drive's sectors as reads and writes by LBA transfer them: the EBIOS's, else
// 512.
uint32_t drive_sector_bytes(const geometry_s& geometry);

// Whether the geometry is that of an old Type 3 BIOS (1025-4096 cylinders, at most 64 heads).
boolean_t is_Type3(const geometry_s& geometry);

// Logical sector number to cylinder, head and sector under the geometry in use.
void calc_T_H_S(const geometry_s& geometry, uint32_t logical_sect, uint16_t* track, uint16_t* head,
                uint16_t* sect);

// Cylinder, head and sector to a logical sector number (wraps modulo 2^32).
uint32_t calc_LBA(const geometry_s& geometry, uint16_t cylinder, uint16_t head, uint16_t sect);
