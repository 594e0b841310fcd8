// Sector dumps: the one hex-and-character layout of a 512-byte sector, and the dump of a
// sector read by its logical sector number.
#include <cstdio>

#include "disk/disk.h"
#include "driver/driver.h"
#include "geometry/geometry.h"
#include "ptable/ptable.h"

static const int SECTOR_BYTES = 512;
static const uint16_t BOOT_SIGNATURE = 0xAA55;

// Bytes outside 20h-7Eh show as the code page 437 centred dot.
static const int UNPRINTABLE_MARK = 0xF9;

static int shown_char(uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) ? b : UNPRINTABLE_MARK;
}

void dump_a_sector(const uint8_t* bufr) {
    for (int i = 0; i < SECTOR_BYTES; i++) {
        if (i % 16 == 0)
            printf("  %03X ", i);
        printf(" %02X", bufr[i]);
        if (i % 16 == 15) {
            printf(" ");
            for (int j = i - 15; j <= i; j++) {
                if (j % 4 == 0)
                    printf(" ");
                putchar(shown_char(bufr[j]));
            }
            printf("\n");
        } else if (i % 4 == 3) {
            printf(" ");
        }
    }
}

void dump_sector_at_LBA(int16_t drive, uint32_t lba, boolean_t should_be_boot_sect) {
    uint8_t buffer[SECTOR_BYTES] = {};
    uint16_t cyl, head, sect;
    calc_T_H_S(lba, &cyl, &head, &sect);
    // Past cylinder 65535 no cylinder/head/sector names the sector; reading the one named
    // instead would dump and judge another sector under this one's number.
    if (calc_LBA(cyl, head, sect) != lba) {
        printf("Error: Could not read LBA sector %lu (C/H/S=%u/%u/%u): beyond the last cylinder\n",
               static_cast<unsigned long>(lba), cyl, head, sect);
        return;
    }
    int16_t rc =
        my_disk_rd(drive, static_cast<int16_t>(head), cyl, static_cast<int16_t>(sect), 1, buffer);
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
