// The drawing of a laid-out picture through the picture surface (src/picture).
#include <cmath>

#include "map/map.h"

// Replays the layout's shapes, already placed in pixels, between picture_begin and picture_end;
// the result is false with error passed on when either of these fails.
bool map_draw(const map_layout_s& layout, const char* path, std::string& error) {
    // Rounded up, so a height of 700.2 gives 701 rows and the last fraction is not cut off.
    if (!picture_begin(path, static_cast<int>(std::ceil(layout.width_px)),
                       static_cast<int>(std::ceil(layout.height_px)), error))
        return false;
    // List order is painting order: labels must come after the blocks they lie on.
    for (const map_item_s& it : layout.items) {
        switch (it.shape) {
            case map_shape_t::fill:
                picture_fill_rect(it.x, it.y, it.w, it.h, it.colour);
                break;
            case map_shape_t::outline:
                picture_outline_rect(it.x, it.y, it.w, it.h, it.colour, it.line_px);
                break;
            case map_shape_t::line:
                // For lines and arrows w and h are signed offsets to the end point: x 300 with w
                // -180 ends at 120.
                picture_line(it.x, it.y, it.x + it.w, it.y + it.h, it.colour, it.line_px);
                break;
            case map_shape_t::arrow:
                picture_arrow(it.x, it.y, it.x + it.w, it.y + it.h, it.colour, it.line_px);
                break;
            case map_shape_t::text:
                picture_text(it.x, it.y, it.h, it.colour, it.bold, it.text.c_str());
                break;
        }
    }
    return picture_end(error);
}
