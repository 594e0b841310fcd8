// The checks of the GPT: each copy by itself, the backup against the primary, the choice of
// the copy the partitions come from, and the partitions against the header and each other.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "gpt.h"
#include "internal.h"

using gpt_internal::add_finding;
using gpt_internal::array_last_lba;
using gpt_internal::copy_fault;
using gpt_internal::entry_size_valid;
using gpt_internal::ull;

namespace gpt_internal {

// Text beyond 511 characters is cut by vsnprintf, not refused, so a long message loses its end.
std::string vprinted(const char* fmt, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, fmt, args);
    return text;
}

std::string printed(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vprinted(fmt, args);
    va_end(args);
    return text;
}

// The severity is stored twice, as a value and as the word that opens the text. Code that changes
// it later must rebuild both, as name_wrong_alternate does.
void add_finding(gpt_findings_t* findings, const char* code, gpt_severity_t severity,
                 const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vprinted(fmt, args);
    va_end(args);
    findings->push_back({severity, severity_word(severity) + text, code});
}

// The error case leaves the switch, so a value outside the listed ones also gets the error word.
const char* severity_word(gpt_severity_t severity) {
    switch (severity) {
        case gpt_good_c:
            return "Good: ";
        case gpt_note_c:
            return "Note: ";
        case gpt_warning_c:
            return "Warning: ";
        case gpt_error_c:
            break;
    }
    return "Error: ";
}

bool entry_size_valid(uint32_t entry_size) {
    // Turns away 0 as well, which the power-of-two test below would let through.
    if (entry_size < GPT_ENTRY_BYTES_MIN || entry_size % GPT_ENTRY_BYTES_MIN != 0)
        return false;
    uint32_t multiple = entry_size / GPT_ENTRY_BYTES_MIN;
    // A power of two has a single bit set. An entry size of 384 gives multiple 3, and 3 & 2 is 2,
    // so it is refused; 512 gives 4, and 4 & 3 is 0.
    return (multiple & (multiple - 1)) == 0;
}

// The last LBA is inclusive. An empty array yields its first LBA, as if it had one sector, so
// callers test gpt_array_bytes before they rely on the range. A very high start can wrap the sum,
// which check_array_shape looks for.
uint64_t array_last_lba(const gpt_header_s* header, uint32_t sector_bytes) {
    uint64_t sectors = gpt_array_sectors(header, sector_bytes);
    return header->entry_array_lba + (sectors > 0 ? sectors - 1 : 0);
}

}  // namespace gpt_internal

namespace {

// Whether lba lies within first to last.
bool within(uint64_t lba, uint64_t first, uint64_t last) {
    // Both ends count as inside, and a reversed range holds nothing.
    return lba >= first && lba <= last;
}

// The header's usable range against the drive, the two headers and its own array.
void check_usable_range(const gpt_drive_s* drive, const char* name, const gpt_header_s* h,
                        gpt_findings_t* findings) {
    uint64_t last_sector = drive->sector_count - 1;
    uint64_t first = h->first_usable_lba, last = h->last_usable_lba;
    // Adding 1 lets an empty range, such as 34 to 33, pass as not reversed. For the largest
    // possible last LBA the sum wraps to 0; the second condition states that case outright, and
    // only a range from 0 goes on to the checks below.
    if (first > last + 1 || (last == UINT64_MAX && first != 0)) {
        add_finding(findings, "gpt.usable_range_reversed", gpt_error_c,
                    "%s: first usable LBA %llu above last usable LBA %llu", name, ull(first),
                    ull(last));
        return;
    }
    // When the BIOS reports no size, sector_count is only what C/H/S reaches, so an LBA above it
    // proves nothing about the drive's end.
    if (last > last_sector && !drive->size_not_reported)
        add_finding(findings, "gpt.usable_beyond_drive", gpt_error_c,
                    "%s: last usable LBA %llu lies beyond the drive's last sector %llu", name,
                    ull(last), ull(last_sector));
    // What is left here is the empty range, which can overlap nothing.
    if (first > last)
        return;
    if (first == 0)
        add_finding(findings, "gpt.usable_includes_mbr", gpt_error_c,
                    "%s: usable LBAs %llu-%llu include the MBR at LBA 0", name, ull(first),
                    ull(last));
    if (within(h->my_lba, first, last))
        add_finding(findings, "gpt.usable_overlaps_header", gpt_error_c,
                    "%s: usable LBAs %llu-%llu overlap the header itself at LBA %llu", name,
                    ull(first), ull(last), ull(h->my_lba));
    // Uses the place the header itself gives for its counterpart, whether or not a header was
    // found there.
    if (within(h->alternate_lba, first, last))
        add_finding(findings, "gpt.usable_overlaps_other_header", gpt_error_c,
                    "%s: usable LBAs %llu-%llu overlap the other header at LBA %llu", name,
                    ull(first), ull(last), ull(h->alternate_lba));
    uint64_t array_first = h->entry_array_lba;
    uint64_t array_last = array_last_lba(h, drive->sector_bytes);
    // Two inclusive ranges meet if each begins no later than the other ends. An array at 2-33 is
    // clear of usable LBAs from 34 on, but meets a range that begins at 33. The byte count is
    // tested first because an empty array would otherwise count as one sector.
    if (gpt_array_bytes(h) > 0 && array_first <= last && array_last >= first)
        add_finding(findings, "gpt.usable_overlaps_array", gpt_error_c,
                    "%s: usable LBAs %llu-%llu overlap the entry array at LBAs %llu-%llu", name,
                    ull(first), ull(last), ull(array_first), ull(array_last));
}

// The entry size, the array's size and place.
void check_array_shape(const gpt_drive_s* drive, const char* name, const gpt_header_s* h,
                       gpt_findings_t* findings) {
    uint64_t bytes = gpt_array_bytes(h);
    if (h->entry_count == 0)
        add_finding(findings, "gpt.no_entry_array", gpt_error_c,
                    "%s: entry count 0: the header gives no entry array", name);
    if (!entry_size_valid(h->entry_size))
        add_finding(findings, "gpt.entry_size", gpt_error_c,
                    "%s: entry size %u bytes, not 128 x 2^n", name,
                    static_cast<unsigned>(h->entry_size));
    // 128 entries of 128 bytes make exactly 16384 and pass, while 64 make 8192 and draw the
    // warning. A count of 0 is left out, having been reported above.
    if (bytes < GPT_ARRAY_BYTES_MIN && h->entry_count != 0)
        add_finding(findings, "gpt.array_small", gpt_warning_c,
                    "%s: entry array of %u entries x %u bytes = %llu bytes, smaller than 16384 "
                    "(16 KiB)",
                    name, static_cast<unsigned>(h->entry_count),
                    static_cast<unsigned>(h->entry_size), ull(bytes));
    // Returns because the array is not read at this size, so nothing is said about where it lies.
    if (bytes > GPT_ARRAY_BYTES_MAX) {
        add_finding(findings, "gpt.array_too_large", gpt_error_c,
                    "%s: entry array of %u entries x %u bytes = %llu bytes, more than %llu: "
                    "not read",
                    name, static_cast<unsigned>(h->entry_count),
                    static_cast<unsigned>(h->entry_size), ull(bytes), ull(GPT_ARRAY_BYTES_MAX));
        return;
    }
    // An empty array has no place to judge; array_last_lba would lend it one sector.
    if (bytes == 0)
        return;
    uint64_t first = h->entry_array_lba;
    uint64_t last = array_last_lba(h, drive->sector_bytes);
    uint64_t last_sector = drive->sector_count - 1;
    // LBA 0 belongs to the MBR, and a last LBA below the first means the sum wrapped. The test
    // against the header follows only for an array that lies within the drive, so an array gets at
    // most one finding about its place.
    if (first == 0 || (last > last_sector && !drive->size_not_reported) || last < first)
        add_finding(findings, "gpt.array_outside_drive", gpt_error_c,
                    "%s: entry array at LBAs %llu-%llu lies outside the drive's LBAs 1-%llu", name,
                    ull(first), ull(last), ull(last_sector));
    else if (within(h->my_lba, first, last))
        add_finding(findings, "gpt.array_covers_header", gpt_error_c,
                    "%s: entry array at LBAs %llu-%llu covers the header at LBA %llu", name,
                    ull(first), ull(last), ull(h->my_lba));
}

}  // namespace

namespace gpt_internal {

// What is wrong with a copy that cannot be used, in a few words ("header at LBA 1 is
// damaged"); for the reason line.
std::string copy_fault(const gpt_copy_s* copy, const char* which) {
    char text[160];
    // The cases run in the order in which a copy is examined, and each relies on those before it
    // not holding. The final one names a failed CRC without testing it, so the function may be
    // asked only about a copy that gpt_copy_valid refuses. An untried copy with an LBA had a known
    // place out of reach; LBA 0 means there was no place to look.
    if (!copy->tried && copy->lba != 0)
        snprintf(text, sizeof text,
                 "%s at LBA %llu lies beyond what this BIOS addresses and is not checked", which,
                 ull(copy->lba));
    else if (!copy->tried)
        snprintf(text, sizeof text, "%s was not looked for", which);
    else if (copy->header_status != 0)
        snprintf(text, sizeof text, "%s header at LBA %llu cannot be read", which, ull(copy->lba));
    else if (!copy->header.has_signature)
        snprintf(text, sizeof text, "%s at LBA %llu holds no GPT header", which, ull(copy->lba));
    else if (!gpt_header_usable(copy) || !gpt_header_fields_sound(copy))
        snprintf(text, sizeof text, "%s header at LBA %llu is damaged", which, ull(copy->lba));
    else if (copy->array_status != 0)
        snprintf(text, sizeof text, "%s entry array at LBA %llu cannot be read", which,
                 ull(copy->header.entry_array_lba));
    else
        snprintf(text, sizeof text, "%s entry array at LBA %llu fails its CRC", which,
                 ull(copy->header.entry_array_lba));
    return text;
}

}  // namespace gpt_internal

// Asks whether the header may be used to interpret an entry array. The array's own CRC and the
// range fields are left out on purpose of the result: choose_gpt_copy falls back on such a copy if
// neither is valid, and gpt_copy_valid adds the missing conditions.
boolean_t gpt_header_usable(const gpt_copy_s* copy) {
    const gpt_header_s* h = &copy->header;
    return to_boolean(copy->tried && copy->header_status == 0 && h->has_signature &&
                      h->header_crc_computed && h->computed_header_crc32 == h->header_crc32 &&
                      h->my_lba == copy->lba && entry_size_valid(h->entry_size) &&
                      copy->array_tried);
}

// Holds the header's fields against each other, without the drive. A header can carry a correct
// CRC and still contradict itself, and is then not valid. A mismatch with the drive's size is only
// a finding of check_gpt_copy and does not make a copy invalid.
boolean_t gpt_header_fields_sound(const gpt_copy_s* copy) {
    const gpt_header_s* h = &copy->header;
    // The copy is told by the LBA it was read from. A primary must point past itself, a backup
    // back to LBA 1.
    bool primary = copy->lba == 1;
    if (primary ? (h->alternate_lba <= 1) : (h->alternate_lba != 1))
        return false_c;
    if (h->entry_count == 0 || h->first_usable_lba == 0 || h->first_usable_lba > h->last_usable_lba)
        return false_c;
    // The range is known to be in order here, so these tests are meaningful; neither header may
    // lie in space that partitions can take.
    if (within(h->my_lba, h->first_usable_lba, h->last_usable_lba) ||
        within(h->alternate_lba, h->first_usable_lba, h->last_usable_lba))
        return false_c;
    return true_c;
}

boolean_t gpt_copy_valid(const gpt_copy_s* copy) {
    // The array's CRC is compared only after a read without error, since otherwise the computed
    // value does not stand for the array.
    return to_boolean(gpt_header_usable(copy) && copy->array_status == 0 &&
                      copy->computed_array_crc32 == copy->header.entry_array_crc32 &&
                      gpt_header_fields_sound(copy));
}

// Works on what has already been read and decoded, from the header outwards to the array. Only a
// failed read or a missing signature ends it early; after a CRC mismatch the fields are still
// checked, so one damaged header can bring several findings. Findings are added to the copy's
// list, which is not emptied first.
void check_gpt_copy(const gpt_drive_s* drive, boolean_t is_primary, gpt_copy_s* copy) {
    gpt_findings_t* findings = &copy->findings;
    const gpt_header_s* h = &copy->header;
    const char* which = is_primary ? "primary" : "backup";
    char name[64];
    // This wording is also a search key: name_wrong_alternate looks for "GPT header at LBA" with
    // the number and the alternate LBA behind it. Changing it here means changing it there.
    snprintf(name, sizeof name, "%s GPT header at LBA %llu", which, ull(copy->lba));
    if (copy->header_status != 0) {
        add_finding(findings, "gpt.read_failed", gpt_error_c, "%s cannot be read (status %02Xh)",
                    name, static_cast<unsigned>(copy->header_status & 0xFF));
        return;
    }
    if (!h->has_signature) {
        add_finding(findings, "gpt.header_missing", gpt_error_c,
                    "no %s GPT header at LBA %llu (no \"EFI PART\" signature)", which,
                    ull(copy->lba));
        // A header whose signature alone was erased (wipefs -a clears those 8 bytes and
        // nothing else): its own LBA right, and its CRC right once the signature is back.
        static const uint8_t erased[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        // These conditions tell an erased signature from a sector that never held a header: one
        // full of zeros gives its own LBA as 0 and an entry count of 0.
        if (memcmp(h->signature, erased, sizeof erased) == 0 && h->my_lba == copy->lba &&
            h->header_size == GPT_HEADER_BYTES_MIN && h->entry_count != 0) {
            // The decoded fields are encoded into a scratch sector, and the CRC found there is
            // compared with the one on the disk. They agree only if the other bytes the CRC covers
            // are intact. Nothing is written to the drive or to the copy.
            std::vector<uint8_t> sector(drive->sector_bytes);
            encode_gpt_header(h, drive->sector_bytes, sector.data());
            // Puts the header's CRC field, bytes 16 to 19, together from its little-endian bytes.
            uint32_t crc = static_cast<uint32_t>(sector[16]) | sector[17] << 8 | sector[18] << 16 |
                           static_cast<uint32_t>(sector[19]) << 24;
            if (crc == h->header_crc32)
                add_finding(findings, "gpt.signature_erased", gpt_note_c,
                            "LBA %llu holds a %s GPT header whose signature alone was erased "
                            "(as wipefs does): with \"EFI PART\" put back, its CRC checks",
                            ull(copy->lba), which);
        }
        return;
    }
    // Only a warning, and the checks go on: the revision has no part in gpt_header_usable or
    // gpt_copy_valid.
    if (h->revision != GPT_REVISION_1_0)
        add_finding(findings, "gpt.revision", gpt_warning_c,
                    "%s: revision %08Xh, not 00010000h (1.0)", name,
                    static_cast<unsigned>(h->revision));
    // With a header size out of range there is no computed CRC to compare, so the size is reported
    // instead of a mismatch.
    if (!h->header_crc_computed)
        add_finding(findings, "gpt.header_size", gpt_error_c,
                    "%s: header size %u bytes, not within 92 and %u", name,
                    static_cast<unsigned>(h->header_size),
                    static_cast<unsigned>(drive->sector_bytes));
    else if (h->computed_header_crc32 != h->header_crc32)
        add_finding(findings, "gpt.header_crc", gpt_error_c,
                    "%s: header CRC32 %08Xh, computed %08Xh", name,
                    static_cast<unsigned>(h->header_crc32),
                    static_cast<unsigned>(h->computed_header_crc32));
    if (h->reserved != 0)
        add_finding(findings, "gpt.reserved_nonzero", gpt_warning_c,
                    "%s: reserved bytes 20-23 hold %08Xh, not 0", name,
                    static_cast<unsigned>(h->reserved));
    // Offset 0 can stand for "none found", because the bytes after the header never begin at 0.
    if (h->nonzero_tail_offset != 0)
        add_finding(findings, "gpt.reserved_nonzero", gpt_warning_c,
                    "%s: reserved byte %u after the header's %u bytes holds %02Xh, not 0", name,
                    static_cast<unsigned>(h->nonzero_tail_offset),
                    static_cast<unsigned>(h->header_size),
                    static_cast<unsigned>(h->nonzero_tail_byte));
    // The same mismatch makes gpt_header_usable refuse the copy, so a header copied unchanged to
    // the other place is caught although its CRC is right.
    if (h->my_lba != copy->lba)
        add_finding(findings, "gpt.my_lba", gpt_error_c, "%s gives its own LBA as %llu", name,
                    ull(h->my_lba));

    uint64_t last_sector = drive->sector_count - 1;
    if (is_primary) {
        // The tests run from the impossible to the merely unexpected, and at most one applies. On
        // a drive whose last sector is 999, alternate LBA 999 brings no finding, 499 reads as an
        // enlarged disk, and 1999 as a cut one. Without a reported size, an alternate beyond reach
        // is only a note, as the backup may well be there.
        if (h->alternate_lba <= 1 || h->alternate_lba == h->my_lba)
            add_finding(findings, "gpt.alternate_invalid", gpt_error_c,
                        "%s: alternate LBA %llu is invalid: it must name the backup header, "
                        "after the primary",
                        name, ull(h->alternate_lba));
        else if (h->alternate_lba > last_sector && drive->size_not_reported)
            add_finding(findings, "gpt.backup_beyond_reach", gpt_note_c,
                        "%s: the backup header at its alternate LBA %llu lies beyond what this "
                        "BIOS addresses (it reports no drive size; %llu sectors are reached by "
                        "C/H/S): the backup is not checked",
                        name, ull(h->alternate_lba), ull(drive->sector_count));
        else if (h->alternate_lba < last_sector && drive->size_not_reported)
            add_finding(findings, "gpt.disk_enlarged", gpt_warning_c,
                        "%s: alternate LBA %llu is before the last sector %llu that C/H/S "
                        "reaches: the disk was enlarged, and the backup is not at its end (the "
                        "BIOS reports no drive size, so where the end lies is not known)",
                        name, ull(h->alternate_lba), ull(last_sector));
        else if (h->alternate_lba < last_sector)
            add_finding(findings, "gpt.disk_enlarged", gpt_warning_c,
                        "%s: alternate LBA %llu is not the drive's last sector %llu: the disk was "
                        "enlarged; the backup is not at the end, and LBAs %llu-%llu are unusable "
                        "until it moves there",
                        name, ull(h->alternate_lba), ull(last_sector), ull(h->alternate_lba + 1),
                        ull(last_sector));
        else if (h->alternate_lba > last_sector)
            add_finding(findings, "gpt.disk_cut", gpt_error_c,
                        "%s: alternate LBA %llu lies beyond the drive's last sector %llu: the "
                        "disk was cut, and the backup is missing",
                        name, ull(h->alternate_lba), ull(last_sector));
    } else if (h->alternate_lba != 1) {
        add_finding(findings, "gpt.backup_alternate", gpt_error_c,
                    "%s: alternate LBA %llu, not 1 (the primary header)", name,
                    ull(h->alternate_lba));
    }
    // Both run for either copy and even after a CRC mismatch, so that a damaged header's odd
    // values are named too.
    check_usable_range(drive, name, h, findings);
    check_array_shape(drive, name, h, findings);

    // If no read of the array was attempted, array_status and the computed CRC carry no result to
    // report.
    if (!copy->array_tried)
        return;
    uint64_t array_last = array_last_lba(h, drive->sector_bytes);
    // A failed read rules out the CRC comparison; one cause should not appear as two findings.
    if (copy->array_status != 0)
        add_finding(findings, "gpt.read_failed", gpt_error_c,
                    "%s GPT entry array at LBAs %llu-%llu cannot be read (status %02Xh)", which,
                    ull(h->entry_array_lba), ull(array_last),
                    static_cast<unsigned>(copy->array_status & 0xFF));
    else if (copy->computed_array_crc32 != h->entry_array_crc32)
        add_finding(findings, "gpt.array_crc", gpt_error_c,
                    "%s GPT entry array at LBAs %llu-%llu: CRC32 %08Xh, computed %08Xh", which,
                    ull(h->entry_array_lba), ull(array_last),
                    static_cast<unsigned>(h->entry_array_crc32),
                    static_cast<unsigned>(copy->computed_array_crc32));
}

// Seen from the primary alone, an alternate LBA short of the drive's end looks like a disk that
// grew. A valid backup in the last sector shows that the field is wrong instead. The finding made
// earlier is rewritten and none is added, so check_gpt_copy must have run on the primary, and the
// backup must have been read and checked, before this is called.
void gpt_internal::name_wrong_alternate(const gpt_drive_s* drive, const gpt_copy_s* backup,
                                        gpt_copy_s* primary) {
    // The reasoning needs a known drive end, and a last sector other than LBA 0.
    if (drive->size_not_reported || drive->sector_count < 2 || !primary->tried ||
        primary->header_status != 0 || !primary->header.has_signature)
        return;
    uint64_t last_sector = drive->sector_count - 1;
    uint64_t alternate = primary->header.alternate_lba;
    // Nothing to correct if the alternate is right, and no proof against it unless the backup was
    // read at the last sector and is valid.
    if (alternate == last_sector || backup->lba != last_sector || !gpt_copy_valid(backup))
        return;
    // The finding check_gpt_copy made of this alternate LBA against the drive's end.
    std::string about =
        printed("GPT header at LBA %llu: alternate LBA %llu ", ull(primary->lba), ull(alternate));
    // The finding is recognised by its text, since both the enlarged and the cut message contain
    // ": the disk was ". Rewording either in check_gpt_copy would make this loop find nothing and
    // leave the old finding in place. An alternate LBA reported as invalid does not match and
    // stays as it is.
    for (gpt_finding_s& f : primary->findings) {
        if (f.text.find(about) == std::string::npos ||
            f.text.find(": the disk was ") == std::string::npos)
            continue;
        // Severity, code and text change together; the text needs its severity word put in here,
        // because add_finding is not used.
        f.severity = gpt_error_c;
        f.code = "gpt.alternate_wrong";
        f.text = printed(
            "%sprimary GPT header at LBA %llu: alternate LBA %llu does not name the backup "
            "header, which lies at the drive's last sector %llu and is valid: the field is "
            "wrong, not the disk's size",
            severity_word(gpt_error_c), ull(primary->lba), ull(alternate), ull(last_sector));
        return;
    }
}

// Lists where the backup departs from the primary, without deciding which of them is right. Both
// headers must hold decoded fields, as their status is not tested here; only the status of the
// arrays is.
void compare_gpt_copies(const gpt_copy_s* primary, const gpt_copy_s* backup,
                        gpt_findings_t* findings) {
    const gpt_header_s* p = &primary->header;
    const gpt_header_s* b = &backup->header;
    char name[64];
    snprintf(name, sizeof name, "backup GPT header at LBA %llu", ull(backup->lba));
    struct field_s {
        const char* what;
        uint64_t backup_value, primary_value;
        bool hex;
    };
    // Two fields are missing from this table: the disk GUID, which does not fit a 64-bit value,
    // and the entry array LBA, where the copies are meant to differ. Both are handled after the
    // loop.
    const field_s fields[] = {
        {"revision", b->revision, p->revision, true},
        {"header size", b->header_size, p->header_size, false},
        {"own LBA", b->my_lba, p->alternate_lba, false},
        {"alternate LBA", b->alternate_lba, p->my_lba, false},
        {"first usable LBA", b->first_usable_lba, p->first_usable_lba, false},
        {"last usable LBA", b->last_usable_lba, p->last_usable_lba, false},
        {"entry count", b->entry_count, p->entry_count, false},
        {"entry size", b->entry_size, p->entry_size, false},
        {"entry array CRC32", b->entry_array_crc32, p->entry_array_crc32, true},
    };
    for (const field_s& f : fields) {
        if (f.backup_value == f.primary_value)
            continue;
        // The own LBA and the alternate LBA are mirrored: each is compared with the other's.
        const char* mirrored = strcmp(f.what, "own LBA") == 0         ? "alternate LBA"
                               : strcmp(f.what, "alternate LBA") == 0 ? "own LBA"
                                                                      : f.what;
        // Headers of two sizes can both be valid (each CRC covers its own header's size) and
        // describe the same table: a difference of form, not of the table.
        if (strcmp(f.what, "header size") == 0)
            add_finding(findings, "gpt.backup_field_differs", gpt_warning_c,
                        "%s: header size %llu, the primary's header size %llu (each header's CRC "
                        "covers its own size, so both can be valid)",
                        name, ull(f.backup_value), ull(f.primary_value));
        else if (f.hex)
            add_finding(findings, "gpt.backup_field_differs", gpt_error_c,
                        "%s: %s %08llXh, the primary's %s %08llXh", name, f.what,
                        ull(f.backup_value), mirrored, ull(f.primary_value));
        else
            add_finding(findings, "gpt.backup_field_differs", gpt_error_c,
                        "%s: %s %llu, the primary's %s %llu", name, f.what, ull(f.backup_value),
                        mirrored, ull(f.primary_value));
    }
    if (!gpt_guids_equal(&b->disk_guid, &p->disk_guid)) {
        char bt[37], pt_[37];
        format_gpt_guid(&b->disk_guid, bt);
        format_gpt_guid(&p->disk_guid, pt_);
        add_finding(findings, "gpt.backup_disk_guid", gpt_error_c,
                    "%s: disk GUID %s, the primary's %s", name, bt, pt_);
    }
    // Here equality is the trouble: two headers that point to one array leave the entries without
    // a second copy.
    if (b->entry_array_lba == p->entry_array_lba)
        add_finding(findings, "gpt.array_shared", gpt_warning_c,
                    "%s shares the primary's entry array at LBA %llu: the array has no backup",
                    name, ull(p->entry_array_lba));
    if (primary->array_status != 0 || backup->array_status != 0)
        return;
    // Entries past the shorter table have no counterpart and are not compared; the differing
    // counts have been reported by the loop above.
    uint32_t count = std::min(p->entry_count, b->entry_count);
    uint32_t stride_p = p->entry_size, stride_b = b->entry_size;
    // With different entry sizes the same number lies at different offsets, and comparing byte for
    // byte would say nothing. The sizes have been reported already.
    if (stride_p != stride_b)
        return;
    std::string differing;
    uint32_t n_differing = 0;
    for (uint32_t i = 0; i < count; i++) {
        // Raw bytes are compared, so a changed name counts as much as a changed LBA. The index is
        // widened first so that the offset is computed in 64 bits.
        if (memcmp(&primary->array[uint64_t(i) * stride_p], &backup->array[uint64_t(i) * stride_b],
                   stride_p) == 0)
            continue;
        n_differing++;
        // The first eight numbers are listed while the count goes on: with ten differing entries
        // the text says 10, lists eight and ends in ", ...".
        if (n_differing <= 8)
            differing += (differing.empty() ? "" : ", ") + std::to_string(i + 1);
    }
    if (n_differing > 0)
        add_finding(findings, "gpt.backup_entries_differ", gpt_error_c,
                    "backup GPT entry array at LBA %llu differs from the primary's in %u "
                    "entr%s: %s%s",
                    ull(b->entry_array_lba), static_cast<unsigned>(n_differing),
                    n_differing == 1 ? "y" : "ies", differing.c_str(),
                    n_differing > 8 ? ", ..." : "");
}

// Prefers a valid primary, then a valid backup, then a copy with a usable header and a readable
// array, the primary again first. *reason is set on each path, including the one that returns no
// source, so the caller can print it as it stands.
gpt_source_t choose_gpt_copy(const gpt_copy_s* primary, const gpt_copy_s* backup,
                             boolean_t backup_at_last_sector, std::string* reason) {
    char text[320];
    // One flag, two wordings: this one goes with a backup that failed, the next with a backup that
    // is used.
    const char* looked = backup_at_last_sector ? " (looked for at the drive's last sector)" : "";
    const char* where = backup_at_last_sector ? ", the drive's last sector" : "";
    // copy_fault is called below only for a copy that has failed gpt_copy_valid, as its last case
    // requires.
    if (gpt_copy_valid(primary)) {
        if (gpt_copy_valid(backup))
            snprintf(text, sizeof text,
                     "Partitions taken from the primary GPT (header at LBA 1): both copies are "
                     "valid.");
        else
            snprintf(text, sizeof text,
                     "Partitions taken from the primary GPT (header at LBA 1): it is valid; the "
                     "%s%s.",
                     copy_fault(backup, "backup").c_str(), looked);
        *reason = text;
        return gpt_source_primary_c;
    }
    if (gpt_copy_valid(backup)) {
        snprintf(text, sizeof text,
                 "Partitions taken from the backup GPT (header at LBA %llu%s): it is valid; the "
                 "%s.",
                 ull(backup->lba), where, copy_fault(primary, "primary").c_str());
        *reason = text;
        return gpt_source_backup_c;
    }
    // Neither copy is valid: an array that fails its CRC behind a sound header is still shown.
    const gpt_copy_s* copies[2] = {primary, backup};
    for (int i = 0; i < 2; i++) {
        const gpt_copy_s* c = copies[i];
        if (gpt_header_usable(c) && c->array_status == 0) {
            // Both copies are known to be invalid, so a usable header with a readable array can
            // fail only by the array's CRC or by its fields. If both fail, the CRC is the one
            // named.
            bool crc_fails = c->computed_array_crc32 != c->header.entry_array_crc32;
            snprintf(text, sizeof text,
                     "Partitions taken from the %s GPT (header at LBA %llu), although its %s: "
                     "neither copy is valid.",
                     i == 0 ? "primary" : "backup", ull(c->lba),
                     crc_fails ? "entry array fails its CRC" : "header's fields fail the checks");
            *reason = text;
            return i == 0 ? gpt_source_primary_c : gpt_source_backup_c;
        }
    }
    snprintf(text, sizeof text, "No GPT partitions shown: the %s; the %s%s.",
             copy_fault(primary, "primary").c_str(), copy_fault(backup, "backup").c_str(), looked);
    *reason = text;
    return gpt_source_none_c;
}

// With a source chosen but neither copy valid, the source came from the fallback loop of
// choose_gpt_copy, so its header is usable and its array was read. If its fields are sound too,
// the array's CRC is the only thing that keeps it from being valid. Despite the plural in the
// name, the other copy may have different faults.
boolean_t gpt_only_array_crcs_fail(const gpt_disk_s* disk) {
    if (disk->source == gpt_source_none_c || gpt_copy_valid(&disk->primary) ||
        gpt_copy_valid(&disk->backup))
        return false_c;
    const gpt_copy_s* from = disk->source == gpt_source_primary_c ? &disk->primary : &disk->backup;
    return to_boolean(gpt_header_fields_sound(from) &&
                      from->computed_array_crc32 != from->header.entry_array_crc32);
}

// The entries must come from the copy whose header is passed, because its usable range is the
// measure. Each entry is checked alone first, then against the others for overlaps and for
// repeated unique GUIDs.
void check_gpt_entries(const gpt_drive_s* drive, const gpt_header_s* header,
                       const std::vector<gpt_entry_s>& entries, gpt_findings_t* findings) {
    uint64_t last_sector = drive->sector_count - 1;
    // The number of sectors in 1 MiB: 2048 for 512 bytes, 256 for 4096. A sector size of 0 or
    // above 1 MiB gives 1, which avoids a division by zero and makes any LBA count as aligned.
    uint64_t align = drive->sector_bytes > 0 && drive->sector_bytes <= (1u << 20)
                         ? (1u << 20) / drive->sector_bytes
                         : 1;
    // Holds pointers into entries, which stay good because the vector is not changed here.
    std::vector<const gpt_entry_s*> spans;
    for (const gpt_entry_s& e : entries) {
        if (e.last_lba < e.first_lba) {
            add_finding(findings, "gpt.partition_reversed", gpt_error_c,
                        "GPT partition %u ends at LBA %llu, before it begins at LBA %llu",
                        static_cast<unsigned>(e.number), ull(e.last_lba), ull(e.first_lba));
            // A reversed partition has no extent, so it is kept out of the range checks and the
            // overlap search. It still takes part in the GUID check, which goes through entries
            // again.
            continue;
        }
        spans.push_back(&e);
        if (e.first_lba < header->first_usable_lba || e.last_lba > header->last_usable_lba)
            add_finding(findings, "gpt.partition_outside_usable", gpt_error_c,
                        "GPT partition %u (LBAs %llu-%llu) lies outside the usable LBAs "
                        "%llu-%llu",
                        static_cast<unsigned>(e.number), ull(e.first_lba), ull(e.last_lba),
                        ull(header->first_usable_lba), ull(header->last_usable_lba));
        // Separate from the test of the usable range: a header whose range itself runs past the
        // drive would let such a partition through.
        if (e.last_lba > last_sector && !drive->size_not_reported)
            add_finding(findings, "gpt.partition_beyond_drive", gpt_error_c,
                        "GPT partition %u (LBAs %llu-%llu) ends beyond the drive's last sector "
                        "%llu",
                        static_cast<unsigned>(e.number), ull(e.first_lba), ull(e.last_lba),
                        ull(last_sector));
        if (e.first_lba % align != 0)
            add_finding(findings, "gpt.partition_unaligned", gpt_note_c,
                        "GPT partition %u begins at LBA %llu, not on a 1 MiB boundary (a "
                        "multiple of %llu sectors)",
                        static_cast<unsigned>(e.number), ull(e.first_lba), ull(align));
    }

    // Overlaps: in order of first LBA, each partition against the one that reaches furthest.
    std::stable_sort(spans.begin(), spans.end(), [](const gpt_entry_s* a, const gpt_entry_s* b) {
        return a->first_lba < b->first_lba;
    });
    // The partition with the highest last LBA so far, not simply the one before. With partitions
    // at 100-999, 200-299 and 500-599, the third is clear of the second but lies inside the first.
    const gpt_entry_s* reach = nullptr;
    for (const gpt_entry_s* e : spans) {
        // Last LBAs are inclusive, so sharing a single sector is an overlap. Each partition is
        // held against one other only, so not each overlapping pair is listed.
        if (reach != nullptr && e->first_lba <= reach->last_lba) {
            // Names the lower partition number first, whatever the order on the disk.
            const gpt_entry_s* a = reach->number < e->number ? reach : e;
            const gpt_entry_s* b = reach->number < e->number ? e : reach;
            add_finding(findings, "gpt.partitions_overlap", gpt_error_c,
                        "GPT partitions %u (LBAs %llu-%llu) and %u (LBAs %llu-%llu) overlap",
                        static_cast<unsigned>(a->number), ull(a->first_lba), ull(a->last_lba),
                        static_cast<unsigned>(b->number), ull(b->first_lba), ull(b->last_lba));
        }
        if (reach == nullptr || e->last_lba > reach->last_lba)
            reach = e;
    }

    // Unique GUIDs that are not.
    std::vector<const gpt_entry_s*> by_guid;
    for (const gpt_entry_s& e : entries) by_guid.push_back(&e);
    // Sorting brings equal GUIDs next to each other, so comparing neighbours is enough. The order
    // of the bytes has no meaning beyond that, and stability keeps equal ones in the order of
    // entries.
    std::stable_sort(by_guid.begin(), by_guid.end(),
                     [](const gpt_entry_s* a, const gpt_entry_s* b) {
                         return memcmp(a->unique_guid.bytes, b->unique_guid.bytes, 16) < 0;
                     });
    // A GUID shared by partitions 1, 2 and 3 gives two findings, one for 1 and 2 and one for 2 and
    // 3. Beginning at 1 also covers a list with no entries or one.
    for (size_t i = 1; i < by_guid.size(); i++) {
        if (!gpt_guids_equal(&by_guid[i - 1]->unique_guid, &by_guid[i]->unique_guid))
            continue;
        char text[37];
        format_gpt_guid(&by_guid[i]->unique_guid, text);
        add_finding(findings, "gpt.duplicate_unique_guid", gpt_error_c,
                    "GPT partitions %u and %u have the same unique GUID %s",
                    static_cast<unsigned>(std::min(by_guid[i - 1]->number, by_guid[i]->number)),
                    static_cast<unsigned>(std::max(by_guid[i - 1]->number, by_guid[i]->number)),
                    text);
    }
}

// The totals span both copies, their comparison and the entries. The outputs are reset first, so
// they need no initial value and do not add up over several calls.
void count_gpt_findings(const gpt_disk_s* disk, int* errors, int* warnings, int* notes) {
    *errors = *warnings = *notes = 0;
    const gpt_findings_t* lists[] = {&disk->primary.findings, &disk->backup.findings,
                                     &disk->comparison, &disk->entry_findings};
    for (const gpt_findings_t* list : lists) {
        for (const gpt_finding_s& f : *list) {
            // Findings of severity gpt_good_c match none of the three tests and are left out of
            // the totals.
            if (f.severity == gpt_error_c)
                (*errors)++;
            else if (f.severity == gpt_warning_c)
                (*warnings)++;
            else if (f.severity == gpt_note_c)
                (*notes)++;
        }
    }
}
