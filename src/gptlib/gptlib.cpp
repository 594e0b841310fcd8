// zlib's CRC-32 and libfdisk's GPT type names, from the table the build wrote.
#include "gptlib.h"

#include <zlib.h>

#include <cstring>

#include "type_names.h"

namespace {

// strcasecmp's order for ASCII letters in the C locale, as upper case: the table's keys are.
int upper_byte(unsigned char c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// The GUID text against one key of the table, letters of either case alike: <0, 0 or >0.
int compare_guid(const char* text, const char* key) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(key);
    for (;; a++, b++) {
        int d = upper_byte(*a) - *b;
        if (d != 0 || *a == '\0')
            return d;
    }
}

}  // namespace

uint32_t gpt_crc32(uint32_t crc, const uint8_t* bytes, size_t length) {
    uLong value = crc;
    while (length > 0) {
        uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        value = crc32(value, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(value);
}

bool gpt_type_name(const char* guid_text, char* name, size_t size) {
    if (size > 0)
        name[0] = '\0';
    if (guid_text == nullptr)
        return false;
    size_t low = 0, high = gpt_type_names_count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        int order = compare_guid(guid_text, gpt_type_names[middle].guid);
        if (order == 0) {
            if (size > 0) {
                const char* found = gpt_type_name_text + gpt_type_names[middle].name_offset;
                size_t length = strnlen(found, size - 1);
                memcpy(name, found, length);
                name[length] = '\0';
            }
            return true;
        }
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return false;
}

bool gpt_type_names_loaded() {
    return gpt_type_names_count > 0;
}

const char* gpt_type_names_error() {
    return nullptr;
}

const char* gpt_type_names_source() {
    return gpt_type_names_origin;
}
