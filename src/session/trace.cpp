// The sector dump, in its one hex-and-character layout, and the debug traces of -D.
#include <cstdarg>
#include <cstdio>

#include "session/session.h"

namespace {

// Every dump covers exactly this many bytes, so a buffer passed to dump_a_sector must hold at
// least 512, whatever the store's sector size is.
const int SECTOR_BYTES = 512;

// Bytes outside 20h-7Eh show as the code page 437 centred dot.
const int UNPRINTABLE_MARK = 0xF9;

int shown_char(uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) ? b : UNPRINTABLE_MARK;
}

}  // namespace

void dump_a_sector(const uint8_t* bufr) {
    for (int i = 0; i < SECTOR_BYTES; i++) {
        if (i % 16 == 0)
            printf("  %03X ", i);
        printf(" %02X", bufr[i]);
        // The sixteenth byte closes the row, and the same bytes are walked again as characters: at
        // i = 31, j runs from 16 to 31.
        if (i % 16 == 15) {
            printf(" ");
            for (int j = i - 15; j <= i; j++) {
                if (j % 4 == 0)
                    printf(" ");
                putchar(shown_char(bufr[j]));
            }
            printf("\n");
        } else if (i % 4 == 3) {
            printf(" ");
        }
    }
}

void debug_printf(const char* fmt, ...) {
    if (!debugmode)
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

// The heading is printed as given, with no newline added, so heading_fmt must end its own line or
// the first dump row joins it.
void debug_dump_sector(const uint8_t* bufr, const char* heading_fmt, ...) {
    if (!debugmode)
        return;
    printf("---------- begin dbg dmp ----------\n");
    va_list ap;
    va_start(ap, heading_fmt);
    vprintf(heading_fmt, ap);
    va_end(ap);
    dump_a_sector(bufr);
    printf("----------- end dbg dmp -----------\n");
}

void debug_dump_sectors(const uint8_t* bufr, uint16_t count, uint32_t stride, uint64_t first_lba,
                        const char* heading_fmt, ...) {
    if (!debugmode)
        return;
    printf("---------- begin dbg dmp ----------\n");
    va_list ap;
    va_start(ap, heading_fmt);
    vprintf(heading_fmt, ap);
    va_end(ap);
    for (uint16_t i = 0; i < count; i++) {
        if (count > 1)
            printf("LBA %llu:\n", static_cast<unsigned long long>(first_lba + i));
        // The index is widened before the multiplication so that the offset isn't cut to 32 bits.
        // With a stride of 4096, sector 3 is dumped from byte 12288.
        dump_a_sector(bufr + static_cast<size_t>(i) * stride);
    }
    printf("----------- end dbg dmp -----------\n");
}
