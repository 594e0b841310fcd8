// The write-back (-W): shows each loaded sector beside the drive's sector at the same place
// in the list, and writes it only where it differs, its line points where it is written, and
// the user confirms that very sector. Before the first write the drive is locked and an undo
// file keeps what the write-back may overwrite; afterwards the kernel is told of the new table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "pc/pc.h"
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
static void print_table_of(const geometry_s& geometry, uint32_t start_of_first_extended,
                           int16_t table_number, const saved_sector_s* node) {
    print_address(node);
    table_cursor_s cursor = {node->logical_sect, start_of_first_extended};
    for (int pnum = 0; pnum < 4; pnum++)
        print_table_entry(stdout, geometry, cursor, table_number, &node->table.part[pnum], nullptr);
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
static bool address_is_writable(const geometry_s& geometry, const saved_sector_s* node) {
    if (node->sect < 1 || node->sect > 63 || node->head < 0 || node->head > 255 || node->track < 0)
        return false;
    if (node->track > 1023 && geometry.extended_BIOS)
        return node->head <= geometry.int13h8_maxhead && node->sect <= geometry.int13h8_maxsector;
    if (node->track > 1023 && (node->track > 4095 || geometry.int13h8_maxhead > 63))
        return false;
    return geometry.int13h8_maxhead > 63 || node->head <= 63;
}

// Whether the line's logical sector number is the sector that its cylinder, head and sector
// name under the geometry in use: a file saved under another geometry names two places.
static bool address_is_consistent(const geometry_s& geometry, const saved_sector_s* node) {
    return calc_LBA(geometry, static_cast<uint16_t>(node->track), static_cast<uint16_t>(node->head),
                    static_cast<uint16_t>(node->sect)) == node->logical_sect;
}

// Whether the loaded sector is offered for writing: it differs from its partner, and a write
// reaches exactly the place its line names.
static bool is_offered(const geometry_s& geometry, const saved_sector_s* tmp,
                       const saved_sector_s* olddata) {
    if (olddata == nullptr)
        return false;
    uint8_t new_bytes[512], old_bytes[512];
    saved_sector_bytes(tmp, new_bytes);
    saved_sector_bytes(olddata, old_bytes);
    return memcmp(new_bytes, old_bytes, 512) != 0 && address_is_writable(geometry, tmp) &&
           address_is_consistent(geometry, tmp);
}

// What the write-back works from, and where it stands.
struct write_back_s {
    const saved_sector_s* drive_sectors;  // the walk's list, the partners of the loaded sectors
    uint32_t start_of_first_extended;     // the walk's, for the entries of the undo file
    boolean_t began;      // the first write was confirmed, and the drive readied for writes
    boolean_t may_write;  // the undo file is written, or none is needed
};

// The undo file's name: the load file's, the drive's number and the local time.
static std::string undo_file_name(int16_t drive) {
    char stamp[64];
    time_t now = time(nullptr);
    const struct tm* local = localtime(&now);
    if (local == nullptr || strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", local) == 0)
        snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(now));
    char tail[96];
    snprintf(tail, sizeof tail, ".undo-%02X-%s.txt", hex16(drive), stamp);
    return std::string(loadfilename != nullptr ? loadfilename : "tabulynx") + tail;
}

// The sectors for the undo file, read from the drive now: at each place of the write-back
// the sector that its write would overwrite, or, where it writes nothing, its partner, so
// that the undo file pairs with the drive's list as the loaded one did. False after a
// message when a sector cannot be read.
static bool read_undo_sectors(const geometry_s& geometry, int16_t drive,
                              const saved_sector_s* sectors, const write_back_s& wb,
                              saved_sector_s** undo) {
    const saved_sector_s* olddata = wb.drive_sectors;
    for (const saved_sector_s* tmp = sectors; tmp != nullptr && olddata != nullptr;
         tmp = tmp->next, olddata = olddata->next) {
        const saved_sector_s* at = is_offered(geometry, tmp, olddata) ? tmp : olddata;
        uint8_t bufr[512];
        int16_t rc = my_disk_rd(geometry, drive, at->head, static_cast<uint16_t>(at->track),
                                at->sect, 1, bufr);
        if (rc != 0) {
            printf("ERROR: could not read sector (c=%d, h=%d, s=%d) for the undo file, rc=%d\n",
                   at->track, at->head, at->sect, rc);
            return false;
        }
        save_sect(undo, at->logical_sect, at->head, at->track, at->sect, bufr);
    }
    return true;
}

// Writes the undo file, durable and closed, before anything is written to the drive, and
// names it. False after saying why it could not be written.
static bool write_undo_file(const geometry_s& geometry, int16_t drive,
                            const saved_sector_s* sectors, const write_back_s& wb) {
    std::string name = undo_file_name(drive);
    saved_sector_s* undo = nullptr;
    if (!read_undo_sectors(geometry, drive, sectors, wb, &undo)) {
        free_sectors(&undo);
        printf("Nothing is written to drive %02X: without an undo file it could not be undone.\n",
               hex16(drive));
        return false;
    }
    // Written under a temporary name beside it and named only when whole and durable: an
    // interrupted write leaves no cut undo file. Never over an existing file: a name taken
    // (a second write-back in the same second) gets a number.
    platform_new_file_t file;
    std::string placed;
    int err = platform_create_new_file(name, &file);
    if (err == 0) {
        err = write_partition_file(file.f, geometry, wb.start_of_first_extended, drive, undo,
                                   false_c);
        if (err == 0)
            err = platform_place_new_file(&file, name, &placed);
        else
            platform_discard_new_file(&file);
    }
    free_sectors(&undo);
    if (err != 0) {
        printf("ERROR: could not write the undo file '%s'%s%s\n", name.c_str(), err > 0 ? ": " : "",
               err > 0 ? strerror(err) : "");
        printf("Nothing is written to drive %02X: without an undo file it could not be undone.\n",
               hex16(drive));
        return false;
    }
    name = placed;
    printf(
        "Undo file '%s' holds the sectors as they are now (tabulynx %02X -W%s puts them back).\n",
        name.c_str(), hex16(drive), name.c_str());
    return true;
}

// At the first confirmed write: the drive opened for writing and locked, and the undo file
// written (a drive whose writes fail, or vanish with the process, needs none).
static void begin_write_back(const geometry_s& geometry, int16_t drive,
                             const saved_sector_s* sectors, write_back_s* wb) {
    wb->began = true_c;
    bool keeps_writes = false;
    uint8_t status = platform_begin_writes(static_cast<uint8_t>(drive), &keeps_writes);
    wb->may_write = to_boolean(status != DISK_RET_SUCCESS || !keeps_writes ||
                               write_undo_file(geometry, drive, sectors, *wb));
}

// The line on what the kernel made of the new table.
static void report_kernel(const kernel_sync_t& sync) {
    if (!sync.attempted)
        return;
    if (!sync.kept.empty()) {
        std::string kept;
        for (size_t i = 0; i < sync.kept.size(); i++) kept += (i > 0 ? ", " : "") + sync.kept[i];
        printf(
            "The kernel keeps %s as %s, in use, until partprobe or a reboot; the rest of %s "
            "follows the new table.\n",
            kept.c_str(), sync.kept.size() > 1 ? "they were" : "it was", sync.device.c_str());
    }
    if (!sync.error.empty())
        printf(
            "Warning: the kernel may still use the old partitions of %s (%s); partprobe or a "
            "reboot makes it read the new table.\n",
            sync.device.c_str(), sync.error.c_str());
    else if (sync.kept.empty())
        printf("The kernel now uses the new partition table of %s.\n", sync.device.c_str());
}

// Asks for and makes the write of one loaded sector; false when the write-back must end.
static bool offer_write(const geometry_s& geometry, int16_t drive, const saved_sector_s* tmp,
                        const saved_sector_s* sectors, write_back_s* wb) {
    if (!address_is_writable(geometry, tmp)) {
        printf(
            "Error: sector (c=%d, h=%d, s=%d) cannot be addressed on drive %02X; "
            "NOT written.\n",
            tmp->track, tmp->head, tmp->sect, hex16(drive));
        press_enter_pause();
        return true;
    }
    if (!address_is_consistent(geometry, tmp)) {
        uint16_t track, head, sect;
        calc_T_H_S(geometry, tmp->logical_sect, &track, &head, &sect);
        uint32_t lba = calc_LBA(geometry, static_cast<uint16_t>(tmp->track),
                                static_cast<uint16_t>(tmp->head), static_cast<uint16_t>(tmp->sect));
        printf(
            "Error: sector=%lu is (c=%u, h=%u, s=%u) under this geometry, but (c=%d, h=%d, s=%d) "
            "is sector=%lu; NOT written (attach drive %02X with the geometry the file was "
            "saved with, or save its tables again with -F).\n",
            static_cast<unsigned long>(tmp->logical_sect), track, head, sect, tmp->track, tmp->head,
            tmp->sect, static_cast<unsigned long>(lba), hex16(drive));
        press_enter_pause();
        return true;
    }
    printf("Sector to be written on drive %02X is (c=%d, h=%d, s=%d)\n", hex16(drive), tmp->track,
           tmp->head, tmp->sect);
    if (!ask("Write new data to hard disk? (data WILL be written immediately if you say Y)"))
        return true;
    if (!wb->began)
        begin_write_back(geometry, drive, sectors, wb);
    if (!wb->may_write) {
        run_failed = true_c;
        return false;
    }
    uint8_t bufr[512];
    saved_sector_bytes(tmp, bufr);
    int16_t rc = my_disk_wr(geometry, drive, tmp->head, static_cast<uint16_t>(tmp->track),
                            tmp->sect, 1, bufr);
    printf("%s (d=%02X, c=%d, h=%d, s=%d), rc=%d\n",
           rc != 0 ? "Error: Write failed!" : "Sector written", hex16(drive), tmp->track, tmp->head,
           tmp->sect, rc);
    if (rc != 0)
        run_failed = true_c;
    return true;
}

void restore_partition_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                            int16_t drive, const saved_sector_s* drive_sectors,
                            const saved_sector_s* sectors) {
    const saved_sector_s* olddata = drive_sectors;
    int16_t table_number = 0;
    write_back_s wb = {drive_sectors, start_of_first_extended, false_c, false_c};
    for (const saved_sector_s* tmp = sectors; tmp != nullptr; tmp = tmp->next) {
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
        print_table_of(geometry, start_of_first_extended, table_number, tmp);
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
                print_table_of(geometry, start_of_first_extended, table_number, olddata);
                printf("%02X %02X\n", old_bytes[510], old_bytes[511]);
            }
            if (mismatch)
                printf("ERROR: new and old data are not for same sector!\n");
        }
        printf("%s", DASHES);

        if (!equal) {
            if (!offer_write(geometry, drive, tmp, sectors, &wb))
                break;
        } else {
            press_enter_pause();
        }
        if (olddata != nullptr)
            olddata = olddata->next;
    }
    if (wb.began) {
        kernel_sync_t sync;
        platform_end_writes(static_cast<uint8_t>(drive), &sync);
        report_kernel(sync);
    }
}
