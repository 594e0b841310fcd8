// Program driver: the program's entry, its command line, and the fixed order in which a drive
// is examined, from its geometry to the write-back. Nothing is built on it.
#pragma once

#include <cstdint>

// The program: title, arguments, files, then the examination. Returns the exit status.
int tabulynx_main(int argc, char** argv);

// The one sector buffer that every table of the walk is read into.
extern uint8_t sector_buffer[512];

// Examines one drive from its geometry to the write-back.
void examine_drive(int16_t drive);
