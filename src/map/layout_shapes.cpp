// The layout's shapes: the functions that add each kind of shape, and the texts they carry.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "map/layout_internal.h"

namespace map_layout {

// Builds an item with a thin, regular-weight default and an empty text; the adders below overwrite
// line_px, bold or text on the item after pushing it.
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

// Appends at the end of the list, which is the drawing order, so a shape added later is drawn
// after this one.
void add_fill(map_layout_s* l, map_role_t role, int index, double x, double y, double w, double h,
              picture_rgb_t colour) {
    l->items.push_back(item(map_shape_t::fill, role, index, x, y, w, h, colour));
}

void add_outline(map_layout_s* l, map_role_t role, int index, double x, double y, double w,
                 double h, picture_rgb_t colour, double line_px) {
    l->items.push_back(item(map_shape_t::outline, role, index, x, y, w, h, colour));
    l->items.back().line_px = line_px;
}

// Keeps the second point as an offset from the first, so w and h may be zero or negative: (20,
// 120) to (20, 176) is stored as w 0, h 56.
void add_line(map_layout_s* l, map_role_t role, int index, double x1, double y1, double x2,
              double y2, picture_rgb_t colour, double line_px) {
    l->items.push_back(item(map_shape_t::line, role, index, x1, y1, x2 - x1, y2 - y1, colour));
    l->items.back().line_px = line_px;
}

void add_arrow(map_layout_s* l, map_role_t role, int index, double x1, double y1, double x2,
               double y2, picture_rgb_t colour, double line_px) {
    l->items.push_back(item(map_shape_t::arrow, role, index, x1, y1, x2 - x1, y2 - y1, colour));
    l->items.back().line_px = line_px;
}

// h carries the font size and w stays 0, so a caller that needs the text's extent has to measure
// it with text_width.
void add_text(map_layout_s* l, map_role_t role, int index, double x, double y, double size_px,
              picture_rgb_t colour, bool bold, const std::string& text) {
    l->items.push_back(item(map_shape_t::text, role, index, x, y, 0, size_px, colour));
    l->items.back().bold = bold;
    l->items.back().text = text;
}

// map_text_width_px takes no weight, so bold text is its estimate scaled by BOLD_WIDENING.
double text_width(const std::string& text, double size_px, bool bold) {
    return map_text_width_px(text, size_px) * (bold ? BOLD_WIDENING : 1);
}

// The text cut to fit width_px, with an ellipsis where it was cut.
std::string fitted(const std::string& text, double size_px, double width_px) {
    if (map_text_width_px(text, size_px) <= width_px)
        return text;
    std::string cut = text;
    // The ellipsis is measured along with the text. When no text is left the loop ends, and the
    // ellipsis alone is returned even if it is wider than width_px.
    while (!cut.empty() && map_text_width_px(cut + "\u2026", size_px) > width_px) {
        cut.pop_back();
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
            cut.pop_back();
    }
    return cut + "\u2026";
}

// Takes printf arguments, so a std::string has to be passed as c_str(). A result longer than 511
// bytes is cut there.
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
    // Zero takes the plural: "0 gaps".
    return format("%" PRIu64 " %s", n, n == 1 ? one : many);
}

// end_lba is exclusive, so the last sector shown is one less: {63, 126} gives "sectors 63-125
// (31.5 KiB)". The range must not be empty.
std::string sectors_text(const map_range_s& r) {
    return format("sectors %" PRIu64 "-%" PRIu64 " (%s)", r.first_lba, r.end_lba - 1,
                  map_size_text(r.end_lba - r.first_lba).c_str());
}

// Compares channel values, so palette names that share a value, such as MAP_INK and MAP_LINK,
// count as the same colour.
bool same_colour(picture_rgb_t a, picture_rgb_t b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

}  // namespace map_layout
