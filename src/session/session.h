// The run's session: the options and files that the command line sets once, the yes/no
// questions and key reads on the console, the debug traces and the framed sector dump they
// print, and the one exit path. Every room above the virtual PC may use it; it uses only the
// virtual PC.
#pragma once

#include <cstdint>
#include <cstdio>

#include "types.h"

// ---- Options (set once by the command line, before the examination) ------------------------

extern boolean_t verbose;    // -V
extern boolean_t debugmode;  // -D
extern boolean_t fixit;      // -F
extern boolean_t writeit;    // -W
extern const char* savefilename;
extern FILE* savefile;
extern const char* loadfilename;
extern FILE* loadfile;
extern const char version[15];

// Puts every option and file back as a run starts (the files are forgotten, not closed), and
// the run's outcome.
void reset_options();

// ---- The save file ----------------------------------------------------------------------------

// Opens savefile for the save file savefilename names: a temporary file beside it, so that the
// file of that name stays as it was until the save is complete. 0, or the error number.
int begin_save_file();

// Ends the save begun by begin_save_file: complete, the temporary file is made durable and
// replaces the file of savefilename's name whole; else it is removed, and that file is left as
// it was. savefile is closed either way. 0, or the error number of a replacement that failed
// (the old file then left as it was). Nothing to do when no save was begun.
int end_save_file(boolean_t complete);

// ---- The run's outcome --------------------------------------------------------------------

// Set when the run goes on to its end although something it was asked to do failed: a save
// file not written completely, a confirmed write that failed, a load file that could not be
// loaded, a Master Boot Record that could not be read. The run then ends with exit code 1.
extern boolean_t run_failed;

// ---- The exit path ------------------------------------------------------------------------

// Ends the process through the normal exit path (files flushed, terminal restored).
[[noreturn]] void fatal_exit(int code);

// Called by fatal_exit, when set, instead of ending the process (the fuzzing harness
// returns to its loop from here). It must not return.
extern void (*fatal_exit_hook)(int code);

// ---- Console prompts ----------------------------------------------------------------------

// Asks a yes/no question on standard error; copies the exchange into a redirected report.
boolean_t ask(const char* question);

// One key without echo; an extended key as its second code shifted left by 8.
int16_t GetChar(boolean_t flush);

// 1 when standard output and standard error are the same file, else 0 (decided once).
int16_t stderr_equals_stdout();

// "Press ENTER..." and any key.
void press_enter_pause();

// A line that a question depends on, written to standard error as well when standard output
// is another file (a redirected report), so that the user who answers on the console sees it
// before the question. Nothing when the two streams are one file.
void copy_to_console(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// printf to standard output, and the same text to the console as copy_to_console does.
void report_and_copy(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Sector dump and debug traces -----------------------------------------------------------

// Prints 512 bytes as 32 lines of offset, hex and characters on standard output.
void dump_a_sector(const uint8_t* bufr);

// printf to standard output, only with -D.
void debug_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// With -D: the framed dump of a transferred or loaded sector, under a heading line.
void debug_dump_sector(const uint8_t* bufr, const char* heading_fmt, ...)
    __attribute__((format(printf, 2, 3)));

// With -D: one frame for a transfer of count sectors from first_lba on, stride bytes apart in
// bufr (the first 512 bytes of each dumped), under the heading line; with more than one, each
// sector's dump follows a line naming its LBA.
void debug_dump_sectors(const uint8_t* bufr, uint16_t count, uint32_t stride, uint64_t first_lba,
                        const char* heading_fmt, ...) __attribute__((format(printf, 5, 6)));
