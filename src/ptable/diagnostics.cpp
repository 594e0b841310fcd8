// The checks of each table against the drive's geometry, the OS/2 head-number workarounds,
// the damage banner, and the decision whether the table sector is kept for the save file.
#include <cstdio>

#include "geometry/geometry.h"
#include "geometry_sources/geometry_sources.h"
#include "ptable/internal.h"
#include "ptable/ptable.h"
#include "session/session.h"

// Compares one partition table's largest cylinder, head and sector with the drive's fn 08h
// geometry, and turns mismatches into printed lines, findings kept in the walk and the
// partition_table_bad mark. The steps share one geometry and one walk: a yes to a head question
// raises int13h8_maxhead in place, so later steps see the raised value. The closing pass goes from
// the disk-manager type through the geometry checks to the table's own address. Whether the sector
// is saved is settled last, because that choice reads the damage mark the earlier steps may have
// set.
static const uint16_t TABLE_SIGNATURE = 0xAA55;

static const uint8_t ONTRACK_DM_TYPE = 0x54;
static const uint8_t EZ_DRIVE_TYPE = 0x55;

// The maximum head with fn 08h's upper two DH bits put back as head bits 6-7.
static uint16_t restored_maxhead(const geometry_s& g) {
    // Multiplying by 64 puts the DH bits at bit 6 and up: bits of 3 with a reported maximum of 63
    // give 192 | 63 = 255, and bits of 1 give 127. Because it is an OR, a maximum that already has
    // those bits comes back unchanged.
    return static_cast<uint16_t>((g.int13h8_highDHbits * 64) | g.int13h8_maxhead);
}

// The user is asked only if the DH bits can account for the table's largest head. With a largest
// head of 254 and a reported maximum of 63, DH bits of 3 restore 255 and the question is put; DH
// bits of 1 restore just 127, which falls short, so nothing is asked or changed.
void ask_head_number_question(geometry_s* g, walk_s* w) {
    if (get_signature(w->pt) != TABLE_SIGNATURE || w->biggest_head <= 63 ||
        g->int13h8_maxhead > 63 || restored_maxhead(*g) < w->biggest_head || w->dont_ask_again)
        return;
    char question[150];
    printf(
        "Partition table implies modern \"big head number\" geometry,\n"
        "but Int 13H, Fn 8 didn't show that.  Could be an OS/2 bug.\n");
    snprintf(question, sizeof question,
             "Adjust maximum head# from %d to apparent max of %d (work around OS/2 bug)?",
             g->int13h8_maxhead, restored_maxhead(*g));
    // A yes alters the caller's geometry, so check_biggest_head later compares against the larger
    // maximum. A no is remembered in the walk, and the test at the top then returns early for as
    // long as the flag stays set.
    if (ask(question))
        g->int13h8_maxhead =
            static_cast<int16_t>(g->int13h8_maxhead | (g->int13h8_highDHbits * 64));
    else
        w->dont_ask_again = true_c;
}

// The table number and sector are taken from the walk at the moment of the call, so the cursor's
// value at that point is what the finding carries.
void record_walk_finding(walk_s* walk, const char* text) {
    walk->findings.push_back({walk->table_number, walk->cursor.partition_logical_sect, text});
}

// Looks at the type in the first slot only. A match is a warning and leaves partition_table_bad
// alone, so it does not by itself bring the damage banner or the question about saving.
static void recognise_disk_manager(walk_s* w) {
    uint8_t sys_ind = w->pt->part[0].sys_ind;
    if (sys_ind == ONTRACK_DM_TYPE) {
        record_walk_finding(w, "Warning: this drive is formatted with OnTrack DiskManager.");
        printf(
            "Warning: This drive is formatted with OnTrack DiskManager.  You must boot\n"
            "with a DiskManager boot diskette to access the drive.\n");
    } else if (sys_ind == EZ_DRIVE_TYPE) {
        record_walk_finding(w, "Warning: this drive is formatted with EZ-Drive.");
        printf(
            "Warning: This drive is formatted with StorageSoft/MicroHouse EZ-Drive.\n"
            "You must boot with an EZ-Drive boot diskette to access the drive.\n");
    }
}

// Here track is the cylinder on which the table itself lies, not the value under test. With a
// drive maximum of 900, a largest cylinder of 901 gets a note or warning, while 902 is an error
// that marks the table bad. A largest cylinder below the maximum is remarked on only for a table
// on cylinder 0.
static void check_biggest_track(const geometry_s& g, walk_s* w, uint16_t track) {
    uint16_t maxtrack = static_cast<uint16_t>(g.int13h8_maxtrack);
    if (w->biggest_track > maxtrack) {
        bool one_more = w->biggest_track == static_cast<uint16_t>(maxtrack + 1);
        if (one_more) {
            // Didnt_Grow_NumCyl_By1 only chooses between the words Note and Warning; neither sets
            // partition_table_bad.
            record_walk_finding(w, g.Didnt_Grow_NumCyl_By1
                                       ? "Note: biggest track# in partition table equals last "
                                         "track# on drive plus 1."
                                       : "Warning: biggest track# in partition table equals last "
                                         "track# on drive plus 1.");
            printf("%s biggest track# in partition table equals last track# on drive plus 1.\n",
                   g.Didnt_Grow_NumCyl_By1 ? "Note:" : "Warning:");
        } else {
            const char* line =
                "Error: biggest track# in partition table is larger than last track on drive.";
            record_walk_finding(w, line);
            printf("%s\n", line);
            w->partition_table_bad = 1;
        }
        printf("Biggest track in partition table=%d, but Int13/Fn8 gives last track=%d",
               static_cast<int16_t>(w->biggest_track), g.unadjusted_int13h8_maxtrack);
        // DPT_numcyl is a count, so 1024 cylinders end at track 1023. A count of 0 would wrap to
        // 65535 here, which is why the condition below rules out 0 before it compares.
        uint16_t dpt_last_track = static_cast<uint16_t>(g.DPT_numcyl - 1);
        if (g.DPT_numcyl != 0 &&
            dpt_last_track > static_cast<uint16_t>(g.unadjusted_int13h8_maxtrack))
            printf("\nand the DPT gives the last track as %d.\n",
                   static_cast<int16_t>(dpt_last_track));
        else
            printf(".\n");
        if (one_more)
            printf("This might be due to OnTrack DiskManager's sleight-of-hand.\n");
    } else if (w->biggest_track < maxtrack && track == 0) {
        // When the maximum was raised by one, a table that stops one cylinder short still fills
        // what fn 08h reported: with a maximum of 1000 now, a largest cylinder of 999 draws the
        // note and 998 the warning.
        if (g.Grew_NumCyl_By1 && w->biggest_track == static_cast<uint16_t>(maxtrack - 1)) {
            record_walk_finding(w,
                                "Note: the partition table uses only the cylinders that "
                                "Int13/Fn8 reported, not the 1-larger number the DPT shows.");
            printf(
                "Note: The partition table uses only the cylinders that Int13/Fn8 reported\n"
                "as being available, rather that the 1-larger number that the DPT shows.\n");
        } else {
            record_walk_finding(w, "Warning: MBR's partition table doesn't use entire drive.");
            printf("Warning: MBR's partition table doesn't use entire drive.\n");
        }
    }
}

// Equality is required, not just an upper limit: a largest sector of 32 on a drive with 63 is an
// error, just as 63 on a drive with 32 is.
static void check_biggest_sector(const geometry_s& g, walk_s* w) {
    if (w->biggest_sector == static_cast<uint16_t>(g.int13h8_maxsector))
        return;
    record_walk_finding(w,
                        "Error: biggest sector# in partition table is unequal to max sector# for "
                        "drive.");
    printf(
        "Error: biggest sector# in partition table is unequal to max sector# for drive.\n"
        "Biggest sector# in partition table=%d, But Int 13 gives max sector=%d\n",
        static_cast<int16_t>(w->biggest_sector), g.int13h8_maxsector);
    w->partition_table_bad = 1;
}

// A table on cylinder 0 that ends on head 127 while fn 08h says 63: the OS/2 DOS box fault,
// when the user confirms it.
static void check_biggest_head(geometry_s* g, walk_s* w, int16_t drive, uint16_t track) {
    if (w->biggest_head == static_cast<uint16_t>(g->int13h8_maxhead))
        return;
    printf(
        "Error: biggest head# in partition table is unequal to max head# for drive.\n"
        "Biggest head# in partition table=%d, But Int 13 gives max head=%d\n",
        static_cast<int16_t>(w->biggest_head), g->int13h8_maxhead);
    // The question comes last in the condition, so it is put only when the numbers and the
    // cylinder fit. After a yes the early return skips the finding and the damage mark, although
    // the error lines above are already printed.
    if (w->biggest_head == 127 && g->int13h8_maxhead == 63 && track == 0 &&
        ask("Are you running in a DOS Box under OS/2?")) {
        printf(
            "Okay, this is a known OS/2 quirk, in which Int 13H, AH=8 (Get Drive Parameters)\n"
            "returns the wrong number of logical heads.\n");
        g->int13h8_maxhead = 127;
        printf("Corrected drive geometry is:\nMaxsector = %d, maxhead = %d, maxtrack = %d\n\n",
               g->int13h8_maxsector, g->int13h8_maxhead, g->int13h8_maxtrack);
        check_for_headnum_truncation(drive);
        return;
    }
    record_walk_finding(w,
                        "Error: biggest head# in partition table is unequal to max head# for "
                        "drive.");
    w->partition_table_bad = 1;
}

// The table's ends against the drive's geometry; a GPT disk's MBR (table_by_gpt_rules) is
// judged by the GPT's rules instead.
// A table laid out on 1 MiB boundaries gets its note in place of the largest sector and head;
// one written for another geometry its note in place of all three.
static void check_against_geometry(geometry_s* g, walk_s* w, int16_t drive, uint16_t track) {
    // A heads value of 0 means that no other translation is set for this table. Otherwise the
    // return keeps the aligned-table note from being printed as well.
    if (w->written_geometry.heads != 0) {
        note_written_geometry(*g, w->written_geometry);
        return;
    }
    // Aligned tables go through this check too: a layout on 1 MiB boundaries does not explain a
    // cylinder past the drive's last one.
    check_biggest_track(*g, w, track);
    if (w->aligned_table) {
        note_aligned_table();
    } else {
        check_biggest_sector(*g, w);
        check_biggest_head(g, w, drive, track);
    }
}

// The question is put only for a table marked bad while the walk is saving. A refusal sets
// dont_save_more, which is not cleared here, so this sector and those that follow while it is set
// are counted instead of kept.
static void decide_saving(walk_s* w, uint16_t head, uint16_t track, uint16_t sect,
                          const uint8_t* bufr) {
    if (w->saving && !w->dont_save_more && w->partition_table_bad) {
        const char* q =
            w->next_table_found
                ? "Do you wish to include this & subsequent partition table sectors in\n"
                  "the saved partition table file?"
                : "Do you wish to include this partition table sector in the saved\n"
                  "partition table file?";
        if (!ask(q))
            w->dont_save_more = true_c;
    }
    // Only dont_save_more keeps a sector out of the list; saving is not consulted here. The
    // logical number stored with it is the cursor's, as run_closing_checks has just recomputed it.
    if (w->dont_save_more)
        w->tables_not_saved++;
    else
        save_sect(&w->save_sectors, w->cursor.partition_logical_sect, static_cast<int16_t>(head),
                  static_cast<int16_t>(track), static_cast<int16_t>(sect), bufr);
}

void run_closing_checks(geometry_s* g, walk_s* w, int16_t drive, uint16_t head, uint16_t track,
                        uint16_t sect, uint32_t sav_partition_logical_sect, uint8_t* bufr) {
    recognise_disk_manager(w);
    if (!w->table_by_gpt_rules)
        check_against_geometry(g, w, drive, track);
    // Computed again because an answer to a head question may have raised the maximum head, which
    // changes the sector number a C/H/S stands for. With 63 sectors per track, cylinder 1, head 0,
    // sector 1 is sector 4032 at a maximum head of 63 but 8064 at 127. Cylinder 0, head 0, sector
    // 1 is sector 0 under both.
    w->cursor.partition_logical_sect = calc_LBA(*g, track, head, sect);
    if (w->partition_table_bad)
        printf(">>>> Partition table appears to be damaged! <<<<\n");
    if (w->cursor.partition_logical_sect != sav_partition_logical_sect) {
        record_walk_finding(w,
                            "Error: the corrected drive geometry would place this partition "
                            "table at a different logical sector number.");
        printf(
            "Error: Use of corrected drive geometry would place THIS partition table\n"
            "at a different logical sector number (%lu instead of %lu).\n",
            static_cast<unsigned long>(w->cursor.partition_logical_sect),
            static_cast<unsigned long>(sav_partition_logical_sect));
        // Set before decide_saving runs, so that a table whose address no longer agrees also leads
        // to the question about saving.
        w->partition_table_bad = 1;
    }
    decide_saving(w, head, track, sect, bufr);
}
