// The enhanced BIOS: whether it serves the drive (fn 41h), and the drive's geometry and size
// as it reports them (fn 48h), with the checks that the rest of the tool can handle them.
#include <cstdio>
#include <cstring>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "geometry_sources/geometry_sources.h"
#include "session/session.h"

// fn 41h: the signatures passed and returned, and the lowest version that has fn 42h/43h/48h.
static const uint16_t EXTENSIONS_ASK_SIGNATURE = 0x55AA;
static const uint16_t EXTENSIONS_ANSWER_SIGNATURE = 0xAA55;
static const uint8_t EXTENSIONS_MIN_VERSION = 0x21;
static const uint16_t EXTENDED_ACCESS_SUPPORTED = 0x0001;  // CX bit 0

// The fn 48h result buffer, 26 bytes: offsets of its fields.
static const uint16_t DRIVE_PARMS_BYTES = 26;
static const int INFO_SIZE_AT = 0;
static const int FLAGS_AT = 2;
static const int CYLINDERS_AT = 4;
static const int HEADS_AT = 8;
static const int SEC_PER_TRACK_AT = 12;
static const int SEC_TOTAL_LSW_AT = 16;
static const int SEC_TOTAL_MSW_AT = 20;
static const int SECTOR_SIZE_AT = 24;

// Bits of the fn 48h flags.
static const uint16_t FLAG_DMA_BOUNDARY_HANDLED = 0x0001;
static const uint16_t FLAG_CHS_VALID = 0x0002;
static const uint16_t FLAG_REMOVABLE = 0x0004;
static const uint16_t FLAG_CHANGE_LINE = 0x0010;
static const uint16_t FLAG_NO_MEDIA = 0x0040;

// The geometry assumed when the BIOS cannot tell its C/H/S.
static const uint32_t ASSUMED_HEADS = 255;
static const uint32_t ASSUMED_SEC_PER_TRACK = 63;

// Heads or sectors per track from here on do not fit the tool's 16-bit signed numbers.
static const uint32_t HUGE_GEOMETRY_VALUE = 32768;
static const uint16_t SUPPORTED_SECTOR_BYTES = 512;
// The sector sizes a drive may have: a table is the first 512 bytes of its sector.
static const uint16_t LARGEST_SECTOR_BYTES = 4096;

static bool sector_size_usable(uint16_t sector_size) {
    return sector_size >= SUPPORTED_SECTOR_BYTES && sector_size <= LARGEST_SECTOR_BYTES &&
           (sector_size & (sector_size - 1)) == 0;
}

boolean_t check_extensions_present_41h(int16_t drive) {
    bios_regs_t r = {};
    set_ah(r, 0x41);
    r.bx = EXTENSIONS_ASK_SIGNATURE;
    set_dl(r, static_cast<uint8_t>(drive));
    bios_int13h(r);
    return to_boolean(!r.carry && r.bx == EXTENSIONS_ANSWER_SIGNATURE &&
                      reg_ah(r) >= EXTENSIONS_MIN_VERSION &&
                      (r.cx & EXTENDED_ACCESS_SUPPORTED) != 0);
}

// The drive's size in millions of bytes, to the nearest whole number, printed in MB below
// 1000 and in GB with one decimal above. The sum is taken in 64 bits, so that a drive of
// nearly 2^32 sectors does not wrap round to a few megabytes.
// Sectors larger than 512 bytes count as that many 512-byte sectors.
static void print_drive_size(uint64_t sec_total) {
    uint64_t mb = (sec_total + 976) / 1953;
    if (mb < 1000) {
        printf(" (%d MB)", static_cast<int>(mb));
        return;
    }
    uint64_t gb = (mb + 50) / 100;
    int tenths = static_cast<int>(gb % 10);
    gb /= 10;
    printf(" (%ld.%d GB)", static_cast<long>(gb), tenths);
}

// The fields of the fn 48h result buffer.
struct drive_parms_s {
    uint16_t flags;
    uint32_t cylinders, heads, sec_per_track;
    uint32_t sec_total_lsw, sec_total_msw;
    uint16_t sector_size;
    uint64_t sec_total;
};

// Ends the run on a call that cannot be made: a drive number that is no drive's, or no EBIOS.
static void check_drive_parms_call(const geometry_s& geometry, int16_t drive) {
    if ((drive & ~0x8F) != 0) {
        printf("ERR: bad parameter to ebios_get_drive_parms(0x%02X,,,,,)\n", hex16(drive));
        fatal_exit(2);
    }
    if (!geometry.extended_BIOS) {
        printf("ERROR: No EBIOS, LBA disk access unavailable\n");
        fatal_exit(2);
    }
}

// Calls fn 48h for the drive and decodes its buffer into p. False, with the BIOS's status in
// AH, when the call fails (carry set).
static bool call_get_drive_parms(int16_t drive, drive_parms_s* p, int16_t* status) {
    uint8_t bufr[DRIVE_PARMS_BYTES];
    memset(bufr, 0, sizeof bufr);
    put_le16(bufr + INFO_SIZE_AT, DRIVE_PARMS_BYTES);
    bios_regs_t r = {};
    set_ah(r, 0x48);
    set_dl(r, static_cast<uint8_t>(drive));
    far_ptr_t far_bufr = pc_far_ptr(bufr, sizeof bufr);
    r.ds = far_seg(far_bufr);
    r.si = far_off(far_bufr);
    bios_int13h(r);
    if (r.carry) {
        *status = reg_ah(r);
        return false;
    }

    p->flags = get_le16(bufr + FLAGS_AT);
    p->cylinders = get_le32(bufr + CYLINDERS_AT);
    p->heads = get_le32(bufr + HEADS_AT);
    p->sec_per_track = get_le32(bufr + SEC_PER_TRACK_AT);
    p->sec_total_lsw = get_le32(bufr + SEC_TOTAL_LSW_AT);
    p->sec_total_msw = get_le32(bufr + SEC_TOTAL_MSW_AT);
    p->sector_size = get_le16(bufr + SECTOR_SIZE_AT);
    p->sec_total = (static_cast<uint64_t>(p->sec_total_msw) << 32) | p->sec_total_lsw;
    return true;
}

// Prints what fn 48h returned; where it gives no C/H/S, takes the assumed heads and sectors
// per track.
static void report_drive_parms(drive_parms_s* p) {
    printf("Int 13h, Fn 48h returned rc=0, flags=%04Xh,\n", p->flags);
    printf("sect/drive=%lX%08lXh", static_cast<unsigned long>(p->sec_total_msw),
           static_cast<unsigned long>(p->sec_total_lsw));
    if (sector_size_usable(p->sector_size)) {
        printf("=%llu", static_cast<unsigned long long>(p->sec_total));
        print_drive_size(p->sec_total * (p->sector_size / SUPPORTED_SECTOR_BYTES));
    }
    printf(",\n");

    if ((p->flags & FLAG_CHS_VALID) == 0) {
        p->heads = ASSUMED_HEADS;
        p->sec_per_track = ASSUMED_SEC_PER_TRACK;
    } else {
        printf("cylinders=%lu", static_cast<unsigned long>(p->cylinders));
        printf(" heads=%lu", static_cast<unsigned long>(p->heads));
        printf(" sect/tk=%lu ", static_cast<unsigned long>(p->sec_per_track));
    }
    printf("bytes/sect=%d.\n", static_cast<int16_t>(p->sector_size));
    if ((p->flags & FLAG_DMA_BOUNDARY_HANDLED) == 0)
        printf("Warning: DMA boundary errors are possible with this EBIOS.\n");
}

// Ends the run on a geometry or sector size the tool cannot handle. A drive of 2^32 sectors
// or more is examined: its MBR reaches the first 2^32 of them.
static void refuse_huge_geometry(const drive_parms_s& p) {
    if (p.heads >= HUGE_GEOMETRY_VALUE || p.sec_per_track >= HUGE_GEOMETRY_VALUE ||
        !sector_size_usable(p.sector_size)) {
        printf(
            "ERROR: We can't handle this huge drive geometry:\n"
            "%lu heads, %lu sectors/track, %d bytes/sector, %lX%08lXh total sectors.\n",
            static_cast<unsigned long>(p.heads), static_cast<unsigned long>(p.sec_per_track),
            static_cast<int16_t>(p.sector_size), static_cast<unsigned long>(p.sec_total_msw),
            static_cast<unsigned long>(p.sec_total_lsw));
        fatal_exit(2);
    }
}

// The cylinders of a drive whose C/H/S the EBIOS does not give: its size over the assumed
// heads and sectors per track.
static void assume_cylinders(drive_parms_s* p) {
    uint64_t cylinders64 = p->sec_total / (p->heads * p->sec_per_track);
    p->cylinders = cylinders64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cylinders64);
    printf(
        "Warning: EBIOS Int 13h / Fn 48h couldn't get C/H/S info.\n"
        "Assuming C/H/S = %lu/254/63\n",
        static_cast<unsigned long>(p->cylinders));
}

// Notes a removable-media drive; ends the run when it holds no media.
static void check_removable_media(uint16_t flags) {
    if ((flags & FLAG_REMOVABLE) == 0)
        return;
    if ((flags & FLAG_CHANGE_LINE) != 0)
        printf("Note: this is a removable-media drive.\n");
    else
        printf("Warning: this is a removable-media drive, but with no change-line support.\n");
    if ((flags & FLAG_NO_MEDIA) != 0) {
        printf("Error: there is no media in the drive!  Aborting...\n");
        fatal_exit(1);
    }
}

int16_t ebios_get_drive_parms(const geometry_s& geometry, int16_t drive, uint32_t* cylinders,
                              uint16_t* heads, uint16_t* sectors, uint32_t* disk_size,
                              uint64_t* total_sectors, uint32_t* sector_bytes) {
    check_drive_parms_call(geometry, drive);
    drive_parms_s p = {};
    int16_t status = 0;
    if (!call_get_drive_parms(drive, &p, &status))
        return status;
    report_drive_parms(&p);
    refuse_huge_geometry(p);
    if ((p.flags & FLAG_CHS_VALID) == 0)
        assume_cylinders(&p);
    check_removable_media(p.flags);

    if (cylinders != nullptr)
        *cylinders = p.cylinders;
    if (heads != nullptr)
        *heads = static_cast<uint16_t>(p.heads);
    if (sectors != nullptr)
        *sectors = static_cast<uint16_t>(p.sec_per_track);
    if (disk_size != nullptr)
        *disk_size = p.sec_total_msw != 0 ? 0xFFFFFFFFu : p.sec_total_lsw;
    if (total_sectors != nullptr)
        *total_sectors = p.sec_total;
    if (sector_bytes != nullptr)
        *sector_bytes = p.sector_size;
    return 0;
}
