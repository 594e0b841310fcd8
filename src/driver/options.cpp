// The option flags and files of the command line, and the program's one fatal path.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "ptable/ptable.h"

boolean_t verbose = false_c;
boolean_t debugmode = false_c;
boolean_t fixit = false_c;
boolean_t writeit = false_c;
const char* savefilename = nullptr;
FILE* savefile = nullptr;
const char* loadfilename = nullptr;
FILE* loadfile = nullptr;
// The 15 bytes hold exactly 14 characters and the terminating NUL; a longer text does not compile.
const char version[15] = "55 [31-Aug-04]";

void (*fatal_exit_hook)(int code) = nullptr;

// Flushes the report before the hook runs; a hook that returns does not cancel the exit. Callers'
// local objects are not destroyed.
void fatal_exit(int code) {
    fflush(stdout);
    if (fatal_exit_hook != nullptr) fatal_exit_hook(code);
    std::exit(code);
}

void debug_printf(const char* fmt, ...) {
    if (!debugmode) return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

// Prints nothing unless debugmode is set. The heading gets no newline of its own, so heading_fmt
// must supply one.
void debug_dump_sector(const uint8_t* bufr, const char* heading_fmt, ...) {
    if (!debugmode) return;
    printf("---------- begin dbg dmp ----------\n");
    va_list ap;
    va_start(ap, heading_fmt);
    vprintf(heading_fmt, ap);
    va_end(ap);
    dump_a_sector(bufr);
    printf("----------- end dbg dmp -----------\n");
}
