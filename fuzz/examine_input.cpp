/*
 * Turns the fuzzer's raw bytes into an examine_plan and back, and turns a plan into the virtual
 * PC's configuration. Decoding accepts input of any length: missing header bytes read as zero and
 * missing text or keys are simply shorter. The plan keeps the choices as small numbers; the
 * functions after the encoder give them their meaning as a drive number, a sector size, an image
 * size and a machine. The decoder and the encoder spell out the same offsets separately, so a
 * change of layout must be made in both. A decoded plan comes back unchanged when it is encoded
 * and decoded again.
 */
#include "examine_input.h"

#include <cstring>

namespace fuzz {

namespace {

// The stride from one sector record to the next; the data part is 512 bytes even when the plan's
// sectors are larger.
const size_t RECORD_BYTES = 4 + 512;

// Reads the input as if it went on with zeros.
struct reader_t {
    const uint8_t* data;
    size_t size;
    // Position for the variable part after the header. The functions ending in _at take absolute
    // offsets and do not move it; take and the record loop do.
    size_t at = 0;
    uint8_t byte_at(size_t i) const { return i < size ? data[i] : 0; }
    uint16_t le16_at(size_t i) const {
        return static_cast<uint16_t>(byte_at(i) | (byte_at(i + 1) << 8));
    }
    // The halves are widened before the shift, because a high half of 8000h or more would
    // otherwise be shifted into the sign bit of an int.
    uint32_t le32_at(size_t i) const {
        return static_cast<uint32_t>(le16_at(i)) | (static_cast<uint32_t>(le16_at(i + 2)) << 16);
    }
    // Unlike byte_at, this does not pad: it stops at the end of the input, so asking for 10 bytes
    // with 4 left gives 4.
    std::string take(size_t n) {
        std::string s;
        for (size_t i = 0; i < n && at < size; i++) s += static_cast<char>(data[at++]);
        return s;
    }
};

bool bit(uint8_t b, int n) {
    return ((b >> n) & 1) != 0;
}

// The diskette sizes the BIOS knows, in sectors.
const uint32_t DISKETTE_SECTORS[] = {720, 1440, 2400, 2880, 5760};

}  // namespace

// Has no failure result, since any bytes make a plan. Choices are masked to their bit widths,
// while the geometry, the image size and the LBAs are taken as they stand and are checked where
// they are used.
examine_plan decode_examine(const uint8_t* data, size_t size) {
    reader_t rd{data, size};
    examine_plan s;
    uint8_t b0 = rd.byte_at(0), b1 = rd.byte_at(1), b2 = rd.byte_at(2), b3 = rd.byte_at(3);
    s.translation = b0 & 7;
    s.drive_choice = (b0 >> 3) & 3;
    s.no_ebios = bit(b0, 5);
    s.removable = bit(b0, 6);
    s.no_media = bit(b0, 7);
    s.dpt = b1 & 3;
    s.dpt_bytes_given = bit(b1, 2);
    s.cylinders_hidden = (b1 >> 3) & 3;
    // The input's 3 is lost here, so encoding the plan again writes a 1 in those two bits.
    if (s.cylinders_hidden == 3)
        s.cylinders_hidden = 1;
    s.six_head_bits = bit(b1, 5);
    s.read_only = bit(b1, 6);
    s.os2 = bit(b1, 7);
    s.verbose = bit(b2, 0);
    s.debug = bit(b2, 1);
    s.save = bit(b2, 2);
    s.fix = bit(b2, 3);
    s.load_text = bit(b2, 4);
    s.round_trip = bit(b2, 5);
    s.write_back = bit(b2, 6);
    s.fn08_given = bit(b2, 7);
    s.ebios_version_choice = b3 & 3;
    s.chs_valid_choice = (b3 >> 2) & 3;
    s.dma_boundary = bit(b3, 4);
    s.ebios_geometry_given = bit(b3, 5);
    s.sector_size_choice = (b3 >> 6) & 3;
    s.geo_c = rd.le16_at(4);
    s.geo_h = rd.byte_at(6);
    s.geo_s = rd.byte_at(7);
    s.image_sectors = rd.le32_at(8);
    s.fault_lba = rd.le32_at(12);
    s.fault_kind = rd.byte_at(16) & 3;
    s.fault_status = rd.byte_at(17);
    s.fn08_cx = rd.le16_at(18);
    s.fn08_dx = rd.le16_at(20);
    s.ebios_c = rd.le32_at(22);
    s.ebios_h = rd.le16_at(26);
    s.ebios_s = rd.le16_at(28);
    s.other_drive = rd.byte_at(30);
    // This count and the text length are only requests. Keys come first, so a key count larger
    // than what is left takes everything and leaves the text empty.
    size_t key_count = rd.byte_at(31);
    size_t text_length = rd.le16_at(32);

    // With an input shorter than the header this lies past the end, so take returns nothing and
    // the record loop does not run.
    rd.at = EXAMINE_HEADER_BYTES;
    s.keys = rd.take(key_count);
    s.text = rd.take(text_length);
    // When fewer than 16 bytes are left, the rest of the table keeps the zeros it was initialised
    // with.
    if (s.dpt_bytes_given) {
        std::string t = rd.take(16);
        memcpy(s.dpt_bytes, t.data(), t.size());
    }
    // A last partial record still counts. An input of 562 bytes without keys or text gives records
    // at 36 and 552; the second has its LBA and 6 data bytes, the rest zeros. The position then
    // becomes 1068, past the end, which the comparison with < allows for.
    while (rd.at < rd.size) {
        sector_record r;
        r.lba = rd.le32_at(rd.at);
        r.bytes.assign(512, 0);
        for (size_t i = 0; i < 512; i++) r.bytes[i] = rd.byte_at(rd.at + 4 + i);
        rd.at += RECORD_BYTES;
        s.sectors.push_back(r);
    }
    return s;
}

// The inverse of decode_examine. The caller keeps to at most 255 keys and 65535 bytes of text, the
// most that their count fields can hold.
std::vector<uint8_t> encode_examine(const examine_plan& s) {
    std::vector<uint8_t> out(EXAMINE_HEADER_BYTES, 0);
    // Writes over bytes that already exist, so the vector must be grown before this or put32 is
    // called.
    auto put16 = [&](size_t i, uint16_t v) {
        out[i] = static_cast<uint8_t>(v);
        out[i + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t i, uint32_t v) {
        put16(i, static_cast<uint16_t>(v));
        put16(i + 2, static_cast<uint16_t>(v >> 16));
    };
    // The masks keep an out-of-range choice in a plan built by hand from spilling into the
    // neighbouring flags.
    out[0] = static_cast<uint8_t>((s.translation & 7) | ((s.drive_choice & 3) << 3) |
                                  (s.no_ebios << 5) | (s.removable << 6) | (s.no_media << 7));
    out[1] = static_cast<uint8_t>((s.dpt & 3) | (s.dpt_bytes_given << 2) |
                                  ((s.cylinders_hidden & 3) << 3) | (s.six_head_bits << 5) |
                                  (s.read_only << 6) | (s.os2 << 7));
    out[2] = static_cast<uint8_t>(s.verbose | (s.debug << 1) | (s.save << 2) | (s.fix << 3) |
                                  (s.load_text << 4) | (s.round_trip << 5) | (s.write_back << 6) |
                                  (s.fn08_given << 7));
    out[3] = static_cast<uint8_t>((s.ebios_version_choice & 3) | ((s.chs_valid_choice & 3) << 2) |
                                  (s.dma_boundary << 4) | (s.ebios_geometry_given << 5) |
                                  ((s.sector_size_choice & 3) << 6));
    put16(4, s.geo_c);
    out[6] = s.geo_h;
    out[7] = s.geo_s;
    put32(8, s.image_sectors);
    put32(12, s.fault_lba);
    out[16] = s.fault_kind;
    out[17] = s.fault_status;
    put16(18, s.fn08_cx);
    put16(20, s.fn08_dx);
    put32(22, s.ebios_c);
    put16(26, s.ebios_h);
    put16(28, s.ebios_s);
    out[30] = s.other_drive;
    out[31] = static_cast<uint8_t>(s.keys.size());
    put16(32, static_cast<uint16_t>(s.text.size()));
    out.insert(out.end(), s.keys.begin(), s.keys.end());
    out.insert(out.end(), s.text.begin(), s.text.end());
    if (s.dpt_bytes_given)
        out.insert(out.end(), s.dpt_bytes, s.dpt_bytes + 16);
    // Each record is forced to exactly 516 bytes, its data padded with zeros or cut on a copy,
    // because one of another length would shift all records after it when decoded.
    for (const sector_record& r : s.sectors) {
        size_t at = out.size();
        out.resize(at + 4);
        put32(at, r.lba);
        std::vector<uint8_t> bytes = r.bytes;
        bytes.resize(512, 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// For choices 0 to 2 this must agree with the number machine_of attaches the image under; only
// choice 3 lets the two differ.
int16_t drive_number_of(const examine_plan& s) {
    switch (s.drive_choice) {
        case 1:
            return 0x81;
        case 2:
            return 0x00;
        case 3:
            return s.other_drive;
        default:
            return 0x80;
    }
}

uint32_t sector_bytes_of(const examine_plan& s) {
    static const uint32_t sizes[] = {512, 512, 1024, 4096};
    return sizes[s.sector_size_choice & 3];
}

// The configuration holds the memory pointer itself, not a copy of the image, so the memory must
// stay mapped as long as the configuration is in use.
machine_config_t machine_of(const examine_plan& s, uint8_t* memory, uint64_t memory_bytes) {
    static const translation_t translations[] = {translation_t::automatic, translation_t::none,
                                                 translation_t::lba,       translation_t::large,
                                                 translation_t::rechs,     translation_t::type3,
                                                 translation_t::automatic, translation_t::type3};
    static const dpt_kind_t dpts[] = {dpt_kind_t::automatic, dpt_kind_t::none, dpt_kind_t::standard,
                                      dpt_kind_t::translated};
    static const uint8_t versions[] = {0x30, 0x21, 0x20, 0x01};
    static const ebios_chs_valid_t chs_valid[] = {
        ebios_chs_valid_t::automatic, ebios_chs_valid_t::valid, ebios_chs_valid_t::not_valid,
        ebios_chs_valid_t::automatic};
    machine_config_t m;
    if (s.os2) {
        m.dos_major = 20;
        m.dos_minor = 30;
    }
    drive_config_t d;
    // Drive choice 3 attaches the image as drive 80h and examines another number, which
    // has nothing attached (or is no drive at all).
    d.number = s.drive_choice == 1 ? 0x81 : s.drive_choice == 2 ? 0x00 : 0x80;
    d.memory = memory;
    d.memory_bytes = memory_bytes;
    d.read_only = s.read_only;
    d.translation = translations[s.translation & 7];
    // The sector count has six bits, so 64 masks to 0 and makes the whole geometry count as not
    // given, while 127 becomes 63.
    bool parts_given = s.geo_c != 0 && s.geo_h != 0 && (s.geo_s & 63) != 0;
    // Translations 6 and 7 state the geometry the BIOS reports; with the others the same three
    // fields describe the physical drive, from which the translation has to be worked out.
    if (parts_given && s.translation >= 6) {
        d.has_geometry = true;
        d.geometry_c = s.geo_c;
        d.geometry_h = s.geo_h;
        d.geometry_s = s.geo_s & 63;
    } else if (parts_given) {
        d.has_physical = true;
        d.physical_c = s.geo_c;
        d.physical_h = s.geo_h;
        d.physical_s = s.geo_s & 63;
    }
    d.cylinders_hidden = s.cylinders_hidden;
    d.ebios = !s.no_ebios;
    d.ebios_version = versions[s.ebios_version_choice & 3];
    d.ebios_chs_valid = chs_valid[s.chs_valid_choice & 3];
    d.ebios_dma_boundary = s.dma_boundary;
    if (s.ebios_geometry_given) {
        d.has_ebios_geometry = true;
        d.ebios_c = s.ebios_c;
        d.ebios_h = s.ebios_h;
        d.ebios_s = s.ebios_s;
    }
    d.sector_size = static_cast<uint16_t>(sector_bytes_of(s));
    d.removable = s.removable;
    d.media = !s.no_media;
    d.dpt = dpts[s.dpt & 3];
    if (s.dpt_bytes_given) {
        d.has_dpt_bytes = true;
        memcpy(d.dpt_bytes, s.dpt_bytes, 16);
    }
    // Without the flag both registers keep the defaults of drive_config_t.
    if (s.fn08_given) {
        d.fn08_cx = s.fn08_cx;
        d.fn08_dx = s.fn08_dx;
    }
    d.head_bits = s.six_head_bits ? 6 : 8;
    // Bit 0 of the kind selects reads and bit 1 writes, so 3 fails both. A BIOS status of 0 means
    // success, which is why it is replaced below.
    if (s.fault_kind != 0) {
        fault_config_t f;
        f.by_lba = true;
        f.lba = s.fault_lba;
        f.on_read = (s.fault_kind & 1) != 0;
        f.on_write = (s.fault_kind & 2) != 0;
        f.status = s.fault_status != 0 ? s.fault_status : 0x10;
        d.faults.push_back(f);
    }
    m.drives.push_back(d);
    return m;
}

// For a diskette the sector count only picks a table entry: 7 gives 7 % 5 = 2, so 2400 sectors or
// 1,228,800 bytes.
uint64_t image_bytes_of(const examine_plan& s) {
    // A diskette image has one of the standard sizes, unless its geometry is given (as the
    // machine file requires).
    if (s.drive_choice == 2 && s.translation < 6)
        return static_cast<uint64_t>(DISKETTE_SECTORS[s.image_sectors % 5]) * 512;
    // Widened first, as a 32-bit sector count times 4096 does not fit in 32 bits.
    return static_cast<uint64_t>(s.image_sectors) * sector_bytes_of(s);
}

}  // namespace fuzz
