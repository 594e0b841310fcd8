// Types shared by every room of tabulynx, the virtual PC included; nothing but the standard
// library below it.
#pragma once

#include <cstdint>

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
