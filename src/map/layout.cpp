// The layout of the picture: from top to bottom a title, the bar of the disk scaled by sector
// with the table sectors and their links above it, the lane of one cell per table in chain
// order, and the legend. Everything is placed here, as a list of shapes in drawing order.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "map/map.h"

namespace {

const double MARGIN_PX = 20;
const double RIGHT_PX = MAP_BAR_LEFT_PX + MAP_BAR_WIDTH_PX;
const double TITLE_SIZE_PX = 16;
const double HEADING_SIZE_PX = 13;
const double TEXT_SIZE_PX = 11;
const double SMALL_SIZE_PX = 10;
const double TINY_SIZE_PX = 9;
const double BOLD_WIDENING = 1.12;  // bold glyphs are wider than the estimate for regular ones

// Above the bar: links at three heights, the table numbers, the ticks.
const double LINK_LEVEL_PX[3] = {72, 80, 88};
const double LINK_END_PX = 94;
const double TICK_LABEL_BASELINE_PX = 104;
const double TICK_TOP_PX = 107;
const double MBR_EXTENDED_INSET_PX = 6;   // outlines of the MBR's extended entries
const double LINK_EXTENDED_INSET_PX = 3;  // outlines of the extended tables' links
// Below the bar: the scale, then a row for each line's name.
const double BAR_BOTTOM_PX = MAP_BAR_TOP_PX + MAP_BAR_HEIGHT_PX;
const double SCALE_BASELINE_PX = BAR_BOTTOM_PX + 16;
const double LINE_NAME_ROW_PX = 14;
const double LINE_NAME_ROWS_TOP_PX = BAR_BOTTOM_PX + 24;  // the lane begins below the rows used

// Listed cells: three to a row.
const int LISTED_COLUMNS = 3;
const double LISTED_GAP_PX = 12;
const double LISTED_CELL_WIDTH_PX =
    (MAP_BAR_WIDTH_PX - (LISTED_COLUMNS - 1) * LISTED_GAP_PX) / LISTED_COLUMNS;
const double LISTED_HEADER_PX = 20;
const double LISTED_ROW_PX = 16;
const double LISTED_CELL_HEIGHT_PX = LISTED_HEADER_PX + 4 * LISTED_ROW_PX + 8;

// Compact cells: squares of 10 pixels every 12, a further 4 after every tenth.
const double COMPACT_LABEL_WIDTH_PX = 50;
const double COMPACT_CELL_PX = 10;
const double COMPACT_PITCH_PX = 12;
const double COMPACT_DECADE_PX = 4;
const double COMPACT_ROW_PX = 14;

const double LEGEND_LINE_PX = 15;
const double SWATCH_ROW_PX = 18;
const int SWATCH_COLUMNS = 4;

// Arrows between tables are drawn on the bar up to this many tables.
const int LINKS_DRAWN_MAX = MAP_LISTED_CELLS_MAX;

// Arrows out of the bar's end for entries cut there, one under the other.
const int BEYOND_END_ARROWS_MAX = 6;

// ---- Adding shapes ---------------------------------------------------------------------------

map_item_s item(map_shape_t shape, map_role_t role, int index, double x, double y, double w,
                double h, picture_rgb_t colour) {
    map_item_s it;
    it.shape = shape;
    it.role = role;
    it.index = index;
    it.x = x;
    it.y = y;
    it.w = w;
    it.h = h;
    it.colour = colour;
    it.line_px = 1;
    it.bold = false;
    return it;
}

void add_fill(map_layout_s* l, map_role_t role, int index, double x, double y, double w, double h,
              picture_rgb_t colour) {
    l->items.push_back(item(map_fill_c, role, index, x, y, w, h, colour));
}

void add_outline(map_layout_s* l, map_role_t role, int index, double x, double y, double w,
                 double h, picture_rgb_t colour, double line_px) {
    l->items.push_back(item(map_outline_c, role, index, x, y, w, h, colour));
    l->items.back().line_px = line_px;
}

void add_line(map_layout_s* l, map_role_t role, int index, double x1, double y1, double x2,
              double y2, picture_rgb_t colour, double line_px) {
    l->items.push_back(item(map_line_c, role, index, x1, y1, x2 - x1, y2 - y1, colour));
    l->items.back().line_px = line_px;
}

void add_arrow(map_layout_s* l, map_role_t role, int index, double x1, double y1, double x2,
               double y2, picture_rgb_t colour, double line_px) {
    l->items.push_back(item(map_arrow_c, role, index, x1, y1, x2 - x1, y2 - y1, colour));
    l->items.back().line_px = line_px;
}

void add_text(map_layout_s* l, map_role_t role, int index, double x, double y, double size_px,
              picture_rgb_t colour, bool bold, const std::string& text) {
    l->items.push_back(item(map_text_c, role, index, x, y, 0, size_px, colour));
    l->items.back().bold = bold;
    l->items.back().text = text;
}

double text_width(const std::string& text, double size_px, bool bold) {
    return map_text_width_px(text, size_px) * (bold ? BOLD_WIDENING : 1);
}

// The text cut to fit width_px, with an ellipsis where it was cut.
std::string fitted(const std::string& text, double size_px, double width_px) {
    if (map_text_width_px(text, size_px) <= width_px)
        return text;
    std::string cut = text;
    while (!cut.empty() && map_text_width_px(cut + "\u2026", size_px) > width_px) {
        cut.pop_back();
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
            cut.pop_back();
    }
    return cut + "\u2026";
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

// "1 gap", "2 gaps".
std::string counted(uint64_t n, const char* one, const char* many) {
    return format("%" PRIu64 " %s", n, n == 1 ? one : many);
}

std::string sectors_text(const map_range_s& r) {
    return format("sectors %" PRIu64 "-%" PRIu64 " (%s)", r.first_lba, r.end_lba - 1,
                  map_size_text(r.end_lba - r.first_lba).c_str());
}

// ---- The bar ---------------------------------------------------------------------------------

void lay_out_title(const map_model_s& m, const char* title, map_layout_s* l) {
    add_text(l, map_role_text_c, -1, MARGIN_PX, 30, TITLE_SIZE_PX, MAP_INK, true,
             fitted(std::string("tabulynx-map: ") + title, TITLE_SIZE_PX * BOLD_WIDENING,
                    MAP_BAR_WIDTH_PX));
    std::string geometry =
        format("Geometry of the file's header: MaxTrack %d, MaxHead %d, MaxSector %d", m.max_track,
               m.max_head, m.max_sector);
    if (m.sectors_per_cylinder > 0)
        geometry +=
            format(" (%d x %d x %d = %" PRIu64 " sectors, %s)", m.max_track + 1, m.max_head + 1,
                   m.max_sector, m.header_sectors, map_size_text(m.header_sectors).c_str());
    else
        geometry += " (no size can be had from it)";
    if (m.clips_to_disk)
        geometry += format("; the drive's size, as the file records it: %" PRIu64 " sectors (%s)",
                           m.recorded_sectors, map_size_text(m.recorded_sectors).c_str());
    if (m.extent_sectors > m.disk_sectors)
        geometry +=
            format("; the entries reach sector %" PRIu64 ", beyond it", m.extent_sectors - 1);
    add_text(l, map_role_text_c, -1, MARGIN_PX, 50, TEXT_SIZE_PX, MAP_INK, false,
             fitted(geometry, TEXT_SIZE_PX, MAP_BAR_WIDTH_PX));
}

// The box a label's line takes: from its start for its width, and around its baseline from
// the font's ascent to its descent.
struct label_box_s {
    double x1, x2, top, bottom;
};

const double LABEL_PAD_PX = 4;
const double LABEL_ASCENT = 0.76, LABEL_DESCENT = 0.24;  // of the size, DejaVu Sans
// A picture's glyphs are placed on whole pixels: each may take up to about half a pixel more
// than its advance in the font (measured: "iiii" in bold at 11 pixels, 13.7 by the advances,
// 16 drawn), so a label is given that much more room.
const double LABEL_GLYPH_SLACK_PX = 0.6;

double label_width(const std::string& text) {
    size_t glyphs = 0;
    for (unsigned char c : text) glyphs += (c & 0xC0) != 0x80;
    return text_width(text, TEXT_SIZE_PX, true) +
           LABEL_GLYPH_SLACK_PX * static_cast<double>(glyphs);
}

bool boxes_meet(const label_box_s& a, const label_box_s& b) {
    return a.x1 < b.x2 && b.x1 < a.x2 && a.top < b.bottom && b.top < a.bottom;
}

// One way of labelling a block: up to two lines, each a text at a baseline.
struct label_try_s {
    const std::string* text[2];
    double baseline[2];
};

// The partitions' labels, as much as the block's width holds and where no other label is:
// the whole label on one line, or the name and type over the size, or the name and type
// alone, or the name over the size, or the name alone; where another block's label (of an
// overlapping partition) is in the way, the same higher or lower in the bar. False when no
// way fits: the legend names the partition.
bool lay_out_block_label(const map_entry_s& e, int index, double x, double w,
                         std::vector<label_box_s>* placed, map_layout_s* l) {
    const double room = w - 2 * LABEL_PAD_PX, left = x + LABEL_PAD_PX;
    std::string name = map_entry_name(e);
    std::string typed = name + " " + e.type_name;
    std::string size = map_size_text(e.sectors);
    std::string whole = typed + " " + size;
    const double mid = MAP_BAR_TOP_PX + MAP_BAR_HEIGHT_PX / 2;
    const double high = MAP_BAR_TOP_PX + 13, low = MAP_BAR_TOP_PX + MAP_BAR_HEIGHT_PX - 5;
    const label_try_s tries[] = {
        {{&whole, nullptr}, {mid + 4, 0}}, {{&typed, &size}, {mid - 4, mid + 12}},
        {{&typed, nullptr}, {mid - 4, 0}}, {{&name, &size}, {mid - 4, mid + 12}},
        {{&name, nullptr}, {mid - 4, 0}},  {{&whole, nullptr}, {high, 0}},
        {{&whole, nullptr}, {low, 0}},     {{&typed, nullptr}, {high, 0}},
        {{&typed, nullptr}, {low, 0}},     {{&name, nullptr}, {mid + 4, 0}},
        {{&name, nullptr}, {high, 0}},     {{&name, nullptr}, {low, 0}},
    };
    for (const label_try_s& t : tries) {
        label_box_s boxes[2];
        bool fits = true;
        int lines = t.text[1] != nullptr ? 2 : 1;
        for (int k = 0; k < lines && fits; k++) {
            double width = label_width(*t.text[k]);
            boxes[k] = {left, left + width, t.baseline[k] - LABEL_ASCENT * TEXT_SIZE_PX,
                        t.baseline[k] + LABEL_DESCENT * TEXT_SIZE_PX};
            fits = width <= room;
            for (const label_box_s& other : *placed) fits = fits && !boxes_meet(boxes[k], other);
        }
        if (!fits)
            continue;
        for (int k = 0; k < lines; k++) {
            add_text(l, map_role_block_label_c, index, left, t.baseline[k], TEXT_SIZE_PX, MAP_WHITE,
                     true, *t.text[k]);
            placed->push_back(boxes[k]);
        }
        return true;
    }
    return false;
}

// A line across the bar at a sector, named in its row below the bar.
void lay_out_marked_line(const map_model_s& m, uint64_t lba, map_role_t role, picture_rgb_t colour,
                         int row, const std::string& name, map_layout_s* l) {
    double x = map_bar_x(m, lba);
    double baseline = LINE_NAME_ROWS_TOP_PX + LINE_NAME_ROW_PX * (row + 1) - 2;
    add_line(l, role, -1, x, TICK_TOP_PX - 8, x, baseline - 10, colour, 2);
    double w = text_width(name, SMALL_SIZE_PX, false);
    double tx = x + 4 + w <= RIGHT_PX ? x + 4 : x - 4 - w;
    add_text(l, role, -1, tx, baseline, SMALL_SIZE_PX, colour, false, name);
}

// Lays out the bar; returns how many rows below it name lines.
int lay_out_bar(const map_model_s& m, map_layout_s* l) {
    for (size_t i = 0; i < m.gaps.size(); i++) {
        double x1 = map_bar_x(m, m.gaps[i].first_lba), x2 = map_bar_x(m, m.gaps[i].end_lba);
        add_fill(l, map_role_gap_c, static_cast<int>(i), x1, MAP_BAR_TOP_PX, std::fmax(x2 - x1, 1),
                 MAP_BAR_HEIGHT_PX, MAP_GAP);
    }
    for (size_t i = 0; i < m.entries.size(); i++) {
        const map_entry_s& e = m.entries[i];
        if (e.extended)
            continue;
        double x1 = map_bar_x(m, e.first_lba), x2 = map_bar_x(m, e.first_lba + e.sectors);
        if (e.beyond_end)
            x1 = std::fmin(x1, RIGHT_PX - 1);  // one that begins past the end shows at it
        add_fill(l, map_role_block_c, static_cast<int>(i), x1, MAP_BAR_TOP_PX,
                 std::fmax(x2 - x1, 1), MAP_BAR_HEIGHT_PX, map_kind_colour(e.kind));
    }
    for (size_t i = 0; i < m.overlap_areas.size(); i++) {
        const map_range_s& r = m.overlap_areas[i];
        double x1 = map_bar_x(m, r.first_lba), x2 = map_bar_x(m, r.end_lba);
        add_fill(l, map_role_overlap_c, static_cast<int>(i), x1, MAP_BAR_TOP_PX,
                 std::fmax(x2 - x1, 1), MAP_BAR_HEIGHT_PX, MAP_OVERLAP);
    }
    // The extended tables' links only for short chains: thousands of them would hide the bar.
    bool draw_links = static_cast<int>(m.tables.size()) <= LINKS_DRAWN_MAX;
    for (size_t i = 0; i < m.entries.size(); i++) {
        const map_entry_s& e = m.entries[i];
        if (!e.extended || (e.table_index > 0 && !draw_links))
            continue;
        double inset = e.table_index == 0 ? MBR_EXTENDED_INSET_PX : LINK_EXTENDED_INSET_PX;
        double x1 = map_bar_x(m, e.first_lba), x2 = map_bar_x(m, e.first_lba + e.sectors);
        add_outline(l, map_role_extended_c, static_cast<int>(i), x1, MAP_BAR_TOP_PX - inset,
                    std::fmax(x2 - x1, 1), MAP_BAR_HEIGHT_PX + 2 * inset, MAP_EXTENDED,
                    e.table_index == 0 ? 2 : 1);
    }
    add_outline(l, map_role_frame_c, -1, MAP_BAR_LEFT_PX, MAP_BAR_TOP_PX, MAP_BAR_WIDTH_PX,
                MAP_BAR_HEIGHT_PX, MAP_INK, 1);

    // Entries cut at the disk's end: an arrow out of the bar's end, one row for each (the
    // first few; the legend lists them all).
    int cut = 0;
    for (size_t i = 0; i < m.entries.size() && cut < BEYOND_END_ARROWS_MAX; i++) {
        if (!m.entries[i].beyond_end)
            continue;
        double y =
            MAP_BAR_TOP_PX + 6 + cut * (MAP_BAR_HEIGHT_PX - 12) / (BEYOND_END_ARROWS_MAX - 1);
        add_arrow(l, map_role_beyond_end_c, static_cast<int>(i), RIGHT_PX - 3, y,
                  RIGHT_PX + MARGIN_PX - 4, y, MAP_BEYOND_END, 2);
        cut++;
    }

    // The scale's two ends.
    add_text(l, map_role_text_c, -1, MAP_BAR_LEFT_PX, SCALE_BASELINE_PX, SMALL_SIZE_PX, MAP_INK,
             false, "sector 0");
    std::string end = format("sector %" PRIu64 " (%s)", m.extent_sectors,
                             map_size_text(m.extent_sectors).c_str());
    add_text(l, map_role_text_c, -1, RIGHT_PX - text_width(end, SMALL_SIZE_PX, false),
             SCALE_BASELINE_PX, SMALL_SIZE_PX, MAP_INK, false, end);

    int rows = 0;
    if (m.shows_cylinder_1024)
        lay_out_marked_line(
            m, m.cylinder_1024_lba, map_role_cylinder_1024_c, MAP_CYLINDER_1024, rows++,
            format("cylinder 1024 (sector %" PRIu64 "): a CHS-only BIOS reaches no further",
                   m.cylinder_1024_lba),
            l);
    if (m.shows_2tib)
        lay_out_marked_line(m, 1ull << 32, map_role_2tib_c, MAP_2TIB, rows++,
                            "2 TiB (sector 4294967296): 32-bit sector numbers reach no further", l);
    if (m.extent_sectors > m.disk_sectors && m.disk_sectors > 0)
        lay_out_marked_line(
            m, m.disk_sectors, map_role_disk_end_c, MAP_DISK_END, rows++,
            format("end of the disk by the header's geometry (sector %" PRIu64 ")", m.disk_sectors),
            l);

    // The table sectors, numbered where the numbers do not run into each other.
    double numbered_to = -1e9;
    for (size_t t = 0; t < m.tables.size(); t++) {
        double x = map_bar_x(m, m.tables[t].lba);
        add_line(l, map_role_tick_c, static_cast<int>(t), x, TICK_TOP_PX, x, MAP_BAR_TOP_PX,
                 MAP_TICK, 1.5);
        if (m.tables[t].inside_partition)
            add_line(l, map_role_table_overlap_c, static_cast<int>(t), x, TICK_TOP_PX - 4, x,
                     BAR_BOTTOM_PX + 4, MAP_OVERLAP, 2);
        std::string number = format("%zu", t + 1);
        double w = text_width(number, SMALL_SIZE_PX, false);
        double left = std::fmin(std::fmax(x - w / 2, MAP_BAR_LEFT_PX), RIGHT_PX - w);
        if (left >= numbered_to + 3) {
            add_text(l, map_role_tick_label_c, static_cast<int>(t), left, TICK_LABEL_BASELINE_PX,
                     SMALL_SIZE_PX, MAP_INK, false, number);
            numbered_to = left + w;
        }
    }

    if (draw_links) {
        for (size_t t = 0; t < m.tables.size(); t++) {
            const map_table_s& table = m.tables[t];
            if (!table.has_link)
                continue;
            picture_rgb_t colour = table.link_to_next ? MAP_LINK : MAP_BROKEN_LINK;
            double x1 = map_bar_x(m, table.lba), x2 = map_bar_x(m, table.link_lba);
            double level = LINK_LEVEL_PX[t % 3];
            add_line(l, map_role_link_c, static_cast<int>(t), x1, LINK_END_PX, x1, level, colour,
                     1.5);
            add_line(l, map_role_link_c, static_cast<int>(t), x1, level, x2, level, colour, 1.5);
            add_arrow(l, map_role_link_c, static_cast<int>(t), x2, level, x2, LINK_END_PX + 2,
                      colour, 1.5);
        }
    }

    std::vector<label_box_s> placed;
    for (size_t i = 0; i < m.entries.size(); i++) {
        const map_entry_s& e = m.entries[i];
        if (e.extended)
            continue;
        double x1 = map_bar_x(m, e.first_lba), x2 = map_bar_x(m, e.first_lba + e.sectors);
        if (!lay_out_block_label(e, static_cast<int>(i), x1, x2 - x1, &placed, l))
            l->unlabelled.push_back(static_cast<int>(i));
    }
    return rows;
}

// ---- The lane of tables ----------------------------------------------------------------------

// The mark's letter stands out from its square: white on the dark red of an inconsistent one.
picture_rgb_t mark_ink(chs_verdict_t v) {
    return v == inconsistent_c ? MAP_WHITE : MAP_INK;
}

bool same_colour(picture_rgb_t a, picture_rgb_t b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The type column of a slot: "0B FAT32", and for a link where it leads.
std::string type_column(const map_model_s& m, const map_table_s& t, int entry) {
    const map_entry_s& e = m.entries[static_cast<size_t>(entry)];
    std::string text = format("%02X %s", e.sys_ind, e.type_name);
    if (entry == t.link_entry)
        text += t.link_to_next ? format(" \u2192 table %d", e.table_index + 2) : " \u2192 ?";
    return text;
}

void lay_out_listed_cell(const map_model_s& m, size_t ti, double x, double y, map_layout_s* l) {
    const map_table_s& t = m.tables[ti];
    int index = static_cast<int>(ti);
    picture_rgb_t stripe = t.entry_count > 0 ? map_verdict_colour(t.worst) : MAP_FAINT_INK;
    add_fill(l, map_role_cell_c, index, x, y, 5, LISTED_CELL_HEIGHT_PX, stripe);
    add_outline(l, map_role_cell_c, index, x, y, LISTED_CELL_WIDTH_PX, LISTED_CELL_HEIGHT_PX,
                t.in_overlap ? MAP_OVERLAP : MAP_INK, t.in_overlap ? 2 : 1);
    std::string header = format("Table %zu  sector %" PRIu32 "  (c=%d h=%d s=%d)", ti + 1, t.lba,
                                t.track, t.head, t.sect);
    add_text(l, map_role_cell_text_c, index, x + 12, y + 15, TEXT_SIZE_PX, MAP_INK, true, header);
    if (t.in_overlap) {
        const std::string note = "overlap";
        add_text(l, map_role_cell_text_c, index,
                 x + LISTED_CELL_WIDTH_PX - 8 - text_width(note, SMALL_SIZE_PX, true), y + 15,
                 SMALL_SIZE_PX, MAP_OVERLAP, true, note);
    }

    int entry = t.first_entry;
    for (int slot = 0; slot < 4; slot++) {
        double baseline = y + LISTED_HEADER_PX + LISTED_ROW_PX * (slot + 1) - 4;
        bool used = entry < t.first_entry + t.entry_count &&
                    m.entries[static_cast<size_t>(entry)].slot == slot;
        add_text(l, map_role_cell_text_c, index, x + 26, baseline, SMALL_SIZE_PX,
                 used ? MAP_INK : MAP_FAINT_INK, false, format("%d", slot));
        if (!used) {
            add_text(l, map_role_cell_text_c, index, x + 38, baseline, SMALL_SIZE_PX, MAP_FAINT_INK,
                     false, "unused");
            continue;
        }
        const map_entry_s& e = m.entries[static_cast<size_t>(entry)];
        picture_rgb_t kind = map_kind_colour(e.kind);
        if (e.extended)
            add_outline(l, map_role_cell_c, entry, x + 12.5, baseline - 8.5, 8, 8, kind, 1);
        else
            add_fill(l, map_role_cell_c, entry, x + 12, baseline - 9, 9, 9, kind);
        bool broken = entry == t.link_entry && !t.link_to_next;
        add_text(l, map_role_cell_text_c, index, x + 38, baseline, SMALL_SIZE_PX,
                 broken ? MAP_BROKEN_LINK : MAP_INK, false,
                 fitted(type_column(m, t, entry), SMALL_SIZE_PX, 154));
        add_text(l, map_role_cell_text_c, index, x + 196, baseline, SMALL_SIZE_PX, MAP_INK, false,
                 format("%" PRIu64, e.first_lba));
        add_text(l, map_role_cell_text_c, index, x + 264, baseline, SMALL_SIZE_PX, MAP_INK, false,
                 format("+%" PRIu64, e.sectors));
        add_text(l, map_role_cell_text_c, index, x + 340, baseline, SMALL_SIZE_PX, MAP_INK, false,
                 map_size_text(e.sectors));
        chs_verdict_t verdicts[2] = {e.judgement.start_verdict, e.judgement.end_verdict};
        for (int k = 0; k < 2; k++) {
            double mx = x + 394 + 16 * k;
            add_fill(l, map_role_mark_c, entry, mx, baseline - 10, 13, 12,
                     map_verdict_colour(verdicts[k]));
            const char* mark = map_verdict_mark(verdicts[k]);
            add_text(l, map_role_mark_c, entry, mx + 6.5 - text_width(mark, TINY_SIZE_PX, true) / 2,
                     baseline - 1, TINY_SIZE_PX, mark_ink(verdicts[k]), true, mark);
        }
        entry++;
    }
}

double lay_out_listed_cells(const map_model_s& m, double top, map_layout_s* l) {
    double y = top;
    for (size_t ti = 0; ti < m.tables.size(); ti++) {
        int column = static_cast<int>(ti % LISTED_COLUMNS);
        double x = MAP_BAR_LEFT_PX + column * (LISTED_CELL_WIDTH_PX + LISTED_GAP_PX);
        y = top +
            static_cast<double>(ti / LISTED_COLUMNS) * (LISTED_CELL_HEIGHT_PX + LISTED_GAP_PX);
        lay_out_listed_cell(m, ti, x, y, l);
        const map_table_s& t = m.tables[ti];
        if (column + 1 < LISTED_COLUMNS && ti + 1 < m.tables.size() && t.link_to_next) {
            double ax = x + LISTED_CELL_WIDTH_PX + 1;
            add_arrow(l, map_role_link_c, static_cast<int>(ti), ax, y + 10, ax + LISTED_GAP_PX - 2,
                      y + 10, MAP_LINK, 1.5);
        }
    }
    return m.tables.empty() ? top : y + LISTED_CELL_HEIGHT_PX;
}

double compact_cell_x(int column) {
    return MAP_BAR_LEFT_PX + COMPACT_LABEL_WIDTH_PX + column * COMPACT_PITCH_PX +
           (column / 10) * COMPACT_DECADE_PX;
}

double lay_out_compact_cells(const map_model_s& m, double top, map_layout_s* l) {
    // Column numbers: the first and every tenth.
    for (int column = 0; column < MAP_COMPACT_CELLS_PER_ROW; column++) {
        if (column != 0 && (column + 1) % 10 != 0)
            continue;
        std::string number = format("%d", column + 1);
        double x = compact_cell_x(column) + COMPACT_CELL_PX / 2 -
                   text_width(number, TINY_SIZE_PX, false) / 2;
        add_text(l, map_role_text_c, -1, x, top + 9, TINY_SIZE_PX, MAP_INK, false, number);
    }
    double rows_top = top + 14;
    size_t rows = (m.tables.size() + MAP_COMPACT_CELLS_PER_ROW - 1) / MAP_COMPACT_CELLS_PER_ROW;
    for (size_t row = 0; row < rows; row++) {
        double y = rows_top + static_cast<double>(row) * COMPACT_ROW_PX;
        std::string number = format("%zu", row * MAP_COMPACT_CELLS_PER_ROW + 1);
        add_text(
            l, map_role_text_c, -1,
            MAP_BAR_LEFT_PX + COMPACT_LABEL_WIDTH_PX - 6 - text_width(number, TINY_SIZE_PX, false),
            y + 9, TINY_SIZE_PX, MAP_INK, false, number);
    }
    for (size_t ti = 0; ti < m.tables.size(); ti++) {
        const map_table_s& t = m.tables[ti];
        int index = static_cast<int>(ti);
        double x = compact_cell_x(static_cast<int>(ti % MAP_COMPACT_CELLS_PER_ROW));
        double y = rows_top + static_cast<double>(ti / MAP_COMPACT_CELLS_PER_ROW) * COMPACT_ROW_PX;
        bool broken = ti + 1 < m.tables.size() && !t.link_to_next;
        if (t.entry_count > 0)
            add_fill(l, map_role_cell_c, index, x, y, COMPACT_CELL_PX, COMPACT_CELL_PX,
                     map_verdict_colour(t.worst));
        if (t.entry_count == 0 || t.in_overlap || broken)
            add_outline(l, map_role_cell_c, index, x + 0.75, y + 0.75, COMPACT_CELL_PX - 1.5,
                        COMPACT_CELL_PX - 1.5,
                        t.in_overlap ? MAP_OVERLAP
                        : broken     ? MAP_BROKEN_LINK
                                     : MAP_FAINT_INK,
                        1.5);
    }
    return rows_top + static_cast<double>(rows) * COMPACT_ROW_PX;
}

// ---- The legend ------------------------------------------------------------------------------

struct swatch_s {
    map_shape_t shape;
    picture_rgb_t colour;
    const char* mark;  // a verdict mark written on the swatch, or null
    const char* name;
};

const swatch_s SWATCHES[] = {
    {map_fill_c, MAP_FAT, nullptr, "FAT partition"},
    {map_fill_c, MAP_NTFS, nullptr, "HPFS/NTFS partition (07, 17)"},
    {map_fill_c, MAP_LINUX, nullptr, "Linux partition (83)"},
    {map_fill_c, MAP_SWAP, nullptr, "Linux swap (82)"},
    {map_fill_c, MAP_OTHER, nullptr, "partition of another type"},
    {map_outline_c, MAP_EXTENDED, nullptr, "extended partition (outline)"},
    {map_fill_c, MAP_GAP, nullptr, "gap: sectors no partition or table uses"},
    {map_fill_c, MAP_OVERLAP, nullptr, "overlap: sectors of two partitions"},
    {map_line_c, MAP_OVERLAP, nullptr, "table sector inside a partition"},
    {map_line_c, MAP_TICK, nullptr, "table sector, numbered in chain order"},
    {map_arrow_c, MAP_LINK, nullptr, "link to the next table"},
    {map_arrow_c, MAP_BROKEN_LINK, nullptr, "link that misses the next table"},
    {map_line_c, MAP_CYLINDER_1024, nullptr, "cylinder 1024"},
    {map_line_c, MAP_2TIB, nullptr, "2 TiB (2^32 sectors)"},
    {map_line_c, MAP_DISK_END, nullptr, "end of disk by the header"},
    {map_arrow_c, MAP_BEYOND_END, nullptr, "entry cut at the disk's end"},
    {map_fill_c, MAP_IDENTICAL, "=", "C/H/S matches the LBA"},
    {map_fill_c, MAP_PLACEHOLDER, "P", "C/H/S is a large-drive placeholder"},
    {map_fill_c, MAP_INCONSISTENT, "!", "C/H/S disagrees with the LBA"},
};

void lay_out_swatch(const swatch_s& s, double x, double y, map_layout_s* l) {
    switch (s.shape) {
        case map_fill_c:
            add_fill(l, map_role_legend_c, -1, x, y, 16, 11, s.colour);
            break;
        case map_outline_c:
            add_outline(l, map_role_legend_c, -1, x + 1, y + 1, 14, 9, s.colour, 2);
            break;
        case map_arrow_c:
            add_arrow(l, map_role_legend_c, -1, x, y + 5.5, x + 16, y + 5.5, s.colour, 1.5);
            break;
        default:
            add_line(l, map_role_legend_c, -1, x + 8, y - 1, x + 8, y + 12, s.colour, 2);
            break;
    }
    if (s.mark != nullptr)
        add_text(l, map_role_legend_c, -1, x + 8 - text_width(s.mark, TINY_SIZE_PX, true) / 2,
                 y + 9, TINY_SIZE_PX, same_colour(s.colour, MAP_INCONSISTENT) ? MAP_WHITE : MAP_INK,
                 true, s.mark);
    add_text(l, map_role_legend_c, -1, x + 22, y + 10, SMALL_SIZE_PX, MAP_INK, false, s.name);
}

struct legend_cursor_s {
    map_layout_s* l;
    double y;  // the next line's baseline
};

void legend_line(legend_cursor_s* c, const std::string& text, bool bold = false,
                 picture_rgb_t colour = MAP_INK) {
    add_text(c->l, map_role_legend_c, -1, MARGIN_PX, c->y, TEXT_SIZE_PX, colour, bold,
             fitted(text, TEXT_SIZE_PX * (bold ? BOLD_WIDENING : 1), MAP_BAR_WIDTH_PX));
    c->y += LEGEND_LINE_PX;
}

// The last line of a list that was cut.
void legend_more(legend_cursor_s* c, uint64_t shown, uint64_t total, const char* what) {
    if (total > shown)
        legend_line(c, format("    ... and %" PRIu64 " more %s", total - shown, what));
}

void lay_out_legend(const map_model_s& m, bool listed, double top, map_layout_s* l) {
    add_text(l, map_role_legend_c, -1, MARGIN_PX, top + 14, HEADING_SIZE_PX, MAP_INK, true,
             "Legend");
    double swatch_top = top + 26;
    const int swatches = static_cast<int>(sizeof SWATCHES / sizeof SWATCHES[0]);
    const double column_px = MAP_BAR_WIDTH_PX / SWATCH_COLUMNS;
    for (int i = 0; i < swatches; i++)
        lay_out_swatch(SWATCHES[i], MARGIN_PX + (i % SWATCH_COLUMNS) * column_px,
                       swatch_top + (i / SWATCH_COLUMNS) * SWATCH_ROW_PX, l);
    int swatch_rows = (swatches + SWATCH_COLUMNS - 1) / SWATCH_COLUMNS;

    legend_cursor_s c = {l, swatch_top + swatch_rows * SWATCH_ROW_PX + 16};
    legend_line(&c, listed ? "Cells: one per table in chain order; each slot row gives its type, "
                             "first sector, +sectors, size, and the marks of its begin and end "
                             "C/H/S. Blocks and cells name entries as table.slot."
                           : "Cells: one square per table in chain order, 100 to a row, coloured "
                             "by the table's worst C/H/S verdict (white: no entries); a red "
                             "frame holds an overlapping partition, a magenta one a link that "
                             "misses the next table.");
    int extended = static_cast<int>(m.entries.size()) - m.partitions;
    legend_line(
        &c, counted(m.tables.size(), "table", "tables") + ", " +
                counted(static_cast<uint64_t>(m.partitions), "partition", "partitions") + ", " +
                counted(static_cast<uint64_t>(extended), "extended entry", "extended entries") +
                "; " + counted(m.gaps.size(), "gap", "gaps") + " (" + map_size_text(m.gap_sectors) +
                "); " + counted(m.overlap_pairs, "overlapping pair", "overlapping pairs") +
                (m.table_overlap_pairs > 0
                     ? " and " + counted(m.table_overlap_pairs, "table sector inside a partition",
                                         "table sectors inside partitions")
                     : std::string()) +
                format("; C/H/S: %d with a placeholder, %d inconsistent; ", m.placeholder_entries,
                       m.inconsistent_entries) +
                counted(static_cast<uint64_t>(m.broken_links), "broken link", "broken links") +
                ". Sizes count sectors of 512 bytes.");

    if (m.overlap_pairs > 0) {
        legend_line(&c, "Overlaps (" + counted(m.overlap_pairs, "pair", "pairs") + "):", true,
                    MAP_OVERLAP);
        uint64_t shown = 0;
        for (const map_overlap_s& o : m.overlaps) {
            if (shown == MAP_LEGEND_LINES_MAX)
                break;
            const map_entry_s& a = m.entries[static_cast<size_t>(o.entry_a)];
            const map_entry_s& b = m.entries[static_cast<size_t>(o.entry_b)];
            legend_line(
                &c, format("    %s %s and %s %s share %s", map_entry_name(a).c_str(), a.type_name,
                           map_entry_name(b).c_str(), b.type_name, sectors_text(o.shared).c_str()));
            shown++;
        }
        legend_more(&c, shown, m.overlap_pairs, "pairs");
    }

    if (m.table_overlap_pairs > 0) {
        legend_line(&c,
                    "Table sectors inside partitions (" +
                        counted(m.table_overlap_pairs, "pair", "pairs") +
                        "): the partition's data and the table share the sector",
                    true, MAP_OVERLAP);
        uint64_t shown = 0;
        for (const map_table_overlap_s& o : m.table_overlaps) {
            if (shown == MAP_LEGEND_LINES_MAX)
                break;
            const map_table_s& t = m.tables[static_cast<size_t>(o.table)];
            const map_entry_s& e = m.entries[static_cast<size_t>(o.entry)];
            legend_line(&c, format("    table %d (sector %" PRIu32 ") lies inside %s %s, ",
                                   o.table + 1, t.lba, map_entry_name(e).c_str(), e.type_name) +
                                sectors_text({e.first_lba, e.first_lba + e.sectors}));
            shown++;
        }
        legend_more(&c, shown, m.table_overlap_pairs, "pairs");
    }

    if (m.beyond_end_entries + m.beyond_end_tables > 0) {
        legend_line(&c,
                    format("Past the end of the disk (sector %" PRIu64 ", the drive's size the "
                           "file records), drawn to the end:",
                           m.disk_sectors),
                    true, MAP_BEYOND_END);
        int shown = 0, total = m.beyond_end_entries + m.beyond_end_tables;
        for (const map_entry_s& e : m.entries) {
            if (!e.beyond_end || shown == MAP_LEGEND_LINES_MAX)
                continue;
            uint64_t end = e.first_lba + e.sectors;
            uint64_t past = end - std::max(e.first_lba, m.disk_sectors);
            legend_line(&c, format("    %s %s: ", map_entry_name(e).c_str(), e.type_name) +
                                sectors_text({e.first_lba, end}) +
                                format(", %" PRIu64 " sectors (%s) past the end", past,
                                       map_size_text(past).c_str()));
            shown++;
        }
        for (size_t ti = 0; ti < m.tables.size(); ti++) {
            if (!m.tables[ti].beyond_end || shown == MAP_LEGEND_LINES_MAX)
                continue;
            legend_line(&c, format("    table %zu at sector %" PRIu32, ti + 1, m.tables[ti].lba));
            shown++;
        }
        legend_more(&c, static_cast<uint64_t>(shown), static_cast<uint64_t>(total), "entries");
    }

    int noted = m.placeholder_entries + m.inconsistent_entries;
    if (noted > 0) {
        legend_line(&c,
                    "C/H/S notes (" + counted(static_cast<uint64_t>(noted), "entry", "entries") +
                        format(": %d with a placeholder, %d inconsistent):", m.placeholder_entries,
                               m.inconsistent_entries),
                    true);
        int shown = 0;
        for (const map_entry_s& e : m.entries) {
            std::string note = map_chs_note(e);
            if (note.empty())
                continue;
            if (shown == MAP_LEGEND_LINES_MAX)
                break;
            legend_line(
                &c, format("    %s %s: %s", map_entry_name(e).c_str(), e.type_name, note.c_str()));
            shown++;
        }
        legend_more(&c, static_cast<uint64_t>(shown), static_cast<uint64_t>(noted), "entries");
    }

    if (!m.gaps.empty()) {
        legend_line(&c,
                    format("Gaps (%zu, %s):", m.gaps.size(), map_size_text(m.gap_sectors).c_str()),
                    true);
        size_t shown = 0;
        for (; shown < m.gaps.size() && shown < MAP_LEGEND_LINES_MAX; shown++)
            legend_line(&c, "    " + sectors_text(m.gaps[shown]));
        legend_more(&c, shown, m.gaps.size(), "gaps");
    }

    if (m.broken_links > 0) {
        legend_line(&c, format("Links that miss the next table (%d):", m.broken_links), true,
                    MAP_BROKEN_LINK);
        int shown = 0;
        for (size_t ti = 0; ti + 1 < m.tables.size() && shown < MAP_LEGEND_LINES_MAX; ti++) {
            const map_table_s& t = m.tables[ti];
            if (t.link_to_next)
                continue;
            const map_table_s& next = m.tables[ti + 1];
            if (t.has_link)
                legend_line(&c, format("    table %zu links to sector %" PRIu64
                                       ", but table %zu is at sector %" PRIu32,
                                       ti + 1, t.link_lba, ti + 2, next.lba));
            else
                legend_line(&c, format("    table %zu holds no link, yet table %zu follows it",
                                       ti + 1, ti + 2));
            shown++;
        }
        legend_more(&c, static_cast<uint64_t>(shown), static_cast<uint64_t>(m.broken_links),
                    "links");
    }

    if (!l->unlabelled.empty()) {
        legend_line(&c,
                    format("Partitions without a label on the bar (%zu: too narrow, or no room "
                           "beside other labels):",
                           l->unlabelled.size()),
                    true);
        size_t shown = 0;
        for (; shown < l->unlabelled.size() && shown < MAP_LEGEND_LINES_MAX; shown++) {
            const map_entry_s& e = m.entries[static_cast<size_t>(l->unlabelled[shown])];
            legend_line(&c, "    " + map_block_label(e) + ", " +
                                sectors_text({e.first_lba, e.first_lba + e.sectors}));
        }
        legend_more(&c, shown, l->unlabelled.size(), "partitions");
    }

    if (m.shows_cylinder_1024) {
        std::string names;
        int past = 0;
        for (const map_entry_s& e : m.entries) {
            if (e.extended || !e.past_cylinder_1023)
                continue;
            if (past < MAP_LEGEND_LINES_MAX * 4)
                names += (past > 0 ? ", " : " ") + map_entry_name(e);
            past++;
        }
        if (past > MAP_LEGEND_LINES_MAX * 4)
            names += format(" and %d more", past - MAP_LEGEND_LINES_MAX * 4);
        if (past > 0)
            legend_line(&c, format("Partitions past cylinder 1023 (%d):", past) + names);
    }
    l->height_px = c.y + MARGIN_PX;
}

}  // namespace

double map_bar_x(const map_model_s& model, uint64_t lba) {
    if (model.extent_sectors == 0)
        return MAP_BAR_LEFT_PX;
    lba = std::min(lba, model.extent_sectors);  // past the end of a disk of recorded size
    return MAP_BAR_LEFT_PX +
           MAP_BAR_WIDTH_PX * static_cast<double>(lba) / static_cast<double>(model.extent_sectors);
}

void map_lay_out(const map_model_s& model, const char* title, map_layout_s* layout) {
    *layout = map_layout_s();
    layout->width_px = MAP_PICTURE_WIDTH_PX;
    layout->listed_cells = static_cast<int>(model.tables.size()) <= MAP_LISTED_CELLS_MAX;
    lay_out_title(model, title, layout);
    int line_rows = lay_out_bar(model, layout);

    const double lane_top_px = LINE_NAME_ROWS_TOP_PX + LINE_NAME_ROW_PX * line_rows + 8;
    layout->lane_top_px = lane_top_px;
    std::string heading =
        format("Tables in chain order: %zu", model.tables.size()) +
        (layout->listed_cells ? std::string(", each with its four slots")
                              : format(", %d to a row", MAP_COMPACT_CELLS_PER_ROW));
    add_text(layout, map_role_text_c, -1, MARGIN_PX, lane_top_px + 14, HEADING_SIZE_PX, MAP_INK,
             true, heading);
    double cells_top = lane_top_px + 26;
    double lane_bottom = layout->listed_cells ? lay_out_listed_cells(model, cells_top, layout)
                                              : lay_out_compact_cells(model, cells_top, layout);
    layout->legend_top_px = lane_bottom + 24;
    lay_out_legend(model, layout->listed_cells, layout->legend_top_px, layout);
    layout->height_px = std::ceil(layout->height_px);
}
