// What the recognisers share inside the room: the reads through the caller's reader, the
// field helpers, the texts, and one entry point per family of formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fsprobe.h"
#include "types.h"

namespace fsprobe {

// The most any one read of a recogniser asks for.
const uint32_t max_read_bytes = 256 * 1024;

// The bytes a probe reads ahead of its spot in one call (the primaries' headers all lie in
// them: btrfs's superblock at 64 KiB is the farthest).
const uint32_t head_bytes = 64 * 1024 + 4096;

// The farthest byte offset a probe starts at (2^62, 4 EiB): the offsets the recognisers add
// to it, and the extents they find, stay clear of 64 bits' wrap-around.
const uint64_t max_spot_bytes = 1ull << 62;

// The drive as one probe sees it: the reader, and the first bytes from the probe's spot,
// fetched once and served from memory.
struct source_s {
    const fs_reader_s& reader;
    uint64_t spot_lba;
    std::vector<uint8_t> head;  // the bytes from spot_lba on (shorter at the drive's end)
    bool head_read;             // whether head holds them (false after a read error)
};

// Reads length bytes at byte offset pos of the drive into out; false on a read error, when
// any of them lies past the drive's end, or when length is 0 or above max_read_bytes.
bool read_bytes(source_s& src, uint64_t pos, uint32_t length, std::vector<uint8_t>& out);

// The byte offset of an LBA, or false when it lies beyond max_spot_bytes.
bool lba_bytes(const fs_reader_s& reader, uint64_t lba, uint64_t& pos);

// Whether an extent lies on the drive (always, when the drive's size is not known).
bool on_drive(const fs_reader_s& reader, uint64_t start_lba, uint64_t sectors);

// A byte count in the drive's sectors, rounded up (0 on overflow).
uint64_t bytes_to_sectors(const fs_reader_s& reader, uint64_t bytes);

// The byte offset back bytes before pos, when that is not before the drive's start and falls
// on a boundary of the drive's sectors (where a volume holding a structure at pos begins).
std::optional<uint64_t> offset_before(const fs_reader_s& reader, uint64_t pos, uint64_t back);

inline uint64_t get_le64(const uint8_t* p) {
    return get_le32(p) | (static_cast<uint64_t>(get_le32(p + 4)) << 32);
}
inline uint16_t get_be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t get_be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t get_be64(const uint8_t* p) {
    return (static_cast<uint64_t>(get_be32(p)) << 32) | get_be32(p + 4);
}
inline bool is_pow2(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A fixed-size text field: printable ASCII up to the first NUL, trailing blanks cut.
std::string text_field(const uint8_t* p, size_t size);

// 16 bytes as a UUID in its usual text form (lower-case, 8-4-4-4-12); empty when all zero.
std::string uuid_text(const uint8_t* p);

// UTF-16LE text of up to units code units, up to the first NUL, in UTF-8 (a character
// outside the BMP, or a control character, as '?').
std::string utf16_text(const uint8_t* p, size_t units);

// The CRC-32C (Castagnoli) of btrfs, continued from crc (start with 0).
uint32_t crc32c(uint32_t crc, const uint8_t* p, size_t size);

// The CRC-32 of LVM2's labels: the reflected 0xEDB88320 polynomial from the given seed,
// without the final inversion.
uint32_t lvm_crc(uint32_t seed, const uint8_t* p, size_t size);

// A find with its kind, name and implied types filled in, at the given places.
fs_find_s make_find(fs_kind kind, const char* name, uint64_t start_lba, uint64_t sectors,
                    uint64_t found_lba);

// The GPT type GUIDs the recognisers imply.
extern const char* const basic_data_guid;
extern const char* const linux_data_guid;
extern const char* const linux_swap_guid;
extern const char* const linux_lvm_guid;
extern const char* const linux_luks_guid;
extern const char* const linux_raid_guid;
extern const char* const hfsplus_guid;

// The recognisers, one per family: each adds to out what it finds at the probe's spot.
void probe_fat(source_s& src, std::vector<fs_find_s>& out);
void probe_exfat(source_s& src, std::vector<fs_find_s>& out);
void probe_ntfs(source_s& src, std::vector<fs_find_s>& out);
void probe_ext(source_s& src, std::vector<fs_find_s>& out);
void probe_xfs(source_s& src, std::vector<fs_find_s>& out);
void probe_btrfs(source_s& src, std::vector<fs_find_s>& out);
void probe_swap(source_s& src, std::vector<fs_find_s>& out);
void probe_lvm(source_s& src, std::vector<fs_find_s>& out);
void probe_luks(source_s& src, std::vector<fs_find_s>& out);
void probe_md(source_s& src, std::vector<fs_find_s>& out);
void probe_iso9660(source_s& src, std::vector<fs_find_s>& out);
void probe_hfsplus(source_s& src, std::vector<fs_find_s>& out);

// The hints of each family for one sector (see fs_sector_hints).
void hint_boot_sector(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba,
                      std::vector<uint64_t>& out);
void hint_linux(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba,
                std::vector<uint64_t>& out);
void hint_containers(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba,
                     std::vector<uint64_t>& out);

// Adds the LBA where a structure starts byte_back bytes before the given offset within the
// sector at lba, when that is a whole sector at or after LBA 0.
void hint_back(uint32_t sector_bytes, uint64_t lba, uint32_t offset_in_sector, uint64_t byte_back,
               std::vector<uint64_t>& out);

}  // namespace fsprobe
