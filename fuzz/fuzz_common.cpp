#include "fuzz_common.h"

#include <cstdlib>
#include <cstring>

#include "session/session.h"

namespace fuzz {

namespace {

FILE* real_stderr = stderr;

// The end of a run through fatal_exit, on its way back to run_guarded. The tool's own code
// uses no exceptions; this one exists only in the fuzz build.
struct run_ended {
    int code;
};

[[noreturn]] void end_run(int code) {
    throw run_ended{code};
}

}  // namespace

void silence_output() {
    real_stderr = stderr;
    const char* show = getenv("TABULYNX_FUZZ_SHOW_OUTPUT");
    if (show != nullptr && strcmp(show, "1") == 0)
        return;
    // The stream keeps descriptor 1, which now leads to /dev/null.
    fflush(stdout);
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return;
    // The questions go to stderr; the fuzzer and the sanitizers keep writing to descriptor 2.
    FILE* quiet = fopen("/dev/null", "w");
    if (quiet != nullptr)
        stderr = quiet;
}

FILE* log_stream() {
    return real_stderr;
}

void fail(const char* what, const std::string& detail) {
    fflush(stdout);
    fprintf(real_stderr, "\n==tabulynx fuzz== %s\n%s\n", what, detail.c_str());
    fflush(real_stderr);
    abort();
}

int run_guarded(void (*fn)(void*), void* arg) {
    int exit_code = -1;
    fatal_exit_hook = end_run;
    try {
        fn(arg);
    } catch (const run_ended& ended) {
        exit_code = ended.code;
    }
    fatal_exit_hook = nullptr;
    return exit_code;
}

FILE* open_written(written_file* f) {
    f->text = nullptr;
    f->length = 0;
    f->stream = open_memstream(&f->text, &f->length);
    return f->stream;
}

std::string close_written(written_file* f) {
    if (f->stream != nullptr)
        fclose(f->stream);
    std::string text = f->text != nullptr ? std::string(f->text, f->length) : std::string();
    free(f->text);
    *f = written_file();
    return text;
}

FILE* open_read(read_file* f, const std::string& text) {
    f->copy = static_cast<char*>(malloc(text.size() + 1));
    memcpy(f->copy, text.data(), text.size());
    f->copy[text.size()] = '\0';
    // fmemopen refuses an empty buffer; an empty file reads the same from /dev/null.
    f->stream = text.empty() ? fopen("/dev/null", "r") : fmemopen(f->copy, text.size(), "r");
    return f->stream;
}

void close_read(read_file* f) {
    if (f->stream != nullptr)
        fclose(f->stream);
    free(f->copy);
    *f = read_file();
}

}  // namespace fuzz
