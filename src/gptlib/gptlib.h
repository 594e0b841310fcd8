// What the GUID partition table needs from the host's libraries: zlib's CRC-32, and the
// partition type names of util-linux's libfdisk (its "gpt" label's table, the one fdisk and
// sfdisk use), which is loaded on the first name asked for, so that a run on a disk without
// a GPT loads nothing. May use no room; uses the host.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 that GPT headers and entry arrays carry (zlib's), continued from crc over length
// bytes; 0 starts a new one.
uint32_t gpt_crc32(uint32_t crc, const uint8_t* bytes, size_t length);

// Copies libfdisk's name for the partition type with the GUID in text form
// ("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", either case) into name (cut to size bytes with its
// NUL); false, with name empty, when libfdisk does not know the type or cannot be loaded. The
// first call loads libfdisk; the library and its context stay for the run.
bool gpt_type_name(const char* guid_text, char* name, size_t size);

// Whether libfdisk has been loaded (false before the first gpt_type_name and when it could
// not be).
bool gpt_type_names_loaded();

// Why libfdisk could not be loaded (the loader's message), or null when it was or was not
// tried yet.
const char* gpt_type_names_error();
