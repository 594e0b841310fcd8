// What the search's parts share inside the room: the drive as the search reads it (through
// the BIOS sector layer, with a cache so that each spot is read once with its neighbours),
// and the candidates as they are gathered.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fsprobe/fsprobe.h"
#include "search/search.h"

namespace search {

// The drive as the search reads it.
struct drive_s {
    const geometry_s* geometry;
    int16_t drive;
    uint32_t sector_bytes;  // the drive's sectors (512 without the EBIOS)
    uint64_t sector_count;  // the drive's size in them
    uint32_t max_transfer;  // the most sectors one call reads (127 blocks, 64 KiB)
    std::unordered_map<uint64_t, std::vector<uint8_t>> cache;  // sector LBA to its bytes
    std::set<uint64_t> bad;                                    // sectors whose read failed
    uint64_t sectors_read = 0;
    uint64_t read_calls = 0;
};

// Sets the drive up under the geometry.
void open_drive(drive_s* d, const geometry_s& geometry, int16_t drive);

// Reads count sectors from lba into buffer, served from the cache where it can, the rest
// read in as few calls as the transfer size allows; false when any sector could not be read.
bool read_sectors(drive_s* d, uint64_t lba, uint64_t count, uint8_t* buffer);

// Reads count sectors straight from the drive in one call, past the cache (the deep scan's
// large transfers); the BIOS status.
int16_t read_direct(drive_s* d, uint64_t lba, uint32_t count, uint8_t* buffer);

// The recognisers' reader over the drive.
fs_reader_s fs_reader(drive_s* d);

// An EBR as a sector holds it: its LBA, its 512 bytes, the logical drive's entry and the link.
struct ebr_s {
    uint64_t lba = 0;
    uint8_t bytes[512] = {};
    uint64_t logical_start = 0;  // absolute
    uint64_t logical_sectors = 0;
    uint8_t logical_type = 0;
    uint64_t next_lba = 0;  // absolute; 0 when the link is empty
    bool reached = false;   // the chain reaches it from the MBR (else found by the scan)
};

// Whether a 512-byte sector at lba can be an EBR: the signature, entry 0 a partition that
// begins after it, entry 1 empty or a link, entries 2 and 3 empty. ext_start is the extended
// partition's start when known (links are relative to it), else 0.
bool decode_ebr(const uint8_t* sector, uint64_t lba, uint64_t ext_start, uint64_t sector_count,
                ebr_s* ebr);

// What the search gathers before it resolves.
struct state_s {
    drive_s d;
    uint8_t mbr[512] = {};
    bool mbr_read = false;
    bool mbr_signed = false;
    bool has_protective = false;
    std::optional<uint64_t> ext_start;  // the MBR's extended entry, when it survives
    uint64_t ext_sectors = 0;
    int ext_slot = -1;
    std::vector<ebr_s> ebrs;             // surviving EBRs, reached and orphaned
    std::vector<uint64_t> missing_ebrs;  // places a link names that hold no EBR
    std::vector<search_candidate_s> candidates;
    std::vector<fs_find_s> finds;
    std::set<uint64_t> probed;  // spots fs_probe_at has looked at
    std::set<uint64_t> spots;   // the quick scan's spots
    gpt_sectors_t gpt;          // a surviving GPT, restored
    std::vector<gpt_entry_s> gpt_entries;
    uint8_t gpt_mbr[512] = {};  // the MBR to go with it
    bool gpt_found = false;
    std::vector<std::string> notes;
};

// A protective MBR: the drive's boot code and disk signature kept, one EEh entry over the
// drive, the signature.
void make_protective_mbr(const state_s* s, uint8_t* mbr);

// The surviving structures, read without a scan: the MBR's entries, the chain, the GPT.
void read_survivors(state_s* s);

// The scans: the quick one over the spots, the deep one over every sector.
void quick_scan(state_s* s);
void deep_scan(state_s* s, const search_request_s& request);

// Probes lba with the recognisers once, keeping what they find.
void probe(state_s* s, uint64_t lba);

// The candidates resolved into the proposal, and the proposal's sectors.
void resolve(state_s* s, search_result_s* result);
void build_proposal(state_s* s, search_result_s* result);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A size in sectors as a short text ("512.0 MiB").
std::string size_text(uint64_t sectors, uint32_t sector_bytes);

}  // namespace search
