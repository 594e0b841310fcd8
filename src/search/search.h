// The search for lost tables and partitions (--search): what survives of the MBR, the chain of
// EBRs and the GPT, a scan of the drive for the filesystems and containers the recognisers
// know, the candidates resolved by their evidence into one set without overlaps, and the
// proposal built from it: the sectors of a partition data file that -S saves and a later -W
// writes back. Every sector is read through the BIOS sector layer. Ours.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "gpt/gpt.h"
#include "ptable/ptable.h"

// What the command line asked of the search.
struct search_request_s {
    bool deep = false;             // --search=deep: every sector between from and to
    std::optional<uint64_t> from;  // --from=LBA (the deep scan's first sector)
    std::optional<uint64_t> to;    // --to=LBA (its last sector)
    bool progress = false;         // a progress line on standard error (a terminal)
};

// The role a candidate takes in the proposal.
enum class search_role { primary, extended, logical, gpt_partition };

// One partition the search found, with what speaks for it.
struct search_candidate_s {
    uint64_t start = 0;    // first sector, in the drive's sectors
    uint64_t sectors = 0;  // extent
    search_role role = search_role::primary;
    int mbr_slot = -1;  // the slot of the MBR entry it was read from (-1: none)
    uint8_t mbr_type = 0;
    std::string gpt_type;     // the GPT type GUID, upper-case text ("" when not known)
    std::string name;         // what it holds: "FAT32", "ext4", "Linux swap", ... ("" unknown)
    std::string evidence;     // every structure that places it, joined by "; "
    std::string size_source;  // what gave its extent
    std::vector<std::string> alternatives;  // other readings of the same place
    bool in_table = false;                  // a surviving MBR/EBR entry or GPT entry holds it
    bool orphan_ebr =
        false;  // the table is an EBR the scan found, which the chain no longer reaches
    bool fs_primary = false;      // a filesystem's own primary header lies at its start
    bool fs_confirmed = false;    // and what its format keeps beside the header agrees
    bool fs_backup = false;       // a backup structure points to its start
    bool hidden_sectors = false;  // a BPB's hidden-sectors field names its start
    bool size_is_bound = false;   // the extent is bounded by what follows, not read off a header
    int score = 0;
    std::string left_out;  // why it is not proposed ("" for a proposed one)
};

// What the search found and proposes.
struct search_result_s {
    std::vector<search_candidate_s> proposed;  // in disk order (the extended before its logicals)
    std::vector<search_candidate_s> left_out;  // every other candidate, with why
    std::vector<std::string> notes;            // what the surviving structures said
    bool gpt_disk = false;                     // the proposal is a GPT
    bool gpt_restored = false;                 // the surviving GPT, byte for byte
    bool nothing_lost = false;                 // the tables already say all the search found
    saved_sector_s* sectors = nullptr;         // the proposal's MBR and EBRs, in chain order
    uint32_t start_of_first_extended = 0;
    gpt_sectors_t gpt;  // the proposal's GPT sectors (empty: none)
    // One line of commentary per proposal sector (by LBA), for the save file.
    std::vector<std::pair<uint64_t, std::vector<std::string>>> commentary;
    uint64_t sectors_read = 0;  // by the search, in the drive's sectors
    uint64_t read_calls = 0;
    uint64_t read_errors = 0;  // sectors that could not be read and were stepped over
    uint64_t spots = 0;        // places the quick scan looked at
};

// Searches the drive under its geometry as the request says, and builds the proposal.
void run_search(const geometry_s& geometry, int16_t drive, const search_request_s& request,
                search_result_s* result);

// The report: the notes, the proposal as a table, the candidates left out and why, the reads.
void print_search_report(FILE* out, const geometry_s& geometry, const search_result_s& result);

// Writes the proposal as a partition data file to out, each sector block preceded by the
// commentary of what its entries rest on; 0, or the error number of the failure.
int write_search_proposal(FILE* out, const geometry_s& geometry, int16_t drive,
                          const search_result_s& result);

// Frees the proposal's sector list.
void end_search(search_result_s* result);
