// What the fuzz targets share: the tool's output kept out of the fuzzer's log, its fatal
// path turned into a return to the target, and text files held in memory. (Drives are held
// in the virtual PC's guarded memory images; each input gets a fresh examination record and
// reset_options.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// Sends the tool's standard output and its questions to /dev/null, unless
// TABULYNX_FUZZ_SHOW_OUTPUT=1 is in the environment (for looking at one input by hand).
void silence_output();

// The stream for the harness's own complaints: the real standard error.
FILE* log_stream();

// Reports a broken property of the tool and aborts, so that the fuzzer keeps the input.
[[noreturn]] void fail(const char* what, const std::string& detail = "");

// Calls fn(arg); returns -1 when it returned, else the exit code given to fatal_exit. The
// fatal path ends fn by an exception of the harness's own that only this function catches,
// so the frames it leaves are unwound and their destructors run.
int run_guarded(void (*fn)(void*), void* arg);

// A file the tool writes (open_memstream); its text after close_written.
struct written_file {
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = nullptr;
};
FILE* open_written(written_file* f);
std::string close_written(written_file* f);

// A file the tool reads, holding text (which may be empty or hold any bytes).
struct read_file {
    char* copy = nullptr;
    FILE* stream = nullptr;
};
FILE* open_read(read_file* f, const std::string& text);
void close_read(read_file* f);

}  // namespace fuzz
