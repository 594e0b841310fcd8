// The lane of tables below the bar: one cell per table in chain order, listed with its four
// slots for short chains, as small squares coloured by verdict for long ones.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "map/layout_internal.h"

namespace map_layout {

// The mark's letter stands out from its square: white on the dark red of an inconsistent one.
static picture_rgb_t mark_ink(chs_verdict_t v) {
    return v == inconsistent_c ? MAP_WHITE : MAP_INK;
}

// The type column of a slot: "0B FAT32", and for a link where it leads.
static std::string type_column(const map_model_s& m, const map_table_s& t, int entry) {
    // The entry argument indexes m.entries, which holds the entries of all tables in one list, so
    // it has to be a valid position there and not a slot number from 0 to 3.
    const map_entry_s& e = m.entries[static_cast<size_t>(entry)];
    std::string text = format("%02X %s", e.sys_ind, e.type_name);
    // table_index counts from 0 while tables are named from 1, so the next table's name is
    // table_index + 2: the link in table index 0 reads "table 2". A link that misses the next
    // table gets a question mark instead of a number.
    if (entry == t.link_entry)
        text += t.link_to_next ? format(" \u2192 table %d", e.table_index + 2) : " \u2192 ?";
    return text;
}

// Draws one table's cell by walking its four slots beside a cursor into m.entries that starts at
// first_entry. The frame and the text carry the table's index; the kind squares and the C/H/S
// marks carry the entry's index.
static void lay_out_listed_cell(const map_model_s& m, size_t ti, double x, double y,
                                map_layout_s* l) {
    const map_table_s& t = m.tables[ti];
    int index = static_cast<int>(ti);
    // With no judged entry the stripe takes the faint ink and t.worst is not consulted.
    picture_rgb_t stripe = t.judged_entries > 0 ? map_verdict_colour(t.worst) : MAP_FAINT_INK;
    add_fill(l, map_role_t::cell, index, x, y, 5, LISTED_CELL_HEIGHT_PX, stripe);
    add_outline(l, map_role_t::cell, index, x, y, LISTED_CELL_WIDTH_PX, LISTED_CELL_HEIGHT_PX,
                t.in_overlap ? MAP_OVERLAP : MAP_INK, t.in_overlap ? 2 : 1);
    std::string header = format("Table %zu  sector %" PRIu32 "  (c=%d h=%d s=%d)", ti + 1, t.lba,
                                t.track, t.head, t.sect);
    add_text(l, map_role_t::cell_text, index, x + 12, y + 15, TEXT_SIZE_PX, MAP_INK, true, header);
    if (t.in_overlap) {
        const std::string note = "overlap";
        add_text(l, map_role_t::cell_text, index,
                 x + LISTED_CELL_WIDTH_PX - 8 - text_width(note, SMALL_SIZE_PX, true), y + 15,
                 SMALL_SIZE_PX, MAP_OVERLAP, true, note);
    }

    int entry = t.first_entry;
    // The cursor moves on only when an entry's slot matches, so a table's entries must be stored
    // in ascending slot order. With entries in slots 0 and 2, slot 1 is written as unused while
    // the cursor waits on the second entry, which slot 2 then takes up.
    for (int slot = 0; slot < 4; slot++) {
        // Slot 0 has its baseline at y + 32 and slot 3 at y + 80, which leaves 12 pixels above the
        // bottom of the 92 pixel cell.
        double baseline = y + LISTED_HEADER_PX + LISTED_ROW_PX * (slot + 1) - 4;
        // The range test has to come first: after the table's last entry the cursor points at the
        // next table's entries, or past the end of m.entries.
        bool used = entry < t.first_entry + t.entry_count &&
                    m.entries[static_cast<size_t>(entry)].slot == slot;
        add_text(l, map_role_t::cell_text, index, x + 26, baseline, SMALL_SIZE_PX,
                 used ? MAP_INK : MAP_FAINT_INK, false, format("%d", slot));
        if (!used) {
            add_text(l, map_role_t::cell_text, index, x + 38, baseline, SMALL_SIZE_PX,
                     MAP_FAINT_INK, false, "unused");
            continue;
        }
        const map_entry_s& e = m.entries[static_cast<size_t>(entry)];
        picture_rgb_t kind = map_kind_colour(e.kind);
        // The outline is moved in by half a pixel and is 8 wide, so that a one pixel stroke
        // centred on its edge covers the same 9 pixel square as the fill.
        if (e.extended)
            add_outline(l, map_role_t::cell, entry, x + 12.5, baseline - 8.5, 8, 8, kind, 1);
        else
            add_fill(l, map_role_t::cell, entry, x + 12, baseline - 9, 9, 9, kind);
        bool broken = entry == t.link_entry && !t.link_to_next;
        // The sector column begins at x + 196, 158 pixels to the right of this text; cutting at
        // 154 keeps 4 pixels between them.
        add_text(l, map_role_t::cell_text, index, x + 38, baseline, SMALL_SIZE_PX,
                 broken ? MAP_BROKEN_LINK : MAP_INK, false,
                 fitted(type_column(m, t, entry), SMALL_SIZE_PX, 154));
        add_text(l, map_role_t::cell_text, index, x + 196, baseline, SMALL_SIZE_PX, MAP_INK, false,
                 format("%" PRIu64, e.first_lba));
        add_text(l, map_role_t::cell_text, index, x + 264, baseline, SMALL_SIZE_PX, MAP_INK, false,
                 format("+%" PRIu64, e.sectors));
        add_text(l, map_role_t::cell_text, index, x + 340, baseline, SMALL_SIZE_PX, MAP_INK, false,
                 map_size_text(e.sectors));
        // This branch leaves the loop body early, so it must advance the cursor itself, or the
        // slots after it would all read as unused.
        if (e.protective) {  // a GPT disk's: as the report says, not judged
            add_text(l, map_role_t::mark, entry, x + 394, baseline, TINY_SIZE_PX, MAP_FAINT_INK,
                     false, "not judged");
            entry++;
            continue;
        }
        chs_verdict_t verdicts[2] = {e.judgement.start_verdict, e.judgement.end_verdict};
        for (int k = 0; k < 2; k++) {
            // The begin mark stands at x + 394 and the end mark at x + 410; each is 13 wide, which
            // leaves 3 pixels between them.
            double mx = x + 394 + 16 * k;
            add_fill(l, map_role_t::mark, entry, mx, baseline - 10, 13, 12,
                     map_verdict_colour(verdicts[k]));
            const char* mark = map_verdict_mark(verdicts[k]);
            add_text(l, map_role_t::mark, entry,
                     mx + 6.5 - text_width(mark, TINY_SIZE_PX, true) / 2, baseline - 1,
                     TINY_SIZE_PX, mark_ink(verdicts[k]), true, mark);
        }
        entry++;
    }
}

double lay_out_listed_cells(const map_model_s& m, double top, map_layout_s* l) {
    double y = top;
    for (size_t ti = 0; ti < m.tables.size(); ti++) {
        int column = static_cast<int>(ti % LISTED_COLUMNS);
        double x = MAP_BAR_LEFT_PX + column * (LISTED_CELL_WIDTH_PX + LISTED_GAP_PX);
        // The division is done on integers before the cast, so it yields a whole row. Rows are 92
        // + 12 = 104 pixels apart: table index 4 falls in column 1 of row 1, at top + 104.
        y = top +
            static_cast<double>(ti / LISTED_COLUMNS) * (LISTED_CELL_HEIGHT_PX + LISTED_GAP_PX);
        lay_out_listed_cell(m, ti, x, y, l);
        const map_table_s& t = m.tables[ti];
        // Arrows are drawn in the gap between neighbours of one row, with a pixel free at either
        // end. The last cell of a row gets none even when its link is good.
        if (column + 1 < LISTED_COLUMNS && ti + 1 < m.tables.size() && t.link_to_next) {
            double ax = x + LISTED_CELL_WIDTH_PX + 1;
            add_arrow(l, map_role_t::link, static_cast<int>(ti), ax, y + 10, ax + LISTED_GAP_PX - 2,
                      y + 10, MAP_LINK, 1.5);
        }
    }
    // y still holds the last table's row, so five tables end at top + 104 + 92.
    return m.tables.empty() ? top : y + LISTED_CELL_HEIGHT_PX;
}

// The integer division adds the extra space once per ten columns: column 9 starts 158 pixels from
// the bar's left and column 10 at 174, a step of 16 instead of 12.
static double compact_cell_x(int column) {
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
        add_text(l, map_role_t::text, -1, x, top + 9, TINY_SIZE_PX, MAP_INK, false, number);
    }
    double rows_top = top + 14;
    // Rounds up, so that a partly filled last row still gets its number and its height.
    size_t rows = (m.tables.size() + MAP_COMPACT_CELLS_PER_ROW - 1) / MAP_COMPACT_CELLS_PER_ROW;
    for (size_t row = 0; row < rows; row++) {
        double y = rows_top + static_cast<double>(row) * COMPACT_ROW_PX;
        std::string number = format("%zu", row * MAP_COMPACT_CELLS_PER_ROW + 1);
        add_text(
            l, map_role_t::text, -1,
            MAP_BAR_LEFT_PX + COMPACT_LABEL_WIDTH_PX - 6 - text_width(number, TINY_SIZE_PX, false),
            y + 9, TINY_SIZE_PX, MAP_INK, false, number);
    }
    for (size_t ti = 0; ti < m.tables.size(); ti++) {
        const map_table_s& t = m.tables[ti];
        int index = static_cast<int>(ti);
        double x = compact_cell_x(static_cast<int>(ti % MAP_COMPACT_CELLS_PER_ROW));
        double y = rows_top + static_cast<double>(ti / MAP_COMPACT_CELLS_PER_ROW) * COMPACT_ROW_PX;
        // The last table has no successor to miss, so it is not marked as broken here.
        bool broken = ti + 1 < m.tables.size() && !t.link_to_next;
        if (t.judged_entries > 0)
            add_fill(l, map_role_t::cell, index, x, y, COMPACT_CELL_PX, COMPACT_CELL_PX,
                     map_verdict_colour(t.worst));
        // One frame serves three cases, and an overlap hides a broken link when both hold. The
        // inset is half the stroke's width, which keeps the frame within the 10 pixel square.
        if (t.judged_entries == 0 || t.in_overlap || broken)
            add_outline(l, map_role_t::cell, index, x + 0.75, y + 0.75, COMPACT_CELL_PX - 1.5,
                        COMPACT_CELL_PX - 1.5,
                        t.in_overlap ? MAP_OVERLAP
                        : broken     ? MAP_BROKEN_LINK
                                     : MAP_FAINT_INK,
                        1.5);
    }
    return rows_top + static_cast<double>(rows) * COMPACT_ROW_PX;
}

}  // namespace map_layout
