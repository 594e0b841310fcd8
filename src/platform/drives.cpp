// The virtual PC's drives and its int 13h disk services over image files and block devices.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/internal.h"

namespace {

struct chs_t {
    uint32_t c, h, s;
};

struct vdrive_t {
    bool attached = false;
    drive_config_t cfg;
    int fd = -1;
    bool usable = false;  // opened (or held in memory), with its geometry settled
    bool writable = false;
    uint8_t open_status = DISK_RET_SUCCESS;  // AAh when the image could not be opened
    std::string open_error;                  // the reason, told once
    bool complained = false;
    uint64_t total_sectors = 0;
    uint32_t sector_bytes = 512;
    bool is_device = false;
    chs_t physical = {0, 0, 0};
    chs_t logical = {0, 0, 0};
    bool type3 = false;
    bool diskette = false;
    std::vector<uint64_t> fault_lbas;  // resolved fault addresses, parallel to cfg.faults
};

const int DRIVE_SLOTS = 256;
vdrive_t drives[DRIVE_SLOTS];
int hard_disk_count = 0;
int diskette_count = 0;
uint64_t sectors_read = 0;
uint64_t sectors_written = 0;

bool is_diskette_number(uint8_t n) { return n < 0x80; }

const char* drive_path_note(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return " (reading a disk needs root or the disk group)";
        default:
            return "";
    }
}

// The ATA convention for a disk without a given geometry: 16 heads, 63 sectors.
chs_t default_physical(uint64_t total) {
    uint64_t c = total / 1008;
    if (c < 2) c = 2;
    if (c > 16383) c = 16383;
    return {static_cast<uint32_t>(c), 16, 63};
}

chs_t translate_lba(uint64_t total) {
    if (total > 1024ull * 255 * 63) return {1024, 255, 63};
    uint64_t t = total / 63;
    uint64_t h = t / 1024;
    uint32_t heads = h > 128 ? 255 : h > 64 ? 128 : h > 32 ? 64 : h > 16 ? 32 : 16;
    return {static_cast<uint32_t>(t / heads), heads, 63};
}

chs_t translate_large(chs_t g) {
    while (g.c > 1024) {
        g.c >>= 1;
        g.h <<= 1;
        if (g.h > 127) break;
    }
    return g;
}

chs_t translate_rechs(chs_t g) {
    if (g.h == 16) {
        g.c = g.c * 16 / 15;
        g.h = 15;
    }
    return translate_large(g);
}

bool fits_standard_chs(chs_t g) { return g.c <= 1024 && g.h <= 16 && g.s <= 63; }

// Diskette formats by image size.
bool diskette_geometry(uint64_t bytes, chs_t* g) {
    switch (bytes) {
        case 368640: *g = {40, 2, 9}; return true;
        case 737280: *g = {80, 2, 9}; return true;
        case 1228800: *g = {80, 2, 15}; return true;
        case 1474560: *g = {80, 2, 18}; return true;
        case 2949120: *g = {80, 2, 36}; return true;
        default: return false;
    }
}

void settle_geometry(vdrive_t& d) {
    const drive_config_t& cfg = d.cfg;
    d.type3 = cfg.translation == "type3";
    if (d.diskette) {
        if (cfg.has_geometry) {
            d.logical = {cfg.geometry_c, cfg.geometry_h, cfg.geometry_s};
        } else if (!diskette_geometry(d.total_sectors * d.sector_bytes, &d.logical)) {
            d.logical = {80, 2, 18};
        }
        d.physical = d.logical;
        return;
    }
    d.physical = cfg.has_physical ? chs_t{cfg.physical_c, cfg.physical_h, cfg.physical_s}
                                  : default_physical(d.total_sectors);
    if (cfg.has_geometry) {
        d.logical = {cfg.geometry_c, cfg.geometry_h, cfg.geometry_s};
    } else if (d.type3) {
        d.logical = d.physical;
        if (d.logical.h > 64) d.logical.h = 64;
    } else if (cfg.translation == "none") {
        d.logical = d.physical;
    } else if (cfg.translation == "lba") {
        d.logical = translate_lba(d.total_sectors);
    } else if (cfg.translation == "large") {
        d.logical = translate_large(d.physical);
    } else if (cfg.translation == "rechs") {
        d.logical = translate_rechs(d.physical);
    } else {
        d.logical = fits_standard_chs(d.physical) ? d.physical : translate_lba(d.total_sectors);
    }
    // What the registers can carry: a Type 3 BIOS 4096 cylinders of at most 64 heads, any
    // other 1024 cylinders of at most 255 heads.
    uint32_t limit = d.type3 ? 4096 : 1024;
    uint32_t head_limit = d.type3 ? 64 : 255;
    if (d.logical.c > limit) d.logical.c = limit;
    if (d.logical.h > head_limit) d.logical.h = head_limit;
}

uint64_t lba_of(const vdrive_t& d, uint32_t c, uint32_t h, uint32_t s) {
    return (static_cast<uint64_t>(c) * d.logical.h + h) * d.logical.s + s - 1;
}

void resolve_faults(vdrive_t& d) {
    d.fault_lbas.clear();
    for (const fault_config_t& f : d.cfg.faults)
        d.fault_lbas.push_back(f.by_lba ? f.lba : lba_of(d, f.cylinder, f.head, f.sector));
}

void open_drive(vdrive_t& d) {
    d.sector_bytes = d.cfg.sector_size;
    if (d.cfg.memory != nullptr) {
        d.total_sectors = d.cfg.memory_bytes / d.sector_bytes;
        d.usable = true;
        return;
    }
    const std::string& path = d.cfg.image;
    // Anything but an image file or a block device is refused before it is opened: opening a
    // pipe or a terminal could wait forever.
    struct stat before;
    if (stat(path.c_str(), &before) == 0 && !(S_ISREG(before.st_mode) || S_ISBLK(before.st_mode))) {
        d.open_status = DISK_RET_ENOTREADY;
        d.open_error = path + ": not a disk image or block device";
        return;
    }
    d.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (d.fd < 0) {
        int err = errno;
        d.open_status = DISK_RET_ENOTREADY;
        d.open_error = path + ": " + strerror(err) + drive_path_note(err);
        return;
    }
    struct stat st;
    if (fstat(d.fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        close(d.fd);
        d.fd = -1;
        d.open_status = DISK_RET_ENOTREADY;
        d.open_error = path + ": not a disk image or block device";
        return;
    }
    uint64_t bytes = static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        d.is_device = true;
        int logical_bytes = 0;
        if (ioctl(d.fd, BLKGETSIZE64, &bytes) != 0 || ioctl(d.fd, BLKSSZGET, &logical_bytes) != 0) {
            int err = errno;
            close(d.fd);
            d.fd = -1;
            d.open_status = DISK_RET_ENOTREADY;
            d.open_error = path + ": " + strerror(err) + drive_path_note(err);
            return;
        }
        d.sector_bytes = static_cast<uint32_t>(logical_bytes);
    }
    d.total_sectors = bytes / d.sector_bytes;
    d.usable = true;
}

// The fixed disk parameter table of a drive, as the BIOS builds it.
void build_dpt(const vdrive_t& d, uint8_t table[16]) {
    memset(table, 0, 16);
    if (d.cfg.has_dpt_bytes) {
        memcpy(table, d.cfg.dpt_bytes, 16);
        return;
    }
    bool differs = d.logical.c != d.physical.c || d.logical.h != d.physical.h ||
                   d.logical.s != d.physical.s;
    bool translated = d.cfg.dpt == "translated" ||
                      (d.cfg.dpt == "auto" && !d.type3 && differs);
    uint32_t control_heads = translated ? d.physical.h : d.logical.h;
    put_le16(table + 0, static_cast<uint16_t>(d.logical.c));
    table[2] = static_cast<uint8_t>(d.logical.h);  // 256 heads store as 0
    put_le16(table + 5, 0xFFFF);
    table[8] = static_cast<uint8_t>(0xC0 | (control_heads > 8 ? 0x08 : 0));
    table[14] = static_cast<uint8_t>(d.logical.s);
    if (translated) {
        table[3] = 0xA0;
        table[4] = static_cast<uint8_t>(d.physical.s);
        put_le16(table + 9, static_cast<uint16_t>(d.physical.c));
        table[11] = static_cast<uint8_t>(d.physical.h);
        put_le16(table + 12, static_cast<uint16_t>(d.physical.c));
        uint8_t sum = 0;
        for (int i = 0; i < 15; i++) sum = static_cast<uint8_t>(sum + table[i]);
        table[15] = static_cast<uint8_t>(-sum);
    } else {
        put_le16(table + 12, static_cast<uint16_t>(d.logical.c));
    }
}

void place_dpt(uint8_t number, uint16_t vector_slot, far_ptr_t address) {
    uint8_t* mem = real_mode_memory();
    vdrive_t& d = drives[number];
    if (!d.attached || !d.usable || d.cfg.dpt == "none") return;
    build_dpt(d, platform_resolve(address, 16));
    put_le16(mem + vector_slot, far_off(address));
    put_le16(mem + vector_slot + 2, far_seg(address));
}

// Status and AL of a failed call; AL is the count transferred (or the caller's AL).
void fail(bios_regs_t& r, uint8_t status) {
    set_ah(r, status);
    r.carry = true;
}

void succeed(bios_regs_t& r) {
    set_ah(r, DISK_RET_SUCCESS);
    r.carry = false;
}

std::string drive_name(uint8_t number) {
    char name[16];
    snprintf(name, sizeof name, "drive %02X", number);
    return name;
}

// Tells the user, once per drive, why it cannot be used.
void complain_once(uint8_t number, const std::string& text) {
    vdrive_t& d = drives[number];
    if (d.complained) return;
    d.complained = true;
    platform_complain(drive_name(number) + ": " + text);
}

// The drive behind DL, or null after failing the call: nothing attached, not openable.
vdrive_t* drive_for_call(bios_regs_t& r) {
    uint8_t number = reg_dl(r);
    vdrive_t& d = drives[number];
    if (!d.attached) {
        char variable[32];
        snprintf(variable, sizeof variable, "TABULYNX_DRIVE_%02X", number);
        complain_once(number, std::string("nothing attached (attach an image with ") + variable +
                                  " or a machine file)");
        fail(r, DISK_RET_EPARAM);
        return nullptr;
    }
    if (!d.usable) {
        complain_once(number, d.open_error);
        set_al(r, 0);
        fail(r, d.open_status);
        return nullptr;
    }
    return &d;
}

int fault_status(const vdrive_t& d, uint64_t lba, bool writing) {
    for (size_t i = 0; i < d.cfg.faults.size(); i++) {
        const fault_config_t& f = d.cfg.faults[i];
        if (d.fault_lbas[i] == lba && (writing ? f.on_write : f.on_read)) return f.status;
    }
    return 0;
}

bool make_writable(vdrive_t& d, uint8_t* status) {
    if (d.writable || d.cfg.memory != nullptr) return true;
    int fd = open(d.cfg.image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        *status = (err == EACCES || err == EPERM || err == EROFS) ? DISK_RET_EWRITEPROTECT
                                                                   : DISK_RET_ENOTREADY;
        platform_complain(drive_name(d.cfg.number) + ": " + d.cfg.image +
                          ": cannot open for writing: " + strerror(err));
        return false;
    }
    close(d.fd);
    d.fd = fd;
    d.writable = true;
    return true;
}

// Moves count sectors from lba on; returns the status and the count done.
uint8_t transfer(vdrive_t& d, uint64_t lba, uint32_t count, uint8_t* buffer, bool writing,
                 uint32_t* done) {
    *done = 0;
    if (d.cfg.removable && !d.cfg.media) return DISK_RET_ENOMEDIA;
    if (writing && d.cfg.read_only) return DISK_RET_EWRITEPROTECT;
    uint8_t status = DISK_RET_SUCCESS;
    if (writing && !make_writable(d, &status)) return status;
    for (uint32_t i = 0; i < count; i++, lba++) {
        if (lba >= d.total_sectors) return DISK_RET_EBADTRACK;
        int injected = fault_status(d, lba, writing);
        if (injected) return static_cast<uint8_t>(injected);
        uint8_t* p = buffer + static_cast<size_t>(i) * d.sector_bytes;
        off_t offset = static_cast<off_t>(lba * d.sector_bytes);
        if (d.cfg.memory != nullptr) {
            uint8_t* at = d.cfg.memory + static_cast<size_t>(offset);
            if (writing) memcpy(at, p, d.sector_bytes);
            else memcpy(p, at, d.sector_bytes);
            (writing ? sectors_written : sectors_read)++;
        } else if (writing) {
            if (pwrite(d.fd, p, d.sector_bytes, offset) != static_cast<ssize_t>(d.sector_bytes))
                return DISK_RET_EWRITEFAULT;
            if (fdatasync(d.fd) != 0) return DISK_RET_EWRITEFAULT;
            sectors_written++;
        } else {
            if (pread(d.fd, p, d.sector_bytes, offset) != static_cast<ssize_t>(d.sector_bytes))
                return DISK_RET_EBADTRACK;
            sectors_read++;
        }
        *done = i + 1;
    }
    return DISK_RET_SUCCESS;
}

// fn 02h, 03h: CHS transfer, with the Type 3 cylinder bits in DH when the drive has them.
void disk_rw_chs(bios_regs_t& r, bool writing) {
    vdrive_t* d = drive_for_call(r);
    if (!d) return;
    uint32_t count = reg_al(r);
    uint32_t sector = reg_cl(r) & 0x3F;
    uint32_t cylinder = reg_ch(r) | ((reg_cl(r) & 0xC0) << 2);
    uint32_t head = reg_dh(r);
    if (d->type3) {
        cylinder |= (head & 0xC0) << 4;
        head &= 0x3F;
    }
    if (count == 0 || count > 128 || sector == 0 || cylinder >= d->logical.c ||
        head >= d->logical.h || sector > d->logical.s) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    if (d->cfg.head_bits < 8) head &= (1u << d->cfg.head_bits) - 1;
    uint8_t* buffer = platform_resolve(make_far_ptr(r.es, r.bx), count * d->sector_bytes);
    if (!buffer) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    uint32_t done = 0;
    uint8_t status = transfer(*d, lba_of(*d, cylinder, head, sector), count, buffer, writing, &done);
    set_al(r, static_cast<uint8_t>(done));
    if (status) fail(r, status);
    else succeed(r);
}

// fn 08h: the logical geometry, less the hidden cylinders.
void disk_get_parameters(bios_regs_t& r) {
    vdrive_t* d = drive_for_call(r);
    if (!d) return;
    int hidden = d->diskette ? 0 : d->cfg.cylinders_hidden;
    uint32_t maxcyl = d->logical.c > static_cast<uint32_t>(hidden) ? d->logical.c - 1 - hidden : 0;
    uint32_t maxhead = d->logical.h - 1;
    set_al(r, 0);
    set_ch(r, static_cast<uint8_t>(maxcyl));
    set_cl(r, static_cast<uint8_t>(((maxcyl >> 2) & 0xC0) | (d->logical.s & 0x3F)));
    uint8_t dh = static_cast<uint8_t>(maxhead);
    if (d->type3) dh = static_cast<uint8_t>((maxhead & 0x3F) | ((maxcyl >> 4) & 0xC0));
    set_dh(r, dh);
    set_dl(r, static_cast<uint8_t>(d->diskette ? diskette_count : hard_disk_count));
    if (d->cfg.has_fn08_cx) r.cx = d->cfg.fn08_cx;
    if (d->cfg.has_fn08_dx) r.dx = d->cfg.fn08_dx;
    succeed(r);
}

// fn 41h: the extensions, version 3.0 by default, with extended access, locking and EDD.
void disk_extensions_present(bios_regs_t& r) {
    vdrive_t* d = drive_for_call(r);
    if (!d) return;
    if (d->diskette || !d->cfg.ebios) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    r.bx = 0xAA55;
    set_ah(r, d->cfg.ebios_version);
    r.cx = 0x0007;
    r.carry = false;
}

// fn 42h, 43h: transfer by the disk address packet at DS:SI.
void disk_rw_extended(bios_regs_t& r, bool writing) {
    vdrive_t* d = drive_for_call(r);
    if (!d) return;
    uint8_t* pkt = platform_resolve(make_far_ptr(r.ds, r.si), 16);
    if (d->diskette || !d->cfg.ebios || !pkt) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    uint64_t lba = get_le32(pkt + 8) | (static_cast<uint64_t>(get_le32(pkt + 12)) << 32);
    uint32_t count = pkt[2];
    if (lba >= d->total_sectors) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    if (count == 0) {
        succeed(r);
        return;
    }
    far_ptr_t buffer_ptr = make_far_ptr(get_le16(pkt + 6), get_le16(pkt + 4));
    uint8_t* buffer = platform_resolve(buffer_ptr, count * d->sector_bytes);
    if (!buffer) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    uint32_t done = 0;
    uint8_t status = transfer(*d, lba, count, buffer, writing, &done);
    pkt[2] = static_cast<uint8_t>(done);
    if (status) fail(r, status);
    else succeed(r);
}

// fn 48h: the drive parameters of the enhanced BIOS, 26 bytes at DS:SI.
void disk_get_extended_parameters(bios_regs_t& r) {
    vdrive_t* d = drive_for_call(r);
    if (!d) return;
    uint8_t* buf = platform_resolve(make_far_ptr(r.ds, r.si), 26);
    if (d->diskette || !d->cfg.ebios || !buf || get_le16(buf) < 26) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    const drive_config_t& cfg = d->cfg;
    chs_t g = cfg.has_ebios_geometry ? chs_t{cfg.ebios_c, cfg.ebios_h, cfg.ebios_s} : d->physical;
    bool chs_valid = cfg.ebios_chs_valid == "true" ||
                     (cfg.ebios_chs_valid == "auto" &&
                      d->total_sectors <= 16383ull * g.h * g.s);
    if (!cfg.has_ebios_geometry && !chs_valid) g.c = 0x3FFF;
    uint16_t flags = 0;
    if (cfg.ebios_dma_boundary) flags |= 0x01;
    if (chs_valid) flags |= 0x02;
    if (cfg.removable) {
        flags |= 0x04;
        if (cfg.changeline) flags |= 0x10;
        if (!cfg.media) flags |= 0x40;
    }
    memset(buf, 0, 26);
    put_le16(buf + 0, 26);
    put_le16(buf + 2, flags);
    put_le32(buf + 4, g.c);
    put_le32(buf + 8, g.h);
    put_le32(buf + 12, g.s);
    put_le32(buf + 16, static_cast<uint32_t>(d->total_sectors));
    put_le32(buf + 20, static_cast<uint32_t>(d->total_sectors >> 32));
    put_le16(buf + 24, static_cast<uint16_t>(d->sector_bytes));
    succeed(r);
}

}  // namespace

void attach_drives(const machine_config_t& machine) {
    for (vdrive_t& d : drives) {
        if (d.fd >= 0) close(d.fd);
        d = vdrive_t();
    }
    hard_disk_count = diskette_count = 0;
    for (const drive_config_t& cfg : machine.drives) {
        vdrive_t& d = drives[cfg.number];
        d.attached = true;
        d.cfg = cfg;
        d.diskette = is_diskette_number(cfg.number);
        (d.diskette ? diskette_count : hard_disk_count)++;
        open_drive(d);
        if (d.usable) {
            settle_geometry(d);
            resolve_faults(d);
        }
    }
    clear_real_mode_memory();
    place_dpt(0x80, 0x0104, DPT_80_ADDRESS);
    place_dpt(0x81, 0x0118, DPT_81_ADDRESS);
}

void platform_int13h(bios_regs_t& r) {
    switch (reg_ah(r)) {
        case 0x02: disk_rw_chs(r, false); break;
        case 0x03: disk_rw_chs(r, true); break;
        case 0x08: disk_get_parameters(r); break;
        case 0x41: disk_extensions_present(r); break;
        case 0x42: disk_rw_extended(r, false); break;
        case 0x43: disk_rw_extended(r, true); break;
        case 0x48: disk_get_extended_parameters(r); break;
        default: fail(r, DISK_RET_EPARAM); break;
    }
}

uint64_t platform_sectors_read() { return sectors_read; }
uint64_t platform_sectors_written() { return sectors_written; }

// Tells whether a diskette image has a size the BIOS knows (for the machine file's check).
bool platform_diskette_size_ok(uint64_t bytes) {
    chs_t g;
    return diskette_geometry(bytes, &g);
}
