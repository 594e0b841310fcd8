// Pictures through cairo: an SVG or PNG surface written to a file the program opened itself,
// so that a failure names its reason. Only tabulynx-map links this file.
#include "picture/picture.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char FONT_FAMILY[] = "DejaVu Sans";

// The open picture's resources. The surface writes through file and cr draws on surface, so they
// have to be let go in the order cr, surface, file.
struct picture_state_s {
    FILE* file = nullptr;
    picture_format_t format = picture_format_t::unknown;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int write_errno = 0;  // the first failed write's errno
};

// The one picture in progress, shared by the functions below. A null cr means none is open: the
// drawing calls then do nothing, and picture_end reports an error.
picture_state_s state;

// Cairo's output callback for both formats; closure is the open FILE. Cairo's own status says only
// that a write failed, so the first errno is kept here for picture_end to report, with EIO where a
// short write left errno at 0.
cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
    FILE* file = static_cast<FILE*>(closure);
    if (fwrite(data, 1, length, file) != length) {
        if (state.write_errno == 0)
            state.write_errno = errno != 0 ? errno : EIO;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

void set_colour(picture_rgb_t c) {
    cairo_set_source_rgb(state.cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// True only when something precedes the ending: "a.SVG" matches ".svg", but a name that is just
// ".svg" does not (4 > 4 fails).
bool ends_with_ignoring_case(const char* text, const char* end) {
    size_t n = strlen(text), m = strlen(end);
    return n > m && strcasecmp(text + n - m, end) == 0;
}

// The length of the UTF-8 sequence at p, or 0 when it is not one (cut short, overlong, a
// surrogate or beyond U+10FFFF).
size_t utf8_length(const unsigned char* p) {
    if (p[0] < 0x80)
        return 1;
    size_t n = (p[0] & 0xE0) == 0xC0   ? 2
               : (p[0] & 0xF0) == 0xE0 ? 3
               : (p[0] & 0xF8) == 0xF0 ? 4
                                       : 0;
    // A stray continuation byte (80h to BFh) or F8h and above cannot start a sequence.
    if (n == 0)
        return 0;
    // The shift leaves the lead byte's payload bits: 1Fh for n = 2, 0Fh for 3, 07h for 4. C3h A9h
    // gives 3, then (3 << 6) | 29h = E9h.
    uint32_t code = p[0] & (0x7F >> n);
    for (size_t i = 1; i < n; i++) {
        // The string's terminating zero fails this test too, so a sequence cut short at the end is
        // never read past.
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // The least code each length may carry, indexed by n; C0h 80h decodes to 0, below 80h, and is
    // refused as overlong.
    static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

// Cairo draws only valid UTF-8 (anything else stops the whole picture): a byte that begins
// no character, as in a file name in another encoding, is drawn as "?".
std::string drawable_text(const char* text) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        size_t n = utf8_length(p);
        if (n == 0) {
            out += '?';
            p++;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return out;
}

// Works on a partly built state too, since each part is tested. The file is closed last because
// destroying an unfinished SVG surface can still write to it; the reset then makes a second call
// harmless.
void release() {
    if (state.cr != nullptr)
        cairo_destroy(state.cr);
    if (state.surface != nullptr)
        cairo_surface_destroy(state.surface);
    if (state.file != nullptr)
        fclose(state.file);
    state = picture_state_s();
}

// Cairo's and fontconfig's caches of fonts, once no picture is left: they would otherwise stay
// allocated until the process ends, and a leak checker counts them.
void release_font_caches() {
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace

picture_format_t picture_format_of(const char* path) {
    if (ends_with_ignoring_case(path, ".svg"))
        return picture_format_t::svg;
    if (ends_with_ignoring_case(path, ".png"))
        return picture_format_t::png;
    return picture_format_t::unknown;
}

// A picture still open is dropped first. Size and name are checked before fopen, so a refused call
// does not truncate an existing file. On failure no picture is left open.
bool picture_begin(const char* path, int width_px, int height_px, std::string& error) {
    release();
    const int side_max_px = 32767;
    if (width_px < 1 || height_px < 1 || width_px > side_max_px || height_px > side_max_px) {
        error = "a picture of " + std::to_string(width_px) + " x " + std::to_string(height_px) +
                " pixels is beyond what can be drawn";
        return false;
    }
    state.format = picture_format_of(path);
    if (state.format == picture_format_t::unknown) {
        error = "the name ends neither in .svg nor in .png";
        return false;
    }
    state.file = fopen(path, "wb");
    if (state.file == nullptr) {
        error = strerror(errno);
        return false;
    }
    if (state.format == picture_format_t::svg) {
        state.surface =
            cairo_svg_surface_create_for_stream(write_to_file, state.file, width_px, height_px);
        cairo_svg_surface_restrict_to_version(state.surface, CAIRO_SVG_VERSION_1_1);
        cairo_svg_surface_set_document_unit(state.surface, CAIRO_SVG_UNIT_PX);
    } else {
        // A PNG is drawn in memory and reaches the file only in picture_end.
        state.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_px, height_px);
    }
    state.cr = cairo_create(state.surface);
    // One check covers the surface as well: a context created on a failed surface carries that
    // surface's error.
    if (cairo_status(state.cr) != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(cairo_status(state.cr));
        release();
        return false;
    }
    cairo_select_font_face(state.cr, FONT_FAMILY, CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    set_colour({255, 255, 255});
    cairo_paint(state.cr);
    return true;
}

// Cairo's errors stick to the context, so drawing calls return nothing and picture_end finds the
// first failure.
void picture_fill_rect(double x, double y, double w, double h, picture_rgb_t colour) {
    if (state.cr == nullptr)
        return;
    set_colour(colour);
    cairo_rectangle(state.cr, x, y, w, h);
    cairo_fill(state.cr);
}

// The stroke is centred on the edge: with line_px 2, an edge at x = 10 covers 9 to 11.
void picture_outline_rect(double x, double y, double w, double h, picture_rgb_t colour,
                          double line_px) {
    if (state.cr == nullptr)
        return;
    set_colour(colour);
    cairo_set_line_width(state.cr, line_px);
    cairo_rectangle(state.cr, x, y, w, h);
    cairo_stroke(state.cr);
}

void picture_line(double x1, double y1, double x2, double y2, picture_rgb_t colour,
                  double line_px) {
    if (state.cr == nullptr)
        return;
    set_colour(colour);
    cairo_set_line_width(state.cr, line_px);
    cairo_move_to(state.cr, x1, y1);
    cairo_line_to(state.cr, x2, y2);
    cairo_stroke(state.cr);
}

void picture_arrow(double x1, double y1, double x2, double y2, picture_rgb_t colour,
                   double line_px) {
    if (state.cr == nullptr)
        return;
    double length = std::hypot(x2 - x1, y2 - y1);
    // Without a length there is no direction, and the division below would be by zero.
    if (length <= 0)
        return;
    // The head: a triangle of 3 line widths (at least 4 pixels) along the line.
    double head = std::fmax(4.0, 3 * line_px);
    // (ux, uy) is the unit direction and (bx, by) the middle of the head's base, where the shaft
    // stops. From (0,0) to (10,0) with line_px 1, head is 4, the base is at (6,0) and its corners
    // are (6,2) and (6,-2).
    double ux = (x2 - x1) / length, uy = (y2 - y1) / length;
    double bx = x2 - ux * head, by = y2 - uy * head;
    set_colour(colour);
    cairo_set_line_width(state.cr, line_px);
    cairo_move_to(state.cr, x1, y1);
    cairo_line_to(state.cr, bx, by);
    cairo_stroke(state.cr);
    cairo_move_to(state.cr, x2, y2);
    cairo_line_to(state.cr, bx - uy * head / 2, by + ux * head / 2);
    cairo_line_to(state.cr, bx + uy * head / 2, by - ux * head / 2);
    cairo_close_path(state.cr);
    cairo_fill(state.cr);
}

// x and y give the left end of the text's baseline, not its top corner. The font is selected on
// each call because the weight stays set in the context.
void picture_text(double x, double y, double size_px, picture_rgb_t colour, bool bold,
                  const char* text) {
    if (state.cr == nullptr)
        return;
    cairo_select_font_face(state.cr, FONT_FAMILY, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(state.cr, size_px);
    set_colour(colour);
    cairo_move_to(state.cr, x, y);
    cairo_show_text(state.cr, drawable_text(text).c_str());
}

bool picture_end(std::string& error) {
    if (state.cr == nullptr) {
        error = "no picture was begun";
        return false;
    }
    cairo_status_t status = cairo_status(state.cr);
    if (status == CAIRO_STATUS_SUCCESS) {
        if (state.format == picture_format_t::png) {
            cairo_surface_flush(state.surface);
            status = cairo_surface_write_to_png_stream(state.surface, write_to_file, state.file);
        } else {
            // Finishing makes cairo write out the rest of the SVG while the file is still open, so
            // a failure shows in the surface's status.
            cairo_surface_finish(state.surface);
            status = cairo_surface_status(state.surface);
        }
    }
    FILE* file = state.file;
    // Cleared so that release() does not close the file a second time.
    state.file = nullptr;
    // Buffered bytes may be written only now, so a full disk can first show up here.
    bool closed = fclose(file) == 0;
    int close_errno = errno;
    // Copied out because release() resets the state.
    int write_errno = state.write_errno;
    release();
    release_font_caches();
    // The most telling reason goes first: the system's write error, then cairo's status, then the
    // failed close.
    if (write_errno != 0) {
        error = strerror(write_errno);
        return false;
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return false;
    }
    if (!closed) {
        error = strerror(close_errno);
        return false;
    }
    return true;
}
