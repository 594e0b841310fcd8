// The partition data file writer (-S, -F): a header, then one block per saved sector with
// every byte in hexadecimal and each table entry followed by its report.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

static const int BOOT_CODE_BYTES = 446;
static const int BYTES_PER_ROW = 24;
static const int ENDING_MARKER_BYTE = 431;  // last byte of the row at offset 198h

static void write_header(FILE* out, const geometry_s& geometry, int16_t drive, boolean_t fixed) {
    fprintf(out, "----%s HARD DISK PARTITION DATA----\n", fixed ? "FIXED" : "SAVED");
    fprintf(out, "TABULYNX.EXE v.%s, written by the tabulynx partition table tool\n", version);
    fprintf(out, "\n");
    fprintf(out, "Drive = %02X, MaxSector = %d, MaxHead = %d, MaxTrack = %d\n", hex16(drive),
            geometry.int13h8_maxsector, geometry.int13h8_maxhead, geometry.int13h8_maxtrack);
    // The drive's size, where the EBIOS reported one: the geometry above stops at cylinder
    // 1023 on large drives. Commentary for the reader; tabulynx-map scales its picture by it.
    // The 32-bit size stops at FFFFFFFFh; a drive of 2^32 sectors or more records its full count.
    if (geometry.int13h48_disksize != 0) {
        uint64_t size = geometry.int13h48_disksize;
        if (size == UINT32_MAX && geometry.total_sectors > size)
            size = geometry.total_sectors;
        fprintf(out, "TotalSectors = %llu (the drive's size by EBIOS Int 13h, Fn 48h)\n",
                static_cast<unsigned long long>(size));
    }
    // A drive of larger sectors: its tables are the first 512 bytes of their sectors, its GPT
    // sectors whole. Files of 512-byte drives say nothing, as they always did.
    if (geometry.sector_bytes != 512)
        fprintf(out, "SectorBytes = %lu (the drive's sector size)\n",
                static_cast<unsigned long>(geometry.sector_bytes));
    fprintf(out, "\n");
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
static void write_boot_code(FILE* out, const uint8_t* bufr) {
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
    fwrite(rows, 1, static_cast<size_t>(p - rows), out);
    fputs(caption2L, out);
}

// One entry row up to its ";": the offset and the 16 bytes, each followed by a blank.
static void write_entry_bytes(FILE* out, const uint8_t* bufr, int offset) {
    char row[64];
    char* p = put_offset(row, static_cast<unsigned>(offset));
    for (int i = 0; i < 16; i++) {
        p = put_hex2(p, bufr[offset + i]);
        *p++ = ' ';
    }
    *p++ = ';';
    fwrite(row, 1, static_cast<size_t>(p - row), out);
}

// gpt_disk: the file holds the GPT too; the MBR's EEh entry is then commented as the report
// shows it, its C/H/S not judged.
static void write_sector_block(FILE* out, const geometry_s& geometry,
                               uint32_t start_of_first_extended, int16_t table_number,
                               const saved_sector_s* node, boolean_t gpt_disk) {
    fprintf(out, "sector=%lu (c=%d, h=%d, s=%d)\n", static_cast<unsigned long>(node->logical_sect),
            node->track, node->head, node->sect);
    uint8_t bufr[512];
    saved_sector_bytes(node, bufr);
    write_boot_code(out, bufr);

    // The entry reports place the entries from the node's own sector.
    table_cursor_s cursor = {node->logical_sect, start_of_first_extended};
    for (int pnum = 0; pnum < 4; pnum++) {
        write_entry_bytes(out, bufr, PARTTABLE_OFFSET + 16 * pnum);
        print_saved_table_entry(out, geometry, cursor, table_number, &node->table.part[pnum],
                                gpt_disk);
    }
    fprintf(out, "1FE  %02X %02X\n\n", bufr[510], bufr[511]);
}

gpt_line_address_s gpt_line_address(const geometry_s& geometry, uint64_t lba) {
    gpt_line_address_s a = {0, 0, 0};
    uint32_t spc = sect_per_cyl(geometry);
    if (lba > 0xFFFFFFFFu || spc == 0 || lba / spc > 32767)
        return a;
    uint16_t track, head, sect;
    calc_T_H_S(geometry, static_cast<uint32_t>(lba), &track, &head, &sect);
    a.track = static_cast<int16_t>(track);
    a.head = static_cast<int16_t>(head);
    a.sect = static_cast<int16_t>(sect);
    return a;
}

// A GPT sector's block: its line, then its commentary and rows (the decoded header or
// entries).
static void write_gpt_block(FILE* out, const geometry_s& geometry, const gpt_sectors_t& gpt,
                            size_t which) {
    gpt_line_address_s a = gpt_line_address(geometry, gpt[which].lba);
    fprintf(out, "sector=%llu (c=%d, h=%d, s=%d)\n",
            static_cast<unsigned long long>(gpt[which].lba), a.track, a.head, a.sect);
    write_gpt_sector_rows(out, gpt, which, static_cast<uint32_t>(gpt[which].bytes.size()));
}

int write_partition_file(FILE* out, const geometry_s& geometry, uint32_t start_of_first_extended,
                         int16_t drive, const saved_sector_s* sectors, boolean_t fixed,
                         const gpt_sectors_t* gpt) {
    errno = 0;
    write_header(out, geometry, drive, fixed);
    int16_t table_number = 0;
    boolean_t gpt_disk = to_boolean(gpt != nullptr && !gpt->empty());
    for (const saved_sector_s* node = sectors; node != nullptr; node = node->next) {
        table_number++;
        write_sector_block(out, geometry, start_of_first_extended, table_number, node, gpt_disk);
    }
    if (gpt != nullptr)
        for (size_t i = 0; i < gpt->size(); i++) write_gpt_block(out, geometry, *gpt, i);
    if (fflush(out) != 0 || ferror(out))
        return errno != 0 ? errno : -1;
    return 0;
}

boolean_t write_partition_data(const pdfile_s& save, boolean_t fixed, const geometry_s& geometry,
                               uint32_t start_of_first_extended, int16_t drive,
                               const saved_sector_s* sectors, const gpt_sectors_t* gpt) {
    if (save.file == nullptr)
        return false_c;
    // A short file must not pass for a complete copy of the tables.
    int err = write_partition_file(save.file, geometry, start_of_first_extended, drive, sectors,
                                   fixed, gpt);
    if (err != 0) {
        printf("ERROR: could not write '%s'%s%s\n", escaped_text(save.name).c_str(),
               err > 0 ? ": " : "", err > 0 ? strerror(err) : "");
        run_failed = true_c;
        return false_c;
    }
    return true_c;
}
