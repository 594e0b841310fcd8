// The title and the bar of the disk: the blocks of the partitions with their labels, the gaps and
// overlaps, the table sectors as ticks with their links above, and the lines across it.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

#include "map/layout_internal.h"

namespace map_layout {

void lay_out_title(const map_model_s& m, const char* title, map_layout_s* l) {
    add_text(l, map_role_t::text, -1, MARGIN_PX, 30, TITLE_SIZE_PX, MAP_INK, true,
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
    if (m.sized_by_gpt)
        geometry += format("; the disk's size by the GPT header: %" PRIu64 " sectors (%s)",
                           m.disk_sectors, map_size_text(m.disk_sectors).c_str());
    else if (m.clips_to_disk)
        geometry += format("; the drive's size, as the file records it: %" PRIu64 " sectors (%s)",
                           m.recorded_sectors, map_size_text(m.recorded_sectors).c_str());
    if (m.extent_sectors > m.disk_sectors)
        geometry +=
            format("; the entries reach sector %" PRIu64 ", beyond it", m.extent_sectors - 1);
    add_text(l, map_role_t::text, -1, MARGIN_PX, 50, TEXT_SIZE_PX, MAP_INK, false,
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

static double label_width(const std::string& text) {
    size_t glyphs = 0;
    for (unsigned char c : text) glyphs += (c & 0xC0) != 0x80;
    return text_width(text, TEXT_SIZE_PX, true) +
           LABEL_GLYPH_SLACK_PX * static_cast<double>(glyphs);
}

static bool boxes_meet(const label_box_s& a, const label_box_s& b) {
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
static bool lay_out_block_label(const map_entry_s& e, int index, double x, double w,
                                std::vector<label_box_s>* placed, map_layout_s* l) {
    const double room = w - 2 * LABEL_PAD_PX, left = x + LABEL_PAD_PX;
    std::string name = map_entry_name(e);
    std::string typed = name + " " + map_type_name(e);
    if (!e.gpt_name.empty())
        typed += " \"" + e.gpt_name + "\"";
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
            add_text(l, map_role_t::block_label, index, left, t.baseline[k], TEXT_SIZE_PX,
                     MAP_WHITE, true, *t.text[k]);
            placed->push_back(boxes[k]);
        }
        return true;
    }
    return false;
}

// A line across the bar at a sector, named in its row below the bar.
static void lay_out_marked_line(const map_model_s& m, uint64_t lba, map_role_t role,
                                picture_rgb_t colour, int row, const std::string& name,
                                map_layout_s* l) {
    double x = map_bar_x(m, lba);
    double baseline = LINE_NAME_ROWS_TOP_PX + LINE_NAME_ROW_PX * (row + 1) - 2;
    add_line(l, role, -1, x, TICK_TOP_PX - 8, x, baseline - 10, colour, 2);
    double w = text_width(name, SMALL_SIZE_PX, false);
    double tx = x + 4 + w <= RIGHT_PX ? x + 4 : x - 4 - w;
    add_text(l, role, -1, tx, baseline, SMALL_SIZE_PX, colour, false, name);
}

// The gaps, the partitions and the areas where partitions overlap, filled on the bar.
static void lay_out_blocks(const map_model_s& m, map_layout_s* l) {
    for (size_t i = 0; i < m.gaps.size(); i++) {
        double x1 = map_bar_x(m, m.gaps[i].first_lba), x2 = map_bar_x(m, m.gaps[i].end_lba);
        add_fill(l, map_role_t::gap, static_cast<int>(i), x1, MAP_BAR_TOP_PX, std::fmax(x2 - x1, 1),
                 MAP_BAR_HEIGHT_PX, MAP_GAP);
    }
    for (size_t i = 0; i < m.entries.size(); i++) {
        const map_entry_s& e = m.entries[i];
        if (e.extended || e.protective || e.mirrors_gpt > 0)
            continue;
        double x1 = map_bar_x(m, e.first_lba), x2 = map_bar_x(m, e.first_lba + e.sectors);
        if (e.beyond_end)
            x1 = std::fmin(x1, RIGHT_PX - 1);  // one that begins past the end shows at it
        add_fill(l, map_role_t::block, static_cast<int>(i), x1, MAP_BAR_TOP_PX,
                 std::fmax(x2 - x1, 1), MAP_BAR_HEIGHT_PX, map_kind_colour(e.kind));
    }
    for (size_t i = 0; i < m.overlap_areas.size(); i++) {
        const map_range_s& r = m.overlap_areas[i];
        double x1 = map_bar_x(m, r.first_lba), x2 = map_bar_x(m, r.end_lba);
        add_fill(l, map_role_t::overlap, static_cast<int>(i), x1, MAP_BAR_TOP_PX,
                 std::fmax(x2 - x1, 1), MAP_BAR_HEIGHT_PX, MAP_OVERLAP);
    }
}

// What a GPT disk's MBR holds: its hybrid entries and its protective entry.
static void lay_out_gpt_outlines(const map_model_s& m, map_layout_s* l) {
    // A hybrid MBR's entries: a strip of their own colour along the foot of the GPT partition
    // each mirrors.
    for (size_t i = 0; i < m.entries.size(); i++) {
        const map_entry_s& e = m.entries[i];
        if (e.mirrors_gpt == 0)
            continue;
        double x1 = map_bar_x(m, e.first_lba), x2 = map_bar_x(m, e.first_lba + e.sectors);
        add_fill(l, map_role_t::mirror, static_cast<int>(i), x1, BAR_BOTTOM_PX - MIRROR_STRIP_PX,
                 std::fmax(x2 - x1, 1), MIRROR_STRIP_PX, map_kind_colour(e.kind));
        add_line(l, map_role_t::mirror, static_cast<int>(i), x1, BAR_BOTTOM_PX - MIRROR_STRIP_PX,
                 x1 + std::fmax(x2 - x1, 1), BAR_BOTTOM_PX - MIRROR_STRIP_PX, MAP_WHITE, 1);
    }
    // A protective EEh entry: a thin outline around the bar over the sectors it covers.
    for (size_t i = 0; i < m.entries.size(); i++) {
        const map_entry_s& e = m.entries[i];
        if (!e.protective)
            continue;
        double x1 = map_bar_x(m, e.first_lba), x2 = map_bar_x(m, e.first_lba + e.sectors);
        add_outline(l, map_role_t::protective, static_cast<int>(i), x1,
                    MAP_BAR_TOP_PX - PROTECTIVE_INSET_PX, std::fmax(x2 - x1, 1),
                    MAP_BAR_HEIGHT_PX + 2 * PROTECTIVE_INSET_PX, MAP_PROTECTIVE, 1);
    }
}

// The arrows of the entries cut at the disk's end and the two ends of the scale.
static void lay_out_cut_ends_and_scale(const map_model_s& m, map_layout_s* l) {
    // Entries cut at the disk's end: an arrow out of the bar's end, one row for each (the
    // first few; the legend lists them all).
    int cut = 0;
    for (size_t i = 0; i < m.entries.size() && cut < BEYOND_END_ARROWS_MAX; i++) {
        if (!m.entries[i].beyond_end)
            continue;
        double y =
            MAP_BAR_TOP_PX + 6 + cut * (MAP_BAR_HEIGHT_PX - 12) / (BEYOND_END_ARROWS_MAX - 1);
        add_arrow(l, map_role_t::beyond_end, static_cast<int>(i), RIGHT_PX - 3, y,
                  RIGHT_PX + MARGIN_PX - 4, y, MAP_BEYOND_END, 2);
        cut++;
    }

    // The scale's two ends.
    add_text(l, map_role_t::text, -1, MAP_BAR_LEFT_PX, SCALE_BASELINE_PX, SMALL_SIZE_PX, MAP_INK,
             false, "sector 0");
    std::string end = format("sector %" PRIu64 " (%s)", m.extent_sectors,
                             map_size_text(m.extent_sectors).c_str());
    add_text(l, map_role_t::text, -1, RIGHT_PX - text_width(end, SMALL_SIZE_PX, false),
             SCALE_BASELINE_PX, SMALL_SIZE_PX, MAP_INK, false, end);
}

// The lines of the limits the disk crosses; returns how many rows below the bar they name.
static int lay_out_limit_lines(const map_model_s& m, map_layout_s* l) {
    int rows = 0;
    if (m.shows_cylinder_1024)
        lay_out_marked_line(
            m, m.cylinder_1024_lba, map_role_t::cylinder_1024, MAP_CYLINDER_1024, rows++,
            format("cylinder 1024 (sector %" PRIu64 "): a CHS-only BIOS reaches no further",
                   m.cylinder_1024_lba),
            l);
    if (m.shows_2tib)
        lay_out_marked_line(m, 1ull << 32, map_role_t::limit_2tib, MAP_2TIB, rows++,
                            "2 TiB (sector 4294967296): 32-bit sector numbers reach no further", l);
    if (m.extent_sectors > m.disk_sectors && m.disk_sectors > 0)
        lay_out_marked_line(
            m, m.disk_sectors, map_role_t::disk_end, MAP_DISK_END, rows++,
            format("end of the disk by the header's geometry (sector %" PRIu64 ")", m.disk_sectors),
            l);

    return rows;
}

// The ticks of the table sectors.
static void lay_out_table_ticks(const map_model_s& m, map_layout_s* l) {
    // The table sectors, numbered where the numbers do not run into each other.
    double numbered_to = -1e9;
    for (size_t t = 0; t < m.tables.size(); t++) {
        double x = map_bar_x(m, m.tables[t].lba);
        add_line(l, map_role_t::tick, static_cast<int>(t), x, TICK_TOP_PX, x, MAP_BAR_TOP_PX,
                 MAP_TICK, 1.5);
        if (m.tables[t].inside_partition)
            add_line(l, map_role_t::table_overlap, static_cast<int>(t), x, TICK_TOP_PX - 4, x,
                     BAR_BOTTOM_PX + 4, MAP_OVERLAP, 2);
        std::string number = format("%zu", t + 1);
        double w = text_width(number, SMALL_SIZE_PX, false);
        double left = std::fmin(std::fmax(x - w / 2, MAP_BAR_LEFT_PX), RIGHT_PX - w);
        if (left >= numbered_to + 3) {
            add_text(l, map_role_t::tick_label, static_cast<int>(t), left, TICK_LABEL_BASELINE_PX,
                     SMALL_SIZE_PX, MAP_INK, false, number);
            numbered_to = left + w;
        }
    }
}

// The ticks and bands of the GPT's headers and arrays.
static void lay_out_gpt_areas(const map_model_s& m, map_layout_s* l) {
    // The GPT's headers and arrays: a tick at the first sector of each, and a band along the
    // bar's top over an array's sectors.
    for (size_t a = 0; a < m.gpt_areas.size(); a++) {
        const map_gpt_area_s& area = m.gpt_areas[a];
        double x1 = map_bar_x(m, area.first_lba), x2 = map_bar_x(m, area.end_lba);
        add_line(l, map_role_t::gpt_area, static_cast<int>(a), x1, TICK_TOP_PX, x1, MAP_BAR_TOP_PX,
                 MAP_GPT_AREA, 1.5);
        if (area.end_lba - area.first_lba > 1)
            add_fill(l, map_role_t::gpt_area, static_cast<int>(a), x1, MAP_BAR_TOP_PX,
                     std::fmax(x2 - x1, 1), GPT_BAND_PX, MAP_GPT_AREA);
    }
}

// The links from each extended table to the next.
static void lay_out_links(const map_model_s& m, map_layout_s* l) {
    for (size_t t = 0; t < m.tables.size(); t++) {
        const map_table_s& table = m.tables[t];
        if (!table.has_link)
            continue;
        picture_rgb_t colour = table.link_to_next ? MAP_LINK : MAP_BROKEN_LINK;
        double x1 = map_bar_x(m, table.lba), x2 = map_bar_x(m, table.link_lba);
        double level = LINK_LEVEL_PX[t % 3];
        add_line(l, map_role_t::link, static_cast<int>(t), x1, LINK_END_PX, x1, level, colour, 1.5);
        add_line(l, map_role_t::link, static_cast<int>(t), x1, level, x2, level, colour, 1.5);
        add_arrow(l, map_role_t::link, static_cast<int>(t), x2, level, x2, LINK_END_PX + 2, colour,
                  1.5);
    }
}

// The partitions' labels where they fit; the others are listed as unlabelled.
static void lay_out_block_labels(const map_model_s& m, map_layout_s* l) {
    std::vector<label_box_s> placed;
    for (size_t i = 0; i < m.entries.size(); i++) {
        const map_entry_s& e = m.entries[i];
        if (e.extended || e.protective || e.mirrors_gpt > 0)
            continue;
        double x1 = map_bar_x(m, e.first_lba), x2 = map_bar_x(m, e.first_lba + e.sectors);
        if (!lay_out_block_label(e, static_cast<int>(i), x1, x2 - x1, &placed, l))
            l->unlabelled.push_back(static_cast<int>(i));
    }
}

// Lays out the bar; returns how many rows below it name lines.
int lay_out_bar(const map_model_s& m, map_layout_s* l) {
    lay_out_blocks(m, l);
    lay_out_gpt_outlines(m, l);
    // The extended tables' links only for short chains: thousands of them would hide the bar.
    bool draw_links = static_cast<int>(m.tables.size()) <= LINKS_DRAWN_MAX;
    for (size_t i = 0; i < m.entries.size(); i++) {
        const map_entry_s& e = m.entries[i];
        if (!e.extended || (e.table_index > 0 && !draw_links))
            continue;
        double inset = e.table_index == 0 ? MBR_EXTENDED_INSET_PX : LINK_EXTENDED_INSET_PX;
        double x1 = map_bar_x(m, e.first_lba), x2 = map_bar_x(m, e.first_lba + e.sectors);
        add_outline(l, map_role_t::extended, static_cast<int>(i), x1, MAP_BAR_TOP_PX - inset,
                    std::fmax(x2 - x1, 1), MAP_BAR_HEIGHT_PX + 2 * inset, MAP_EXTENDED,
                    e.table_index == 0 ? 2 : 1);
    }
    add_outline(l, map_role_t::frame, -1, MAP_BAR_LEFT_PX, MAP_BAR_TOP_PX, MAP_BAR_WIDTH_PX,
                MAP_BAR_HEIGHT_PX, MAP_INK, 1);

    lay_out_cut_ends_and_scale(m, l);
    int rows = lay_out_limit_lines(m, l);
    lay_out_table_ticks(m, l);
    lay_out_gpt_areas(m, l);
    if (draw_links)
        lay_out_links(m, l);
    lay_out_block_labels(m, l);
    return rows;
}

}  // namespace map_layout
