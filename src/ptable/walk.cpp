// One table of the chain: read, listed entry by entry, the next table located and
// cross-checked, the closing checks run, and with -V the sectors around it dumped.
#include <cstdio>
#include <cstring>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "ptable/internal.h"
#include "ptable/ptable.h"
#include "session/session.h"

static const uint16_t TABLE_SIGNATURE = 0xAA55;

// A 16-bit unsigned value as "%d" shows it on a 16-bit int.
static int as_int16(uint16_t v) {
    return static_cast<int16_t>(v);
}

// Slots 0 to the returned one are shown: trailing empty slots are trimmed, slot 0 never.
static int last_shown_slot(const walk_s& walk) {
    int maxpnum = 3;
    while (maxpnum >= 1 && all_zeros(&walk.pt->part[maxpnum])) maxpnum--;
    return maxpnum;
}

// The largest end cylinder, head and sector among the shown entries.
static void find_biggest_end(const geometry_s& geometry, walk_s* w, int maxpnum) {
    for (int pnum = 0; pnum <= maxpnum; pnum++) {
        uint16_t cylX, headX, sectX, cylY, headY, sectY;
        split_CHSs(geometry, &w->pt->part[pnum], &cylX, &headX, &sectX, &cylY, &headY, &sectY);
        if (headY > w->biggest_head)
            w->biggest_head = headY;
        if (sectY > w->biggest_sector)
            w->biggest_sector = sectY;
        if (cylY > w->biggest_track)
            w->biggest_track = cylY;
    }
}

// An entry whose begin is 0/0/0 with no sectors and no boot flag is not judged.
static bool begins_like_nothing(const partrec_s* prec, uint16_t cylX, uint16_t headX,
                                uint16_t sectX) {
    return cylX == 0 && headX == 0 && sectX == 0 && get_number_of_sect(prec) == 0 &&
           prec->boot_ind == 0;
}

static void print_table_heading(const walk_s& walk, int16_t table_number, uint16_t track,
                                const uint8_t* bufr) {
    printf("Partition table on track %d, at absolute logical sector (LBA) %lu:\n", as_int16(track),
           static_cast<unsigned long>(walk.cursor.partition_logical_sect));
    if (table_number == 1) {
        printf("This is the first sector on the disk, i.e., the Master Boot Record (MBR).\n");
        printf(
            "NT's \"disk signature\" is in the four bytes at offset 0x1b8: %02X %02X %02X %02X\n",
            bufr[0x1B8], bufr[0x1B9], bufr[0x1BA], bufr[0x1BB]);
    }
    if (verbose) {
        printf("Sector dump, LBA=%lu:\n",
               static_cast<unsigned long>(walk.cursor.partition_logical_sect));
        dump_a_sector(bufr);
    }
    printf("%s%s", caption1, caption2L);
}

// Lists the shown entries, notes the next table's place and, with -V, the partitions to dump.
static void list_entries(const geometry_s& geometry, walk_s* w, int16_t table_number, uint16_t head,
                         int maxpnum, uint32_t partitions_to_dump_sector1[4]) {
    for (int pnum = 0; pnum <= maxpnum; pnum++) {
        const partrec_s* prec = &w->pt->part[pnum];
        uint16_t cylX, headX, sectX, cylY, headY, sectY;
        split_CHSs(geometry, prec, &cylX, &headX, &sectX, &cylY, &headY, &sectY);
        if (w->table_by_gpt_rules && prec->sys_ind == GPT_PROTECTIVE_TYPE) {
            print_gpt_protective_entry(stdout, geometry, prec, &w->counts);
            continue;
        }
        // A GPT disk's partitioner aligns to 1 MiB, not to tracks; so does one of a table laid
        // out on 1 MiB boundaries. The tracks of a table written for another geometry are not
        // this BIOS's.
        if (!w->aligned_table && !w->table_by_gpt_rules && w->written_geometry.heads == 0 &&
            !begins_like_nothing(prec, cylX, headX, sectX) && (sectX != 1 || head != 0)) {
            w->partition_table_bad = 1;
            printf("Warning: beginning sector not 1, or beginning head not 0:\n");
        }
        boolean_t use_LBA =
            print_table_entry(stdout, geometry, w->cursor, table_number, prec, &w->counts);
        if (is_extd_type(prec->sys_ind)) {
            w->next_table_found = true_c;
            w->extended_relative_sect = get_relative_sect(prec);
            // Under another geometry's C/H/S the next table's place comes from its LBA.
            if (use_LBA || w->written_geometry.heads != 0) {
                calc_T_H_S(geometry, w->extended_relative_sect + w->cursor.start_of_first_extended,
                           &w->extended_track, &w->extended_head, &w->extended_sector);
            } else {
                w->extended_head = headX;
                w->extended_sector = sectX;
                w->extended_track = cylX;
            }
        } else if (verbose) {
            partitions_to_dump_sector1[pnum] = w->counts.table_entry_start_LBA;
            printf("    (Verbose mode: We'll dump the sector at lba=%lu)\n",
                   static_cast<unsigned long>(w->counts.table_entry_start_LBA));
        }
    }
}

static void print_signature_line(const walk_s& walk, int maxpnum) {
    uint16_t signature = get_signature(walk.pt);
    printf(" %04XH", signature);
    if (signature != TABLE_SIGNATURE)
        printf(" <---Error!  Should be AA55h!\n");
    if (maxpnum != 3)
        printf("    [%d empty partition table slot(s) not shown]", 3 - maxpnum);
    printf("\n");
}

// Whether this table is an MBR judged by the rules of the valid GPT behind it.
static boolean_t judged_by_gpt_rules(const walk_s& w, int16_t table_number) {
    return to_boolean(table_number == 1 && w.mbr_by_gpt_rules);
}

// The place of the next table, cross-checked against the stored relative sector; the
// relative sector wins.
static void check_next_table_place(const geometry_s& geometry, walk_s* w) {
    uint32_t extended_absolute_sect = w->extended_relative_sect + w->cursor.start_of_first_extended;
    printf(
        " *Extended partition is at track %d, head %d, sector %d,\n"
        "  relative logical sector %lu, absolute logical sector %lu\n",
        as_int16(w->extended_track), as_int16(w->extended_head), as_int16(w->extended_sector),
        static_cast<unsigned long>(w->extended_relative_sect),
        static_cast<unsigned long>(extended_absolute_sect));
    uint32_t computed_absolute_sect =
        calc_LBA(geometry, w->extended_track, w->extended_head, w->extended_sector);
    uint32_t computed_relative_sect = computed_absolute_sect - w->cursor.start_of_first_extended;
    if (computed_relative_sect != w->extended_relative_sect) {
        printf("  Error: computed rel-sect=%lu\n",
               static_cast<unsigned long>(computed_relative_sect));
        calc_T_H_S(geometry, extended_absolute_sect, &w->extended_track, &w->extended_head,
                   &w->extended_sector);
        printf("  Correcting to adjusted track %d, head %d, sector %d.\n",
               as_int16(w->extended_track), as_int16(w->extended_head),
               as_int16(w->extended_sector));
    }
    computed_absolute_sect =
        calc_LBA(geometry, w->extended_track, w->extended_head, w->extended_sector);
    computed_relative_sect = computed_absolute_sect - w->cursor.start_of_first_extended;
    if (computed_relative_sect != w->extended_relative_sect)
        printf("  ERR: computed rel-sect=%lu\n",
               static_cast<unsigned long>(computed_relative_sect));
}

static void dump_neighbouring_sectors(const geometry_s& geometry, const walk_s& walk, int16_t drive,
                                      const uint32_t partitions_to_dump_sector1[4]) {
    printf("Dump of sector at LBA %lu (sector immediately following partition table)\n",
           static_cast<unsigned long>(walk.cursor.partition_logical_sect + 1));
    dump_sector_at_LBA(geometry, drive, walk.cursor.partition_logical_sect + 1, false_c);
    for (int pnum = 0; pnum < 4; pnum++) {
        uint32_t lba = partitions_to_dump_sector1[pnum];
        if (lba == 0)
            continue;
        printf("Dump of sector at LBA %lu (start sector of a logical drive)\n",
               static_cast<unsigned long>(lba));
        dump_sector_at_LBA(geometry, drive, lba, true_c);
    }
}

boolean_t read_table_sector(const geometry_s& geometry, walk_s* w, int16_t drive,
                            int16_t table_number, uint16_t head, uint16_t track, uint16_t sect,
                            uint8_t* bufr) {
    if (table_number == 1) {
        w->cursor.partition_logical_sect = 0;
        w->cursor.start_of_first_extended = 0;
        w->counts.num_partitions = 0;
        w->counts.num_boot_indicators_seen = 0;
    }
    w->cursor.partition_logical_sect = calc_LBA(geometry, track, head, sect);
    if (table_number == 2)
        w->cursor.start_of_first_extended = w->cursor.partition_logical_sect;
    w->biggest_head = w->biggest_sector = w->biggest_track = 0;
    w->extended_head = w->extended_sector = w->extended_track = 0;
    w->next_table_found = false_c;

    int16_t rc = my_disk_rd(geometry, drive, static_cast<int16_t>(head), track,
                            static_cast<int16_t>(sect), 1, bufr);
    if (rc != 0) {
        printf(
            "ERROR: Could not read partition table from track %d,\n"
            "my_disk_rd(0x%02X,%d,%d,%d,1,), rc=%d\n",
            as_int16(track), hex16(drive), as_int16(head), as_int16(track), as_int16(sect), rc);
        return false_c;
    }
    return true_c;
}

void show_table_sector(geometry_s* geometry, walk_s* w, int16_t drive, int16_t table_number,
                       uint16_t head, uint16_t track, uint16_t sect, uint8_t* bufr) {
    uint32_t partitions_to_dump_sector1[4] = {0, 0, 0, 0};
    uint32_t sav_partition_logical_sect = w->cursor.partition_logical_sect;
    w->pt = table_in(bufr);
    w->partition_table_bad = 0;
    w->table_by_gpt_rules = judged_by_gpt_rules(*w, table_number);

    print_table_heading(*w, table_number, track, bufr);
    int maxpnum = last_shown_slot(*w);
    find_biggest_end(*geometry, w, maxpnum);
    if (!w->table_by_gpt_rules)
        ask_head_number_question(geometry, w);
    w->aligned_table = w->table_by_gpt_rules
                           ? false_c
                           : is_aligned_table(*geometry, *w, table_number, head, maxpnum);
    // The partitioning tool that relabelled a GPT disk wrote C/H/S for a geometry of its own.
    if (table_number == 1 && w->mbr_before_stale_gpt && !w->aligned_table)
        w->aligned_table = begins_on_mib_boundaries(*w, maxpnum);
    w->written_geometry = chs_translation_s();
    if (!w->table_by_gpt_rules && !w->aligned_table)
        find_written_geometry(*geometry, *w, table_number, maxpnum, &w->written_geometry);
    list_entries(*geometry, w, table_number, head, maxpnum, partitions_to_dump_sector1);
    print_signature_line(*w, maxpnum);
    run_closing_checks(geometry, w, drive, head, track, sect, sav_partition_logical_sect, bufr);
    // A next table on cylinder 0 is a next table too: tools that align to 1 MiB put an
    // extended partition made first at sector 2048.
    if (w->next_table_found)
        check_next_table_place(*geometry, w);
    printf("\n");
    if (verbose)
        dump_neighbouring_sectors(*geometry, *w, drive, partitions_to_dump_sector1);
}

boolean_t display_partition_table(geometry_s* geometry, walk_s* w, int16_t drive,
                                  int16_t table_number, uint16_t head, uint16_t track,
                                  uint16_t sect, uint8_t* bufr) {
    if (!read_table_sector(*geometry, w, drive, table_number, head, track, sect, bufr))
        return false_c;
    show_table_sector(geometry, w, drive, table_number, head, track, sect, bufr);
    return true_c;
}
