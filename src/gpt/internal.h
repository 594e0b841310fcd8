// Helpers shared by the files of the gpt room.
#pragma once

#include <cstdarg>
#include <string>

#include "gpt.h"

namespace gpt_internal {

inline unsigned long long ull(uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// The text that fmt and its arguments give, as printf would print it (up to 511 bytes).
std::string vprinted(const char* fmt, va_list args);
std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends a finding of the kind code: the severity's word, then the formatted text.
void add_finding(gpt_findings_t* findings, const char* code, gpt_severity_t severity,
                 const char* fmt, ...) __attribute__((format(printf, 4, 5)));

// "Error: ", "Warning: ", "Note: ", "Good: ".
const char* severity_word(gpt_severity_t severity);

// Whether the entry size is 128 x 2^n.
bool entry_size_valid(uint32_t entry_size);

// The last LBA of the header's entry array (its first when the array is empty).
uint64_t array_last_lba(const gpt_header_s* header, uint32_t sector_bytes);

// What is wrong with a copy that cannot be used, in a few words ("primary header at LBA 1 is
// damaged"); which is "primary" or "backup".
std::string copy_fault(const gpt_copy_s* copy, const char* which);

// Where a valid backup was found at the drive's last sector while the primary's alternate LBA
// names another place, the primary's finding that read that LBA against the drive's size (the
// disk "enlarged" or "cut") is replaced by one that names the field as wrong.
void name_wrong_alternate(const gpt_drive_s* drive, const gpt_copy_s* backup, gpt_copy_s* primary);

}  // namespace gpt_internal
