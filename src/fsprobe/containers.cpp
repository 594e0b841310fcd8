// The recognisers of the containers and the remaining filesystems: LVM2 physical volumes (the
// label in one of the first four 512-byte sectors), LUKS1 and LUKS2 (with LUKS2's secondary
// header), MD RAID superblocks of versions 0.90 and 1.x, ISO9660 (the primary volume
// descriptor at 32 KiB) and HFS+ (the volume header at 1024 and its alternate 1024 bytes
// before the end).
#include <algorithm>
#include <cstring>
#include <optional>

#include "luks_json.h"
#include "probe.h"

namespace fsprobe {
namespace {

// Each probe function takes a candidate start position, reads a few bytes through read_bytes, and
// appends a find to out only once signatures, field ranges and drive bounds agree; otherwise it
// returns without an entry. The LUKS2, MD and HFS+ paths also accept a structure lying at the spot
// that belongs to a volume starting earlier, and compute that start from the structure's own
// fields. hint_containers works the other way round: it gets one raw sector and proposes the LBAs
// worth probing. The probes multiply spot_lba by the sector size unchecked, so the LBA has to pass
// lba_bytes first, as fs_probe_at ensures.
const uint32_t lvm_label_sectors = 4;

// The PV UUID in LVM2's text form: 6-4-4-4-4-4-6 of its 32 characters.
std::string lvm_uuid(const uint8_t* p) {
    // The index at runs on across the groups while a dash goes before each group but the first, so
    // 32 input bytes give 38 characters. An unprintable byte becomes '?', which keeps the length
    // fixed. The caller must guarantee 32 readable bytes.
    std::string text;
    static const int groups[7] = {6, 4, 4, 4, 4, 4, 6};
    int at = 0;
    for (int g = 0; g < 7; g++) {
        if (g)
            text += '-';
        for (int i = 0; i < groups[g]; i++, at++)
            text += (p[at] >= 0x20 && p[at] < 0x7F) ? static_cast<char>(p[at]) : '?';
    }
    return text;
}

}  // namespace

void probe_lvm(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    // Label positions count in 512-byte units whatever the drive's sector size, so the work is
    // done in bytes and turned back into LBAs only for the report.
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> s;
    if (!read_bytes(src, spot_pos, lvm_label_sectors * 512, s))
        return;
    for (uint32_t i = 0; i < lvm_label_sectors; i++) {
        const uint8_t* label = s.data() + i * 512;
        // The label stores its own sector number, and it must equal i. A label that is intact but
        // was reached from the wrong start, say number 1 found at i = 0, is therefore refused
        // here.
        if (memcmp(label, "LABELONE", 8) != 0 || memcmp(label + 24, "LVM2 001", 8) != 0 ||
            get_le64(label + 8) != i)
            continue;
        uint32_t header = get_le32(label + 20);
        // The PV header starts at this offset in the label sector and needs 40 bytes: 32 of UUID
        // and 8 of device size. The upper limit 472 keeps both inside the sector (472 + 40 = 512),
        // and the range is tested before the offset is used. The CRC covers bytes 20 to 511, so it
        // leaves out its own field at 16.
        if (header < 32 || header > 512 - 40 ||
            lvm_crc(0xF597A6CF, label + 20, 512 - 20) != get_le32(label + 16))
            continue;
        // A size of 0 is kept: it gives 0 sectors, passes on_drive if the start does, and is
        // reported as not recorded rather than dropped.
        uint64_t device_bytes = get_le64(label + header + 32);
        uint64_t sectors = bytes_to_sectors(r, device_bytes);
        if (!on_drive(r, src.spot_lba, sectors))
            continue;
        fs_find_s f = make_find(fs_kind::lvm2_pv, "LVM2 PV", src.spot_lba, sectors, src.spot_lba);
        f.size_source = device_bytes
                            ? format("LVM2 PV header's device size = %llu bytes",
                                     static_cast<unsigned long long>(device_bytes))
                            : std::string("LVM2 PV header's device size = 0 (not recorded)");
        // On 512-byte sectors label 1 lies one LBA after the start. On 4096-byte sectors the
        // division brings all four label positions back to the starting LBA.
        uint64_t label_lba = (spot_pos + i * 512) / r.sector_bytes;
        f.evidence = format("LVM2 label LABELONE in its sector %u (LBA %llu), CRC matches", i,
                            static_cast<unsigned long long>(label_lba));
        f.uuid = lvm_uuid(label + header);
        f.mbr_type = 0x8E;
        f.gpt_type_guid = linux_lvm_guid;
        out.push_back(f);
        // The first valid label ends the search, so one spot yields at most one PV. A label that
        // fails a check only moves the loop on to the next sector.
        return;
    }
}

namespace {

const uint8_t luks_magic[6] = {'L', 'U', 'K', 'S', 0xBA, 0xBE};
const uint8_t luks2_second_magic[6] = {'S', 'K', 'U', 'L', 0xBA, 0xBE};
const uint32_t luks2_binary_bytes = 4096;

// Accepts the powers of two from 16 KiB to 4 MiB, nine sizes in all. Since the smallest is 16384,
// add_luks2 can subtract the 4096-byte binary header without wrapping below zero.
bool luks2_header_size(uint64_t size) {
    for (uint64_t s = 16384; s <= (4u << 20); s *= 2)
        if (size == s)
            return true;
    return false;
}

void add_luks1(source_s& src, const std::vector<uint8_t>& h, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint32_t payload = get_be32(h.data() + 104);
    uint32_t key_bytes = get_be32(h.data() + 108);
    // The header with its eight key slots takes more than one sector, the payload starts after.
    if (payload < 2 || key_bytes == 0 || key_bytes > 512)
        return;
    // The payload offset counts 512-byte units, not drive sectors: 4096 units are 2 MiB, which is
    // 4096 sectors on a 512-byte drive but 512 on a 4096-byte one. The multiplication is widened
    // to 64 bits first.
    uint64_t sectors = bytes_to_sectors(r, static_cast<uint64_t>(payload) * 512);
    if (!on_drive(r, src.spot_lba, sectors))
        return;
    fs_find_s f = make_find(fs_kind::luks1, "LUKS1", src.spot_lba, sectors, src.spot_lba);
    // The header says where the encrypted data starts but not where it ends, so the size given
    // covers the header area and is marked as a bound.
    f.size_is_bound = true;
    f.size_source = format(
        "LUKS1 payload offset (offset 68h) = %u sectors of 512 bytes: the header only, the "
        "encrypted payload after it has no size in the header",
        payload);
    f.evidence = format(
        "LUKS1 header at LBA %llu, cipher %s-%s", static_cast<unsigned long long>(src.spot_lba),
        text_field(h.data() + 8, 32).c_str(), text_field(h.data() + 40, 32).c_str());
    f.uuid = text_field(h.data() + 168, 40);
    f.mbr_type = 0x83;
    f.gpt_type_guid = linux_luks_guid;
    out.push_back(f);
}

void add_luks2(source_s& src, const std::vector<uint8_t>& h, bool secondary,
               std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    uint64_t header_bytes = get_be64(h.data() + 8);
    uint64_t header_offset = get_be64(h.data() + 256);
    if (!luks2_header_size(header_bytes))
        return;
    // Each copy records its own distance from the device's start: 0 for the first, and exactly one
    // header size for the second, which follows directly. A copy whose offset contradicts its
    // magic is refused.
    if (secondary ? header_offset != header_bytes : header_offset != 0)
        return;
    // Tested before the subtraction, which would wrap if the offset reached back past the drive's
    // beginning. The remainder test ensures that the start falls on a whole sector.
    if (header_offset > spot_pos || (spot_pos - header_offset) % r.sector_bytes != 0)
        return;
    // For a secondary header at LBA 2080 with 16384-byte headers and 512-byte sectors, this gives
    // 2080 - 32 = 2048. A primary header has offset 0, so its start is the spot itself.
    uint64_t start = (spot_pos - header_offset) / r.sector_bytes;
    // The JSON area follows the binary header; what lies past what one read takes is not read.
    uint32_t json_bytes = static_cast<uint32_t>(
        std::min<uint64_t>(header_bytes - luks2_binary_bytes, max_read_bytes));
    std::vector<uint8_t> json;
    std::optional<luks2_data_s> data;
    // If the JSON area cannot be read, data stays empty and the find is still made, with its size
    // taken from the binary header alone. spot_pos is the position of the copy being examined, so
    // a secondary header is read with its own JSON.
    if (read_bytes(src, spot_pos + luks2_binary_bytes, json_bytes, json))
        data = luks2_data_extent(reinterpret_cast<const char*>(json.data()), json.size());
    uint64_t bytes;
    // The sector count is 0 for now because the three cases below choose the size together with
    // its explanation. It is filled in before the bounds check.
    fs_find_s f = make_find(fs_kind::luks2, "LUKS2", start, 0, src.spot_lba);
    // Three cases, from most to least known: a fixed segment gives the real end, a dynamic one
    // only the point where data begins, and no usable JSON only the room of the two headers. The
    // last two are marked as bounds.
    if (data && data->fixed) {
        bytes = data->end_bytes;
        f.size_source =
            format("LUKS2 JSON segments: data from byte %llu, %llu bytes",
                   static_cast<unsigned long long>(data->offset_bytes),
                   static_cast<unsigned long long>(data->end_bytes - data->offset_bytes));
    } else if (data) {
        bytes = data->offset_bytes;
        f.size_is_bound = true;
        f.size_source = format(
            "LUKS2 JSON segments: data offset = %llu bytes, size \"dynamic\" (up to the "
            "partition's end)",
            static_cast<unsigned long long>(data->offset_bytes));
    } else {
        bytes = 2 * header_bytes;
        f.size_is_bound = true;
        f.size_source = format(
            "LUKS2 header size (offset 08h) = %llu bytes, twice for both headers; no segment read "
            "from the JSON area",
            static_cast<unsigned long long>(header_bytes));
    }
    // Whatever the JSON says, the volume cannot be shorter than its two header copies. With 16 KiB
    // headers the result is at least 32 KiB.
    if (bytes < 2 * header_bytes)
        bytes = 2 * header_bytes;
    f.sectors = bytes_to_sectors(r, bytes);
    if (!on_drive(r, start, f.sectors))
        return;
    f.from_backup = secondary;
    f.evidence = secondary ? format(
                                 "LUKS2 secondary header at LBA %llu (header offset %llu), "
                                 "pointing back to LBA %llu",
                                 static_cast<unsigned long long>(src.spot_lba),
                                 static_cast<unsigned long long>(header_offset),
                                 static_cast<unsigned long long>(start))
                           : format("LUKS2 header at LBA %llu",
                                    static_cast<unsigned long long>(src.spot_lba));
    f.label = text_field(h.data() + 24, 48);
    f.uuid = text_field(h.data() + 168, 40);
    f.mbr_type = 0x83;
    f.gpt_type_guid = linux_luks_guid;
    out.push_back(f);
}

}  // namespace

void probe_luks(source_s& src, std::vector<fs_find_s>& out) {
    uint64_t spot_pos = src.spot_lba * src.reader.sector_bytes;
    std::vector<uint8_t> h;
    // One 512-byte read serves both versions: the last field the two functions take from h is the
    // LUKS2 header offset, bytes 256 to 263.
    if (!read_bytes(src, spot_pos, 512, h))
        return;
    uint16_t version = get_be16(h.data() + 6);
    if (memcmp(h.data(), luks_magic, 6) == 0) {
        // Magic and version are both required. The reversed magic belongs to the second LUKS2 copy
        // and is accepted with version 2 alone.
        if (version == 1)
            add_luks1(src, h, out);
        else if (version == 2)
            add_luks2(src, h, false, out);
    } else if (memcmp(h.data(), luks2_second_magic, 6) == 0 && version == 2) {
        add_luks2(src, h, true, out);
    }
}

namespace {

const uint32_t md_magic = 0xA92B4EFC;
const uint32_t md_block_bytes = 4096;

// The 1.x superblock's checksum: its 32-bit words summed (the checksum taken as zero) over
// 256 bytes and two for each device slot, the carries folded in.
bool md1_checksum_ok(const std::vector<uint8_t>& s) {
    // The device count comes from the disk and sets how far the sum runs, so it is limited first:
    // at most 1920 slots, which makes 256 + 3840 = 4096 bytes, the size of the block that was
    // read.
    uint32_t max_dev = get_le32(s.data() + 220);
    if (max_dev > (md_block_bytes - 256) / 2)
        return false;
    uint32_t size = 256 + max_dev * 2;
    uint64_t sum = 0;
    for (uint32_t i = 0; i + 4 <= size; i += 4) sum += i == 216 ? 0 : get_le32(s.data() + i);
    // An odd slot count leaves two bytes over. With 5 slots the size is 266, the loop stops at
    // 264, and the last 16-bit value is added here.
    if (size % 4)
        sum += get_le16(s.data() + size - 2);
    // The sum is gathered in 64 bits so that carries out of the low 32 are kept, then the upper
    // half is added back to the lower.
    uint32_t folded = static_cast<uint32_t>((sum & 0xFFFFFFFFu) + (sum >> 32));
    return folded == get_le32(s.data() + 216);
}

// The 0.90 superblock's checksum: all its 32-bit words summed, the checksum's as zero.
bool md0_checksum_ok(const std::vector<uint8_t>& s) {
    uint64_t sum = 0;
    // Unlike 1.x, the sum runs over the whole 4096-byte block whatever the number of devices, so
    // the caller must pass a buffer of at least that size.
    for (uint32_t i = 0; i < md_block_bytes; i += 4) sum += i == 152 ? 0 : get_le32(s.data() + i);
    uint32_t folded = static_cast<uint32_t>((sum & 0xFFFFFFFFu) + (sum >> 32));
    return folded == get_le32(s.data() + 152);
}

std::string md_uuid(const uint8_t* p) {
    return format("%02x%02x%02x%02x:%02x%02x%02x%02x:%02x%02x%02x%02x:%02x%02x%02x%02x", p[0], p[1],
                  p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14],
                  p[15]);
}

fs_find_s md_find(uint64_t start, uint64_t sectors, uint64_t found) {
    fs_find_s f = make_find(fs_kind::md_raid, "MD RAID", start, sectors, found);
    f.mbr_type = 0xFD;
    f.gpt_type_guid = linux_raid_guid;
    return f;
}

// A 1.x superblock at byte pos, if it is one that lies there (1.2's only where asked).
void add_md1(source_s& src, uint64_t pos, bool want_1_2, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    std::vector<uint8_t> s;
    if (!read_bytes(src, pos, md_block_bytes, s) || get_le32(s.data()) != md_magic ||
        get_le32(s.data() + 4) != 1 || !md1_checksum_ok(s))
        return;
    uint64_t super_offset = get_le64(s.data() + 144);  // in 512-byte sectors from the start
    uint64_t data_offset = get_le64(s.data() + 128);
    uint64_t data_size = get_le64(s.data() + 136);
    // probe_md calls this function twice, at the spot and 4096 bytes after it. The first test
    // splits the versions between the calls, so offset 8 counts only in the second and other
    // offsets only in the first. The division guards the multiplication by 512, and the comparison
    // with pos guards the subtraction.
    if ((super_offset == 8) != want_1_2 || super_offset > UINT64_MAX / 512 ||
        super_offset * 512 > pos || (pos - super_offset * 512) % r.sector_bytes != 0)
        return;
    uint64_t start = (pos - super_offset * 512) / r.sector_bytes;
    const char* version;
    uint64_t bytes;
    std::string source;
    if (super_offset == 0 || super_offset == 8) {
        version = super_offset == 0 ? "1.1" : "1.2";
        // The limits are half of what the multiplication by 512 would allow, so the sum and its
        // product both fit in 64 bits. The second limit may subtract data_offset because the test
        // before it has already bounded it. Data also has to begin after the superblock.
        if (data_offset <= super_offset || data_offset > UINT64_MAX / 1024 ||
            data_size > UINT64_MAX / 1024 - data_offset)
            return;
        bytes = (data_offset + data_size) * 512;
        source = format(
            "MD %s superblock's data offset + data size (offsets 80h, 88h) = %llu + "
            "%llu sectors of 512 bytes",
            version, static_cast<unsigned long long>(data_offset),
            static_cast<unsigned long long>(data_size));
    } else {
        // 1.0 lies 8 KiB to 12 KiB before the device's end, on a 4 KiB boundary.
        version = "1.0";
        // In 1.0 the data comes first and the superblock after it, so data must start at 0 and end
        // no later than the superblock.
        if (data_offset != 0 || data_size > super_offset)
            return;
        // The superblock's place is the device size less 16 sectors, rounded down to a multiple of
        // 8. A device of 10007 sectors has it at 9984, and this gives 10000, so up to 7 sectors,
        // or 3.5 KiB, cannot be recovered from the offset.
        bytes = (super_offset + 16) * 512;
        source = format(
            "MD 1.0 superblock's own offset (offset 90h) = %llu sectors of 512 bytes, "
            "and the 8 KiB after it (the device may be up to 3.5 KiB longer)",
            static_cast<unsigned long long>(super_offset));
    }
    uint64_t sectors = bytes_to_sectors(r, bytes);
    if (!on_drive(r, start, sectors))
        return;
    uint64_t found = pos / r.sector_bytes;
    fs_find_s f = md_find(start, sectors, found);
    f.size_source = source;
    f.evidence = format(
        "MD RAID %s superblock at LBA %llu, RAID level %d, device %u of %u, "
        "checksum matches",
        version, static_cast<unsigned long long>(found),
        static_cast<int32_t>(get_le32(s.data() + 72)), get_le32(s.data() + 160),
        get_le32(s.data() + 92));
    // Only a 1.0 superblock lies at the far end of its device. For 1.1 and 1.2 the start is the
    // probed spot itself, so there is nothing to point back to.
    if (super_offset != 0 && super_offset != 8)
        f.evidence += format(", pointing back to LBA %llu", static_cast<unsigned long long>(start));
    f.label = text_field(s.data() + 32, 32);
    f.uuid = md_uuid(s.data() + 16);
    out.push_back(f);
}

// A 0.90 superblock lying at byte pos: 64 KiB before the device's end rounded down to
// 64 KiB, the component's size before it.
void add_md0(source_s& src, uint64_t pos, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    std::vector<uint8_t> s;
    if (!read_bytes(src, pos, md_block_bytes, s) || get_le32(s.data()) != md_magic ||
        get_le32(s.data() + 4) != 0 || get_le32(s.data() + 8) > 90 || !md0_checksum_ok(s))
        return;
    uint64_t size_kib = get_le32(s.data() + 32);
    uint64_t back = size_kib * 1024;
    // This format does not store the superblock's own position, so the start is inferred from the
    // component size in front of it. Zero would put the start on the superblock itself. The 64 KiB
    // test fits the layout, where the superblock lies at a multiple of 64 KiB from the start.
    if (size_kib == 0 || back > pos || (pos - back) % r.sector_bytes != 0 || back % 65536 != 0)
        return;
    uint64_t start = (pos - back) / r.sector_bytes;
    // A component of 1024 KiB gives 1024 + 64 = 1088 KiB, or 2176 sectors of 512 bytes.
    uint64_t sectors = bytes_to_sectors(r, back + 65536);
    if (!on_drive(r, start, sectors))
        return;
    uint64_t found = pos / r.sector_bytes;
    fs_find_s f = md_find(start, sectors, found);
    f.size_source = format(
        "MD 0.90 superblock's component size (offset 20h) = %llu KiB, and the 64 KiB "
        "reserved after it (the device may be up to 64 KiB longer)",
        static_cast<unsigned long long>(size_kib));
    f.evidence = format(
        "MD RAID 0.90 superblock at LBA %llu, RAID level %d, checksum matches; start taken as "
        "the component size before it, LBA %llu",
        static_cast<unsigned long long>(found), static_cast<int32_t>(get_le32(s.data() + 28)),
        static_cast<unsigned long long>(start));
    int32_t level = static_cast<int32_t>(get_le32(s.data() + 28));
    uint32_t chunk_bytes = get_le32(s.data() + 260);
    // A mirror's component takes all the room before the superblock; striped levels round it
    // down to their chunk size.
    if (level != 1 && chunk_bytes > 65536)
        f.evidence += format(
            "; the component size may have been rounded down to the %u KiB chunk: the start "
            "may lie up to that much further back",
            chunk_bytes / 1024);
    // The 0.90 layout keeps the first UUID word apart from the other three, at bytes 20 and 52.
    // They are joined here so that md_uuid can print them like a 1.x UUID.
    uint8_t uuid[16];
    memcpy(uuid, s.data() + 20, 4);
    memcpy(uuid + 4, s.data() + 52, 12);
    f.uuid = md_uuid(uuid);
    out.push_back(f);
}

}  // namespace

void probe_md(source_s& src, std::vector<fs_find_s>& out) {
    uint64_t spot_pos = src.spot_lba * src.reader.sector_bytes;
    add_md1(src, spot_pos, false, out);  // 1.1 at the start, 1.0 lying here
    // Version 1.2 lies 4 KiB into its device, so the spot is the device's start and the superblock
    // is looked for further on. The calls are independent, and a failed read in one does not stop
    // the others.
    add_md1(src, spot_pos + 4096, true, out);
    add_md0(src, spot_pos, out);
}

void probe_iso9660(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> d;
    if (!read_bytes(src, spot_pos + 32768, 2048, d) || d[0] != 1 ||
        memcmp(d.data() + 1, "CD001", 5) != 0 || d[6] != 1)
        return;
    uint32_t blocks = get_le32(d.data() + 80);
    uint32_t block_bytes = get_le16(d.data() + 128);
    // ISO9660 stores these numbers twice, little-endian and then big-endian, and both copies must
    // agree. The volume must also reach past the descriptor just read, at least 34816 bytes, which
    // rules out a zero block count.
    if (blocks != get_be32(d.data() + 84) || block_bytes != get_be16(d.data() + 130) ||
        (block_bytes != 512 && block_bytes != 1024 && block_bytes != 2048) ||
        static_cast<uint64_t>(blocks) * block_bytes < 32768 + 2048)
        return;
    // Blocks have their own size: 350000 blocks of 2048 bytes are 1400000 sectors on a 512-byte
    // drive.
    uint64_t sectors = bytes_to_sectors(r, static_cast<uint64_t>(blocks) * block_bytes);
    if (!on_drive(r, src.spot_lba, sectors))
        return;
    fs_find_s f = make_find(fs_kind::iso9660, "ISO9660", src.spot_lba, sectors, src.spot_lba);
    f.size_source = format("ISO9660 volume space size (offset 50h) = %u blocks of %u bytes", blocks,
                           block_bytes);
    f.evidence = format(
        "ISO9660 primary volume descriptor CD001 at LBA %llu; ISO9660 has no partition type of "
        "its own: Linux data implied",
        static_cast<unsigned long long>((spot_pos + 32768) / r.sector_bytes));
    f.label = text_field(d.data() + 40, 32);
    // ISO9660 has no UUID, so the creation time's 16 digits serve as one: 2024010203040506 becomes
    // 2024-01-02-03-04-05-06. Unless all 16 bytes are digits, the field is left as make_find set
    // it.
    const uint8_t* made = d.data() + 813;
    bool dated = true;
    for (int i = 0; i < 16; i++) dated = dated && made[i] >= '0' && made[i] <= '9';
    if (dated)
        f.uuid = format("%.4s-%.2s-%.2s-%.2s-%.2s-%.2s-%.2s", made, made + 4, made + 6, made + 8,
                        made + 10, made + 12, made + 14);
    out.push_back(f);
}

namespace {

// An HFS+ (or HFSX) volume header's block size and count, if it is one.
bool decode_hfsplus(const uint8_t* h, uint32_t& block_bytes, uint32_t& blocks, bool& hfsx) {
    // Signature and version are checked as a pair: 482Bh goes with 4, and 4858h with 5. The output
    // arguments may have been written even when the result is false, so callers use them only
    // after true.
    uint16_t signature = get_be16(h);
    uint16_t version = get_be16(h + 2);
    hfsx = signature == 0x4858;
    if (!((signature == 0x482B && version == 4) || (hfsx && version == 5)))
        return false;
    block_bytes = get_be32(h + 40);
    blocks = get_be32(h + 44);
    uint32_t free_blocks = get_be32(h + 48);
    return block_bytes >= 512 && is_pow2(block_bytes) && blocks >= 4 && free_blocks <= blocks;
}

void add_hfsplus(source_s& src, uint64_t start_pos, uint64_t found_pos, bool alternate,
                 uint32_t block_bytes, uint32_t blocks, bool hfsx, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    // start_pos must already be on a sector boundary, because the division would silently drop a
    // remainder. The primary path passes the spot itself, and the alternate path tests for this
    // before calling.
    uint64_t start = start_pos / r.sector_bytes;
    uint64_t sectors = bytes_to_sectors(r, static_cast<uint64_t>(block_bytes) * blocks);
    if (!on_drive(r, start, sectors))
        return;
    uint64_t found = found_pos / r.sector_bytes;
    fs_find_s f = make_find(fs_kind::hfsplus, "HFS+", start, sectors, found);
    f.from_backup = alternate;
    f.size_source = format("HFS+ total blocks (offset 2Ch) = %u of %u bytes", blocks, block_bytes);
    f.evidence = format("%s %svolume header at LBA %llu", hfsx ? "HFSX" : "HFS+",
                        alternate ? "alternate " : "", static_cast<unsigned long long>(found));
    if (alternate)
        f.evidence += format(" (1024 bytes before the volume's end), pointing back to LBA %llu",
                             static_cast<unsigned long long>(start));
    f.mbr_type = 0xAF;
    f.gpt_type_guid = hfsplus_guid;
    out.push_back(f);
}

}  // namespace

void probe_hfsplus(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> h;
    uint32_t block_bytes, blocks;
    bool hfsx;
    if (read_bytes(src, spot_pos + 1024, 512, h) &&
        decode_hfsplus(h.data(), block_bytes, blocks, hfsx))
        add_hfsplus(src, spot_pos, spot_pos + 1024, false, block_bytes, blocks, hfsx, out);
    // The alternate header, at any 512 bytes of this sector.
    for (uint32_t offset = 0; offset < r.sector_bytes; offset += 512) {
        if (!read_bytes(src, spot_pos + offset, 512, h) ||
            !decode_hfsplus(h.data(), block_bytes, blocks, hfsx))
            continue;
        uint64_t size = static_cast<uint64_t>(block_bytes) * blocks;
        // The header lies 1024 bytes before the volume's end, so the end follows from its position
        // and the start from the size. For 1000 blocks of 4096 bytes with the alternate at LBA
        // 8098 of a 512-byte drive, the end is LBA 8100 and the start 8100 - 8000 = 100.
        uint64_t end = spot_pos + offset + 1024;
        if (size > end || (end - size) % r.sector_bytes != 0)
            continue;
        add_hfsplus(src, end - size, spot_pos + offset, true, block_bytes, blocks, hfsx, out);
    }
}

void hint_containers(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba,
                     std::vector<uint64_t>& out) {
    // LVM2: a label in one of the PV's first four 512-byte sectors says which.
    for (uint32_t offset = 0; offset < sector_bytes && offset < lvm_label_sectors * 512;
         offset += 512) {
        const uint8_t* label = sector + offset;
        uint64_t index = get_le64(label + 8);
        if (memcmp(label, "LABELONE", 8) == 0 && index < lvm_label_sectors)
            hint_back(sector_bytes, lba, offset, index * 512, out);
    }
    // The sector's own LBA serves for both copies, because add_luks2 works out the start from a
    // secondary header by itself.
    if (memcmp(sector, luks_magic, 6) == 0 || memcmp(sector, luks2_second_magic, 6) == 0)
        out.push_back(lba);
    if (get_le32(sector) == md_magic) {
        // Only 1.2 needs stepping back, since probe_md looks for it 4 KiB after the spot. The
        // other versions are looked for at the spot, and their start is worked out from there.
        if (get_le32(sector + 4) == 1 && get_le64(sector + 144) == 8)
            hint_back(sector_bytes, lba, 0, 4096, out);
        else
            out.push_back(lba);
    }
    if (sector[0] == 1 && memcmp(sector + 1, "CD001", 5) == 0)
        hint_back(sector_bytes, lba, 0, 32768, out);
    for (uint32_t offset = 0; offset < sector_bytes; offset += 512) {
        uint32_t block_bytes, blocks;
        bool hfsx;
        if (decode_hfsplus(sector + offset, block_bytes, blocks, hfsx)) {
            // One header alone does not tell which copy it is, so both readings are proposed.
            // Where they give the same LBA, as for a primary inside a 4096-byte sector,
            // fs_sector_hints removes the duplicate.
            hint_back(sector_bytes, lba, offset, 1024, out);  // a primary
            out.push_back(lba);                               // an alternate, probed where it lies
        }
    }
}

}  // namespace fsprobe
