// Program driver: the program's entry, its command line, and the fixed order in which a drive
// is examined, from its geometry to the write-back. Nothing is built on it.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "ptable/ptable.h"
#include "search/search.h"

// The program: title, arguments, files, then the examination. Returns the exit status.
int tabulynx_main(int argc, char** argv);

// What the examination of one drive builds and keeps: the drive's geometry, which it hands to
// every room that converts, checks or changes it, the walk over its tables with the captured
// and loaded sectors, and the one sector buffer that every table of the walk is read into.
struct examination_s {
    geometry_s geometry;
    walk_s walk;
    uint8_t sector_buffer[512];
    std::vector<uint32_t> table_lbas;  // every table the walk read, saved or not (for -W's GPT)
};

// Examines one drive from its geometry to the write-back, in exam, which it fills anew (a
// list left in it by an earlier examination is freed first).
// With search (--search), the search for lost partitions follows the examination, and a
// save file receives its proposal instead of the drive's tables.
void examine_drive(int16_t drive, examination_s* exam, const search_request_s* search = nullptr);

// Frees the sector lists the examination left in exam.
void end_examination(examination_s* exam);
