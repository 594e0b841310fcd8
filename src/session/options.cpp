// The option flags and files of the command line, and the program's one fatal path.
#include <cstdio>
#include <cstdlib>

#include "session/session.h"

boolean_t verbose = false_c;
boolean_t debugmode = false_c;
boolean_t fixit = false_c;
boolean_t writeit = false_c;
const char* savefilename = nullptr;
FILE* savefile = nullptr;
const char* loadfilename = nullptr;
FILE* loadfile = nullptr;
const char version[15] = "55 [31-Aug-04]";
boolean_t run_failed = false_c;

void (*fatal_exit_hook)(int code) = nullptr;

void reset_options() {
    verbose = debugmode = fixit = writeit = false_c;
    savefilename = loadfilename = nullptr;
    savefile = loadfile = nullptr;
    run_failed = false_c;
}

void fatal_exit(int code) {
    fflush(stdout);
    if (fatal_exit_hook != nullptr)
        fatal_exit_hook(code);
    std::exit(code);
}
