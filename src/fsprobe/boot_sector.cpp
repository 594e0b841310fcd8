// The recognisers of the formats that begin with a boot sector: FAT12/16/32, exFAT and NTFS,
// each with its backup (FAT32's at the BPB's backup sector, exFAT's boot region at sector 12,
// NTFS's after the volume's last sector), which points back to the start.
#include <algorithm>
#include <cstring>
#include <optional>

#include "probe.h"

namespace fsprobe {
namespace {

// The sectors CHS can reach under 1024 cylinders of 255 heads and 63 sectors.
const uint64_t chs_limit_sectors = 1024ull * 255 * 63;

bool has_boot_signature(const uint8_t* s) {
    return s[510] == 0x55 && s[511] == 0xAA;
}

// A FAT boot sector's BPB, checked and decoded.
struct fat_bpb_s {
    fs_kind kind;
    uint32_t bytes_per_sector;
    uint32_t reserved;
    uint32_t fat_sectors;
    uint64_t total_sectors;
    bool total_from_32;  // the total came from the 32-bit field at 20h
    uint8_t media;
    uint32_t hidden;
    uint32_t backup_sector;  // FAT32's backup boot sector (0: none)
    uint32_t volume_id;
    std::string label;
};

std::optional<fat_bpb_s> decode_fat(const uint8_t* s) {
    if (!((s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9) || !has_boot_signature(s))
        return std::nullopt;
    fat_bpb_s b{};
    b.bytes_per_sector = get_le16(s + 0x0B);
    uint32_t per_cluster = s[0x0D];
    b.reserved = get_le16(s + 0x0E);
    uint32_t fats = s[0x10];
    uint32_t root_entries = get_le16(s + 0x11);
    uint32_t total16 = get_le16(s + 0x13);
    b.media = s[0x15];
    uint32_t fat16_sectors = get_le16(s + 0x16);
    b.hidden = get_le32(s + 0x1C);
    uint32_t total32 = get_le32(s + 0x20);
    if (b.bytes_per_sector < 512 || b.bytes_per_sector > 4096 || !is_pow2(b.bytes_per_sector) ||
        !is_pow2(per_cluster) || b.reserved == 0 || fats == 0 || fats > 4 ||
        (b.media != 0xF0 && b.media < 0xF8))
        return std::nullopt;
    b.total_from_32 = total16 == 0;
    b.total_sectors = total16 ? total16 : total32;
    bool fat32_layout = fat16_sectors == 0;
    b.fat_sectors = fat32_layout ? get_le32(s + 0x24) : fat16_sectors;
    if (b.total_sectors == 0 || b.fat_sectors == 0 || (fat32_layout && root_entries != 0))
        return std::nullopt;
    uint64_t root_sectors =
        (static_cast<uint64_t>(root_entries) * 32 + b.bytes_per_sector - 1) / b.bytes_per_sector;
    uint64_t meta = b.reserved + static_cast<uint64_t>(fats) * b.fat_sectors + root_sectors;
    if (meta >= b.total_sectors)
        return std::nullopt;
    uint64_t clusters = (b.total_sectors - meta) / per_cluster;
    if (clusters == 0)
        return std::nullopt;
    uint64_t entry_bits;
    if (fat32_layout) {
        b.kind = fs_kind::fat32;
        entry_bits = 32;
    } else if (clusters < 4085) {
        b.kind = fs_kind::fat12;
        entry_bits = 12;
    } else {
        b.kind = fs_kind::fat16;
        entry_bits = 16;
    }
    // The FATs must hold an entry for every cluster (and the two reserved entries).
    if (static_cast<uint64_t>(b.fat_sectors) * b.bytes_per_sector * 8 < (clusters + 2) * entry_bits)
        return std::nullopt;
    const uint8_t* ext = s + (fat32_layout ? 0x40 : 0x24);
    if (fat32_layout) {
        b.backup_sector = get_le16(s + 0x32);
        if (b.backup_sector == 0xFFFF || b.backup_sector >= b.reserved)
            b.backup_sector = 0;
    }
    if (ext[2] == 0x29) {
        b.volume_id = get_le32(ext + 3);
        b.label = text_field(ext + 7, 11);
        if (b.label == "NO NAME")
            b.label.clear();
    }
    return b;
}

const char* fat_name(fs_kind kind) {
    return kind == fs_kind::fat12 ? "FAT12" : kind == fs_kind::fat16 ? "FAT16" : "FAT32";
}

// Whether the first FAT, at byte fat_pos, starts as every FAT does: the media byte, then
// all ones.
bool fat_starts_there(source_s& src, uint64_t fat_pos, const fat_bpb_s& b) {
    std::vector<uint8_t> f;
    if (!read_bytes(src, fat_pos, 4, f))
        return false;
    if (f[0] != b.media || f[1] != 0xFF)
        return false;
    if (b.kind == fs_kind::fat12)
        return (f[2] & 0x0F) == 0x0F;
    if (b.kind == fs_kind::fat16)
        return f[2] == 0xFF;
    return f[2] == 0xFF && (f[3] & 0x0F) == 0x0F;
}

// Whether the length bytes at pos equal the ones given.
bool same_bytes_at(source_s& src, uint64_t pos, const uint8_t* bytes, uint32_t length) {
    std::vector<uint8_t> other;
    return read_bytes(src, pos, length, other) && memcmp(other.data(), bytes, length) == 0;
}

// The MBR type a FAT partition of this kind and place most likely had: the LBA types (0Ch,
// 0Eh) where CHS cannot reach its end, or where it starts on a 1 MiB boundary as the tools
// that address by LBA place partitions; else the CHS types of DOS's FDISK (04h below 32 MiB,
// 06h, 0Bh). FAT12 is 01h wherever it lies.
uint8_t fat_mbr_type(fs_kind kind, uint64_t start_lba, uint64_t sectors, uint32_t sector_bytes) {
    bool chs =
        sector_bytes == 512 && start_lba + sectors <= chs_limit_sectors && start_lba % 2048 != 0;
    if (kind == fs_kind::fat12)
        return 0x01;
    if (kind == fs_kind::fat16)
        return !chs ? 0x0E : sectors < 65536 ? 0x04 : 0x06;
    return chs ? 0x0B : 0x0C;
}

// One reading of a FAT boot sector: the volume starting at start_pos (a primary when that
// is where the sector lies, else the sector is the backup).
struct reading_s {
    uint64_t start_pos;
    bool fat_seen;   // the FAT starts where this start puts it
    bool copy_seen;  // the other copy of the boot sector matches
    bool possible;   // the start is a whole sector on the drive
};

// The boot sector at spot_pos read as the backup that lies back bytes into its volume:
// possible when that start is a whole sector on the drive.
reading_s backup_reading(const fs_reader_s& r, uint64_t spot_pos, uint64_t back) {
    reading_s backup{0, false, false, false};
    std::optional<uint64_t> start = offset_before(r, spot_pos, back);
    if (start) {
        backup.start_pos = *start;
        backup.possible = true;
    }
    return backup;
}

// The readings to report, primary first: each that its own structures or its copy confirm.
// A boot sector that neither reading confirms is taken where it lies, and unconfirmed says so.
std::vector<const reading_s*> readings_to_report(const reading_s& primary, const reading_s& backup,
                                                 bool& unconfirmed) {
    bool as_primary = primary.fat_seen || primary.copy_seen;
    bool as_backup = backup.possible && (backup.fat_seen || backup.copy_seen);
    unconfirmed = !as_primary && !as_backup;
    std::vector<const reading_s*> chosen;
    if (as_primary || unconfirmed)
        chosen.push_back(&primary);
    if (as_backup)
        chosen.push_back(&backup);
    return chosen;
}

}  // namespace

void probe_fat(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> s;
    if (!read_bytes(src, spot_pos, 512, s))
        return;
    std::optional<fat_bpb_s> bpb = decode_fat(s.data());
    if (!bpb)
        return;
    const fat_bpb_s& b = *bpb;
    uint32_t bps = b.bytes_per_sector;
    std::vector<uint8_t> sector;
    if (!read_bytes(src, spot_pos, bps, sector))
        return;
    uint64_t volume_bytes = b.total_sectors * bps;

    reading_s primary{spot_pos, false, false, true};
    primary.fat_seen = fat_starts_there(src, spot_pos + static_cast<uint64_t>(b.reserved) * bps, b);
    reading_s backup{0, false, false, false};
    if (b.backup_sector != 0) {
        uint64_t back = static_cast<uint64_t>(b.backup_sector) * bps;
        primary.copy_seen = same_bytes_at(src, spot_pos + back, sector.data(), bps);
        backup = backup_reading(r, spot_pos, back);
        if (backup.possible) {
            backup.fat_seen = fat_starts_there(
                src, backup.start_pos + static_cast<uint64_t>(b.reserved) * bps, b);
            backup.copy_seen = same_bytes_at(src, backup.start_pos, sector.data(), bps);
        }
    }
    bool unconfirmed = false;
    for (const reading_s* reading : readings_to_report(primary, backup, unconfirmed)) {
        bool is_backup = reading == &backup;
        uint64_t start = reading->start_pos / r.sector_bytes;
        uint64_t sectors = bytes_to_sectors(r, volume_bytes);
        if (!on_drive(r, start, sectors))
            continue;
        fs_find_s f = make_find(b.kind, fat_name(b.kind), start, sectors, src.spot_lba);
        f.from_backup = is_backup;
        f.size_source = format("BPB total sectors (offset %s) = %llu of %u bytes",
                               b.total_from_32 ? "20h" : "13h",
                               static_cast<unsigned long long>(b.total_sectors), bps);
        uint64_t fat_lba =
            (reading->start_pos + static_cast<uint64_t>(b.reserved) * bps) / r.sector_bytes;
        f.evidence =
            format("%s %sboot sector at LBA %llu", fat_name(b.kind), is_backup ? "backup " : "",
                   static_cast<unsigned long long>(src.spot_lba));
        if (is_backup)
            f.evidence += format(" (BPB backup sector %u), pointing back to LBA %llu",
                                 b.backup_sector, static_cast<unsigned long long>(start));
        if (reading->fat_seen)
            f.evidence += format("; its FAT starts at LBA %llu with the media byte %02Xh",
                                 static_cast<unsigned long long>(fat_lba), b.media);
        else
            f.evidence +=
                format("; no FAT seen at LBA %llu", static_cast<unsigned long long>(fat_lba));
        if (reading->copy_seen)
            f.evidence +=
                is_backup ? format("; the primary at LBA %llu matches",
                                   static_cast<unsigned long long>(start))
                          : format("; the backup at LBA %llu matches",
                                   static_cast<unsigned long long>(
                                       (spot_pos + static_cast<uint64_t>(b.backup_sector) * bps) /
                                       r.sector_bytes));
        if (unconfirmed)
            f.evidence += "; unconfirmed";
        f.unconfirmed = unconfirmed;
        f.evidence += format("; hidden sectors %u", b.hidden);
        if (b.hidden == start)
            f.evidence += " (= the start)";
        f.mbr_type = fat_mbr_type(b.kind, start, sectors, r.sector_bytes);
        f.evidence += format(
            "; a FAT does not say whether it is an EFI system partition: basic data implied, "
            "MBR type %02Xh for its place",
            f.mbr_type);
        f.label = b.label;
        if (b.volume_id != 0 || !b.label.empty())
            f.uuid = format("%04X-%04X", b.volume_id >> 16, b.volume_id & 0xFFFF);
        f.hidden_sectors = b.hidden;
        f.gpt_type_guid = basic_data_guid;
        out.push_back(f);
    }
}

namespace {

// An exFAT boot sector, checked and decoded.
struct exfat_boot_s {
    uint64_t partition_offset;
    uint64_t volume_length;  // in the volume's sectors
    uint32_t fat_offset;
    uint32_t sector_bytes;
    uint32_t serial;
    uint32_t heap_offset;  // the cluster heap's first sector
    uint32_t clusters;
    uint32_t root_cluster;
    uint32_t cluster_shift;
};

std::optional<exfat_boot_s> decode_exfat(const uint8_t* s) {
    if (s[0] != 0xEB || s[1] != 0x76 || s[2] != 0x90 || memcmp(s + 3, "EXFAT   ", 8) != 0 ||
        !has_boot_signature(s))
        return std::nullopt;
    for (int i = 11; i < 64; i++)
        if (s[i] != 0)
            return std::nullopt;
    exfat_boot_s b{};
    b.partition_offset = get_le64(s + 64);
    b.volume_length = get_le64(s + 72);
    b.fat_offset = get_le32(s + 80);
    uint32_t fat_length = get_le32(s + 84);
    uint32_t heap_offset = get_le32(s + 88);
    uint32_t clusters = get_le32(s + 92);
    b.serial = get_le32(s + 100);
    uint32_t bytes_shift = s[108];
    uint32_t cluster_shift = s[109];
    uint32_t fats = s[110];
    if (bytes_shift < 9 || bytes_shift > 12 || cluster_shift > 25 - bytes_shift || fats < 1 ||
        fats > 2 || b.fat_offset < 24 || fat_length == 0 || clusters == 0)
        return std::nullopt;
    b.sector_bytes = 1u << bytes_shift;
    b.heap_offset = heap_offset;
    b.clusters = clusters;
    b.root_cluster = get_le32(s + 96);
    b.cluster_shift = cluster_shift;
    if (b.volume_length < (1u << 20) >> bytes_shift || b.volume_length > UINT64_MAX >> 12)
        return std::nullopt;
    uint64_t heap_min = b.fat_offset + static_cast<uint64_t>(fat_length) * fats;
    if (heap_offset < heap_min || heap_offset >= b.volume_length ||
        static_cast<uint64_t>(clusters) > (b.volume_length - heap_offset) >> cluster_shift)
        return std::nullopt;
    return b;
}

bool exfat_fat_there(source_s& src, uint64_t pos) {
    static const uint8_t start[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return same_bytes_at(src, pos, start, 8);
}

// Whether the boot sector at pos is the same exFAT boot sector, but for the fields that only
// the main boot sector keeps up to date (the volume flags and the percentage in use).
bool same_exfat_boot(source_s& src, uint64_t pos, const std::vector<uint8_t>& s) {
    std::vector<uint8_t> other;
    if (!read_bytes(src, pos, 512, other))
        return false;
    for (size_t i = 0; i < 512; i++)
        if (i != 106 && i != 107 && i != 112 && other[i] != s[i])
            return false;
    return true;
}

// The volume label: the label entry (type 83h) among the first entries of the root
// directory; empty when there is none.
std::string exfat_label(source_s& src, uint64_t start_pos, const exfat_boot_s& b) {
    if (b.root_cluster < 2 || b.root_cluster - 2 >= b.clusters)
        return "";
    uint64_t cluster_bytes = static_cast<uint64_t>(b.sector_bytes) << b.cluster_shift;
    uint64_t pos = start_pos + static_cast<uint64_t>(b.heap_offset) * b.sector_bytes +
                   (b.root_cluster - 2) * cluster_bytes;
    std::vector<uint8_t> dir;
    if (!read_bytes(src, pos, static_cast<uint32_t>(std::min<uint64_t>(cluster_bytes, 4096)), dir))
        return "";
    for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
        uint8_t type = dir[at];
        if (type == 0x00)
            break;
        if (type == 0x83)
            return utf16_text(dir.data() + at + 2, std::min<uint8_t>(dir[at + 1], 11));
    }
    return "";
}

}  // namespace

void probe_exfat(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> s;
    if (!read_bytes(src, spot_pos, 512, s))
        return;
    std::optional<exfat_boot_s> boot = decode_exfat(s.data());
    if (!boot)
        return;
    const exfat_boot_s& b = *boot;
    uint64_t fat_bytes = static_cast<uint64_t>(b.fat_offset) * b.sector_bytes;
    uint64_t back = 12ull * b.sector_bytes;  // the backup boot region
    reading_s primary{spot_pos, exfat_fat_there(src, spot_pos + fat_bytes),
                      same_exfat_boot(src, spot_pos + back, s), true};
    reading_s backup = backup_reading(r, spot_pos, back);
    if (backup.possible) {
        backup.fat_seen = exfat_fat_there(src, backup.start_pos + fat_bytes);
        backup.copy_seen = same_exfat_boot(src, backup.start_pos, s);
    }
    bool unconfirmed = false;
    for (const reading_s* reading : readings_to_report(primary, backup, unconfirmed)) {
        bool is_backup = reading == &backup;
        uint64_t start = reading->start_pos / r.sector_bytes;
        uint64_t sectors = bytes_to_sectors(r, b.volume_length * b.sector_bytes);
        if (!on_drive(r, start, sectors))
            continue;
        fs_find_s f = make_find(fs_kind::exfat, "exFAT", start, sectors, src.spot_lba);
        f.from_backup = is_backup;
        f.size_source = format("exFAT volume length (offset 48h) = %llu of %u bytes",
                               static_cast<unsigned long long>(b.volume_length), b.sector_bytes);
        f.evidence = format("exFAT %sboot sector at LBA %llu", is_backup ? "backup " : "",
                            static_cast<unsigned long long>(src.spot_lba));
        if (is_backup)
            f.evidence +=
                format(" (boot region copy at volume sector 12), pointing back to LBA %llu",
                       static_cast<unsigned long long>(start));
        f.evidence += reading->fat_seen ? "; its FAT starts with F8h FFh FFh FFh"
                                        : "; no FAT seen where it says";
        if (reading->copy_seen)
            f.evidence += is_backup ? "; the main boot sector matches" : "; the backup matches";
        if (unconfirmed)
            f.evidence += "; unconfirmed";
        f.unconfirmed = unconfirmed;
        f.evidence += format("; partition offset field %llu",
                             static_cast<unsigned long long>(b.partition_offset));
        if (b.partition_offset <= UINT32_MAX)
            f.hidden_sectors = static_cast<uint32_t>(b.partition_offset);
        f.uuid = format("%04X-%04X", b.serial >> 16, b.serial & 0xFFFF);
        f.label = exfat_label(src, reading->start_pos, b);
        f.mbr_type = 0x07;
        f.gpt_type_guid = basic_data_guid;
        out.push_back(f);
    }
}

namespace {

// An NTFS boot sector, checked and decoded.
struct ntfs_boot_s {
    uint32_t bytes_per_sector;
    uint64_t cluster_bytes;
    uint64_t total_sectors;  // the volume's, without the backup boot sector after it
    uint64_t mft_lcn;
    uint32_t record_bytes;
    uint32_t hidden;
    uint64_t serial;
};

std::optional<ntfs_boot_s> decode_ntfs(const uint8_t* s) {
    if (memcmp(s + 3, "NTFS    ", 8) != 0 || !has_boot_signature(s))
        return std::nullopt;
    ntfs_boot_s b{};
    b.bytes_per_sector = get_le16(s + 0x0B);
    if (b.bytes_per_sector < 256 || b.bytes_per_sector > 4096 || !is_pow2(b.bytes_per_sector))
        return std::nullopt;
    uint8_t spc = s[0x0D];
    uint64_t per_cluster;
    if (spc <= 0x80) {
        per_cluster = spc;
    } else {
        uint32_t shift = 256 - spc;
        if (shift > 12)
            return std::nullopt;
        per_cluster = 1ull << shift;
    }
    if (!is_pow2(per_cluster))
        return std::nullopt;
    b.cluster_bytes = per_cluster * b.bytes_per_sector;
    // The FAT fields an NTFS boot sector keeps zero.
    if (get_le16(s + 0x0E) != 0 || s[0x10] != 0 || get_le16(s + 0x11) != 0 ||
        get_le16(s + 0x13) != 0 || get_le16(s + 0x16) != 0 || get_le32(s + 0x20) != 0)
        return std::nullopt;
    b.hidden = get_le32(s + 0x1C);
    b.total_sectors = get_le64(s + 0x28);
    b.mft_lcn = get_le64(s + 0x30);
    uint64_t mirror_lcn = get_le64(s + 0x38);
    int8_t record = static_cast<int8_t>(s[0x40]);
    if (record > 0) {
        if (static_cast<uint64_t>(record) * b.cluster_bytes > 65536)
            return std::nullopt;
        b.record_bytes = static_cast<uint32_t>(record * b.cluster_bytes);
    } else {
        if (record > -8 || record < -16)
            return std::nullopt;
        b.record_bytes = 1u << -record;
    }
    uint64_t clusters = b.total_sectors / per_cluster;
    if (b.total_sectors == 0 || b.total_sectors > UINT64_MAX / 4096 || b.mft_lcn >= clusters ||
        mirror_lcn >= clusters)
        return std::nullopt;
    b.serial = get_le64(s + 0x48);
    return b;
}

// The volume's name: the $VOLUME_NAME attribute (type 60h) of $Volume, the MFT's record 3,
// read with the record's update sequence applied; empty when it is not there.
std::string ntfs_label(source_s& src, uint64_t start_pos, const ntfs_boot_s& b) {
    const uint32_t volume_record = 3;
    if (b.record_bytes < 512 || b.record_bytes > 4096)
        return "";
    std::vector<uint8_t> r;
    uint64_t pos = start_pos + b.mft_lcn * b.cluster_bytes +
                   static_cast<uint64_t>(volume_record) * b.record_bytes;
    if (!read_bytes(src, pos, b.record_bytes, r) || memcmp(r.data(), "FILE", 4) != 0)
        return "";
    uint32_t usa_offset = get_le16(r.data() + 4);
    uint32_t usa_count = get_le16(r.data() + 6);
    if (usa_count < 2 || usa_count - 1 != b.record_bytes / 512 ||
        usa_offset + 2 * usa_count > b.record_bytes)
        return "";
    for (uint32_t i = 1; i < usa_count; i++) {
        uint8_t* tail = r.data() + i * 512 - 2;
        if (memcmp(tail, r.data() + usa_offset, 2) != 0)
            return "";
        memcpy(tail, r.data() + usa_offset + 2 * i, 2);
    }
    for (uint32_t at = get_le16(r.data() + 0x14); at + 24 <= b.record_bytes;) {
        uint32_t type = get_le32(r.data() + at);
        uint32_t length = get_le32(r.data() + at + 4);
        if (type == 0xFFFFFFFF || length < 24 || length > b.record_bytes - at)
            break;
        if (type == 0x60 && r[at + 8] == 0) {
            uint32_t value_length = get_le32(r.data() + at + 0x10);
            uint32_t value_offset = get_le16(r.data() + at + 0x14);
            if (value_offset > length || value_length > length - value_offset)
                return "";
            return utf16_text(r.data() + at + value_offset, value_length / 2);
        }
        at += length;
    }
    return "";
}

bool mft_there(source_s& src, uint64_t pos) {
    static const uint8_t file_magic[4] = {'F', 'I', 'L', 'E'};
    return same_bytes_at(src, pos, file_magic, 4);
}

}  // namespace

void probe_ntfs(source_s& src, std::vector<fs_find_s>& out) {
    const fs_reader_s& r = src.reader;
    uint64_t spot_pos = src.spot_lba * r.sector_bytes;
    std::vector<uint8_t> s;
    if (!read_bytes(src, spot_pos, 512, s))
        return;
    std::optional<ntfs_boot_s> boot = decode_ntfs(s.data());
    if (!boot)
        return;
    const ntfs_boot_s& b = *boot;
    std::vector<uint8_t> sector;
    if (!read_bytes(src, spot_pos, b.bytes_per_sector, sector))
        return;
    uint64_t volume_bytes = b.total_sectors * b.bytes_per_sector;
    uint64_t mft_bytes = b.mft_lcn * b.cluster_bytes;
    // The backup boot sector lies in the sector after the volume, the partition's last.
    reading_s primary{spot_pos, mft_there(src, spot_pos + mft_bytes), false, true};
    if (spot_pos <= UINT64_MAX - volume_bytes)
        primary.copy_seen =
            same_bytes_at(src, spot_pos + volume_bytes, sector.data(), b.bytes_per_sector);
    reading_s backup = backup_reading(r, spot_pos, volume_bytes);
    if (backup.possible) {
        backup.fat_seen = mft_there(src, backup.start_pos + mft_bytes);
        backup.copy_seen = same_bytes_at(src, backup.start_pos, sector.data(), b.bytes_per_sector);
    }
    bool unconfirmed = false;
    for (const reading_s* reading : readings_to_report(primary, backup, unconfirmed)) {
        bool is_backup = reading == &backup;
        uint64_t start = reading->start_pos / r.sector_bytes;
        uint64_t sectors = bytes_to_sectors(r, volume_bytes + b.bytes_per_sector);
        if (!on_drive(r, start, sectors))
            continue;
        fs_find_s f = make_find(fs_kind::ntfs, "NTFS", start, sectors, src.spot_lba);
        f.from_backup = is_backup;
        f.size_source = format(
            "NTFS total sectors (offset 28h) = %llu of %u bytes, and the backup boot sector "
            "after them",
            static_cast<unsigned long long>(b.total_sectors), b.bytes_per_sector);
        f.evidence = format("NTFS %sboot sector at LBA %llu", is_backup ? "backup " : "",
                            static_cast<unsigned long long>(src.spot_lba));
        if (is_backup)
            f.evidence += format(" (after the volume's last sector), pointing back to LBA %llu",
                                 static_cast<unsigned long long>(start));
        uint64_t mft_lba = (reading->start_pos + mft_bytes) / r.sector_bytes;
        f.evidence +=
            reading->fat_seen
                ? format("; $MFT record at LBA %llu", static_cast<unsigned long long>(mft_lba))
                : format("; no $MFT record at LBA %llu", static_cast<unsigned long long>(mft_lba));
        if (reading->copy_seen)
            f.evidence += is_backup ? "; the primary boot sector matches"
                                    : "; the backup boot sector matches";
        if (unconfirmed)
            f.evidence += "; unconfirmed";
        f.unconfirmed = unconfirmed;
        f.evidence += format("; hidden sectors %u", b.hidden);
        if (b.hidden == start)
            f.evidence += " (= the start)";
        f.uuid = format("%016llX", static_cast<unsigned long long>(b.serial));
        f.label = ntfs_label(src, reading->start_pos, b);
        f.hidden_sectors = b.hidden;
        f.mbr_type = 0x07;
        f.gpt_type_guid = basic_data_guid;
        out.push_back(f);
    }
}

void hint_boot_sector(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba,
                      std::vector<uint64_t>& out) {
    (void)sector_bytes;
    if (!has_boot_signature(sector))
        return;
    // A boot sector is probed where it lies: the probe reads it as a primary or a backup.
    if (decode_fat(sector) || decode_exfat(sector) || decode_ntfs(sector))
        out.push_back(lba);
}

}  // namespace fsprobe
