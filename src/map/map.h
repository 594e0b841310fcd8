// The picture of a saved partition data file (tabulynx-map): the model of the disk that the
// file's tables describe, the layout of the picture (a bar of the disk scaled by sector, a
// uniform lane of one cell per table, a legend) as a list of things to draw, and the drawing
// of that list through the picture surface (src/picture). Uses every room below it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "picture/picture.h"
#include "ptable/ptable.h"
#include "types.h"

// ---- The model -------------------------------------------------------------------------------

// The kinds of partition that have a colour of their own.
enum class map_kind_t {
    fat,           // FAT12, FAT16, FAT32, their LBA and hidden forms
    ntfs,          // 07: HPFS, NTFS, exFAT and the like
    linux_native,  // 83
    swap,          // 82
    other,         // every other type
    extended,      // the extended types: drawn as outlines
};

// One non-empty entry of a table, or one used partition of the GPT the file holds.
struct map_entry_s {
    int table_index;  // its table's place in the chain, from 0 (table number - 1); -1 for GPT
    int slot;         // 0 to 3; -1 for GPT
    uint8_t boot_ind;
    uint8_t sys_ind;
    const char* type_name;  // partitiontype
    bool extended;          // is_extd_type
    map_kind_t kind;
    uint64_t first_lba;           // absolute first sector (calc_logical_start_sect)
    uint64_t sectors;             // number_of_sect; first_lba + sectors may pass 2^32
    entry_judgement_s judgement;  // as the entry report judges it
    bool past_cylinder_1023;      // holds sectors at or after cylinder 1024
    bool in_overlap;              // a non-extended entry that shares sectors with another
                                  // partition or holds a table's sector
    bool beyond_end;              // reaches past the end of a disk of recorded size
    // The GPT the file holds:
    uint32_t gpt_number;        // a GPT partition: its number from 1 (sys_ind 0); 0: a table's
    std::string gpt_type_name;  // its type's name (libfdisk's), else its type GUID
    std::string gpt_name;       // its name, as UTF-8
    bool protective;            // an EEh entry of the MBR: it covers the GPT disk, drawn as a
                                // thin outline, no partition of gaps and overlaps
    uint32_t mirrors_gpt;       // an entry of a hybrid MBR: the GPT partition of the same first
                                // LBA and size (it stands for the entry in gaps and overlaps);
                                // 0: none
};

// The type's name of an entry: partitiontype's for a table's, the GPT's for a GPT partition.
const char* map_type_name(const map_entry_s& e);

// A GPT header or entry array that the file holds: sectors [first_lba, end_lba).
struct map_gpt_area_s {
    gpt_sector_role_t role;
    uint64_t first_lba;
    uint64_t end_lba;
};

// One saved table sector.
struct map_table_s {
    uint32_t lba;
    int16_t track, head, sect;  // the address of its sector line
    int first_entry;            // its non-empty entries: model.entries[first_entry ...]
    int entry_count;
    chs_verdict_t worst;        // the worst begin or end verdict of its judged entries
    int judged_entries;         // its entries whose C/H/S are judged: all but a protective one
    uint64_t reserved_end_lba;  // its own run: from lba up to the first partition it holds
    bool has_link;              // holds an extended entry (the last one counts, as in the walk)
    int link_entry;             // that entry, in model.entries
    uint64_t link_lba;          // where it points
    bool link_to_next;          // and that is the next saved table's sector
    bool in_overlap;            // holds a partition that shares sectors with another, or
                                // its own sector lies inside a partition
    bool inside_partition;      // its sector lies inside a partition
    bool beyond_end;            // its sector lies past the end of a disk of recorded size
};

// Sectors [first_lba, end_lba).
struct map_range_s {
    uint64_t first_lba;
    uint64_t end_lba;
};

// Two non-extended partitions that share sectors, and the sectors they share.
struct map_overlap_s {
    int entry_a, entry_b;  // in model.entries, entry_a starting first
    map_range_s shared;
};

// A table's sector that lies inside a partition: the partition's data and the table share
// the sector.
struct map_table_overlap_s {
    int table;  // in model.tables
    int entry;  // the partition, in model.entries
};

// Pairs of overlapping partitions kept for the legend; the rest are counted. The same for
// table sectors inside partitions.
const int MAP_OVERLAPS_KEPT = 1000;

struct map_model_s {
    int16_t max_sector, max_head, max_track;  // the header's geometry
    uint64_t sectors_per_cylinder;            // 0 when the geometry is unusable
    uint64_t header_sectors;                  // (max_track + 1) x (max_head + 1) x max_sector
    uint64_t recorded_sectors;   // the drive's size the file records (TotalSectors); 0: none
    uint64_t disk_sectors;       // recorded_sectors where the file has it, else header_sectors
    bool clips_to_disk;          // the size is recorded: the picture ends at the disk's end, and
                                 // entries and tables past it are drawn to the end and listed
    uint64_t extent_sectors;     // disk_sectors; without a recorded size further, where an entry
                                 // or table reaches beyond it
    uint64_t cylinder_1024_lba;  // 1024 x sectors_per_cylinder
    bool shows_cylinder_1024;    // that lies inside the picture
    bool shows_2tib;             // the picture reaches sector 2^32 (2 TiB of 512 bytes)
    std::vector<map_table_s> tables;
    std::vector<map_entry_s> entries;
    std::vector<map_range_s> gaps;           // unused sectors, in order
    uint64_t gap_sectors;                    // their total
    std::vector<map_range_s> overlap_areas;  // sectors in two partitions or more, in order
    std::vector<map_overlap_s> overlaps;     // at most MAP_OVERLAPS_KEPT pairs, by first start
    uint64_t overlap_pairs;                  // every pair
    std::vector<map_table_overlap_s> table_overlaps;  // at most MAP_OVERLAPS_KEPT, by table
    uint64_t table_overlap_pairs;                     // every table sector and partition
    int beyond_end_entries;                           // entries with beyond_end
    int beyond_end_tables;                            // tables with beyond_end
    int partitions;                                   // non-extended entries
    int placeholder_entries;   // entries with a placeholder verdict and no inconsistent one
    int inconsistent_entries;  // entries with an inconsistent verdict
    int broken_links;          // tables whose link is not the next table, or that lack one
    // The GPT the file holds (every count 0 and list empty for a file without it):
    bool has_gpt;                           // the file holds GPT sectors
    bool gpt_header_found;                  // one of its headers has the signature
    gpt_sector_role_t gpt_header_role;      // the header the partitions are taken from
    uint64_t gpt_sectors;                   // the disk's size by that header (alternate LBA + 1
                                            // of the primary, my LBA + 1 of the backup); 0: none
    bool sized_by_gpt;                      // disk_sectors is gpt_sectors (no recorded size)
    std::vector<map_gpt_area_s> gpt_areas;  // the headers and arrays, in the file's order
    int gpt_partitions;                     // entries with gpt_number
    int mirrored_entries;                   // entries with mirrors_gpt
    int protective_entries;                 // entries with protective
};

// The drive's size that a saved file records in its header ("TotalSectors = N", a line the
// reader passes over as commentary): read from the file's start up to its first sector line,
// after which the file is rewound. 0 when the file records none (files saved before the line
// was written, or of a drive without EBIOS) or the number does not parse.
uint64_t map_read_recorded_size(FILE* file);

// Builds the model of a loaded list under a geometry (the file's own, as
// read_partition_data_in_its_geometry hands it back), for a disk of recorded_sectors (0: not
// recorded, the disk as the header's geometry gives it). Each table's entries are placed from
// a cursor of its own sector and the second table's as the start of the first extended
// partition; calc_logical_start_sect may print its "ERR:" line for a contradictory file.
// A file's GPT sectors (gpt, null or empty for none) add the GPT's partitions as entries after
// the tables', from the primary header's copy (the backup's when the primary header has no
// signature), their headers and arrays as areas, and, without a recorded size, the disk's size
// from the header; the MBR's EEh entries are then protective and its entries that match a GPT
// partition's first LBA and size mirror it.
void map_build_model(const geometry_s& geometry, const saved_sector_s* sectors,
                     uint64_t recorded_sectors, map_model_s* model,
                     const file_gpt_s* gpt = nullptr);

// The worse of two verdicts (identical, then placeholder, then inconsistent).
chs_verdict_t map_worse_verdict(chs_verdict_t a, chs_verdict_t b);

// ---- Labels ----------------------------------------------------------------------------------

// A size of sectors of 512 bytes in binary units with three figures: "512 B", "31.5 KiB",
// "784 MiB", "1.95 GiB".
std::string map_size_text(uint64_t sectors);

// The entry as the bar labels it: "table.slot type size", e.g. "1.0 FAT32 1.95 GiB"; a GPT
// partition "GPT n type \"name\" size", e.g. "GPT 2 Linux filesystem \"root\" 1.00 MiB".
std::string map_block_label(const map_entry_s& e);

// The short form: "table.slot", e.g. "2.0"; "GPT n" for a GPT partition.
std::string map_entry_name(const map_entry_s& e);

// The mark of a verdict in the table cells: "=" consistent, "P" placeholder, "!" inconsistent.
const char* map_verdict_mark(chs_verdict_t v);

// How an entry's two triples are judged, for the legend; empty when both are consistent.
// E.g. "begin C/H/S 1023/254/63 is an IBM-style placeholder (true 1100/0/1)".
std::string map_chs_note(const map_entry_s& e);

// The width of a text in DejaVu Sans at size_px, estimated from the font's advance widths
// (the layout's only use of the font).
double map_text_width_px(const std::string& text, double size_px);

// ---- The picture's palette and scale -------------------------------------------------------
// Every channel is a multiple of 51, so that an SVG written by cairo names each colour in
// whole percentages (rgb(20%,40%,80%)).

const picture_rgb_t MAP_WHITE = {255, 255, 255};
const picture_rgb_t MAP_INK = {51, 51, 51};             // text, outlines, the disk's frame
const picture_rgb_t MAP_FAINT_INK = {153, 153, 153};    // unused slots, grid
const picture_rgb_t MAP_FAT = {51, 102, 204};           // rgb(20%,40%,80%)
const picture_rgb_t MAP_NTFS = {153, 102, 204};         // rgb(60%,40%,80%)
const picture_rgb_t MAP_LINUX = {51, 153, 102};         // rgb(20%,60%,40%)
const picture_rgb_t MAP_SWAP = {102, 153, 153};         // rgb(40%,60%,60%)
const picture_rgb_t MAP_OTHER = {204, 153, 51};         // rgb(80%,60%,20%)
const picture_rgb_t MAP_EXTENDED = {0, 0, 102};         // rgb(0%,0%,40%), outlines
const picture_rgb_t MAP_GAP = {204, 204, 204};          // rgb(80%,80%,80%), unused sectors
const picture_rgb_t MAP_OVERLAP = {255, 0, 0};          // rgb(100%,0%,0%), shared sectors
const picture_rgb_t MAP_TICK = {0, 0, 0};               // table sectors
const picture_rgb_t MAP_LINK = {51, 51, 51};            // links between tables
const picture_rgb_t MAP_BROKEN_LINK = {204, 0, 153};    // rgb(80%,0%,60%)
const picture_rgb_t MAP_CYLINDER_1024 = {255, 153, 0};  // rgb(100%,60%,0%)
const picture_rgb_t MAP_2TIB = {153, 0, 0};             // rgb(60%,0%,0%)
const picture_rgb_t MAP_DISK_END = {0, 102, 153};       // rgb(0%,40%,60%), header's disk end
const picture_rgb_t MAP_BEYOND_END = {102, 0, 153};     // rgb(40%,0%,60%), past the disk's end
const picture_rgb_t MAP_IDENTICAL = {102, 204, 102};    // rgb(40%,80%,40%)
const picture_rgb_t MAP_PLACEHOLDER = {255, 204, 51};   // rgb(100%,80%,20%)
const picture_rgb_t MAP_INCONSISTENT = {204, 0, 0};     // rgb(80%,0%,0%)
const picture_rgb_t MAP_GPT_AREA = {0, 153, 153};       // rgb(0%,60%,60%), GPT headers, arrays
const picture_rgb_t MAP_PROTECTIVE = {102, 102, 102};   // rgb(40%,40%,40%), EEh outline

// The colour of a kind of partition, and of a verdict.
picture_rgb_t map_kind_colour(map_kind_t kind);
picture_rgb_t map_verdict_colour(chs_verdict_t v);

// The bar: sector s of a picture of N sectors (the model's extent) lies at
// x = MAP_BAR_LEFT_PX + MAP_BAR_WIDTH_PX * s / N; the bar spans y from MAP_BAR_TOP_PX for
// MAP_BAR_HEIGHT_PX. Partitions, gaps and overlaps fill the bar's whole height.
const double MAP_PICTURE_WIDTH_PX = 1360;
const double MAP_BAR_LEFT_PX = 20;
const double MAP_BAR_WIDTH_PX = 1320;
const double MAP_BAR_TOP_PX = 120;
const double MAP_BAR_HEIGHT_PX = 56;

// Up to this many tables, each cell of the table lane lists its table's four slots; beyond,
// the cells are small squares, 100 to a row, coloured by their table's worst verdict.
const int MAP_LISTED_CELLS_MAX = 64;
const int MAP_COMPACT_CELLS_PER_ROW = 100;

// Lines of each list in the legend (overlaps, C/H/S notes, gaps, links); the rest is counted.
const int MAP_LEGEND_LINES_MAX = 20;

// The largest picture cairo can make: 32767 pixels a side.
const int MAP_PICTURE_SIDE_MAX_PX = 32767;

// ---- The layout ------------------------------------------------------------------------------

enum class map_shape_t { fill, outline, line, arrow, text };

// What a drawn thing shows, so that tests can find it.
enum class map_role_t {
    frame,        // the disk's frame, the picture's ground
    block,        // a partition on the bar (index: its entry)
    block_label,  // its label (index: its entry)
    extended,     // an extended entry's outline (index: its entry)
    gap,          // a gap on the bar (index: in model.gaps)
    overlap,      // an overlap area on the bar (index: in model.overlap_areas)
    tick,         // a table's sector on the bar (index: its table)
    tick_label,   // its number (index: its table)
    link,         // a link between tables (index: the table it starts from)
    cylinder_1024,
    limit_2tib,
    disk_end,       // the end of the disk by the header's geometry
    beyond_end,     // the mark of an entry cut at the disk's end (index: its entry)
    table_overlap,  // a table's sector inside a partition (index: the table)
    cell,           // a table's cell in the lane (index: its table)
    cell_text,      // text in a cell (index: its table)
    mark,           // a verdict mark (index: its entry)
    text,           // titles, scale, lane numbers
    legend,         // the legend's swatches and lines
    gpt_area,       // a GPT header or entry array on the bar (index: in gpt_areas)
    protective,     // the outline of a protective EEh entry (index: its entry)
    mirror,         // a hybrid MBR's entry beside its GPT partition (index: its entry)
};

struct map_item_s {
    map_shape_t shape;
    map_role_t role;
    int index;          // see map_role_t; -1 when none
    double x, y, w, h;  // rectangles: corner and size; lines and arrows: from (x, y) by (w, h);
                        // text: the baseline's start, h the size
    picture_rgb_t colour;
    double line_px;  // outlines, lines, arrows
    bool bold;       // text
    std::string text;
};

struct map_layout_s {
    double width_px, height_px;
    bool listed_cells;              // cells list their slots (few tables), or compact squares
    double lane_top_px;             // where the table lane begins
    double legend_top_px;           // where the legend begins
    std::vector<int> unlabelled;    // partitions whose label is not on the bar: too narrow, or
                                    // no place free of other labels; named in the legend
    std::vector<map_item_s> items;  // in drawing order
};

// The x of sector s on the bar of a model.
double map_bar_x(const map_model_s& model, uint64_t lba);

// Lays out the picture of a model; title names the file shown.
void map_lay_out(const map_model_s& model, const char* title, map_layout_s* layout);

// ---- The drawing -----------------------------------------------------------------------------

// Draws the layout into path (.svg or .png); false, with the reason, when it cannot be written.
bool map_draw(const map_layout_s& layout, const char* path, std::string& error);
