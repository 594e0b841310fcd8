// The conversions between CHS and logical sector numbers.
#include "geometry/geometry.h"

uint32_t sect_per_cyl(const geometry_s& geometry) {
    int32_t sectors = geometry.int13h8_maxsector;
    int32_t heads = geometry.int13h8_maxhead;
    heads += 1;
    return static_cast<uint32_t>(sectors * heads);
}

boolean_t drive_size_reported(const geometry_s& geometry) {
    return to_boolean(geometry.extended_BIOS && geometry.total_sectors != 0);
}

uint64_t drive_sector_count(const geometry_s& geometry) {
    if (drive_size_reported(geometry))
        return geometry.total_sectors;
    return static_cast<uint64_t>(sect_per_cyl(geometry)) *
           (static_cast<uint16_t>(geometry.int13h8_maxtrack) + 1u);
}

uint32_t drive_sector_bytes(const geometry_s& geometry) {
    return geometry.extended_BIOS ? geometry.sector_bytes : 512;
}

boolean_t is_Type3(const geometry_s& geometry) {
    return to_boolean(geometry.int13h8_maxhead <= 63 && geometry.int13h8_maxtrack >= 1024 &&
                      geometry.int13h8_maxtrack <= 4095);
}

uint32_t calc_LBA(const geometry_s& geometry, uint16_t cylinder, uint16_t head, uint16_t sect) {
    uint32_t sectors = static_cast<uint32_t>(static_cast<int32_t>(geometry.int13h8_maxsector));
    uint16_t sect_minus_1 = static_cast<uint16_t>(sect - 1);  // sector 0 adds 65535
    return static_cast<uint32_t>(cylinder) * sect_per_cyl(geometry) +
           static_cast<uint32_t>(head) * sectors + sect_minus_1;
}

// A zero divisor (a parameter table may report 0 sectors) gives the quotient 0 rather than
// a trap; the remainder then carries the whole value.
static uint32_t divide_or_zero(uint32_t dividend, uint32_t divisor) {
    return divisor == 0 ? 0 : dividend / divisor;
}

// A sector beyond the last cylinder that 16 bits can number (65535) gives the last sector of
// that cylinder, rather than a cylinder cut to 16 bits that would point back into the disk.
void calc_T_H_S(const geometry_s& geometry, uint32_t logical_sect, uint16_t* track, uint16_t* head,
                uint16_t* sect) {
    uint32_t spc = sect_per_cyl(geometry);
    uint32_t cylinders = divide_or_zero(logical_sect, spc);
    if (cylinders > 0xFFFF) {
        *track = 0xFFFF;
        *head = static_cast<uint16_t>(geometry.int13h8_maxhead);
        *sect = static_cast<uint16_t>(geometry.int13h8_maxsector);
        return;
    }
    uint16_t t = static_cast<uint16_t>(cylinders);
    uint32_t temp = logical_sect - static_cast<uint32_t>(t) * spc;
    uint16_t sectors = static_cast<uint16_t>(geometry.int13h8_maxsector);
    uint16_t h = static_cast<uint16_t>(divide_or_zero(
        temp, static_cast<uint32_t>(static_cast<int32_t>(geometry.int13h8_maxsector))));
    temp -= static_cast<uint16_t>(h * sectors);  // the product is 16-bit, as the format has it
    *track = t;
    *head = h;
    *sect = static_cast<uint16_t>(static_cast<uint16_t>(temp) + 1);
}

void record_geometry_finding(geometry_s* geometry, const char* text) {
    const int16_t slots = static_cast<int16_t>(sizeof geometry->findings / sizeof(const char*));
    if (geometry->finding_count < slots)
        geometry->findings[geometry->finding_count++] = text;
}
