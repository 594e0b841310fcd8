// Fixtures of the partition data file tests: sectors, files in memory, captured output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

namespace pdfile_test {

typedef std::vector<uint8_t> sector_t;

// A geometry with the given maxima, everything else as a run starts.
inline geometry_s geometry_of(int16_t maxtrack, int16_t maxhead, int16_t maxsector) {
    geometry_s g;
    g.int13h8_maxtrack = maxtrack;
    g.int13h8_maxhead = maxhead;
    g.int13h8_maxsector = maxsector;
    return g;
}

// What the examination hands the partition data file rooms: the drive's geometry, 1023/15/63
// unless a test says otherwise.
struct run_state {
    geometry_s geometry = geometry_of(1023, 15, 63);
};

// The walk's start of the first extended partition when it found none.
const uint32_t NO_EXTENDED = 0;

// Frees the nodes of a list (the tests make many lists).
inline void free_list(saved_sector_s*& list) {
    free_sectors(&list);
}

// The two lists that the examination keeps in its walk and hands to these rooms: the drive's
// table sectors and the load file's.
inline saved_sector_s* save_sectors = nullptr;
inline saved_sector_s* loaded_sectors = nullptr;

// The options and both lists as a fresh run has them.
inline void reset_state() {
    free_list(save_sectors);
    free_list(loaded_sectors);
    fixit = false_c;
    writeit = false_c;
    debugmode = false_c;
    verbose = false_c;
    savefile = nullptr;
    loadfile = nullptr;
    savefilename = nullptr;
}

inline void put_bytes(sector_t& s, size_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<long>(at));
}

// The Master Boot Record of the file format's worked example: 16 heads of 63 sectors, one
// FAT16 partition in slot 0.
inline sector_t example_mbr() {
    sector_t s(512, 0);
    for (int i = 0; i < 0x30; i++) s[static_cast<size_t>(i)] = static_cast<uint8_t>(0x10 + i);
    put_bytes(s, 440, {0x78, 0x56, 0x34, 0x12});
    put_bytes(s, 446,
              {0x80, 0x01, 0x01, 0x00, 0x06, 0x0F, 0x3F, 0x63, 0x3F, 0x00, 0x00, 0x00, 0x81, 0x89,
               0x01, 0x00});
    put_bytes(s, 510, {0x55, 0xAA});
    return s;
}

// A sector whose byte i is (i * 7 + seed) modulo 256: every value, no pattern by row.
inline sector_t patterned_sector(int seed) {
    sector_t s(512);
    for (size_t i = 0; i < 512; i++) s[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(seed));
    return s;
}

// A temporary file holding text, positioned at its start.
inline FILE* file_with(const std::string& text) {
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

// Everything written to the file so far.
inline std::string text_of(FILE* f) {
    fflush(f);
    std::string text;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

inline std::string captured_stdout(const std::function<void()>& action) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline std::vector<const saved_sector_s*> nodes_of(const saved_sector_s* list) {
    std::vector<const saved_sector_s*> nodes;
    for (; list != nullptr; list = list->next) nodes.push_back(list);
    return nodes;
}

inline sector_t bytes_of(const saved_sector_s* node) {
    sector_t bytes(512);
    saved_sector_bytes(node, bytes.data());
    return bytes;
}

}  // namespace pdfile_test
