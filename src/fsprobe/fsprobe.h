// The recognisers of the lost-partition search: the filesystems and containers a partition can
// hold (FAT12/16/32, exFAT, NTFS, ext2/3/4, XFS, btrfs, Linux swap, LVM2 PV, LUKS1/2, MD RAID,
// ISO9660, HFS+), each told from its own header, with the partition's start and extent read off
// its fields, and the backup copies that point back to a primary's start. Reads the drive only
// through the reader it is given. Uses no room; may use the host. Ours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class fs_kind {
    fat12,
    fat16,
    fat32,
    exfat,
    ntfs,
    ext2,
    ext3,
    ext4,
    xfs,
    btrfs,
    swap,
    lvm2_pv,
    luks1,
    luks2,
    md_raid,
    iso9660,
    hfsplus
};

// Reads count sectors (of reader.sector_bytes) from lba into buffer; false on a read error.
typedef bool (*fs_read_fn)(void* ctx, uint64_t lba, uint32_t count, uint8_t* buffer);
struct fs_reader_s {
    fs_read_fn read;
    void* ctx;
    uint32_t sector_bytes;  // 512, 1024, 2048 or 4096
    uint64_t sector_count;  // the drive's size in sectors (0: unknown)
};

// One structure found, decoded with the evidence it used.
struct fs_find_s {
    fs_kind kind;
    const char* name;         // "FAT32", "NTFS", "ext4", "Linux swap", "LUKS2", ...
    uint64_t start_lba;       // the partition's first sector (a backup points back to it)
    uint64_t sectors;         // the extent, in the drive's sectors; 0 when the headers give none
    uint64_t found_lba;       // where the structure that was read lies
    bool from_backup;         // found through a backup structure (FAT/exFAT backup boot sector,
                              // NTFS backup at the end, ext backup superblock, XFS secondary, btrfs
                              // mirror, LUKS2 secondary header, HFS+ alternate volume header)
    bool size_is_bound;       // the headers give only a lower bound (LUKS: header only; payload
                              // to be bounded by the next candidate by the caller)
    bool unconfirmed;         // the header was taken alone: its format keeps a second structure
                              // that agrees with a start (a FAT's or exFAT's first FAT and backup
                              // boot sector, NTFS's $MFT and backup, XFS's allocation group
                              // header) and none was seen
    std::string size_source;  // which field gave the size, with its value, e.g.
                              // "BPB total sectors (offset 20h) = 1046528"
    std::string evidence;     // what was seen, e.g. "FAT32 boot sector at LBA 2048, backup at 2054"
    std::string label;
    std::string uuid;
    std::optional<uint32_t> hidden_sectors;  // a FAT/NTFS BPB's hidden-sectors field as stored
    uint8_t mbr_type;  // the MBR type it implies: 01h/04h/06h/0Bh/0Ch/0Eh, 07h, 83h, 82h, 8Eh, FDh,
                       // ...
    const char* gpt_type_guid;  // the GPT type GUID it implies, upper-case text form
};

// Every structure whose own header places it at lba: a primary starting at lba, or a backup
// lying at lba that points back to its primary's start (so do MD RAID's 0.90 and 1.0
// superblocks, which lie at the member's end). Reads through reader what it needs (a few
// sectors after lba; a backup's check may read further); no find on read errors, none that
// would reach past the drive's end when its size is known.
std::vector<fs_find_s> fs_probe_at(const fs_reader_s& reader, uint64_t lba);

// A cheap test for a deep scan: given one sector's bytes read at lba, the LBAs where a
// structure could start for which this sector holds a magic (at most a few; usually none),
// to be handed to fs_probe_at. A backup structure (or one that lies at the end, as MD RAID's
// 0.90 and 1.0 superblocks) is hinted at its own LBA, where fs_probe_at reads it as such and
// points back to the start; a primary whose magic lies into the structure (ext's superblock
// at byte 1024, btrfs's at 64 KiB, swap's at its page's end, ISO9660's at 32 KiB) is hinted
// at its start.
std::vector<uint64_t> fs_sector_hints(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba);

// How many bytes after a spot the recognisers read at most for the headers of a primary at
// that spot (so a scanner can fetch a spot and its neighbours in one read and serve the probe
// from a cache); fs_probe_at asks for them in its first read. What confirms a start may lie
// further: a FAT's first sector and FAT32's backup boot sector (within the reserved sectors),
// NTFS's $MFT record and its backup boot sector at the volume's end, LUKS2's JSON area beyond
// 64 KiB, and for a backup, its primary's sectors before it.
uint32_t fs_probe_span_bytes();
