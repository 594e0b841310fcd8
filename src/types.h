// Types shared by every room of tabulynx, the virtual PC included; nothing but the standard
// library below it.
#pragma once

#include <cstdint>
#include <string>

// The program's yes/no type: 16 bits wide, as the original data files and flags expect.
enum boolean_t : int16_t { false_c = 0, true_c = 1 };

inline boolean_t to_boolean(bool b) {
    return b ? true_c : false_c;
}

// Little-endian field access on byte buffers (sectors, packets, parameter tables).
inline uint16_t get_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Printing 16-bit and 32-bit values as the DOS program did: "%X" of an int shows 16 bits,
// "%ld" of a ulong shows it signed.
inline unsigned hex16(int v) {
    return static_cast<uint16_t>(v);
}
inline long as_long(uint32_t v) {
    return static_cast<int32_t>(v);
}

// ---- Text from outside: names from files, containers, machine files and the environment ----
//
// Before such text reaches the terminal, the report or a message it is escaped, so that it can
// neither drive the terminal nor change how the line reads, and stays one line. A byte is shown
// as \xHH (two upper-case hexadecimal digits) where it is a C0 control (00h-1Fh: ESC is \x1B, a
// line end \x0A) or DEL (7Fh), or no part of valid UTF-8 (\xFF); a character above U+007F as
// \uXXXX where it is a C1 control (U+0080-U+009F), a zero-width or bidirectional mark
// (U+200B-U+200F, U+202A-U+202E, U+2066-U+2069: RIGHT-TO-LEFT OVERRIDE is \u202E), the
// byte-order mark U+FEFF, or (from UTF-16) a lone surrogate (\uD800); the backslash itself as
// \\, so that the escaped form reads back unambiguously. Everything else passes as UTF-8.

// Whether the code point is shown escaped.
inline bool escapes_code_point(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF ||
           (cp >= 0xD800 && cp <= 0xDFFF);
}

// Appends the code point as UTF-8, or escaped (escapes_code_point, or the backslash).
inline void append_escaped_code_point(std::string* text, uint32_t cp) {
    static const char hex[] = "0123456789ABCDEF";
    if (cp == '\\') {
        *text += "\\\\";
    } else if (escapes_code_point(cp)) {
        *text += cp < 0x80 ? "\\x" : "\\u";
        for (int shift = cp < 0x80 ? 4 : 12; shift >= 0; shift -= 4)
            *text += hex[(cp >> shift) & 0xF];
    } else if (cp < 0x80) {
        *text += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *text += static_cast<char>(0xC0 | (cp >> 6));
        *text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *text += static_cast<char>(0xE0 | (cp >> 12));
        *text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *text += static_cast<char>(0xF0 | (cp >> 18));
        *text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *text += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The bytes (UTF-8, or anything) in their escaped form.
inline std::string escaped_text(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        size_t length = b < 0x80                 ? 1
                        : b >= 0xC2 && b <= 0xDF ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
        uint32_t cp = length == 1   ? b
                      : length == 2 ? (b & 0x1Fu)
                      : length == 3 ? (b & 0x0Fu)
                                    : (b & 0x07u);
        bool valid = length > 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; k++) {
            uint8_t c = static_cast<uint8_t>(bytes[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // No overlong forms, no encoded surrogates, nothing past U+10FFFF.
        valid = valid && !(length == 3 && cp < 0x800) && !(length == 4 && cp < 0x10000) &&
                !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
        if (!valid) {
            text += "\\x";
            text += hex[b >> 4];
            text += hex[b & 0xF];
            i++;
            continue;
        }
        append_escaped_code_point(&text, cp);
        i += length;
    }
    return text;
}

// The same for a C string (null: empty).
inline std::string escaped_text(const char* bytes) {
    return escaped_text(std::string(bytes != nullptr ? bytes : ""));
}
