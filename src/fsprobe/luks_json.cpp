// A reader of just enough JSON for LUKS2's segments: objects, arrays, strings, numbers and
// literals are walked with bounded nesting, and only the "segments" object is decoded.
#include "luks_json.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace fsprobe {
namespace {

// Finds the lowest offset and highest end of the data segments in one forward pass over the text.
// All readers share one cursor by reference; each consumes what it accepts, and the first false
// ends the whole parse. walk_object deals with braces, colons and commas and leaves each value to
// a callback, while skip_value passes over what is not wanted, recursing through walk_object. The
// depth limit bounds that recursion, so deeply nested text cannot exhaust the stack.
const int max_depth = 32;

// p only moves forward and is compared with end before each read, so the text needs no terminator.
struct cursor_s {
    const char* p;
    const char* end;
};

void skip_space(cursor_s& c) {
    while (c.p < c.end && (*c.p == ' ' || *c.p == '\t' || *c.p == '\n' || *c.p == '\r')) c.p++;
}

// Reads a string (escapes kept as they are but for the quote they protect).
bool read_string(cursor_s& c, std::string& out) {
    skip_space(c);
    if (c.p >= c.end || *c.p != '"')
        return false;
    c.p++;
    out.clear();
    while (c.p < c.end && *c.p != '"') {
        // The backslash is dropped and the character after it kept unread as syntax, so an escaped
        // quote does not end the string.
        if (*c.p == '\\') {
            if (++c.p >= c.end)
                return false;
        }
        if (static_cast<unsigned char>(*c.p) < 0x20)
            return false;
        // Longer strings are consumed to their end but cut at 64 characters. That is still over
        // byte_count's limit of 19, so a cut number is refused and not misread.
        if (out.size() < 64)
            out += *c.p;
        c.p++;
    }
    if (c.p >= c.end)
        return false;
    c.p++;
    return true;
}

bool skip_value(cursor_s& c, int depth);

// Walks an object's members, calling member(key, cursor at the value) for each, which must
// consume the value.
template <typename F>
bool walk_object(cursor_s& c, int depth, F member) {
    skip_space(c);
    if (depth > max_depth || c.p >= c.end || *c.p != '{')
        return false;
    c.p++;
    skip_space(c);
    if (c.p < c.end && *c.p == '}') {
        c.p++;
        return true;
    }
    for (;;) {
        std::string key;
        if (!read_string(c, key))
            return false;
        skip_space(c);
        if (c.p >= c.end || *c.p != ':')
            return false;
        c.p++;
        if (!member(key, c))
            return false;
        skip_space(c);
        if (c.p >= c.end)
            return false;
        if (*c.p == '}') {
            c.p++;
            return true;
        }
        // After a comma another key must follow, so a trailing comma before the brace fails in
        // read_string. Repeated keys are not refused; each reaches member.
        if (*c.p != ',')
            return false;
        c.p++;
    }
}

bool skip_value(cursor_s& c, int depth) {
    skip_space(c);
    if (depth > max_depth || c.p >= c.end)
        return false;
    char ch = *c.p;
    if (ch == '{')
        return walk_object(c, depth, [depth](const std::string&, cursor_s& v) {
            return skip_value(v, depth + 1);
        });
    if (ch == '[') {
        c.p++;
        skip_space(c);
        if (c.p < c.end && *c.p == ']') {
            c.p++;
            return true;
        }
        for (;;) {
            if (!skip_value(c, depth + 1))
                return false;
            skip_space(c);
            if (c.p >= c.end)
                return false;
            if (*c.p == ']') {
                c.p++;
                return true;
            }
            if (*c.p != ',')
                return false;
            c.p++;
        }
    }
    if (ch == '"') {
        std::string ignored;
        return read_string(c, ignored);
    }
    // Numbers and literals are passed over as a run of characters without checking their form. An
    // empty run fails, which stops at stray punctuation.
    const char* from = c.p;
    while (c.p < c.end && (std::isalnum(static_cast<unsigned char>(*c.p)) || *c.p == '-' ||
                           *c.p == '+' || *c.p == '.'))
        c.p++;
    return c.p != from;
}

// A decimal byte count as LUKS2 writes them (a string of digits), if it fits.
bool byte_count(const std::string& text, uint64_t& value) {
    // Nineteen digits stay below 2^64, so the sum cannot overflow. Empty text fails, which also
    // catches a field that was absent.
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(ch - '0');
    }
    return true;
}

}  // namespace

std::optional<luks2_data_s> luks2_data_extent(const char* text, size_t size) {
    cursor_s c{text, text + size};
    // The text ends at the first NUL.
    for (const char* p = text; p < c.end; p++)
        if (*p == 0) {
            c.end = p;
            break;
        }
    // Starting values for the minimum, the maximum and the "all fixed so far" flag that the
    // segments are folded into.
    luks2_data_s data{UINT64_MAX, 0, true};
    bool segments_seen = false, all_well = true;
    auto segment = [&](const std::string&, cursor_s& v) {
        std::string offset_text, size_text;
        bool ok = walk_object(v, 2, [&](const std::string& key, cursor_s& f) {
            if (key == "offset")
                return read_string(f, offset_text);
            if (key == "size")
                return read_string(f, size_text);
            return skip_value(f, 3);
        });
        uint64_t offset, length = 0;
        // Broken syntax stops the parse through ok, while a bad number lets it go on but voids the
        // result through all_well.
        if (!ok || !byte_count(offset_text, offset)) {
            all_well = false;
            return ok;
        }
        // A missing size counts as fixed and then fails in byte_count, so it is never taken for
        // dynamic.
        bool fixed = size_text != "dynamic";
        if (fixed && (!byte_count(size_text, length) || length > UINT64_MAX - offset)) {
            all_well = false;
            return true;
        }
        // Fixed segments at 16777216 and 33554432, each 16777216 long, give offset 16777216 and
        // end 50331648.
        data.offset_bytes = std::min(data.offset_bytes, offset);
        data.fixed = data.fixed && fixed;
        if (fixed)
            data.end_bytes = std::max(data.end_bytes, offset + length);
        segments_seen = true;
        return true;
    };
    bool parsed = walk_object(c, 0, [&](const std::string& key, cursor_s& v) {
        if (key == "segments")
            return walk_object(v, 1, segment);
        return skip_value(v, 1);
    });
    // An empty segments object gives no result either. Text after the outer closing brace is not
    // looked at.
    if (!parsed || !segments_seen || !all_well)
        return std::nullopt;
    // One dynamic segment leaves the end open, so an end gathered from fixed ones is discarded.
    if (!data.fixed)
        data.end_bytes = data.offset_bytes;
    return data;
}

}  // namespace fsprobe
