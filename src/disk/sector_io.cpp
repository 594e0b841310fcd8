// The sector read and write layer: validated CHS and extended BIOS calls, and the choice
// between them for each transfer.
#include <cstdio>
#include <cstring>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "session/session.h"

static const uint32_t SECTOR_BYTES = 512;

// Drive numbers 00h-0Fh and 80h-8Fh.
static bool drive_number_ok(int16_t drive) {
    return (drive & ~0x8F) == 0;
}

int16_t my_biosdisk(int16_t cmd, int16_t drive, int16_t head, int16_t track, int16_t sector,
                    int16_t nsects, uint8_t* buffer, geometry_s* geometry) {
    if ((sector & ~0x3F) != 0 || !drive_number_ok(drive)) {
        printf("ERR: bad parameter to my_biosdisk(,0x%04X,,,0x%04X,,)\n", hex16(drive),
               hex16(sector));
        fatal_exit(2);
    }
    uint8_t tmp[SECTOR_BYTES];
    bios_regs_t r = {};
    set_ah(r, static_cast<uint8_t>(cmd));
    set_dl(r, static_cast<uint8_t>(drive));
    if (buffer == nullptr) {
        memset(tmp, 0, sizeof tmp);
        buffer = tmp;
        if (nsects != 0)
            nsects = 1;
    }
    uint32_t length = SECTOR_BYTES * static_cast<uint32_t>(nsects > 1 ? nsects : 1);
    far_ptr_t far_buffer = platform_far_ptr(buffer, length);
    r.es = far_seg(far_buffer);
    r.bx = far_off(far_buffer);

    if (cmd == 8) {
        if (geometry != nullptr) {
            geometry->int13h8_maxsector = 0;
            geometry->int13h8_maxhead = 0;
            geometry->int13h8_maxtrack = 0;
            geometry->unadjusted_int13h8_maxtrack = 0;
            geometry->int13h8_highDHbits = 0;
        }
    } else {
        uint16_t t = static_cast<uint16_t>(track);
        set_al(r, static_cast<uint8_t>(nsects));
        set_ch(r, static_cast<uint8_t>(t));
        set_cl(r, static_cast<uint8_t>(((t >> 2) & 0xC0) | (sector & 0x3F)));
        set_dh(r, static_cast<uint8_t>(((t >> 4) & 0xC0) | static_cast<uint8_t>(head)));
    }

    bios_int13h(r);
    int16_t result = r.carry ? static_cast<int16_t>(r.ax) : 0;

    if (result == 0 && cmd == 8 && geometry != nullptr) {
        geometry->int13h8_maxsector = reg_cl(r) & 0x3F;
        geometry->int13h8_maxhead = reg_dh(r) & 0x3F;
        geometry->int13h8_maxtrack = static_cast<int16_t>(((reg_cl(r) & 0xC0) << 2) + reg_ch(r));
        geometry->unadjusted_int13h8_maxtrack = geometry->int13h8_maxtrack;
        geometry->int13h8_highDHbits = reg_dh(r) >> 6;
    }
    return result;
}

int16_t my_ebiosdisk(const geometry_s& geometry, int16_t cmd, int16_t drive, uint32_t lba_msw,
                     uint32_t lba_lsw, int16_t nsects, uint8_t* buffer) {
    if (cmd < 0x40 || !drive_number_ok(drive) || lba_msw != 0) {
        printf("ERR: bad parameter to my_ebiosdisk(0x%02X,0x%02X,%d,,,)\n", hex16(cmd),
               hex16(drive), static_cast<int16_t>(lba_msw));
        fatal_exit(2);
    }
    if (!geometry.extended_BIOS) {
        printf("ERROR: No EBIOS, LBA disk access unavailable\n");
        fatal_exit(2);
    }
    uint8_t tmp[SECTOR_BYTES];
    if (buffer == nullptr) {
        memset(tmp, 0, sizeof tmp);
        buffer = tmp;
        if (nsects != 0)
            nsects = 1;
    }
    DevAdrPacket_t pkt;
    memset(&pkt, 0, sizeof pkt);
    bios_regs_t r = {};
    set_ah(r, static_cast<uint8_t>(cmd));
    set_dl(r, static_cast<uint8_t>(drive));
    set_al(r, 0);
    far_ptr_t far_pkt = platform_far_ptr(&pkt, sizeof pkt);
    r.ds = far_seg(far_pkt);
    r.si = far_off(far_pkt);

    uint32_t length = SECTOR_BYTES * static_cast<uint32_t>(nsects > 1 ? nsects : 1);
    far_ptr_t far_buffer = platform_far_ptr(buffer, length);
    pkt.pkt_size = 16;
    pkt.num_blks_to_xfer = static_cast<uint8_t>(nsects);
    put_le16(pkt.bufadr, far_off(far_buffer));
    put_le16(pkt.bufadr + 2, far_seg(far_buffer));
    put_le32(pkt.starting_LBA, lba_lsw);
    put_le32(pkt.highzero, lba_msw);

    bios_int13h(r);
    return r.carry ? reg_ah(r) : 0;
}

int16_t my_disk_rd(const geometry_s& geometry, int16_t drive, int16_t head, uint16_t track,
                   int16_t sector, int16_t nsects, uint8_t* buffer) {
    int16_t result;
    if (track > 1023 && geometry.extended_BIOS) {
        result = my_ebiosdisk(
            geometry, 0x42, drive, 0,
            calc_LBA(geometry, track, static_cast<uint16_t>(head), static_cast<uint16_t>(sector)),
            nsects, buffer);
    } else {
        result = my_biosdisk(0x02, drive, head, static_cast<int16_t>(track), sector, nsects, buffer,
                             nullptr);
    }
    debug_dump_sector(buffer, "my_disk_rd(%02X,%d,%u,%d):\n", hex16(drive), head, track, sector);
    return result;
}

int16_t my_disk_wr(const geometry_s& geometry, int16_t drive, int16_t head, uint16_t track,
                   int16_t sector, int16_t nsects, uint8_t* buffer) {
    debug_dump_sector(buffer, "my_disk_wr(%02X,%d,%u,%d):\n", hex16(drive), head, track, sector);
    if (track > 1023 && geometry.extended_BIOS) {
        return my_ebiosdisk(
            geometry, 0x43, drive, 0,
            calc_LBA(geometry, track, static_cast<uint16_t>(head), static_cast<uint16_t>(sector)),
            nsects, buffer);
    }
    return my_biosdisk(0x03, drive, head, static_cast<int16_t>(track), sector, nsects, buffer,
                       nullptr);
}
