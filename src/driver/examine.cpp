// The examination of one drive, in its fixed order: geometry from every BIOS source, the
// chain of partition tables, the active-partition check, then save, compare and write back.
#include <cstdio>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "driver/driver.h"
#include "geometry/geometry.h"
#include "geometry_sources/geometry_sources.h"
#include "pc/pc.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

uint8_t sector_buffer[512];

// The walk ends at a table on this cylinder or above, and after this many tables behind the
// Master Boot Record (the most that one table per cylinder below the limit can give).
static const uint16_t LAST_TABLE_TRACK_LIMIT = 17000;
static const int16_t MOST_CHAINED_TABLES = 16999;

static bool is_valid_drive(int16_t drive) {
    return (drive >= 0 && drive <= 3) || (drive >= 0x80 && drive <= 0x87);
}

static void print_geometry() {
    printf("MaxCylinder = %d, MaxHead = %d, MaxSector = %d\n\n", int13h8_maxtrack, int13h8_maxhead,
           int13h8_maxsector);
}

static void query_ebios(int16_t drive) {
    int16_t rc = ebios_get_drive_parms(drive, &int13h48_maxtrack, &int13h48_maxhead,
                                       &int13h48_maxsector, &int13h48_disksize);
    if (rc != 0 || int13h48_maxtrack == 0 || int13h48_maxhead == 0 || int13h48_maxsector == 0 ||
        int13h48_disksize == 0) {
        printf("ERROR: Int 13H, Fn 48h (EBIOS get disk params) returned error code %d\n", rc);
        // The values are counts, not maxima, and one of them is missing: no EBIOS geometry.
        int13h48_disksize = 0;
        return;
    }
    printf(
        "EBIOS Int 13h, Fn 48h (get drive parameters) returned:\n"
        "%lu cylinders, %u heads, %u sectors/trk (%lu sectors on drive)\n",
        static_cast<unsigned long>(int13h48_maxtrack), int13h48_maxhead, int13h48_maxsector,
        static_cast<unsigned long>(int13h48_disksize));
    int13h48_maxtrack -= 1;
    int13h48_maxhead -= 1;
}

// Without a parameter table: adopts the EBIOS geometry when it agrees with fn 08h's.
static void reconcile_with_ebios() {
    uint32_t maxtrack_8 = static_cast<uint32_t>(static_cast<int32_t>(int13h8_maxtrack));
    uint16_t maxhead_8 = static_cast<uint16_t>(int13h8_maxhead);
    uint16_t maxsector_8 = static_cast<uint16_t>(int13h8_maxsector);
    if (int13h48_disksize == 0) {
        printf("\n");
        return;
    }
    if (int13h48_maxtrack == maxtrack_8 && int13h48_maxhead == maxhead_8 &&
        int13h48_maxsector == maxsector_8) {
        printf(",\nbut EBIOS drive info is same as Int 13h, Fn 8 info.\n");
        return;
    }
    printf(",\nbut EBIOS drive info is available.\n");
    uint16_t restored_maxhead = static_cast<uint16_t>((int13h8_highDHbits * 64) | int13h8_maxhead);
    bool consistent = (int13h48_maxhead == maxhead_8 || int13h48_maxhead == restored_maxhead) &&
                      int13h48_maxsector == maxsector_8 && int13h48_maxtrack >= maxtrack_8 &&
                      int13h48_maxtrack < 32768;
    if (consistent) {
        printf("MaxCylinder: %d -> %d; Revised Drive Parameters are:\n", int13h8_maxtrack,
               static_cast<int>(int13h48_maxtrack));
        int13h8_maxhead = static_cast<int16_t>(int13h48_maxhead);
        int13h8_maxtrack = static_cast<int16_t>(int13h48_maxtrack);
        print_geometry();
    } else {
        printf(
            "Warning: EBIOS drive parameters inconsistent with old-style geometry:\n"
            "  Int 13h, Fn 8 (old-style):  C/H/S = %d/%d/%d,\n"
            "  Int 13h, Fn 48h (EBIOS):    C/H/S = %lu/%u/%u\n"
            "Using old-style geometry.\n",
            int13h8_maxtrack, int13h8_maxhead, int13h8_maxsector,
            static_cast<unsigned long>(int13h48_maxtrack), int13h48_maxhead, int13h48_maxsector);
    }
}

static void settle_geometry(int16_t drive) {
    int13h48_disksize = 0;
    int16_t rc = my_biosdisk(8, drive, 0, 0, 0, 0, nullptr);
    if (rc != 0 || int13h8_maxsector == 0) {
        printf("ERROR: Could not get drive parameters, Int 13H AH=8, my_biosdisk(8,0x%X,)=%d\n",
               hex16(drive), rc);
        fatal_exit(1);
    }
    printf("Int 13H, AH=8 (Get Drive Parameters) yields:\n");
    printf("MaxCylinder = %d, MaxHead = %d, MaxSector = %d, highDHbits = %d\n", int13h8_maxtrack,
           int13h8_maxhead, int13h8_maxsector, int13h8_highDHbits);

    extended_BIOS = check_extensions_present_41h(drive);
    printf("LBA BIOS Extensions %savailable for this drive.\n",
           extended_BIOS ? "ARE " : "are NOT ");
    if (extended_BIOS)
        query_ebios(drive);

    int16_t sv_maxtrack = int13h8_maxtrack;
    int16_t sv_maxhead = int13h8_maxhead;
    int16_t sv_maxsector = int13h8_maxsector;
    examine_DPT(drive);
    printf("\n");

    if (DPT_ptr != 0) {
        printf(
            "Device Parameter Table for drive %02X shows:\n"
            "NumCylinders = %u, NumHeads = %d, MaxSector = %d\n\n",
            hex16(drive), DPT_numcyl, DPT_numheads, DPT_numsec);
        if (int13h8_maxtrack != sv_maxtrack || int13h8_maxhead != sv_maxhead ||
            int13h8_maxsector != sv_maxsector) {
            printf("Revised Drive Parameters are:\n");
            print_geometry();
        }
    } else {
        printf("No valid Device Parameter Table found for drive %02X", hex16(drive));
        reconcile_with_ebios();
    }

    if (is_Type3())
        printf(
            "**** Note: this is an old-style \"BIOS Type 3\" (1025-4096 cyls but <= 65 "
            "heads).\n\n");
    printf("%lu sectors per cylinder\n\n", static_cast<unsigned long>(sect_per_cyl()));
}

// Whether the walk goes on from the table just examined at (head, track, sect) to the next
// place the walk found: it must lie at a higher absolute sector, so that a loop or a link back
// ends the walk, whichever cylinder it is on (several tables may share one cylinder, and the
// first may lie in cylinder 0).
static bool walk_goes_on(int16_t tables_behind_mbr, uint16_t head, uint16_t track, uint16_t sect) {
    if (!next_table_found || extended_track >= LAST_TABLE_TRACK_LIMIT ||
        tables_behind_mbr >= MOST_CHAINED_TABLES)
        return false;
    return calc_LBA(extended_track, extended_head, extended_sector) > calc_LBA(track, head, sect);
}

static void walk_tables(int16_t drive) {
    uint16_t head = 0, track = 0, sect = 1;
    int16_t table_number = 1;
    if (!display_partition_table(drive, 1, head, track, sect, sector_buffer))
        run_failed = true_c;
    while (walk_goes_on(static_cast<int16_t>(table_number - 1), head, track, sect)) {
        head = extended_head;
        track = extended_track;
        sect = extended_sector;
        table_number++;
        display_partition_table(drive, table_number, head, track, sect, sector_buffer);
    }
}

static void check_active_partitions() {
    if (num_boot_indicators_seen > 1) {
        printf("Error: %d partitions are \"active\" (BootInd=80H), only one should be.\n",
               num_boot_indicators_seen);
    } else if (num_boot_indicators_seen != 1 && num_partitions > 0) {
        printf(
            "Warning: no partition is \"active\" (bootable, BootInd=80H).  BIOS might\n"
            "display \"Operating System not found\" if you attempt to boot from this drive.\n");
    }
}

// Before the write-back of a block device: which of its partitions the host is using.
static void warn_of_partitions_in_use(int16_t drive) {
    std::vector<std::string> uses = platform_partitions_in_use(static_cast<uint8_t>(drive));
    if (uses.empty())
        return;
    fflush(stdout);
    for (const std::string& use : uses)
        fprintf(stderr, "Warning: drive %02X is in use: %s\n", hex16(drive), use.c_str());
}

static void save_and_compare(int16_t drive) {
    if (savefile != nullptr) {
        if (fixit)
            fix_partition_data(drive, save_sectors);
        write_partition_data(drive, save_sectors);
    }
    if (loadfile != nullptr && read_partition_data(&loaded_sectors)) {
        if (compare_partition_data(save_sectors, loaded_sectors) != 0) {
            printf("Loaded partition data is NOT identical to drive.\n");
            if (writeit) {
                printf("\n");
                warn_of_partitions_in_use(drive);
                if (ask("Write loaded data to hard drive (2nd-to-last chance to chicken out)?"))
                    restore_partition_data(drive, loaded_sectors);
            }
        } else {
            printf("Loaded partition data is identical to drive.\n");
        }
    }
}

void examine_drive(int16_t drive) {
    reset_geometry_state();
    reset_walk_state();
    printf("Drive #%02XH", hex16(drive));
    if (drive == 0 || drive == 1)
        printf(" (%c:)", 65 + drive);
    printf("\n");
    if (!is_valid_drive(drive)) {
        printf("ERROR: invalid drive number.\n");
        fatal_exit(1);
    }

    settle_geometry(drive);

    if (drive < 0x80) {
        printf("Diskettes have no partition table.\n");
        return;
    }

    walk_tables(drive);
    check_active_partitions();
    save_and_compare(drive);
}
