// What the parts of the virtual PC share among themselves; not for the program above it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "types.h"

// Real-mode memory, the first MiB.
uint8_t* real_mode_memory();
void clear_real_mode_memory();

// The parameter tables live in the BIOS's ROM area, where the IBM AT kept its own.
const far_ptr_t DPT_80_ADDRESS = make_far_ptr(0xF000, 0xE401);
const far_ptr_t DPT_81_ADDRESS = make_far_ptr(0xF000, 0xE411);

// The DOS version of the machine.
void set_dos_version(uint8_t major, uint8_t minor);

// Attaches the drives of a machine and builds their tables in real-mode memory.
void attach_drives(const machine_config_t& machine);

// One line on standard error about something the user can fix.
void platform_complain(const std::string& text);
