// The GUID partition table: its header and entry records decoded from the drive's sectors
// (512 or 4096 bytes, 64-bit LBAs), both copies read through the caller's sector reader,
// the checks of each copy, of the backup against the primary and of the partitions, the
// choice of the copy the partitions are taken from, the Master Boot Record judged by the
// GPT's rules (protective or hybrid), and the report of it all. Its checks read through the
// reader the caller hands in (gpt_drive_s), so that they do not know how the drive is reached;
// the one reader of a drive examined through the BIOS (gpt_bios_drive_s) is here too, and every
// read of the drive's GPT sectors goes through it.
// May use every room listed before it (the MBR records of ptable, the CRC and type names of
// gptlib).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ptable/ptable.h"
#include "types.h"

// ---- The drive, as the caller reaches it ----------------------------------------------------

// Reads count of the drive's sectors from lba into buffer (count x sector_bytes bytes);
// 0, or the BIOS status of the failed read.
typedef int16_t (*gpt_read_sectors_fn)(void* ctx, uint64_t lba, uint16_t count, uint8_t* buffer);

struct gpt_drive_s {
    gpt_read_sectors_fn read_sectors;
    void* ctx;              // handed to read_sectors
    uint32_t sector_bytes;  // the drive's logical sector: 512 or 4096
    uint64_t sector_count;  // the drive's size in those sectors
    // The BIOS reported no size (no EBIOS, or fn 48h gave no count): sector_count is only as
    // far as the CHS geometry reaches, and no verdict or repair rests on it as the disk's end.
    boolean_t size_not_reported;
};

// A drive examined through the BIOS as the GPT reaches it: its sectors read by 64-bit LBA in
// the drive's own sector size (my_disk_read_lba), its size and sector size the geometry's
// (drive_sector_count, drive_sector_bytes). view points into the record, which must outlive
// it and is not copied.
struct gpt_bios_drive_s {
    gpt_drive_s view;
    const geometry_s* geometry;
    int16_t drive;
};
void open_gpt_bios_drive(const geometry_s& geometry, int16_t drive, gpt_bios_drive_s* bios_drive);

// Reads the drive's sector at lba into bytes (resized to the drive's sector size): 0, or the
// status of the failed read.
int16_t read_gpt_sector(const gpt_drive_s* drive, uint64_t lba, std::vector<uint8_t>* bytes);

// The most one call of read_sectors is asked for: the EBIOS packet's 127 blocks, and a
// real-mode buffer's 64 KiB (16 sectors of 4 KiB). An entry array of up to 508 entries of 128
// bytes (512 on 4 KiB sectors) is one call; the standard 16 KiB array is one on every drive.
const uint16_t GPT_READ_SECTORS_MAX = 127;
const uint32_t GPT_READ_BYTES_MAX = 65536;

// The most sectors one call reads on a drive of sector_bytes sectors (at least 1).
inline uint16_t gpt_read_sectors_max(uint32_t sector_bytes) {
    uint32_t by_bytes = sector_bytes > 0 ? GPT_READ_BYTES_MAX / sector_bytes : 1;
    if (by_bytes < 1)
        by_bytes = 1;
    return by_bytes < GPT_READ_SECTORS_MAX ? static_cast<uint16_t>(by_bytes) : GPT_READ_SECTORS_MAX;
}

// The largest entry array that is read (32768 entries of 128 bytes); a header asking more
// is damaged for this tool.
const uint64_t GPT_ARRAY_BYTES_MAX = 4u << 20;

// ---- Records -----------------------------------------------------------------------------

// A GUID as stored: the first three fields little-endian, the last eight bytes as they are.
struct gpt_guid_s {
    uint8_t bytes[16];
};

// The standard text form, upper case ("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"); text holds 37.
void format_gpt_guid(const gpt_guid_s* guid, char text[37]);
boolean_t gpt_guid_is_zero(const gpt_guid_s* guid);
boolean_t gpt_guids_equal(const gpt_guid_s* a, const gpt_guid_s* b);

const uint32_t GPT_REVISION_1_0 = 0x00010000;
const uint32_t GPT_HEADER_BYTES_MIN = 92;
const uint32_t GPT_ENTRY_BYTES_MIN = 128;
const uint32_t GPT_ARRAY_BYTES_MIN = 16384;

// A GPT header, every field of its 92 bytes, and what decoding it found.
struct gpt_header_s {
    uint8_t signature[8];  // "EFI PART"
    uint32_t revision;     // 00010000h for 1.0
    uint32_t header_size;  // bytes covered by the CRC, 92 to the sector size
    uint32_t header_crc32;
    uint32_t reserved;  // bytes 20-23, zero
    uint64_t my_lba;
    uint64_t alternate_lba;
    uint64_t first_usable_lba;
    uint64_t last_usable_lba;
    gpt_guid_s disk_guid;
    uint64_t entry_array_lba;
    uint32_t entry_count;
    uint32_t entry_size;
    uint32_t entry_array_crc32;
    // Found while decoding:
    uint64_t read_at_lba;            // where the header was read
    boolean_t has_signature;         // signature is "EFI PART"
    boolean_t header_crc_computed;   // header_size lay within 92 and the sector size
    uint32_t computed_header_crc32;  // over header_size bytes with the CRC field zero
    uint32_t nonzero_tail_offset;    // first non-zero byte after header_size, 0: none
    uint8_t nonzero_tail_byte;       // its value
};

// One entry of the array (entry_size bytes, of which the first 128 are defined).
struct gpt_entry_s {
    uint32_t number;  // 1 for the array's first entry
    gpt_guid_s type_guid;
    gpt_guid_s unique_guid;
    uint64_t first_lba;
    uint64_t last_lba;  // inclusive
    uint64_t attributes;
    uint8_t name[72];  // 36 UTF-16LE code units, ended by a zero unit when shorter
};

// Decodes the header in a sector of sector_bytes read at lba; computes its CRC.
void decode_gpt_header(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba,
                       gpt_header_s* header);

// Decodes the entry at bytes (128 bytes at least) as entry number.
void decode_gpt_entry(const uint8_t* bytes, uint32_t number, gpt_entry_s* entry);

// Whether the entry is in use (its type GUID is not zero).
boolean_t gpt_entry_used(const gpt_entry_s* entry);

// The entry array's size in bytes (entry_count x entry_size) and in the drive's sectors.
uint64_t gpt_array_bytes(const gpt_header_s* header);
uint64_t gpt_array_sectors(const gpt_header_s* header, uint32_t sector_bytes);

// The name as UTF-8, escaped as escaped_text (src/types.h) escapes text from outside: a lone
// surrogate, a control character and a bidirectional or zero-width mark as \uXXXX, a backslash
// as \\; the name ends at its first zero unit.
std::string gpt_name_utf8(const gpt_entry_s* entry);

// The attribute bits in words, comma-separated ("required, no drive letter"): bits 0-2, the
// bits 48-63 that the entry's type defines (Microsoft basic data, ChromeOS kernel, the Linux
// discoverable types), other bits by number; "none" for 0.
std::string gpt_attributes_text(const gpt_entry_s* entry);

// The type's name from libfdisk's table, empty when it is unknown or libfdisk is missing.
std::string gpt_type_name_of(const gpt_guid_s* type_guid);

// ---- Findings ---------------------------------------------------------------------------

enum gpt_severity_t { gpt_good_c = 0, gpt_note_c = 1, gpt_warning_c = 2, gpt_error_c = 3 };

// One finding: a line that names the fault and its numbers (or, "Good:", what holds), with
// its "Error:", "Warning:", "Note:" or "Good:" in front, without a line end, and the stable
// code of its kind ("gpt.header_crc", "mbr.hybrid_size_differs"...), set where it is made,
// which --json gives and the manual lists.
struct gpt_finding_s {
    gpt_severity_t severity;
    std::string text;
    const char* code;
};
typedef std::vector<gpt_finding_s> gpt_findings_t;

// ---- One copy and the whole table ---------------------------------------------------------

// A header and its entry array as read.
struct gpt_copy_s {
    boolean_t tried;             // a header was looked for here
    uint64_t lba;                // where
    int16_t header_status;       // status of the header's read (0: read)
    gpt_header_s header;         // valid when header_status is 0
    boolean_t array_tried;       // the header gave an array that could be read
    int16_t array_status;        // status of the array's read (0: read)
    std::vector<uint8_t> array;  // entry_count x entry_size bytes
    uint32_t computed_array_crc32;
    gpt_findings_t findings;  // the checks of this copy (check_gpt_copy)
};

// Whether the copy's header can be believed: read, signed, its size and CRC right, found
// where it says it lies, with an entry size and an array that can be used.
boolean_t gpt_header_usable(const gpt_copy_s* copy);
// Whether the header's fields agree with each other: an alternate LBA that names the other
// header (the primary's after LBA 1, the backup's LBA 1), entries, and a usable range from
// after LBA 0 that holds neither header. The drive's size is not among them.
boolean_t gpt_header_fields_sound(const gpt_copy_s* copy);
// Whether the copy's header is usable, its fields sound, and its array was read and matches
// its CRC: the only copy the partitions are taken from, and a repair rebuilt from, without a
// question.
boolean_t gpt_copy_valid(const gpt_copy_s* copy);

enum gpt_source_t { gpt_source_none_c = 0, gpt_source_primary_c = 1, gpt_source_backup_c = 2 };

// The whole table as examine_gpt found it (which starts from a value-initialized record).
struct gpt_disk_s {
    boolean_t present;  // LBA 1 holds a GPT signature, or the MBR has an EEh entry
    gpt_copy_s primary;
    gpt_copy_s backup;
    boolean_t backup_at_last_sector;     // the backup was looked for at the drive's last sector
    boolean_t backup_at_protective_end;  // ... where the MBR's EEh entry ends
    // The backup's place (the primary's alternate LBA) lies beyond what the BIOS addresses
    // on a drive whose size it does not report: not read, not checked (backup.lba names it).
    boolean_t backup_beyond_reach;
    // The MBR holds partitions and no EEh entry: this GPT is left from an earlier layout, and
    // the MBR's partitions are the live ones (examine_gpt_behind_mbr decides it).
    boolean_t stale;
    // Nothing at LBA 1 and no EEh entry: only a backup header at the drive's last sector
    // (stale too when the MBR holds partitions; else the first sectors were wiped).
    boolean_t orphaned_backup;
    gpt_findings_t comparison;         // the backup against the primary (compare_gpt_copies)
    gpt_source_t source;               // the copy the partitions are taken from
    std::string reason;                // one line: which copy and why
    std::vector<gpt_entry_s> entries;  // the used entries of that copy
    gpt_findings_t entry_findings;     // the checks of the partitions (check_gpt_entries)
};

// Reads both copies of the GPT through drive->read_sectors and runs every check. LBA 1 is
// always read; nothing more when it holds no GPT signature and mbr_has_EE is false (a disk
// without a GPT). The backup is read at the primary header's alternate LBA, or at the drive's
// last sector when the primary header is not usable or its alternate LBA lies beyond the
// drive. Prints nothing.
void examine_gpt(const gpt_drive_s* drive, boolean_t mbr_has_EE, gpt_disk_s* disk);

// The same behind the MBR's 512 bytes, which tell more: where the EEh entry ends is another
// place to look for a backup that is not at the primary's alternate LBA nor at the last
// sector; an MBR with partitions and no EEh entry makes a GPT found behind it stale; and an MBR
// without an EEh entry and without a GPT header at LBA 1 has the drive's last sector read
// too, for the backup header of a GPT that was (orphaned_backup). Prints nothing.
void examine_gpt_behind_mbr(const gpt_drive_s* drive, const uint8_t* mbr_sector, gpt_disk_s* disk);

// ---- The checks (examine_gpt runs them; each appends its findings) -------------------------

// One copy by itself: signature, revision, sizes, the header's and the array's CRC, its own
// LBA against where it was read, the alternate LBA against the drive's last sector (primary)
// or LBA 1 (backup), the usable range against the drive, the headers and the array, reserved
// bytes. is_primary names it in the findings.
void check_gpt_copy(const gpt_drive_s* drive, boolean_t is_primary, gpt_copy_s* copy);

// The backup against the primary, field by field, the mirrored LBAs mirrored, and the two
// arrays entry by entry. Both headers must be usable.
void compare_gpt_copies(const gpt_copy_s* primary, const gpt_copy_s* backup,
                        gpt_findings_t* findings);

// Which copy the partitions come from, with its reason in one line.
gpt_source_t choose_gpt_copy(const gpt_copy_s* primary, const gpt_copy_s* backup,
                             boolean_t backup_at_last_sector, std::string* reason);

// Whether neither copy is valid and the partitions come from a copy whose header is sound
// but whose entry array fails its CRC: its entries may be damaged, and setting the CRC over
// them is the user's decision (gpt_repair_options_s).
boolean_t gpt_only_array_crcs_fail(const gpt_disk_s* disk);

// The used entries against the header: outside the usable range, ending before they begin,
// overlapping each other, duplicate unique GUIDs; a note for a start off a 1 MiB boundary.
void check_gpt_entries(const gpt_drive_s* drive, const gpt_header_s* header,
                       const std::vector<gpt_entry_s>& entries, gpt_findings_t* findings);

// Counts the findings of the whole table by severity.
void count_gpt_findings(const gpt_disk_s* disk, int* errors, int* warnings, int* notes);

// ---- The Master Boot Record judged by the GPT's rules ---------------------------------------

enum gpt_mbr_kind_t {
    gpt_mbr_no_EE_c = 0,       // no EEh entry (a DOS MBR, or none at all)
    gpt_mbr_protective_c = 1,  // one EEh entry, the other slots empty
    gpt_mbr_hybrid_c = 2,      // an EEh entry beside entries of other types
};

// What the table's entries make of it.
gpt_mbr_kind_t gpt_mbr_kind(const parttable_s* mbr);

struct gpt_mbr_judgement_s {
    gpt_mbr_kind_t kind;
    int16_t matched_partition[4];  // per slot: the GPT partition it matches, 0 for none
    gpt_findings_t findings;
};

// Judges the MBR (the first 512 bytes of LBA 0) against a GPT that examine_gpt found: a
// protective MBR's EEh entry from LBA 1 over the drive (or FFFFFFFFh sectors) with the rest
// empty; each other entry of a hybrid MBR against the GPT partition with the same first LBA
// and size; a GPT header behind an MBR without an EEh entry.
void judge_mbr_by_gpt(const uint8_t* mbr_sector, const gpt_drive_s* drive, const gpt_disk_s* disk,
                      gpt_mbr_judgement_s* judgement);

// ---- The report ------------------------------------------------------------------------

// Prints the GPT: each copy's header in hexadecimal with its fields decoded beside and its
// findings, the comparison of the copies, the copy chosen and why, each partition, the checks
// of the partitions, and the GPT's own verdict ("Good: the GUID partition table passes every
// check.", or the count of its errors and warnings); print_gpt_disk_verdict closes it.
void print_gpt_report(FILE* out, const gpt_drive_s* drive, const gpt_disk_s* disk);

// Prints the verdict on the MBR under the GPT's rules: its kind and findings.
void print_gpt_mbr_judgement(FILE* out, const gpt_mbr_judgement_s* judgement);

// Prints the closing verdict for the whole disk, after the GPT's report: every finding of the
// MBR judged by the GPT's rules (judgement; null where the MBR was not, having no valid GPT
// behind it, and is judged as on any disk) counted with the GPT's own. "Good: the
// disk's partition tables pass every check." only when neither has an error or a warning;
// otherwise the counts, and on errors ">>>> GUID partition table appears to be damaged! <<<<".
void print_gpt_disk_verdict(FILE* out, const gpt_disk_s* disk,
                            const gpt_mbr_judgement_s* judgement);

// ---- The GPT's sectors: saved, repaired, compared and written back -------------------------

// What a GPT sector is. The MBR (LBA 0) is named here too, for its EEh entry's repair and for
// the order of writing.
enum gpt_sector_role_t {
    gpt_role_mbr_c = 0,
    gpt_role_primary_header_c = 1,
    gpt_role_primary_array_c = 2,
    gpt_role_backup_array_c = 3,
    gpt_role_backup_header_c = 4,
};

// One sector of the GPT: its place, what it is and its bytes (the drive's sector size; 512
// for the MBR, whose first 512 bytes are all the table).
struct gpt_sector_s {
    uint64_t lba;
    gpt_sector_role_t role;
    uint32_t index;  // for an array sector: its place in the array, 0 for the first
    std::vector<uint8_t> bytes;
};
typedef std::vector<gpt_sector_s> gpt_sectors_t;

// "primary header", "primary entry array", "backup entry array", "backup header", "MBR".
const char* gpt_role_name(gpt_sector_role_t role);
// Whether the role is a part of the primary copy (header or array), of the backup copy.
boolean_t gpt_role_is_primary(gpt_sector_role_t role);
boolean_t gpt_role_is_backup(gpt_sector_role_t role);

// Writes the header's 92 fields into a sector of sector_bytes (the rest zero) and sets its
// CRC over header_size bytes; the entry array CRC is written as the header holds it.
void encode_gpt_header(const gpt_header_s* header, uint32_t sector_bytes, uint8_t* sector);

// Where examine_gpt found the GPT's sectors, read anew through drive->read_sectors in the
// order primary header, primary array, backup array, backup header: the places from the
// header the partitions came from (the other copy's header where it is usable), else the
// standard places (LBA 1, 2 onwards, the array before the drive's last sector, the last
// sector) for an array of 128 entries of 128 bytes. A sector that cannot be read is left out;
// none at all where the backup lies beyond what a BIOS that reports no size addresses.
// 0, or the status of the first failed read.
int16_t read_gpt_sectors(const gpt_drive_s* drive, const gpt_disk_s* disk, gpt_sectors_t* sectors);

// What the caller of repair_gpt decides or knows beyond the GPT.
struct gpt_repair_options_s {
    // Where both entry arrays fail their CRC (gpt_only_array_crcs_fail): the user agreed that
    // the CRC be set over the entries as they are. Without it the GPT is not rebuilt.
    boolean_t set_crc_over_damaged_entries;
};

// The GPT as it should be after repair (-F), computed from what examine_gpt found.
struct gpt_repair_s {
    boolean_t possible;  // a copy could be repaired from: sectors holds the whole GPT
    boolean_t changed;   // a repair was made: lines names each
    // Where no repair is possible: whether the GPT's sectors are saved as they were read
    // (false for a stale GPT, of which nothing is proposed).
    boolean_t save_as_read;
    // Primary header, primary array, backup array, backup header, each in the drive's sector
    // size.
    gpt_sectors_t sectors;
    boolean_t mbr_changed;  // mbr differs from the MBR handed in (its EEh entry)
    boolean_t mbr_rebuilt;  // a wiped protective MBR was rebuilt: one EEh entry
    uint8_t mbr[512];       // the MBR's first 512 bytes after repair
    // One line per repair, or "(GPT did not require repair)"; when no repair is possible, the
    // reason in one line, with "Error: " in front; then one line per fault that no automatic
    // repair mends (overlaps, partitions outside the usable LBAs, duplicate unique GUIDs).
    std::vector<std::string> lines;
};

// Computes the repaired GPT from the copy that examine_gpt found valid, never from a header
// whose CRC or fields fail: the other copy rebuilt from it (my and alternate LBA and the
// array's LBA mirrored: the primary array at LBA 2, the backup array just before the backup
// header); the backup moved to the drive's last sector when the disk was enlarged, with the
// last usable LBA raised to match (not on a drive whose size the BIOS does not report); the
// CRCs recomputed. Where both arrays fail their CRC, only with
// options->set_crc_over_damaged_entries. mbr_sector (the first 512 bytes of LBA 0, or null)
// has its EEh entry's size and end C/H/S made to cover the drive (min(sector count - start,
// FFFFFFFFh)) where it does not, unless other entries of a hybrid MBR lie after it; a wiped
// MBR (no AA55h signature, or no entries) is rebuilt as a protective MBR, its boot code and
// disk signature kept. A stale GPT (behind an MBR with partitions and no EEh entry) is left
// alone. Reads nothing. False when the GPT cannot be repaired. The caller checks each
// sector that differs from the drive with gpt_sector_conflict.
boolean_t repair_gpt(const gpt_drive_s* drive, const gpt_disk_s* disk, const uint8_t* mbr_sector,
                     const gpt_repair_options_s* options, gpt_repair_s* repair);

// What the GPT sector at lba would lie over that is not the GPT's: LBA 0, a table sector of
// the MBR chain (table_lbas), or a partition of the MBR (mbr_sector's entries other than EEh,
// null for none); empty when nothing. Such as "MBR partition 1 (LBAs 2048-12287)".
std::string gpt_sector_conflict(uint64_t lba, const uint8_t* mbr_sector,
                                const std::vector<uint64_t>& table_lbas);

// The C/H/S triple (3 bytes: head, sector with the cylinder's high bits, cylinder) that
// partitioning tools write for lba in a protective MBR: under 255 heads and 63 sectors,
// FF FF FF beyond cylinder 1023.
void gpt_protective_chs(uint64_t lba, uint8_t chs[3]);

// Sets the CRCs of an edited set of GPT sectors (a user changed an entry's LBAs or type by
// hand): for each copy whose header is among them, the entry array CRC over its array sectors
// (by role and index) into the header, then the header's CRC. Adds one line per CRC changed
// to lines. True when a CRC changed. A copy whose array sectors are not all there keeps its
// array CRC (a line says so).
boolean_t recompute_gpt_crcs(gpt_sectors_t* sectors, uint32_t sector_bytes,
                             std::vector<std::string>* lines);

// ---- The GPT's sectors in the partition data file ------------------------------------------

// The commentary of the sector at which in sectors (its copy's header and array are looked up
// in the same list): for a header, its fields and its CRC verdict (and the array's where the
// whole array is in the list); for an array sector, per used entry its number, type name, LBAs,
// size and name; for the MBR nothing. Each line begins with "; " (commentary for the reader)
// and has no line end.
std::vector<std::string> gpt_sector_commentary(const gpt_sectors_t& sectors, size_t which,
                                               uint32_t sector_bytes);

// Writes the rows of a GPT sector block of the partition data file, after its "sector=" line,
// which the caller writes: the commentary, then the bytes in rows of 16 ("%03X  " offsets for
// 512-byte sectors, "%04X  " for larger ones, so that every row begins with "0" or "1"); all-
// zero rows of an array sector are left out, the last row always written, so that the block
// ends at the sector's last byte; an entry's commentary line comes before its rows. Ends with
// the empty line that ends the block.
void write_gpt_sector_rows(FILE* out, const gpt_sectors_t& sectors, size_t which,
                           uint32_t sector_bytes);

// One line naming what differs between two versions of the same GPT sector (was, now), such
// as "primary entry array, LBA 2: entries 1 and 3 differ" or "primary header, LBA 1: the last
// usable LBA, the header CRC differ"; empty when they are equal. entry_size is the array's
// (128 when not known).
std::string describe_gpt_sector_difference(const gpt_sector_s* was, const gpt_sector_s* now,
                                           uint32_t entry_size);

// Puts the sectors in the order of writing: each copy's array before its header, the backup
// copy before the primary, the MBR last, so that an interruption at any point leaves one valid
// copy. Within a role the order stays.
void order_gpt_sectors_for_writing(gpt_sectors_t* sectors);

// Gives the GPT sectors of a partition data file (places and bytes, in the file's order, the
// MBR chain's sectors not among them) their roles by the order -S writes them: the first the
// primary header, the last the backup header, between them two runs of consecutive LBAs, the
// primary array and then the backup array (index from 0 in each). False, with the roles left
// as they were, when the list does not have that shape.
boolean_t gpt_roles_by_position(gpt_sectors_t* sectors);

// ---- A GPT made for larger sectors -------------------------------------------------------

// On a drive read with 512-byte sectors: the size (4096, 2048 or 1024) of the sectors that a
// GPT header at byte 4096, 2048 or 1024 was made for (it has the signature and says it lies
// at LBA 1), as on an image of a 4 KiB-sector disk; 0 when there is none, or the drive's
// sectors are not 512 bytes. Reads those sectors through drive->read_sectors.
uint32_t find_gpt_of_larger_sectors(const gpt_drive_s* drive);

// A view of a drive in sectors of sector_bytes, a multiple of its own: LBA n of the view is
// the drive's sectors from n x (sector_bytes / the drive's) on, read through the drive's
// reader. view is the drive to hand to examine_gpt and the report; it points into the record,
// which must outlive it.
struct gpt_regrouped_drive_s {
    gpt_drive_s view;
    const gpt_drive_s* base;
};
void regroup_gpt_drive(const gpt_drive_s* base, uint32_t sector_bytes,
                       gpt_regrouped_drive_s* regrouped);

// "Warning: a GPT header for 4096-byte sectors lies at byte 4096: this image is probably of
// a 4 KiB-sector disk; give sector_size = 4096 in a machine file."
void print_gpt_sector_size_hint(FILE* out, uint32_t sector_bytes);
