// A GPT made for larger sectors on a drive read with 512-byte ones: an image of a 4 KiB-sector
// disk (or one that a USB bridge showed with 4 KiB sectors) holds its primary header at byte
// 4096, LBA 1 of its own sectors, where the 512-byte reading finds only an entry array or
// zeros. Found, named, and read through a view of the drive in those sectors.
#include <vector>

#include "gpt.h"

namespace {

const uint32_t SMALL_SECTOR_BYTES = 512;

// The larger sector sizes looked for, the most common first.
const uint32_t LARGER_SECTOR_BYTES[] = {4096, 2048, 1024};

// Reads count sectors of the view from lba: each is ratio sectors of the drive beneath, read
// in calls of at most GPT_READ_SECTORS_MAX.
int16_t read_regrouped(void* ctx, uint64_t lba, uint16_t count, uint8_t* buffer) {
    const gpt_regrouped_drive_s* r = static_cast<const gpt_regrouped_drive_s*>(ctx);
    const gpt_drive_s* base = r->base;
    uint64_t ratio = r->view.sector_bytes / base->sector_bytes;
    uint64_t first = lba * ratio;
    uint64_t left = static_cast<uint64_t>(count) * ratio;
    while (left > 0) {
        uint16_t piece =
            left > GPT_READ_SECTORS_MAX ? GPT_READ_SECTORS_MAX : static_cast<uint16_t>(left);
        int16_t status = base->read_sectors(base->ctx, first, piece, buffer);
        if (status != 0)
            return status;
        first += piece;
        left -= piece;
        buffer += static_cast<size_t>(piece) * base->sector_bytes;
    }
    return 0;
}

}  // namespace

uint32_t find_gpt_of_larger_sectors(const gpt_drive_s* drive) {
    if (drive->sector_bytes != SMALL_SECTOR_BYTES)
        return 0;
    for (uint32_t bytes : LARGER_SECTOR_BYTES) {
        uint64_t lba = bytes / SMALL_SECTOR_BYTES;  // LBA 1 of the larger sectors
        if (lba >= drive->sector_count)
            continue;
        std::vector<uint8_t> sector(SMALL_SECTOR_BYTES);
        if (drive->read_sectors(drive->ctx, lba, 1, sector.data()) != 0)
            continue;
        gpt_header_s header;
        decode_gpt_header(sector.data(), SMALL_SECTOR_BYTES, lba, &header);
        // A header of that size says it lies at its drive's LBA 1.
        if (header.has_signature && header.my_lba == 1)
            return bytes;
    }
    return 0;
}

void regroup_gpt_drive(const gpt_drive_s* base, uint32_t sector_bytes,
                       gpt_regrouped_drive_s* regrouped) {
    regrouped->base = base;
    regrouped->view.read_sectors = read_regrouped;
    regrouped->view.ctx = regrouped;
    regrouped->view.sector_bytes = sector_bytes;
    uint64_t ratio = base->sector_bytes != 0 ? sector_bytes / base->sector_bytes : 0;
    regrouped->view.sector_count = ratio != 0 ? base->sector_count / ratio : 0;
}

void print_gpt_sector_size_hint(FILE* out, uint32_t sector_bytes) {
    fprintf(out,
            "Warning: a GPT header for %u-byte sectors lies at byte %u: this image is probably "
            "of a %u KiB-sector disk; give sector_size = %u in a machine file.\n",
            static_cast<unsigned>(sector_bytes), static_cast<unsigned>(sector_bytes),
            static_cast<unsigned>(sector_bytes / 1024), static_cast<unsigned>(sector_bytes));
}
