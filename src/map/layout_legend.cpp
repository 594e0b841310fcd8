// The legend: the swatches, then the lists of overlaps, gaps, entries whose C/H/S disagrees or
// is a placeholder, and what else the picture marks.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "map/layout_internal.h"

namespace map_layout {

// Stacks the picture's legend from the top down: sample swatches in columns, a summary, then lists
// of what the model found. lay_out_legend drives it and passes one legend_cursor_s through the
// sections; legend_line writes at the cursor's baseline and moves it down, so the order of the
// calls is the order on the page. The capped lists head themselves with the full count, stop at
// MAP_LEGEND_LINES_MAX lines and let legend_more account for the rest. The layout's unlabelled
// list is read here, so it must be filled beforehand, and the final cursor gives the picture its
// height.
struct swatch_s {
    map_shape_t shape;
    picture_rgb_t colour;
    const char* mark;  // a verdict mark written on the swatch, or null
    const char* name;
};

// The order here is the order in the picture, filled row by row. The verdict marks are written out
// as literals, while the lane's cells take theirs from map_verdict_mark, so a changed mark has to
// be changed in both places.
const swatch_s SWATCHES[] = {
    {map_shape_t::fill, MAP_FAT, nullptr, "FAT partition"},
    {map_shape_t::fill, MAP_NTFS, nullptr, "HPFS/NTFS partition (07, 17)"},
    {map_shape_t::fill, MAP_LINUX, nullptr, "Linux partition (83)"},
    {map_shape_t::fill, MAP_SWAP, nullptr, "Linux swap (82)"},
    {map_shape_t::fill, MAP_OTHER, nullptr, "partition of another type"},
    {map_shape_t::outline, MAP_EXTENDED, nullptr, "extended partition (outline)"},
    {map_shape_t::fill, MAP_GAP, nullptr, "gap: sectors no partition or table uses"},
    {map_shape_t::fill, MAP_OVERLAP, nullptr, "overlap: sectors of two partitions"},
    {map_shape_t::line, MAP_OVERLAP, nullptr, "table sector inside a partition"},
    {map_shape_t::line, MAP_TICK, nullptr, "table sector, numbered in chain order"},
    {map_shape_t::arrow, MAP_LINK, nullptr, "link to the next table"},
    {map_shape_t::arrow, MAP_BROKEN_LINK, nullptr, "link that misses the next table"},
    {map_shape_t::line, MAP_CYLINDER_1024, nullptr, "cylinder 1024"},
    {map_shape_t::line, MAP_2TIB, nullptr, "2 TiB (2^32 sectors)"},
    {map_shape_t::line, MAP_DISK_END, nullptr, "end of disk by the header"},
    {map_shape_t::arrow, MAP_BEYOND_END, nullptr, "entry cut at the disk's end"},
    {map_shape_t::fill, MAP_IDENTICAL, "=", "C/H/S matches the LBA"},
    {map_shape_t::fill, MAP_PLACEHOLDER, "P", "C/H/S is a large-drive placeholder"},
    {map_shape_t::fill, MAP_INCONSISTENT, "!", "C/H/S disagrees with the LBA"},
};

// Added after them for a file that holds a GPT.
const swatch_s GPT_SWATCHES[] = {
    {map_shape_t::line, MAP_GPT_AREA, nullptr, "GPT header or entry array"},
    {map_shape_t::outline, MAP_PROTECTIVE, nullptr, "protective MBR entry (EEh)"},
    {map_shape_t::fill, MAP_INK, nullptr, "hybrid MBR entry (strip under its GPT partition)"},
};

// The sample takes a box of about 16 by 11 pixels with its corner at x, y, and the name starts 6
// pixels to its right. The index -1 is passed because a swatch stands for no table or entry.
static void lay_out_swatch(const swatch_s& s, double x, double y, map_layout_s* l) {
    switch (s.shape) {
        case map_shape_t::fill:
            add_fill(l, map_role_t::legend, -1, x, y, 16, 11, s.colour);
            break;
        case map_shape_t::outline:
            // Moved in by one pixel so that a two pixel stroke centred on the edge fills the same
            // 16 by 11 box as a solid swatch.
            add_outline(l, map_role_t::legend, -1, x + 1, y + 1, 14, 9, s.colour, 2);
            break;
        case map_shape_t::arrow:
            add_arrow(l, map_role_t::legend, -1, x, y + 5.5, x + 16, y + 5.5, s.colour, 1.5);
            break;
        // Lines land here: an upright stroke through the middle of the box, reaching one pixel
        // above and below where a fill would end.
        default:
            add_line(l, map_role_t::legend, -1, x + 8, y - 1, x + 8, y + 12, s.colour, 2);
            break;
    }
    // A swatch holds no verdict, so the white letter for the dark red square is chosen by
    // comparing colours; the lane's mark_ink makes the same choice from the verdict.
    if (s.mark != nullptr)
        add_text(l, map_role_t::legend, -1, x + 8 - text_width(s.mark, TINY_SIZE_PX, true) / 2,
                 y + 9, TINY_SIZE_PX, same_colour(s.colour, MAP_INCONSISTENT) ? MAP_WHITE : MAP_INK,
                 true, s.mark);
    add_text(l, map_role_t::legend, -1, x + 22, y + 10, SMALL_SIZE_PX, MAP_INK, false, s.name);
}

// Passed by pointer from section to section, so that each one starts where the one before it
// stopped.
struct legend_cursor_s {
    map_layout_s* l;
    double y;  // the next line's baseline
};

static void legend_line(legend_cursor_s* c, const std::string& text, bool bold = false,
                        picture_rgb_t colour = MAP_INK) {
    // fitted has no parameter for bold text, so the size is scaled up before measuring: 11 becomes
    // 12.32, and a bold line is cut earlier. The text is still drawn at 11.
    add_text(c->l, map_role_t::legend, -1, MARGIN_PX, c->y, TEXT_SIZE_PX, colour, bold,
             fitted(text, TEXT_SIZE_PX * (bold ? BOLD_WIDENING : 1), MAP_BAR_WIDTH_PX));
    // One call takes one line of height whatever the length of the text, because long text is cut
    // and not wrapped.
    c->y += LEGEND_LINE_PX;
}

// The last line of a list that was cut.
static void legend_more(legend_cursor_s* c, uint64_t shown, uint64_t total, const char* what) {
    // Besides leaving out a needless line, the test keeps the unsigned subtraction from wrapping.
    // With 12 lines shown of 40 it reports 28 more.
    if (total > shown)
        legend_line(c, format("    ... and %" PRIu64 " more %s", total - shown, what));
}

// The GPT the file holds: its headers and arrays, where its partitions come from, the MBR's
// protective entries and the hybrid MBR's entries beside the GPT partitions they mirror.
static void lay_out_gpt_legend(const map_model_s& m, legend_cursor_s* c) {
    legend_line(c,
                "GUID partition table (" +
                    counted(static_cast<uint64_t>(m.gpt_partitions), "partition", "partitions") +
                    "):",
                true, MAP_GPT_AREA);
    for (const map_gpt_area_s& a : m.gpt_areas) {
        // end_lba is exclusive, so the last sector is end_lba - 1. An area from 2 to 34 reads
        // "LBAs 2-33 (32 sectors)", and a single sector gets the shorter form.
        if (a.end_lba - a.first_lba == 1)
            legend_line(c, format("    %s at LBA %" PRIu64, gpt_role_name(a.role), a.first_lba));
        else
            legend_line(c, format("    %s, LBAs %" PRIu64 "-%" PRIu64 " (%" PRIu64 " sectors)",
                                  gpt_role_name(a.role), a.first_lba, a.end_lba - 1,
                                  a.end_lba - a.first_lba));
    }
    // Without a header there is no source to name and no size to derive from it, so
    // gpt_header_role is read in the other branch only.
    if (!m.gpt_header_found) {
        legend_line(c,
                    "    no GPT header in the file has the signature \"EFI PART\": the GPT's "
                    "partitions are not drawn");
    } else {
        std::string from = format("    partitions from the %s", gpt_role_name(m.gpt_header_role));
        // Either value names the disk's last sector: the primary header points to its backup
        // there, and the backup header's own LBA is that place. Counting from 0, a last LBA of 999
        // means 1000 sectors.
        if (m.sized_by_gpt)
            from += format("; the disk's %" PRIu64 " sectors (%s) by its %s", m.gpt_sectors,
                           map_size_text(m.gpt_sectors).c_str(),
                           m.gpt_header_role == gpt_role_primary_header_c ? "alternate LBA + 1"
                                                                          : "own LBA + 1");
        legend_line(c, from);
    }
    for (const map_entry_s& e : m.entries) {
        // Table index 0 is the MBR; entries of later tables, and extended entries, have no line
        // here.
        if (e.table_index != 0 || e.extended)
            continue;
        // The order of the cases matters: a protective entry is settled before mirroring is looked
        // at. mirrors_gpt is 0 when there is no counterpart, and that is reported only if there
        // are GPT partitions to compare with.
        if (e.protective)
            legend_line(c, format("    MBR entry %d (EEh) protects the GPT: ", e.slot + 1) +
                               sectors_text({e.first_lba, e.first_lba + e.sectors}) +
                               ", drawn as a thin outline, not as a partition; its C/H/S not "
                               "judged on a GPT disk");
        else if (e.mirrors_gpt > 0)
            legend_line(c, format("    MBR entry %d mirrors GPT partition %u (%02Xh, ", e.slot + 1,
                                  e.mirrors_gpt, e.sys_ind) +
                               sectors_text({e.first_lba, e.first_lba + e.sectors}) + ")");
        else if (m.gpt_partitions > 0)
            legend_line(c, format("    MBR entry %d (%02Xh) mirrors no GPT partition: ", e.slot + 1,
                                  e.sys_ind) +
                               sectors_text({e.first_lba, e.first_lba + e.sectors}));
    }
}

// The pairs of partitions that share sectors.
static void legend_overlaps(const map_model_s& m, legend_cursor_s* c) {
    // The heading and the closing line both take their total from overlap_pairs, not from the size
    // of the list walked below.
    legend_line(c, "Overlaps (" + counted(m.overlap_pairs, "pair", "pairs") + "):", true,
                MAP_OVERLAP);
    uint64_t shown = 0;
    for (const map_overlap_s& o : m.overlaps) {
        if (shown == MAP_LEGEND_LINES_MAX)
            break;
        // Overlaps hold positions in m.entries, not copies, so the list of entries must keep its
        // order once they have been recorded.
        const map_entry_s& a = m.entries[static_cast<size_t>(o.entry_a)];
        const map_entry_s& b = m.entries[static_cast<size_t>(o.entry_b)];
        legend_line(
            c, format("    %s %s and %s %s share %s", map_entry_name(a).c_str(), map_type_name(a),
                      map_entry_name(b).c_str(), map_type_name(b), sectors_text(o.shared).c_str()));
        shown++;
    }
    legend_more(c, shown, m.overlap_pairs, "pairs");
}

// The table sectors that lie inside a partition.
static void legend_table_overlaps(const map_model_s& m, legend_cursor_s* c) {
    legend_line(c,
                "Table sectors inside partitions (" +
                    counted(m.table_overlap_pairs, "pair", "pairs") +
                    "): the partition's data and the table share the sector",
                true, MAP_OVERLAP);
    uint64_t shown = 0;
    for (const map_table_overlap_s& o : m.table_overlaps) {
        if (shown == MAP_LEGEND_LINES_MAX)
            break;
        // o.table counts from 0; the line adds 1 to match the numbers in the lane.
        const map_table_s& t = m.tables[static_cast<size_t>(o.table)];
        const map_entry_s& e = m.entries[static_cast<size_t>(o.entry)];
        // The range is half-open: it ends at the first sector after the partition.
        legend_line(c, format("    table %d (sector %" PRIu32 ") lies inside %s %s, ", o.table + 1,
                              t.lba, map_entry_name(e).c_str(), map_type_name(e)) +
                           sectors_text({e.first_lba, e.first_lba + e.sectors}));
        shown++;
    }
    legend_more(c, shown, m.table_overlap_pairs, "pairs");
}

// The entries and tables that reach past the end of the disk.
static void legend_beyond_end(const map_model_s& m, legend_cursor_s* c) {
    // The wording follows where the size came from, the GPT header or the size recorded in the
    // file, so sized_by_gpt has to agree with the origin of disk_sectors.
    legend_line(c,
                format("Past the end of the disk (sector %" PRIu64 ", %s), drawn to the end:",
                       m.disk_sectors,
                       m.sized_by_gpt ? "the disk's size by the GPT header"
                                      : "the drive's size the file records"),
                true, MAP_BEYOND_END);
    // Entries and tables share one counter and one cap. Entries go first, so a long run of them
    // can leave no lines for the tables; the total still covers both.
    int shown = 0, total = m.beyond_end_entries + m.beyond_end_tables;
    for (const map_entry_s& e : m.entries) {
        if (!e.beyond_end || shown == MAP_LEGEND_LINES_MAX)
            continue;
        uint64_t end = e.first_lba + e.sectors;
        // Taking the larger of start and disk end counts just the entry's own sectors. On a disk
        // of 1000 sectors, an entry at 900 with 200 sectors has 100 past the end, while one at
        // 1200 with 50 has 50, not 250.
        uint64_t past = end - std::max(e.first_lba, m.disk_sectors);
        legend_line(c, format("    %s %s: ", map_entry_name(e).c_str(), map_type_name(e)) +
                           sectors_text({e.first_lba, end}) +
                           format(", %" PRIu64 " sectors (%s) past the end", past,
                                  map_size_text(past).c_str()));
        shown++;
    }
    for (size_t ti = 0; ti < m.tables.size(); ti++) {
        if (!m.tables[ti].beyond_end || shown == MAP_LEGEND_LINES_MAX)
            continue;
        legend_line(c, format("    table %zu at sector %" PRIu32, ti + 1, m.tables[ti].lba));
        shown++;
    }
    legend_more(c, static_cast<uint64_t>(shown), static_cast<uint64_t>(total), "entries");
}

// The entries whose C/H/S has a placeholder or disagrees with their sectors.
static void legend_chs_notes(const map_model_s& m, legend_cursor_s* c, int noted) {
    legend_line(c,
                "C/H/S notes (" + counted(static_cast<uint64_t>(noted), "entry", "entries") +
                    format(": %d with a placeholder, %d inconsistent):", m.placeholder_entries,
                           m.inconsistent_entries),
                true);
    int shown = 0;
    for (const map_entry_s& e : m.entries) {
        // A protective entry is given an empty note without asking map_chs_note, since it is not
        // judged, and is then skipped like an entry with nothing to report.
        std::string note = e.protective ? std::string() : map_chs_note(e);
        if (note.empty())
            continue;
        // The cap is tested after the empty notes are skipped, so entries without a note use up no
        // lines.
        if (shown == MAP_LEGEND_LINES_MAX)
            break;
        legend_line(
            c, format("    %s %s: %s", map_entry_name(e).c_str(), map_type_name(e), note.c_str()));
        shown++;
    }
    legend_more(c, static_cast<uint64_t>(shown), static_cast<uint64_t>(noted), "entries");
}

// The gaps between partitions.
static void legend_gaps(const map_model_s& m, legend_cursor_s* c) {
    legend_line(c, format("Gaps (%zu, %s):", m.gaps.size(), map_size_text(m.gap_sectors).c_str()),
                true);
    size_t shown = 0;
    // The counter is declared outside the loop because its final value is the number of gaps
    // listed, which legend_more needs.
    for (; shown < m.gaps.size() && shown < MAP_LEGEND_LINES_MAX; shown++)
        legend_line(c, "    " + sectors_text(m.gaps[shown]));
    legend_more(c, shown, m.gaps.size(), "gaps");
}

// The links of the chain that miss the next table.
static void legend_broken_links(const map_model_s& m, legend_cursor_s* c) {
    legend_line(c, format("Links that miss the next table (%d):", m.broken_links), true,
                MAP_BROKEN_LINK);
    int shown = 0;
    // Written as ti + 1 < size because size() - 1 would wrap to a huge number for an empty list.
    // The last table is left out, as no table follows it.
    for (size_t ti = 0; ti + 1 < m.tables.size() && shown < MAP_LEGEND_LINES_MAX; ti++) {
        const map_table_s& t = m.tables[ti];
        if (t.link_to_next)
            continue;
        const map_table_s& next = m.tables[ti + 1];
        // Two cases count as a miss: a link to some other sector, and no link at all although
        // another table follows. link_lba is printed in the first case only.
        if (t.has_link)
            legend_line(c, format("    table %zu links to sector %" PRIu64
                                  ", but table %zu is at sector %" PRIu32,
                                  ti + 1, t.link_lba, ti + 2, next.lba));
        else
            legend_line(
                c, format("    table %zu holds no link, yet table %zu follows it", ti + 1, ti + 2));
        shown++;
    }
    legend_more(c, static_cast<uint64_t>(shown), static_cast<uint64_t>(m.broken_links), "links");
}

// The partitions that have no label on the bar.
static void legend_unlabelled(const map_model_s& m, legend_cursor_s* c) {
    // This section reads the layout as well as the model: unlabelled holds positions in m.entries,
    // which are looked up again for the label and the range.
    legend_line(c,
                format("Partitions without a label on the bar (%zu: too narrow, or no room "
                       "beside other labels):",
                       c->l->unlabelled.size()),
                true);
    size_t shown = 0;
    for (; shown < c->l->unlabelled.size() && shown < MAP_LEGEND_LINES_MAX; shown++) {
        const map_entry_s& e = m.entries[static_cast<size_t>(c->l->unlabelled[shown])];
        legend_line(c, "    " + map_block_label(e) + ", " +
                           sectors_text({e.first_lba, e.first_lba + e.sectors}));
    }
    legend_more(c, shown, c->l->unlabelled.size(), "partitions");
}

// The partitions that lie past cylinder 1023.
static void legend_cylinder_1024(const map_model_s& m, legend_cursor_s* c) {
    std::string names;
    int past = 0;
    for (const map_entry_s& e : m.entries) {
        // Extended, protective and mirroring entries are left out of both the names and the count.
        if (e.extended || e.protective || e.mirrors_gpt > 0 || !e.past_cylinder_1023)
            continue;
        // All names go on one line, so the cap here is a number of names, four times the usual
        // number of lines. The count goes on past it to give the true total.
        if (past < MAP_LEGEND_LINES_MAX * 4)
            names += (past > 0 ? ", " : " ") + map_entry_name(e);
        past++;
    }
    // If the cap came to 40 names, 45 partitions would give 40 names and "and 5 more".
    if (past > MAP_LEGEND_LINES_MAX * 4)
        names += format(" and %d more", past - MAP_LEGEND_LINES_MAX * 4);
    // The caller's test is whether cylinder 1024 is shown, which does not promise a partition
    // beyond it; with none, no line is written.
    if (past > 0)
        legend_line(c, format("Partitions past cylinder 1023 (%d):", past) + names);
}

// The swatches of the colours and marks, in columns; returns the baseline of the line below.
static double lay_out_swatches(const map_model_s& m, double top, map_layout_s* l) {
    // The heading's baseline is at top + 14, so the swatches start 12 pixels below it.
    double swatch_top = top + 26;
    // Copied into a vector so that the GPT swatches can follow directly in the same grid, filling
    // up the last row before a new one begins.
    std::vector<swatch_s> shown_swatches(SWATCHES, SWATCHES + sizeof SWATCHES / sizeof SWATCHES[0]);
    if (m.has_gpt)
        shown_swatches.insert(shown_swatches.end(), GPT_SWATCHES,
                              GPT_SWATCHES + sizeof GPT_SWATCHES / sizeof GPT_SWATCHES[0]);
    const int swatches = static_cast<int>(shown_swatches.size());
    const double column_px = MAP_BAR_WIDTH_PX / SWATCH_COLUMNS;
    for (int i = 0; i < swatches; i++)
        lay_out_swatch(shown_swatches[static_cast<size_t>(i)],
                       MARGIN_PX + (i % SWATCH_COLUMNS) * column_px,
                       swatch_top + (i / SWATCH_COLUMNS) * SWATCH_ROW_PX, l);
    // Rounds up to whole rows. The 19 basic swatches take 5 rows, and the 22 with a GPT take 6, so
    // the baseline returned is top + 132 or top + 150.
    int swatch_rows = (swatches + SWATCH_COLUMNS - 1) / SWATCH_COLUMNS;
    return swatch_top + swatch_rows * SWATCH_ROW_PX + 16;
}

// What the cells show, and the counts of the whole disk.
static void legend_summary(const map_model_s& m, bool listed, legend_cursor_s* c) {
    // The flag must match the kind of cells really laid out, since the text explains either the
    // listed or the compact form. The colours named for the compact form describe what
    // lay_out_compact_cells draws and have to change with it.
    legend_line(c, listed ? "Cells: one per table in chain order; each slot row gives its type, "
                            "first sector, +sectors, size, and the marks of its begin and end "
                            "C/H/S. Blocks and cells name entries as table.slot."
                          : "Cells: one square per table in chain order, 100 to a row, coloured "
                            "by the table's worst C/H/S verdict (white: no entry judged); a red "
                            "frame holds an overlapping partition, a magenta one a link that "
                            "misses the next table.");
    int extended = 0;
    // Adds the flag as 0 or 1, which counts the extended entries across all tables.
    for (const map_entry_s& e : m.entries) extended += e.extended;
    // Counts of zero are written out here, apart from table sectors inside partitions, which are
    // mentioned only when there are some.
    legend_line(
        c, counted(m.tables.size(), "table", "tables") + ", " +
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
}

// Expects top to be the bottom of the lane above. Sections after the summary are guarded by their
// counts or flags, so a plain disk gets no empty headings.
void lay_out_legend(const map_model_s& m, bool listed, double top, map_layout_s* l) {
    add_text(l, map_role_t::legend, -1, MARGIN_PX, top + 14, HEADING_SIZE_PX, MAP_INK, true,
             "Legend");
    // The swatches are laid out while the cursor is being initialised, and the baseline they
    // return is where the first line of text goes.
    legend_cursor_s c = {l, lay_out_swatches(m, top, l)};
    legend_summary(m, listed, &c);

    if (m.has_gpt)
        lay_out_gpt_legend(m, &c);

    if (m.overlap_pairs > 0)
        legend_overlaps(m, &c);

    if (m.table_overlap_pairs > 0)
        legend_table_overlaps(m, &c);

    // One section covers entries and tables, so either kind alone is enough to open it.
    if (m.beyond_end_entries + m.beyond_end_tables > 0)
        legend_beyond_end(m, &c);

    // The sum serves as the number of entries with a note, which holds as long as an entry is
    // counted under one of the two and not both.
    int noted = m.placeholder_entries + m.inconsistent_entries;
    if (noted > 0)
        legend_chs_notes(m, &c, noted);

    if (!m.gaps.empty())
        legend_gaps(m, &c);

    if (m.broken_links > 0)
        legend_broken_links(m, &c);

    if (!l->unlabelled.empty())
        legend_unlabelled(m, &c);

    if (m.shows_cylinder_1024)
        legend_cylinder_1024(m, &c);
    // Must come last. The cursor already stands one line below the last text, so the picture ends
    // 15 + 20 = 35 pixels under that text's baseline.
    l->height_px = c.y + MARGIN_PX;
}

}  // namespace map_layout
