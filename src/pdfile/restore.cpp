// The chain's sectors as units of the write-back (-W): shows each loaded sector beside the
// drive's sector at the same place in the list (past the list's end, beside the drive's sector
// at the line's own address), and offers it only where it differs and its line points where it
// is written; the session (write_back.cpp) asks for that very sector, and before its write
// reads it again, which must still be what was shown. With the report redirected, what each
// question depends on goes to the console as well.
#include <cstdio>
#include <cstring>
#include <string>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "pdfile/internal.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

const char* const WRITE_BACK_DASHES =
    "------------------------------------------------------------------\n";
static const char* const DASHES = WRITE_BACK_DASHES;
static const size_t BOOT_CODE_BYTES = 446;
static const size_t TABLE_BYTES = 512 - BOOT_CODE_BYTES;

static void print_address(const saved_sector_s* node) {
    printf("sector=%lu (c=%d, h=%d, s=%d)\n", static_cast<unsigned long>(node->logical_sect),
           node->track, node->head, node->sect);
}

// The node's address line and its four entries, reported against its own logical sector; on
// a GPT disk (the file holds the GPT) the MBR's EEh entry with its C/H/S not judged.
static void print_table_of(const geometry_s& geometry, uint32_t start_of_first_extended,
                           int16_t table_number, const saved_sector_s* node, boolean_t gpt_disk) {
    print_address(node);
    table_cursor_s cursor = {node->logical_sect, start_of_first_extended};
    for (int pnum = 0; pnum < 4; pnum++)
        print_saved_table_entry(stdout, geometry, cursor, table_number, &node->table.part[pnum],
                                gpt_disk);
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

// Whether a write, and a read, at the node's address reach exactly the place its line names.
static bool address_is_usable(const geometry_s& geometry, const saved_sector_s* node) {
    return address_is_writable(geometry, node) && address_is_consistent(geometry, node);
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
    return memcmp(new_bytes, old_bytes, 512) != 0 && address_is_usable(geometry, tmp);
}

// Reads the drive's sector at the node's own address; the BIOS status.
static int16_t read_sector_at(const geometry_s& geometry, int16_t drive, const saved_sector_s* node,
                              uint8_t* bufr) {
    return my_disk_rd(geometry, drive, node->head, static_cast<uint16_t>(node->track), node->sect,
                      1, bufr);
}

// The sectors for the undo file, read from the drive now: at each place of the write-back
// the sector that its write would overwrite, or, where it writes nothing, its partner, so
// that the undo file pairs with the drive's list as the loaded one did. False after a
// message when a sector cannot be read.
bool read_undo_sectors(const write_back_s& wb, saved_sector_s** undo) {
    const geometry_s& geometry = *wb.geometry;
    int16_t drive = wb.drive;
    const saved_sector_s* sectors = wb.sectors;
    const saved_sector_s* olddata = wb.drive_sectors;
    for (const saved_sector_s* tmp = sectors; tmp != nullptr;
         tmp = tmp->next, olddata = olddata != nullptr ? olddata->next : nullptr) {
        // Past the end of the drive's list: the sector at the line's own address, where a
        // write can reach it (nothing is written where none can, or where it cannot be read).
        bool past_the_list = olddata == nullptr;
        if (past_the_list && !address_is_usable(geometry, tmp))
            continue;
        const saved_sector_s* at =
            past_the_list || is_offered(geometry, tmp, olddata) ? tmp : olddata;
        uint8_t bufr[512];
        int16_t rc = read_sector_at(geometry, drive, at, bufr);
        if (rc != 0 && past_the_list)
            continue;
        if (rc != 0) {
            report_and_copy(
                "ERROR: could not read sector (c=%d, h=%d, s=%d) for the undo file, rc=%d\n",
                at->track, at->head, at->sect, rc);
            return false;
        }
        save_sect(undo, at->logical_sect, at->head, at->track, at->sect, bufr);
    }
    return true;
}

// "N byte(s)".
static std::string byte_count(int count) {
    char text[32];
    snprintf(text, sizeof text, "%d byte%s", count, count == 1 ? "" : "s");
    return text;
}

// One line's worth on what writing new_bytes over old_bytes changes: how much of the boot
// code, which entries, the signature.
static std::string change_summary(const uint8_t* old_bytes, const uint8_t* new_bytes) {
    std::string summary;
    int count = 0, first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(BOOT_CODE_BYTES); i++) {
        if (old_bytes[i] != new_bytes[i]) {
            count++;
            last = i;
            if (first < 0)
                first = i;
        }
    }
    if (count > 0) {
        char text[64];
        snprintf(text, sizeof text, ", %03X to %03X)", first, last);
        summary += ", boot code (" + byte_count(count) + text;
    }
    for (int pnum = 0; pnum < 4; pnum++) {
        size_t at = BOOT_CODE_BYTES + 16 * static_cast<size_t>(pnum);
        count = 0;
        for (size_t i = at; i < at + 16; i++) count += old_bytes[i] != new_bytes[i];
        if (count > 0)
            summary += ", entry " + std::to_string(pnum + 1) + " (" + byte_count(count) + ")";
    }
    if (old_bytes[510] != new_bytes[510] || old_bytes[511] != new_bytes[511]) {
        char text[48];
        snprintf(text, sizeof text, ", signature (%02X %02X -> %02X %02X)", old_bytes[510],
                 old_bytes[511], new_bytes[510], new_bytes[511]);
        summary += text;
    }
    return summary.empty() ? "nothing" : summary.substr(2);
}

// The lines the question on one sector depends on, for the console when the report goes
// elsewhere: the address, what the write changes there, and what is wrong with the sector
// (the mismatch, and the faults the entry report found in the new entries).
static void copy_decision_to_console(const geometry_s& geometry, uint32_t start_of_first_extended,
                                     int16_t drive, int16_t table_number, const saved_sector_s* tmp,
                                     const uint8_t* target_bytes, bool mismatch) {
    uint8_t new_bytes[512];
    saved_sector_bytes(tmp, new_bytes);
    copy_to_console("Sector to be written on drive %02X is (c=%d, h=%d, s=%d)\n", hex16(drive),
                    tmp->track, tmp->head, tmp->sect);
    copy_to_console("Changes at sector=%lu: %s\n", static_cast<unsigned long>(tmp->logical_sect),
                    change_summary(target_bytes, new_bytes).c_str());
    if (mismatch)
        copy_to_console("ERROR: new and old data are not for same sector!\n");
    // Every fault that the entry report printed for the new entries, as it printed them
    // (judged again without printing): a sector past the end of the drive's chain, or one
    // whose line names another sector, most of all needs them.
    bool contradicts =
        placement_contradicts(table_number, tmp->logical_sect, start_of_first_extended) == true_c;
    for (int pnum = 0; pnum < 4; pnum++) {
        const partrec_s* prec = &tmp->table.part[pnum];
        if (all_zeros(prec))
            continue;
        if (prec->boot_ind != 0x80 && prec->boot_ind != 0x00)
            copy_to_console("Entry %d: ERROR: BootInd should be 00 or 80H, but is actually %02XH\n",
                            pnum + 1, prec->boot_ind);
        if (contradicts)
            copy_to_console(
                "Entry %d: ERR: table_number=%d, partition_logical_sect=%lu, "
                "start_of_first_extended=%lu\n",
                pnum + 1, table_number, static_cast<unsigned long>(tmp->logical_sect),
                static_cast<unsigned long>(start_of_first_extended));
        table_cursor_s cursor = {tmp->logical_sect, start_of_first_extended};
        entry_judgement_s j;
        judge_table_entry(geometry, cursor, table_number, prec, &j, true_c);
        if (j.start_verdict == inconsistent_c)
            copy_to_console("Entry %d: Error: Start CHS & LBA are inconsistent!\n", pnum + 1);
        if (j.end_verdict == inconsistent_c)
            copy_to_console("Entry %d: Warning: Calculated CHS inconsistent with ending CHS!\n",
                            pnum + 1);
    }
}

// The sector at the write's address as it is just before the write, against what the user
// was shown there: false, after showing it and saying so, when it is no longer that.
static bool still_as_shown(const geometry_s& geometry, uint32_t start_of_first_extended,
                           int16_t drive, int16_t table_number, const saved_sector_s* tmp,
                           const uint8_t* shown, boolean_t gpt_disk) {
    uint8_t now[512];
    int16_t rc = read_sector_at(geometry, drive, tmp, now);
    if (rc != 0) {
        report_and_copy(
            "Error: sector=%lu (c=%d, h=%d, s=%d) of drive %02X could not be read again before "
            "the write, rc=%d; NOT written.\n",
            static_cast<unsigned long>(tmp->logical_sect), tmp->track, tmp->head, tmp->sect,
            hex16(drive), rc);
        return false;
    }
    if (memcmp(now, shown, 512) == 0)
        return true;
    printf("The drive's sector is now:\n");
    if (memcmp(now, shown, BOOT_CODE_BYTES) != 0)
        dump_a_sector(now);
    saved_sector_s* read = nullptr;
    save_sect(&read, tmp->logical_sect, tmp->head, tmp->track, tmp->sect, now);
    print_table_of(geometry, start_of_first_extended, table_number, read, gpt_disk);
    free_sectors(&read);
    printf("%02X %02X\n", now[510], now[511]);
    report_and_copy(
        "Error: sector=%lu (c=%d, h=%d, s=%d) of drive %02X changed since it was shown; NOT "
        "written.\n",
        static_cast<unsigned long>(tmp->logical_sect), tmp->track, tmp->head, tmp->sect,
        hex16(drive));
    return false;
}

namespace {

// A sector of the chain as a unit of the write-back: the loaded sector, its table's number in
// the file's chain, and the bytes shown as what its write overwrites.
struct chain_unit_s {
    const saved_sector_s* tmp;
    int16_t table_number;
    const uint8_t* shown;
};

}  // namespace

static bool chain_sector_still_as_shown(const write_back_s& wb, const void* unit) {
    const chain_unit_s* u = static_cast<const chain_unit_s*>(unit);
    return still_as_shown(*wb.geometry, wb.start_of_first_extended, wb.drive, u->table_number,
                          u->tmp, u->shown, to_boolean(wb.gpt != nullptr));
}

static bool write_chain_sector(const write_back_s& wb, const void* unit) {
    const saved_sector_s* tmp = static_cast<const chain_unit_s*>(unit)->tmp;
    int16_t drive = wb.drive;
    uint8_t bufr[512];
    saved_sector_bytes(tmp, bufr);
    int16_t rc = my_disk_wr(*wb.geometry, drive, tmp->head, static_cast<uint16_t>(tmp->track),
                            tmp->sect, 1, bufr);
    if (rc != 0) {
        report_and_copy("Error: Write failed! (d=%02X, c=%d, h=%d, s=%d), rc=%d\n", hex16(drive),
                        tmp->track, tmp->head, tmp->sect, rc);
        run_failed = true_c;
        return false;
    }
    printf("Sector written (d=%02X, c=%d, h=%d, s=%d), rc=%d\n", hex16(drive), tmp->track,
           tmp->head, tmp->sect, rc);
    return true;
}

// Offers the write of one loaded sector beside old, the sector shown as its old data; false
// when the write-back must end.
static bool offer_write(const geometry_s& geometry, int16_t drive, int16_t table_number,
                        const saved_sector_s* tmp, const saved_sector_s* old, write_back_s* wb) {
    if (!address_is_writable(geometry, tmp)) {
        report_and_copy(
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
        report_and_copy(
            "Error: sector=%lu is (c=%u, h=%u, s=%u) under this geometry, but (c=%d, h=%d, s=%d) "
            "is sector=%lu; NOT written (attach drive %02X with the geometry the file was "
            "saved with, or save its tables again with -F).\n",
            static_cast<unsigned long>(tmp->logical_sect), track, head, sect, tmp->track, tmp->head,
            tmp->sect, static_cast<unsigned long>(lba), hex16(drive));
        press_enter_pause();
        return true;
    }
    if (old == nullptr)
        return true;
    // What the write would overwrite, as the user sees it now: the old data shown, or, where
    // the line names another sector than the old data's, that sector as it is now.
    bool mismatch = !same_address(tmp, old);
    uint8_t target[512];
    if (!mismatch) {
        saved_sector_bytes(old, target);
    } else {
        int16_t rc = read_sector_at(geometry, drive, tmp, target);
        if (rc != 0) {
            report_and_copy(
                "Error: sector=%lu (c=%d, h=%d, s=%d) of drive %02X could not be read, rc=%d; "
                "NOT written.\n",
                static_cast<unsigned long>(tmp->logical_sect), tmp->track, tmp->head, tmp->sect,
                hex16(drive), rc);
            press_enter_pause();
            return true;
        }
    }
    if (!may_write_partition_start(*wb, tmp->logical_sect))
        return true;
    printf("Sector to be written on drive %02X is (c=%d, h=%d, s=%d)\n", hex16(drive), tmp->track,
           tmp->head, tmp->sect);
    copy_decision_to_console(geometry, wb->start_of_first_extended, drive, table_number, tmp,
                             target, mismatch);
    chain_unit_s chain_unit = {tmp, table_number, target};
    write_unit_s unit = {chain_sector_still_as_shown, write_chain_sector, &chain_unit};
    bool written = false;
    return confirm_and_write(
        wb, "Write new data to hard disk? (data WILL be written immediately if you say Y)", unit,
        &written);
}

void restore_partition_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                            int16_t drive, const saved_sector_s* drive_sectors,
                            const saved_sector_s* sectors, boolean_t partition_warned,
                            const char* load_name, const file_gpt_s* gpt,
                            const std::vector<uint32_t>* table_lbas) {
    const saved_sector_s* olddata = drive_sectors;
    int16_t table_number = 0;
    write_back_s wb;
    start_write_back(geometry, drive, &wb);
    wb.sectors = sectors;
    wb.drive_sectors = drive_sectors;
    wb.start_of_first_extended = start_of_first_extended;
    wb.partition_warned = partition_warned;
    wb.began = wb.may_write = false_c;
    wb.gpt = gpt != nullptr && !gpt->sectors.empty() ? gpt : nullptr;
    wb.table_lbas = table_lbas;
    wb.load_name = load_name;
    // The GPT first: a protective MBR written before the GPT behind it would, if the
    // write-back stopped between them, leave a disk that claims a GPT it does not have.
    bool gpt_go_on = wb.gpt == nullptr || restore_gpt_copies(&wb);
    for (const saved_sector_s* tmp = gpt_go_on ? sectors : nullptr; tmp != nullptr;
         tmp = tmp->next) {
        table_number++;
        // Past the end of the drive's list the old data is the drive's sector at the line's
        // own address, read now where a read reaches it exactly.
        saved_sector_s* fetched = nullptr;
        int16_t fetch_rc = 0;
        if (olddata == nullptr && address_is_usable(geometry, tmp)) {
            uint8_t bufr[512];
            fetch_rc = read_sector_at(geometry, drive, tmp, bufr);
            if (fetch_rc == 0)
                save_sect(&fetched, tmp->logical_sect, tmp->head, tmp->track, tmp->sect, bufr);
        }
        const saved_sector_s* old = olddata != nullptr ? olddata : fetched;

        // Without old data everything counts as equal.
        uint8_t new_bytes[512], old_bytes[512];
        saved_sector_bytes(tmp, new_bytes);
        bool equal = true, boot_equal = true, table_equal = true;
        if (old != nullptr) {
            saved_sector_bytes(old, old_bytes);
            equal = memcmp(new_bytes, old_bytes, 512) == 0;
            boot_equal = memcmp(new_bytes, old_bytes, BOOT_CODE_BYTES) == 0;
            table_equal =
                memcmp(new_bytes + BOOT_CODE_BYTES, old_bytes + BOOT_CODE_BYTES, TABLE_BYTES) == 0;
        }

        printf("%s", DASHES);
        printf(old != nullptr && equal ? "New partition data is:\n"
                                       : "New partition data will be:\n");
        if (!boot_equal)
            dump_a_sector(new_bytes);
        print_table_of(geometry, start_of_first_extended, table_number, tmp,
                       to_boolean(wb.gpt != nullptr));
        printf("%02X %02X\n\n", new_bytes[510], new_bytes[511]);

        if (fetched != nullptr)
            printf("Old partition data is (read from the drive at sector=%lu):\n",
                   static_cast<unsigned long>(tmp->logical_sect));
        else
            printf("Old partition data is:\n");
        if (equal) {
            printf(old == nullptr ? "(non-existant)\n" : "Indentical to new data.\n");
        } else {
            // The write goes to the loaded sector's own address: say so when that is not
            // where the sector shown as old data came from.
            bool mismatch = !same_address(tmp, old);
            if (table_equal)
                printf("Not identical, but the partition table portion IS identical.\n");
            if (!boot_equal)
                dump_a_sector(old_bytes);
            if (!table_equal) {
                print_table_of(geometry, start_of_first_extended, table_number, old,
                               to_boolean(wb.gpt != nullptr));
                printf("%02X %02X\n", old_bytes[510], old_bytes[511]);
            }
            if (mismatch)
                printf("ERROR: new and old data are not for same sector!\n");
        }
        printf("%s", DASHES);

        bool go_on = true;
        if (old == nullptr && fetch_rc != 0) {
            report_and_copy(
                "Error: sector=%lu (c=%d, h=%d, s=%d) could not be read from drive %02X, rc=%d; "
                "NOT written.\n",
                static_cast<unsigned long>(tmp->logical_sect), tmp->track, tmp->head, tmp->sect,
                hex16(drive), fetch_rc);
            press_enter_pause();
        } else if (old == nullptr && !address_is_usable(geometry, tmp)) {
            // No write reaches the line's address: the refusal says why.
            go_on = offer_write(geometry, drive, table_number, tmp, old, &wb);
        } else if (!equal) {
            go_on = offer_write(geometry, drive, table_number, tmp, old, &wb);
        } else {
            press_enter_pause();
        }
        free_sectors(&fetched);
        if (!go_on)
            break;
        if (olddata != nullptr)
            olddata = olddata->next;
    }
    end_write_back(&wb);
}
