// Sector access: the PC BIOS disk services as the program sees them, and the one layer
// through which every sector is read or written (by CHS, or by LBA above cylinder 1023).
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "pc/pc.h"
#include "types.h"

// ---- BIOS services ------------------------------------------------------------------------

// Issues int 13h with the given register image; carry and AH tell the outcome.
void bios_int13h(bios_regs_t& r);

// The interrupt-vector slots that point to the fixed disk parameter tables of 80h and 81h.
constexpr far_ptr_t VECTOR_41H_SLOT = make_far_ptr(0x0000, 0x0104);
constexpr far_ptr_t VECTOR_46H_SLOT = make_far_ptr(0x0000, 0x0118);

// Reads real-mode memory (vector slots, parameter tables).
uint8_t bios_peek_byte(far_ptr_t p);
uint16_t bios_peek_word(far_ptr_t p);
far_ptr_t bios_peek_far_ptr(far_ptr_t p);

// The DOS version reported at start-up.
void dos_get_version(uint8_t* major, uint8_t* minor);

// ---- Sector read and write layer ------------------------------------------------------------

// Disk address packet of the extended calls (DS:SI), 16 bytes, little-endian.
struct DevAdrPacket_t {
    uint8_t pkt_size;
    uint8_t zeropad1;
    uint8_t num_blks_to_xfer;
    uint8_t zeropad2;
    uint8_t bufadr[4];        // far pointer: offset word, then segment word
    uint8_t starting_LBA[4];  // low 32 bits
    uint8_t highzero[4];      // high 32 bits
};
static_assert(sizeof(DevAdrPacket_t) == 16, "the packet is 16 bytes");

// CHS calls 02h, 03h and the drive-parameter call 08h. Returns 0, or the whole AX on failure.
// A null buffer means a private scratch sector. Impossible arguments end the run (exit 2).
// fn 08h clears the five int13h8_ fields of geometry and fills them from the answer; the
// other calls leave it alone and may pass null.
int16_t my_biosdisk(int16_t cmd, int16_t drive, int16_t head, int16_t track, int16_t sector,
                    int16_t nsects, uint8_t* buffer, geometry_s* geometry);

// Extended calls 42h, 43h by LBA (lba_msw the high 32 bits), on a drive whose geometry says it
// has EBIOS; the buffer holds nsects of the drive's sectors. Returns 0, or the status byte AH
// on failure.
int16_t my_ebiosdisk(const geometry_s& geometry, int16_t cmd, int16_t drive, uint32_t lba_msw,
                     uint32_t lba_lsw, int16_t nsects, uint8_t* buffer);

// Reads or writes nsects 512-byte sectors at cylinder/head/sector, by LBA under the geometry
// above cylinder 1023 when the drive has EBIOS. On a drive of larger sectors a read of one
// sector reads it whole and hands back its first 512 bytes. With -D a read is dumped after
// it, a write before it.
int16_t my_disk_rd(const geometry_s& geometry, int16_t drive, int16_t head, uint16_t track,
                   int16_t sector, int16_t nsects, uint8_t* buffer);
// Reads nsects of the drive's sectors from a 64-bit LBA into buffer (nsects x sector_bytes):
// fn 42h when the drive has EBIOS; without it, 512-byte sectors by CHS one at a time while
// the geometry reaches them, else status 04h. With -D each BIOS call is dumped after it, one
// frame for the call's sectors (the first 512 bytes of each). Returns 0 or the failed call's
// status.
int16_t my_disk_read_lba(const geometry_s& geometry, int16_t drive, uint64_t lba, uint16_t nsects,
                         uint8_t* buffer);
// The write of my_disk_rd's sectors. On a drive of larger sectors a write of one sector reads
// it whole, puts the 512 bytes over its start and writes it whole; a failed read is the
// write's status.
int16_t my_disk_wr(const geometry_s& geometry, int16_t drive, int16_t head, uint16_t track,
                   int16_t sector, int16_t nsects, uint8_t* buffer);
// Writes nsects of the drive's sectors from buffer at a 64-bit LBA, as my_disk_read_lba reads
// them: fn 43h when the drive has EBIOS, else 512-byte sectors by CHS while the geometry
// reaches them (status 04h beyond). With -D each BIOS call is dumped before it.
int16_t my_disk_write_lba(const geometry_s& geometry, int16_t drive, uint64_t lba, uint16_t nsects,
                          uint8_t* buffer);
