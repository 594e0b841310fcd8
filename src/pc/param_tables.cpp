// The fixed disk parameter tables of drives 80h and 81h in real-mode memory, built as the
// BIOS builds them (standard or translated), and the vectors 41h and 46h that point to them.
#include <cstring>

#include "pc/internal.h"

namespace {

// The slots of vectors 41h and 46h in the interrupt vector table.
const uint16_t VECTOR_41H_OFFSET = 0x0104;
const uint16_t VECTOR_46H_OFFSET = 0x0118;

// The table of a drive, as the BIOS builds it.
void build_dpt(const vdrive_t& d, uint8_t table[16]) {
    memset(table, 0, 16);
    if (d.cfg.has_dpt_bytes) {
        memcpy(table, d.cfg.dpt_bytes, 16);
        return;
    }
    bool differs =
        d.logical.c != d.physical.c || d.logical.h != d.physical.h || d.logical.s != d.physical.s;
    bool translated = d.cfg.dpt == dpt_kind_t::translated ||
                      (d.cfg.dpt == dpt_kind_t::automatic && !d.type3 && differs);
    uint32_t control_heads = translated ? d.physical.h : d.logical.h;
    put_le16(table + 0, static_cast<uint16_t>(d.logical.c));
    table[2] = static_cast<uint8_t>(d.logical.h);  // 256 heads store as 0
    put_le16(table + 5, 0xFFFF);
    table[8] = static_cast<uint8_t>(0xC0 | (control_heads > 8 ? 0x08 : 0));
    table[14] = static_cast<uint8_t>(d.logical.s);
    if (translated) {
        table[3] = 0xA0;
        table[4] = static_cast<uint8_t>(d.physical.s);
        put_le16(table + 9, static_cast<uint16_t>(d.physical.c));
        table[11] = static_cast<uint8_t>(d.physical.h);
        put_le16(table + 12, static_cast<uint16_t>(d.physical.c));
        uint8_t sum = 0;
        for (int i = 0; i < 15; i++) sum = static_cast<uint8_t>(sum + table[i]);
        table[15] = static_cast<uint8_t>(-sum);
    } else {
        put_le16(table + 12, static_cast<uint16_t>(d.logical.c));
    }
}

void place_dpt(uint8_t number, uint16_t vector_slot, far_ptr_t address) {
    uint8_t* mem = real_mode_memory();
    const vdrive_t& d = drive_slot(number);
    if (!d.attached || !d.usable || d.cfg.dpt == dpt_kind_t::none)
        return;
    build_dpt(d, pc_resolve(address, 16));
    put_le16(mem + vector_slot, far_off(address));
    put_le16(mem + vector_slot + 2, far_seg(address));
}

}  // namespace

void place_parameter_tables() {
    place_dpt(0x80, VECTOR_41H_OFFSET, DPT_80_ADDRESS);
    place_dpt(0x81, VECTOR_46H_OFFSET, DPT_81_ADDRESS);
}
