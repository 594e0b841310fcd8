// Fuzz target: the filesystem and container recognisers on a small drive of arbitrary bytes:
// fs_probe_at at every spot the input names and at every hint fs_sector_hints gives for the
// sectors it fills.
//
// Input: one byte of flags (bits 0-1: sectors of 512 << n bytes), four bytes of the drive's
// size in sectors (little-endian; 0 leaves it unknown to the recognisers, who are then told
// nothing of its end), then pieces, each a four-byte LBA, a two-byte length and that many
// bytes, laid on the drive from that LBA (later pieces over earlier ones); the rest of the
// drive reads as zeros. So the headers that lie far apart (a backup at the end, a mirror at
// 64 MiB) can be given together in a short input.
//
// Besides the sanitizers, it checks that every read asked for lies on the drive (when its
// size is known), that every find lies on it (likewise) and names its kind and types, starts at or
// before the spot probed and was read within the probe's span after it, and that no probe
// reads more than a bounded amount.
#include <cstring>
#include <string>
#include <vector>

#include "fsprobe/fsprobe.h"
#include "fuzz_common.h"
#include "types.h"

namespace {

const size_t HEADER_BYTES = 5;
const size_t MAX_PIECES = 16;
const size_t MAX_PROBES = 96;
const uint64_t MAX_DRIVE_SECTORS = 1ull << 32;

struct piece_s {
    uint64_t lba;
    const uint8_t* bytes;
    size_t length;
};

struct fuzz_drive_s {
    std::vector<piece_s> pieces;
    uint32_t sector_bytes;
    uint64_t sectors;  // the drive's real size
    bool size_told;    // whether the recognisers were told it
    uint64_t bytes_read;
};

bool read_fuzz_sectors(void* ctx, uint64_t lba, uint32_t count, uint8_t* buffer) {
    fuzz_drive_s* d = static_cast<fuzz_drive_s*>(ctx);
    if (count == 0 || lba >= d->sectors || count > d->sectors - lba) {
        // The recognisers may try past the end of a drive whose size they were not told.
        if (d->size_told)
            fuzz::fail("a read off the drive", std::to_string(lba) + "+" + std::to_string(count));
        return false;
    }
    uint64_t length = static_cast<uint64_t>(count) * d->sector_bytes;
    if (length > (1u << 20))
        fuzz::fail("a read of more than 1 MiB", std::to_string(length));
    d->bytes_read += length;
    memset(buffer, 0, length);
    uint64_t from = lba * d->sector_bytes;
    for (const piece_s& p : d->pieces) {
        uint64_t at = p.lba * d->sector_bytes;
        uint64_t lo = std::max(from, at), hi = std::min(from + length, at + p.length);
        if (lo < hi)
            memcpy(buffer + (lo - from), p.bytes + (lo - at), hi - lo);
    }
    return true;
}

void check_finds(const std::vector<fs_find_s>& finds, const fuzz_drive_s& d, uint64_t lba) {
    for (const fs_find_s& f : finds) {
        std::string where = std::string(f.name ? f.name : "?") + " at " + std::to_string(lba);
        if (f.name == nullptr || f.gpt_type_guid == nullptr || strlen(f.gpt_type_guid) != 36 ||
            f.mbr_type == 0)
            fuzz::fail("a find without its name or types", where);
        if (d.size_told && (f.start_lba >= d.sectors || f.sectors > d.sectors - f.start_lba))
            fuzz::fail("a find off the drive", where + ": " + std::to_string(f.start_lba) + "+" +
                                                   std::to_string(f.sectors));
        if (f.start_lba > lba)
            fuzz::fail("a find starting after the spot probed", where);
        if (f.found_lba < lba || f.found_lba - lba > fs_probe_span_bytes() / d.sector_bytes)
            fuzz::fail("a structure read away from the spot probed", where);
        if (f.size_source.empty() || f.evidence.empty())
            fuzz::fail("a find without its evidence", where);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HEADER_BYTES)
        return 0;
    fuzz_drive_s d;
    d.sector_bytes = 512u << (data[0] & 3);
    uint32_t told = get_le32(data + 1);
    d.sectors = told ? told : MAX_DRIVE_SECTORS;
    d.size_told = told != 0;
    d.bytes_read = 0;
    size_t at = HEADER_BYTES;
    while (at + 6 <= size && d.pieces.size() < MAX_PIECES) {
        piece_s p;
        p.lba = get_le32(data + at);
        p.length = get_le16(data + at + 4);
        at += 6;
        p.length = std::min(p.length, size - at);
        p.bytes = data + at;
        at += p.length;
        if (p.lba < d.sectors)
            d.pieces.push_back(p);
    }
    fs_reader_s reader{read_fuzz_sectors, &d, d.sector_bytes, told};

    // The spots: each piece's first sectors, and the hints of every sector it fills.
    std::vector<uint64_t> spots;
    std::vector<uint8_t> sector(d.sector_bytes);
    for (const piece_s& p : d.pieces) {
        for (uint64_t k = 0; k < 2; k++) spots.push_back(p.lba + k);
        uint64_t count = (p.length + d.sector_bytes - 1) / d.sector_bytes;
        for (uint64_t k = 0; k < count && p.lba + k < d.sectors; k++) {
            read_fuzz_sectors(&d, p.lba + k, 1, sector.data());
            std::vector<uint64_t> hints = fs_sector_hints(sector.data(), d.sector_bytes, p.lba + k);
            if (hints.size() > 8)
                fuzz::fail("more than a few hints for one sector", std::to_string(hints.size()));
            spots.insert(spots.end(), hints.begin(), hints.end());
        }
    }
    if (spots.size() > MAX_PROBES)
        spots.resize(MAX_PROBES);
    for (uint64_t lba : spots) {
        uint64_t before = d.bytes_read;
        std::vector<fs_find_s> finds = fs_probe_at(reader, lba);
        if (d.bytes_read - before > (8u << 20))
            fuzz::fail("a probe that read more than 8 MiB", std::to_string(lba));
        check_finds(finds, d, lba);
    }
    return 0;
}
