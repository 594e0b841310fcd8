// The geometry translations of the virtual BIOS: the drive's own geometry from its size (the
// ATA convention), the logical geometry its CHS calls use (none, large, LBA-assisted, revised
// bit-shift, Type 3), and the standard diskette formats.
#include "pc/internal.h"

namespace {

// The ATA convention for a disk without a given geometry: 16 heads, 63 sectors.
chs_counts_t default_physical(uint64_t total) {
    uint64_t c = total / 1008;
    if (c < 2)
        c = 2;
    if (c > 16383)
        c = 16383;
    return {static_cast<uint32_t>(c), 16, 63};
}

chs_counts_t translate_lba(uint64_t total) {
    if (total > 1024ull * 255 * 63)
        return {1024, 255, 63};
    uint64_t t = total / 63;
    uint64_t h = t / 1024;
    uint32_t heads = h > 128 ? 255 : h > 64 ? 128 : h > 32 ? 64 : h > 16 ? 32 : 16;
    return {static_cast<uint32_t>(t / heads), heads, 63};
}

chs_counts_t translate_large(chs_counts_t g) {
    while (g.c > 1024) {
        g.c >>= 1;
        g.h <<= 1;
        if (g.h > 127)
            break;
    }
    return g;
}

chs_counts_t translate_rechs(chs_counts_t g) {
    if (g.h == 16) {
        g.c = g.c * 16 / 15;
        g.h = 15;
    }
    return translate_large(g);
}

bool fits_standard_chs(chs_counts_t g) {
    return g.c <= 1024 && g.h <= 16 && g.s <= 63;
}

// Diskette formats by image size.
bool diskette_geometry(uint64_t bytes, chs_counts_t* g) {
    switch (bytes) {
        case 368640:
            *g = {40, 2, 9};
            return true;
        case 737280:
            *g = {80, 2, 9};
            return true;
        case 1228800:
            *g = {80, 2, 15};
            return true;
        case 1474560:
            *g = {80, 2, 18};
            return true;
        case 2949120:
            *g = {80, 2, 36};
            return true;
        default:
            return false;
    }
}

// The geometry given in the machine file; given as heads and sectors alone, its cylinders
// follow from the size (at least 1; the clip to what the registers carry comes after).
chs_counts_t given_geometry(const drive_config_t& cfg, uint64_t total_sectors) {
    chs_counts_t g = {cfg.geometry_c, cfg.geometry_h, cfg.geometry_s};
    if (g.c == 0) {
        uint64_t c = total_sectors / (static_cast<uint64_t>(g.h) * g.s);
        g.c = c < 1 ? 1 : c > 65535 ? 65535 : static_cast<uint32_t>(c);
    }
    return g;
}

}  // namespace

void settle_vdrive_geometry(vdrive_t& d) {
    const drive_config_t& cfg = d.cfg;
    uint64_t total_sectors = d.store.total_sectors;
    d.type3 = cfg.translation == translation_t::type3;
    if (d.diskette) {
        if (cfg.has_geometry) {
            d.logical = given_geometry(cfg, total_sectors);
        } else if (!diskette_geometry(total_sectors * d.store.sector_bytes, &d.logical)) {
            d.logical = {80, 2, 18};
        }
        d.physical = d.logical;
        return;
    }
    // A geometry the image records stands where the machine file gives none: the drive's
    // own as physical, its BIOS's as the logical one unless a translation is named.
    if (cfg.has_physical)
        d.physical = {cfg.physical_c, cfg.physical_h, cfg.physical_s};
    else if (d.store.has_recorded_physical)
        d.physical = d.store.recorded_physical;
    else
        d.physical = default_physical(total_sectors);
    if (cfg.has_geometry) {
        d.logical = given_geometry(cfg, total_sectors);
    } else if (d.store.has_recorded_bios && cfg.translation == translation_t::automatic) {
        d.logical = d.store.recorded_bios;
    } else if (d.type3) {
        d.logical = d.physical;
        if (d.logical.h > 64)
            d.logical.h = 64;
    } else if (cfg.translation == translation_t::none) {
        d.logical = d.physical;
    } else if (cfg.translation == translation_t::lba) {
        d.logical = translate_lba(total_sectors);
    } else if (cfg.translation == translation_t::large) {
        d.logical = translate_large(d.physical);
    } else if (cfg.translation == translation_t::rechs) {
        d.logical = translate_rechs(d.physical);
    } else {
        d.logical = fits_standard_chs(d.physical) ? d.physical : translate_lba(total_sectors);
    }
    // What the registers can carry: a Type 3 BIOS 4096 cylinders of at most 64 heads, any
    // other 1024 cylinders of at most 255 heads, or of 256 when the geometry is given (fn 08h
    // DH FFh, the table's heads byte 0).
    uint32_t limit = d.type3 ? 4096 : 1024;
    uint32_t head_limit = d.type3 ? 64 : cfg.has_geometry ? 256 : 255;
    if (d.logical.c > limit)
        d.logical.c = limit;
    if (d.logical.c < 1)
        d.logical.c = 1;  // an image of less than a track under lba: fn 08h reports cylinder 0
    if (d.logical.h > head_limit)
        d.logical.h = head_limit;
}

uint64_t lba_of(const vdrive_t& d, uint32_t c, uint32_t h, uint32_t s) {
    return (static_cast<uint64_t>(c) * d.logical.h + h) * d.logical.s + s - 1;
}

bool pc_diskette_size_known(uint64_t bytes) {
    chs_counts_t g;
    return diskette_geometry(bytes, &g);
}
