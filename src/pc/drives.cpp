// The virtual PC's drive table: which drive numbers have something attached, what backs each,
// and the geometry its BIOS gives it.
#include <cstdio>

#include "pc/internal.h"
#include "types.h"

namespace {

// Each slot is made the first time its number is asked for: a run uses one or two of them,
// and a table of 256 records made at start-up would cost the run its pages. A slot lives to
// the process's end, as its store does (the container libraries' handles stay reachable
// from here until the run is over).
const int DRIVE_SLOTS = 256;
vdrive_t* drives[DRIVE_SLOTS];
int hard_disks = 0;
int diskettes = 0;

// The machine whose drives are opened at the first call that needs them: a run that ends
// before it reaches a drive (the usage, a bad drive number) opens none.
machine_config_t pending_machine;
bool attach_pending = false;

bool is_diskette_number(uint8_t n) {
    return n < 0x80;
}

}  // namespace

vdrive_t& drive_slot(uint8_t number) {
    vdrive_t*& slot = drives[number];
    if (slot == nullptr)
        slot = new vdrive_t();
    return *slot;
}
int hard_disk_count() {
    return hard_disks;
}
int diskette_count() {
    return diskettes;
}

store_config_t pc_store_config(const drive_config_t& cfg) {
    store_config_t store;
    store.path = cfg.image;
    store.segments = cfg.segments;
    store.format = cfg.format;
    store.sector_bytes = cfg.sector_size;
    store.sector_bytes_given = cfg.has_sector_size;
    store.memory = cfg.memory;
    store.memory_bytes = cfg.memory_bytes;
    return store;
}

std::string drive_name(uint8_t number) {
    char name[16];
    snprintf(name, sizeof name, "drive %02X", number);
    return name;
}

// The drives of the machine before are let go of at once: nothing keeps pointing at what
// backed them.
void attach_drives(const machine_config_t& machine) {
    for (vdrive_t* slot : drives) {
        if (slot == nullptr)
            continue;
        store_detach(&slot->store);
        *slot = vdrive_t();
    }
    hard_disks = diskettes = 0;
    clear_real_mode_memory();
    pending_machine = machine;
    attach_pending = true;
}

void ensure_drives_attached() {
    if (!attach_pending)
        return;
    attach_pending = false;
    machine_config_t machine;
    machine.drives.swap(pending_machine.drives);
    for (const drive_config_t& cfg : machine.drives) {
        vdrive_t& d = drive_slot(cfg.number);
        d.attached = true;
        d.cfg = cfg;
        d.diskette = is_diskette_number(cfg.number);
        (d.diskette ? diskettes : hard_disks)++;
        d.usable = store_attach(pc_store_config(cfg), &d.store, &d.open_status, &d.open_error);
        if (d.usable) {
            settle_vdrive_geometry(d);
            resolve_faults(d);
        }
    }
    place_parameter_tables();
}

void pc_configure(const machine_config_t& machine) {
    set_dos_version(machine.dos_major, machine.dos_minor);
    attach_drives(machine);
}

void pc_complain(const std::string& text) {
    // Paths and the libraries' reasons (which name extents, parents, backing files) come from
    // outside: escaped.
    fprintf(stderr, "tabulynx: %s\n", escaped_text(text).c_str());
}
