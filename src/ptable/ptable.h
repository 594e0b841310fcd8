// Partition tables: the records of a table sector, the type names, the report of one entry,
// the sector dumps, the lists of captured table sectors that the walk fills and the partition
// data files read and write, and the walk over the chain of tables with its checks, whose
// state is a record the examination hands it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "geometry/geometry.h"
#include "types.h"

// ---- Records (overlaid on sector buffers; every field is bytes) ----------------------------

// A packed cylinder/head/sector triple in the order of the registers DH, CL, CH.
struct H_S_C_s {
    uint8_t head;    // head; under a Type 3 BIOS bits 6-7 are cylinder bits 10-11
    uint8_t sector;  // bits 0-5 sector, bits 6-7 cylinder bits 8-9
    uint8_t cyl;     // cylinder bits 0-7
};

struct partrec_s {
    uint8_t boot_ind;
    H_S_C_s s;  // begin
    uint8_t sys_ind;
    H_S_C_s e;                  // end
    uint8_t relative_sect[4];   // little-endian; use get_relative_sect
    uint8_t number_of_sect[4];  // little-endian; use get_number_of_sect
};

struct parttable_s {
    partrec_s part[4];
    uint8_t AA55H[2];  // signature, little-endian: 55h then AAh
};

static_assert(sizeof(H_S_C_s) == 3, "a packed triple is 3 bytes");
static_assert(sizeof(partrec_s) == 16, "an entry is 16 bytes");
static_assert(sizeof(parttable_s) == 66, "a table is 66 bytes");

const int PARTTABLE_OFFSET = 446;

inline uint32_t get_relative_sect(const partrec_s* p) {
    return get_le32(p->relative_sect);
}
inline uint32_t get_number_of_sect(const partrec_s* p) {
    return get_le32(p->number_of_sect);
}
inline uint16_t get_signature(const parttable_s* t) {
    return get_le16(t->AA55H);
}
inline parttable_s* table_in(uint8_t* sector) {
    return reinterpret_cast<parttable_s*>(sector + PARTTABLE_OFFSET);
}

// ---- Partition types that several rooms tell apart --------------------------------------

const uint8_t EXTENDED_CHS_TYPE = 0x05;         // extended partition (DOS, CHS)
const uint8_t HIDDEN_EXTENDED_CHS_TYPE = 0x15;  // the same, hidden
const uint8_t EXTENDED_LBA_TYPE = 0x0F;         // extended partition (Windows, LBA)
const uint8_t HIDDEN_EXTENDED_LBA_TYPE = 0x1F;  // the same, hidden
const uint8_t LINUX_EXTENDED_TYPE = 0x85;       // Linux extended partition
const uint8_t GPT_PROTECTIVE_TYPE = 0xEE;       // a GUID Partition Table disk's protective entry

// ---- Decoders ---------------------------------------------------------------------------

// Unpacks the begin (X) and end (Y) triples, with the Type 3 reading when the geometry is one.
void split_CHSs(const geometry_s& geometry, const partrec_s* prec, uint16_t* cylX, uint16_t* headX,
                uint16_t* sectX, uint16_t* cylY, uint16_t* headY, uint16_t* sectY);

// Whether the entry's CHS fields are not meant to describe the partition.
boolean_t is_LBA_only(const partrec_s* prec);

// Whether the type points to the next table of the extended chain.
boolean_t is_extd_type(uint8_t sys_ind);

// Whether all 16 bytes are zero (an empty slot).
boolean_t all_zeros(const partrec_s* prec);

// The entry's absolute first logical sector.
uint32_t calc_logical_start_sect(const partrec_s* prec, int16_t table_number,
                                 uint32_t partition_logical_sect, uint32_t start_of_first_extended);
// Whether the table number and the table's sector contradict the start of the first extended
// partition (what calc_logical_start_sect's "ERR:" line says).
boolean_t placement_contradicts(int16_t table_number, uint32_t partition_logical_sect,
                                uint32_t start_of_first_extended);
// calc_logical_start_sect's sector, without its "ERR:" line.
uint32_t logical_start_sect_of(const partrec_s* prec, int16_t table_number,
                               uint32_t partition_logical_sect, uint32_t start_of_first_extended);

// ---- Type names -------------------------------------------------------------------------

const char* partitiontype(uint8_t sys_ind);

// ---- Entry report -----------------------------------------------------------------------

enum chs_verdict_t { identical_c = 0, LBAonly_c = 1, inconsistent_c = 2 };

// A cylinder/head/sector position, decoded from a stored triple or computed from an LBA.
struct chs_pos_s {
    uint16_t cyl, head, sect;
};

// The judgement of one non-empty entry that its report prints: where the entry lies, where
// its stored triples point, and the verdict on each triple.
struct entry_judgement_s {
    chs_pos_s begin, end;            // the stored triples, decoded (split_CHSs)
    uint32_t logical_start_sect;     // absolute first sector (calc_logical_start_sect)
    uint32_t logical_end_sect;       // absolute last sector: start + size - 1, modulo 2^32
    chs_pos_s true_begin, true_end;  // calc_T_H_S of the two
    chs_verdict_t start_verdict, end_verdict;
    // The placeholder styles recognised, each name with a leading "/" ("/MS/PowerQuest");
    // the begin triple names every style that holds, the end triple the first one.
    char start_style[50];
    char end_style[50];
};

// Where the table being reported lies: its own logical sector, and that of table 2, the first
// table inside the extended partition (0 until the walk reaches it). Entries are placed by them
// (calc_logical_start_sect).
struct table_cursor_s {
    uint32_t partition_logical_sect = 0;
    uint32_t start_of_first_extended = 0;
};

// What the entry report counts for the walk, and the start it leaves for it.
struct entry_counts_s {
    int16_t num_partitions = 0;            // non-empty entries reported since table 1
    int16_t num_boot_indicators_seen = 0;  // those with boot indicator 80h
    uint32_t table_entry_start_LBA = 0;    // absolute first sector of the last entry; 0: empty
};

// Judges one non-empty entry of table table_number, which the cursor describes, under the
// geometry. Counts nothing; calc_logical_start_sect may print its "ERR:" line, unless quiet.
void judge_table_entry(const geometry_s& geometry, const table_cursor_s& cursor,
                       int16_t table_number, const partrec_s* prec, entry_judgement_s* j,
                       boolean_t quiet = false_c);

extern const char* const caption1;
extern const char* const caption2L;

// Reports one entry of table table_number, which the cursor describes, to outfile under the
// geometry; true when the begin triple is a large-drive placeholder. Counts the entry into
// counts and leaves its start there; a caller that keeps no counts passes null.
boolean_t print_table_entry(FILE* outfile, const geometry_s& geometry, const table_cursor_s& cursor,
                            int16_t table_number, const partrec_s* prec, entry_counts_s* counts);

// Reports an EEh entry of an MBR judged by the GPT's rules like print_table_entry, its C/H/S
// shown but not judged (a GPT disk's partitioner writes placeholders there), and counts it.
void print_gpt_protective_entry(FILE* outfile, const geometry_s& geometry, const partrec_s* prec,
                                entry_counts_s* counts);

// Reports one entry of a saved table as print_table_entry does, without counting it; on a GPT
// disk (gpt_disk: the file or the drive holds a GPT) an EEh entry of the Master Boot Record
// (table 1) as print_gpt_protective_entry does, its C/H/S not judged, as the walk reports it.
void print_saved_table_entry(FILE* outfile, const geometry_s& geometry,
                             const table_cursor_s& cursor, int16_t table_number,
                             const partrec_s* prec, boolean_t gpt_disk);

// ---- Sector dumps (the layout itself is the session's dump_a_sector) ----------------------

// Reads one sector by LBA, dumps it with -V, and checks the boot signature when asked.
void dump_sector_at_LBA(const geometry_s& geometry, int16_t drive, uint32_t lba,
                        boolean_t should_be_boot_sect);

// ---- Captured table sectors -----------------------------------------------------------

// One captured sector. Its table portion (bytes 446 to 511) is held in the node; its boot code
// (bytes 0 to 445) is held only when it is not all zeros, and then shared with the node before
// it in the same list when the two are equal, so that a chain of thousands of tables takes
// little memory. saved_sector_bytes gives the whole 512 bytes.
struct saved_sector_s {
    uint32_t logical_sect;
    int16_t head;
    int16_t track;
    int16_t sect;
    parttable_s table;         // bytes 446 to 511: the four entries and the signature
    const uint8_t* boot_code;  // bytes 0 to 445; null when they are all zeros
    saved_sector_s* next;
    saved_sector_s* last;  // in a list's first node: the list's last node, for appending
};
typedef saved_sector_s saved_sector_t;
typedef saved_sector_s* saved_sector_ptr_t;

// Appends a copy of the sector with its address; out of memory ends the run (exit 3).
void save_sect(saved_sector_s** sectorlist, uint32_t logical_sect, int16_t head, int16_t track,
               int16_t sect, const uint8_t* bufr);

// The node's 512 bytes, boot code and table portion.
void saved_sector_bytes(const saved_sector_s* node, uint8_t bufr[512]);

// 0 when the two lists are identical (addresses and bytes), 1 otherwise.
int16_t compare_partition_data(const saved_sector_s* sectlist1, const saved_sector_s* sectlist2);

// After a comparison that found the two lists different: one line for each pair of sectors
// at the same place of the two lists that differ (both addresses, then what differs: the
// address, the entries by slot, the boot code, the signature), and one for each sector that
// only one list has.
void print_partition_data_differences(const saved_sector_s* file_sectors,
                                      const saved_sector_s* drive_sectors);

// Frees every node of the list and leaves it empty.
void free_sectors(saved_sector_s** sectorlist);

// ---- The walk ---------------------------------------------------------------------------

// The walk over one drive's chain of tables: its cursor, the values of the table being
// examined, the counts, the decisions that hold for the rest of the run, and the two lists.
// The examination keeps one per drive; a record as declared is the state a run starts with.

// A CHS translation by its heads and sectors per track (heads 0: none).
struct chs_translation_s {
    uint16_t heads = 0;
    uint16_t sectors = 0;
};

struct walk_s {
    // The run saves the tables (-S, -F): a damaged table is saved only after its question.
    boolean_t saving = false_c;
    // The table being judged is an MBR with an EEh entry in front of a valid GPT: its C/H/S,
    // the closing checks against the geometry and the active-partition warning do not apply.
    boolean_t table_by_gpt_rules = false_c;
    // What the examination made of the Master Boot Record and the GPT behind it, once the walk
    // had read the MBR and before it shows it (both false: every MBR is judged by the
    // geometry). mbr_by_gpt_rules: it has an EEh entry in front of a valid GPT, and is judged by
    // the GPT's rules (protective or hybrid). mbr_before_stale_gpt: it has no EEh entry in front
    // of a valid GPT, which is then left from an earlier layout: its entries on 1 MiB boundaries
    // are not judged by the cylinder-boundary checks.
    boolean_t mbr_by_gpt_rules = false_c;
    boolean_t mbr_before_stale_gpt = false_c;
    table_cursor_s cursor;
    parttable_s* pt = nullptr;  // the table inside the sector buffer
    int16_t partition_table_bad = 0;
    uint16_t biggest_head = 0, biggest_sector = 0, biggest_track = 0;
    uint16_t extended_head = 0, extended_sector = 0, extended_track = 0;
    boolean_t next_table_found = false_c;  // an entry of an extended type gave the place above
    boolean_t aligned_table = false_c;     // laid out on 1 MiB boundaries (is_aligned_table)
    chs_translation_s written_geometry;    // its C/H/S fit another translation (heads 0: no)
    uint32_t extended_relative_sect = 0;
    entry_counts_s counts;
    boolean_t dont_save_more = false_c;        // no more table sectors go into save_sectors
    int16_t tables_not_saved = 0;              // tables read after the saving was declined
    boolean_t dont_ask_again = false_c;        // the head-number adjustment was declined
    saved_sector_s* save_sectors = nullptr;    // the drive's table sectors, in walk order
    saved_sector_s* loaded_sectors = nullptr;  // the sectors of the load file, in file order
};

// Reads, prints and checks one table sector into bufr, under the geometry, which its checks
// may correct (the maximum head); false when the read failed. It is read_table_sector followed
// by show_table_sector.
boolean_t display_partition_table(geometry_s* geometry, walk_s* walk, int16_t drive,
                                  int16_t table_number, uint16_t head, uint16_t track,
                                  uint16_t sect, uint8_t* bufr);

// The two halves of display_partition_table, for the Master Boot Record, behind which the
// examination looks for a GPT in between: the table sector placed in the walk's cursor and
// read into bufr (false, after its message, when the read failed), then printed and checked
// (walk->mbr_by_gpt_rules and mbr_before_stale_gpt decide the rules of table 1).
boolean_t read_table_sector(const geometry_s& geometry, walk_s* walk, int16_t drive,
                            int16_t table_number, uint16_t head, uint16_t track, uint16_t sect,
                            uint8_t* bufr);
void show_table_sector(geometry_s* geometry, walk_s* walk, int16_t drive, int16_t table_number,
                       uint16_t head, uint16_t track, uint16_t sect, uint8_t* bufr);
