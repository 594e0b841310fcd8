// The console: single keys without Enter from a terminal or from piped input, the terminal
// put back as it was whatever happens, and the PC's centred dot shown on UTF-8 terminals.
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/internal.h"

namespace {

bool stdin_is_terminal = false;
struct termios original_termios;
volatile sig_atomic_t terminal_raw = 0;
bool input_ended = false;
int pending_key = -1;               // the second code of an extended key, or a key read ahead
const uint8_t* fed_keys = nullptr;  // keys given by a test instead of standard input
size_t fed_count = 0, fed_next = 0;

// How long the rest of an escape sequence may take to arrive after its ESC.
const int ESCAPE_SEQUENCE_MS = 100;

void restore_terminal() {
    if (stdin_is_terminal)
        tcsetattr(0, TCSANOW, &original_termios);
    terminal_raw = 0;
}

void enter_raw_mode() {
    struct termios t = original_termios;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
    terminal_raw = 1;
}

// Puts the terminal back, then lets the signal do what it does by default; only a stop
// comes back here, when the job is continued, and the read goes on as before.
void on_signal(int sig) {
    int was_raw = terminal_raw;
    restore_terminal();
    if (sig != SIGTSTP)
        remove_replacement_in_progress();
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    signal(sig, on_signal);
    if (was_raw)
        enter_raw_mode();
}

// The PC scan codes of the cursor and function keys, by the final part of their sequence.
struct key_sequence_t {
    const char* tail;
    int scan;
};
const key_sequence_t KEY_SEQUENCES[] = {
    {"A", 0x48},   {"B", 0x50},   {"C", 0x4D},   {"D", 0x4B},   {"H", 0x47},   {"F", 0x4F},
    {"1~", 0x47},  {"2~", 0x52},  {"3~", 0x53},  {"4~", 0x4F},  {"5~", 0x49},  {"6~", 0x51},
    {"7~", 0x47},  {"8~", 0x4F},  {"P", 0x3B},   {"Q", 0x3C},   {"R", 0x3D},   {"S", 0x3E},
    {"11~", 0x3B}, {"12~", 0x3C}, {"13~", 0x3D}, {"14~", 0x3E}, {"15~", 0x3F}, {"17~", 0x40},
    {"18~", 0x41}, {"19~", 0x42}, {"20~", 0x43}, {"21~", 0x44}, {"23~", 0x85}, {"24~", 0x86},
    {"[A", 0x3B},  {"[B", 0x3C},  {"[C", 0x3D},  {"[D", 0x3E},  {"[E", 0x3F},
};

bool byte_within(int ms, unsigned char* c) {
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return false;
    return read(0, c, 1) == 1;
}

// After an ESC from the terminal: the scan code of the key whose sequence follows, -1 for a
// lone Escape key. The whole sequence is consumed, so one key press is one key.
int read_escape_sequence() {
    unsigned char c;
    if (!byte_within(ESCAPE_SEQUENCE_MS, &c))
        return -1;
    if (c != '[' && c != 'O') {
        pending_key = c;  // Alt and a key: Escape, then the key
        return -1;
    }
    char tail[16];
    size_t n = 0;
    while (n < sizeof tail - 1 && byte_within(ESCAPE_SEQUENCE_MS, &c)) {
        tail[n++] = static_cast<char>(c);
        // The Linux console's F1-F5 are ESC [ [ A to ESC [ [ E: the second [ is not the end.
        if (c >= 0x40 && c <= 0x7E && !(n == 1 && c == '['))
            break;
    }
    tail[n] = '\0';
    // Modifiers ("1;5A") do not change the key.
    const char* semicolon = strchr(tail, ';');
    if (semicolon && n > 0) {
        static char plain[16];
        size_t prefix = static_cast<size_t>(semicolon - tail);
        snprintf(plain, sizeof plain, "%.*s%s",
                 static_cast<int>(prefix == 1 && tail[0] == '1' ? 0 : prefix), tail, tail + n - 1);
        strcpy(tail, plain);
    }
    for (const key_sequence_t& k : KEY_SEQUENCES)
        if (strcmp(tail, k.tail) == 0)
            return k.scan;
    return 0x01;  // an unknown key: still one extended key
}

int read_terminal_key() {
    enter_raw_mode();
    unsigned char c;
    ssize_t n;
    do {
        n = read(0, &c, 1);
    } while (n < 0 && errno == EINTR);
    int key;
    if (n != 1) {
        input_ended = true;
        key = 'N';
    } else if (c == 0x1B) {
        int scan = read_escape_sequence();
        if (scan < 0) {
            key = 0x1B;
        } else {
            pending_key = scan;
            key = 0;
        }
    } else {
        key = c;
    }
    restore_terminal();
    return key;
}

int read_piped_key() {
    unsigned char c;
    ssize_t n;
    do {
        n = read(0, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        input_ended = true;
        return 'N';
    }
    return c;
}

// Standard output on a UTF-8 terminal: the dump's byte F9h shown as the centred dot.
ssize_t write_with_dots(void*, const char* buf, size_t size) {
    static const char dot[] = "\xE2\x88\x99";
    size_t start = 0;
    auto put = [](const char* p, size_t len) {
        while (len > 0) {
            ssize_t w = write(1, p, len);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            p += w;
            len -= static_cast<size_t>(w);
        }
        return true;
    };
    for (size_t i = 0; i < size; i++) {
        if (static_cast<unsigned char>(buf[i]) != 0xF9)
            continue;
        if (!put(buf + start, i - start) || !put(dot, 3))
            return -1;
        start = i + 1;
    }
    if (!put(buf + start, size - start))
        return -1;
    return static_cast<ssize_t>(size);
}

void show_dots_on_utf8_terminal() {
    if (!isatty(1))
        return;
    const char* old = setlocale(LC_CTYPE, "");
    bool utf8 = old != nullptr && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setlocale(LC_CTYPE, "C");
    if (!utf8)
        return;
    cookie_io_functions_t io = {nullptr, write_with_dots, nullptr, nullptr};
    FILE* f = fopencookie(nullptr, "w", io);
    if (!f)
        return;
    setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    fflush(stdout);
    stdout = f;
}

}  // namespace

void pc_start_console() {
    stdin_is_terminal = isatty(0) && tcgetattr(0, &original_termios) == 0;
    if (stdin_is_terminal) {
        atexit(restore_terminal);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) signal(sig, on_signal);
    } else {
        // Without a terminal, the signals that end the run still remove a save file's
        // temporary file (one the shell ignores for a background job stays ignored).
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
            if (signal(sig, on_signal) == SIG_IGN)
                signal(sig, SIG_IGN);
    }
    show_dots_on_utf8_terminal();
}

bool pc_key_waiting() {
    if (pending_key >= 0)
        return true;
    if (fed_keys != nullptr)
        return false;
    if (!stdin_is_terminal || input_ended)
        return false;
    enter_raw_mode();
    pollfd p = {0, POLLIN, 0};
    bool waiting = poll(&p, 1, 0) > 0;
    restore_terminal();
    return waiting;
}

bool pc_input_is_terminal() {
    return stdin_is_terminal && fed_keys == nullptr;
}

bool pc_stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void pc_feed_keys(const uint8_t* keys, size_t count) {
    fed_keys = keys;
    fed_count = count;
    fed_next = 0;
    pending_key = -1;
    input_ended = false;
}

int pc_read_key() {
    if (pending_key >= 0) {
        int key = pending_key;
        pending_key = -1;
        return key;
    }
    if (input_ended)
        return 'N';
    if (fed_keys != nullptr) {
        if (fed_next < fed_count)
            return fed_keys[fed_next++];
        input_ended = true;
        return 'N';
    }
    return stdin_is_terminal ? read_terminal_key() : read_piped_key();
}
