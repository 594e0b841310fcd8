// The dump of a sector read by its logical sector number, in the session's dump layout.
#include <cstdio>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "ptable/ptable.h"
#include "session/session.h"

static const int SECTOR_BYTES = 512;
static const uint16_t BOOT_SIGNATURE = 0xAA55;

void dump_sector_at_LBA(const geometry_s& geometry, int16_t drive, uint32_t lba,
                        boolean_t should_be_boot_sect) {
    uint8_t buffer[SECTOR_BYTES] = {};
    uint16_t cyl, head, sect;
    calc_T_H_S(geometry, lba, &cyl, &head, &sect);
    // Past cylinder 65535 no cylinder/head/sector names the sector; reading the one named
    // instead would dump and judge another sector under this one's number.
    if (calc_LBA(geometry, cyl, head, sect) != lba) {
        printf("Error: Could not read LBA sector %lu (C/H/S=%u/%u/%u): beyond the last cylinder\n",
               static_cast<unsigned long>(lba), cyl, head, sect);
        return;
    }
    int16_t rc = my_disk_rd(geometry, drive, static_cast<int16_t>(head), cyl,
                            static_cast<int16_t>(sect), 1, buffer);
    if (rc != 0) {
        printf("Error: Could not read LBA sector %lu (C/H/S=%u/%u/%u), rc=%d\n",
               static_cast<unsigned long>(lba), cyl, head, sect, rc);
        return;
    }
    if (verbose)
        dump_a_sector(buffer);
    if (should_be_boot_sect && get_le16(buffer + 510) != BOOT_SIGNATURE) {
        printf("Warning: Sector at lba=%lu (C/H/S=%u/%u/%u) doesn't end in 55 AA.\n",
               static_cast<unsigned long>(lba), cyl, head, sect);
    }
    if (verbose)
        printf("\n");
}
