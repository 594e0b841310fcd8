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
// How the commentary of a GPT sector's block begins, on the line after its sector line.
static const char GPT_BLOCK_MARK[] = "; GPT ";

namespace {

// One reading of the load file: the line in hand, the sector block being assembled, the
// header's geometry and the address of the current sector line.
struct reader_s {
    FILE* in;  // the file read
    char line[258];
    uint8_t bufr[4096];          // a GPT sector of a drive of 4096-byte sectors; tables use 512
    uint32_t block_bytes;        // the size of the block being read: 512, or the file's sector size
    uint32_t file_sector_bytes;  // the SectorBytes line of the header; 512 without one
    int16_t rdMaxSector, rdMaxHead, rdMaxTrack;
    uint64_t rd_logical_sect;  // 64 bits for a GPT sector; a chain table's must fit 32
    int16_t rdTrack, rdHead, rdSector;
    int read_error;  // the system's reason when reading the file failed; 0: none
    bool gpt_block;  // the block's first line is the commentary of a GPT sector
};

}  // namespace

// Reads the next line (or piece of a long line) into line; false at the end of the file or
// on a read error. A carriage return before the newline is dropped, so DOS files read as
// they were written.
static bool read_line(reader_s* r) {
    char* line = r->line;
    errno = 0;
    if (fgets(line, LINE_PIECE_CHARS + 1, r->in) == nullptr) {
        if (ferror(r->in))
            r->read_error = errno;
        return false;
    }
    size_t n = strlen(line);
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
        line[n - 2] = '\n';
        line[n - 1] = '\0';
    } else if (n >= 1 && line[n - 1] == '\r') {
        // The piece ended on the carriage return; its newline, if any, comes next.
        int c = getc(r->in);
        if (c == '\n') {
            line[n - 1] = '\n';
        } else if (c == EOF) {
            line[n - 1] = '\0';
        } else {
            ungetc(c, r->in);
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

// Reads an unsigned decimal number of at most 64 bits.
static bool parse_ulonglong(const char* p, uint64_t* value) {
    while (is_blank(*p)) p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    uint64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    if (!number_ends_cleanly(p))
        return false;
    *value = v;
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
    if (!parse_ulonglong(r->line + strlen("sector="), &r->rd_logical_sect))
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
    for (; digits < 5 && hex_digit_value(line[digits]) >= 0; digits++)
        offset = offset * 16 + hex_digit_value(line[digits]);
    // Four digits only in a block larger than 512 bytes ("%04X  "), whose bytes begin after
    // them.
    int most_digits = r->block_bytes > 512 ? 4 : 3;
    if (digits > most_digits)
        return false;
    int bytes_begin = most_digits + 1;
    for (int i = digits; i < bytes_begin; i++)
        if (!is_blank(line[i]))
            return false;
    *bytnum = static_cast<int16_t>(offset);
    debug_printf("ld:\n%03x ", offset);

    const char* cursor = line + bytes_begin;
    for (;;) {
        while (is_blank(*cursor)) cursor++;
        if (*cursor == ';' || is_line_end(*cursor))
            break;
        if (*bytnum >= static_cast<int32_t>(r->block_bytes) || *bytnum < 0)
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
// A block of the GPT's part (in_gpt: it has begun; else a block at LBA 1 whose first line
// is a GPT sector's commentary begins it) holds a whole sector of the file's size.
static bool read_sector_block(reader_s* r, bool in_gpt) {
    const char* line = r->line;
    memset(r->bufr, 0, sizeof r->bufr);
    int16_t bytnum = 0;
    bool first_line = true;
    r->gpt_block = false;
    r->block_bytes = in_gpt ? r->file_sector_bytes : 512;
    while (read_line(r)) {
        if (line[0] == '\n' || line[0] == '\0')
            break;
        if (first_line && strncmp(line, GPT_BLOCK_MARK, 6) == 0) {
            r->gpt_block = true;
            if (r->rd_logical_sect == 1)
                r->block_bytes = r->file_sector_bytes;
        }
        first_line = false;
        if (strlen(line) < SHORTEST_BLOCK_LINE)
            return false;
        if (line[0] != '0' && line[0] != '1')
            continue;  // commentary
        if (!read_data_row(r, &bytnum))
            return false;
    }
    return bytnum == static_cast<int32_t>(r->block_bytes);
}

// The header's "SectorBytes = N" line: the size of the drive's sectors the file was saved
// from (512, 1024, 2048 or 4096).
static bool read_sector_bytes_line(reader_s* r) {
    uint64_t bytes = 0;
    if (!parse_ulonglong(r->line + 14, &bytes))
        return false;
    if (bytes != 512 && bytes != 1024 && bytes != 2048 && bytes != 4096)
        return false;
    r->file_sector_bytes = static_cast<uint32_t>(bytes);
    return true;
}

// Gives the file's GPT sectors their roles by their order; false after saying so when they
// are not in the order -S writes them.
static bool give_gpt_roles(file_gpt_s* gpt) {
    if (gpt->sectors.empty() || gpt_roles_by_position(&gpt->sectors))
        return true;
    printf(
        "Error: the GPT sectors of the file (sector=1 and those after it) are not the primary "
        "header, the primary entry array, the backup entry array and the backup header, in that "
        "order.\n");
    return false;
}

// The most GPT sectors a file of sectors of sector_bytes holds: two copies of the largest GPT
// the tool reads, each a header and an entry array of GPT_ARRAY_BYTES_MAX.
static size_t most_gpt_sectors(uint32_t sector_bytes) {
    uint64_t array_sectors = (GPT_ARRAY_BYTES_MAX + sector_bytes - 1) / sector_bytes;
    return static_cast<size_t>(2 * (1 + array_sectors));
}

static boolean_t fail(const reader_s& r) {
    if (r.read_error != 0)
        printf("ERROR: could not load invalid partition data file: %s\n", strerror(r.read_error));
    else
        printf("ERROR: could not load invalid partition data file\n");
    run_failed = true_c;
    return false_c;
}

// Reads the file r->in into sectors, with r; current is the drive's geometry to compare the
// header's with, or null for a file looked at on its own (no warnings, no "dbg:" line).
static boolean_t read_partition_data_file(reader_s* r, const geometry_s* current,
                                          saved_sector_s** sectors, file_gpt_s* gpt) {
    if (r->in == nullptr)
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
    bool in_gpt = false;  // from the first block at LBA 1 on: the GPT's sectors
    r->file_sector_bytes = 512;
    for (;;) {
        bool found = false;
        while (read_line(r)) {
            if (strncmp(line, "sector=", 7) == 0) {
                found = true;
                break;
            }
            if (sectors_loaded == 0 && strncmp(line, "SectorBytes = ", 14) == 0 &&
                !read_sector_bytes_line(r))
                return fail(*r);
        }
        if (sectors_loaded == 0 && current != nullptr &&
            r->file_sector_bytes != current->sector_bytes) {
            printf(
                "ERROR: the file was saved from a drive of %lu-byte sectors; this drive's are "
                "%lu bytes, so it is not loaded.\n",
                static_cast<unsigned long>(r->file_sector_bytes),
                static_cast<unsigned long>(current->sector_bytes));
            run_failed = true_c;
            return false_c;
        }
        if (!found) {
            if (sectors_loaded > 0 && feof(r->in) && !ferror(r->in))
                return give_gpt_roles(gpt) ? true_c : fail(*r);
            return fail(*r);
        }
        if (!read_sector_line(r))
            return fail(*r);
        if (!read_sector_block(r, in_gpt))
            return fail(*r);
        in_gpt = in_gpt || (r->rd_logical_sect == 1 && r->gpt_block);
        if (!in_gpt && r->rd_logical_sect > 0xFFFFFFFFu)
            return fail(*r);
        debug_dump_sector(r->bufr, "loaded...  xx,%d,%u,%d):\n", r->rdHead,
                          static_cast<unsigned>(static_cast<uint16_t>(r->rdTrack)), r->rdSector);
        if (in_gpt && gpt->sectors.size() >= most_gpt_sectors(r->file_sector_bytes)) {
            // Refused at once, before a file of a million blocks is loaded and written.
            printf(
                "Error: the file holds more than %lu GPT sectors (sector=%llu is one more), the "
                "most that two copies of the largest GPT this tool reads hold: a header and an "
                "entry array of %lu bytes each.\n",
                static_cast<unsigned long>(most_gpt_sectors(r->file_sector_bytes)),
                static_cast<unsigned long long>(r->rd_logical_sect),
                static_cast<unsigned long>(GPT_ARRAY_BYTES_MAX));
            return fail(*r);
        }
        if (in_gpt) {
            gpt_sector_s s;
            s.lba = r->rd_logical_sect;
            s.role = gpt_role_mbr_c;  // until the order gives it one
            s.index = 0;
            s.bytes.assign(r->bufr, r->bufr + r->block_bytes);
            gpt->sectors.push_back(s);
            gpt->lines.push_back({r->rdTrack, r->rdHead, r->rdSector});
        } else {
            save_sect(sectors, static_cast<uint32_t>(r->rd_logical_sect), r->rdHead, r->rdTrack,
                      r->rdSector, r->bufr);
        }
        sectors_loaded++;
    }
}

boolean_t read_partition_data(FILE* in, const geometry_s& geometry, saved_sector_s** sectors,
                              file_gpt_s* gpt) {
    reader_s r = {};
    r.in = in;
    file_gpt_s passed_over;
    return read_partition_data_file(&r, &geometry, sectors, gpt != nullptr ? gpt : &passed_over);
}

boolean_t read_partition_data_in_its_geometry(FILE* in, saved_sector_s** sectors,
                                              geometry_s* file_geometry, file_gpt_s* gpt) {
    reader_s r = {};
    r.in = in;
    file_gpt_s passed_over;
    boolean_t loaded =
        read_partition_data_file(&r, nullptr, sectors, gpt != nullptr ? gpt : &passed_over);
    if (loaded) {
        *file_geometry = geometry_s();
        file_geometry->int13h8_maxsector = r.rdMaxSector;
        file_geometry->int13h8_maxhead = r.rdMaxHead;
        file_geometry->int13h8_maxtrack = r.rdMaxTrack;
    }
    return loaded;
}
