// The GPT type-name table that the build writes from libfdisk (make_type_names.cpp): inside
// the room, read by gpt_type_name.
#pragma once

#include <cstddef>
#include <cstdint>

// Plain bytes, no pointers: the table needs no relocation when the program starts, and its
// pages are read only by a run that looks a name up.
struct gpt_type_name_s {
    char guid[37];         // upper case, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
    uint32_t name_offset;  // where its name (never empty) begins in gpt_type_name_text
};

// Ascending by guid, each guid once.
extern const gpt_type_name_s gpt_type_names[];
extern const size_t gpt_type_names_count;
// The names, one after another, each ended by its NUL.
extern const char gpt_type_name_text[];
// Where the names come from: "libfdisk 2.38.1".
extern const char gpt_type_names_origin[];
