// The layout of the picture: from top to bottom a title, the bar of the disk scaled by sector
// with the table sectors and their links above it, the lane of one cell per table in chain
// order, and the legend, placed as a list of shapes in drawing order. The parts are
// layout_shapes.cpp (adding shapes), layout_bar.cpp, layout_lane.cpp and layout_legend.cpp.
#include <algorithm>
#include <cmath>
#include <string>

#include "map/layout_internal.h"

using namespace map_layout;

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
    add_text(layout, map_role_t::text, -1, MARGIN_PX, lane_top_px + 14, HEADING_SIZE_PX, MAP_INK,
             true, heading);
    double cells_top = lane_top_px + 26;
    double lane_bottom = layout->listed_cells ? lay_out_listed_cells(model, cells_top, layout)
                                              : lay_out_compact_cells(model, cells_top, layout);
    layout->legend_top_px = lane_bottom + 24;
    lay_out_legend(model, layout->listed_cells, layout->legend_top_px, layout);
    layout->height_px = std::ceil(layout->height_px);
}
