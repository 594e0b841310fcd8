// The report of one partition entry: its bytes in hex, its type, and the verdicts on its
// stored begin and end triples against the positions its logical sectors give.
#include <cstring>

#include "geometry/geometry.h"
#include "ptable/ptable.h"

// Prints one partition entry as hex bytes, a type and two lines that set its stored begin and end
// C/H/S against those its logical sectors give. Judging is separate from printing:
// judge_table_entry fills an entry_judgement_s with positions, verdicts and raw style texts, and
// print_table_entry puts them into words, so the verdicts can be had without the report. The
// protective entry of a GPT disk takes its own path, where no C/H/S is judged. Tallies go through
// an optional counts pointer, which is null when saved entries are printed.
const char* const caption1 = "    Beg_CHS_  Sys End_CHS_\n";
const char* const caption2L = "__  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______\n";

namespace {

enum placeholder_test_t { ms_style_c, powerquest_style_c, vcomm_style_c, ibm_ff_style_c };

// Whether the stored triple is a large-drive placeholder of the given style for the true one.
bool is_placeholder_style(placeholder_test_t style, const chs_pos_s& stored,
                          const chs_pos_s& truth) {
    // The first three styles keep the true head and sector and replace the cylinder alone. The
    // last is a fixed pattern that is accepted whatever the true position is.
    bool same_head_sect = stored.head == truth.head && stored.sect == truth.sect;
    switch (style) {
        case ms_style_c:
            // Keeps the low ten bits, all that an entry's cylinder field can hold: a true cylinder
            // of 1500 is stored as 1500 - 1024 = 476.
            return same_head_sect && stored.cyl == (truth.cyl & 0x3FF);
        case powerquest_style_c:
            return same_head_sect && stored.cyl == 1023;
        case vcomm_style_c:
            return same_head_sect && stored.cyl == 1022;
        case ibm_ff_style_c:
            // With head 255 the three stored bytes are all FF: the sector byte holds 63 in its low
            // six bits and the cylinder's top two bits above them. With head 254 only the head
            // byte differs, and style_name uses it to tell the two apart.
            return (stored.head == 255 || stored.head == 254) && stored.sect == 63 &&
                   stored.cyl == 1023;
        default:
            return false;
    }
}

// Each name starts with a slash so that several can simply be appended to one another;
// finish_style_text later turns the first slash into a space.
const char* style_name(placeholder_test_t style, const chs_pos_s& stored) {
    switch (style) {
        case ms_style_c:
            return "/MS";
        case powerquest_style_c:
            return "/PowerQuest";
        case vcomm_style_c:
            return "/V-Comm";
        case ibm_ff_style_c:
            return stored.head == 254 ? "/IBM" : "/FFFFFF";
        default:
            return "";
    }
}

// The order decides which name an end triple gets, since its search stops at the first match. A
// stored 1023/254/63 whose true position is 1500/254/63 fits both powerquest_style_c and
// ibm_ff_style_c, and is named after the former.
const placeholder_test_t style_tests[] = {ms_style_c, powerquest_style_c, vcomm_style_c,
                                          ibm_ff_style_c};

// Judges one stored triple. Every style that holds is named when all_styles is set (begin);
// otherwise only the first one (end).
chs_verdict_t judge_triple(const geometry_s& geometry, const chs_pos_s& stored,
                           const chs_pos_s& truth, uint32_t true_lba, chs_verdict_t initial,
                           bool all_styles, char* style_text) {
    // Agreement is tested on sector numbers before any style is tried, so a consistent triple
    // leaves style_text empty even if it looks like a placeholder.
    if (calc_LBA(geometry, stored.cyl, stored.head, stored.sect) == true_lba)
        return identical_c;
    // Without a matching style the caller's initial verdict stands. LBAonly_c with an empty style
    // text therefore means that the partition type alone excused the triple, a distinction that
    // is_exact_or_named in the aligned-table check depends on.
    chs_verdict_t verdict = initial;
    for (placeholder_test_t style : style_tests) {
        if (!is_placeholder_style(style, stored, truth))
            continue;
        verdict = LBAonly_c;
        // Appends, so the text must be terminated on entry and have room. The longest combination
        // is three names, for a stored 1023/255/63 with a true position such as 2047/255/63: 21
        // characters, or 28 bytes with the later suffix and the terminator.
        strcat(style_text, style_name(style, stored));
        if (!all_styles)
            break;
    }
    return verdict;
}

// "/MS/PowerQuest" becomes " MS/PowerQuest-style"; an empty text stays empty.
void finish_style_text(char* style_text) {
    // Meant to run once on each text, as a second call would add the suffix again. For that reason
    // it is left to the printing code, and judge_table_entry hands out the raw form.
    if (style_text[0] == '\0')
        return;
    style_text[0] = ' ';
    strcat(style_text, "-style");
}

// An entry's size in MB: for 512-byte sectors (n + 1024) >> 11 in 32 bits, wrapping as the
// original's unsigned long did; for larger sectors the bytes they hold, counted in 64 bits.
uint32_t size_in_MB(const geometry_s& geometry, uint32_t sectors) {
    // Adding 1024, half the 2048 sectors in a MB, rounds to the nearest MB: 3071 sectors give 1
    // and 3072 give 2. From FFFFFC00h sectors on the sum wraps and the result is 0.
    if (geometry.sector_bytes <= 512)
        return (sectors + 1024) >> 11;
    // Counts in units of 512 bytes, so the same rounding applies: 1000 sectors of 4096 bytes are
    // 8000 units, and (8000 + 1024) >> 11 gives 4 MB.
    uint64_t halves = static_cast<uint64_t>(sectors) * (geometry.sector_bytes / 512);
    return static_cast<uint32_t>((halves + 1024) >> 11);
}

// The 16 bytes as "%02X", grouped under the caption; the line is made in a buffer and
// written at once.
void print_hex_line(FILE* outfile, const partrec_s* prec) {
    static const char hex_digits[] = "0123456789ABCDEF";
    // Reads the record as raw bytes, which requires partrec_s to have the 16 bytes of the on-disk
    // entry in their order, without padding.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(prec);
    // Needs 53 characters: 32 digits, 20 spaces (five of the 15 gaps are double) and the newline.
    // No terminator is written, since fwrite is given the length.
    char line[64];
    char* p = line;
    for (int i = 0; i < 16; i++) {
        *p++ = hex_digits[bytes[i] >> 4];
        *p++ = hex_digits[bytes[i] & 0xF];
        // The double spaces fall after the boot indicator, the begin triple, the type, the end
        // triple and the start sector, which keeps the columns under caption2L. A change to one
        // needs the same change to the other.
        if (i == 15) {
            *p++ = '\n';
        } else if (i == 0 || i == 3 || i == 4 || i == 7 || i == 11) {
            *p++ = ' ';
            *p++ = ' ';
        } else {
            *p++ = ' ';
        }
    }
    fwrite(line, 1, static_cast<size_t>(p - line), outfile);
}

}  // namespace

// Sets up j itself, so callers may pass an uninitialised one, as print_table_entry does. The quiet
// flag only selects the function that works out the start sector; the verdicts are reached the
// same way in both cases.
void judge_table_entry(const geometry_s& geometry, const table_cursor_s& cursor,
                       int16_t table_number, const partrec_s* prec, entry_judgement_s* j,
                       boolean_t quiet) {
    split_CHSs(geometry, prec, &j->begin.cyl, &j->begin.head, &j->begin.sect, &j->end.cyl,
               &j->end.head, &j->end.sect);
    j->logical_start_sect =
        quiet ? logical_start_sect_of(prec, table_number, cursor.partition_logical_sect,
                                      cursor.start_of_first_extended)
              : calc_logical_start_sect(prec, table_number, cursor.partition_logical_sect,
                                        cursor.start_of_first_extended);
    // The end sector is inclusive, hence the minus 1: a start of 2048 and a size of 1000 end at
    // 3047. A size of 0 puts the end one sector before the start.
    j->logical_end_sect = get_number_of_sect(prec) + j->logical_start_sect - 1;
    calc_T_H_S(geometry, j->logical_start_sect, &j->true_begin.cyl, &j->true_begin.head,
               &j->true_begin.sect);
    calc_T_H_S(geometry, j->logical_end_sect, &j->true_end.cyl, &j->true_end.head,
               &j->true_end.sect);

    // judge_triple appends to these texts, so both must be emptied first.
    j->start_style[0] = '\0';
    j->end_style[0] = '\0';
    // For an LBA-only type a triple that matches nothing is still LBAonly_c, so such an entry
    // never gets an inconsistent_c verdict.
    chs_verdict_t initial = is_LBA_only(prec) ? LBAonly_c : inconsistent_c;
    j->start_verdict = judge_triple(geometry, j->begin, j->true_begin, j->logical_start_sect,
                                    initial, true, j->start_style);
    j->end_verdict = judge_triple(geometry, j->end, j->true_end, j->logical_end_sect, initial,
                                  false, j->end_style);
}

// The result reflects the begin triple alone: true if it is a placeholder or is excused by its
// type, false for an unused slot. The end verdict affects only what is printed. A null counts
// prints the same text and tallies nothing.
boolean_t print_table_entry(FILE* outfile, const geometry_s& geometry, const table_cursor_s& cursor,
                            int16_t table_number, const partrec_s* prec, entry_counts_s* counts) {
    print_hex_line(outfile, prec);
    if (all_zeros(prec)) {
        // Overwrites the start left by the previous entry, so the caller does not take that value
        // for this slot's. An unused slot is not added to num_partitions.
        if (counts != nullptr)
            counts->table_entry_start_LBA = 0;
        fputs("  (Unused partition table slot)\n", outfile);
        return false_c;
    }

    if (counts != nullptr)
        counts->num_partitions++;
    fprintf(outfile, " BootInd=%02X  SysInd=%02X='%s'\n", prec->boot_ind, prec->sys_ind,
            partitiontype(prec->sys_ind));
    if (prec->boot_ind == 0x80 && counts != nullptr)
        counts->num_boot_indicators_seen++;
    // A wrong boot indicator is reported but does not stop the report, and it is not counted as a
    // boot indicator seen.
    if (prec->boot_ind != 0x80 && prec->boot_ind != 0x00)
        fprintf(outfile, "ERROR: BootInd should be 00 or 80H, but is actually %02XH\n",
                prec->boot_ind);

    entry_judgement_s j;
    judge_table_entry(geometry, cursor, table_number, prec, &j);
    if (counts != nullptr)
        counts->table_entry_start_LBA = j.logical_start_sect;
    const chs_pos_s& begin = j.begin;
    const chs_pos_s& end = j.end;
    const chs_pos_s& true_begin = j.true_begin;
    const chs_pos_s& true_end = j.true_end;
    uint32_t relative_sect = get_relative_sect(prec);
    uint32_t number_of_sect = get_number_of_sect(prec);

    // The LBA printed is the entry's own field, while the verdict rests on the absolute start
    // sector. For a logical partition these differ: a field of 63 in a table at sector 16065 is
    // printed as 63 but judged as sector 16128.
    fprintf(outfile, "  begin: C=%u H=%u S=%u  LBA=%ld=%08lXh", begin.cyl, begin.head, begin.sect,
            as_long(relative_sect), static_cast<unsigned long>(relative_sect));
    switch (j.start_verdict) {
        case identical_c:
            fputs("  (CHS & LBA are consistent)\n", outfile);
            break;
        case LBAonly_c:
            // The text is still empty when only the type excused the triple, and the note then
            // reads without a style name.
            finish_style_text(j.start_style);
            fprintf(outfile,
                    " -> true C/H/S=%u/%u/%u\n"
                    "         Note: Stored start CHS is%s large drive placeholder.\n",
                    true_begin.cyl, true_begin.head, true_begin.sect, j.start_style);
            break;
        case inconsistent_c:
            fprintf(outfile,
                    "  LBA->C/H/S=%u/%u/%u  CHS->absLBA=%ld\n"
                    "         Error: Start CHS & LBA are inconsistent!\n",
                    true_begin.cyl, true_begin.head, true_begin.sect,
                    as_long(calc_LBA(geometry, begin.cyl, begin.head, begin.sect)));
            break;
    }

    uint32_t size_MB = size_in_MB(geometry, number_of_sect);
    fprintf(outfile, "    end: C=%u H=%u S=%u  size=%ld (%ld MB)", end.cyl, end.head, end.sect,
            as_long(number_of_sect), as_long(size_MB));
    switch (j.end_verdict) {
        case identical_c:
            fputs("  (size & CHS are consistent)\n", outfile);
            break;
        case LBAonly_c:
            finish_style_text(j.end_style);
            fprintf(outfile,
                    " -> true C/H/S=%u/%u/%u\n"
                    "         Note: Stored end CHS is%s large drive placeholder.\n",
                    true_end.cyl, true_end.head, true_end.sect, j.end_style);
            break;
        case inconsistent_c:
            fprintf(outfile,
                    " -> calculated C/H/S=%u/%u/%u\n"
                    "         Warning: Calculated CHS inconsistent with ending CHS!\n",
                    true_end.cyl, true_end.head, true_end.sect);
            break;
    }
    return to_boolean(j.start_verdict == LBAonly_c);
}

// Updates the tallies as print_table_entry does for a used slot, but gives no verdicts. The start
// is the entry's field as it stands: this is for table 1, whose entries count from the start of
// the disk.
void print_gpt_protective_entry(FILE* outfile, const geometry_s& geometry, const partrec_s* prec,
                                entry_counts_s* counts) {
    print_hex_line(outfile, prec);
    uint32_t relative_sect = get_relative_sect(prec);
    uint32_t number_of_sect = get_number_of_sect(prec);
    if (counts != nullptr) {
        counts->num_partitions++;
        counts->table_entry_start_LBA = relative_sect;
        if (prec->boot_ind == 0x80)
            counts->num_boot_indicators_seen++;
    }
    fprintf(outfile, " BootInd=%02X  SysInd=%02X='%s'\n", prec->boot_ind, prec->sys_ind,
            partitiontype(prec->sys_ind));
    if (prec->boot_ind != 0x80 && prec->boot_ind != 0x00)
        fprintf(outfile, "ERROR: BootInd should be 00 or 80H, but is actually %02XH\n",
                prec->boot_ind);
    chs_pos_s begin, end;
    split_CHSs(geometry, prec, &begin.cyl, &begin.head, &begin.sect, &end.cyl, &end.head,
               &end.sect);
    fprintf(outfile, "  begin: C=%u H=%u S=%u  LBA=%lu=%08lXh  (C/H/S not judged on a GPT disk)\n",
            begin.cyl, begin.head, begin.sect, static_cast<unsigned long>(relative_sect),
            static_cast<unsigned long>(relative_sect));
    uint64_t size_MB = size_in_MB(geometry, number_of_sect);
    // An entry of FFFFFFFFh sectors would wrap to 0 MB in size_in_MB; in 64 bits it comes to
    // 2097152 MB. Larger sectors need no second calculation, because size_in_MB already counts
    // them in 64 bits.
    if (geometry.sector_bytes <= 512)  // no wrap-around here: the entry may cover FFFFFFFFh
        size_MB = (static_cast<uint64_t>(number_of_sect) + 1024) >> 11;
    fprintf(outfile,
            "    end: C=%u H=%u S=%u  size=%lu (%llu MB)  (C/H/S not judged on a GPT disk)\n",
            end.cyl, end.head, end.sect, static_cast<unsigned long>(number_of_sect),
            static_cast<unsigned long long>(size_MB));
}

void print_saved_table_entry(FILE* outfile, const geometry_s& geometry,
                             const table_cursor_s& cursor, int16_t table_number,
                             const partrec_s* prec, boolean_t gpt_disk) {
    // All three conditions are needed: another type in the same MBR, or a protective type on a
    // disk not taken as GPT, still gets its C/H/S judged. Both calls pass null counts, so printing
    // saved entries leaves the tallies as they are.
    if (gpt_disk && table_number == 1 && prec->sys_ind == GPT_PROTECTIVE_TYPE)
        print_gpt_protective_entry(outfile, geometry, prec, nullptr);
    else
        print_table_entry(outfile, geometry, cursor, table_number, prec, nullptr);
}
