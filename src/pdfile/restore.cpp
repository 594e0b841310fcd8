// The write-back (-W): shows each loaded sector beside the drive's sector at the same place
// in the list, and writes it only where it differs and the user confirms that very sector.
#include <cstdio>
#include <cstring>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

static const char* const DASHES =
    "------------------------------------------------------------------\n";
static const size_t BOOT_CODE_BYTES = 446;
static const size_t TABLE_BYTES = 512 - BOOT_CODE_BYTES;

static void print_address(const saved_sector_s* node) {
    printf("sector=%lu (c=%d, h=%d, s=%d)\n", static_cast<unsigned long>(node->logical_sect),
           node->track, node->head, node->sect);
}

// The node's address line and its four entries, reported against its own logical sector.
static void print_table_of(int16_t table_number, saved_sector_s* node) {
    print_address(node);
    partition_logical_sect = node->logical_sect;
    pt = &node->table;
    for (int pnum = 0; pnum < 4; pnum++) print_table_entry(stdout, table_number, &pt->part[pnum]);
}

static bool same_address(const saved_sector_s* a, const saved_sector_s* b) {
    return a->logical_sect == b->logical_sect && a->track == b->track && a->head == b->head &&
           a->sect == b->sect;
}

// Whether a write to the node's address lands on exactly that cylinder, head and sector.
// Above cylinder 1023 the extended call turns the address into a logical sector number under
// the geometry in use, so head and sector must lie inside it. A CHS call carries cylinder
// bits 10-11 in the head register's top bits, which a BIOS of at most 64 heads (Type 3) reads
// as such: there a head above 63 would name another cylinder.
static bool address_is_writable(const saved_sector_s* node) {
    if (node->sect < 1 || node->sect > 63 || node->head < 0 || node->head > 255 || node->track < 0)
        return false;
    if (node->track > 1023 && extended_BIOS)
        return node->head <= int13h8_maxhead && node->sect <= int13h8_maxsector;
    if (node->track > 1023 && (node->track > 4095 || int13h8_maxhead > 63))
        return false;
    return int13h8_maxhead > 63 || node->head <= 63;
}

// Asks for and makes the write of one loaded sector.
static void offer_write(int16_t drive, saved_sector_s* tmp) {
    if (!address_is_writable(tmp)) {
        printf(
            "Error: sector (c=%d, h=%d, s=%d) cannot be addressed on drive %02X; "
            "NOT written.\n",
            tmp->track, tmp->head, tmp->sect, hex16(drive));
        press_enter_pause();
        return;
    }
    printf("Sector to be written on drive %02X is (c=%d, h=%d, s=%d)\n", hex16(drive), tmp->track,
           tmp->head, tmp->sect);
    if (!ask("Write new data to hard disk? (data WILL be written immediately if you say Y)"))
        return;
    uint8_t bufr[512];
    saved_sector_bytes(tmp, bufr);
    int16_t rc =
        my_disk_wr(drive, tmp->head, static_cast<uint16_t>(tmp->track), tmp->sect, 1, bufr);
    printf("%s (d=%02X, c=%d, h=%d, s=%d), rc=%d\n",
           rc != 0 ? "Error: Write failed!" : "Sector written", hex16(drive), tmp->track, tmp->head,
           tmp->sect, rc);
}

void restore_partition_data(int16_t drive, saved_sector_s* sectors) {
    saved_sector_s* olddata = save_sectors;
    int16_t table_number = 0;
    for (saved_sector_s* tmp = sectors; tmp != nullptr; tmp = tmp->next) {
        table_number++;
        // Without a partner everything counts as equal.
        uint8_t new_bytes[512], old_bytes[512];
        saved_sector_bytes(tmp, new_bytes);
        bool equal = true, boot_equal = true, table_equal = true;
        if (olddata != nullptr) {
            saved_sector_bytes(olddata, old_bytes);
            equal = memcmp(new_bytes, old_bytes, 512) == 0;
            boot_equal = memcmp(new_bytes, old_bytes, BOOT_CODE_BYTES) == 0;
            table_equal =
                memcmp(new_bytes + BOOT_CODE_BYTES, old_bytes + BOOT_CODE_BYTES, TABLE_BYTES) == 0;
        }

        printf("%s", DASHES);
        printf(olddata != nullptr && equal ? "New partition data is:\n"
                                           : "New partition data will be:\n");
        if (!boot_equal)
            dump_a_sector(new_bytes);
        print_table_of(table_number, tmp);
        printf("%02X %02X\n\n", new_bytes[510], new_bytes[511]);

        printf("Old partition data is:\n");
        if (equal) {
            printf(olddata == nullptr ? "(non-existant)\n" : "Indentical to new data.\n");
        } else {
            // The write goes to the loaded sector's own address: say so when that is not
            // where the sector shown as old data came from.
            bool mismatch = !same_address(tmp, olddata);
            if (table_equal)
                printf("Not identical, but the partition table portion IS identical.\n");
            if (!boot_equal)
                dump_a_sector(old_bytes);
            if (!table_equal) {
                print_table_of(table_number, olddata);
                printf("%02X %02X\n", old_bytes[510], old_bytes[511]);
            }
            if (mismatch)
                printf("ERROR: new and old data are not for same sector!\n");
        }
        printf("%s", DASHES);

        if (!equal) {
            offer_write(drive, tmp);
        } else {
            press_enter_pause();
        }
        if (olddata != nullptr)
            olddata = olddata->next;
    }
}
