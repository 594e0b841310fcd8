// Drive geometry: the one geometry state of the drive under examination, and the conversions
// between cylinder/head/sector and logical sector numbers under it. The BIOS sources that fill
// it (fn 08h, the parameter table, fn 48h) are read by the rooms above.
#pragma once

#include <cstdint>

#include "pc/pc.h"
#include "types.h"

// ---- Geometry state -------------------------------------------------------------------------

extern int16_t int13h8_maxsector;            // sectors per track of the geometry in use
extern int16_t int13h8_maxhead;              // highest head number in use
extern int16_t int13h8_maxtrack;             // highest cylinder number in use
extern int16_t unadjusted_int13h8_maxtrack;  // highest cylinder as the BIOS reported it
extern int16_t int13h8_highDHbits;           // bits 6-7 of fn 08h's DH, 0 to 3
extern boolean_t Grew_NumCyl_By1;
extern boolean_t Didnt_Grow_NumCyl_By1;
extern far_ptr_t Int4xVect;  // vector slot of this drive's parameter table; 0: none
extern far_ptr_t DPT_ptr;    // the parameter table; 0: none
extern uint16_t DPT_numcyl;
extern uint16_t DPT_numheads;
extern uint16_t DPT_numsec;
extern boolean_t extended_BIOS;
extern uint32_t int13h48_maxtrack;
extern uint16_t int13h48_maxhead;
extern uint16_t int13h48_maxsector;
extern uint32_t int13h48_disksize;

// Sectors per cylinder of the geometry in use.
uint32_t sect_per_cyl();

// Whether the geometry is that of an old Type 3 BIOS (1025-4096 cylinders, at most 64 heads).
boolean_t is_Type3();

// Logical sector number to cylinder, head and sector under the geometry in use.
void calc_T_H_S(uint32_t logical_sect, uint16_t* track, uint16_t* head, uint16_t* sect);

// Cylinder, head and sector to a logical sector number (wraps modulo 2^32).
uint32_t calc_LBA(uint16_t cylinder, uint16_t head, uint16_t sect);

// Puts the whole geometry state back as a run starts.
void reset_geometry_state();
