// Finds out by reading whether head numbers above 63 reach the drive, for the OS/2 DOS box
// whose reads may pass only the low six bits of the head.
#include <cstdio>
#include <cstring>

#include "disk/disk.h"
#include "geometry_sources/geometry_sources.h"
#include "session/session.h"

static const int SECTOR_BYTES = 512;

// Reads cylinder 0, the given head, sector 1 by CHS; a failure ends the run.
static void probe_read(int16_t drive, int16_t head, uint8_t* buf) {
    int16_t rc = my_biosdisk(0x02, drive, head, 0, 1, 1, buf, nullptr);
    if (rc != 0) {
        printf("ERROR: Read failed, my_biosdisk(2,0x%X,%d,0,1,1,)=%d\n", hex16(drive), head, rc);
        fatal_exit(1);
    }
}

void check_for_headnum_truncation(int16_t drive) {
    uint8_t buf1[SECTOR_BYTES] = {};
    uint8_t buf2[SECTOR_BYTES] = {};
    printf("Checking for head-number truncation:\n");
    probe_read(drive, 0, buf1);
    probe_read(drive, 64, buf2);
    bool equal = memcmp(buf1, buf2, SECTOR_BYTES) == 0;
    if (equal) {
        printf("Warning: reads don't work for head numbers > 63.\n");
        printf("Try running under DOS instead of OS/2.\n");
        if (!ask("Keep going anyhow?  (There's probably no point!) (Y/N)"))
            fatal_exit(1);
        return;
    }
    printf("Good news: head numbers don't seem to be truncated for reads.\n");
}
