// The option flags and files of the command line, and the program's one fatal path.
#include <cstdio>
#include <cstdlib>

#include "pc/pc.h"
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

// The temporary file of the save begun, until it ends.
static pc_new_file_t save_in_progress;

int begin_save_file() {
    int err = pc_create_replacement_file(savefilename, &save_in_progress);
    savefile = err == 0 ? save_in_progress.f : nullptr;
    return err;
}

int end_save_file(boolean_t complete) {
    if (save_in_progress.f == nullptr)
        return 0;
    savefile = nullptr;
    if (!complete) {
        pc_discard_new_file(&save_in_progress);
        return 0;
    }
    return pc_replace_with_new_file(&save_in_progress);
}

void reset_options() {
    end_save_file(false_c);
    verbose = debugmode = fixit = writeit = false_c;
    savefilename = loadfilename = nullptr;
    savefile = loadfile = nullptr;
    run_failed = false_c;
}

void fatal_exit(int code) {
    fflush(stdout);
    // A run that ends before its save is complete leaves the old file as it was.
    end_save_file(false_c);
    if (fatal_exit_hook != nullptr)
        fatal_exit_hook(code);
    std::exit(code);
}
