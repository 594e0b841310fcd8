// Program driver: the command line and its options, the fixed order in which a drive is
// examined, and the yes/no questions on the console.
#pragma once

#include <cstdint>
#include <cstdio>

#include "types.h"

// ---- Options (set once by the command line, before the examination) ------------------------

extern boolean_t verbose;   // -V
extern boolean_t debugmode; // -D
extern boolean_t fixit;     // -F
extern boolean_t writeit;   // -W
extern const char* savefilename;
extern FILE* savefile;
extern const char* loadfilename;
extern FILE* loadfile;
extern const char version[15];

// The program: title, arguments, files, then the examination. Returns the exit status.
int tabulynx_main(int argc, char** argv);

// ---- Examination --------------------------------------------------------------------------

extern uint8_t sector_buffer[512];

// Examines one drive from its geometry to the write-back.
void examine_drive(int16_t drive);

// ---- Console prompts ----------------------------------------------------------------------

// Asks a yes/no question on standard error; copies the exchange into a redirected report.
boolean_t ask(const char* question);

// One key without echo; an extended key as its second code shifted left by 8.
int16_t GetChar(boolean_t flush);

// 1 when standard output and standard error are the same file, else 0 (decided once).
int16_t stderr_equals_stdout();

// "Press ENTER..." and any key.
void press_enter_pause();

// Called by fatal_exit, when set, instead of ending the process (the fuzzing harness
// returns to its loop from here). It must not return.
extern void (*fatal_exit_hook)(int code);

// ---- Debug traces -------------------------------------------------------------------------

// printf to standard output, only with -D.
void debug_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// With -D: the framed dump of a transferred or loaded sector, under a heading line.
void debug_dump_sector(const uint8_t* bufr, const char* heading_fmt, ...)
    __attribute__((format(printf, 2, 3)));
