// The examination of one drive, in its fixed order: geometry from every BIOS source, the
// chain of partition tables, the active-partition check, then save, compare and write back.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "driver/driver.h"
#include "geometry/geometry.h"
#include "geometry_sources/geometry_sources.h"
#include "gpt/gpt.h"
#include "pc/pc.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "search/search.h"
#include "session/session.h"

// The walk ends at a table on this cylinder or above, and after this many tables behind the
// Master Boot Record (the most that one table per cylinder below the limit can give).
static const uint16_t LAST_TABLE_TRACK_LIMIT = 17000;
static const int16_t MOST_CHAINED_TABLES = 16999;

static bool is_valid_drive(int16_t drive) {
    return (drive >= 0 && drive <= 3) || (drive >= 0x80 && drive <= 0x87);
}

static void print_geometry(const geometry_s& g) {
    printf("MaxCylinder = %d, MaxHead = %d, MaxSector = %d\n\n", g.int13h8_maxtrack,
           g.int13h8_maxhead, g.int13h8_maxsector);
}

static void query_ebios(geometry_s* g, int16_t drive) {
    int16_t rc = ebios_get_drive_parms(g, drive, &g->int13h48_maxtrack, &g->int13h48_maxhead,
                                       &g->int13h48_maxsector, &g->int13h48_disksize,
                                       &g->total_sectors, &g->sector_bytes);
    if (rc != 0 || g->int13h48_maxtrack == 0 || g->int13h48_maxhead == 0 ||
        g->int13h48_maxsector == 0 || g->int13h48_disksize == 0) {
        printf("ERROR: Int 13H, Fn 48h (EBIOS get disk params) returned error code %d\n", rc);
        record_geometry_finding(g, "Error: Int 13H, Fn 48h (EBIOS get disk params) failed.");
        // The values are counts, not maxima, and one of them is missing: no EBIOS geometry.
        g->int13h48_disksize = 0;
        g->total_sectors = 0;
        return;
    }
    printf(
        "EBIOS Int 13h, Fn 48h (get drive parameters) returned:\n"
        "%lu cylinders, %u heads, %u sectors/trk (%llu sectors on drive)\n",
        static_cast<unsigned long>(g->int13h48_maxtrack), g->int13h48_maxhead,
        g->int13h48_maxsector, static_cast<unsigned long long>(g->total_sectors));
    g->int13h48_maxtrack -= 1;
    g->int13h48_maxhead -= 1;
}

// Without a parameter table: adopts the EBIOS geometry when it agrees with fn 08h's.
static void reconcile_with_ebios(geometry_s* g) {
    uint32_t maxtrack_8 = static_cast<uint32_t>(static_cast<int32_t>(g->int13h8_maxtrack));
    uint16_t maxhead_8 = static_cast<uint16_t>(g->int13h8_maxhead);
    uint16_t maxsector_8 = static_cast<uint16_t>(g->int13h8_maxsector);
    if (g->int13h48_disksize == 0) {
        printf("\n");
        return;
    }
    if (g->int13h48_maxtrack == maxtrack_8 && g->int13h48_maxhead == maxhead_8 &&
        g->int13h48_maxsector == maxsector_8) {
        printf(",\nbut EBIOS drive info is same as Int 13h, Fn 8 info.\n");
        return;
    }
    printf(",\nbut EBIOS drive info is available.\n");
    uint16_t restored_maxhead =
        static_cast<uint16_t>((g->int13h8_highDHbits * 64) | g->int13h8_maxhead);
    bool consistent =
        (g->int13h48_maxhead == maxhead_8 || g->int13h48_maxhead == restored_maxhead) &&
        g->int13h48_maxsector == maxsector_8 && g->int13h48_maxtrack >= maxtrack_8 &&
        g->int13h48_maxtrack < 32768;
    if (consistent) {
        printf("MaxCylinder: %d -> %d; Revised Drive Parameters are:\n", g->int13h8_maxtrack,
               static_cast<int>(g->int13h48_maxtrack));
        g->int13h8_maxhead = static_cast<int16_t>(g->int13h48_maxhead);
        g->int13h8_maxtrack = static_cast<int16_t>(g->int13h48_maxtrack);
        print_geometry(*g);
    } else {
        record_geometry_finding(
            g, "Warning: EBIOS drive parameters inconsistent with old-style geometry.");
        printf(
            "Warning: EBIOS drive parameters inconsistent with old-style geometry:\n"
            "  Int 13h, Fn 8 (old-style):  C/H/S = %d/%d/%d,\n"
            "  Int 13h, Fn 48h (EBIOS):    C/H/S = %lu/%u/%u\n"
            "Using old-style geometry.\n",
            g->int13h8_maxtrack, g->int13h8_maxhead, g->int13h8_maxsector,
            static_cast<unsigned long>(g->int13h48_maxtrack), g->int13h48_maxhead,
            g->int13h48_maxsector);
    }
}

static void settle_geometry(geometry_s* g, int16_t drive) {
    g->int13h48_disksize = 0;
    int16_t rc = my_biosdisk(8, drive, 0, 0, 0, 0, nullptr, g);
    if (rc != 0 || g->int13h8_maxsector == 0) {
        printf("ERROR: Could not get drive parameters, Int 13H AH=8, my_biosdisk(8,0x%X,)=%d\n",
               hex16(drive), rc);
        fatal_exit(1);
    }
    printf("Int 13H, AH=8 (Get Drive Parameters) yields:\n");
    printf("MaxCylinder = %d, MaxHead = %d, MaxSector = %d, highDHbits = %d\n", g->int13h8_maxtrack,
           g->int13h8_maxhead, g->int13h8_maxsector, g->int13h8_highDHbits);

    g->extended_BIOS = check_extensions_present_41h(drive);
    printf("LBA BIOS Extensions %savailable for this drive.\n",
           g->extended_BIOS ? "ARE " : "are NOT ");
    if (g->extended_BIOS)
        query_ebios(g, drive);

    int16_t sv_maxtrack = g->int13h8_maxtrack;
    int16_t sv_maxhead = g->int13h8_maxhead;
    int16_t sv_maxsector = g->int13h8_maxsector;
    examine_DPT(g, drive);
    printf("\n");

    if (g->DPT_ptr != 0) {
        printf(
            "Device Parameter Table for drive %02X shows:\n"
            "NumCylinders = %u, NumHeads = %d, MaxSector = %d\n\n",
            hex16(drive), g->DPT_numcyl, g->DPT_numheads, g->DPT_numsec);
        if (g->int13h8_maxtrack != sv_maxtrack || g->int13h8_maxhead != sv_maxhead ||
            g->int13h8_maxsector != sv_maxsector) {
            printf("Revised Drive Parameters are:\n");
            print_geometry(*g);
        }
    } else {
        printf("No valid Device Parameter Table found for drive %02X", hex16(drive));
        reconcile_with_ebios(g);
    }

    if (is_Type3(*g))
        printf(
            "**** Note: this is an old-style \"BIOS Type 3\" (1025-4096 cyls but <= 65 "
            "heads).\n\n");
    printf("%lu sectors per cylinder\n\n", static_cast<unsigned long>(sect_per_cyl(*g)));
}

// Whether the walk goes on from the table just examined at (head, track, sect) to the next
// place the walk found: it must lie at a higher absolute sector, so that a loop or a link back
// ends the walk, whichever cylinder it is on (several tables may share one cylinder, and the
// first may lie in cylinder 0). A link that ends the walk is said, with the rule and its
// numbers, so that a chain cut there does not pass for a complete one.
static bool walk_goes_on(const geometry_s& geometry, const walk_s& walk, int16_t tables_behind_mbr,
                         uint16_t head, uint16_t track, uint16_t sect, std::string* chain_end) {
    if (!walk.next_table_found)
        return false;
    uint32_t next_lba =
        calc_LBA(geometry, walk.extended_track, walk.extended_head, walk.extended_sector);
    uint32_t this_lba = calc_LBA(geometry, track, head, sect);
    char line[200] = "";
    if (walk.extended_track >= LAST_TABLE_TRACK_LIMIT)
        snprintf(line, sizeof line,
                 "The chain ends here: the next table's place, cylinder %u, is not below cylinder "
                 "%u; the walk reads no table that high.",
                 static_cast<unsigned>(walk.extended_track),
                 static_cast<unsigned>(LAST_TABLE_TRACK_LIMIT));
    else if (tables_behind_mbr >= MOST_CHAINED_TABLES)
        snprintf(line, sizeof line,
                 "The chain ends here: the next table's place, LBA %lu, is not read; the walk "
                 "reads at most %d tables behind the Master Boot Record.",
                 static_cast<unsigned long>(next_lba), MOST_CHAINED_TABLES);
    else if (next_lba <= this_lba)
        snprintf(line, sizeof line,
                 "The chain ends here: the next table's place, LBA %lu, is not above this "
                 "table's, LBA %lu; a link that points back would loop.",
                 static_cast<unsigned long>(next_lba), static_cast<unsigned long>(this_lba));
    if (line[0] != '\0') {
        printf("%s\n", line);
        *chain_end = line;
        return false;
    }
    return true;
}

// The Master Boot Record's GPT: LBA 1 read, and the rest of the GPT when LBA 1 holds a GPT
// header or the MBR has an EEh entry; then the MBR judged by the GPT's rules, when the GPT is
// valid or stale. The walk is told which rules the MBR is shown under: the GPT's, for an MBR
// with an EEh entry in front of a valid GPT; the geometry's otherwise, with its 1 MiB
// boundaries let pass in front of a valid GPT that it has no EEh entry for.
static void examine_gpt_behind(examination_s* exam) {
    gpt_examination_s* ge = &exam->gpt;
    memcpy(ge->mbr, exam->sector_buffer, sizeof ge->mbr);
    examine_gpt_behind_mbr(&ge->drive.view, ge->mbr, &ge->disk);
    ge->examined = true_c;
    bool valid = ge->disk.source != gpt_source_none_c;
    ge->judged = to_boolean(valid || ge->disk.stale);
    if (ge->judged)
        judge_mbr_by_gpt(ge->mbr, &ge->drive.view, &ge->disk, &ge->judgement);
    bool has_EE = ge->judged && ge->judgement.kind != gpt_mbr_no_EE_c;
    exam->walk.mbr_by_gpt_rules = to_boolean(valid && has_EE);
    exam->walk.mbr_before_stale_gpt = to_boolean(valid && !has_EE);
}

// The table just shown, kept for the summary.
static void keep_chain_table(examination_s* exam, int16_t table_number) {
    const walk_s& w = exam->walk;
    chain_table_s t = chain_table_s();
    t.number = table_number;
    t.cursor = w.cursor;
    memcpy(&t.table, exam->sector_buffer + PARTTABLE_OFFSET, sizeof t.table);
    t.damaged = to_boolean(w.partition_table_bad != 0);
    t.by_gpt_rules = w.table_by_gpt_rules;
    t.aligned = w.aligned_table;
    t.written_heads = w.written_geometry.heads;
    t.written_sectors = w.written_geometry.sectors;
    exam->chain.push_back(t);
}

static void walk_tables(examination_s* exam, int16_t drive) {
    uint16_t head = 0, track = 0, sect = 1;
    int16_t table_number = 1;
    walk_s* w = &exam->walk;
    exam->table_lbas.push_back(0);
    if (!read_table_sector(exam->geometry, w, drive, 1, head, track, sect, exam->sector_buffer)) {
        run_failed = true_c;
        exam->mbr_unread = true_c;
    } else {
        examine_gpt_behind(exam);
        show_table_sector(&exam->geometry, w, drive, 1, head, track, sect, exam->sector_buffer);
        keep_chain_table(exam, 1);
    }
    while (walk_goes_on(exam->geometry, *w, static_cast<int16_t>(table_number - 1), head, track,
                        sect, &exam->chain_end)) {
        head = w->extended_head;
        track = w->extended_track;
        sect = w->extended_sector;
        table_number++;
        exam->table_lbas.push_back(calc_LBA(exam->geometry, track, head, sect));
        if (display_partition_table(&exam->geometry, w, drive, table_number, head, track, sect,
                                    exam->sector_buffer))
            keep_chain_table(exam, table_number);
        else
            exam->chain_end = "Error: table " + std::to_string(table_number) + " at LBA " +
                              std::to_string(exam->table_lbas.back()) + " could not be read.";
    }
}

// ---- The GUID partition table behind the MBR ---------------------------------------------

// A drive read with 512-byte sectors whose GPT, not found there, was made for larger ones
// (an image of a 4 KiB-sector disk): named, and shown as a view of the drive in those sectors,
// for the report alone (the save file and the repairs keep to the drive's own sectors).
static void report_gpt_of_larger_sectors(const gpt_examination_s* ge) {
    if (ge->disk.source != gpt_source_none_c)
        return;
    uint32_t sector_bytes = find_gpt_of_larger_sectors(&ge->drive.view);
    if (sector_bytes == 0)
        return;
    printf("\n");
    print_gpt_sector_size_hint(stdout, sector_bytes);
    printf("The drive read as %lu-byte sectors, for this report only:\n\n",
           static_cast<unsigned long>(sector_bytes));
    gpt_regrouped_drive_s view;
    regroup_gpt_drive(&ge->drive.view, sector_bytes, &view);
    gpt_disk_s disk = gpt_disk_s();
    examine_gpt(&view.view, true_c, &disk);
    if (disk.source != gpt_source_none_c) {
        gpt_mbr_judgement_s judgement = gpt_mbr_judgement_s();
        judge_mbr_by_gpt(ge->mbr, &view.view, &disk, &judgement);
        print_gpt_mbr_judgement(stdout, &judgement);
        printf("\n");
    }
    print_gpt_report(stdout, &view.view, &disk);
}

// After the chain: the MBR by the GPT's rules, when the GPT is valid or stale, the GPT itself,
// and the verdict on the disk's tables together.
static void report_gpt(const gpt_examination_s* ge) {
    if (!ge->examined || !ge->disk.present)
        return;
    if (ge->judged) {
        print_gpt_mbr_judgement(stdout, &ge->judgement);
        printf("\n");
    }
    print_gpt_report(stdout, &ge->drive.view, &ge->disk);
    print_gpt_disk_verdict(stdout, &ge->disk, ge->judged ? &ge->judgement : nullptr);
    report_gpt_of_larger_sectors(ge);
}

// A drive of more than 2^32 sectors: the MBR's 32-bit LBAs reach only the first 2^32.
static void note_big_drive(const geometry_s& g) {
    if (!g.extended_BIOS || g.total_sectors <= 0x100000000ull)
        return;
    printf(
        "Note: this drive has %llu sectors; an MBR's 32-bit LBAs reach only the first\n"
        "      4294967296, so its tables are judged within those.\n\n",
        static_cast<unsigned long long>(g.total_sectors));
}

static void check_active_partitions(const entry_counts_s& counts, std::string* finding) {
    if (counts.num_boot_indicators_seen > 1) {
        printf("Error: %d partitions are \"active\" (BootInd=80H), only one should be.\n",
               counts.num_boot_indicators_seen);
        *finding = "Error: " + std::to_string(counts.num_boot_indicators_seen) +
                   " partitions are \"active\" (BootInd=80H), only one should be.";
    } else if (counts.num_boot_indicators_seen != 1 && counts.num_partitions > 0) {
        *finding = "Warning: no partition is \"active\" (bootable, BootInd=80H).";
        printf(
            "Warning: no partition is \"active\" (bootable, BootInd=80H).  BIOS might\n"
            "display \"Operating System not found\" if you attempt to boot from this drive.\n");
    }
}

// A drive read from more than one file (a split image's segments, a VMDK's extents, a QCOW's
// backing file, a VHD's parent) says so in one line, with the files and their sizes: the first
// and the last alone when there are many.
static void tell_drive_files(int16_t drive) {
    static const size_t FILES_LISTED_MAX = 4;
    std::vector<store_file_t> parts;
    for (const store_file_t& f : pc_drive_files(static_cast<uint8_t>(drive)))
        if (f.part)
            parts.push_back(f);
    if (parts.size() < 2)
        return;
    unsigned long long total = 0;
    for (const store_file_t& f : parts) total += f.bytes;
    printf("Drive %02X is read from %lu files, %llu bytes in all: ", hex16(drive),
           static_cast<unsigned long>(parts.size()), total);
    for (size_t i = 0; i < parts.size(); i++) {
        if (parts.size() > FILES_LISTED_MAX && i > 0 && i < parts.size() - 1)
            continue;
        const char* between = i == 0 ? "" : parts.size() > FILES_LISTED_MAX ? " .. " : ", ";
        printf("%s%s (%llu bytes)", between, escaped_text(parts[i].path).c_str(),
               static_cast<unsigned long long>(parts[i].bytes));
    }
    printf(".\n");
}

// After the save: the tables that the answers to the save question left out, and a save that
// holds no table sector and no GPT sector, which is no backup (a failure of the run): it
// replaces no file. Then the save file takes its name, when the save is complete. written: the
// writer wrote it all.
static void end_save(const walk_s& walk, const pdfile_s& save, boolean_t written,
                     const gpt_sectors_t& gpt) {
    std::string escaped = escaped_text(save.name);
    const char* name = escaped.c_str();
    if (walk.tables_not_saved > 0)
        printf("Note: %d table sector%s not saved in '%s' (answered N to the save question).\n",
               walk.tables_not_saved, walk.tables_not_saved == 1 ? " was" : "s were", name);
    bool holds_some = walk.save_sectors != nullptr || !gpt.empty();
    boolean_t complete = written && holds_some ? true_c : false_c;
    if (written && walk.save_sectors == nullptr && !gpt.empty()) {
        printf("Note: '%s' holds the GPT's %u sectors and no sector of the MBR's chain.\n", name,
               static_cast<unsigned>(gpt.size()));
    } else if (written && !holds_some) {
        printf("ERROR: no table sector was saved; nothing was written to '%s'.\n", name);
        run_failed = true_c;
    }
    int err = end_save_file(complete);
    if (err != 0) {
        printf("ERROR: could not write '%s': %s\n", name, strerror(err));
        run_failed = true_c;
    }
}

// The GPT's sectors for the save file and the comparison, read anew from their places, on a
// drive whose examination found a GPT (a signature at LBA 1, or an EEh entry in the MBR).
static void read_drive_gpt(gpt_examination_s* ge, gpt_sectors_t* sectors) {
    if (!ge->examined || !ge->disk.present)
        return;
    int16_t rc = read_gpt_sectors(&ge->drive.view, &ge->disk, sectors);
    if (sectors->empty() && ge->disk.backup_beyond_reach)
        printf(
            "Note: the GPT's sectors are not saved: its backup (LBA %llu) lies beyond what this "
            "BIOS addresses, and a file holds both copies or none.\n",
            static_cast<unsigned long long>(ge->disk.backup.lba));
    if (rc != 0)
        printf("Error: a GPT sector of the drive could not be read, rc=%d; it is left out.\n", rc);
}

// Where both entry arrays fail their CRC: shows the entries that setting the CRC would keep,
// and asks; no is the default.
static boolean_t ask_to_set_crc_over(const gpt_examination_s* ge) {
    const gpt_disk_s& d = ge->disk;
    report_and_copy(
        "Both GPT entry arrays fail their CRC: the entries may be damaged. Setting the CRC over "
        "them keeps these %u partitions as they are:\n",
        static_cast<unsigned>(d.entries.size()));
    for (const gpt_entry_s& e : d.entries) {
        std::string type = gpt_type_name_of(&e.type_guid);
        if (type.empty()) {
            char guid[37];
            format_gpt_guid(&e.type_guid, guid);
            type = std::string("type ") + guid;
        }
        report_and_copy("  #%u  %s, LBAs %llu-%llu, name \"%s\"\n", static_cast<unsigned>(e.number),
                        type.c_str(), static_cast<unsigned long long>(e.first_lba),
                        static_cast<unsigned long long>(e.last_lba), gpt_name_utf8(&e).c_str());
    }
    return ask("Set the entry arrays' CRC over these entries (N keeps the GPT as it was read)?");
}

// The LBAs of the chain's table sectors that the walk saved.
static std::vector<uint64_t> table_lbas_of(const saved_sector_s* list) {
    std::vector<uint64_t> lbas;
    for (const saved_sector_s* s = list; s != nullptr; s = s->next) lbas.push_back(s->logical_sect);
    return lbas;
}

// The first sector of the repair that differs from the drive's and lies over what is not the
// GPT's: a line naming it, else empty.
static std::string repair_over_other_data(const gpt_examination_s* ge, const walk_s* w,
                                          const gpt_repair_s& r, const gpt_sectors_t& read) {
    std::vector<uint64_t> tables = table_lbas_of(w->save_sectors);
    for (const gpt_sector_s& s : r.sectors) {
        bool unchanged = false;
        for (const gpt_sector_s& d : read)
            unchanged = unchanged || (d.lba == s.lba && d.bytes == s.bytes);
        if (unchanged)
            continue;
        std::string over = gpt_sector_conflict(s.lba, ge->mbr, tables);
        if (!over.empty())
            return "Error: the GPT is not repaired: its " + std::string(gpt_role_name(s.role)) +
                   " would be written at LBA " + std::to_string(s.lba) + ", over " + over +
                   "; it is saved as it was read.";
    }
    return "";
}

// -F on a GPT disk: the repaired GPT replaces the one read, and the MBR node gets the EEh
// entry's corrected size and end C/H/S, or the rebuilt protective MBR (before the fix-up
// re-encodes the other entries' C/H/S). Hands back the lines that name each repair, and
// whether the MBR is now protective (its EEh entry keeps the GPT's C/H/S). Where no repair
// is possible the GPT is saved as it was read, or, for a stale GPT, not at all.
static std::vector<std::string> repair_drive_gpt(gpt_examination_s* ge, walk_s* w,
                                                 gpt_sectors_t* sectors, boolean_t* protective) {
    if (!ge->examined || !ge->disk.present)
        return {};
    // An image of a disk of larger sectors read with 512-byte ones: its GPT is whole in those
    // sectors, and nothing of it (nor the EEh entry's C/H/S) is to be repaired in these.
    uint32_t larger = ge->disk.source == gpt_source_none_c && !ge->disk.stale
                          ? find_gpt_of_larger_sectors(&ge->drive.view)
                          : 0;
    if (larger != 0) {
        *protective = true_c;
        char line[300];
        snprintf(line, sizeof line,
                 "The GPT is left as it is: it was made for %lu-byte sectors (its header lies at "
                 "byte %lu) and is saved as it was read; give sector_size = %lu in a machine file "
                 "and run -F again.",
                 static_cast<unsigned long>(larger), static_cast<unsigned long>(larger),
                 static_cast<unsigned long>(larger));
        return {line};
    }
    gpt_repair_options_s options = gpt_repair_options_s();
    if (gpt_only_array_crcs_fail(&ge->disk) && !ge->disk.stale)
        options.set_crc_over_damaged_entries = ask_to_set_crc_over(ge);
    gpt_repair_s r = gpt_repair_s();
    boolean_t possible = repair_gpt(&ge->drive.view, &ge->disk, ge->mbr, &options, &r);
    if (possible) {
        std::string over = repair_over_other_data(ge, w, r, *sectors);
        if (!over.empty())
            return {over};
        *sectors = r.sectors;
        if (r.mbr_changed) {
            if (w->save_sectors != nullptr && w->save_sectors->logical_sect == 0) {
                memcpy(&w->save_sectors->table, r.mbr + PARTTABLE_OFFSET, sizeof(parttable_s));
                *protective = to_boolean(*protective || r.mbr_rebuilt);
            } else {
                r.lines.push_back(
                    "Note: the MBR's repair is not in the file: its sector (LBA 0) was not "
                    "saved.");
            }
        }
    } else if (!r.save_as_read) {
        sectors->clear();
    }
    return r.lines;
}

// The load file against the drive's tables and GPT as read (drive_sectors, drive_gpt), and
// for -W the write-back.
static void compare_and_write_back(examination_s* exam, int16_t drive,
                                   const examine_options_s& options,
                                   const saved_sector_s* drive_sectors,
                                   const gpt_sectors_t& drive_gpt) {
    const geometry_s& g = exam->geometry;
    walk_s* w = &exam->walk;
    uint32_t extended = w->cursor.start_of_first_extended;
    file_gpt_s file_gpt;
    if (options.load.file != nullptr &&
        read_partition_data(options.load.file, g, &w->loaded_sectors, &file_gpt)) {
        bool chain_differs = compare_partition_data(drive_sectors, w->loaded_sectors) != 0;
        // A file saved before GPT sectors were saved holds none: compared as it always was.
        bool gpt_differs = !file_gpt.sectors.empty() && compare_gpt_data(g, drive_gpt, file_gpt);
        if (chain_differs || gpt_differs) {
            printf("Loaded partition data is NOT identical to drive.\n");
            if (!options.write) {
                print_partition_data_differences(w->loaded_sectors, drive_sectors);
                if (gpt_differs)
                    print_gpt_data_differences(g, drive_gpt, file_gpt);
            }
            if (options.write) {
                copy_to_console("Loaded partition data is NOT identical to drive.\n");
                printf("\n");
                write_back_loaded_data(g, extended, drive, drive_sectors, w->loaded_sectors,
                                       options.load.name, &file_gpt, &exam->table_lbas);
            }
        } else {
            printf("Loaded partition data is identical to drive.\n");
        }
        if (file_gpt.sectors.empty() && !drive_gpt.empty())
            printf(
                "Note: the file holds no GPT sectors; the drive's GPT (LBA 1 and the sectors of "
                "both copies) was not compared.\n");
    }
}

// A copy of the list, node by node.
static saved_sector_s* copy_of_list(const saved_sector_s* list) {
    saved_sector_s* copy = nullptr;
    uint8_t bufr[512];
    for (const saved_sector_s* node = list; node != nullptr; node = node->next) {
        saved_sector_bytes(node, bufr);
        save_sect(&copy, node->logical_sect, node->head, node->track, node->sect, bufr);
    }
    return copy;
}

static void save_and_compare(examination_s* exam, int16_t drive, const examine_options_s& options) {
    gpt_examination_s* ge = &exam->gpt;
    const geometry_s& g = exam->geometry;
    walk_s* w = &exam->walk;
    uint32_t extended = w->cursor.start_of_first_extended;
    gpt_sectors_t drive_gpt;
    bool saving = options.save.file != nullptr, loading = options.load.file != nullptr;
    if (saving || loading)
        read_drive_gpt(ge, &drive_gpt);
    // A write-back compares the load file with the drive as it was read, and shows that as the
    // old data, which the re-read before each write must find again: -F's re-encoded tables
    // and repaired GPT go to the save file alone. (-F with -T compares with the tables fixed
    // up, to tell whether a file is what -F makes of this drive.)
    saved_sector_s* as_read = nullptr;
    gpt_sectors_t drive_gpt_as_read;
    bool fixed_a_copy = saving && options.fix && loading && options.write;
    if (fixed_a_copy) {
        as_read = copy_of_list(w->save_sectors);
        drive_gpt_as_read = drive_gpt;
    }
    if (saving) {
        if (options.fix) {
            boolean_t protective = w->mbr_by_gpt_rules;
            std::vector<std::string> gpt_lines = repair_drive_gpt(ge, w, &drive_gpt, &protective);
            fix_partition_data(g, extended, drive, w->save_sectors, protective);
            for (const std::string& line : gpt_lines) printf("%s\n", line.c_str());
        }
        boolean_t written = write_partition_data(options.save, options.fix, g, extended, drive,
                                                 w->save_sectors, &drive_gpt);
        end_save(*w, options.save, written, drive_gpt);
    }
    const saved_sector_s* drive_sectors = fixed_a_copy ? as_read : w->save_sectors;
    if (fixed_a_copy)
        drive_gpt.swap(drive_gpt_as_read);
    compare_and_write_back(exam, drive, options, drive_sectors, drive_gpt);
    free_sectors(&as_read);
}

void end_examination(examination_s* exam) {
    free_sectors(&exam->walk.save_sectors);
    free_sectors(&exam->walk.loaded_sectors);
    end_search(&exam->search);
}

// --search: the search after the examination, its report, and its proposal saved. The result
// stays in the examination (for --json) until end_examination.
static void search_and_save(examination_s* exam, int16_t drive, const pdfile_s& save,
                            const search_request_s& request) {
    search_result_s& result = exam->search;
    exam->searched = true_c;
    exam->search_request = request;
    run_search(exam->geometry, drive, request, &result);
    print_search_report(stdout, exam->geometry, result);
    if (save.file != nullptr) {
        std::string escaped = escaped_text(save.name);
        const char* name = escaped.c_str();
        int rc = write_search_proposal(save.file, exam->geometry, drive, result);
        boolean_t complete = rc == 0 && result.sectors != nullptr ? true_c : false_c;
        if (rc != 0) {
            printf("ERROR: could not write '%s': %s\n", name,
                   rc > 0 ? strerror(rc) : "write failed");
            run_failed = true_c;
        } else if (result.sectors == nullptr) {
            printf("ERROR: the search proposes nothing; nothing was written to '%s'.\n", name);
            run_failed = true_c;
        }
        int err = end_save_file(complete);
        if (err != 0) {
            printf("ERROR: could not write '%s': %s\n", name, strerror(err));
            run_failed = true_c;
        } else if (complete) {
            printf("The proposal is saved in '%s'; compare it with -T, write it with -W.\n", name);
        }
    }
}

examine_options_s session_options() {
    examine_options_s options;
    options.save.file = savefile;
    options.save.name = savefilename;
    options.load.file = loadfile;
    options.load.name = loadfilename;
    options.fix = fixit;
    options.write = writeit;
    options.summary = summary_asked;
    return options;
}

void examine_drive(int16_t drive, const examine_options_s& options, examination_s* exam,
                   const search_request_s* search) {
    end_examination(exam);
    *exam = examination_s();
    // With --search the save file receives the search's proposal: the walk does not ask to
    // save the drive's own tables into it.
    exam->walk.saving = to_boolean(options.save.file != nullptr && search == nullptr);
    // --summary: the report of the examination goes to a sink of its own, the summary in its
    // place after it; the questions, and the lines they depend on, still reach the console.
    if (options.summary)
        begin_discarded_report();
    printf("Drive #%02XH", hex16(drive));
    if (drive == 0 || drive == 1)
        printf(" (%c:)", 65 + drive);
    printf("\n");
    if (!is_valid_drive(drive)) {
        printf("ERROR: invalid drive number.\n");
        fatal_exit(1);
    }
    tell_drive_files(drive);

    settle_geometry(&exam->geometry, drive);

    if (drive < 0x80) {
        printf("Diskettes have no partition table.\n");
        if (options.summary)
            end_discarded_report(true_c);
        return;
    }

    // A write-back locks the drive before its tables are read for the comparison: no other
    // program changes them between what is shown and what is written. One that holds the
    // lock now ends the run before anything is shown.
    if (options.write && options.load.file != nullptr)
        lock_drive_for_write_back(drive);

    note_big_drive(exam->geometry);

    open_gpt_bios_drive(exam->geometry, drive, &exam->gpt.drive);
    walk_tables(exam, drive);
    // A GPT disk boots by UEFI without an active entry; two active entries stay an error.
    if (!exam->walk.mbr_by_gpt_rules || exam->walk.counts.num_boot_indicators_seen > 1)
        check_active_partitions(exam->walk.counts, &exam->active_finding);
    report_gpt(&exam->gpt);
    if (options.summary) {
        end_discarded_report(false_c);
        print_summary(stdout, *exam);
    }
    if (search != nullptr)
        search_and_save(exam, drive, options.save, *search);
    else
        save_and_compare(exam, drive, options);
}
