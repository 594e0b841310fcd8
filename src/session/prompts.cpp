// Yes/no questions and the pause, answered with one key on the console.
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "pc/pc.h"
#include "session/session.h"

int16_t stderr_equals_stdout() {
    static int16_t result = -1;
    if (result == -1)
        result = pc_stdout_is_stderr() ? 1 : 0;
    return result;
}

int16_t GetChar(boolean_t flush) {
    if (flush) {
        while (pc_key_waiting()) pc_read_key();
    }
    int code = pc_read_key();
    if (code == 0 || code == 224)
        code = pc_read_key() << 8;
    return static_cast<int16_t>(code);
}

boolean_t ask(const char* question) {
    int16_t key;
    // The report so far reaches its file before the question, whatever the buffering.
    fflush(stdout);
    for (;;) {
        fputs(question, stderr);
        fflush(stderr);
        key = GetChar(true_c);
        // A script answers with lines ("yes Y |"): its line ends and blanks are no key.
        if (!pc_input_is_terminal())
            while (key == '\r' || key == '\n' || key == ' ' || key == '\t') key = GetChar(false_c);
        if (key == 'Y' || key == 'y' || key == 'N' || key == 'n')
            break;
        fputs("\nY or N, please:\n", stderr);
    }
    fprintf(stderr, "%c\n", toupper(key));
    if (stderr_equals_stdout() == 0)
        printf("%s%c\n", question, key);
    return to_boolean(key == 'Y' || key == 'y');
}

void press_enter_pause() {
    fflush(stdout);
    fputs("Press ENTER...", stderr);
    fflush(stderr);
    GetChar(false_c);
    fputs("\n", stderr);
    if (stderr_equals_stdout() == 0)
        printf("Press ENTER...\n");
}

void copy_to_console(const char* fmt, ...) {
    if (stderr_equals_stdout() != 0)
        return;
    fflush(stdout);
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
}

void report_and_copy(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    if (stderr_equals_stdout() != 0)
        return;
    fflush(stdout);
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
}
