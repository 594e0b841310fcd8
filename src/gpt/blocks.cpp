// The GPT's sectors in the partition data file: the commentary that decodes a header or an
// entry-array sector, the rows of its block, the one line that names what differs between two
// versions of a sector, and the order in which the sectors are written back.
#include <algorithm>
#include <cstring>

#include "gpt.h"
#include "gptlib/gptlib.h"
#include "internal.h"

using gpt_internal::printed;
using gpt_internal::ull;

namespace {

// The step of both dump loops. The case labels in header_row_note are multiples of it, so another
// width would part the field names from their rows.
const uint32_t ROW_BYTES = 16;
// Serves as the fallback entry size and as the span tested for an empty entry. An entry larger
// than this is judged empty by its first 128 bytes alone, both in the commentary and in the dump,
// so the two stay in step.
const uint32_t STANDARD_ENTRY_BYTES = 128;

// The size in megabytes, to the nearest, halves up.
unsigned long long megabytes(uint64_t sectors, uint32_t sector_bytes) {
    // Half a unit (2^19) is added before the division by 2^20. 3072 sectors of 512 bytes are
    // 1572864 bytes, 1.5 units, and come out as 2.
    return ull((sectors * sector_bytes + (1u << 19)) >> 20);
}

bool is_header(gpt_sector_role_t role) {
    return role == gpt_role_primary_header_c || role == gpt_role_backup_header_c;
}

bool is_array(gpt_sector_role_t role) {
    return role == gpt_role_primary_array_c || role == gpt_role_backup_array_c;
}

// Together with array_of this keeps a lookup within one copy, so that a backup array sector is
// laid out by the backup header and not by the primary's.
gpt_sector_role_t header_of(gpt_sector_role_t role) {
    return gpt_role_is_primary(role) ? gpt_role_primary_header_c : gpt_role_backup_header_c;
}

gpt_sector_role_t array_of(gpt_sector_role_t role) {
    return gpt_role_is_primary(role) ? gpt_role_primary_array_c : gpt_role_backup_array_c;
}

// The header of the copy the sector belongs to, decoded; false when the list has none. The
// list's first and last sectors are looked at first, where -S and the reader put the headers,
// so that the commentary of every sector of a list takes time linear in the list.
bool find_header(const gpt_sectors_t& sectors, gpt_sector_role_t role, uint32_t sector_bytes,
                 gpt_header_s* header) {
    const gpt_sector_s* found = nullptr;
    if (!sectors.empty() && sectors.front().role == header_of(role))
        found = &sectors.front();
    else if (!sectors.empty() && sectors.back().role == header_of(role))
        found = &sectors.back();
    // Reached with found still null only if neither end of the list matched; the first match in
    // list order is then taken.
    for (size_t i = 0; found == nullptr && i < sectors.size(); i++)
        if (sectors[i].role == header_of(role))
            found = &sectors[i];
    // The decoder gets a bare pointer, so a sector too short for the smallest header is turned
    // away first. *header is then left unwritten.
    if (found == nullptr || found->bytes.size() < GPT_HEADER_BYTES_MIN)
        return false;
    decode_gpt_header(found->bytes.data(), sector_bytes, found->lba, header);
    // A sector that has the header role but no signature counts as no header, although *header has
    // been filled by then; callers must go by the result.
    return header->has_signature;
}

// The copy's entry array from the list's array sectors (by index, the last of an index
// counting); false when one is missing. One pass over the list.
bool gather_array(const gpt_sectors_t& sectors, gpt_sector_role_t role, const gpt_header_s* h,
                  uint32_t sector_bytes, std::vector<uint8_t>* array) {
    // Bounding the size before anything is allocated keeps a nonsensical entry count from sizing
    // the two vectors below.
    uint64_t bytes = gpt_array_bytes(h);
    if (bytes == 0 || bytes > GPT_ARRAY_BYTES_MAX)
        return false;
    uint64_t n = gpt_array_sectors(h, sector_bytes);
    // One slot for each sector of the array, null until it is seen. The order of the list
    // therefore does not matter, and an index past the array or a sector of another size is passed
    // over.
    std::vector<const gpt_sector_s*> by_index(n, nullptr);
    for (const gpt_sector_s& s : sectors)
        if (s.role == array_of(role) && s.index < n && s.bytes.size() == sector_bytes)
            by_index[s.index] = &s;
    array->clear();
    for (const gpt_sector_s* found : by_index) {
        if (found == nullptr)
            return false;
        array->insert(array->end(), found->bytes.begin(), found->bytes.end());
    }
    // Whole sectors were appended, but the CRC covers the entries only. Five entries of 128 bytes
    // come from two 512-byte sectors as 1024 bytes and are cut to 640 here.
    array->resize(bytes);
    return true;
}

// Decodes the sector itself instead of asking find_header, because a header without its signature
// must be described too. The caller has checked that the sector holds sector_bytes bytes. The last
// line depends on the rest of the list: it gives a verdict only if the copy's array can be
// gathered whole.
void header_commentary(const gpt_sectors_t& sectors, const gpt_sector_s* s, uint32_t sector_bytes,
                       std::vector<std::string>* lines) {
    gpt_header_s h;
    decode_gpt_header(s->bytes.data(), sector_bytes, s->lba, &h);
    const char* which = s->role == gpt_role_primary_header_c ? "primary" : "backup";
    if (!h.has_signature) {
        lines->push_back(printed("; GPT %s header: no \"EFI PART\" signature", which));
        return;
    }
    // The high 16 bits are the major number and the low 16 the minor one, so 00010000h prints as
    // 1.0.
    lines->push_back(printed("; GPT %s header: revision %u.%u, header size %u bytes", which,
                             static_cast<unsigned>(h.revision >> 16),
                             static_cast<unsigned>(h.revision & 0xFFFF),
                             static_cast<unsigned>(h.header_size)));
    // A wrong header size leaves no range to run the CRC over, so the stored value is then printed
    // without a verdict.
    if (h.header_crc_computed)
        lines->push_back(printed("; header CRC32 %08Xh (computed %08Xh: %s)",
                                 static_cast<unsigned>(h.header_crc32),
                                 static_cast<unsigned>(h.computed_header_crc32),
                                 h.header_crc32 == h.computed_header_crc32 ? "good" : "MISMATCH"));
    else
        lines->push_back(printed("; header CRC32 %08Xh (not computed: the header size is wrong)",
                                 static_cast<unsigned>(h.header_crc32)));
    lines->push_back(printed("; my LBA %llu%s, alternate LBA %llu", ull(h.my_lba),
                             h.my_lba == s->lba ? "" : " (NOT this sector's)",
                             ull(h.alternate_lba)));
    lines->push_back(
        printed("; usable LBAs %llu-%llu", ull(h.first_usable_lba), ull(h.last_usable_lba)));
    char guid[37];
    format_gpt_guid(&h.disk_guid, guid);
    lines->push_back(printed("; disk GUID %s", guid));
    uint64_t n = gpt_array_sectors(&h, sector_bytes);
    // Both ends are inclusive: 32 sectors from LBA 2 print as 2-33. With no sectors the first LBA
    // is repeated, as n - 1 would wrap.
    lines->push_back(printed("; entry array at LBAs %llu-%llu: %u entries of %u bytes",
                             ull(h.entry_array_lba), ull(h.entry_array_lba + (n > 0 ? n - 1 : 0)),
                             static_cast<unsigned>(h.entry_count),
                             static_cast<unsigned>(h.entry_size)));
    std::vector<uint8_t> array;
    if (gather_array(sectors, s->role, &h, sector_bytes, &array)) {
        // Computed over the sectors in the list, so the verdict speaks for the bytes shown here
        // and not for what the drive holds.
        uint32_t crc = gpt_crc32(0, array.data(), array.size());
        lines->push_back(printed("; entry array CRC32 %08Xh (computed %08Xh: %s)",
                                 static_cast<unsigned>(h.entry_array_crc32),
                                 static_cast<unsigned>(crc),
                                 crc == h.entry_array_crc32 ? "good" : "MISMATCH"));
    } else {
        lines->push_back(printed("; entry array CRC32 %08Xh (not computed: the array is not here)",
                                 static_cast<unsigned>(h.entry_array_crc32)));
    }
}

// The entries whose first byte lies in the array sector: the first entry's number and how
// many. An entry larger than a sector lies in the sector where it begins.
void entries_in_sector(const gpt_sector_s* s, uint32_t entry_size, uint32_t entry_count,
                       uint32_t sector_bytes, uint32_t* first_number, uint32_t* count,
                       uint32_t* first_offset) {
    // Widened before the multiplication, so that a large index does not wrap in 32 bits.
    uint64_t begin = static_cast<uint64_t>(s->index) * sector_bytes;
    uint64_t end = begin + sector_bytes;
    // Rounds up to the first entry, counted from 0, that begins at or after the sector. In sector
    // 1 of 512 bytes, 128-byte entries give first 4 and last 7, so entries 5 to 8 at offset 0.
    // Entries of 1024 bytes give first 1 and last 0: none begins there, and the count is 0.
    uint64_t first = (begin + entry_size - 1) / entry_size;
    uint64_t last = (end - 1) / entry_size;  // the last entry beginning before end
    // Clips to the entry count. With 6 entries of 128 bytes, sector 1 keeps entries 5 and 6; in
    // sector 2 last drops to 5 while first is 8, which makes the count 0.
    if (last >= entry_count)
        last = entry_count > 0 ? entry_count - 1 : 0;
    *first_number = static_cast<uint32_t>(first + 1);
    *count = entry_count == 0 || first > last ? 0 : static_cast<uint32_t>(last - first + 1);
    *first_offset = static_cast<uint32_t>(first * entry_size - begin);
}

// The entries of an array sector of the list, laid out as its copy's header says (the entry
// size and count, where the list holds a usable header), else as 128-byte entries without end.
void array_sector_entries(const gpt_sectors_t& sectors, const gpt_sector_s* s,
                          uint32_t sector_bytes, uint32_t* entry_size, uint32_t* first_number,
                          uint32_t* count, uint32_t* first_offset) {
    gpt_header_s h;
    // Stands for no limit, so that without a usable header the sector is shown as full of entries.
    uint32_t entry_count = 0xFFFFFFFFu;
    *entry_size = STANDARD_ENTRY_BYTES;
    // Zero must not get through, because entries_in_sector divides by the size. Multiples of 128
    // also keep each entry's start on a 128-byte step, so the callers' test of 128 bytes stays
    // inside the sector.
    if (find_header(sectors, s->role, sector_bytes, &h) && h.entry_size >= STANDARD_ENTRY_BYTES &&
        h.entry_size % STANDARD_ENTRY_BYTES == 0) {
        *entry_size = h.entry_size;
        entry_count = h.entry_count;
    }
    entries_in_sector(s, *entry_size, entry_count, sector_bytes, first_number, count, first_offset);
}

// Callers skip entries whose 128 bytes are zero, so an entry that gets here with a zero type GUID
// has other bytes set, which is what its line says.
std::string entry_line(const uint8_t* bytes, uint32_t number, uint32_t sector_bytes) {
    gpt_entry_s e;
    decode_gpt_entry(bytes, number, &e);
    if (!gpt_entry_used(&e))
        return printed("; entry %u: unused (type GUID zero), its bytes not all zero",
                       static_cast<unsigned>(number));
    std::string type = gpt_type_name_of(&e.type_guid);
    char guid[37];
    format_gpt_guid(&e.type_guid, guid);
    if (type.empty())
        type = guid;
    std::string size;
    // The order is tested first because the unsigned subtraction would wrap. Both LBAs are
    // inclusive: 2048 to 4095 is 2048 sectors, 1 MB at 512 bytes each.
    if (e.last_lba >= e.first_lba)
        size = printed("%llu sectors (%llu MB)", ull(e.last_lba - e.first_lba + 1),
                       megabytes(e.last_lba - e.first_lba + 1, sector_bytes));
    else
        size = "ends before it begins";
    return printed("; entry %u: %s, LBAs %llu-%llu, %s, name \"%s\"", static_cast<unsigned>(number),
                   type.c_str(), ull(e.first_lba), ull(e.last_lba), size.c_str(),
                   gpt_name_utf8(&e).c_str());
}

bool all_zero(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

// One row of 16 bytes at offset (fewer at the sector's end), as "%03X  " or "%04X  ", the
// bytes as "%02X" separated by blanks, and an optional commentary after ";".
void write_row(FILE* out, const uint8_t* bytes, uint32_t offset, uint32_t length,
               uint32_t sector_bytes, const char* note) {
    // The width goes by the sector's size and not by the offset, so the columns line up within a
    // block. The loop puts a blank before each byte, which makes the second blank after the
    // offset.
    fprintf(out, sector_bytes > 512 ? "%04X " : "%03X ", static_cast<unsigned>(offset));
    for (uint32_t i = 0; i < length; i++) fprintf(out, " %02X", bytes[offset + i]);
    if (note != nullptr && note[0] != '\0')
        fprintf(out, " ;%s", note);
    fprintf(out, "\n");
}

// The names of the header's fields in a row (rows of 16 bytes from offset 0).
const char* header_row_note(uint32_t offset) {
    // A field that crosses a row is named in both: the disk GUID fills bytes 38h to 47h and so
    // appears at 30h and 40h. Rows past the fields get null, which write_row prints as no note.
    switch (offset) {
        case 0x00:
            return "signature, revision, header size";
        case 0x10:
            return "header CRC32, reserved, my LBA";
        case 0x20:
            return "alternate LBA, first usable LBA";
        case 0x30:
            return "last usable LBA, disk GUID";
        case 0x40:
            return "disk GUID, entry array LBA";
        case 0x50:
            return "entry count, entry size, entry array CRC32";
        default:
            return nullptr;
    }
}

// "1", "1 and 3", "1, 3 and 4".
std::string number_list(const std::vector<uint32_t>& numbers) {
    std::string text;
    for (size_t i = 0; i < numbers.size(); i++) {
        // The separator goes before each number but the first, so two numbers are joined by "and"
        // with no comma.
        if (i > 0)
            text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

}  // namespace

std::vector<std::string> gpt_sector_commentary(const gpt_sectors_t& sectors, size_t which,
                                               uint32_t sector_bytes) {
    std::vector<std::string> lines;
    if (which >= sectors.size())
        return lines;
    const gpt_sector_s* s = &sectors[which];
    if (s->bytes.size() != sector_bytes)
        return lines;
    if (is_header(s->role)) {
        header_commentary(sectors, s, sector_bytes, &lines);
        return lines;
    }
    if (!is_array(s->role))
        return lines;
    uint32_t entry_size, first, count, offset;
    array_sector_entries(sectors, s, sector_bytes, &entry_size, &first, &count, &offset);
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; i++) {
        // An entry may run past the sector's end, but it begins inside, so its first 128 bytes can
        // be read here.
        const uint8_t* e = &s->bytes[offset + i * entry_size];
        if (all_zero(e, STANDARD_ENTRY_BYTES))
            continue;
        used++;
        lines.push_back(entry_line(e, first + i, sector_bytes));
    }
    // Put in front only now, because the number of entries that are not empty is known after the
    // loop.
    if (count > 0)
        lines.insert(
            lines.begin(),
            printed("; GPT %s sector %u: entries %u-%u, %u not empty", gpt_role_name(s->role),
                    static_cast<unsigned>(s->index), static_cast<unsigned>(first),
                    static_cast<unsigned>(first + count - 1), static_cast<unsigned>(used)));
    else
        lines.insert(lines.begin(),
                     printed("; GPT %s sector %u: past the last entry", gpt_role_name(s->role),
                             static_cast<unsigned>(s->index)));
    return lines;
}

void write_gpt_sector_rows(FILE* out, const gpt_sectors_t& sectors, size_t which,
                           uint32_t sector_bytes) {
    if (which >= sectors.size())
        return;
    const gpt_sector_s* s = &sectors[which];
    const uint8_t* bytes = s->bytes.data();
    uint32_t size = static_cast<uint32_t>(s->bytes.size());
    std::vector<std::string> notes = gpt_sector_commentary(sectors, which, sector_bytes);
    // This row is printed even if it is zero, so that the block shows where the sector ends: 1F0h
    // for 512 bytes. Other dropped rows show only as a jump in the offsets.
    uint32_t last_row = size > ROW_BYTES ? size - ROW_BYTES : 0;
    if (!is_array(s->role)) {
        for (const std::string& line : notes) fprintf(out, "%s\n", line.c_str());
        for (uint32_t offset = 0; offset < size; offset += ROW_BYTES) {
            uint32_t length = size - offset < ROW_BYTES ? size - offset : ROW_BYTES;
            // The first six rows, 00h to 5Fh, hold a header's fields and are kept even when zero.
            if (offset != last_row && offset >= ROW_BYTES * 6 && all_zero(bytes + offset, length))
                continue;
            const char* note = is_header(s->role) ? header_row_note(offset) : nullptr;
            write_row(out, bytes, offset, length, sector_bytes, note);
        }
        fprintf(out, "\n");
        return;
    }
    // An array sector: the sector's line, then each entry's line before its rows; an entry's
    // line is the commentary that names its number.
    uint32_t entry_size, first, count, first_offset;
    // The same call on the same list as in gpt_sector_commentary, so the entry starts found below
    // agree with the entry lines in notes.
    array_sector_entries(sectors, s, sector_bytes, &entry_size, &first, &count, &first_offset);
    if (!notes.empty())
        fprintf(out, "%s\n", notes[0].c_str());
    // Entry lines begin after the summary in notes[0]. The index advances only at entries that
    // pass the same emptiness test as in the commentary; changing one test without the other would
    // put lines before the wrong rows.
    size_t next_note = 1;
    for (uint32_t offset = 0; offset < size; offset += ROW_BYTES) {
        uint32_t length = size - offset < ROW_BYTES ? size - offset : ROW_BYTES;
        // An entry that begins here and is not empty: its line first.
        if (offset >= first_offset && (offset - first_offset) % entry_size == 0 &&
            (offset - first_offset) / entry_size < count &&
            !all_zero(bytes + offset, STANDARD_ENTRY_BYTES) && next_note < notes.size())
            fprintf(out, "%s\n", notes[next_note++].c_str());
        // Zero rows inside a used entry are dropped too; its line has already been printed above.
        if (offset != last_row && all_zero(bytes + offset, length))
            continue;
        write_row(out, bytes, offset, length, sector_bytes, nullptr);
    }
    fprintf(out, "\n");
}

// Returns an empty string only if the bytes are equal. The role and the LBA are taken from now, so
// both versions should be of the same sector.
std::string describe_gpt_sector_difference(const gpt_sector_s* was, const gpt_sector_s* now,
                                           uint32_t entry_size) {
    if (was->bytes == now->bytes)
        return "";
    std::string where = printed("%s, LBA %llu: ", gpt_role_name(now->role), ull(now->lba));
    size_t size = std::min(was->bytes.size(), now->bytes.size());
    if (was->bytes.size() != now->bytes.size())
        return where + "the sector sizes differ";
    const uint8_t* a = was->bytes.data();
    const uint8_t* b = now->bytes.data();
    // Clips the range to the sector, so the callers below may name fields or entries that run past
    // its end; a range that begins past the end does not differ.
    auto differs = [&](size_t from, size_t length) {
        if (from >= size)
            return false;
        if (from + length > size)
            length = size - from;
        return memcmp(a + from, b + from, length) != 0;
    };
    std::vector<std::string> parts;
    if (is_header(now->role)) {
        struct field_s {
            const char* name;
            size_t from, length;
        };
        // The fields by offset, the two CRCs last: they follow from the rest.
        const field_s fields[] = {
            {"the signature", 0, 8},
            {"the revision", 8, 4},
            {"the header size", 12, 4},
            {"the reserved field", 20, 4},
            {"the own LBA", 24, 8},
            {"the alternate LBA", 32, 8},
            {"the first usable LBA", 40, 8},
            {"the last usable LBA", 48, 8},
            {"the disk GUID", 56, 16},
            {"the entry array LBA", 72, 8},
            {"the entry count", 80, 4},
            {"the entry size", 84, 4},
            {"the bytes after the header", 92, size > 92 ? size - 92 : 0},
            {"the entry array CRC", 88, 4},
            {"the header CRC", 16, 4},
        };
        // The table covers the sector without a gap, bytes 0 to 91 by field and the rest as one
        // range, so unequal headers yield at least one name.
        for (const field_s& f : fields)
            if (f.length > 0 && differs(f.from, f.length))
                parts.push_back(f.name);
        std::string text;
        for (size_t i = 0; i < parts.size(); i++) text += (i > 0 ? ", " : "") + parts[i];
        return where + text + (parts.size() == 1 ? " differs" : " differ");
    }
    if (is_array(now->role)) {
        if (entry_size < STANDARD_ENTRY_BYTES || entry_size % STANDARD_ENTRY_BYTES != 0)
            entry_size = STANDARD_ENTRY_BYTES;
        uint32_t first, count, offset;
        // No header is at hand for the entry count, so the limit is set out of reach and a change
        // behind the last entry is still given a number.
        entries_in_sector(now, entry_size, 0xFFFFFFFFu, static_cast<uint32_t>(size), &first, &count,
                          &offset);
        std::vector<uint32_t> numbers;
        // Bytes before the first entry that begins here belong to the entry before.
        if (offset > 0 && differs(0, offset))
            numbers.push_back(first - 1);
        // With 1024-byte entries, sector 1 has offset 512, first 2 and count 0: its bytes belong
        // to entry 1, which was added above, and this loop adds nothing.
        for (uint32_t i = 0; i < count; i++)
            if (differs(offset + static_cast<size_t>(i) * entry_size, entry_size))
                numbers.push_back(first + i);
        if (numbers.size() == 1)
            return where + "entry " + number_list(numbers) + " differs";
        return where + "entries " + number_list(numbers) + " differ";
    }
    // The MBR: its boot code, its four entries, its signature.
    if (differs(0, PARTTABLE_OFFSET))
        parts.push_back("the boot code");
    // Collected apart from parts so that several changed entries become one phrase, "entries 1 and
    // 3".
    std::vector<uint32_t> slots;
    for (uint32_t slot = 0; slot < 4; slot++)
        if (differs(PARTTABLE_OFFSET + 16 * slot, 16))
            slots.push_back(slot + 1);
    if (slots.size() == 1)
        parts.push_back("entry " + number_list(slots));
    else if (!slots.empty())
        parts.push_back("entries " + number_list(slots));
    if (differs(510, 2))
        parts.push_back("the signature");
    if (differs(512, size > 512 ? size - 512 : 0))
        parts.push_back("the bytes after the table");
    std::string text;
    for (size_t i = 0; i < parts.size(); i++) text += (i > 0 ? ", " : "") + parts[i];
    // Two changed entries are one part but still a plural, so the number of slots counts as well.
    bool one = parts.size() == 1 && slots.size() <= 1;
    return where + text + (one ? " differs" : " differ");
}

// The backup copy goes first and the primary after it, each array before the header that carries
// its CRC, and the MBR last. If writing stops during the backup, the primary is still as it was;
// if it stops during the primary, the new backup is already complete.
void order_gpt_sectors_for_writing(gpt_sectors_t* sectors) {
    auto rank = [](gpt_sector_role_t role) {
        switch (role) {
            case gpt_role_backup_array_c:
                return 0;
            case gpt_role_backup_header_c:
                return 1;
            case gpt_role_primary_array_c:
                return 2;
            case gpt_role_primary_header_c:
                return 3;
            case gpt_role_mbr_c:
                break;
        }
        return 4;
    };
    // The sort must be stable: sectors of one role keep the order they had in the list.
    std::stable_sort(
        sectors->begin(), sectors->end(),
        [&](const gpt_sector_s& a, const gpt_sector_s& b) { return rank(a.role) < rank(b.role); });
}

// Tells the roles from the LBAs alone. With LBAs 1, 2, 3, 98, 99 and 100 the break is at position
// 3: 2 and 3 become the primary array's sectors 0 and 1, 98 and 99 the backup array's, 1 and 100
// the headers. On false the list is unchanged.
boolean_t gpt_roles_by_position(gpt_sectors_t* sectors) {
    size_t n = sectors->size();
    if (n < 2)
        return false_c;
    // The one break in the LBAs between the two headers splits the arrays.
    size_t split = 0, breaks = 0;
    // Begins at 2 and stops before the last, so only array sectors are compared with each other; a
    // gap between a header and its array does not count as a break.
    for (size_t i = 2; i + 1 < n; i++) {
        if ((*sectors)[i].lba != (*sectors)[i - 1].lba + 1) {
            split = i;
            breaks++;
        }
    }
    bool arrays = n > 2;
    // Two headers alone need no break. With array sectors, no break or several leave it open where
    // the backup array begins.
    if ((arrays && breaks != 1) || (*sectors)[0].lba != 1 || (*sectors)[n - 1].lba <= 1)
        return false_c;
    (*sectors)[0].role = gpt_role_primary_header_c;
    (*sectors)[0].index = 0;
    (*sectors)[n - 1].role = gpt_role_backup_header_c;
    (*sectors)[n - 1].index = 0;
    for (size_t i = 1; i + 1 < n; i++) {
        bool primary = i < split;
        (*sectors)[i].role = primary ? gpt_role_primary_array_c : gpt_role_backup_array_c;
        (*sectors)[i].index = static_cast<uint32_t>(primary ? i - 1 : i - split);
    }
    return true_c;
}
