// The one thing the recognisers read from LUKS2's JSON area: where the encrypted data lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace fsprobe {

// The data segments' extent from the device's start.
struct luks2_data_s {
    uint64_t offset_bytes;  // where the first segment starts
    uint64_t end_bytes;     // where the last one ends (when fixed)
    bool fixed;             // every segment has a size ("dynamic" runs to the device's end)
};

// The extent of the segments in a LUKS2 JSON area of size bytes (NUL-padded after the
// text), or nothing when the text is no object with a "segments" object of segments that
// each give their offset.
std::optional<luks2_data_s> luks2_data_extent(const char* text, size_t size);

}  // namespace fsprobe
