// One run of the tool's examination on the drive an examine_plan describes, in-process, on
// a fresh copy of the drive held in memory.
#pragma once

#include <cstdint>
#include <string>

#include "examine_input.h"

namespace fuzz {

struct run_result {
    int exit_code = -1;       // -1: examine_drive returned; else the code given to fatal_exit
    std::string saved;        // the save file's text (with save)
    bool saved_any = false;   // the drive's list held sectors
    bool loaded_any = false;  // the loaded list held sectors
    bool lists_identical = false;
    uint64_t sectors_written = 0;
};

// Runs the examination with the plan's drive, options and keys; save asks for -S (or -F
// when the plan says so), load for -T of load_text (-W with write_back).
run_result run_examination(const examine_plan& plan, bool save, bool load,
                           const std::string& load_text, bool write_back);

}  // namespace fuzz
