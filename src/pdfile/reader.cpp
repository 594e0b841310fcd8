// The partition data file reader (-T, -W): takes the geometry from the header and each sector
// block's address and bytes, passes over all commentary, and rejects the whole file at the
// first fault with one message.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

static const int LINE_PIECE_CHARS = 255;  // one read: at most 255 characters, newline included
static const int SHORTEST_BLOCK_LINE = 6;

namespace {

// One reading of the load file: the line in hand, the sector block being assembled, the
// header's geometry and the address of the current sector line.
struct reader_s {
    char line[258];
    uint8_t bufr[512];
    int16_t rdMaxSector, rdMaxHead, rdMaxTrack;
    uint32_t rd_logical_sect;
    int16_t rdTrack, rdHead, rdSector;
    int read_error;  // the system's reason when reading the file failed; 0: none
};

}  // namespace

// Reads the next line (or piece of a long line) into line; false at the end of the file or
// on a read error. A carriage return before the newline is dropped, so DOS files read as
// they were written.
static bool read_line(reader_s* r) {
    char* line = r->line;
    errno = 0;
    if (fgets(line, LINE_PIECE_CHARS + 1, loadfile) == nullptr) {
        if (ferror(loadfile))
            r->read_error = errno;
        return false;
    }
    size_t n = strlen(line);
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
        line[n - 2] = '\n';
        line[n - 1] = '\0';
    } else if (n >= 1 && line[n - 1] == '\r') {
        // The piece ended on the carriage return; its newline, if any, comes next.
        int c = getc(loadfile);
        if (c == '\n') {
            line[n - 1] = '\n';
        } else if (c == EOF) {
            line[n - 1] = '\0';
        } else {
            ungetc(c, loadfile);
        }
    }
    return true;
}

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
static bool is_line_end(char c) {
    return c == '\n' || c == '\0';
}

// A decimal number must not run on into letters or digits ("1O" is not the number 1).
static bool number_ends_cleanly(const char* p) {
    return !isalnum(static_cast<unsigned char>(*p)) && *p != '.';
}

// Reads an unsigned decimal number of at most 32 bits.
static bool parse_ulong(const char* p, uint32_t* value) {
    while (is_blank(*p)) p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    uint64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    if (!number_ends_cleanly(p))
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Reads a signed decimal number that fits 16 bits.
static bool parse_int16(const char* p, int16_t* value) {
    while (is_blank(*p)) p++;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (*p++ == '-');
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    int32_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        v = v * 10 + (*p - '0');
        if (v > 32768)
            return false;
    }
    if (!number_ends_cleanly(p))
        return false;
    if (negative)
        v = -v;
    if (v > 32767)
        return false;
    *value = static_cast<int16_t>(v);
    return true;
}

// Finds key anywhere in the line and reads the signed number directly after it.
static bool parse_keyed_int16(const reader_s& r, const char* key, int16_t* value) {
    const char* p = strstr(r.line, key);
    return p != nullptr && parse_int16(p + strlen(key), value);
}

static int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads the geometry keys of the "Drive = " line, warning where they differ from the drive's
// (current); when there is no drive to compare with, not a word.
static bool read_geometry_line(reader_s* r, const geometry_s* current) {
    struct key_s {
        const char* key;
        const char* name;
        int16_t* loaded;
        const int16_t* current;  // null: nothing to compare with
    } keys[] = {
        {"MaxSector = ", "MaxSector", &r->rdMaxSector,
         current ? &current->int13h8_maxsector : nullptr},
        {"MaxHead = ", "MaxHead", &r->rdMaxHead, current ? &current->int13h8_maxhead : nullptr},
        {"MaxTrack = ", "MaxTrack", &r->rdMaxTrack, current ? &current->int13h8_maxtrack : nullptr},
    };
    for (const key_s& k : keys) {
        if (!parse_keyed_int16(*r, k.key, k.loaded))
            return false;
        if (k.current != nullptr && *k.loaded != *k.current)
            printf("Warning!  Loaded file has %s=%d, but current %s=%d\n", k.name, *k.loaded,
                   k.name, *k.current);
    }
    return true;
}

// Reads the address of the sector line in line.
static bool read_sector_line(reader_s* r) {
    if (!parse_ulong(r->line + strlen("sector="), &r->rd_logical_sect))
        return false;
    const char* cylinder_key = strstr(r->line, "(c=") != nullptr ? "(c=" : "(t=";
    return parse_keyed_int16(*r, cylinder_key, &r->rdTrack) &&
           parse_keyed_int16(*r, " h=", &r->rdHead) && parse_keyed_int16(*r, " s=", &r->rdSector);
}

// Places the bytes of the data row in line into bufr; bytnum ends after the row's last byte.
// The offset is the hexadecimal number that the row begins with (at most three digits, then
// blanks up to the fifth character, where the bytes begin). A byte is a token of one or two
// hexadecimal digits followed by a blank, ";" or the line's end.
static bool read_data_row(reader_s* r, int16_t* bytnum) {
    const char* line = r->line;
    uint8_t* bufr = r->bufr;
    int offset = 0;
    int digits = 0;
    for (; digits < 4 && hex_digit_value(line[digits]) >= 0; digits++)
        offset = offset * 16 + hex_digit_value(line[digits]);
    if (digits > 3)
        return false;
    for (int i = digits; i < 4; i++)
        if (!is_blank(line[i]))
            return false;
    *bytnum = static_cast<int16_t>(offset);
    debug_printf("ld:\n%03x ", offset);

    const char* cursor = line + 4;
    for (;;) {
        while (is_blank(*cursor)) cursor++;
        if (*cursor == ';' || is_line_end(*cursor))
            break;
        if (*bytnum >= 512 || *bytnum < 0)
            return false;
        int byteval = 0;
        int length = 0;
        for (; length < 3 && hex_digit_value(cursor[length]) >= 0; length++)
            byteval = byteval * 16 + hex_digit_value(cursor[length]);
        if (length == 0 || length > 2)
            return false;
        char after = cursor[length];
        if (!is_blank(after) && after != ';' && !is_line_end(after))
            return false;
        bufr[*bytnum] = static_cast<uint8_t>(byteval);
        (*bytnum)++;
        cursor += length;
        debug_printf("%02X ", byteval);
    }
    debug_printf(" ([30h]=%02X)\n", bufr[0x30]);
    return true;
}

// Reads the rows of one sector block into bufr, up to an empty line or the end of the file;
// the last data row must end at the sector's last byte.
static bool read_sector_block(reader_s* r) {
    const char* line = r->line;
    memset(r->bufr, 0, sizeof r->bufr);
    int16_t bytnum = 0;
    while (read_line(r)) {
        if (line[0] == '\n' || line[0] == '\0')
            break;
        if (strlen(line) < SHORTEST_BLOCK_LINE)
            return false;
        if (line[0] != '0' && line[0] != '1')
            continue;  // commentary
        if (!read_data_row(r, &bytnum))
            return false;
    }
    return bytnum == 512;
}

static boolean_t fail(const reader_s& r) {
    if (r.read_error != 0)
        printf("ERROR: could not load invalid partition data file: %s\n", strerror(r.read_error));
    else
        printf("ERROR: could not load invalid partition data file\n");
    run_failed = true_c;
    return false_c;
}

// Reads the load file into sectors, with r; current is the drive's geometry to compare the
// header's with, or null for a file looked at on its own (no warnings, no "dbg:" line).
static boolean_t read_partition_data_file(reader_s* r, const geometry_s* current,
                                          saved_sector_s** sectors) {
    if (loadfile == nullptr)
        return false_c;
    const char* line = r->line;
    r->read_error = 0;

    if (!read_line(r) || strstr(line, "HARD DISK PARTITION DATA----") == nullptr)
        return fail(*r);
    do {
        if (!read_line(r))
            return fail(*r);
    } while (strncmp(line, "Drive = ", 8) != 0);
    if (!read_geometry_line(r, current))
        return fail(*r);
    if (current != nullptr)
        printf("dbg: Loaded file has MaxTrack=%d, MaxHead=%d, MaxSector=%d\n", r->rdMaxTrack,
               r->rdMaxHead, r->rdMaxSector);

    int sectors_loaded = 0;
    for (;;) {
        bool found = false;
        while (read_line(r)) {
            if (strncmp(line, "sector=", 7) == 0) {
                found = true;
                break;
            }
        }
        if (!found) {
            if (sectors_loaded > 0 && feof(loadfile) && !ferror(loadfile))
                return true_c;
            return fail(*r);
        }
        if (!read_sector_line(r))
            return fail(*r);
        if (!read_sector_block(r))
            return fail(*r);
        debug_dump_sector(r->bufr, "loaded...  xx,%d,%u,%d):\n", r->rdHead,
                          static_cast<unsigned>(static_cast<uint16_t>(r->rdTrack)), r->rdSector);
        save_sect(sectors, r->rd_logical_sect, r->rdHead, r->rdTrack, r->rdSector, r->bufr);
        sectors_loaded++;
    }
}

boolean_t read_partition_data(const geometry_s& geometry, saved_sector_s** sectors) {
    reader_s r = {};
    return read_partition_data_file(&r, &geometry, sectors);
}

boolean_t read_partition_data_in_its_geometry(saved_sector_s** sectors, geometry_s* file_geometry) {
    reader_s r = {};
    boolean_t loaded = read_partition_data_file(&r, nullptr, sectors);
    if (loaded) {
        *file_geometry = geometry_s();
        file_geometry->int13h8_maxsector = r.rdMaxSector;
        file_geometry->int13h8_maxhead = r.rdMaxHead;
        file_geometry->int13h8_maxtrack = r.rdMaxTrack;
    }
    return loaded;
}
