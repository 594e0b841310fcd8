// The GPT's sectors: read anew from where examine_gpt found them, the GPT as it should be
// after repair (a copy rebuilt from the other, the backup moved to the end of an enlarged
// disk, the CRCs recomputed, the protective MBR's EEh entry made to cover the drive), and the
// CRCs of a set of sectors a user edited.
#include <cstdarg>
#include <cstring>

#include "gpt.h"
#include "gptlib/gptlib.h"
#include "internal.h"

using gpt_internal::entry_size_valid;
using gpt_internal::ull;
using gpt_internal::vprinted;

namespace {

// Header field offsets.
const uint32_t HDR_REVISION = 8, HDR_SIZE = 12, HDR_CRC = 16, HDR_RESERVED = 20, HDR_MY_LBA = 24,
               HDR_ALTERNATE_LBA = 32, HDR_FIRST_USABLE = 40, HDR_LAST_USABLE = 48,
               HDR_DISK_GUID = 56, HDR_ARRAY_LBA = 72, HDR_ENTRY_COUNT = 80, HDR_ENTRY_SIZE = 84,
               HDR_ARRAY_CRC = 88;

// Entries of a standard array: 128 of 128 bytes (16 KiB).
const uint32_t STANDARD_ENTRIES = 128;

// Writes the low half first, so given a little-endian put_le32 the 8 bytes run from least to most
// significant: 0000000100000002h is stored as 02 00 00 00 01 00 00 00.
void put_le64(uint8_t* p, uint64_t v) {
    put_le32(p, static_cast<uint32_t>(v));
    put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Declared apart from its definition because GCC rejects an attribute placed after the declarator
// of a definition. The 2 and 3 are the positions of fmt and of its first argument, so the compiler
// can check calls as it does printf's.
void add_line(std::vector<std::string>* lines, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Within repair_gpt a line also counts as a change, since repair->changed is set from whether any
// line was added. A purely informative line on that path would make a sound GPT look repaired.
void add_line(std::vector<std::string>* lines, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    lines->push_back(vprinted(fmt, args));
    va_end(args);
}

// The header's CRC as encode_gpt_header sets it (over header_size bytes, its CRC field zero).
uint32_t header_crc(const uint8_t* sector, uint32_t header_size) {
    // Fed to the CRC in place of the stored field, so the sector can be checked or encoded without
    // first clearing its own CRC bytes.
    static const uint8_t zero_crc[4] = {0, 0, 0, 0};
    // The CRC is chained over three pieces: bytes 0-15, four zeros for 16-19, then 20 to
    // header_size - 1. For a 92-byte header that is 16 + 4 + 72 bytes. A header_size below 20
    // would wrap the subtraction, and one beyond the sector would read past it, so callers must
    // pass a size already checked.
    uint32_t crc = gpt_crc32(0, sector, HDR_CRC);
    crc = gpt_crc32(crc, zero_crc, 4);
    return gpt_crc32(crc, sector + HDR_RESERVED, header_size - HDR_RESERVED);
}

// The sectors of an array of bytes at lba, in sectors of sector_bytes (the last padded with
// zeros).
void append_array(gpt_sectors_t* sectors, gpt_sector_role_t role, uint64_t lba, uint64_t count,
                  const std::vector<uint8_t>& array, uint32_t sector_bytes) {
    // Emits exactly count sectors, whatever the array's length: those wholly past its end are all
    // zeros.
    for (uint64_t k = 0; k < count; k++) {
        gpt_sector_s s;
        s.lba = lba + k;
        s.role = role;
        s.index = static_cast<uint32_t>(k);
        s.bytes.assign(sector_bytes, 0);
        uint64_t from = k * sector_bytes;
        // Guards both the subtraction and &array[from] below. With 130 entries of 128 bytes (16640
        // bytes) and 4096-byte sectors, k = 4 starts at 16384, copies 256 bytes and leaves the
        // other 3840 zero.
        if (from < array.size()) {
            uint64_t n = array.size() - from < sector_bytes ? array.size() - from : sector_bytes;
            memcpy(s.bytes.data(), &array[from], n);
        }
        sectors->push_back(s);
    }
}

// The sector's place is taken from the header's own my_lba, so the two cannot disagree; my_lba
// must therefore be set before the call.
void append_header(gpt_sectors_t* sectors, gpt_sector_role_t role, const gpt_header_s* h,
                   uint32_t sector_bytes) {
    gpt_sector_s s;
    s.lba = h->my_lba;
    s.role = role;
    s.index = 0;
    s.bytes.assign(sector_bytes, 0);
    encode_gpt_header(h, sector_bytes, s.bytes.data());
    sectors->push_back(s);
}

// The lines for a header that was usable and is kept, field by field against the repaired
// one. which is "primary" or "backup"; other names the copy the fields came from.
// Where the backup moved, its line says so, and the primary's alternate and last usable LBA
// are not named again (moved set).
void header_field_lines(const char* which, const gpt_header_s* found, const gpt_header_s* want,
                        const char* other, bool moved, uint32_t sector_bytes,
                        std::vector<std::string>* lines) {
    // Large enough for the longest case: "primary GPT header at LBA " is 26 characters and a
    // 64-bit LBA has at most 20 digits.
    char name[64];
    snprintf(name, sizeof name, "%s GPT header at LBA %llu", which, ull(found->my_lba));
    // The vector may already hold lines from the caller. The count taken here lets the last test
    // tell whether this call itself reported a field.
    size_t before = lines->size();
    struct field_s {
        const char* what;
        uint64_t found, want;
        bool hex;
    };
    // These fields are taken unchanged from the source copy, so for the source's own header they
    // compare equal and give no line; only the other copy's header can differ here. Widening them
    // to 64 bits lets one loop handle them all.
    const field_s fields[] = {
        {"revision", found->revision, want->revision, true},
        {"header size", found->header_size, want->header_size, false},
        {"first usable LBA", found->first_usable_lba, want->first_usable_lba, false},
        {"entry count", found->entry_count, want->entry_count, false},
        {"entry size", found->entry_size, want->entry_size, false},
    };
    for (const field_s& f : fields) {
        if (f.found == f.want)
            continue;
        if (f.hex)
            add_line(lines, "%s: %s %08llXh set to the %s's %08llXh", name, f.what, ull(f.found),
                     other, ull(f.want));
        else
            add_line(lines, "%s: %s %llu set to the %s's %llu", name, f.what, ull(f.found), other,
                     ull(f.want));
    }
    if (!gpt_guids_equal(&found->disk_guid, &want->disk_guid)) {
        char a[37], b[37];
        format_gpt_guid(&found->disk_guid, a);
        format_gpt_guid(&want->disk_guid, b);
        add_line(lines, "%s: disk GUID %s set to the %s's %s", name, a, other, b);
    }
    // After a move both headers' LBAs change for the same reason, which repair_gpt tells once in
    // its own lines instead of here.
    if (found->alternate_lba != want->alternate_lba && !moved)
        add_line(lines, "%s: alternate LBA %llu set to %llu", name, ull(found->alternate_lba),
                 ull(want->alternate_lba));
    if (found->last_usable_lba != want->last_usable_lba && !moved)
        add_line(lines, "%s: last usable LBA %llu %s to %llu", name, ull(found->last_usable_lba),
                 want->last_usable_lba > found->last_usable_lba ? "raised" : "lowered",
                 ull(want->last_usable_lba));
    // Can differ only where the entry count or entry size does, because repair_gpt keeps the place
    // of an array shaped like the source's.
    if (found->entry_array_lba != want->entry_array_lba)
        add_line(lines, "%s: entry array LBA %llu set to %llu", name, ull(found->entry_array_lba),
                 ull(want->entry_array_lba));
    if (found->entry_array_crc32 != want->entry_array_crc32)
        add_line(lines, "%s: entry array CRC32 %08Xh set to %08Xh", name,
                 static_cast<unsigned>(found->entry_array_crc32),
                 static_cast<unsigned>(want->entry_array_crc32));
    if (found->reserved != 0)
        add_line(lines, "%s: reserved bytes 20-23 (%08Xh) cleared", name,
                 static_cast<unsigned>(found->reserved));
    if (found->nonzero_tail_offset != 0)
        add_line(lines, "%s: reserved bytes after the header's %u cleared", name,
                 static_cast<unsigned>(found->header_size));
    // A header larger than its 92 defined bytes: those after them are not kept (zero).
    if (found->header_crc_computed && found->header_size > GPT_HEADER_BYTES_MIN) {
        // The decoded fields do not show what lay after byte 91, so the header is encoded again
        // with zeros there and its CRC compared with the one computed from the sector. A mismatch
        // means that some of those bytes were not zero. The reserved field is encoded as found, so
        // it cannot cause the mismatch. A header of 128 bytes is reported as "bytes 92-127".
        std::vector<uint8_t> same(sector_bytes);
        encode_gpt_header(found, sector_bytes, same.data());
        if (get_le32(&same[HDR_CRC]) != found->computed_header_crc32)
            add_line(lines, "%s: header bytes 92-%u cleared", name,
                     static_cast<unsigned>(found->header_size - 1));
    }
    // A CRC that was wrong by itself; when a field changed, the CRC changes with it.
    if (lines->size() == before && found->header_crc32 != found->computed_header_crc32)
        add_line(lines, "%s: header CRC32 %08Xh recomputed", name,
                 static_cast<unsigned>(found->header_crc32));
}

// The C/H/S bytes of the entry's end, as partitioning tools write them for its last LBA.
void set_chs(H_S_C_s* t, uint64_t lba) {
    uint8_t chs[3];
    gpt_protective_chs(lba, chs);
    t->head = chs[0];
    t->sector = chs[1];
    t->cyl = chs[2];
}

// "c/h/s" of a stored triple.
std::string chs_text(const H_S_C_s& t) {
    return gpt_internal::printed(
        "%u/%u/%u", static_cast<unsigned>(((t.sector & 0xC0) << 2) | t.cyl),
        static_cast<unsigned>(t.head), static_cast<unsigned>(t.sector & 0x3F));
}

// A wiped MBR (no AA55h signature, or no entries) in front of a valid GPT: rebuilt as a
// protective MBR, its boot code and disk signature (bytes 0-445) as they were.
bool rebuild_wiped_mbr(const gpt_drive_s* drive, gpt_repair_s* repair) {
    parttable_s* table = reinterpret_cast<parttable_s*>(repair->mbr + PARTTABLE_OFFSET);
    bool empty = true;
    for (const partrec_s& p : table->part) empty = empty && all_zeros(&p);
    if (!empty && get_signature(table) == 0xAA55)
        return false;
    uint64_t reach = drive->sector_count - 1;
    uint32_t size = reach > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(reach);
    memset(table, 0, sizeof(parttable_s));
    partrec_s* p = &table->part[0];
    set_chs(&p->s, 1);
    p->sys_ind = GPT_PROTECTIVE_TYPE;
    set_chs(&p->e, size);
    put_le32(p->relative_sect, 1);
    put_le32(p->number_of_sect, size);
    repair->mbr[510] = 0x55;
    repair->mbr[511] = 0xAA;
    repair->mbr_changed = true_c;
    repair->mbr_rebuilt = true_c;
    add_line(&repair->lines,
             "Protective MBR rebuilt: one EEh entry from LBA 1, %lu sectors (LBAs 1-%llu), C/H/S "
             "%s to %s; the boot code and the disk signature kept",
             static_cast<unsigned long>(size), ull(size), chs_text(p->s).c_str(),
             chs_text(p->e).c_str());
    return true;
}

// The EEh entry's repair: its size made to cover the drive from its start, its end C/H/S
// with it; a wiped MBR rebuilt. Nothing on a drive whose size the BIOS does not report.
void repair_protective_entry(const gpt_drive_s* drive, const uint8_t* mbr_sector,
                             gpt_repair_s* repair) {
    memcpy(repair->mbr, mbr_sector, sizeof repair->mbr);
    parttable_s* table = reinterpret_cast<parttable_s*>(repair->mbr + PARTTABLE_OFFSET);
    gpt_mbr_kind_t kind = gpt_mbr_kind(table);
    if (drive->size_not_reported) {
        bool empty = true;
        for (const partrec_s& p : table->part) empty = empty && all_zeros(&p);
        if (kind == gpt_mbr_no_EE_c && (empty || get_signature(table) != 0xAA55))
            add_line(&repair->lines,
                     "The wiped protective MBR is not rebuilt: the BIOS reports no drive size "
                     "for its EEh entry to cover.");
        return;
    }
    if (kind == gpt_mbr_no_EE_c) {
        rebuild_wiped_mbr(drive, repair);
        return;
    }
    for (int slot = 0; slot < 4; slot++) {
        partrec_s* p = &table->part[slot];
        if (p->sys_ind != GPT_PROTECTIVE_TYPE)
            continue;
        uint32_t start = get_relative_sect(p), size = get_number_of_sect(p);
        if (start == 0 || start >= drive->sector_count)
            continue;
        // A hybrid MBR's EEh entry ends where the next entry begins: left alone when one does.
        bool entry_after = false;
        for (int other = 0; other < 4; other++) {
            const partrec_s* q = &table->part[other];
            if (other != slot && q->sys_ind != GPT_PROTECTIVE_TYPE && !all_zeros(q) &&
                get_relative_sect(q) > start)
                entry_after = true;
        }
        if (entry_after)
            continue;
        uint64_t reach = drive->sector_count - start;
        uint32_t want = reach > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(reach);
        // FFFFFFFFh is the size that stands for "the whole drive" on any drive.
        if (size == want || (size == 0xFFFFFFFFu && reach <= 0xFFFFFFFFull))
            continue;
        put_le32(p->number_of_sect, want);
        H_S_C_s was = p->e;
        set_chs(&p->e, static_cast<uint64_t>(start) + want - 1);
        repair->mbr_changed = true_c;
        bool chs_changed = memcmp(&was, &p->e, sizeof was) != 0;
        add_line(&repair->lines,
                 "MBR's EEh entry (slot %d): size %lu sectors corrected to %lu (LBAs %lu-%llu, "
                 "to the drive's end)%s",
                 slot + 1, static_cast<unsigned long>(size), static_cast<unsigned long>(want),
                 static_cast<unsigned long>(start), ull(static_cast<uint64_t>(start) + want - 1),
                 chs_changed
                     ? (", its end C/H/S " + chs_text(was) + " set to " + chs_text(p->e)).c_str()
                     : "");
    }
}

void cannot_repair(gpt_repair_s* repair, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// No repair: the fault, then the way out (after "it is saved as it was read: ").
void refuse_repair(gpt_repair_s* repair, const std::string& text, const char* way_out) {
    repair->possible = false_c;
    repair->changed = false_c;
    repair->sectors.clear();
    repair->save_as_read = true_c;
    repair->lines.push_back(std::string("Error: the GPT cannot be repaired: ") + text +
                            "; it is saved as it was read: " + way_out);
}

void cannot_repair(gpt_repair_s* repair, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vprinted(fmt, args);
    va_end(args);
    refuse_repair(repair, text,
                  "to restore it, write back (-W) a file saved while the disk was healthy");
}

// What the checks of the partitions find among the used entries of the array under the header.
gpt_findings_t entry_findings(const gpt_drive_s* drive, const gpt_header_s* header,
                              const std::vector<uint8_t>& array) {
    std::vector<gpt_entry_s> entries;
    for (uint32_t i = 0; i < header->entry_count; i++) {
        gpt_entry_s e;
        decode_gpt_entry(&array[static_cast<uint64_t>(i) * header->entry_size], i + 1, &e);
        if (gpt_entry_used(&e))
            entries.push_back(e);
    }
    gpt_findings_t findings;
    check_gpt_entries(drive, header, entries, &findings);
    return findings;
}

// One line per fault of the partitions, as the repaired header gives their bounds, that no
// automatic repair mends.
void add_unrepaired_lines(const gpt_drive_s* drive, const gpt_header_s* header,
                          const std::vector<uint8_t>& array, std::vector<std::string>* lines) {
    gpt_findings_t findings = entry_findings(drive, header, array);
    for (const gpt_finding_s& f : findings) {
        if (f.severity != gpt_error_c)
            continue;
        std::string fault = f.text.substr(strlen("Error: "));
        lines->push_back("Not repaired: " + fault +
                         ": no automatic repair mends it; edit the partition data file, or write "
                         "back a file saved while the disk was healthy");
    }
}

// How many errors the checks of the partitions find in the array under the header.
size_t entry_errors(const gpt_drive_s* drive, const gpt_header_s* header,
                    const std::vector<uint8_t>& array) {
    gpt_findings_t findings = entry_findings(drive, header, array);
    size_t errors = 0;
    for (const gpt_finding_s& f : findings) errors += f.severity == gpt_error_c ? 1 : 0;
    return errors;
}

// One line per fault of a hybrid MBR's own entries (one that differs from the GPT partition it
// mirrors, two that overlap): the GPT's repair does not touch them, and which table is right
// is the user's to say.
void add_unrepaired_hybrid_lines(const gpt_drive_s* drive, const gpt_disk_s* disk,
                                 const uint8_t* mbr_sector, std::vector<std::string>* lines) {
    gpt_mbr_judgement_s judgement = gpt_mbr_judgement_s();
    judge_mbr_by_gpt(mbr_sector, drive, disk, &judgement);
    if (judgement.kind != gpt_mbr_hybrid_c)
        return;
    const std::string error = gpt_internal::severity_word(gpt_error_c);
    const std::string about_entries = error + "MBR entr";
    for (const gpt_finding_s& f : judgement.findings) {
        if (f.severity != gpt_error_c ||
            f.text.compare(0, about_entries.size(), about_entries) != 0)
            continue;
        lines->push_back("Not repaired: " + f.text.substr(error.size()) +
                         ": no automatic repair mends it; edit the partition data file, or write "
                         "back a file saved while the disk was healthy");
    }
}

}  // namespace

const char* gpt_role_name(gpt_sector_role_t role) {
    // There is no default case, so a compiler that checks switches over enums can warn when a role
    // is added without a name. The backup header's name is returned after the switch, which gives
    // every path a return value.
    switch (role) {
        case gpt_role_mbr_c:
            return "MBR";
        case gpt_role_primary_header_c:
            return "primary header";
        case gpt_role_primary_array_c:
            return "primary entry array";
        case gpt_role_backup_array_c:
            return "backup entry array";
        case gpt_role_backup_header_c:
            break;
    }
    return "backup header";
}

// The MBR belongs to neither copy: both this and gpt_role_is_backup are false for it.
boolean_t gpt_role_is_primary(gpt_sector_role_t role) {
    return to_boolean(role == gpt_role_primary_header_c || role == gpt_role_primary_array_c);
}

boolean_t gpt_role_is_backup(gpt_sector_role_t role) {
    return to_boolean(role == gpt_role_backup_header_c || role == gpt_role_backup_array_c);
}

// Builds the whole sector from the fields, so anything not held in gpt_header_s comes out zero.
// sector must have room for sector_bytes. The CRC fields differ: entry_array_crc32 is written as
// given and must already be right, while h->header_crc32 is ignored and computed afresh.
void encode_gpt_header(const gpt_header_s* h, uint32_t sector_bytes, uint8_t* sector) {
    memset(sector, 0, sector_bytes);
    memcpy(sector, "EFI PART", 8);
    put_le32(sector + HDR_REVISION, h->revision);
    uint32_t size = h->header_size;
    // Keeps the CRC's range within the sector: a size of 0 or, with 512-byte sectors, of 600
    // becomes 92. A larger size that fits, such as 128, is kept, and the CRC then also covers the
    // zeros after byte 91.
    if (size < GPT_HEADER_BYTES_MIN || size > sector_bytes)
        size = GPT_HEADER_BYTES_MIN;
    put_le32(sector + HDR_SIZE, size);
    put_le32(sector + HDR_RESERVED, h->reserved);
    put_le64(sector + HDR_MY_LBA, h->my_lba);
    put_le64(sector + HDR_ALTERNATE_LBA, h->alternate_lba);
    put_le64(sector + HDR_FIRST_USABLE, h->first_usable_lba);
    put_le64(sector + HDR_LAST_USABLE, h->last_usable_lba);
    memcpy(sector + HDR_DISK_GUID, h->disk_guid.bytes, 16);
    put_le64(sector + HDR_ARRAY_LBA, h->entry_array_lba);
    put_le32(sector + HDR_ENTRY_COUNT, h->entry_count);
    put_le32(sector + HDR_ENTRY_SIZE, h->entry_size);
    put_le32(sector + HDR_ARRAY_CRC, h->entry_array_crc32);
    // Must come last, since it covers the fields written above, and must use the size as adjusted,
    // which is the one stored in the sector.
    put_le32(sector + HDR_CRC, header_crc(sector, size));
}

int16_t read_gpt_sectors(const gpt_drive_s* drive, const gpt_disk_s* disk, gpt_sectors_t* sectors) {
    sectors->clear();
    if (!disk->present || drive->sector_count < 2 || drive->sector_bytes < 512)
        return 0;
    uint32_t bytes = drive->sector_bytes;
    uint64_t last = drive->sector_count - 1;
    const gpt_copy_s* p = &disk->primary;
    const gpt_copy_s* b = &disk->backup;
    bool p_usable = gpt_header_usable(p), b_usable = gpt_header_usable(b);
    const gpt_copy_s* from = disk->source == gpt_source_backup_c    ? b
                             : disk->source == gpt_source_primary_c ? p
                             : p_usable                             ? p
                             : b_usable                             ? b
                                                                    : nullptr;
    uint64_t n = from != nullptr ? gpt_array_sectors(&from->header, bytes)
                                 : (STANDARD_ENTRIES * GPT_ENTRY_BYTES_MIN + bytes - 1) / bytes;
    uint64_t backup_lba = b->tried ? b->lba : last;
    // A backup beyond what the BIOS addresses cannot be read, nor a "last sector" that is only
    // as far as C/H/S reaches; a file holds both copies or none.
    if (!b->tried && drive->size_not_reported)
        return 0;
    uint64_t p_array = p_usable ? p->header.entry_array_lba : 2;
    uint64_t b_array =
        b_usable ? b->header.entry_array_lba : (backup_lba > n ? backup_lba - n : backup_lba);
    uint64_t p_n = p_usable ? gpt_array_sectors(&p->header, bytes) : n;
    uint64_t b_n = b_usable ? gpt_array_sectors(&b->header, bytes) : n;

    struct place_s {
        gpt_sector_role_t role;
        uint64_t lba, count;
    };
    const place_s places[] = {
        {gpt_role_primary_header_c, 1, 1},
        {gpt_role_primary_array_c, p_array, p_n},
        {gpt_role_backup_array_c, b_array, b_n},
        {gpt_role_backup_header_c, backup_lba, 1},
    };
    int16_t first_status = 0;
    for (const place_s& place : places) {
        for (uint64_t k = 0; k < place.count; k++) {
            uint64_t lba = place.lba + k;
            if (lba > last || lba == 0)
                continue;
            gpt_sector_s s;
            s.lba = lba;
            s.role = place.role;
            s.index =
                place.role == gpt_role_primary_array_c || place.role == gpt_role_backup_array_c
                    ? static_cast<uint32_t>(k)
                    : 0;
            int16_t status = read_gpt_sector(drive, lba, &s.bytes);
            if (status != 0) {
                if (first_status == 0)
                    first_status = status;
                continue;
            }
            sectors->push_back(s);
        }
    }
    return first_status;
}

void gpt_protective_chs(uint64_t lba, uint8_t chs[3]) {
    const uint64_t heads = 255, sectors = 63;
    uint64_t cylinder = lba / (heads * sectors);
    if (cylinder > 1023) {
        chs[0] = chs[1] = chs[2] = 0xFF;
        return;
    }
    uint64_t head = (lba / sectors) % heads;
    uint64_t sector = lba % sectors + 1;
    chs[0] = static_cast<uint8_t>(head);
    chs[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    chs[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

std::string gpt_sector_conflict(uint64_t lba, const uint8_t* mbr_sector,
                                const std::vector<uint64_t>& table_lbas) {
    if (lba == 0)
        return "LBA 0, the Master Boot Record";
    for (uint64_t t : table_lbas)
        if (t == lba)
            return gpt_internal::printed(
                "the partition table sector at LBA %llu of the MBR's "
                "chain",
                ull(lba));
    if (mbr_sector == nullptr)
        return "";
    const parttable_s* table = reinterpret_cast<const parttable_s*>(mbr_sector + PARTTABLE_OFFSET);
    if (get_signature(table) != 0xAA55)
        return "";
    for (int slot = 0; slot < 4; slot++) {
        const partrec_s* p = &table->part[slot];
        uint64_t first = get_relative_sect(p), size = get_number_of_sect(p);
        if (p->sys_ind == GPT_PROTECTIVE_TYPE || p->sys_ind == 0 || size == 0)
            continue;
        if (lba >= first && lba < first + size)
            return gpt_internal::printed("MBR partition %d (type %02Xh, LBAs %llu-%llu)", slot + 1,
                                         static_cast<unsigned>(p->sys_ind), ull(first),
                                         ull(first + size - 1));
    }
    return "";
}

namespace {

// What a repair writes: the copy it rebuilds from, where the backup goes, and both headers as
// they will be.
struct repair_plan_s {
    const gpt_copy_s* from;
    bool from_primary;
    uint64_t array_sectors;      // of the copy rebuilt from
    std::vector<uint8_t> array;  // its entry array, written to both copies
    uint64_t old_backup;         // where the backup header is now
    uint64_t backup_lba;         // where it goes
    bool moved;
    bool p_usable, p_same_shape, b_usable, b_same_shape;
    uint64_t last_usable;
    gpt_header_s want_p, want_b;
};

// Empties the repair's record before a new repair.
void clear_repair(gpt_repair_s* repair) {
    repair->possible = false_c;
    repair->changed = false_c;
    repair->save_as_read = false_c;
    repair->sectors.clear();
    repair->mbr_changed = false_c;
    repair->mbr_rebuilt = false_c;
    memset(repair->mbr, 0, sizeof repair->mbr);
    repair->lines.clear();
}

// The copy to rebuild from: a valid one, the primary first. Where both arrays fail their CRC
// behind sound headers, the one the partitions were taken from, when the user agreed. Null,
// with the reason in the repair's lines, when there is none or the GPT is to be left as read.
const gpt_copy_s* copy_to_rebuild_from(const gpt_drive_s* drive, const gpt_disk_s* disk,
                                       const gpt_repair_options_s* options, gpt_repair_s* repair) {
    const gpt_copy_s* p = &disk->primary;
    const gpt_copy_s* b = &disk->backup;
    const gpt_copy_s* from = gpt_copy_valid(p) ? p : gpt_copy_valid(b) ? b : nullptr;
    // Both valid, with the same entries, but the backup's header holds them better (the
    // primary's usable LBAs leave a partition out, the backup's do not): the backup's header
    // is the one the partitions were made under, and the primary's the damaged one.
    if (from == p && gpt_copy_valid(b) && p->array == b->array &&
        entry_errors(drive, &b->header, b->array) < entry_errors(drive, &p->header, p->array))
        from = b;
    if (from == nullptr && gpt_only_array_crcs_fail(disk)) {
        if (options == nullptr || !options->set_crc_over_damaged_entries) {
            cannot_repair(repair,
                          "both entry arrays fail their CRC, and setting it over entries that "
                          "may be damaged was declined");
            return nullptr;
        }
        from = disk->source == gpt_source_primary_c ? p : b;
    }
    if (from == nullptr) {
        cannot_repair(repair, "neither copy is valid (the %s; the %s)",
                      gpt_internal::copy_fault(p, "primary").c_str(),
                      gpt_internal::copy_fault(b, "backup").c_str());
        return nullptr;
    }
    if (drive->size_not_reported && (disk->backup_beyond_reach || !b->tried)) {
        repair->save_as_read = true_c;
        add_line(&repair->lines,
                 "The GPT is left as it is: its backup (LBA %llu) lies beyond what this BIOS "
                 "addresses (it reports no drive size), so the backup is neither checked nor "
                 "moved, and the last usable LBA and the EEh entry's size are kept.",
                 ull(b->lba != 0 ? b->lba : from->header.alternate_lba));
        return nullptr;
    }
    return from;
}

// Where the backup is and where it goes, both headers as they will be and the last usable LBA.
void plan_repair(const gpt_drive_s* drive, const gpt_disk_s* disk, const gpt_copy_s* from,
                 repair_plan_s* plan) {
    const uint32_t bytes = drive->sector_bytes;
    const uint64_t last = drive->sector_count - 1;
    const gpt_copy_s* p = &disk->primary;
    const gpt_copy_s* b = &disk->backup;
    plan->from = from;
    plan->from_primary = from == p;
    const gpt_header_s* h = &from->header;
    const uint64_t n = gpt_array_sectors(h, bytes);
    plan->array_sectors = n;
    plan->array = from->array;
    const uint32_t array_crc = gpt_crc32(0, plan->array.data(), plan->array.size());

    // Where the backup is and where it goes: the drive's last sector (where the BIOS reports
    // the drive's size; else it stays where it is). A primary's alternate LBA that cannot
    // name the backup (0, 1) gives way to where the backup was found, and so does one that
    // names another place than where a valid backup was found (the field is wrong, and the
    // backup stays where it is).
    const bool alternate_sound =
        h->alternate_lba > 1 && !(gpt_copy_valid(b) && b->lba != h->alternate_lba);
    plan->old_backup =
        plan->from_primary ? (alternate_sound || !b->tried ? h->alternate_lba : b->lba) : b->lba;
    plan->backup_lba = drive->size_not_reported ? plan->old_backup : last;
    plan->moved = plan->old_backup != plan->backup_lba;

    gpt_header_s& want_p = plan->want_p;
    gpt_header_s& want_b = plan->want_b;
    want_p = *h;
    want_b = *h;
    want_p.reserved = want_b.reserved = 0;
    want_p.entry_array_crc32 = want_b.entry_array_crc32 = array_crc;
    want_p.nonzero_tail_offset = want_b.nonzero_tail_offset = 0;

    // The primary: its own array's place is kept where its header is usable and shaped alike,
    // and the place lies between LBA 1 and the first usable LBA (an array LBA pointing into the
    // partitions is a damaged field, not a place to keep).
    plan->p_usable = gpt_header_usable(p);
    plan->p_same_shape = plan->p_usable && p->header.entry_count == h->entry_count &&
                         p->header.entry_size == h->entry_size;
    bool p_place_sound = plan->p_same_shape && p->header.entry_array_lba >= 2 &&
                         p->header.entry_array_lba + n <= h->first_usable_lba;
    want_p.my_lba = 1;
    want_p.alternate_lba = plan->backup_lba;
    want_p.entry_array_lba = p_place_sound ? p->header.entry_array_lba : 2;

    plan->b_usable = gpt_header_usable(b);
    plan->b_same_shape = plan->b_usable && b->header.entry_count == h->entry_count &&
                         b->header.entry_size == h->entry_size;
    // The backup's the same way: after the last usable LBA and before its header.
    bool b_place_sound = plan->b_same_shape && !plan->moved &&
                         b->header.entry_array_lba > h->last_usable_lba &&
                         b->header.entry_array_lba + n <= plan->backup_lba;
    want_b.my_lba = plan->backup_lba;
    want_b.alternate_lba = 1;
    want_b.entry_array_lba = b_place_sound ? b->header.entry_array_lba
                                           : (plan->backup_lba > n ? plan->backup_lba - n : 0);

    // The last usable LBA: raised to just before the backup array on an enlarged disk, lowered
    // to it when the drive is smaller than the GPT says.
    uint64_t last_usable = h->last_usable_lba;
    uint64_t below_backup = want_b.entry_array_lba > 0 ? want_b.entry_array_lba - 1 : 0;
    if (plan->moved && plan->old_backup < plan->backup_lba && below_backup > last_usable)
        last_usable = below_backup;
    if (last_usable > below_backup)
        last_usable = below_backup;
    want_p.last_usable_lba = want_b.last_usable_lba = last_usable;
    plan->last_usable = last_usable;
}

// What must fit: the primary array before the first usable LBA, the backup array after the
// last usable one, every partition within. False, with the reason in the repair's lines,
// when something does not.
bool plan_fits(const gpt_drive_s* drive, const repair_plan_s& plan, gpt_repair_s* repair) {
    const gpt_header_s* h = &plan.from->header;
    const uint64_t n = plan.array_sectors;
    uint64_t p_array_last = plan.want_p.entry_array_lba + (n > 0 ? n - 1 : 0);
    if (plan.want_b.entry_array_lba <= 1 || plan.want_p.entry_array_lba < 2 ||
        p_array_last >= h->first_usable_lba || h->first_usable_lba > plan.last_usable) {
        cannot_repair(repair,
                      "its entry arrays (%llu sectors each) and usable LBAs %llu-%llu do not fit "
                      "on the drive's %llu sectors",
                      ull(n), ull(h->first_usable_lba), ull(plan.last_usable),
                      ull(drive->sector_count));
        return false;
    }
    for (uint32_t i = 0; i < h->entry_count; i++) {
        gpt_entry_s e;
        decode_gpt_entry(&plan.array[static_cast<uint64_t>(i) * h->entry_size], i + 1, &e);
        if (gpt_entry_used(&e) && e.last_lba > plan.last_usable &&
            e.last_lba <= h->last_usable_lba) {
            // A file saved while the disk was whole names sectors this drive does not have:
            // the way back is the disk's whole size, not that file.
            refuse_repair(
                repair,
                gpt_internal::printed(
                    "GPT partition %u ends at LBA %llu, beyond the last usable LBA "
                    "%llu that the drive leaves",
                    static_cast<unsigned>(e.number), ull(e.last_lba), ull(plan.last_usable)),
                "the drive is smaller than its partitions: attach the whole disk, or grow a "
                "cut image back to its size (-F then rebuilds the backup), or edit the "
                "partition data file so that the partition ends within the drive");
            return false;
        }
    }
    return true;
}

// The lines that say what the repair does to the primary copy.
void describe_primary_repair(const gpt_disk_s* disk, const repair_plan_s& plan, uint32_t bytes,
                             std::vector<std::string>* lines) {
    const gpt_copy_s* p = &disk->primary;
    const uint64_t n = plan.array_sectors, p_first = plan.want_p.entry_array_lba;
    if (!plan.p_usable) {
        add_line(lines,
                 "Primary GPT header (LBA 1) and entry array (LBAs %llu-%llu) rebuilt from the "
                 "backup's (header at LBA %llu)",
                 ull(p_first), ull(p_first + n - 1), ull(disk->backup.lba));
    } else {
        if (!plan.from_primary &&
            (p->array_status != 0 || !plan.p_same_shape || p->array != plan.array))
            add_line(lines, "Primary GPT entry array (LBAs %llu-%llu) rebuilt from the backup's",
                     ull(p_first), ull(p_first + n - 1));
        header_field_lines("primary", &p->header, &plan.want_p, "backup", plan.moved, bytes, lines);
    }
}

// The lines that say what the repair does to the backup copy and the last usable LBA.
void describe_backup_repair(const gpt_disk_s* disk, const repair_plan_s& plan, uint32_t bytes,
                            std::vector<std::string>* lines) {
    const gpt_copy_s* b = &disk->backup;
    const gpt_header_s* h = &plan.from->header;
    const uint64_t n = plan.array_sectors, b_first = plan.want_b.entry_array_lba;
    if (plan.moved && plan.old_backup < plan.backup_lba)
        add_line(lines,
                 "Backup GPT moved to the end of the enlarged disk: header from LBA %llu to %llu, "
                 "entry array to LBAs %llu-%llu",
                 ull(plan.old_backup), ull(plan.backup_lba), ull(b_first), ull(b_first + n - 1));
    else if (plan.moved)
        add_line(lines,
                 "Backup GPT placed at the drive's end: header at LBA %llu (not %llu, beyond the "
                 "drive), entry array at LBAs %llu-%llu",
                 ull(plan.backup_lba), ull(plan.old_backup), ull(b_first), ull(b_first + n - 1));
    if (plan.moved && plan.last_usable != h->last_usable_lba)
        add_line(lines, "Last usable LBA %s from %llu to %llu (both headers)",
                 plan.last_usable > h->last_usable_lba ? "raised" : "lowered",
                 ull(h->last_usable_lba), ull(plan.last_usable));
    if (plan.moved)
        return;
    if (!plan.b_usable) {
        add_line(lines,
                 "Backup GPT header (LBA %llu) and entry array (LBAs %llu-%llu) rebuilt from "
                 "the primary's",
                 ull(plan.backup_lba), ull(b_first), ull(b_first + n - 1));
    } else {
        if (plan.from_primary &&
            (b->array_status != 0 || !plan.b_same_shape || b->array != plan.array))
            add_line(lines, "Backup GPT entry array (LBAs %llu-%llu) rebuilt from the primary's",
                     ull(b_first), ull(b_first + n - 1));
        header_field_lines("backup", &b->header, &plan.want_b, "primary", false, bytes, lines);
    }
}

}  // namespace

boolean_t repair_gpt(const gpt_drive_s* drive, const gpt_disk_s* disk, const uint8_t* mbr_sector,
                     const gpt_repair_options_s* options, gpt_repair_s* repair) {
    clear_repair(repair);
    if (!disk->present || drive->sector_count < 2 || drive->sector_bytes < 512)
        return false_c;
    const uint32_t bytes = drive->sector_bytes;

    // A GPT behind an MBR whose partitions are live is not the disk's table: nothing of it is
    // proposed, not even as it was read.
    if (disk->stale) {
        repair->lines.push_back(
            "The GPT from an earlier layout is left alone: the MBR's partitions are live, so no "
            "GPT sector is proposed (and none is saved in the file).");
        return false_c;
    }

    const gpt_copy_s* from = copy_to_rebuild_from(drive, disk, options, repair);
    if (from == nullptr)
        return false_c;
    repair_plan_s plan;
    plan_repair(drive, disk, from, &plan);
    if (!plan_fits(drive, plan, repair))
        return false_c;

    repair->possible = true_c;
    std::vector<std::string>* lines = &repair->lines;
    describe_primary_repair(disk, plan, bytes, lines);
    describe_backup_repair(disk, plan, bytes, lines);

    if (mbr_sector != nullptr)
        repair_protective_entry(drive, mbr_sector, repair);

    const uint64_t n = plan.array_sectors;
    append_header(&repair->sectors, gpt_role_primary_header_c, &plan.want_p, bytes);
    append_array(&repair->sectors, gpt_role_primary_array_c, plan.want_p.entry_array_lba, n,
                 plan.array, bytes);
    append_array(&repair->sectors, gpt_role_backup_array_c, plan.want_b.entry_array_lba, n,
                 plan.array, bytes);
    append_header(&repair->sectors, gpt_role_backup_header_c, &plan.want_b, bytes);

    repair->changed = to_boolean(!lines->empty());
    add_unrepaired_lines(drive, &plan.want_p, plan.array, lines);
    if (mbr_sector != nullptr)
        add_unrepaired_hybrid_lines(drive, disk, mbr_sector, lines);
    if (!repair->changed && lines->empty())
        lines->push_back("(GPT did not require repair)");
    return true_c;
}

boolean_t recompute_gpt_crcs(gpt_sectors_t* sectors, uint32_t sector_bytes,
                             std::vector<std::string>* lines) {
    bool changed = false;
    for (gpt_sector_s& hs : *sectors) {
        if (hs.role != gpt_role_primary_header_c && hs.role != gpt_role_backup_header_c)
            continue;
        if (hs.bytes.size() < GPT_HEADER_BYTES_MIN)
            continue;
        gpt_header_s h;
        decode_gpt_header(hs.bytes.data(), static_cast<uint32_t>(hs.bytes.size()), hs.lba, &h);
        const char* which = hs.role == gpt_role_primary_header_c ? "primary" : "backup";
        gpt_sector_role_t array_role = hs.role == gpt_role_primary_header_c
                                           ? gpt_role_primary_array_c
                                           : gpt_role_backup_array_c;
        if (!h.has_signature || !h.header_crc_computed)
            continue;
        uint64_t array_bytes = gpt_array_bytes(&h);
        uint64_t n = gpt_array_sectors(&h, sector_bytes);
        std::vector<uint8_t> array;
        bool complete = array_bytes > 0 && array_bytes <= GPT_ARRAY_BYTES_MAX;
        // The array's sectors by index, in one pass over the list (the last of an index counts).
        std::vector<const gpt_sector_s*> by_index(complete ? n : 0, nullptr);
        for (const gpt_sector_s& s : *sectors)
            if (complete && s.role == array_role && s.index < n &&
                s.lba == h.entry_array_lba + s.index && s.bytes.size() == sector_bytes)
                by_index[s.index] = &s;
        for (uint64_t k = 0; complete && k < n; k++) {
            const gpt_sector_s* found = by_index[k];
            if (found == nullptr)
                complete = false;
            else
                array.insert(array.end(), found->bytes.begin(), found->bytes.end());
        }
        uint8_t* sector = hs.bytes.data();
        if (complete) {
            array.resize(array_bytes);
            uint32_t crc = gpt_crc32(0, array.data(), array.size());
            if (crc != h.entry_array_crc32) {
                put_le32(sector + HDR_ARRAY_CRC, crc);
                add_line(lines, "%s GPT header at LBA %llu: entry array CRC32 %08Xh set to %08Xh",
                         which, ull(hs.lba), static_cast<unsigned>(h.entry_array_crc32),
                         static_cast<unsigned>(crc));
                changed = true;
            }
        } else {
            add_line(lines,
                     "%s GPT header at LBA %llu: entry array CRC32 kept, its array (LBAs "
                     "%llu-%llu) is not all here",
                     which, ull(hs.lba), ull(h.entry_array_lba),
                     ull(h.entry_array_lba + (n > 0 ? n - 1 : 0)));
        }
        uint32_t crc = header_crc(sector, h.header_size);
        if (crc != h.header_crc32) {
            put_le32(sector + HDR_CRC, crc);
            add_line(lines, "%s GPT header at LBA %llu: header CRC32 %08Xh set to %08Xh", which,
                     ull(hs.lba), static_cast<unsigned>(h.header_crc32),
                     static_cast<unsigned>(crc));
            changed = true;
        }
    }
    return to_boolean(changed);
}
