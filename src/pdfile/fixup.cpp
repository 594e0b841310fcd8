// The geometry fix-up (-F): re-encodes every saved node's address and every entry's begin and
// end CHS from the logical sector numbers, under the geometry in use, before the file is
// written. Only the drive's list in memory changes.
#include <cstdio>

#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

// Walks the list of captured sectors once, numbering the tables from 1, and corrects each node's
// own address first and then its four partition entries. For each it computes cylinder, head and
// sector from the logical sector number, compares them with the stored values and overwrites only
// what disagrees. Every correction is printed as it happens, and any single one makes the whole
// run report true. The logical numbers are the reference throughout and are not changed here.
static const char* const LONG_SEPARATOR =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n";
static const char* const NODE_SEPARATOR = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n";

static const uint16_t CHS_CYLINDER_LIMIT = 1023;  // the packed 10-bit cylinder field
static const uint16_t TYPE3_CYLINDER_LIMIT = 4095;

struct chs_t {
    uint16_t c, h, s;
};

// Packs a position into a triple: cylinder bits 8-9 in the sector byte's bits 6-7.
static void encode_triple(H_S_C_s* triple, chs_t pos) {
    // For cylinder 600 (258h) and sector 5, 600 >> 2 is 96h, masked to 80h, so the sector byte
    // becomes 85h and the cylinder byte 58h.
    triple->head = static_cast<uint8_t>(pos.h);
    triple->sector = static_cast<uint8_t>(((pos.c >> 2) & 0xC0) | (pos.s & 0x3F));
    triple->cyl = static_cast<uint8_t>(pos.c);
}

// Warns where the cylinder does not fit the triple and, where the geometry leaves the head
// byte's top bits free, offers to keep cylinder bits 10-11 there (the Type 3 convention).
static void handle_high_cylinder(const geometry_s& geometry, H_S_C_s* triple, chs_t pos,
                                 const char* which) {
    if (pos.c <= CHS_CYLINDER_LIMIT)
        return;
    // The number stored is the cylinder's low ten bits: 1500 becomes 476.
    printf(" Warning: %s track #%d is .gt. 1023, stored as %d\n", which,
           static_cast<int16_t>(pos.c), pos.c & 0x3FF);
    // With heads above 63 in use, bits 6-7 of the head byte belong to the head number itself.
    if (geometry.int13h8_maxhead > 63)
        return;
    if (!ask(" Store bits 10-11 of track number into bits 6-7 of head number?\n"))
        return;
    // Overwrites the head byte that encode_triple wrote, so this must run after it. Cylinder 1500
    // (5DCh) has bit 10 set, which adds 40h to the head.
    triple->head = static_cast<uint8_t>(pos.h | ((pos.c & 0xC00) >> 4));
    if (pos.c > TYPE3_CYLINDER_LIMIT)
        printf(" Warning: %s track #%d is .gt. 4095, stored as %d\n", which,
               static_cast<int16_t>(pos.c), pos.c & 0xFFF);
}

// Re-encodes one entry when its stored triples disagree with its logical start and size.
static bool fix_entry(const geometry_s& geometry, const table_cursor_s& cursor,
                      int16_t table_number, int pnum, partrec_s* prec) {
    // An entry that starts at relative sector 0 keeps its triples, whatever they hold.
    if (get_relative_sect(prec) == 0)
        return false;
    uint32_t logical_start_sect = calc_logical_start_sect(
        prec, table_number, cursor.partition_logical_sect, cursor.start_of_first_extended);
    // The end is inclusive: start 63 with 100 sectors ends at 162.
    uint32_t logical_end_sect = logical_start_sect + get_number_of_sect(prec) - 1;
    uint16_t cylX, headX, sectX, cylY, headY, sectY;
    split_CHSs(geometry, prec, &cylX, &headX, &sectX, &cylY, &headY, &sectY);
    chs_t begin, end;
    calc_T_H_S(geometry, logical_start_sect, &begin.c, &begin.h, &begin.s);
    calc_T_H_S(geometry, logical_end_sect, &end.c, &end.h, &end.s);
    // All six numbers must match for the entry to be left alone; one mismatch rewrites both
    // triples.
    if (begin.c == cylX && begin.h == headX && begin.s == sectX && end.c == cylY &&
        end.h == headY && end.s == sectY)
        return false;

    printf("Fixing partition table slot #%d, old and new are:\n %s %s ", pnum, caption1, caption2L);
    // The old values must be printed before the triples are overwritten, since both prints read
    // the same entry.
    print_table_entry(stdout, geometry, cursor, table_number, prec, nullptr);
    encode_triple(&prec->s, begin);
    encode_triple(&prec->e, end);
    printf(" ");
    print_table_entry(stdout, geometry, cursor, table_number, prec, nullptr);

    // Only a warning: the entry has already been rewritten with this sector.
    if (begin.s != 1)
        printf(" Warning: starting sector #%d is .ne. 1\n", static_cast<int16_t>(begin.s));
    handle_high_cylinder(geometry, &prec->s, begin, "starting");
    handle_high_cylinder(geometry, &prec->e, end, "ending");
    return true;
}

// Returns true when at least one address or entry was changed, and false for an empty list.
boolean_t fix_partition_data(const geometry_s& geometry, uint32_t start_of_first_extended,
                             int16_t drive, saved_sector_s* sectors,
                             boolean_t keep_protective_entry) {
    printf("\ndrive=%02X, sector=1..%d, head=0..%d, track=0..%d\n", hex16(drive),
           geometry.int13h8_maxsector, geometry.int13h8_maxhead, geometry.int13h8_maxtrack);
    printf("%s", LONG_SEPARATOR);
    bool result = false;
    int16_t table_number = 0;
    for (saved_sector_s* node = sectors; node != nullptr; node = node->next) {
        table_number++;
        bool fixed_this_sector = false;
        printf("sector=%lu (c=%d, h=%d, s=%d)", static_cast<unsigned long>(node->logical_sect),
               node->track, node->head, node->sect);
        table_cursor_s cursor = {node->logical_sect, start_of_first_extended};

        chs_t at;
        calc_T_H_S(geometry, node->logical_sect, &at.c, &at.h, &at.s);
        // The node's fields are signed, so they are compared as unsigned: cylinder 40000 is held
        // as -25536 and still matches.
        if (at.c != static_cast<uint16_t>(node->track) ||
            at.h != static_cast<uint16_t>(node->head) ||
            at.s != static_cast<uint16_t>(node->sect)) {
            result = fixed_this_sector = true;
            node->track = static_cast<int16_t>(at.c);
            node->head = static_cast<int16_t>(at.h);
            node->sect = static_cast<int16_t>(at.s);
            printf(", changed to (c=%d, h=%d, s=%d)", node->track, node->head, node->sect);
        }
        printf("\n");

        for (int pnum = 0; pnum < 4; pnum++) {
            // Only the first table is exempt; an entry of this type in a later table is re-encoded
            // like the others.
            if (keep_protective_entry && table_number == 1 &&
                node->table.part[pnum].sys_ind == GPT_PROTECTIVE_TYPE)
                continue;
            if (fix_entry(geometry, cursor, table_number, pnum, &node->table.part[pnum]))
                result = fixed_this_sector = true;
        }
        if (!fixed_this_sector)
            printf("(partition table did not require repair)\n");
        if (node->next != nullptr)
            printf("%s", NODE_SEPARATOR);
    }
    printf("%s", LONG_SEPARATOR);
    return to_boolean(result);
}
