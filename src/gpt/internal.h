// Helpers shared by the files of the gpt room.
#pragma once

#include <string>

#include "gpt.h"

namespace gpt_internal {

inline unsigned long long ull(uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// Appends a finding: the severity's word, then the formatted text.
void add_finding(gpt_findings_t* findings, gpt_severity_t severity, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// "Error: ", "Warning: ", "Note: ", "Good: ".
const char* severity_word(gpt_severity_t severity);

// Whether the entry size is 128 x 2^n.
bool entry_size_valid(uint32_t entry_size);

// The last LBA of the header's entry array (its first when the array is empty).
uint64_t array_last_lba(const gpt_header_s* header, uint32_t sector_bytes);

}  // namespace gpt_internal
