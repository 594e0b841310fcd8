// The virtual PC's drive table: which drive numbers have something attached, what backs each,
// and the geometry its BIOS gives it.
#include <cstdio>

#include "platform/internal.h"

namespace {

// Attaching a machine empties the whole table, then fills the slots its configuration names;
// lookups and counts read the result. With 256 slots, any uint8_t drive number is a valid index,
// so no lookup needs a range check.
const int DRIVE_SLOTS = 256;
vdrive_t drives[DRIVE_SLOTS];
int hard_disks = 0;
int diskettes = 0;

bool is_diskette_number(uint8_t n) {
    return n < 0x80;
}

}  // namespace

vdrive_t& drive_slot(uint8_t number) {
    return drives[number];
}
int hard_disk_count() {
    return hard_disks;
}
int diskette_count() {
    return diskettes;
}

std::string drive_name(uint8_t number) {
    char name[16];
    snprintf(name, sizeof name, "drive %02X", number);
    return name;
}

void attach_drives(const machine_config_t& machine) {
    for (vdrive_t& d : drives) {
        // Detaching comes before the reset, which would otherwise lose the store's open
        // descriptor.
        store_detach(&d.store);
        d = vdrive_t();
    }
    hard_disks = diskettes = 0;
    for (const drive_config_t& cfg : machine.drives) {
        vdrive_t& d = drives[cfg.number];
        d.attached = true;
        d.cfg = cfg;
        d.diskette = is_diskette_number(cfg.number);
        (d.diskette ? diskettes : hard_disks)++;
        d.usable = store_attach(cfg, &d.store, &d.open_status, &d.open_error);
        // A drive whose store failed stays attached and counted, but gets no geometry or faults.
        if (d.usable) {
            settle_geometry(d);
            resolve_faults(d);
        }
    }
    clear_real_mode_memory();
    place_parameter_tables();
}
