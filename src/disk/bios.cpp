// The BIOS services as the program calls them: the int 13h entry, real-mode memory, DOS.
#include "disk/disk.h"

void bios_int13h(bios_regs_t& r) {
    pc_int13h(r);
}

uint8_t bios_peek_byte(far_ptr_t p) {
    return pc_peek_byte(p);
}
uint16_t bios_peek_word(far_ptr_t p) {
    return pc_peek_word(p);
}
far_ptr_t bios_peek_far_ptr(far_ptr_t p) {
    return pc_peek_far_ptr(p);
}

void dos_get_version(uint8_t* major, uint8_t* minor) {
    pc_dos_version(major, minor);
}
