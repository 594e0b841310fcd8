// Reading both copies of the GPT through the caller's sector reader, and the order of the
// checks.
#include <algorithm>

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
    if (!h->has_signature || h->entry_size < GPT_ENTRY_BYTES_MIN || bytes == 0 ||
        bytes > GPT_ARRAY_BYTES_MAX || h->entry_array_lba == 0 || last < h->entry_array_lba ||
        last >= drive->sector_count)
        return;
    copy->array_tried = true_c;
    uint64_t sectors = gpt_array_sectors(h, drive->sector_bytes);
    copy->array.assign(sectors * drive->sector_bytes, 0);
    copy->array_status = read_span(drive, h->entry_array_lba, sectors, copy->array.data());
    copy->array.resize(bytes);
    if (copy->array_status == 0)
        copy->computed_array_crc32 = gpt_crc32(0, copy->array.data(), bytes);
}

}  // namespace

void examine_gpt(const gpt_drive_s* drive, boolean_t mbr_has_EE, gpt_disk_s* disk) {
    *disk = gpt_disk_s();
    if (drive->sector_count < 2 || drive->sector_bytes < 512)
        return;
    read_copy(drive, 1, &disk->primary);
    disk->present = to_boolean(
        mbr_has_EE || (disk->primary.header_status == 0 && disk->primary.header.has_signature));
    if (!disk->present)
        return;
    check_gpt_copy(drive, true_c, &disk->primary);

    uint64_t last_sector = drive->sector_count - 1;
    uint64_t backup_lba = disk->primary.header.alternate_lba;
    if (!gpt_header_usable(&disk->primary) || backup_lba <= 1 || backup_lba > last_sector) {
        backup_lba = last_sector;
        disk->backup_at_last_sector = true_c;
    }
    if (backup_lba > 1) {
        read_copy(drive, backup_lba, &disk->backup);
        check_gpt_copy(drive, false_c, &disk->backup);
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
