#include "fuzz_common.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "session/session.h"

namespace fuzz {

namespace {

FILE* real_stderr = stderr;
jmp_buf* guard_jump = nullptr;
volatile int guard_exit_code = -1;

[[noreturn]] void jump_back(int code) {
    guard_exit_code = code;
    longjmp(*guard_jump, 1);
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
    jmp_buf jump;
    guard_jump = &jump;
    guard_exit_code = -1;
    fatal_exit_hook = jump_back;
    if (setjmp(jump) == 0)
        fn(arg);
    fatal_exit_hook = nullptr;
    guard_jump = nullptr;
    return guard_exit_code;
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
