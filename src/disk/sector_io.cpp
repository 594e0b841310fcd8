// The sector read and write layer: validated CHS and extended BIOS calls, and the choice
// between them for each transfer.
#include <cstdio>
#include <cstring>
#include <vector>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "session/session.h"

// Moves sectors between caller buffers and a drive by turning each request into an int 13h
// register image. The my_disk_ functions pick a route from the geometry and the cylinder: chs_call
// packs cylinder, head and sector into registers, while my_ebiosdisk passes a 64-bit LBA in a
// packet. Drives with sectors over 512 bytes take a detour for single-sector requests, through a
// temporary buffer of one whole sector. The geometry must be filled beforehand, since its
// extended_BIOS, sector_bytes and int13h8_maxtrack decide the route, the buffer lengths and the
// reach. Nothing is retried; a failure goes back to the caller as a nonzero status.
static const uint32_t SECTOR_BYTES = 512;
// The status of a sector the CHS calls cannot reach ("sector not found").
static const int16_t NOT_FOUND_STATUS = 0x04;

// Drive numbers 00h-0Fh and 80h-8Fh.
static bool drive_number_ok(int16_t drive) {
    // Any bit outside 8Fh rejects the number: 81h leaves 0 and passes, 90h leaves 10h and fails. A
    // negative value fails too, because its sign bits lie outside the mask.
    return (drive & ~0x8F) == 0;
}

// fn 02h, 03h, 08h with the buffer holding nsects sectors of sector_bytes.
static int16_t chs_call(int16_t cmd, int16_t drive, int16_t head, int16_t track, int16_t sector,
                        int16_t nsects, uint8_t* buffer, uint32_t sector_bytes,
                        geometry_s* geometry) {
    // CL has six bits for the sector, so 63 passes and 64 does not. The test also applies to fn
    // 08h, whose callers must therefore pass a sector in range although the call ignores it.
    if ((sector & ~0x3F) != 0 || !drive_number_ok(drive)) {
        printf("ERR: bad parameter to my_biosdisk(,0x%04X,,,0x%04X,,)\n", hex16(drive),
               hex16(sector));
        fatal_exit(2);
    }
    uint8_t tmp[SECTOR_BYTES];
    bios_regs_t r = {};
    set_ah(r, static_cast<uint8_t>(cmd));
    set_dl(r, static_cast<uint8_t>(drive));
    // The scratch buffer holds one sector, so a larger count is cut to 1; a count of 0 stays 0.
    if (buffer == nullptr) {
        memset(tmp, 0, sizeof tmp);
        buffer = tmp;
        if (nsects != 0)
            nsects = 1;
    }
    // The scratch is 512 bytes whatever the drive's sector size, and the length below must not run
    // past it.
    if (buffer == tmp)
        sector_bytes = SECTOR_BYTES;
    // A count of 0, as fn 08h may have, still gives a length of one sector, so the far pointer
    // never describes an empty range.
    uint32_t length = sector_bytes * static_cast<uint32_t>(nsects > 1 ? nsects : 1);
    far_ptr_t far_buffer = pc_far_ptr(buffer, length);
    r.es = far_seg(far_buffer);
    r.bx = far_off(far_buffer);

    if (cmd == 8) {
        // Cleared before the call, so that a failed fn 08h leaves zeros and not the values of an
        // earlier query.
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
        // The cylinder is spread over three registers: bits 0-7 in CH, 8-9 at the top of CL, 10-11
        // at the top of DH. Cylinder 1500 (5DCh) with sector 1 and head 5 gives CH = DCh, CL = 41h
        // and DH = 45h.
        set_ch(r, static_cast<uint8_t>(t));
        set_cl(r, static_cast<uint8_t>(((t >> 2) & 0xC0) | (sector & 0x3F)));
        set_dh(r, static_cast<uint8_t>(((t >> 4) & 0xC0) | static_cast<uint8_t>(head)));
    }

    bios_int13h(r);
    // On failure this is the whole AX, with the status in the high byte: AH = 04h and AL = 0 come
    // back as 0400h. my_ebiosdisk returns 04h for the same status, so compare results with 0 and
    // not with a particular code.
    int16_t result = r.carry ? static_cast<int16_t>(r.ax) : 0;

    if (result == 0 && cmd == 8 && geometry != nullptr) {
        // The reverse of the packing above: CL = FFh and CH = FEh give sector 63 and cylinder 300h
        // + FEh = 1022. The top two bits of DH are stored on their own and are not added to the
        // cylinder.
        geometry->int13h8_maxsector = reg_cl(r) & 0x3F;
        geometry->int13h8_maxhead = reg_dh(r) & 0x3F;
        geometry->int13h8_maxtrack = static_cast<int16_t>(((reg_cl(r) & 0xC0) << 2) + reg_ch(r));
        geometry->unadjusted_int13h8_maxtrack = geometry->int13h8_maxtrack;
        geometry->int13h8_highDHbits = reg_dh(r) >> 6;
    }
    return result;
}

int16_t my_biosdisk(int16_t cmd, int16_t drive, int16_t head, int16_t track, int16_t sector,
                    int16_t nsects, uint8_t* buffer, geometry_s* geometry) {
    return chs_call(cmd, drive, head, track, sector, nsects, buffer, SECTOR_BYTES, geometry);
}

int16_t my_ebiosdisk(const geometry_s& geometry, int16_t cmd, int16_t drive, uint32_t lba_msw,
                     uint32_t lba_lsw, int16_t nsects, uint8_t* buffer) {
    if (cmd < 0x40 || !drive_number_ok(drive)) {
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
    // Zeroing the packet also sets its two reserved bytes, which are not assigned later.
    memset(&pkt, 0, sizeof pkt);
    bios_regs_t r = {};
    set_ah(r, static_cast<uint8_t>(cmd));
    set_dl(r, static_cast<uint8_t>(drive));
    // For fn 43h AL holds the write flags, and 0 asks for a write without verify.
    set_al(r, 0);
    far_ptr_t far_pkt = pc_far_ptr(&pkt, sizeof pkt);
    r.ds = far_seg(far_pkt);
    r.si = far_off(far_pkt);

    // The packet counts in the drive's own sectors, so the length follows the geometry, except for
    // the 512-byte scratch.
    uint32_t sector_bytes = buffer == tmp ? SECTOR_BYTES : geometry.sector_bytes;
    uint32_t length = sector_bytes * static_cast<uint32_t>(nsects > 1 ? nsects : 1);
    far_ptr_t far_buffer = pc_far_ptr(buffer, length);
    pkt.pkt_size = 16;
    pkt.num_blks_to_xfer = static_cast<uint8_t>(nsects);
    // Offset first, then segment, each little-endian, which is the layout of a real-mode far
    // pointer in memory.
    put_le16(pkt.bufadr, far_off(far_buffer));
    put_le16(pkt.bufadr + 2, far_seg(far_buffer));
    put_le32(pkt.starting_LBA, lba_lsw);
    put_le32(pkt.highzero, lba_msw);

    bios_int13h(r);
    return r.carry ? reg_ah(r) : 0;
}

// One sector of a drive whose sectors are larger than 512 bytes, read whole; its first 512
// bytes go to buffer.
static int16_t read_first_bytes(const geometry_s& geometry, int16_t drive, int16_t head,
                                uint16_t track, int16_t sector, uint8_t* buffer) {
    // The BIOS transfers whole sectors, so reading straight into the caller's 512 bytes would
    // overrun them.
    std::vector<uint8_t> whole(geometry.sector_bytes);
    int16_t result;
    if (track > 1023 && geometry.extended_BIOS) {
        result = my_ebiosdisk(
            geometry, 0x42, drive, 0,
            calc_LBA(geometry, track, static_cast<uint16_t>(head), static_cast<uint16_t>(sector)),
            1, whole.data());
    } else {
        // Goes to chs_call directly because my_biosdisk fixes the sector size at 512.
        result = chs_call(0x02, drive, head, static_cast<int16_t>(track), sector, 1, whole.data(),
                          geometry.sector_bytes, nullptr);
    }
    // The copy is made whatever the result, so the buffer changes on a failed read too; check the
    // status before using it.
    memcpy(buffer, whole.data(), SECTOR_BYTES);
    return result;
}

int16_t my_disk_rd(const geometry_s& geometry, int16_t drive, int16_t head, uint16_t track,
                   int16_t sector, int16_t nsects, uint8_t* buffer) {
    int16_t result;
    if (geometry.sector_bytes > SECTOR_BYTES && nsects == 1) {
        // Tested before the cylinder, as read_first_bytes makes the same choice between LBA and
        // CHS itself.
        result = read_first_bytes(geometry, drive, head, track, sector, buffer);
    } else if (track > 1023 && geometry.extended_BIOS) {
        // Cylinder 1023 still goes by CHS and 1024 is the first to go by LBA. Without the EBIOS
        // 1024 stays with CHS, its bit 10 travelling in DH.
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

// With -D: one dump per BIOS call, headed "name(drive,lba):" for one sector and
// "name(drive,lba,nsects):" for more; without the EBIOS each sector is a call of its own.
static void dump_lba_transfer(const geometry_s& geometry, const char* name, int16_t drive,
                              uint64_t lba, uint16_t nsects, const uint8_t* buffer) {
    uint32_t sector_bytes = drive_sector_bytes(geometry);
    // With the EBIOS the whole request was one call, hence one dump. Otherwise three sectors from
    // LBA 100 give three dumps, headed 100, 101 and 102.
    if (nsects > 1 && geometry.extended_BIOS) {
        debug_dump_sectors(buffer, nsects, sector_bytes, lba, "%s(%02X,%llu,%u):\n", name,
                           hex16(drive), static_cast<unsigned long long>(lba),
                           static_cast<unsigned>(nsects));
        return;
    }
    for (uint16_t i = 0; i < nsects; i++)
        debug_dump_sectors(buffer + static_cast<size_t>(i) * sector_bytes, 1, sector_bytes, lba + i,
                           "%s(%02X,%llu):\n", name, hex16(drive),
                           static_cast<unsigned long long>(lba + i));
}

int16_t my_disk_read_lba(const geometry_s& geometry, int16_t drive, uint64_t lba, uint16_t nsects,
                         uint8_t* buffer) {
    int16_t result = 0;
    if (geometry.extended_BIOS) {
        // The LBA is split into two 32-bit halves: 100000005h becomes high 1 and low 5.
        result = my_ebiosdisk(geometry, 0x42, drive, static_cast<uint32_t>(lba >> 32),
                              static_cast<uint32_t>(lba), static_cast<int16_t>(nsects), buffer);
    } else {
        // Without the EBIOS the sectors are 512 bytes and reached by CHS, one call each.
        uint64_t reach = static_cast<uint64_t>(sect_per_cyl(geometry)) *
                         (static_cast<uint16_t>(geometry.int13h8_maxtrack) + 1u);
        for (uint16_t i = 0; i < nsects && result == 0; i++) {
            uint16_t track, head, sect;
            // The reach is sectors per cylinder times the highest cylinder plus one: with 1008 and
            // 1023 it is 1032192, so LBA 1032191 is the last one read. The second test keeps the
            // cast to 32 bits below from wrapping round to a low sector.
            if (lba + i >= reach || lba + i > 0xFFFFFFFFu) {
                result = NOT_FOUND_STATUS;
                break;
            }
            calc_T_H_S(geometry, static_cast<uint32_t>(lba + i), &track, &head, &sect);
            result = my_biosdisk(0x02, drive, static_cast<int16_t>(head),
                                 static_cast<int16_t>(track), static_cast<int16_t>(sect), 1,
                                 buffer + static_cast<size_t>(i) * SECTOR_BYTES, nullptr);
        }
    }
    dump_lba_transfer(geometry, "my_disk_read_lba", drive, lba, nsects, buffer);
    return result;
}

// One 512-byte table written into a drive sector of larger size: the rest of the sector as
// it is on the drive.
static int16_t write_first_bytes(const geometry_s& geometry, int16_t drive, int16_t head,
                                 uint16_t track, int16_t sector, const uint8_t* buffer) {
    std::vector<uint8_t> whole(geometry.sector_bytes);
    // Decided once, so that the read and the write back use the same route to the same sector.
    bool by_lba = track > 1023 && geometry.extended_BIOS;
    uint32_t lba =
        calc_LBA(geometry, track, static_cast<uint16_t>(head), static_cast<uint16_t>(sector));
    int16_t result = by_lba ? my_ebiosdisk(geometry, 0x42, drive, 0, lba, 1, whole.data())
                            : chs_call(0x02, drive, head, static_cast<int16_t>(track), sector, 1,
                                       whole.data(), geometry.sector_bytes, nullptr);
    // Writing after a failed read would replace the rest of the sector with whatever the temporary
    // buffer holds.
    if (result != 0)
        return result;
    // On a drive of 4096-byte sectors bytes 0-511 are replaced and 512-4095 go back as they were
    // read.
    memcpy(whole.data(), buffer, SECTOR_BYTES);
    if (by_lba)
        return my_ebiosdisk(geometry, 0x43, drive, 0, lba, 1, whole.data());
    return chs_call(0x03, drive, head, static_cast<int16_t>(track), sector, 1, whole.data(),
                    geometry.sector_bytes, nullptr);
}

int16_t my_disk_wr(const geometry_s& geometry, int16_t drive, int16_t head, uint16_t track,
                   int16_t sector, int16_t nsects, uint8_t* buffer) {
    debug_dump_sector(buffer, "my_disk_wr(%02X,%d,%u,%d):\n", hex16(drive), head, track, sector);
    if (geometry.sector_bytes > SECTOR_BYTES && nsects == 1)
        return write_first_bytes(geometry, drive, head, track, sector, buffer);
    if (track > 1023 && geometry.extended_BIOS) {
        return my_ebiosdisk(
            geometry, 0x43, drive, 0,
            calc_LBA(geometry, track, static_cast<uint16_t>(head), static_cast<uint16_t>(sector)),
            nsects, buffer);
    }
    return my_biosdisk(0x03, drive, head, static_cast<int16_t>(track), sector, nsects, buffer,
                       nullptr);
}

int16_t my_disk_write_lba(const geometry_s& geometry, int16_t drive, uint64_t lba, uint16_t nsects,
                          uint8_t* buffer) {
    dump_lba_transfer(geometry, "my_disk_write_lba", drive, lba, nsects, buffer);
    if (geometry.extended_BIOS)
        return my_ebiosdisk(geometry, 0x43, drive, static_cast<uint32_t>(lba >> 32),
                            static_cast<uint32_t>(lba), static_cast<int16_t>(nsects), buffer);
    uint64_t reach = static_cast<uint64_t>(sect_per_cyl(geometry)) *
                     (static_cast<uint16_t>(geometry.int13h8_maxtrack) + 1u);
    int16_t result = 0;
    // The range is tested sector by sector, so a request that crosses the end of the reach writes
    // the sectors before it and then returns 04h. After a failure the sectors already written stay
    // written.
    for (uint16_t i = 0; i < nsects && result == 0; i++) {
        if (lba + i >= reach || lba + i > 0xFFFFFFFFu)
            return NOT_FOUND_STATUS;
        uint16_t track, head, sect;
        calc_T_H_S(geometry, static_cast<uint32_t>(lba + i), &track, &head, &sect);
        result = my_biosdisk(0x03, drive, static_cast<int16_t>(head), static_cast<int16_t>(track),
                             static_cast<int16_t>(sect), 1,
                             buffer + static_cast<size_t>(i) * SECTOR_BYTES, nullptr);
    }
    return result;
}
