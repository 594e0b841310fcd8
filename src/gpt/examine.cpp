// Reading both copies of the GPT through the caller's sector reader, and the order of the
// checks.
#include <algorithm>
#include <cstring>

#include "gpt.h"
#include "gptlib/gptlib.h"
#include "internal.h"

using gpt_internal::array_last_lba;

namespace {

// Reads count sectors from lba, in calls of at most gpt_read_sectors_max; the first failed
// call's status, else 0.
int16_t read_span(const gpt_drive_s* drive, uint64_t lba, uint64_t count, uint8_t* buffer) {
    uint16_t most = gpt_read_sectors_max(drive->sector_bytes);
    while (count > 0) {
        uint16_t piece = count > most ? most : static_cast<uint16_t>(count);
        int16_t status = drive->read_sectors(drive->ctx, lba, piece, buffer);
        if (status != 0)
            return status;
        lba += piece;
        count -= piece;
        buffer += static_cast<size_t>(piece) * drive->sector_bytes;
    }
    return 0;
}

// Reads the header at lba and, when its fields allow, its entry array.
void read_copy(const gpt_drive_s* drive, uint64_t lba, gpt_copy_s* copy) {
    // Set before the read, so that a header that fails to read is told apart from one that was not
    // looked for.
    copy->tried = true_c;
    copy->lba = lba;
    std::vector<uint8_t> sector(drive->sector_bytes);
    copy->header_status = read_span(drive, lba, 1, sector.data());
    if (copy->header_status != 0)
        return;
    decode_gpt_header(sector.data(), drive->sector_bytes, lba, &copy->header);
    const gpt_header_s* h = &copy->header;
    uint64_t bytes = gpt_array_bytes(h);
    uint64_t last = array_last_lba(h, drive->sector_bytes);
    // These bounds limit the allocation below and keep the read on the drive; last <
    // h->entry_array_lba catches a sum that wrapped around. An entry size that is no power-of-two
    // multiple still gets its array read, and gpt_header_usable rejects it later.
    if (!h->has_signature || h->entry_size < GPT_ENTRY_BYTES_MIN || bytes == 0 ||
        bytes > GPT_ARRAY_BYTES_MAX || h->entry_array_lba == 0 || last < h->entry_array_lba ||
        last >= drive->sector_count)
        return;
    copy->array_tried = true_c;
    uint64_t sectors = gpt_array_sectors(h, drive->sector_bytes);
    // The reader delivers whole sectors, so the buffer is sized in sectors and trimmed afterwards
    // to the bytes the CRC covers. With 512-byte sectors, 130 entries of 128 bytes are 16640
    // bytes: 33 sectors, or 16896 bytes, are read and 256 dropped.
    copy->array.assign(sectors * drive->sector_bytes, 0);
    copy->array_status = read_span(drive, h->entry_array_lba, sectors, copy->array.data());
    copy->array.resize(bytes);
    if (copy->array_status == 0)
        copy->computed_array_crc32 = gpt_crc32(0, copy->array.data(), bytes);
}

// Reads the backup at lba unless it was read there already; true when it is valid.
bool try_backup_at(const gpt_drive_s* drive, uint64_t lba, gpt_copy_s* backup) {
    if (backup->tried && backup->lba == lba)
        return gpt_copy_valid(backup) != false_c;
    gpt_copy_s copy = gpt_copy_s();
    read_copy(drive, lba, &copy);
    check_gpt_copy(drive, false_c, &copy);
    bool valid = gpt_copy_valid(&copy) != false_c;
    // The first place looked at is reported unless a later one holds a valid copy.
    if (valid || !backup->tried)
        *backup = copy;
    return valid;
}

// Whether the primary's alternate LBA can be believed although its header is not usable:
// signed, of a right size, at LBA 1, its CRC the only fault.
bool alternate_believable(const gpt_copy_s* primary) {
    const gpt_header_s* h = &primary->header;
    return primary->tried && primary->header_status == 0 && h->has_signature &&
           h->header_crc_computed && h->my_lba == 1 && h->alternate_lba > 1;
}

// Where the MBR's EEh entry ends (start 1, a size that is not FFFFFFFFh), else 0.
uint64_t protective_end(const uint8_t* mbr_sector) {
    if (mbr_sector == nullptr)
        return 0;
    parttable_s table;
    memcpy(&table, mbr_sector + PARTTABLE_OFFSET, sizeof table);
    for (const partrec_s& p : table.part) {
        if (p.sys_ind != GPT_PROTECTIVE_TYPE)
            continue;
        uint32_t start = get_relative_sect(&p), size = get_number_of_sect(&p);
        if (start == 1 && size > 1 && size != 0xFFFFFFFFu)
            return static_cast<uint64_t>(start) + size - 1;
    }
    return 0;
}

// Whether the MBR holds a partition table with entries and no EEh entry.
bool live_mbr_without_EE(const uint8_t* mbr_sector) {
    if (mbr_sector == nullptr)
        return false;
    parttable_s table;
    memcpy(&table, mbr_sector + PARTTABLE_OFFSET, sizeof table);
    if (get_signature(&table) != 0xAA55 || gpt_mbr_kind(&table) != gpt_mbr_no_EE_c)
        return false;
    for (const partrec_s& p : table.part)
        if (!all_zeros(&p) && p.sys_ind != 0)
            return true;
    return false;
}

void examine(const gpt_drive_s* drive, boolean_t mbr_has_EE, const uint8_t* mbr_sector,
             gpt_disk_s* disk) {
    *disk = gpt_disk_s();
    if (drive->sector_count < 2 || drive->sector_bytes < 512)
        return;
    read_copy(drive, 1, &disk->primary);
    bool primary_signed = disk->primary.header_status == 0 && disk->primary.header.has_signature;
    disk->present = to_boolean(mbr_has_EE || primary_signed);
    uint64_t last_sector = drive->sector_count - 1;
    if (!disk->present) {
        // A backup header left at the end: of a disk relabelled as MBR (a stale GPT), or of a
        // GPT disk whose first sectors were wiped.
        if (mbr_sector == nullptr || drive->size_not_reported)
            return;
        gpt_copy_s copy = gpt_copy_s();
        read_copy(drive, last_sector, &copy);
        if (copy.header_status != 0 || !copy.header.has_signature)
            return;
        disk->present = true_c;
        disk->orphaned_backup = true_c;
        disk->stale = to_boolean(live_mbr_without_EE(mbr_sector));
        check_gpt_copy(drive, true_c, &disk->primary);
        disk->backup = copy;
        disk->backup_at_last_sector = true_c;
        check_gpt_copy(drive, false_c, &disk->backup);
    } else {
        disk->stale = to_boolean(live_mbr_without_EE(mbr_sector));
        check_gpt_copy(drive, true_c, &disk->primary);

        // The places the backup may be, in order: the primary's alternate LBA (also of a
        // primary whose CRC is its only fault), where the EEh entry ends, the last sector (on a
        // drive whose size the BIOS reports). The first that holds a valid copy is taken.
        const gpt_copy_s* p = &disk->primary;
        uint64_t alternate = p->header.alternate_lba;
        bool alternate_named = (gpt_header_usable(p) || alternate_believable(p)) && alternate > 1;
        bool found = false;
        if (alternate_named && alternate <= last_sector)
            found = try_backup_at(drive, alternate, &disk->backup);
        uint64_t eeh_end = protective_end(mbr_sector);
        if (!found && eeh_end > 1 && eeh_end <= last_sector &&
            !(eeh_end == last_sector && !drive->size_not_reported) &&
            !(disk->backup.tried && disk->backup.lba == eeh_end)) {
            bool first = !disk->backup.tried;
            found = try_backup_at(drive, eeh_end, &disk->backup);
            if (found || first)
                disk->backup_at_protective_end = true_c;
        }
        if (!found && !drive->size_not_reported &&
            !(disk->backup.tried && disk->backup.lba == last_sector)) {
            bool first = !disk->backup.tried;
            found = try_backup_at(drive, last_sector, &disk->backup);
            if (found || first) {
                disk->backup_at_protective_end = false_c;
                disk->backup_at_last_sector = true_c;
            }
        }
        // Found at the last sector, though by a damaged primary's alternate LBA: named so.
        if (!gpt_header_usable(p) && disk->backup.tried && disk->backup.lba == last_sector &&
            !drive->size_not_reported) {
            disk->backup_at_protective_end = false_c;
            disk->backup_at_last_sector = true_c;
        }
        gpt_internal::name_wrong_alternate(drive, &disk->backup, &disk->primary);
        if (!disk->backup.tried && drive->size_not_reported && alternate_named &&
            alternate > last_sector) {
            disk->backup_beyond_reach = true_c;
            disk->backup.lba = alternate;
        }
    }
    if (gpt_header_usable(&disk->primary) && gpt_header_usable(&disk->backup))
        compare_gpt_copies(&disk->primary, &disk->backup, &disk->comparison);

    disk->source =
        choose_gpt_copy(&disk->primary, &disk->backup, disk->backup_at_last_sector, &disk->reason);
    if (disk->source == gpt_source_none_c)
        return;
    const gpt_copy_s* from = disk->source == gpt_source_primary_c ? &disk->primary : &disk->backup;
    const gpt_header_s* h = &from->header;
    // The list is allocated once, for the entries whose type GUID (their first 16 bytes) is
    // not zero: grown one by one it took a tenth of the examination.
    size_t used = 0;
    for (uint32_t i = 0; i < h->entry_count; i++) {
        const uint8_t* type = &from->array[static_cast<uint64_t>(i) * h->entry_size];
        used += std::any_of(type, type + 16, [](uint8_t b) { return b != 0; }) ? 1 : 0;
    }
    disk->entries.reserve(used);
    for (uint32_t i = 0; i < h->entry_count; i++) {
        gpt_entry_s entry;
        decode_gpt_entry(&from->array[static_cast<uint64_t>(i) * h->entry_size], i + 1, &entry);
        if (gpt_entry_used(&entry))
            disk->entries.push_back(entry);
    }
    check_gpt_entries(drive, h, disk->entries, &disk->entry_findings);
}

}  // namespace

void examine_gpt(const gpt_drive_s* drive, boolean_t mbr_has_EE, gpt_disk_s* disk) {
    examine(drive, mbr_has_EE, nullptr, disk);
}

void examine_gpt_behind_mbr(const gpt_drive_s* drive, const uint8_t* mbr_sector, gpt_disk_s* disk) {
    parttable_s table;
    memcpy(&table, mbr_sector + PARTTABLE_OFFSET, sizeof table);
    examine(drive, to_boolean(gpt_mbr_kind(&table) != gpt_mbr_no_EE_c), mbr_sector, disk);
}
