// The partition data file writer (-S, -F): a header, then one block per saved sector with
// every byte in hexadecimal and each table entry followed by its report.
#include <cstdio>

#include "driver/driver.h"
#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"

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

// Bytes 0 to 445 in rows of 24, the last row of 14 ending with the caption.
static void write_boot_code(const uint8_t* bufr) {
    for (int bytenum = 0; bytenum < BOOT_CODE_BYTES; bytenum++) {
        if (bytenum % BYTES_PER_ROW == 0)
            fprintf(savefile, "%03X  ", bytenum);
        fprintf(savefile, "%02X", bufr[bytenum]);
        if (bytenum % BYTES_PER_ROW == BYTES_PER_ROW - 1) {
            if (bytenum == ENDING_MARKER_BYTE)
                fprintf(savefile, "  ;____ending_____");
            fprintf(savefile, "\n");
        } else {
            fprintf(savefile, " ");
        }
    }
    fprintf(savefile, "      ;%s", caption2L);
}

static void write_sector_block(int16_t table_number, saved_sector_s* node) {
    fprintf(savefile, "sector=%lu (c=%d, h=%d, s=%d)\n",
            static_cast<unsigned long>(node->logical_sect), node->track, node->head, node->sect);
    write_boot_code(node->bufr);

    // The entry reports compute absolute sectors from the walk's cursor.
    partition_logical_sect = node->logical_sect;
    pt = table_in(node->bufr);
    for (int pnum = 0; pnum < 4; pnum++) {
        int offset = PARTTABLE_OFFSET + 16 * pnum;
        fprintf(savefile, "%03X  ", offset);
        for (int i = 0; i < 16; i++) fprintf(savefile, "%02X ", node->bufr[offset + i]);
        fprintf(savefile, ";");
        print_table_entry(savefile, table_number, &pt->part[pnum]);
    }
    fprintf(savefile, "1FE  %02X %02X\n\n", node->bufr[510], node->bufr[511]);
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
