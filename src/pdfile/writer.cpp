// The partition data file writer (-S, -F): a header, then one block per saved sector with
// every byte in hexadecimal and each table entry followed by its report.
#include <cstdio>
#include <cstring>

#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

static const int BOOT_CODE_BYTES = 446;
static const int BYTES_PER_ROW = 24;
static const int ENDING_MARKER_BYTE = 431;  // last byte of the row at offset 198h

static void write_header(int16_t drive) {
    fprintf(savefile, "----%s HARD DISK PARTITION DATA----\n", fixit ? "FIXED" : "SAVED");
    fprintf(savefile, "TABULYNX.EXE v.%s, written by the tabulynx partition table tool\n", version);
    fprintf(savefile, "\n");
    fprintf(savefile, "Drive = %02X, MaxSector = %d, MaxHead = %d, MaxTrack = %d\n", hex16(drive),
            int13h8_maxsector, int13h8_maxhead, int13h8_maxtrack);
    fprintf(savefile, "\n");
}

static const char HEX_DIGITS[] = "0123456789ABCDEF";

// Appends v as "%02X" would print it.
static char* put_hex2(char* p, unsigned v) {
    *p++ = HEX_DIGITS[(v >> 4) & 0xF];
    *p++ = HEX_DIGITS[v & 0xF];
    return p;
}

// Appends a row offset as "%03X  " would print it.
static char* put_offset(char* p, unsigned offset) {
    *p++ = HEX_DIGITS[(offset >> 8) & 0xF];
    p = put_hex2(p, offset & 0xFF);
    *p++ = ' ';
    *p++ = ' ';
    return p;
}

// Bytes 0 to 445 in rows of 24, the last row of 14 ending with the caption; the rows are made
// in a buffer and written at once.
static void write_boot_code(const uint8_t* bufr) {
    static const char marker[] = "  ;____ending_____";
    static const char caption_lead[] = "      ;";
    char rows[2048];
    char* p = rows;
    for (int bytenum = 0; bytenum < BOOT_CODE_BYTES; bytenum++) {
        if (bytenum % BYTES_PER_ROW == 0)
            p = put_offset(p, static_cast<unsigned>(bytenum));
        p = put_hex2(p, bufr[bytenum]);
        if (bytenum % BYTES_PER_ROW == BYTES_PER_ROW - 1) {
            if (bytenum == ENDING_MARKER_BYTE) {
                memcpy(p, marker, sizeof marker - 1);
                p += sizeof marker - 1;
            }
            *p++ = '\n';
        } else {
            *p++ = ' ';
        }
    }
    memcpy(p, caption_lead, sizeof caption_lead - 1);
    p += sizeof caption_lead - 1;
    fwrite(rows, 1, static_cast<size_t>(p - rows), savefile);
    fputs(caption2L, savefile);
}

// One entry row up to its ";": the offset and the 16 bytes, each followed by a blank.
static void write_entry_bytes(const uint8_t* bufr, int offset) {
    char row[64];
    char* p = put_offset(row, static_cast<unsigned>(offset));
    for (int i = 0; i < 16; i++) {
        p = put_hex2(p, bufr[offset + i]);
        *p++ = ' ';
    }
    *p++ = ';';
    fwrite(row, 1, static_cast<size_t>(p - row), savefile);
}

static void write_sector_block(int16_t table_number, saved_sector_s* node) {
    fprintf(savefile, "sector=%lu (c=%d, h=%d, s=%d)\n",
            static_cast<unsigned long>(node->logical_sect), node->track, node->head, node->sect);
    uint8_t bufr[512];
    saved_sector_bytes(node, bufr);
    write_boot_code(bufr);

    // The entry reports compute absolute sectors from the walk's cursor.
    partition_logical_sect = node->logical_sect;
    pt = &node->table;
    for (int pnum = 0; pnum < 4; pnum++) {
        write_entry_bytes(bufr, PARTTABLE_OFFSET + 16 * pnum);
        print_table_entry(savefile, table_number, &pt->part[pnum]);
    }
    fprintf(savefile, "1FE  %02X %02X\n\n", bufr[510], bufr[511]);
}

void write_partition_data(int16_t drive, saved_sector_s* sectors) {
    if (savefile == nullptr)
        return;
    write_header(drive);
    int16_t table_number = 0;
    for (saved_sector_s* node = sectors; node != nullptr; node = node->next) {
        table_number++;
        write_sector_block(table_number, node);
    }
    // A short file must not pass for a complete copy of the tables.
    if (fflush(savefile) != 0 || ferror(savefile)) {
        printf("ERROR: could not write '%s'\n", savefilename != nullptr ? savefilename : "");
    }
}
