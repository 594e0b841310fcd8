// Yes/no questions and the pause, answered with one key on the console.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "pc/pc.h"
#include "session/session.h"

// Whether the report goes to its sink (begin_discarded_report).
static boolean_t report_discarded = false_c;

static int16_t& stdout_is_stderr_decision() {
    static int16_t result = -1;
    return result;
}

int16_t stderr_equals_stdout() {
    int16_t& result = stdout_is_stderr_decision();
    if (result == -1)
        result = pc_stdout_is_stderr() ? 1 : 0;
    return report_discarded ? 0 : result;
}

void begin_discarded_report() {
    // Decided on the real standard output, for the lines after the summary.
    stderr_equals_stdout();
    // A capture that is running already (--json's) is not this sink's to end.
    if (!pc_stdout_captured() && pc_begin_stdout_capture())
        report_discarded = true_c;
}

void end_discarded_report(boolean_t replay) {
    if (!report_discarded)
        return;
    report_discarded = false_c;
    std::string report = pc_end_stdout_capture();
    if (replay) {
        fwrite(report.data(), 1, report.size(), stdout);
        fflush(stdout);
    }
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
