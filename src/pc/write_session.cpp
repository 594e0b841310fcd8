// The host's side of a write-back: what of the drive the host is using, the lock taken before
// the first write and held to the end, and the kernel told of the new table afterwards.
#include "pc/internal.h"

std::vector<std::string> pc_partitions_in_use(uint8_t number) {
    vdrive_t& d = drive_slot(number);
    if (!d.attached || !d.usable)
        return {};
    return store_partitions_in_use(d.store);
}

uint8_t pc_begin_writes(uint8_t number, bool* keeps_writes) {
    vdrive_t& d = drive_slot(number);
    *keeps_writes = false;
    if (!d.attached)
        return DISK_RET_EPARAM;
    if (!d.usable)
        return d.open_status;
    *keeps_writes = store_keeps_writes(d.store);
    d.store.sectors_written = 0;
    return drive_write_status(d);
}

bool pc_lock_for_writes(uint8_t number, std::string* why) {
    vdrive_t& d = drive_slot(number);
    if (!d.attached || !d.usable || d.cfg.read_only)
        return true;
    return store_lock_for_writes(&d.store, why);
}

void pc_end_writes(uint8_t number, kernel_sync_t* sync) {
    *sync = kernel_sync_t();
    vdrive_t& d = drive_slot(number);
    if (!d.attached || !d.usable)
        return;
    store_end_writes(&d.store, sync);
}

bool pc_drive_partition_of(uint8_t number, std::string* disk, int* partition) {
    ensure_drives_attached();
    vdrive_t& d = drive_slot(number);
    if (!d.attached || !d.usable)
        return false;
    return store_partition_of(d.store, disk, partition);
}
