// The recognisers on structures built here byte by byte, from the formats' definitions, where
// no tool to make them is at hand (HFS+, MD RAID superblocks, a LUKS2 segment of fixed size),
// and on sectors that hold a magic but fields no filesystem has: these must find nothing,
// read nothing off the drive, and never turn into a partition larger than the drive.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fsprobe/fsprobe.h"
#include "probe_drive.h"
#include "support/fixture.h"

namespace {

using probe_test::probe_drive;

void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put_be32(uint8_t* p, uint32_t v) {
    put_be16(p, static_cast<uint16_t>(v >> 16));
    put_be16(p + 2, static_cast<uint16_t>(v));
}
void put_be64(uint8_t* p, uint64_t v) {
    put_be32(p, static_cast<uint32_t>(v >> 32));
    put_be32(p + 4, static_cast<uint32_t>(v));
}
void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
    put_le16(p, static_cast<uint16_t>(v));
    put_le16(p + 2, static_cast<uint16_t>(v >> 16));
}
void put_le64(uint8_t* p, uint64_t v) {
    put_le32(p, static_cast<uint32_t>(v));
    put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint32_t le32_at(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const fs_find_s* find_of(const std::vector<fs_find_s>& finds, fs_kind kind, uint64_t start) {
    for (const fs_find_s& f : finds)
        if (f.kind == kind && f.start_lba == start)
            return &f;
    return nullptr;
}

bool hint_leads_there(probe_drive& drive, uint64_t lba, fs_kind kind, uint64_t start) {
    std::vector<uint8_t> sector = drive.sector(lba);
    for (uint64_t h : fs_sector_hints(sector.data(), drive.reader().sector_bytes, lba))
        if (find_of(fs_probe_at(drive.reader(), h), kind, start))
            return true;
    return false;
}

// An HFS+ volume header (Apple's Technical Note 1150): signature "H+", version 4, the block
// size at 40, the total and free blocks at 44 and 48.
void put_hfsplus_header(uint8_t* h, uint32_t block_bytes, uint32_t blocks) {
    h[0] = 'H';
    h[1] = '+';
    put_be16(h + 2, 4);
    put_be32(h + 40, block_bytes);
    put_be32(h + 44, blocks);
    put_be32(h + 48, blocks / 2);
}

struct hfs_case_s {
    uint32_t sector_bytes;
    uint64_t start_lba;
};

class HfsPlus : public testing::TestWithParam<hfs_case_s> {};

// Both the volume header at 1024 and the alternate 1024 bytes before the volume's end give
// the volume's start and its blocks times the block size.
TEST_P(HfsPlus, HeaderAndAlternateGiveTheExtent) {
    const hfs_case_s& c = GetParam();
    const uint32_t block_bytes = 4096, blocks = 2048;  // 8 MiB
    std::vector<uint8_t> volume(static_cast<size_t>(block_bytes) * blocks);
    put_hfsplus_header(volume.data() + 1024, block_bytes, blocks);
    put_hfsplus_header(volume.data() + volume.size() - 1024, block_bytes, blocks);
    uint64_t sectors = volume.size() / c.sector_bytes;
    for (bool blanked : {false, true}) {
        SCOPED_TRACE(blanked ? "primary blanked" : "primary intact");
        probe_drive d(c.sector_bytes, c.start_lba + sectors + 100);
        d.place_bytes(volume, c.start_lba);
        if (blanked)
            d.blank(1024, 512);
        const fs_find_s* f = nullptr;
        std::vector<fs_find_s> at_start = fs_probe_at(d.reader(), c.start_lba);
        if (!blanked) {
            ASSERT_EQ(at_start.size(), 1u);
            f = &at_start[0];
            EXPECT_EQ(f->kind, fs_kind::hfsplus);
            EXPECT_EQ(f->sectors, sectors);
            EXPECT_FALSE(f->from_backup);
            EXPECT_EQ(f->mbr_type, 0xAF);
            EXPECT_STREQ(f->gpt_type_guid, "48465300-0000-11AA-AA11-00306543ECAC");
            EXPECT_TRUE(hint_leads_there(d, c.start_lba + 1024 / c.sector_bytes, fs_kind::hfsplus,
                                         c.start_lba));
        } else {
            EXPECT_TRUE(at_start.empty());
        }
        uint64_t alternate_lba = c.start_lba + (volume.size() - 1024) / c.sector_bytes;
        std::vector<fs_find_s> at_end = fs_probe_at(d.reader(), alternate_lba);
        f = find_of(at_end, fs_kind::hfsplus, c.start_lba);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->from_backup);
        EXPECT_EQ(f->sectors, sectors);
        EXPECT_TRUE(hint_leads_there(d, alternate_lba, fs_kind::hfsplus, c.start_lba));
        EXPECT_FALSE(d.read_off_drive());
    }
}

INSTANTIATE_TEST_SUITE_P(Records, HfsPlus,
                         testing::Values(hfs_case_s{512, 2048}, hfs_case_s{4096, 256},
                                         hfs_case_s{2048, 3}));

// MD RAID superblocks of version 1.x (the kernel's mdp_superblock_1): the magic, major version
// 1, the level at 72, the data offset and size at 128 and 136, the superblock's own offset at
// 144 (all in 512-byte sectors), max_dev at 220, the checksum at 216 over 256 bytes and two
// for each device.
std::vector<uint8_t> md1_super(uint64_t super_offset, uint64_t data_offset, uint64_t data_size) {
    std::vector<uint8_t> s(4096);
    put_le32(s.data(), 0xA92B4EFC);
    put_le32(s.data() + 4, 1);
    for (int i = 0; i < 16; i++) s[16 + i] = static_cast<uint8_t>(0x10 + i);
    memcpy(s.data() + 32, "tlx:0", 5);
    put_le32(s.data() + 72, 1);
    put_le32(s.data() + 92, 2);
    put_le64(s.data() + 128, data_offset);
    put_le64(s.data() + 136, data_size);
    put_le64(s.data() + 144, super_offset);
    const uint32_t max_dev = 384;
    put_le32(s.data() + 220, max_dev);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < 256 + max_dev * 2; i += 4) sum += le32_at(s.data() + i);
    put_le32(s.data() + 216, static_cast<uint32_t>((sum & 0xFFFFFFFF) + (sum >> 32)));
    return s;
}

// A 0.90 superblock (the kernel's mdp_super_t): the magic, version 0.90.0, the level at word 7, the
// component size in KiB at word 8, the checksum at word 38 over all 1024 words, the chunk
// size at word 65.
std::vector<uint8_t> md0_super(uint32_t size_kib, int32_t level, uint32_t chunk_bytes) {
    std::vector<uint8_t> s(4096);
    put_le32(s.data(), 0xA92B4EFC);
    put_le32(s.data() + 8, 90);
    put_le32(s.data() + 28, static_cast<uint32_t>(level));
    put_le32(s.data() + 32, size_kib);
    put_le32(s.data() + 40, 2);
    put_le32(s.data() + 260, chunk_bytes);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < 4096; i += 4) sum += le32_at(s.data() + i);
    put_le32(s.data() + 152, static_cast<uint32_t>((sum & 0xFFFFFFFF) + (sum >> 32)));
    return s;
}

struct md_case_s {
    const char* name;
    std::vector<uint8_t> super;
    uint64_t super_byte;  // where it lies in the member device
    uint64_t probe_byte;  // where the probe that finds it is (the start, or the superblock)
    uint64_t sectors;     // the member device's extent, in 512-byte sectors
    const char* version;
};

class MdRaid : public testing::TestWithParam<md_case_s> {};

TEST_P(MdRaid, SuperblockGivesTheMembersStartAndExtent) {
    const md_case_s& c = GetParam();
    const uint64_t start = 2048;
    const uint64_t device = 131072;  // 64 MiB
    probe_drive d(512, start + device + 2048);
    std::vector<uint8_t> member(c.super_byte + c.super.size());
    memcpy(member.data() + c.super_byte, c.super.data(), c.super.size());
    d.place_bytes(member, start);
    std::vector<fs_find_s> finds = fs_probe_at(d.reader(), start + c.probe_byte / 512);
    const fs_find_s* f = find_of(finds, fs_kind::md_raid, start);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sectors, c.sectors);
    EXPECT_EQ(f->found_lba, start + c.super_byte / 512);
    EXPECT_EQ(f->mbr_type, 0xFD);
    EXPECT_NE(f->evidence.find(c.version), std::string::npos) << f->evidence;
    EXPECT_TRUE(hint_leads_there(d, start + c.super_byte / 512, fs_kind::md_raid, start));
    // mdadm reads the member as this superblock of this version, its checksum correct.
    if (system("PATH=$PATH:/sbin:/usr/sbin; command -v mdadm >/dev/null 2>&1") == 0) {
        fixture::temp_dir dir;
        std::string path = dir.file("member.img");
        ASSERT_TRUE(fixture::make_image(path, device));
        FILE* f = fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseek(f, static_cast<long>(c.super_byte), SEEK_SET), 0);
        ASSERT_EQ(fwrite(c.super.data(), 1, c.super.size(), f), c.super.size());
        fclose(f);
        std::string said = probe_test::shell_output("mdadm --examine " + path);
        EXPECT_NE(said.find("Version : " + std::string(c.version)), std::string::npos) << said;
        EXPECT_NE(said.find(" - correct"), std::string::npos) << said;
    }
    // A checksum that does not match is no superblock.
    std::vector<uint8_t> bad = member;
    bad[c.super_byte + 100] ^= 1;
    d.place_bytes(bad, start);
    EXPECT_EQ(find_of(fs_probe_at(d.reader(), start + c.probe_byte / 512), fs_kind::md_raid, start),
              nullptr);
}

// 1.0 lies at ((device - 16) & ~7) sectors; 0.90 at the device rounded down to 64 KiB, less
// 64 KiB, with a mirror's component size all the room before it. (No md driver to make them
// with mdadm --create where these tests run; mdadm --examine checks them where installed.)
INSTANTIATE_TEST_SUITE_P(
    Records, MdRaid,
    testing::Values(md_case_s{"v1_2", md1_super(8, 2048, 131072 - 2048), 4096, 0, 131072, "1.2"},
                    md_case_s{"v1_1", md1_super(0, 2048, 131072 - 2048), 0, 0, 131072, "1.1"},
                    md_case_s{"v1_0", md1_super(131056, 0, 131056), 131056 * 512ull,
                              131056 * 512ull, 131072, "1.0"},
                    md_case_s{"v0_90", md0_super(65472, 1, 0), 65472 * 1024ull, 65472 * 1024ull,
                              131072, "0.90"}),
    [](const testing::TestParamInfo<md_case_s>& info) { return std::string(info.param.name); });

// A LUKS2 header pair (the binary header of 4 KiB, then the JSON area, 16 KiB each) with the
// given JSON text.
std::vector<uint8_t> luks2_headers(const std::string& json) {
    std::vector<uint8_t> h(2 * 16384);
    for (int copy = 0; copy < 2; copy++) {
        uint8_t* b = h.data() + copy * 16384;
        memcpy(b, copy ? "SKUL\xba\xbe" : "LUKS\xba\xbe", 6);
        put_be16(b + 6, 2);
        put_be64(b + 8, 16384);
        put_be64(b + 16, 1);
        memcpy(b + 72, "sha256", 6);
        memcpy(b + 168, "01234567-89ab-cdef-0123-456789abcdef", 36);
        put_be64(b + 256, copy * 16384);
        memcpy(b + 4096, json.data(), std::min<size_t>(json.size(), 12288));
    }
    return h;
}

struct luks_case_s {
    const char* name;
    std::string json;
    uint64_t sectors;
    bool bound;
};

class Luks2Json : public testing::TestWithParam<luks_case_s> {};

TEST_P(Luks2Json, SegmentsGiveTheExtentOrItsBound) {
    const luks_case_s& c = GetParam();
    for (uint64_t probe : {0ull, 32ull}) {  // the primary, the secondary
        probe_drive d(512, 2048 + 200000);
        d.place_bytes(luks2_headers(c.json), 2048);
        std::vector<fs_find_s> finds = fs_probe_at(d.reader(), 2048 + probe);
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].kind, fs_kind::luks2);
        EXPECT_EQ(finds[0].start_lba, 2048u);
        EXPECT_EQ(finds[0].sectors, c.sectors) << finds[0].size_source;
        EXPECT_EQ(finds[0].size_is_bound, c.bound);
        EXPECT_EQ(finds[0].from_backup, probe != 0);
    }
}

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Records, Luks2Json,
    testing::Values(
        luks_case_s{"fixed",
                    R"({"keyslots":{},"tokens":{},"segments":{"0":{"type":"crypt",)"
                    R"("offset":"16777216","size":"33554432","iv_tweak":"0"}},"config":{}})",
                    (16777216 + 33554432) / 512, false},
        luks_case_s{"dynamic",
                    R"({"segments":{"0":{"type":"crypt","offset":"16777216","size":"dynamic"}}})",
                    16777216 / 512, true},
        luks_case_s{"two_segments",
                    R"({"segments":{"0":{"offset":"4194304","size":"1048576"},)"
                    R"("1":{"offset":"16777216","size":"dynamic"}}})",
                    4194304 / 512, true},
        // Without a segment to read, both headers are the bound.
        luks_case_s{"no_segments", R"({"keyslots":{}})", 64, true},
        luks_case_s{"broken", R"({"segments":{"0":{"offset":"1677)", 64, true},
        luks_case_s{"deep", "{\"tokens\":" + nested(5000) + "}", 64, true},
        luks_case_s{"huge_number",
                    R"({"segments":{"0":{"offset":"99999999999999999999","size":"1"}}})", 64,
                    true}),
    [](const testing::TestParamInfo<luks_case_s>& info) { return std::string(info.param.name); });

// Sectors with a magic whose other fields no real filesystem has: nothing found. Each case
// writes one structure into a zeroed 64 KiB + 4 KiB at LBA 0 of a drive of 4096 sectors.
struct bogus_case_s {
    const char* name;
    std::function<void(uint8_t*)> write;
};

void fat_boot_sector(uint8_t* s) {
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    put_le16(s + 0x0B, 512);
    s[0x0D] = 4;
    put_le16(s + 0x0E, 1);
    s[0x10] = 2;
    put_le16(s + 0x11, 512);
    put_le16(s + 0x13, 4000);
    s[0x15] = 0xF8;
    put_le16(s + 0x16, 3);
    s[510] = 0x55;
    s[511] = 0xAA;
}

void ext_super(uint8_t* s) {
    uint8_t* e = s + 1024;
    put_le32(e + 0x00, 256);
    put_le32(e + 0x04, 2000);
    put_le32(e + 0x14, 1);
    put_le32(e + 0x20, 8192);
    put_le32(e + 0x28, 256);
    put_le16(e + 0x38, 0xEF53);
}

std::vector<bogus_case_s> bogus_cases() {
    return {
        {"fat_larger_than_the_drive",
         [](uint8_t* s) {
             fat_boot_sector(s);
             put_le16(s + 0x13, 0);
             put_le32(s + 0x20, 0xFFFFFFF0);
             put_le16(s + 0x16, 0);
             put_le16(s + 0x11, 0);
             put_le32(s + 0x24, 0x02000000);
         }},
        {"fat_cluster_size_not_a_power_of_two",
         [](uint8_t* s) { fat_boot_sector(s), s[0x0D] = 3; }},
        {"fat_bytes_per_sector_odd",
         [](uint8_t* s) { fat_boot_sector(s), put_le16(s + 0x0B, 520); }},
        {"fat_too_small_a_fat", [](uint8_t* s) { fat_boot_sector(s), put_le16(s + 0x16, 1); }},
        {"fat_no_reserved_sector", [](uint8_t* s) { fat_boot_sector(s), put_le16(s + 0x0E, 0); }},
        {"ntfs_larger_than_the_drive",
         [](uint8_t* s) {
             memcpy(s + 3, "NTFS    ", 8);
             put_le16(s + 0x0B, 512);
             s[0x0D] = 8;
             s[0x15] = 0xF8;
             put_le64(s + 0x28, 1ull << 40);
             put_le64(s + 0x30, 4);
             put_le64(s + 0x38, 8);
             s[0x40] = 0xF6;
             s[510] = 0x55;
             s[511] = 0xAA;
             memcpy(s + 4 * 4096, "FILE", 4);
         }},
        {"ext_larger_than_the_drive",
         [](uint8_t* s) {
             ext_super(s);
             put_le32(s + 1024 + 0x60, 0x80);
             put_le32(s + 1024 + 0x150, 7);
             put_le32(s + 1024 + 0x20, 32768);
             put_le32(s + 1024 + 0x18, 2);
             put_le32(s + 1024 + 0x14, 0);
         }},
        {"ext_block_size_beyond_64k",
         [](uint8_t* s) { ext_super(s), put_le32(s + 1024 + 0x18, 7); }},
        // A backup of group 9 of a filesystem of one group.
        {"ext_group_beyond_the_groups",
         [](uint8_t* s) {
             ext_super(s);
             memcpy(s + 8192, s + 1024, 1024);
             memset(s + 1024, 0, 1024);
             put_le16(s + 8192 + 0x5A, 9);
         }},
        {"ext_no_blocks_per_group", [](uint8_t* s) { ext_super(s), put_le32(s + 1024 + 0x20, 0); }},
        {"swap_larger_than_the_drive",
         [](uint8_t* s) {
             memcpy(s + 4086, "SWAPSPACE2", 10);
             put_le32(s + 1024, 1);
             put_le32(s + 1028, 0xFFFFFFF0);
         }},
        {"swap_of_no_pages",
         [](uint8_t* s) {
             memcpy(s + 4086, "SWAPSPACE2", 10);
             put_le32(s + 1024, 1);
         }},
        {"xfs_block_size_not_a_power_of_two",
         [](uint8_t* s) {
             memcpy(s, "XFSB", 4);
             put_be32(s + 4, 3000);
             put_be64(s + 8, 1000);
             put_be32(s + 0x54, 500);
             put_be32(s + 0x58, 2);
             put_be16(s + 0x66, 512);
         }},
        {"btrfs_checksum_wrong",
         [](uint8_t* s) {
             uint8_t* b = s + 65536;
             memcpy(b + 0x40, "_BHRfS_M", 8);
             put_le64(b + 0x30, 65536);
             put_le64(b + 0x70, 1 << 20);
             put_le64(b + 0x88, 1);
             put_le32(b + 0x90, 4096);
             put_le32(b + 0x94, 16384);
             put_le64(b + 0xD1, 1 << 20);
             put_le32(b, 0x12345678);
         }},
        {"lvm_label_crc_wrong",
         [](uint8_t* s) {
             memcpy(s + 512, "LABELONE", 8);
             put_le64(s + 512 + 8, 1);
             put_le32(s + 512 + 20, 32);
             memcpy(s + 512 + 24, "LVM2 001", 8);
             put_le64(s + 512 + 64, 1 << 20);
         }},
        {"luks1_no_payload",
         [](uint8_t* s) {
             memcpy(s, "LUKS\xba\xbe", 6);
             put_be16(s + 6, 1);
             put_be32(s + 108, 32);
         }},
        {"luks2_header_size_not_allowed",
         [](uint8_t* s) {
             memcpy(s, "LUKS\xba\xbe", 6);
             put_be16(s + 6, 2);
             put_be64(s + 8, 12345);
         }},
        {"iso_sizes_disagree",
         [](uint8_t* s) {
             uint8_t* d = s + 32768;
             d[0] = 1;
             memcpy(d + 1, "CD001", 5);
             d[6] = 1;
             put_le32(d + 80, 100);
             put_be32(d + 84, 101);
             put_le16(d + 128, 2048);
             put_be16(d + 130, 2048);
         }},
        {"hfsplus_larger_than_the_drive",
         [](uint8_t* s) { put_hfsplus_header(s + 1024, 1u << 20, 1u << 20); }},
    };
}

class Bogus : public testing::TestWithParam<bogus_case_s> {};

TEST_P(Bogus, NothingFoundAndNothingReadOffTheDrive) {
    std::vector<uint8_t> bytes(65536 + 4096);
    GetParam().write(bytes.data());
    probe_drive d(512, 4096);
    d.place_bytes(bytes, 0);
    for (uint64_t lba = 0; lba < bytes.size() / 512; lba++) {
        std::vector<fs_find_s> finds = fs_probe_at(d.reader(), lba);
        EXPECT_TRUE(finds.empty()) << "at LBA " << lba << ": " << finds[0].name << " of "
                                   << finds[0].sectors << " sectors: " << finds[0].evidence;
    }
    EXPECT_FALSE(d.read_off_drive());
}

INSTANTIATE_TEST_SUITE_P(Records, Bogus, testing::ValuesIn(bogus_cases()),
                         [](const testing::TestParamInfo<bogus_case_s>& info) {
                             return std::string(info.param.name);
                         });

// The structures the bogus cases spoil, unspoilt, are found: each case above fails for its
// one field.
TEST(Records, UnspoiltStructuresAreFound) {
    struct control_s {
        fs_kind kind;
        uint64_t sectors;
        std::function<void(uint8_t*)> write;
    };
    std::vector<control_s> controls = {
        {fs_kind::fat12, 4000, fat_boot_sector},
        {fs_kind::ext2, 2000 * 2, ext_super},
        {fs_kind::swap, 101 * 8,
         [](uint8_t* s) {
             memcpy(s + 4086, "SWAPSPACE2", 10);
             put_le32(s + 1024, 1);
             put_le32(s + 1028, 100);
         }},
        {fs_kind::luks1, 4096,
         [](uint8_t* s) {
             memcpy(s, "LUKS\xba\xbe", 6);
             put_be16(s + 6, 1);
             put_be32(s + 104, 4096);
             put_be32(s + 108, 32);
         }},
    };
    for (const control_s& c : controls) {
        std::vector<uint8_t> bytes(65536 + 4096);
        c.write(bytes.data());
        probe_drive d(512, 8192);
        d.place_bytes(bytes, 0);
        std::vector<fs_find_s> finds = fs_probe_at(d.reader(), 0);
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].kind, c.kind);
        EXPECT_EQ(finds[0].sectors, c.sectors);
    }
}

// A drive that fails every read yields nothing; a probe at or past the drive's end, or at an
// LBA whose byte offset does not fit in 64 bits, reads nothing.
TEST(Records, ReadErrorsAndTheDrivesEdges) {
    fs_reader_s failing{[](void*, uint64_t, uint32_t, uint8_t*) { return false; }, nullptr, 512,
                        1 << 20};
    EXPECT_TRUE(fs_probe_at(failing, 0).empty());
    EXPECT_TRUE(fs_probe_at(failing, 100).empty());
    probe_drive d(512, 100);
    EXPECT_TRUE(fs_probe_at(d.reader(), 99).empty());
    EXPECT_TRUE(fs_probe_at(d.reader(), 100).empty());
    EXPECT_TRUE(fs_probe_at(d.reader(), UINT64_MAX).empty());
    EXPECT_FALSE(d.read_off_drive());
    uint64_t reads = 0;
    fs_reader_s unknown{[](void* ctx, uint64_t, uint32_t, uint8_t*) {
                            ++*static_cast<uint64_t*>(ctx);
                            return false;
                        },
                        &reads, 512, 0};
    EXPECT_TRUE(fs_probe_at(unknown, UINT64_MAX / 256).empty());
    EXPECT_EQ(reads, 0u);
    fs_reader_s odd = d.reader();
    odd.sector_bytes = 520;
    EXPECT_TRUE(fs_probe_at(odd, 0).empty());
}

// A spot that holds nothing costs the probe one read of its span, however near the drive's
// end it lies.
TEST(Records, AnEmptySpotCostsOneRead) {
    for (uint32_t sector_bytes : {512u, 4096u}) {
        probe_drive d(sector_bytes, 1000);
        for (uint64_t lba : {0ull, 500ull, 990ull, 999ull}) {
            uint64_t before = d.reads();
            EXPECT_TRUE(fs_probe_at(d.reader(), lba).empty());
            EXPECT_EQ(d.reads() - before, 1u) << "at LBA " << lba;
        }
        EXPECT_FALSE(d.read_off_drive());
    }
    EXPECT_EQ(fs_probe_span_bytes(), 64u * 1024 + 4096);
}

// Random sectors give no hints, or only hints that lead to nothing.
TEST(Records, RandomSectorsGiveNoFinds) {
    std::mt19937_64 random(29);
    probe_drive d(512, 1 << 16);
    std::vector<uint8_t> bytes(512 * 256);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    d.place_bytes(bytes, 0);
    size_t finds = 0;
    for (uint64_t lba = 0; lba < 256; lba++) {
        std::vector<uint8_t> s = d.sector(lba);
        EXPECT_TRUE(fs_sector_hints(s.data(), 512, lba).empty());
        finds += fs_probe_at(d.reader(), lba).size();
    }
    EXPECT_EQ(finds, 0u);
}

}  // namespace
