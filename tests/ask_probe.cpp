// A stand-in for a question the tool asks: puts each argument to the user through ask() and
// prints the answers ("!" pauses instead, "~" works a second first), so the console's behaviour can
// be tested on pipes and terminals.
#include <unistd.h>

#include <cstdio>

#include "machine/machine.h"
#include "session/session.h"

int main(int argc, char** argv) {
    if (!machine_start())
        fatal_exit(1);
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '~') {
            sleep(1);
            continue;
        }
        if (argv[i][0] == '!') {
            press_enter_pause();
            continue;
        }
        boolean_t yes = ask(argv[i]);
        printf("answer=%s\n", yes ? "yes" : "no");
    }
    return 0;
}
