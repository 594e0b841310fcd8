// The legend: the swatches, then the lists of overlaps, gaps, entries whose C/H/S disagrees or
// is a placeholder, and what else the picture marks.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "map/layout_internal.h"

namespace map_layout {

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

static void lay_out_swatch(const swatch_s& s, double x, double y, map_layout_s* l) {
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

static void legend_line(legend_cursor_s* c, const std::string& text, bool bold = false,
                        picture_rgb_t colour = MAP_INK) {
    add_text(c->l, map_role_legend_c, -1, MARGIN_PX, c->y, TEXT_SIZE_PX, colour, bold,
             fitted(text, TEXT_SIZE_PX * (bold ? BOLD_WIDENING : 1), MAP_BAR_WIDTH_PX));
    c->y += LEGEND_LINE_PX;
}

// The last line of a list that was cut.
static void legend_more(legend_cursor_s* c, uint64_t shown, uint64_t total, const char* what) {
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

}  // namespace map_layout
