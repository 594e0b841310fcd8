// Fuzz target: the machine-file reader (TABULYNX_MACHINE). The input is the file's text.
//
// Besides the sanitizers, it checks what the reader promises:
// - every input ends either with a machine or with one error line that names the file, the
//   key and the fault ("machines/fuzz.toml: drive.80.geometry: must be ..."; for text that is
//   no TOML, the line instead of the key), and an error leaves the caller's machine as it was;
// - a machine holds only values its keys allow;
// - the machine can be switched on: each drive, attached to a blank image held in memory
//   (its size chosen by its number), answers fn 08h, answers fn 41h and 48h exactly when it
//   has an EBIOS, and the last sector that fn 08h reports lies inside its geometry (a CHS
//   read of it is never refused for its parameters).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "machine/machine.h"
#include "pc/pc.h"
#include "stores/stores.h"
#include "types.h"

namespace {

// A path with a folder, so that the images are made relative to it.
const char* const MACHINE_PATH = "machines/fuzz.toml";

// The blank image behind every drive, read-only: each drive takes its end, so that the
// guard page behind it catches a transfer past the drive's last byte.
memory_image_t blank;

// The drive's size in bytes: standard and odd diskettes; hard disks from none to a little
// more than 8.4 GB (the sample disk, 504 MiB, 2 GiB, 20 MiB, past CHS, one sector, none,
// one cylinder more than 1024/16/63).
uint64_t drive_bytes(uint8_t number) {
    static const uint64_t diskettes[4] = {1474560, 737280, 1228800, 1000000};
    static const uint64_t hard_disks[8] = {8421840,  1032192, 4194304, 40960,
                                           16514065, 1,       0,       1033200};
    return number < 0x80 ? diskettes[number & 3] : hard_disks[number & 7] * 512;
}
const uint64_t BLANK_BYTES = 16514065ull * 512;

// Whether a choice read from the file is one of its enum's values (up to the last one).
template <typename E>
bool in_list(E value, E last) {
    return static_cast<int>(value) >= 0 && static_cast<int>(value) <= static_cast<int>(last);
}

// The error line: the path, then a key (or the line) and the fault, each not empty, and
// nothing that would break the line.
void check_error(const std::string& error) {
    const std::string prefix = std::string(MACHINE_PATH) + ": ";
    if (error.compare(0, prefix.size(), prefix) != 0)
        fuzz::fail("the error does not begin with the file", error);
    std::string rest = error.substr(prefix.size());
    size_t sep = rest.find(": ");
    if (sep == std::string::npos || sep == 0 || sep + 2 >= rest.size())
        fuzz::fail("the error names no key and fault", error);
    for (unsigned char c : error)
        if (c < 0x20 || c == 0x7F)
            fuzz::fail("the error is not one printable line", error);
}

void check_geometry(const char* key, bool given, uint32_t c, uint32_t h, uint32_t s, uint32_t max_h,
                    bool c_from_size_ok) {
    if (!given)
        return;
    if ((c == 0 && !c_from_size_ok) || c > 65535 || h < 1 || h > max_h || s < 1 || s > 63)
        fuzz::fail("a geometry out of its range was accepted", key);
}

void check_values(const machine_config_t& m) {
    if (m.dos_major > 99 || m.dos_minor > 99)
        fuzz::fail("a DOS version out of range was accepted");
    bool seen[256] = {};
    for (const drive_config_t& d : m.drives) {
        if (!(d.number <= 0x03 || (d.number >= 0x80 && d.number <= 0x87)))
            fuzz::fail("a drive number out of range was accepted");
        if (seen[d.number])
            fuzz::fail("a drive was given twice");
        seen[d.number] = true;
        if (d.image.empty())
            fuzz::fail("a drive without an image was accepted");
        if (!in_list(d.translation, translation_t::type3) ||
            !in_list(d.ebios_chs_valid, ebios_chs_valid_t::not_valid) ||
            !in_list(d.dpt, dpt_kind_t::translated) || !in_list(d.format, store_format_t::ewf))
            fuzz::fail("a choice out of its list was accepted");
        check_geometry("geometry", d.has_geometry, d.geometry_c, d.geometry_h, d.geometry_s, 256,
                       true);
        check_geometry("physical", d.has_physical, d.physical_c, d.physical_h, d.physical_s, 255,
                       false);
        if (d.cylinders_hidden < 0 || d.cylinders_hidden > 2 || d.head_bits < 1 || d.head_bits > 8)
            fuzz::fail("cylinders_hidden or head_bits out of range was accepted");
        if (d.sector_size != 512 && d.sector_size != 1024 && d.sector_size != 2048 &&
            d.sector_size != 4096)
            fuzz::fail("a sector size out of its list was accepted");
        for (const fault_config_t& f : d.faults) {
            if (f.status == 0 || (!f.by_lba && (f.sector < 1 || f.sector > 63 || f.head > 255)))
                fuzz::fail("a fault out of range was accepted");
            if (!f.on_read && !f.on_write)
                fuzz::fail("a fault that never fails was accepted");
        }
    }
}

bios_regs_t call(uint8_t ah, uint8_t drive) {
    bios_regs_t r = {};
    set_ah(r, ah);
    set_dl(r, drive);
    pc_int13h(r);
    return r;
}

void check_drive(const drive_config_t& d) {
    const std::string name = "drive " + std::to_string(d.number);
    bios_regs_t p = call(0x08, d.number);
    if (p.carry)
        fuzz::fail("fn 08h failed on an attached drive", name);

    // The last sector fn 08h reports, read with the registers it gave.
    if (!d.fn08_cx && !d.fn08_dx && d.faults.empty()) {
        static uint8_t buffer[4096];
        bios_regs_t r = {};
        set_ah(r, 0x02);
        set_al(r, 1);
        r.cx = p.cx;
        set_dh(r, reg_dh(p));
        set_dl(r, d.number);
        far_ptr_t b = pc_far_ptr(buffer, sizeof buffer);
        r.es = far_seg(b);
        r.bx = far_off(b);
        pc_int13h(r);
        if (r.carry && reg_ah(r) == DISK_RET_EPARAM)
            fuzz::fail("the last sector of fn 08h is refused", name);
    }

    bool ebios = d.ebios && d.number >= 0x80;
    bios_regs_t x = call(0x41, d.number);
    if (x.carry == ebios)
        fuzz::fail("fn 41h answers otherwise than the EBIOS is set", name);
    if (ebios && (x.bx != d.fn41_bx.value_or(0xAA55) || x.cx != d.fn41_cx.value_or(0x0007) ||
                  reg_ah(x) != d.ebios_version))
        fuzz::fail("fn 41h does not give the answers of the machine file", name);

    uint8_t parms[26] = {};
    put_le16(parms, 26);
    bios_regs_t e = {};
    set_ah(e, 0x48);
    set_dl(e, d.number);
    far_ptr_t at = pc_far_ptr(parms, sizeof parms);
    e.ds = far_seg(at);
    e.si = far_off(at);
    pc_int13h(e);
    if (e.carry == ebios)
        fuzz::fail("fn 48h answers otherwise than the EBIOS is set", name);
    if (ebios && d.fn48_flags && get_le16(parms + 2) != *d.fn48_flags)
        fuzz::fail("fn 48h does not give the flags of the machine file", name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_output();
    if (!store_map_memory_image(&blank, BLANK_BYTES) || !store_seal_memory_image(&blank))
        fuzz::fail("cannot map the blank image");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    machine_config_t m;
    m.dos_major = 0xEE;  // a mark: an error must leave the machine as it was
    std::string error;
    if (!machine_parse_text(text, MACHINE_PATH, m, error)) {
        check_error(error);
        if (m.dos_major != 0xEE || !m.drives.empty())
            fuzz::fail("an error changed the machine", error);
        return 0;
    }
    if (!error.empty())
        fuzz::fail("a machine with an error", error);
    check_values(m);

    for (drive_config_t& d : m.drives) {
        uint64_t bytes = drive_bytes(d.number);
        d.memory = blank.bytes + blank.bytes_total - bytes;
        d.memory_bytes = bytes;
    }
    pc_configure(m);
    for (const drive_config_t& d : m.drives) check_drive(d);
    pc_configure(machine_config_t());
    return 0;
}
