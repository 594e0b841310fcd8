// What the parts of the virtual PC share among themselves; not for the program above it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "stores/stores.h"
#include "types.h"

// ---- Real-mode memory ---------------------------------------------------------------------

// Real-mode memory, the first MiB.
uint8_t* real_mode_memory();
void clear_real_mode_memory();

// The parameter tables live in the BIOS's ROM area, where the IBM AT kept its own.
const far_ptr_t DPT_80_ADDRESS = make_far_ptr(0xF000, 0xE401);
const far_ptr_t DPT_81_ADDRESS = make_far_ptr(0xF000, 0xE411);

// ---- The drives ---------------------------------------------------------------------------

struct vdrive_t {
    bool attached = false;
    drive_config_t cfg;
    backing_store_t store;
    bool usable = false;                     // its store attached, with its geometry settled
    uint8_t open_status = DISK_RET_SUCCESS;  // the status its calls fail with when not usable
    std::string open_error;                  // the reason, told once
    bool complained = false;
    chs_counts_t physical = {0, 0, 0};
    chs_counts_t logical = {0, 0, 0};
    bool type3 = false;
    bool diskette = false;
    std::vector<uint64_t> fault_lbas;  // resolved fault addresses, parallel to cfg.faults
};

// The drive behind a BIOS drive number (every number has a slot; most are not attached).
vdrive_t& drive_slot(uint8_t number);

// How many hard disks and diskette drives are attached (what fn 08h reports in DL).
int hard_disk_count();
int diskette_count();

// Attaches the drives of a machine; they are opened, and their tables built in real-mode
// memory, by ensure_drives_attached at the first call that needs them.
void attach_drives(const machine_config_t& machine);
void ensure_drives_attached();

// "drive 80", for messages.
std::string drive_name(uint8_t number);

// ---- Geometry translations ----------------------------------------------------------------

// Settles the drive's physical and logical geometry from its configuration and its size.
void settle_vdrive_geometry(vdrive_t& d);

// The sector number of a logical cylinder, head and sector of the drive.
uint64_t lba_of(const vdrive_t& d, uint32_t c, uint32_t h, uint32_t s);

// ---- Parameter tables -----------------------------------------------------------------------

// Builds the fixed disk parameter tables of drives 80h and 81h and points vectors 41h and
// 46h at them.
void place_parameter_tables();

// ---- Disk services ------------------------------------------------------------------------

// Resolves the drive's injected faults to sector numbers under its geometry.
void resolve_faults(vdrive_t& d);

// Whether the drive takes writes now (opened for writing and locked at the first ask, the
// reason told once on standard error); else the status its writes fail with.
uint8_t drive_write_status(vdrive_t& d);

// ---- The rest -----------------------------------------------------------------------------

// Removes the temporary file of a replacement (a save file) not yet given its name, when a
// signal ends the process: the file it was to replace stays as it was, and no temporary file
// is left beside it. Async-signal-safe.
void remove_replacement_in_progress();

// The DOS version of the machine.
void set_dos_version(uint8_t major, uint8_t minor);
