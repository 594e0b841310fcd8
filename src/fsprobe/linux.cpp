// The recognisers of Linux's filesystems and swap: ext2/3/4 (the primary superblock at byte
// 1024, the backups at the start of their block groups), XFS (a superblock at the start of
// every allocation group), btrfs (the superblock at 64 KiB, its mirrors at 64 MiB and
// 256 GiB) and swap (its header in the first page).
#include <cstring>
#include <optional>

#include "probe.h"

namespace fsprobe {
namespace {

// Each probe turns src.spot_lba into a byte position, reads candidate headers with read_bytes and
// lets a decoder reject bytes whose fields contradict each other; swap does its checks inline. An
// accepted header tells how far into the partition it lies, and going back by that distance yields
// the start, which the extent must follow without leaving the drive. Only then is a find appended
// to out. The hint function works apart from this on the bytes of a single sector, with far weaker
// tests, and passes on LBAs where a probe is worth running. Nothing is remembered between calls.
const uint32_t ext_magic_offset = 0x38;
const uint32_t ext_group_offset = 0x5A;

// An ext superblock, checked and decoded.
struct ext_super_s {
    fs_kind kind;
    uint64_t block_bytes;
    uint64_t blocks;
    // Set when the high half of the block count was read too; it also picks which field names
    // size_source quotes.
    bool blocks_64;
    uint32_t blocks_per_group;
    uint32_t first_data_block;
    uint32_t group;  // s_block_group_nr: 0 in the primary, the group's number in a backup
    // Counts a short last group as a group, so valid group numbers run from 0 to groups - 1.
    uint64_t groups;
    uint32_t compat;
    uint32_t ro_compat;
    uint32_t backup_groups[2];  // sparse_super2's two backups
    std::string label;
    std::string uuid;
};

// Needs the 1024 bytes of a whole superblock at s, since fields up to offset 254h are read. A
// primary and a backup both pass, and the caller tells them apart by group.
std::optional<ext_super_s> decode_ext(const uint8_t* s) {
    if (get_le16(s + ext_magic_offset) != 0xEF53)
        return std::nullopt;
    ext_super_s e{};
    uint32_t log_block = get_le32(s + 0x18);
    // Bounds the shift below and allows blocks from 1 KiB (0) to 64 KiB (6).
    if (log_block > 6)
        return std::nullopt;
    e.block_bytes = 1024ull << log_block;
    uint32_t inodes = get_le32(s + 0x00);
    uint32_t inodes_per_group = get_le32(s + 0x28);
    e.first_data_block = get_le32(s + 0x14);
    e.blocks_per_group = get_le32(s + 0x20);
    e.group = get_le16(s + ext_group_offset);
    e.compat = get_le32(s + 0x5C);
    uint32_t incompat = get_le32(s + 0x60);
    e.ro_compat = get_le32(s + 0x64);
    uint32_t rev = get_le32(s + 0x4C);
    e.blocks_64 = (incompat & 0x80) != 0;
    e.blocks = get_le32(s + 0x04);
    if (e.blocks_64)
        e.blocks |= static_cast<uint64_t>(get_le32(s + 0x150)) << 32;
    // A group's block bitmap fills one block, so a group has at most 8 blocks per byte of block
    // size: 32768 with 4096-byte blocks. Block 0 lies before the superblock only when blocks are 1
    // KiB, hence a first data block of 1 there and 0 otherwise. Requiring more blocks than that
    // number keeps the subtraction below from wrapping.
    if (rev > 1 || inodes == 0 || inodes_per_group == 0 || e.blocks == 0 ||
        e.blocks_per_group == 0 || e.blocks_per_group > 8 * e.block_bytes ||
        e.first_data_block != (e.block_bytes == 1024 ? 1u : 0u) || e.blocks <= e.first_data_block)
        return std::nullopt;
    if (incompat & 0x08)  // an external journal, no filesystem
        return std::nullopt;
    // Rounds up for a short last group: 20000 blocks of 1 KiB from block 1, at 8192 a group, give
    // (19999 + 8191) / 8192 = 3 groups.
    e.groups = (e.blocks - e.first_data_block + e.blocks_per_group - 1) / e.blocks_per_group;
    if (e.group >= e.groups)
        return std::nullopt;
    e.backup_groups[0] = get_le32(s + 0x24C);
    e.backup_groups[1] = get_le32(s + 0x250);
    // What ext3 does not know makes it ext4; ext3 is ext2 with a journal.
    const uint32_t ext3_incompat = 0x02 | 0x04 | 0x10;
    const uint32_t ext3_ro_compat = 0x01 | 0x02 | 0x04;
    // The ext4 test must come before the journal test, because an ext4 filesystem usually has a
    // journal as well and would pass for ext3. One unknown bit is enough: extents (incompat 40h)
    // lie outside the mask 16h.
    if ((incompat & ~ext3_incompat) != 0 || (e.ro_compat & ~ext3_ro_compat) != 0)
        e.kind = fs_kind::ext4;
    else if (e.compat & 0x04)
        e.kind = fs_kind::ext3;
    else
        e.kind = fs_kind::ext2;
    e.uuid = uuid_text(s + 0x68);
    e.label = text_field(s + 0x78, 16);
    return e;
}

const char* ext_name(fs_kind kind) {
    return kind == fs_kind::ext2 ? "ext2" : kind == fs_kind::ext3 ? "ext3" : "ext4";
}

// Divides base out as often as it goes: 49 with base 7 ends at 1 and is a power, 45 with base 3
// stops at 5 and is not. 1 counts as a power of any base and 0 of none; base must be above 1, or
// the loop would not end.
bool power_of(uint64_t v, uint64_t base) {
    while (v > 1 && v % base == 0) v /= base;
    return v == 1;
}

// Whether the filesystem keeps a backup superblock in group g.
bool ext_has_backup(const ext_super_s& e, uint64_t g) {
    // Tested first because sparse_super2 names its backup groups outright, whatever the
    // sparse_super bit says.
    if (e.compat & 0x200)  // sparse_super2
        return g == e.backup_groups[0] || g == e.backup_groups[1];
    // Gives groups 1, 3, 5, 7, 9, 25, 27, 49 and so on. With neither feature each group keeps a
    // copy.
    if (e.ro_compat & 0x01)  // sparse_super
        return g == 1 || power_of(g, 3) || power_of(g, 5) || power_of(g, 7);
    return true;
}

// Shared by the primary and backup paths of probe_ext. Both positions are in bytes, and both are
// turned into LBAs here.
void add_ext(source_s& src, const ext_super_s& e, uint64_t start_pos, uint64_t found_pos,
             std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t start = start_pos / r.sector_bytes;
    // Without this the byte size below could wrap to a small number and pass the drive check.
    if (e.blocks > UINT64_MAX / e.block_bytes)
        return;
    uint64_t sectors = bytes_to_sectors(r, e.blocks * e.block_bytes);
    if (!on_drive(r, start, sectors))
        return;
    // Rounds down to the sector that holds the superblock: for a primary this is start + 2 with
    // 512-byte sectors, but start itself with 4096-byte ones.
    uint64_t found = found_pos / r.sector_bytes;
    fs_find_s f = make_find(e.kind, ext_name(e.kind), start, sectors, found);
    f.from_backup = e.group != 0;
    f.size_source = format(
        "%s blocks count (%s) = %llu of %llu bytes", ext_name(e.kind),
        e.blocks_64 ? "s_blocks_count_lo/hi, offsets 04h and 150h" : "s_blocks_count, offset 04h",
        static_cast<unsigned long long>(e.blocks), static_cast<unsigned long long>(e.block_bytes));
    if (e.group == 0)
        f.evidence = format("%s superblock at LBA %llu (byte 1024 of the filesystem)",
                            ext_name(e.kind), static_cast<unsigned long long>(found));
    else
        f.evidence = format(
            "%s backup superblock of block group %u at LBA %llu (%u blocks a group), pointing "
            "back to LBA %llu",
            ext_name(e.kind), e.group, static_cast<unsigned long long>(found), e.blocks_per_group,
            static_cast<unsigned long long>(start));
    f.label = e.label;
    f.uuid = e.uuid;
    out.push_back(f);
}

}  // namespace

void probe_ext(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> s;
    // The primary, 1024 bytes into the filesystem.
    if (read_bytes(src, spot_pos + 1024, 1024, s)) {
        std::optional<ext_super_s> e = decode_ext(s.data());
        // A copy with another group number is no primary, so the filesystem cannot be said to
        // start at this spot.
        if (e && e->group == 0)
            add_ext(src, *e, spot_pos, spot_pos + 1024, out);
    }
    // A backup lying in this sector (at the start of its block group's first block, which
    // a sector larger than 1024 bytes may hold at any 1 KiB).
    for (uint32_t offset = 0; offset == 0 || offset < r.sector_bytes; offset += 1024) {
        // One pass with 512-byte sectors, four with 4096-byte ones. A failed read gives up this
        // offset only.
        if (!read_bytes(src, spot_pos + offset, 1024, s))
            continue;
        std::optional<ext_super_s> e = decode_ext(s.data());
        // Skipping group 0 keeps a primary already added above from being added twice when a large
        // sector holds byte 1024 too. A copy claiming a group where its own features put no
        // backup, such as group 2 under sparse_super, is refused.
        if (!e || e->group == 0 || !ext_has_backup(*e, e->group))
            continue;
        // Distance from the filesystem's start to this copy. Group 1 with 8192 blocks of 1 KiB a
        // group lies (8192 + 1) * 1024 = 8389632 bytes in, or 16386 sectors of 512. The limits
        // checked in decode_ext keep the product well within 64 bits.
        uint64_t back =
            (static_cast<uint64_t>(e->group) * e->blocks_per_group + e->first_data_block) *
            e->block_bytes;
        uint64_t pos = spot_pos + offset;
        std::optional<uint64_t> start_pos = offset_before(r, pos, back);
        if (!start_pos)
            continue;
        add_ext(src, *e, *start_pos, pos, out);
    }
}

namespace {

// An XFS superblock, checked and decoded.
struct xfs_super_s {
    uint32_t block_bytes;
    uint64_t blocks;
    uint32_t ag_blocks;
    uint32_t ag_count;
    // The filesystem's own sector size, which spaces the headers of an allocation group; it need
    // not equal the drive's.
    uint32_t sector_bytes;
    std::string label;
    std::string uuid;
};

// XFS stores its fields big-endian. The highest one read is at 7Ch, so the 512 bytes the caller
// reads suffice.
std::optional<xfs_super_s> decode_xfs(const uint8_t* s) {
    if (memcmp(s, "XFSB", 4) != 0)
        return std::nullopt;
    xfs_super_s x{};
    x.block_bytes = get_be32(s + 4);
    x.blocks = get_be64(s + 8);
    x.ag_blocks = get_be32(s + 0x54);
    x.ag_count = get_be32(s + 0x58);
    x.sector_bytes = get_be16(s + 0x66);
    uint8_t block_log = s[0x78];
    uint8_t sector_log = s[0x79];
    uint8_t ag_log = s[0x7C];
    // Block and sector sizes are stored both as a number and as its logarithm, and the two must
    // agree: 4096 needs 12. The limits on the logarithms come first so that the shifts stay in
    // range. The group's logarithm is rounded up, so it only has to cover the size: 100000 blocks
    // fit under 17 (131072).
    if (block_log > 16 || sector_log > 15 || x.block_bytes < 512 || x.block_bytes > 65536 ||
        !is_pow2(x.block_bytes) || (1u << block_log) != x.block_bytes || x.sector_bytes < 512 ||
        x.sector_bytes > 32768 || !is_pow2(x.sector_bytes) ||
        (1u << sector_log) != x.sector_bytes || x.sector_bytes > x.block_bytes ||
        x.ag_blocks == 0 || x.ag_count == 0 || ag_log > 31 || x.ag_blocks > (1ull << ag_log) ||
        x.blocks == 0)
        return std::nullopt;
    // The last allocation group may be short, no other; a filesystem of 2^62 bytes or more
    // is none.
    uint64_t full = static_cast<uint64_t>(x.ag_blocks) * x.ag_count;
    // With 4 groups of 1000 blocks the count must be 3001 to 4000. Bounding full also keeps the
    // later products of blocks and block size from overflowing.
    if (x.blocks > full || x.blocks <= full - x.ag_blocks ||
        full > (max_spot_bytes / x.block_bytes))
        return std::nullopt;
    x.uuid = uuid_text(s + 0x20);
    x.label = text_field(s + 0x6C, 12);
    return x;
}

// The number of the allocation group whose headers follow a superblock at pos (from the AGF,
// else the AGI, which carry it), if either is there.
std::optional<uint32_t> xfs_group_at(source_s& src, uint64_t pos, const xfs_super_s& x) {
    std::vector<uint8_t> h;
    static const char* const magics[2] = {"XAGF", "XAGI"};
    for (uint32_t i = 0; i < 2; i++) {
        // The AGF is one filesystem sector after the superblock and the AGI two. Both hold a
        // version at byte 4, which must be 1, and the group's number at byte 8.
        if (read_bytes(src, pos + (i + 1) * x.sector_bytes, 16, h) &&
            memcmp(h.data(), magics[i], 4) == 0 && get_be32(h.data() + 4) == 1)
            return get_be32(h.data() + 8);
    }
    return std::nullopt;
}

}  // namespace

void probe_xfs(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> s;
    if (!read_bytes(src, spot_pos, 512, s))
        return;
    std::optional<xfs_super_s> super = decode_xfs(s.data());
    if (!super)
        return;
    const xfs_super_s& x = *super;
    std::optional<uint32_t> group = xfs_group_at(src, spot_pos, x);
    // With no group header the superblock is treated as group 0, so the start falls on this very
    // spot; the find is marked unconfirmed further down.
    uint32_t ag = group.value_or(0);
    if (ag >= x.ag_count)
        return;
    // Group 2 with 262144 blocks of 4096 bytes a group lies 2 GiB past the start. ag is below
    // ag_count here, so the size limit in decode_xfs covers this product.
    uint64_t back = static_cast<uint64_t>(ag) * x.ag_blocks * x.block_bytes;
    std::optional<uint64_t> start_pos = offset_before(r, spot_pos, back);
    if (!start_pos)
        return;
    uint64_t start = *start_pos / r.sector_bytes;
    uint64_t sectors = bytes_to_sectors(r, x.blocks * x.block_bytes);
    if (!on_drive(r, start, sectors))
        return;
    fs_find_s f = make_find(fs_kind::xfs, "XFS", start, sectors, src.spot_lba);
    f.from_backup = ag != 0;
    f.size_source = format("XFS data blocks (sb_dblocks, offset 08h) = %llu of %u bytes",
                           static_cast<unsigned long long>(x.blocks), x.block_bytes);
    if (ag == 0)
        f.evidence =
            format("XFS superblock at LBA %llu", static_cast<unsigned long long>(src.spot_lba));
    else
        f.evidence = format(
            "XFS secondary superblock of allocation group %u at LBA %llu (%u blocks a group), "
            "pointing back to LBA %llu",
            ag, static_cast<unsigned long long>(src.spot_lba), x.ag_blocks,
            static_cast<unsigned long long>(start));
    // A secondary whose group headers are gone would look like a primary here, so the guess has to
    // be visible to the caller.
    f.unconfirmed = !group;
    f.evidence += group ? format("; its group header says group %u", ag)
                        : std::string("; no group header seen after it: taken as the primary");
    f.label = x.label;
    f.uuid = x.uuid;
    out.push_back(f);
}

namespace {

// Entry 0 must stay the primary's place: the probe and the hints compare against it to tell a
// primary from a mirror.
const uint64_t btrfs_mirrors[3] = {64ull << 10, 64ull << 20, 256ull << 30};

// A btrfs superblock, checked and decoded (its checksum too, when it is a CRC-32C).
struct btrfs_super_s {
    uint64_t bytenr;  // where this copy lies, from the device's start
    // Size of this one device, which gives the partition's extent. total_bytes spans all devices
    // of the filesystem and appears only in the evidence.
    uint64_t device_bytes;
    uint64_t total_bytes;
    uint64_t devices;
    bool checksum_checked;
    std::string label;
    std::string uuid;
};

std::optional<btrfs_super_s> decode_btrfs(const std::vector<uint8_t>& s) {
    if (s.size() < 4096 || memcmp(s.data() + 0x40, "_BHRfS_M", 8) != 0)
        return std::nullopt;
    btrfs_super_s b{};
    b.bytenr = get_le64(s.data() + 0x30);
    b.total_bytes = get_le64(s.data() + 0x70);
    b.devices = get_le64(s.data() + 0x88);
    uint32_t sector_size = get_le32(s.data() + 0x90);
    uint32_t node_size = get_le32(s.data() + 0x94);
    uint16_t csum_type = get_le16(s.data() + 0xC4);
    // The device item starts at C9h with an 8-byte device id, and its size follows at D1h.
    b.device_bytes = get_le64(s.data() + 0xC9 + 8);
    // A copy records its own position, so any value but the three known places would lead to a
    // wrong start.
    if (b.bytenr != btrfs_mirrors[0] && b.bytenr != btrfs_mirrors[1] &&
        b.bytenr != btrfs_mirrors[2])
        return std::nullopt;
    // The device must be large enough to hold this copy whole, which rules out a mirror at 256 GiB
    // on a smaller device.
    if (sector_size < 4096 || sector_size > 65536 || !is_pow2(sector_size) ||
        node_size < sector_size || node_size > 65536 || !is_pow2(node_size) || b.devices == 0 ||
        b.device_bytes < b.bytenr + 4096 || b.total_bytes == 0)
        return std::nullopt;
    // The checksum sits in the first 20h bytes and covers the rest of the 4096. Other checksum
    // types are let through with checksum_checked left false, which the evidence then states.
    if (csum_type == 0) {
        if (crc32c(0, s.data() + 0x20, 4096 - 0x20) != get_le32(s.data()))
            return std::nullopt;
        b.checksum_checked = true;
    }
    b.uuid = uuid_text(s.data() + 0x20);
    b.label = text_field(s.data() + 0x12B, 256);
    return b;
}

}  // namespace

void probe_btrfs(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> s;
    // The primary 64 KiB into the device, and a mirror lying here.
    for (uint64_t at : {spot_pos + btrfs_mirrors[0], spot_pos}) {
        if (!read_bytes(src, at, 4096, s))
            continue;
        std::optional<btrfs_super_s> super = decode_btrfs(s);
        // Accepts only a primary at the 64 KiB position and only a mirror at the spot itself. A
        // primary lying at the spot is skipped, as its start is 64 KiB earlier and is found by
        // probing there.
        if (!super || (at != spot_pos) != (super->bytenr == btrfs_mirrors[0]))
            continue;
        const btrfs_super_s& b = *super;
        std::optional<uint64_t> start_pos = offset_before(r, at, b.bytenr);
        if (!start_pos)
            continue;
        uint64_t start = *start_pos / r.sector_bytes;
        uint64_t sectors = bytes_to_sectors(r, b.device_bytes);
        if (!on_drive(r, start, sectors))
            continue;
        uint64_t found = at / r.sector_bytes;
        fs_find_s f = make_find(fs_kind::btrfs, "btrfs", start, sectors, found);
        f.from_backup = b.bytenr != btrfs_mirrors[0];
        f.size_source = format("btrfs device size (dev_item.total_bytes, offset D1h) = %llu bytes",
                               static_cast<unsigned long long>(b.device_bytes));
        f.evidence = format("btrfs %s at LBA %llu (byte %llu of the device)",
                            f.from_backup ? "superblock mirror" : "superblock",
                            static_cast<unsigned long long>(found),
                            static_cast<unsigned long long>(b.bytenr));
        if (f.from_backup)
            f.evidence +=
                format(", pointing back to LBA %llu", static_cast<unsigned long long>(start));
        f.evidence += b.checksum_checked ? "; its CRC-32C matches" : "; checksum not checked";
        if (b.devices > 1)
            f.evidence += format("; one of %llu devices (filesystem size %llu bytes)",
                                 static_cast<unsigned long long>(b.devices),
                                 static_cast<unsigned long long>(b.total_bytes));
        f.label = b.label;
        f.uuid = b.uuid;
        out.push_back(f);
    }
}

namespace {

// The page sizes a swap header's signature can end.
const uint32_t swap_pages[5] = {4096, 8192, 16384, 32768, 65536};

}  // namespace

void probe_swap(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> sig, h;
    for (uint32_t page : swap_pages) {
        // The signature fills the last ten bytes of the first page, so it is at byte 4086 for
        // 4096-byte pages. Where it is found fixes the page size used for the extent.
        if (!read_bytes(src, spot_pos + page - 10, 10, sig) ||
            memcmp(sig.data(), "SWAPSPACE2", 10) != 0)
            continue;
        // The header stays at byte 1024 whatever the page size. The 44 bytes are three 4-byte
        // fields, a 16-byte UUID and a 16-byte label. From here on a failure ends the probe and no
        // larger page is tried.
        if (!read_bytes(src, spot_pos + 1024, 44, h))
            return;
        // The version doubles as a byte-order mark: unless it reads as 1 little-endian, the fields
        // are read big-endian, and the version check below then refuses whatever is not 1 that way
        // either.
        bool big_endian = get_le32(h.data()) != 1;
        auto field = [&](size_t off) {
            return big_endian ? get_be32(h.data() + off) : get_le32(h.data() + off);
        };
        uint32_t version = field(0);
        uint32_t last_page = field(4);
        uint32_t bad_pages = field(8);
        // mkswap makes ten pages at least.
        if (version != 1 || last_page < 9 || bad_pages > last_page)
            return;
        // The field is the last page's number, so one is added: 262143 with 4096-byte pages gives
        // 262144 pages, or 1 GiB. Widening first keeps the largest value from wrapping to 0.
        uint64_t bytes = (static_cast<uint64_t>(last_page) + 1) * page;
        uint64_t sectors = bytes_to_sectors(r, bytes);
        if (!on_drive(r, src.spot_lba, sectors))
            return;
        fs_find_s f = make_find(fs_kind::swap, "Linux swap", src.spot_lba, sectors, src.spot_lba);
        f.size_source = format("swap header's last page (offset 404h) = %u: %llu pages of %u bytes",
                               last_page, static_cast<unsigned long long>(last_page) + 1, page);
        f.evidence = format("swap signature SWAPSPACE2 at byte %u (a %u-byte page), version 1%s",
                            page - 10, page, big_endian ? ", big-endian" : "");
        if (bad_pages)
            f.evidence += format(", %u bad pages", bad_pages);
        f.uuid = uuid_text(h.data() + 12);
        f.label = text_field(h.data() + 28, 16);
        f.mbr_type = 0x82;
        f.gpt_type_guid = linux_swap_guid;
        out.push_back(f);
        return;
    }
}

// Only fields in the first 512 bytes of a structure are tested, because a small sector holds no
// more of it; the full checks are left to the probes. A swap signature yields a hint for each page
// size, and out may receive the same LBA more than once.
void hint_linux(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba,
                std::vector<uint64_t>& out) {
    // ext: a superblock's first bytes at any 1 KiB of the sector (the whole of it when the
    // sector is 1024 bytes or more).
    for (uint32_t offset = 0; offset == 0 || offset < sector_bytes; offset += 1024) {
        const uint8_t* s = sector + offset;
        if (get_le16(s + ext_magic_offset) != 0xEF53 || get_le32(s + 0x18) > 6)
            continue;
        // A primary lies 1024 bytes into its filesystem, so with 512-byte sectors one seen at LBA
        // 2050 hints at 2048. A backup is hinted at its own sector, where probe_ext works out the
        // way back.
        if (get_le16(s + ext_group_offset) == 0)
            hint_back(sector_bytes, lba, offset, 1024, out);
        else
            out.push_back(lba);
    }
    if (memcmp(sector, "XFSB", 4) == 0)
        out.push_back(lba);
    if (memcmp(sector + 0x40, "_BHRfS_M", 8) == 0) {
        // Any other recorded position goes to the sector itself, and decode_btrfs drops it if it
        // is no mirror's place.
        if (get_le64(sector + 0x30) == btrfs_mirrors[0])
            hint_back(sector_bytes, lba, 0, btrfs_mirrors[0], out);
        else
            out.push_back(lba);
    }
    // A swap signature ends its first page: which page size it is, the sector cannot say.
    if (memcmp(sector + sector_bytes - 10, "SWAPSPACE2", 10) == 0)
        for (uint32_t page : swap_pages) hint_back(sector_bytes, lba, sector_bytes, page, out);
}

}  // namespace fsprobe
