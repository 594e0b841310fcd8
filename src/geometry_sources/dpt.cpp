// The drive's fixed disk parameter table (behind vector 41h or 46h) against the fn 08h answer:
// where the two extra head bits belong, the hidden last cylinder, and the questions asked
// where the two sources cannot be reconciled.
#include <cstdio>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "geometry_sources/geometry_sources.h"
#include "session/session.h"

// Byte offsets in a parameter table.
static const uint16_t DPT_CYLINDERS_AT = 0;
static const uint16_t DPT_HEADS_AT = 2;
static const uint16_t DPT_SIGNATURE_AT = 3;
static const uint16_t DPT_SECTORS_AT = 14;
static const uint16_t DPT_LENGTH_BYTES = 16;

// A translated table carries this in the upper nibble of its signature byte.
static const uint8_t TRANSLATED_SIGNATURE = 0xA0;

// A DOS box under OS/2 2.0 or later reports this major version or more.
static const uint8_t OS2_DOS_MAJOR = 20;

// The byte at an offset into a table, without carrying into the segment.
static uint8_t dpt_byte(far_ptr_t dpt, uint16_t offset) {
    return bios_peek_byte(make_far_ptr(far_seg(dpt), static_cast<uint16_t>(far_off(dpt) + offset)));
}

static uint16_t dpt_word(far_ptr_t dpt, uint16_t offset) {
    return bios_peek_word(make_far_ptr(far_seg(dpt), static_cast<uint16_t>(far_off(dpt) + offset)));
}

boolean_t is_translated_DPT(far_ptr_t dpt) {
    if (dpt == 0)
        return false_c;
    if ((dpt_byte(dpt, DPT_SIGNATURE_AT) & 0xF0) != TRANSLATED_SIGNATURE)
        return false_c;
    uint8_t cksum = 0;
    for (uint16_t i = 0; i < DPT_LENGTH_BYTES; i++)
        cksum = static_cast<uint8_t>(cksum + dpt_byte(dpt, i));
    return to_boolean(cksum == 0);
}

// The vector slot that points to a drive's table; 0 for drives that have none.
static far_ptr_t vector_slot_of(int16_t drive) {
    if (drive == 0x80)
        return VECTOR_41H_SLOT;
    if (drive == 0x81)
        return VECTOR_46H_SLOT;
    return 0;
}

// The candidate maxima while the table is being examined.
struct dpt_candidates_t {
    uint16_t provisional_maxhead;
    uint16_t provisional_maxtrack;
    uint16_t bigger_maxhead;   // the extra bits taken as head bits 6-7
    uint16_t bigger_maxtrack;  // the extra bits taken as cylinder bits 10-11
    int16_t fn08_maxhead;      // the fn 08h answer, without the extra bits
    int16_t fn08_maxtrack;
};

// Takes the table's geometry as the geometry in use.
static void adopt_dpt_geometry(geometry_s* g, dpt_candidates_t* k) {
    g->int13h8_maxsector = static_cast<int16_t>(g->DPT_numsec);
    k->provisional_maxhead = static_cast<uint16_t>(g->DPT_numheads - 1);
    g->int13h8_maxhead = static_cast<int16_t>(k->provisional_maxhead);
    k->provisional_maxtrack = static_cast<uint16_t>(g->DPT_numcyl - 1);
    g->int13h8_maxtrack = static_cast<int16_t>(k->provisional_maxtrack);
}

// Reads the table's three counts; a sectors disagreement counts as one fault.
static int16_t read_dpt_counts(geometry_s* g) {
    g->DPT_numcyl = dpt_word(g->DPT_ptr, DPT_CYLINDERS_AT);
    g->DPT_numheads = dpt_byte(g->DPT_ptr, DPT_HEADS_AT);
    if (g->DPT_numheads == 0)
        g->DPT_numheads = 256;
    g->DPT_numsec = dpt_byte(g->DPT_ptr, DPT_SECTORS_AT);
    if (g->DPT_numsec != static_cast<uint16_t>(g->int13h8_maxsector)) {
        record_geometry_finding(g,
                                "Error: Int13/Fn8 and the DPT show different sectors per track.");
        printf("ERROR: int13 AH=8 returned max sect=%d, but DPT shows #sect=%d\n",
               g->int13h8_maxsector, static_cast<int16_t>(g->DPT_numsec));
        return 1;
    }
    return 0;
}

// The head count against the table; the number of faults found (0 or 1).
static int16_t check_heads(geometry_s* g, const dpt_candidates_t& k) {
    if (static_cast<uint16_t>(k.provisional_maxhead + 1) == g->DPT_numheads) {
        g->int13h8_maxhead = static_cast<int16_t>(k.provisional_maxhead);
        if (g->int13h8_highDHbits != 0)
            printf("High DH bits are used for big head number, corrected MaxHead = %d.\n",
                   g->int13h8_maxhead);
        else
            printf("High DH bits are not used.  MaxHead = %d.\n", g->int13h8_maxhead);
        printf("Good: Int13/Fn8 and DPT show consistent no. of heads (%d)\n",
               static_cast<int16_t>(g->DPT_numheads));
        return 0;
    }
    record_geometry_finding(g, "Error: Int13/Fn8 and DPT show inconsistent no. of heads!");
    printf(
        "ERROR: Int13/Fn8 and DPT show inconsistent no. of heads!\n"
        "Int13/Fn8 shows max head #%d, but DPT shows %d heads instead of %d\n",
        static_cast<int16_t>(k.provisional_maxhead), static_cast<int16_t>(g->DPT_numheads),
        static_cast<int16_t>(k.provisional_maxhead + 1));
    return 1;
}

// The cylinder count against the table, including the hidden last cylinder and a translated
// table that EBIOS makes usable; the number of faults found (0 or 1). bits_on_track tells
// whether the extra bits were taken as cylinder bits: only then is this a Type 3 BIOS (a
// normal BIOS with more than 64 heads has them too, as head bits).
static int16_t check_cylinders(geometry_s* g, dpt_candidates_t* k, bool bits_on_track,
                               int16_t DPT_err) {
    if (static_cast<uint16_t>(k->provisional_maxtrack + 1) == g->DPT_numcyl) {
        g->int13h8_maxtrack = static_cast<int16_t>(k->provisional_maxtrack);
        g->unadjusted_int13h8_maxtrack = g->int13h8_maxtrack;
        if (bits_on_track)
            printf(
                "BIOS Type 3 detected: High DH bits are used for big track number,\n"
                "corrected maximum cylinder=%d.\n",
                g->int13h8_maxtrack);
        printf("Good: Int13/Fn8 and DPT show consistent no. of cylinders (%d)\n",
               static_cast<int16_t>(g->DPT_numcyl));
        return 0;
    }
    if (static_cast<uint16_t>(k->provisional_maxtrack + 2) == g->DPT_numcyl && DPT_err == 0) {
        record_geometry_finding(g, "Note: The DPT shows one more cylinder than does Int13/Fn8.");
        printf(
            "Note: The DPT shows one more cylinder than does Int13/Fn8.  When this happens\n"
            "it might be because DiskManager or EZ Drive or a similar tool is using up\n"
            "one cylinder.  Often, however, the last cylinder is just wasted, or perhaps\n"
            "reserved for test purposes.  Most (but not all!) FDISKs make the conservative\n"
            "choice and use the smaller (Int13/Fn8) number, often wasting the last 8.2 MB,\n");
        // What the BIOS reported, with the Type 3 bits where they belong.
        g->unadjusted_int13h8_maxtrack = static_cast<int16_t>(k->provisional_maxtrack);
        if (g->DPT_numcyl == 4097 || g->DPT_numcyl == 1025) {
            printf("and so do we.\n");
            g->Didnt_Grow_NumCyl_By1 = true_c;
        } else {
            printf("but we assume the larger value.\n");
            k->provisional_maxtrack = static_cast<uint16_t>(g->DPT_numcyl - 1);
            g->int13h8_maxtrack = static_cast<int16_t>(k->provisional_maxtrack);
            g->Grew_NumCyl_By1 = true_c;
        }
        return 0;
    }
    record_geometry_finding(g, "Warning: Int13/Fn8 and DPT show inconsistent no. of cylinders!");
    printf(
        "Warning: Int13/Fn8 and DPT show inconsistent no. of cylinders!\n"
        "Int13/Fn8 shows max track #%d, but DPT shows %d cylinders instead of %d.\n",
        static_cast<int16_t>(k->provisional_maxtrack), static_cast<int16_t>(g->DPT_numcyl),
        static_cast<int16_t>(k->provisional_maxtrack + 1));
    if (is_translated_DPT(g->DPT_ptr) && k->provisional_maxtrack == 1023 && g->DPT_numcyl > 1024 &&
        g->extended_BIOS && DPT_err == 0) {
        printf("EBIOS available, using DPT geometry.\n");
        adopt_dpt_geometry(g, k);
        return 0;
    }
    return 1;
}

// Puts the disagreement to the user; true when the table is to be believed.
static bool believe_dpt(const geometry_s& g) {
    uint8_t dos_major = 0, dos_minor = 0;
    dos_get_version(&dos_major, &dos_minor);
    printf("Either Int13/Fn8 or the DPT is wrong!\n");
    if (is_translated_DPT(g.DPT_ptr) || dos_major >= OS2_DOS_MAJOR)
        return ask("Believe the DPT instead of Int13/Fn8?  (the right answer is probably Y)");
    return ask("Believe the DPT instead of Int13/Fn8?  (the right answer is probably N)");
}

// Where nothing settled the meaning of the extra bits: shows both readings of the fn 08h
// answer and takes the one the user chooses. Both readings start from the fn 08h values,
// not from whatever part of the table's geometry was found to agree before the user
// declined to believe it: mixing the two would give a geometry larger than either.
static void type3_dialogue(geometry_s* g, const dpt_candidates_t& k) {
    printf(
        "I could not determine for sure whether this is an old \"Type 3\" disk BIOS.\n"
        "My best guess is that it is");
    if (k.provisional_maxhead > 63 || k.provisional_maxtrack < 1023)
        printf(" not");
    printf(".\n");
    printf(
        "Old \"Type 3\" BIOSs support drives with up to 4096 cylinders & up to 64 heads.\n"
        "Normal BIOSs support drives with up to 1024 cylinders & up to 255 or 256 heads.\n");
    printf("Both support drives of up to about 8.4 GB.  (EBIOS/LBA is needed for >8.4 GB.)\n");
    printf("This drive's geometry (C/H/S) is %d/%d/%d (normal) or %d/%d/%d (Type 3).\n",
           k.fn08_maxtrack + 1, k.bigger_maxhead + 1, g->int13h8_maxsector, k.bigger_maxtrack + 1,
           k.fn08_maxhead + 1, g->int13h8_maxsector);
    if (ask("Is this a \"BIOS Type 3\" (big cylinder number)?")) {
        g->int13h8_maxtrack = static_cast<int16_t>(k.bigger_maxtrack);
        g->int13h8_maxhead = k.fn08_maxhead;
    } else {
        g->int13h8_maxtrack = k.fn08_maxtrack;
        g->int13h8_maxhead = static_cast<int16_t>(k.bigger_maxhead);
    }
    g->unadjusted_int13h8_maxtrack = g->int13h8_maxtrack;
    printf("Corrected drive geometry is:\nMaxsector = %d, maxhead = %d, maxtrack = %d\n\n",
           g->int13h8_maxsector, g->int13h8_maxhead, g->int13h8_maxtrack);
}

void examine_DPT(geometry_s* g, int16_t drive) {
    g->Int4xVect = 0;
    g->DPT_ptr = 0;
    g->DPT_numcyl = 0;
    g->DPT_numheads = 0;
    g->DPT_numsec = 0;
    g->Grew_NumCyl_By1 = false_c;
    g->Didnt_Grow_NumCyl_By1 = false_c;
    int16_t DPT_err = 0;

    g->Int4xVect = vector_slot_of(drive);
    if (g->Int4xVect != 0)
        g->DPT_ptr = bios_peek_far_ptr(g->Int4xVect);
    if (g->DPT_ptr != 0)
        DPT_err += read_dpt_counts(g);

    uint16_t highbits = static_cast<uint16_t>(g->int13h8_highDHbits);
    dpt_candidates_t k;
    k.fn08_maxhead = g->int13h8_maxhead;
    k.fn08_maxtrack = g->int13h8_maxtrack;
    k.provisional_maxhead = static_cast<uint16_t>(g->int13h8_maxhead);
    k.provisional_maxtrack = static_cast<uint16_t>(g->int13h8_maxtrack);
    k.bigger_maxhead = static_cast<uint16_t>((highbits << 6) | k.provisional_maxhead);
    k.bigger_maxtrack = static_cast<uint16_t>((highbits << 10) | k.provisional_maxtrack);

    if (g->DPT_ptr == 0) {
        printf("There is no DPT for this drive.\n");
        k.provisional_maxhead = k.bigger_maxhead;
        DPT_err = -1;
    } else {
        bool bits_on_track = false;
        if (g->DPT_numsec == static_cast<uint16_t>(g->int13h8_maxsector)) {
            if (g->DPT_numcyl > 1024 && g->DPT_numheads <= 64) {
                k.provisional_maxtrack = k.bigger_maxtrack;
                bits_on_track = highbits != 0;
            } else if (g->DPT_numheads > 64) {
                k.provisional_maxhead = k.bigger_maxhead;
            }
        }
        DPT_err += check_heads(g, k);
        int16_t cylinder_faults = check_cylinders(g, &k, bits_on_track, DPT_err);
        DPT_err += cylinder_faults;
        if (DPT_err != 0 && believe_dpt(*g)) {
            adopt_dpt_geometry(g, &k);
            DPT_err = 0;
        }
        if (DPT_err == 0) {
            g->int13h8_maxhead = static_cast<int16_t>(k.provisional_maxhead);
            g->int13h8_maxtrack = static_cast<int16_t>(k.provisional_maxtrack);
        }
    }

    if (g->int13h8_highDHbits == 0 || DPT_err == 0)
        return;
    type3_dialogue(g, k);
}
