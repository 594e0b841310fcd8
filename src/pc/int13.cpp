// The int 13h disk services of the virtual BIOS: one small function per function number,
// behind one switch, each checking its arguments as a BIOS does before any transfer.
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/internal.h"

namespace {

uint64_t sectors_read = 0;
uint64_t sectors_written = 0;

// Status and AL of a failed call; AL is the count transferred (or the caller's AL).
void fail(bios_regs_t& r, uint8_t status) {
    set_ah(r, status);
    r.carry = true;
}

void succeed(bios_regs_t& r) {
    set_ah(r, DISK_RET_SUCCESS);
    r.carry = false;
}

// Tells the user, once per drive, why it cannot be used.
void complain_once(vdrive_t& d, uint8_t number, const std::string& text) {
    if (d.complained)
        return;
    d.complained = true;
    pc_complain(drive_name(number) + ": " + text);
}

// The drive behind DL, or null after failing the call: nothing attached, not openable.
vdrive_t* drive_for_call(bios_regs_t& r) {
    uint8_t number = reg_dl(r);
    vdrive_t& d = drive_slot(number);
    if (!d.attached) {
        char variable[32];
        snprintf(variable, sizeof variable, "TABULYNX_DRIVE_%02X", number);
        complain_once(d, number,
                      std::string("nothing attached (attach an image with ") + variable +
                          " or a machine file)");
        fail(r, DISK_RET_EPARAM);
        return nullptr;
    }
    if (!d.usable) {
        complain_once(d, number, d.open_error);
        set_al(r, 0);
        fail(r, d.open_status);
        return nullptr;
    }
    return &d;
}

int fault_status(const vdrive_t& d, uint64_t lba, bool writing) {
    for (size_t i = 0; i < d.cfg.faults.size(); i++) {
        const fault_config_t& f = d.cfg.faults[i];
        if (d.fault_lbas[i] == lba && (writing ? f.on_write : f.on_read))
            return f.status;
    }
    return 0;
}

bool make_writable(vdrive_t& d, uint8_t* status) {
    std::string why;
    if (store_make_writable(&d.store, status, &why))
        return true;
    if (!why.empty())
        pc_complain(drive_name(d.cfg.number) + ": " + why);
    return false;
}

// Tells the host's reason for a failed transfer, when it gave one.
void complain_of_store_error(vdrive_t& d) {
    if (d.store.error.empty())
        return;
    pc_complain(drive_name(d.cfg.number) + ": " + d.store.error);
    d.store.error.clear();
}

// Reads count sectors from lba on: the sectors before the drive's end and before the first
// fault in one read of the store. Returns the status of the first sector that fails and the
// count done.
uint8_t read_sectors(vdrive_t& d, uint64_t lba, uint32_t count, uint8_t* buffer, uint32_t* done) {
    uint32_t run = 0;
    int injected = 0;
    while (run < count && lba + run < d.store.total_sectors) {
        injected = fault_status(d, lba + run, false);
        if (injected)
            break;
        run++;
    }
    uint32_t read = 0;
    uint8_t status =
        run > 0 ? store_read_sectors(&d.store, lba, run, buffer, &read) : uint8_t{DISK_RET_SUCCESS};
    sectors_read += read;
    *done = read;
    if (status != DISK_RET_SUCCESS) {
        complain_of_store_error(d);
        return status;
    }
    if (read < count)
        return injected ? static_cast<uint8_t>(injected) : uint8_t{DISK_RET_EBADTRACK};
    return DISK_RET_SUCCESS;
}

// Moves count sectors from lba on; returns the status and the count done.
uint8_t transfer(vdrive_t& d, uint64_t lba, uint32_t count, uint8_t* buffer, bool writing,
                 uint32_t* done) {
    *done = 0;
    if (d.cfg.removable && !d.cfg.media)
        return DISK_RET_ENOMEDIA;
    uint8_t status = writing ? drive_write_status(d) : uint8_t{DISK_RET_SUCCESS};
    if (status != DISK_RET_SUCCESS)
        return status;
    uint32_t sector_bytes = d.store.sector_bytes;
    if (!writing)
        return read_sectors(d, lba, count, buffer, done);
    for (uint32_t i = 0; i < count; i++, lba++) {
        if (lba >= d.store.total_sectors)
            return DISK_RET_EBADTRACK;
        int injected = fault_status(d, lba, writing);
        if (injected)
            return static_cast<uint8_t>(injected);
        uint8_t* p = buffer + static_cast<size_t>(i) * sector_bytes;
        status =
            writing ? store_write_sector(&d.store, lba, p) : store_read_sector(&d.store, lba, p);
        if (status != DISK_RET_SUCCESS) {
            complain_of_store_error(d);
            return status;
        }
        (writing ? sectors_written : sectors_read)++;
        *done = i + 1;
    }
    return DISK_RET_SUCCESS;
}

// fn 02h, 03h: CHS transfer, with the Type 3 cylinder bits in DH when the drive has them.
void disk_rw_chs(bios_regs_t& r, bool writing) {
    vdrive_t* d = drive_for_call(r);
    if (!d)
        return;
    uint32_t count = reg_al(r);
    uint32_t sector = reg_cl(r) & 0x3F;
    uint32_t cylinder = reg_ch(r) | ((reg_cl(r) & 0xC0) << 2);
    uint32_t head = reg_dh(r);
    if (d->type3) {
        cylinder |= (head & 0xC0) << 4;
        head &= 0x3F;
    }
    // head_bits: the head loses its upper bits on the way from the program to the BIOS (the
    // OS/2 DOS box), so the BIOS checks and transfers the head it sees.
    if (d->cfg.head_bits < 8)
        head &= (1u << d->cfg.head_bits) - 1;
    if (count == 0 || count > 128 || sector == 0 || cylinder >= d->logical.c ||
        head >= d->logical.h || sector > d->logical.s) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    uint8_t* buffer = pc_resolve(make_far_ptr(r.es, r.bx), count * d->store.sector_bytes);
    if (!buffer) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    uint32_t done = 0;
    uint8_t status =
        transfer(*d, lba_of(*d, cylinder, head, sector), count, buffer, writing, &done);
    set_al(r, static_cast<uint8_t>(done));
    if (status)
        fail(r, status);
    else
        succeed(r);
}

// fn 08h: the logical geometry, less the hidden cylinders.
void disk_get_parameters(bios_regs_t& r) {
    vdrive_t* d = drive_for_call(r);
    if (!d)
        return;
    int hidden = d->diskette ? 0 : d->cfg.cylinders_hidden;
    uint32_t maxcyl = d->logical.c > static_cast<uint32_t>(hidden) ? d->logical.c - 1 - hidden : 0;
    uint32_t maxhead = d->logical.h - 1;
    set_al(r, 0);
    set_ch(r, static_cast<uint8_t>(maxcyl));
    set_cl(r, static_cast<uint8_t>(((maxcyl >> 2) & 0xC0) | (d->logical.s & 0x3F)));
    uint8_t dh = static_cast<uint8_t>(maxhead);
    if (d->type3)
        dh = static_cast<uint8_t>((maxhead & 0x3F) | ((maxcyl >> 4) & 0xC0));
    set_dh(r, dh);
    set_dl(r, static_cast<uint8_t>(d->diskette ? diskette_count() : hard_disk_count()));
    if (d->cfg.fn08_cx)
        r.cx = *d->cfg.fn08_cx;
    if (d->cfg.fn08_dx)
        r.dx = *d->cfg.fn08_dx;
    succeed(r);
}

// fn 41h: the extensions, version 3.0 by default, with extended access, locking and EDD;
// or the raw answers of the machine file.
void disk_extensions_present(bios_regs_t& r) {
    vdrive_t* d = drive_for_call(r);
    if (!d)
        return;
    if (d->diskette || !d->cfg.ebios) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    r.bx = d->cfg.fn41_bx.value_or(0xAA55);
    set_ah(r, d->cfg.ebios_version);
    r.cx = d->cfg.fn41_cx.value_or(0x0007);
    r.carry = false;
}

// fn 42h, 43h: transfer by the disk address packet at DS:SI.
void disk_rw_extended(bios_regs_t& r, bool writing) {
    vdrive_t* d = drive_for_call(r);
    if (!d)
        return;
    uint8_t* pkt = pc_resolve(make_far_ptr(r.ds, r.si), 16);
    if (d->diskette || !d->cfg.ebios || !pkt) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    uint64_t lba = get_le32(pkt + 8) | (static_cast<uint64_t>(get_le32(pkt + 12)) << 32);
    uint32_t count = pkt[2];
    if (lba >= d->store.total_sectors) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    if (count == 0) {
        succeed(r);
        return;
    }
    far_ptr_t buffer_ptr = make_far_ptr(get_le16(pkt + 6), get_le16(pkt + 4));
    uint8_t* buffer = pc_resolve(buffer_ptr, count * d->store.sector_bytes);
    if (!buffer) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    uint32_t done = 0;
    uint8_t status = transfer(*d, lba, count, buffer, writing, &done);
    pkt[2] = static_cast<uint8_t>(done);
    if (status)
        fail(r, status);
    else
        succeed(r);
}

// fn 48h: the drive parameters of the enhanced BIOS, 26 bytes at DS:SI.
void disk_get_extended_parameters(bios_regs_t& r) {
    vdrive_t* d = drive_for_call(r);
    if (!d)
        return;
    uint8_t* buf = pc_resolve(make_far_ptr(r.ds, r.si), 26);
    if (d->diskette || !d->cfg.ebios || !buf || get_le16(buf) < 26) {
        fail(r, DISK_RET_EPARAM);
        return;
    }
    const drive_config_t& cfg = d->cfg;
    uint64_t total_sectors = d->store.total_sectors;
    chs_counts_t g =
        cfg.has_ebios_geometry ? chs_counts_t{cfg.ebios_c, cfg.ebios_h, cfg.ebios_s} : d->physical;
    bool chs_valid = cfg.ebios_chs_valid == ebios_chs_valid_t::valid ||
                     (cfg.ebios_chs_valid == ebios_chs_valid_t::automatic &&
                      total_sectors <= 16383ull * g.h * g.s);
    if (!cfg.has_ebios_geometry && !chs_valid)
        g.c = 0x3FFF;
    uint16_t flags = 0;
    if (cfg.ebios_dma_boundary)
        flags |= 0x01;
    if (chs_valid)
        flags |= 0x02;
    if (cfg.removable) {
        flags |= 0x04;
        if (cfg.changeline)
            flags |= 0x10;
        if (!cfg.media)
            flags |= 0x40;
    }
    if (cfg.fn48_flags)
        flags = *cfg.fn48_flags;  // the raw word; the transfers still follow removable and media
    memset(buf, 0, 26);
    put_le16(buf + 0, 26);
    put_le16(buf + 2, flags);
    put_le32(buf + 4, g.c);
    put_le32(buf + 8, g.h);
    put_le32(buf + 12, g.s);
    put_le32(buf + 16, static_cast<uint32_t>(total_sectors));
    put_le32(buf + 20, static_cast<uint32_t>(total_sectors >> 32));
    put_le16(buf + 24, static_cast<uint16_t>(d->store.sector_bytes));
    succeed(r);
}

}  // namespace

uint8_t drive_write_status(vdrive_t& d) {
    if (d.cfg.removable && !d.cfg.media)
        return DISK_RET_ENOMEDIA;
    if (d.cfg.read_only)
        return DISK_RET_EWRITEPROTECT;
    uint8_t status = DISK_RET_SUCCESS;
    return make_writable(d, &status) ? uint8_t{DISK_RET_SUCCESS} : status;
}

void resolve_faults(vdrive_t& d) {
    d.fault_lbas.clear();
    for (const fault_config_t& f : d.cfg.faults)
        d.fault_lbas.push_back(f.by_lba ? f.lba : lba_of(d, f.cylinder, f.head, f.sector));
}

void pc_int13h(bios_regs_t& r) {
    ensure_drives_attached();
    switch (reg_ah(r)) {
        case 0x02:
            disk_rw_chs(r, false);
            break;
        case 0x03:
            disk_rw_chs(r, true);
            break;
        case 0x08:
            disk_get_parameters(r);
            break;
        case 0x41:
            disk_extensions_present(r);
            break;
        case 0x42:
            disk_rw_extended(r, false);
            break;
        case 0x43:
            disk_rw_extended(r, true);
            break;
        case 0x48:
            disk_get_extended_parameters(r);
            break;
        default:
            fail(r, DISK_RET_EPARAM);
            break;
    }
}

uint64_t pc_sectors_read() {
    return sectors_read;
}
uint64_t pc_sectors_written() {
    return sectors_written;
}
