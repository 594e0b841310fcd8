// The drive examined through the BIOS, as the GPT's reads reach it.
#include "disk/disk.h"
#include "geometry/geometry.h"
#include "gpt.h"

namespace {

// Casts ctx back to the gpt_bios_drive_s that open_gpt_bios_drive stored there; the disk call's
// status goes back unchanged, and the GPT readers take 0 as success.
int16_t read_by_lba(void* ctx, uint64_t lba, uint16_t count, uint8_t* buffer) {
    const gpt_bios_drive_s* d = static_cast<const gpt_bios_drive_s*>(ctx);
    return my_disk_read_lba(*d->geometry, d->drive, lba, count, buffer);
}

}  // namespace

// Stores the address of geometry, so it must outlive d. view.ctx points at d itself: a copied or
// moved d would still read through the old object.
void open_gpt_bios_drive(const geometry_s& geometry, int16_t drive, gpt_bios_drive_s* d) {
    d->geometry = &geometry;
    d->drive = drive;
    d->view.read_sectors = read_by_lba;
    d->view.ctx = d;
    d->view.sector_bytes = drive_sector_bytes(geometry);
    d->view.sector_count = drive_sector_count(geometry);
    d->view.size_not_reported = to_boolean(!drive_size_reported(geometry));
}

int16_t read_gpt_sector(const gpt_drive_s* drive, uint64_t lba, std::vector<uint8_t>* bytes) {
    // Sizes the buffer for the one sector read below and clears what an earlier read left in it.
    bytes->assign(drive->sector_bytes, 0);
    return drive->read_sectors(drive->ctx, lba, 1, bytes->data());
}
