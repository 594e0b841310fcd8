// Pictures drawn with cairo and written to an SVG or PNG file: a white ground, rectangles,
// lines, arrows and text, in pixels. Knows nothing of disks; only tabulynx-map links it, so
// that tabulynx itself loads no library but the C library at start-up.
#pragma once

#include <cstdint>
#include <string>

// A colour, each channel 0 to 255.
struct picture_rgb_t {
    uint8_t r, g, b;
};

enum class picture_format_t { unknown, svg, png };

// The format a file name asks for: ".svg" or ".png" at its end, in any case.
picture_format_t picture_format_of(const char* path);

// Creates path and begins a picture of width x height pixels on a white ground, in the
// format its name asks for. False, with the reason in error, when the file cannot be created
// or the size is beyond what can be drawn (1 to 32767 pixels a side).
bool picture_begin(const char* path, int width_px, int height_px, std::string& error);

// Shapes, in picture pixels from the top left corner.
void picture_fill_rect(double x, double y, double w, double h, picture_rgb_t colour);
void picture_outline_rect(double x, double y, double w, double h, picture_rgb_t colour,
                          double line_px);
void picture_line(double x1, double y1, double x2, double y2, picture_rgb_t colour, double line_px);
// A line with a filled head at its end (x2, y2).
void picture_arrow(double x1, double y1, double x2, double y2, picture_rgb_t colour,
                   double line_px);
// UTF-8 text in DejaVu Sans, its baseline beginning at (x, y).
void picture_text(double x, double y, double size_px, picture_rgb_t colour, bool bold,
                  const char* text);

// Writes the picture out and closes the file; false, with the reason in error, when drawing
// or writing failed.
bool picture_end(std::string& error);
