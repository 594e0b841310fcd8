// Tables whose C/H/S values were written for another geometry than the BIOS's: parted on an
// image file writes them for 4 heads and 32 sectors per track, sfdisk and fdisk for 255/63,
// and a disk moved from one PC to another keeps the translation of the first. Such a table is
// read by every system that boots by LBA; only the cylinder-boundary checks against this
// BIOS's geometry would call it damaged.
#include <cstdio>

#include "geometry/geometry.h"
#include "ptable/internal.h"
#include "ptable/ptable.h"

static const uint16_t TABLE_SIGNATURE = 0xAA55;

// The translations that partitioning tools and BIOSes commonly write, in the order they are
// tried: parted's on image files, the ATA one without translation, and the LBA-assisted ones.
static const chs_translation_s COMMON_TRANSLATIONS[] = {
    {4, 32}, {16, 63}, {64, 32}, {128, 63}, {240, 63}, {255, 63},
};

// The highest cylinder a packed triple can hold.
static const uint32_t LAST_TRIPLE_CYLINDER = 1023;

// A stored triple decoded as plain CHS (ten-bit cylinder), as every translation but Type 3
// reads it.
static chs_pos_s plain_triple(const H_S_C_s& t) {
    chs_pos_s p;
    p.cyl = static_cast<uint16_t>(((t.sector << 2) & 0x300) + t.cyl);
    p.head = t.head;
    p.sect = static_cast<uint16_t>(t.sector & 0x3F);
    return p;
}

// Whether the triple is what a tool writes for lba under the translation: the position, or,
// past cylinder 1023, the placeholder 1023/heads-1/sectors.
static bool triple_fits(const H_S_C_s& stored, uint32_t lba, const chs_translation_s& t) {
    uint32_t per_cylinder = static_cast<uint32_t>(t.heads) * t.sectors;
    uint32_t cylinder = lba / per_cylinder;
    chs_pos_s want;
    if (cylinder > LAST_TRIPLE_CYLINDER) {
        want.cyl = static_cast<uint16_t>(LAST_TRIPLE_CYLINDER);
        want.head = static_cast<uint16_t>(t.heads - 1);
        want.sect = t.sectors;
    } else {
        want.cyl = static_cast<uint16_t>(cylinder);
        want.head = static_cast<uint16_t>(lba % per_cylinder / t.sectors);
        want.sect = static_cast<uint16_t>(lba % t.sectors + 1);
    }
    chs_pos_s got = plain_triple(stored);
    return got.cyl == want.cyl && got.head == want.head && got.sect == want.sect;
}

// The drive's size in sectors as the EBIOS reports it; 0 when it reports none.
static uint64_t ebios_sectors(const geometry_s& geometry) {
    if (geometry.total_sectors != 0)
        return geometry.total_sectors;
    return geometry.int13h48_disksize;
}

// Whether the cursor places the table as the walk does (judging its entries prints nothing).
static bool cursor_is_sound(const table_cursor_s& cursor, int16_t table_number) {
    if (table_number == 1)
        return cursor.partition_logical_sect == 0;
    return cursor.partition_logical_sect != 0 && cursor.start_of_first_extended != 0 &&
           (table_number != 2 || cursor.partition_logical_sect == cursor.start_of_first_extended);
}

// The head-number patterns that the OS/2 questions are about (a table of more heads than fn
// 08h shows, whose upper DH bits or the DOS box explain it): judged as they always were.
static bool os2_question_applies(const geometry_s& g, const walk_s& w) {
    uint16_t restored = static_cast<uint16_t>((g.int13h8_highDHbits * 64) | g.int13h8_maxhead);
    bool head_question =
        w.biggest_head > 63 && g.int13h8_maxhead <= 63 && restored >= w.biggest_head;
    bool dos_box_question = w.biggest_head == 127 && g.int13h8_maxhead == 63;
    return head_question || dos_box_question;
}

boolean_t find_written_geometry(const geometry_s& geometry, const walk_s& walk,
                                int16_t table_number, int maxpnum, chs_translation_s* found) {
    *found = chs_translation_s();
    // A CHS-only BIOS reads the disk by its own geometry alone: there the values are wrong.
    if (!geometry.extended_BIOS || get_signature(walk.pt) != TABLE_SIGNATURE ||
        !cursor_is_sound(walk.cursor, table_number) || os2_question_applies(geometry, walk))
        return false_c;
    uint64_t drive_sectors = ebios_sectors(geometry);
    bool any_entry = false;
    bool any_off_bios = false;  // a triple that the BIOS's geometry does not give
    for (int pnum = 0; pnum <= maxpnum; pnum++) {
        const partrec_s* prec = &walk.pt->part[pnum];
        if (all_zeros(prec))
            continue;
        any_entry = true;
        if ((prec->boot_ind != 0x00 && prec->boot_ind != 0x80) || prec->sys_ind == 0 ||
            get_number_of_sect(prec) == 0)
            return false_c;
        entry_judgement_s j;
        judge_table_entry(geometry, walk.cursor, table_number, prec, &j);
        // A partition, and the next table a link points to, lie above the table that
        // describes them, and within the drive.
        uint64_t end = static_cast<uint64_t>(j.logical_start_sect) + get_number_of_sect(prec);
        if (j.logical_start_sect <= walk.cursor.partition_logical_sect ||
            (drive_sectors != 0 && end > drive_sectors))
            return false_c;
        any_off_bios |= j.start_verdict != identical_c || j.end_verdict != identical_c;
    }
    if (!any_entry || !any_off_bios)
        return false_c;

    for (const chs_translation_s& t : COMMON_TRANSLATIONS) {
        if (t.heads == static_cast<uint16_t>(geometry.int13h8_maxhead + 1) &&
            t.sectors == static_cast<uint16_t>(geometry.int13h8_maxsector))
            continue;
        bool fits = true;
        for (int pnum = 0; pnum <= maxpnum && fits; pnum++) {
            const partrec_s* prec = &walk.pt->part[pnum];
            if (all_zeros(prec))
                continue;
            uint32_t start =
                calc_logical_start_sect(prec, table_number, walk.cursor.partition_logical_sect,
                                        walk.cursor.start_of_first_extended);
            uint32_t last = start + get_number_of_sect(prec) - 1;
            fits = triple_fits(prec->s, start, t) && triple_fits(prec->e, last, t);
        }
        if (fits) {
            *found = t;
            return true_c;
        }
    }
    return false_c;
}

void note_written_geometry(const geometry_s& geometry, const chs_translation_s& written) {
    printf(
        "Note: C/H/S values were written for a geometry of %u heads and %u sectors per track, "
        "not this BIOS's %d/%d: systems that boot by LBA read this disk; a CHS-only BIOS would "
        "not.\n",
        written.heads, written.sectors, geometry.int13h8_maxhead + 1, geometry.int13h8_maxsector);
}
