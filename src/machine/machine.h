// The machine the virtual PC is: read from a machine file (TOML), from the TABULYNX_DRIVE_xx
// variables, or made of the host's own disks, and switched on at start-up. What it describes
// is the virtual PC's own record (machine_config_t, pc/pc.h).
#pragma once

#include <string>

#include "pc/pc.h"

// Switches the machine on: attaches the drives (TABULYNX_MACHINE's machine file with the
// TABULYNX_DRIVE_xx variables added, or the host's disks) and installs the terminal and
// signal handling. False after one line on standard error when the machine file or a drive
// it gives is wrong; then nothing else has happened, and the run ends with exit code 1.
bool machine_start();

// Reads a machine file. On error returns false with "file: key: what is wrong" in error,
// one line.
bool machine_parse_file(const std::string& path, machine_config_t& out, std::string& error);

// The same for the text of a machine file (what machine_parse_file reads from path): path
// names the file in the error, and the images are relative to it.
bool machine_parse_text(const std::string& text, const std::string& path, machine_config_t& out,
                        std::string& error);
