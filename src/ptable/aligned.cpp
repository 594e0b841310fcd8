// Tables laid out on 1 MiB boundaries, as sfdisk, fdisk, parted and every partitioning tool
// since about 2008 make them: their partitions begin where 2048 sectors divide the address,
// not at the start of a track or cylinder, so the checks that a DOS-made table begins its
// partitions on head 1, sector 1 and ends them on the drive's last head and sector would call
// every such table damaged.
#include <cstdio>

#include "geometry/geometry.h"
#include "ptable/internal.h"
#include "ptable/ptable.h"

static const uint16_t TABLE_SIGNATURE = 0xAA55;
static const uint32_t MIB_SECTORS = 2048;

static bool is_exact_or_named(chs_verdict_t verdict, const char* style) {
    return verdict == identical_c || (verdict == LBAonly_c && style[0] != '\0');
}

// Whether one non-empty entry of an aligned table is as a partitioning tool writes it.
//
// "Consistent with the geometry": each stored triple gives the entry's LBA under the geometry
// in use, or is a large-drive placeholder of a style the report names (MS, PowerQuest,
// V-Comm, IBM, FFFFFF: sfdisk and parted write 1023/254/63 beyond cylinder 1023). A triple
// that the report lets pass only because the type is one of the LBA-only types, with no style
// it recognises, does not count: that is a wrong triple, not a layout. Besides: a boot indicator of
// 00h or 80h, a type, a size, and a start above the sector that holds the table (a partition, and
// the next table a link points to, lie above the table that describes them; a link back is not a
// layout). The start is a multiple of 2048 sectors, counted from the start of the disk, except for
// the link of a logical table: it names the sector of the next table, which parted puts a
// little before the next partition's 1 MiB boundary; where the next table lies is checked
// after the listing as for every table.
static bool entry_fits_aligned_table(const geometry_s& geometry, const table_cursor_s& cursor,
                                     int16_t table_number, const partrec_s* prec,
                                     bool* is_partition) {
    entry_judgement_s j;
    judge_table_entry(geometry, cursor, table_number, prec, &j);
    bool link = table_number > 1 && is_extd_type(prec->sys_ind);
    *is_partition = !link;
    if (prec->boot_ind != 0x00 && prec->boot_ind != 0x80)
        return false;
    if (prec->sys_ind == 0 || get_number_of_sect(prec) == 0)
        return false;
    if (!is_exact_or_named(j.start_verdict, j.start_style) ||
        !is_exact_or_named(j.end_verdict, j.end_style))
        return false;
    if (j.logical_start_sect <= cursor.partition_logical_sect)
        return false;
    return link || j.logical_start_sect % MIB_SECTORS == 0;
}

// Whether the cursor places the table as the walk does, so that judging its entries prints
// nothing (the entry report's "ERR:" line is for a cursor that contradicts the table number).
static bool cursor_is_sound(const table_cursor_s& cursor, int16_t table_number) {
    if (table_number == 1)
        return cursor.partition_logical_sect == 0;
    return cursor.partition_logical_sect != 0 && cursor.start_of_first_extended != 0 &&
           (table_number != 2 || cursor.partition_logical_sect == cursor.start_of_first_extended);
}

boolean_t is_aligned_table(const geometry_s& geometry, const walk_s& walk, int16_t table_number,
                           uint16_t head, int maxpnum) {
    if (get_signature(walk.pt) != TABLE_SIGNATURE || !cursor_is_sound(walk.cursor, table_number))
        return false_c;
    int partitions = 0;
    bool would_warn = false;  // a beginning that the cylinder-boundary checks would warn of
    for (int pnum = 0; pnum <= maxpnum; pnum++) {
        const partrec_s* prec = &walk.pt->part[pnum];
        if (all_zeros(prec))
            continue;
        bool is_partition = false;
        if (!entry_fits_aligned_table(geometry, walk.cursor, table_number, prec, &is_partition))
            return false_c;
        partitions += is_partition ? 1 : 0;
        uint16_t cylX, headX, sectX, cylY, headY, sectY;
        split_CHSs(geometry, prec, &cylX, &headX, &sectX, &cylY, &headY, &sectY);
        would_warn |= sectX != 1 || head != 0;
    }
    // The note stands in for the findings it replaces: a table that would draw none of them
    // (a DOS-made table whose partitions happen to begin on 1 MiB boundaries as well) is
    // reported as it always was.
    would_warn |= walk.biggest_sector != static_cast<uint16_t>(geometry.int13h8_maxsector) ||
                  walk.biggest_head != static_cast<uint16_t>(geometry.int13h8_maxhead);
    return to_boolean(partitions > 0 && would_warn);
}

boolean_t begins_on_mib_boundaries(const walk_s& walk, int maxpnum) {
    if (get_signature(walk.pt) != TABLE_SIGNATURE)
        return false_c;
    int partitions = 0;
    for (int pnum = 0; pnum <= maxpnum; pnum++) {
        const partrec_s* prec = &walk.pt->part[pnum];
        if (all_zeros(prec))
            continue;
        if (prec->sys_ind == 0 || get_number_of_sect(prec) == 0 ||
            (prec->boot_ind != 0x00 && prec->boot_ind != 0x80) ||
            get_relative_sect(prec) % MIB_SECTORS != 0)
            return false_c;
        partitions++;
    }
    return to_boolean(partitions > 0);
}

void note_aligned_table() {
    printf(
        "Note: the partitions of this table begin on 1 MiB boundaries (multiples of 2048 "
        "sectors), as partitioning tools have laid out disks since about 2008; the "
        "cylinder-boundary checks do not apply.\n");
}
