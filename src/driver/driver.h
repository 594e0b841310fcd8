// Program driver: the program's entry, its command line, and the fixed order in which a drive
// is examined, from its geometry to the write-back. Nothing is built on it.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

// The program: title, arguments, files, then the examination. Returns the exit status.
int tabulynx_main(int argc, char** argv);

// What the examination of one drive builds and keeps: the drive's geometry, which it hands to
// every room that converts, checks or changes it, and the one sector buffer that every table
// of the walk is read into.
struct examination_s {
    geometry_s geometry;
    uint8_t sector_buffer[512];
};

// Examines one drive from its geometry to the write-back, in exam, which it fills anew.
void examine_drive(int16_t drive, examination_s* exam);
