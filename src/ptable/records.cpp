// The decoders every consumer of a partition entry shares: the packed begin and end
// triples, the empty slot, the extended types, the LBA-only types, and the absolute start.
#include <cstdio>

#include "geometry/geometry.h"
#include "ptable/ptable.h"

// Sector number (bits 0-5 of the sector byte).
static uint16_t triple_sector(const H_S_C_s* t) {
    return static_cast<uint16_t>(t->sector & 0x3F);
}

// Ten-bit cylinder: bits 8-9 from the sector byte's top bits, bits 0-7 from the cylinder byte.
static uint16_t triple_cylinder(const H_S_C_s* t) {
    return static_cast<uint16_t>(((t->sector << 2) & 0x300) + t->cyl);
}

// Under a Type 3 BIOS the head byte's top bits are cylinder bits 10-11.
static void apply_type3_reading(const H_S_C_s* t, uint16_t* cyl, uint16_t* head) {
    *cyl = static_cast<uint16_t>(*cyl | ((t->head & 0xC0) << 4));
    *head = static_cast<uint16_t>(*head & 0x3F);
}

void split_CHSs(const geometry_s& geometry, const partrec_s* prec, uint16_t* cylX, uint16_t* headX,
                uint16_t* sectX, uint16_t* cylY, uint16_t* headY, uint16_t* sectY) {
    *sectX = triple_sector(&prec->s);
    *cylX = triple_cylinder(&prec->s);
    *headX = prec->s.head;
    *sectY = triple_sector(&prec->e);
    *cylY = triple_cylinder(&prec->e);
    *headY = prec->e.head;
    if (is_Type3(geometry)) {
        apply_type3_reading(&prec->s, cylX, headX);
        apply_type3_reading(&prec->e, cylY, headY);
    }
}

boolean_t is_LBA_only(const partrec_s* prec) {
    switch (prec->sys_ind) {
        case 0x0C:
        case 0x0E:
        case EXTENDED_LBA_TYPE:
        case HIDDEN_EXTENDED_LBA_TYPE:
        case 0x82:
        case 0x83:
        case LINUX_EXTENDED_TYPE:
        case 0x93:
            return true_c;
        case 0x0D:
            // Only with a placeholder begin triple; the raw bytes count, not their decoding.
            return to_boolean(prec->s.sector == 0xFF && prec->s.cyl == 0xFF &&
                              (prec->s.head == 0xFF || prec->s.head == 0xFE));
        default:
            return false_c;
    }
}

boolean_t is_extd_type(uint8_t sys_ind) {
    return to_boolean(sys_ind == EXTENDED_CHS_TYPE || sys_ind == EXTENDED_LBA_TYPE ||
                      sys_ind == HIDDEN_EXTENDED_CHS_TYPE || sys_ind == HIDDEN_EXTENDED_LBA_TYPE ||
                      sys_ind == LINUX_EXTENDED_TYPE);
}

boolean_t all_zeros(const partrec_s* prec) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(prec);
    for (size_t i = 0; i < sizeof(partrec_s); i++) {
        if (bytes[i] != 0)
            return false_c;
    }
    return true_c;
}

boolean_t placement_contradicts(int16_t table_number, uint32_t partition_logical_sect,
                                uint32_t start_of_first_extended) {
    return to_boolean(
        (table_number == 1 && partition_logical_sect != 0) ||
        (table_number == 2 && partition_logical_sect != start_of_first_extended) ||
        (table_number > 1 && (partition_logical_sect == 0 || start_of_first_extended == 0)));
}

uint32_t logical_start_sect_of(const partrec_s* prec, int16_t table_number,
                               uint32_t partition_logical_sect, uint32_t start_of_first_extended) {
    uint32_t abs_start_LBA = get_relative_sect(prec);
    if (abs_start_LBA != 0 && table_number > 1) {
        // Links after table 2 count from the extended partition; everything else from the
        // sector that holds its own table.
        if (is_extd_type(prec->sys_ind) && table_number > 2)
            abs_start_LBA += start_of_first_extended;
        else
            abs_start_LBA += partition_logical_sect;
    }
    return abs_start_LBA;
}

uint32_t calc_logical_start_sect(const partrec_s* prec, int16_t table_number,
                                 uint32_t partition_logical_sect,
                                 uint32_t start_of_first_extended) {
    if (placement_contradicts(table_number, partition_logical_sect, start_of_first_extended)) {
        printf("ERR: table_number=%d, partition_logical_sect=%lu, start_of_first_extended=%lu\n",
               table_number, static_cast<unsigned long>(partition_logical_sect),
               static_cast<unsigned long>(start_of_first_extended));
    }
    return logical_start_sect_of(prec, table_number, partition_logical_sect,
                                 start_of_first_extended);
}
