// The table diagnostics as the tool has them, compiled into the fuzz build together with a
// way to clear the one flag they keep for the rest of a run (the head-number question once
// declined), so that every fuzz input starts as a fresh run of the program.
#include "../src/ptable/diagnostics.cpp"

void fuzz_reset_diagnostics() {
    dont_ask_again = false_c;
}
