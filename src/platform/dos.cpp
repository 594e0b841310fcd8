// The DOS facts the program asks for: its version, and whether two handles share a file.
#include <sys/stat.h>

#include "platform/internal.h"

namespace {
uint8_t dos_major = 7, dos_minor = 10;
}

void set_dos_version(uint8_t major, uint8_t minor) {
    dos_major = major;
    dos_minor = minor;
}

void platform_dos_version(uint8_t* major, uint8_t* minor) {
    *major = dos_major;
    *minor = dos_minor;
}

bool platform_stdout_is_stderr() {
    struct stat out, err;
    if (fstat(1, &out) != 0 || fstat(2, &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}
