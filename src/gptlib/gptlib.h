// What the GUID partition table needs from the host's libraries: zlib's CRC-32, and the
// partition type names of util-linux's libfdisk (its "gpt" label's table, the one fdisk and
// sfdisk use), taken from the libfdisk installed when the tool is built and compiled in, so
// that a run loads no library for them. May use no room; uses the host.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 that GPT headers and entry arrays carry (zlib's), continued from crc over length
// bytes; 0 starts a new one.
uint32_t gpt_crc32(uint32_t crc, const uint8_t* bytes, size_t length);

// Copies libfdisk's name for the partition type with the GUID in text form
// ("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", either case) into name (cut to size bytes with its
// NUL); false, with name empty, when libfdisk's table does not know the type.
bool gpt_type_name(const char* guid_text, char* name, size_t size);

// Whether the table names any type: true, since the build makes it from libfdisk or fails.
bool gpt_type_names_loaded();

// Why the type names are missing: null, since they are compiled in (kept for the callers of
// the time when libfdisk was loaded at run time and could be missing).
const char* gpt_type_names_error();

// Where the names come from, with the library's version: "libfdisk 2.38.1".
const char* gpt_type_names_source();
