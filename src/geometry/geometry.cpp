// The geometry state and the conversions between CHS and logical sector numbers.
#include "geometry/geometry.h"

int16_t int13h8_maxsector = 63;
int16_t int13h8_maxhead = 0;
int16_t int13h8_maxtrack = 0;
int16_t unadjusted_int13h8_maxtrack = 0;
int16_t int13h8_highDHbits = 0;
boolean_t Grew_NumCyl_By1 = false_c;
boolean_t Didnt_Grow_NumCyl_By1 = false_c;
far_ptr_t Int4xVect = 0;
far_ptr_t DPT_ptr = 0;
uint16_t DPT_numcyl = 0;
uint16_t DPT_numheads = 0;
uint16_t DPT_numsec = 0;
boolean_t extended_BIOS = false_c;
uint32_t int13h48_maxtrack = 0;
uint16_t int13h48_maxhead = 0;
uint16_t int13h48_maxsector = 0;
uint32_t int13h48_disksize = 0;

void reset_geometry_state() {
    int13h8_maxsector = 63;
    int13h8_maxhead = int13h8_maxtrack = unadjusted_int13h8_maxtrack = int13h8_highDHbits = 0;
    Grew_NumCyl_By1 = Didnt_Grow_NumCyl_By1 = false_c;
    Int4xVect = DPT_ptr = 0;
    DPT_numcyl = DPT_numheads = DPT_numsec = 0;
    extended_BIOS = false_c;
    int13h48_maxtrack = int13h48_disksize = 0;
    int13h48_maxhead = int13h48_maxsector = 0;
}

uint32_t sect_per_cyl() {
    int32_t sectors = int13h8_maxsector;
    int32_t heads = int13h8_maxhead;
    heads += 1;
    return static_cast<uint32_t>(sectors * heads);
}

boolean_t is_Type3() {
    return to_boolean(int13h8_maxhead <= 63 && int13h8_maxtrack >= 1024 &&
                      int13h8_maxtrack <= 4095);
}

uint32_t calc_LBA(uint16_t cylinder, uint16_t head, uint16_t sect) {
    uint32_t sectors = static_cast<uint32_t>(static_cast<int32_t>(int13h8_maxsector));
    uint16_t sect_minus_1 = static_cast<uint16_t>(sect - 1);  // sector 0 adds 65535
    return static_cast<uint32_t>(cylinder) * sect_per_cyl() +
           static_cast<uint32_t>(head) * sectors + sect_minus_1;
}

// A zero divisor (a parameter table may report 0 sectors) gives the quotient 0 rather than
// a trap; the remainder then carries the whole value.
static uint32_t divide_or_zero(uint32_t dividend, uint32_t divisor) {
    return divisor == 0 ? 0 : dividend / divisor;
}

// A sector beyond the last cylinder that 16 bits can number (65535) gives the last sector of
// that cylinder, rather than a cylinder cut to 16 bits that would point back into the disk.
void calc_T_H_S(uint32_t logical_sect, uint16_t* track, uint16_t* head, uint16_t* sect) {
    uint32_t spc = sect_per_cyl();
    uint32_t cylinders = divide_or_zero(logical_sect, spc);
    if (cylinders > 0xFFFF) {
        *track = 0xFFFF;
        *head = static_cast<uint16_t>(int13h8_maxhead);
        *sect = static_cast<uint16_t>(int13h8_maxsector);
        return;
    }
    uint16_t t = static_cast<uint16_t>(cylinders);
    uint32_t temp = logical_sect - static_cast<uint32_t>(t) * spc;
    uint16_t sectors = static_cast<uint16_t>(int13h8_maxsector);
    uint16_t h = static_cast<uint16_t>(
        divide_or_zero(temp, static_cast<uint32_t>(static_cast<int32_t>(int13h8_maxsector))));
    temp -= static_cast<uint16_t>(h * sectors);  // the product is 16-bit, as the format has it
    *track = t;
    *head = h;
    *sect = static_cast<uint16_t>(static_cast<uint16_t>(temp) + 1);
}
