// Small helpers shared by the partition table unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "geometry/geometry.h"
#include "ptable/ptable.h"

namespace ptable_test {

// An entry from its 16 bytes, as they lie on disk.
inline partrec_s entry_of(std::initializer_list<int> bytes) {
    partrec_s p;
    memset(&p, 0, sizeof p);
    uint8_t* out = reinterpret_cast<uint8_t*>(&p);
    size_t i = 0;
    for (int b : bytes) {
        if (i < sizeof p)
            out[i++] = static_cast<uint8_t>(b);
    }
    return p;
}

// A geometry with the given maxima, everything else as a run starts.
inline geometry_s geometry_of(int16_t maxtrack, int16_t maxhead, int16_t maxsector) {
    geometry_s g;
    g.int13h8_maxtrack = maxtrack;
    g.int13h8_maxhead = maxhead;
    g.int13h8_maxsector = maxsector;
    return g;
}

// The common modern geometry: 255 heads, 63 sectors per track.
inline geometry_s geometry_255_63() {
    return geometry_of(1023, 254, 63);
}

// Everything print_table_entry writes to its stream, for one entry of table_number, which
// the cursor describes; it counts into counts (null: no counts kept).
inline std::string report_of(const geometry_s& geometry, const table_cursor_s& cursor,
                             entry_counts_s* counts, const partrec_s& p, int16_t table_number = 1,
                             boolean_t* result = nullptr) {
    char* text = nullptr;
    size_t length = 0;
    FILE* f = open_memstream(&text, &length);
    boolean_t r = print_table_entry(f, geometry, cursor, table_number, &p, counts);
    fclose(f);
    std::string s(text, length);
    free(text);
    if (result)
        *result = r;
    return s;
}

}  // namespace ptable_test
