// The layout's inner header, shared by its four parts (the shapes, the bar, the lane of tables,
// the legend): the measures of the picture, the functions that add shapes to the layout, and
// each part's entry point.
#pragma once

#include <cstdint>
#include <string>

#include "map/map.h"

namespace map_layout {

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
const double PROTECTIVE_INSET_PX = 9;     // the outline of a protective EEh entry
const double MIRROR_STRIP_PX = 10;        // a hybrid MBR's entry, under its GPT partition
const double GPT_BAND_PX = 4;             // a GPT entry array, along the bar's top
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

// ---- Adding shapes (layout_shapes.cpp) ----------------------------------------------------------

map_item_s item(map_shape_t shape, map_role_t role, int index, double x, double y, double w,
                double h, picture_rgb_t colour);
void add_fill(map_layout_s* l, map_role_t role, int index, double x, double y, double w, double h,
              picture_rgb_t colour);
void add_outline(map_layout_s* l, map_role_t role, int index, double x, double y, double w,
                 double h, picture_rgb_t colour, double line_px);
void add_line(map_layout_s* l, map_role_t role, int index, double x1, double y1, double x2,
              double y2, picture_rgb_t colour, double line_px);
void add_arrow(map_layout_s* l, map_role_t role, int index, double x1, double y1, double x2,
               double y2, picture_rgb_t colour, double line_px);
void add_text(map_layout_s* l, map_role_t role, int index, double x, double y, double size_px,
              picture_rgb_t colour, bool bold, const std::string& text);
double text_width(const std::string& text, double size_px, bool bold);
// The text cut to fit width_px, with an ellipsis where it was cut.
std::string fitted(const std::string& text, double size_px, double width_px);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "1 gap", "2 gaps".
std::string counted(uint64_t n, const char* one, const char* many);
std::string sectors_text(const map_range_s& r);
bool same_colour(picture_rgb_t a, picture_rgb_t b);

// ---- The parts ------------------------------------------------------------------------------

// The title (layout_bar.cpp).
void lay_out_title(const map_model_s& m, const char* title, map_layout_s* l);
// Lays out the bar; returns how many rows below it name lines (layout_bar.cpp).
int lay_out_bar(const map_model_s& m, map_layout_s* l);
// The lane's cells from top down; each returns the lane's bottom (layout_lane.cpp).
double lay_out_listed_cells(const map_model_s& m, double top, map_layout_s* l);
double lay_out_compact_cells(const map_model_s& m, double top, map_layout_s* l);
// The legend from top down; sets the picture's height (layout_legend.cpp).
void lay_out_legend(const map_model_s& m, bool listed, double top, map_layout_s* l);

}  // namespace map_layout
