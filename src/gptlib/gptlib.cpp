// zlib's CRC-32 and libfdisk's GPT type names, loaded with dlopen on first use.
#include "gptlib.h"

#include <dlfcn.h>
#include <zlib.h>

#include <cstdio>
#include <type_traits>

// libfdisk's handles, opaque here; the few functions used are declared as pointer types
// below, so that building needs no libfdisk headers. Where the headers are installed, the
// declarations are checked against them.
struct fdisk_context;
struct fdisk_label;
struct fdisk_parttype;

typedef fdisk_context* (*fdisk_new_context_fn)(void);
typedef fdisk_label* (*fdisk_get_label_fn)(fdisk_context*, const char*);
typedef fdisk_parttype* (*fdisk_label_get_parttype_from_string_fn)(const fdisk_label*, const char*);
typedef const char* (*fdisk_parttype_get_name_fn)(const fdisk_parttype*);
typedef void (*fdisk_unref_parttype_fn)(fdisk_parttype*);

#if __has_include(<libfdisk/libfdisk.h>)
#include <libfdisk/libfdisk.h>
static_assert(std::is_same<fdisk_new_context_fn, decltype(&fdisk_new_context)>::value, "");
static_assert(std::is_same<fdisk_get_label_fn, decltype(&fdisk_get_label)>::value, "");
static_assert(std::is_same<fdisk_label_get_parttype_from_string_fn,
                           decltype(&fdisk_label_get_parttype_from_string)>::value,
              "");
static_assert(std::is_same<fdisk_parttype_get_name_fn, decltype(&fdisk_parttype_get_name)>::value,
              "");
static_assert(std::is_same<fdisk_unref_parttype_fn, decltype(&fdisk_unref_parttype)>::value, "");
#endif

namespace {

// The loaded library for the run: tried once, kept (never closed: the names stay valid).
struct libfdisk_s {
    bool tried;
    void* handle;
    fdisk_context* context;  // kept for the run: the label belongs to it
    fdisk_label* gpt_label;
    fdisk_label_get_parttype_from_string_fn parttype_from_string;
    fdisk_parttype_get_name_fn parttype_get_name;
    fdisk_unref_parttype_fn unref_parttype;
    char error[256];
};

libfdisk_s libfdisk;

void note_error(const char* what) {
    const char* why = dlerror();
    snprintf(libfdisk.error, sizeof libfdisk.error, "%s%s%s", what, why != nullptr ? ": " : "",
             why != nullptr ? why : "");
}

template <typename fn_t>
bool find_symbol(const char* name, fn_t* fn) {
    *fn = reinterpret_cast<fn_t>(dlsym(libfdisk.handle, name));
    if (*fn == nullptr) {
        note_error(name);
        return false;
    }
    return true;
}

// Loads libfdisk and takes its "gpt" label; false when any step fails.
bool load_libfdisk() {
    libfdisk.handle = dlopen("libfdisk.so.1", RTLD_NOW | RTLD_LOCAL);
    if (libfdisk.handle == nullptr) {
        note_error("libfdisk.so.1");
        return false;
    }
    fdisk_new_context_fn new_context = nullptr;
    fdisk_get_label_fn get_label = nullptr;
    if (!find_symbol("fdisk_new_context", &new_context) ||
        !find_symbol("fdisk_get_label", &get_label) ||
        !find_symbol("fdisk_label_get_parttype_from_string", &libfdisk.parttype_from_string) ||
        !find_symbol("fdisk_parttype_get_name", &libfdisk.parttype_get_name) ||
        !find_symbol("fdisk_unref_parttype", &libfdisk.unref_parttype))
        return false;
    libfdisk.context = new_context();
    if (libfdisk.context == nullptr) {
        snprintf(libfdisk.error, sizeof libfdisk.error, "fdisk_new_context failed");
        return false;
    }
    libfdisk.gpt_label = get_label(libfdisk.context, "gpt");
    if (libfdisk.gpt_label == nullptr) {
        snprintf(libfdisk.error, sizeof libfdisk.error, "libfdisk has no \"gpt\" label");
        return false;
    }
    return true;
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
    if (!libfdisk.tried) {
        libfdisk.tried = true;
        libfdisk.error[0] = '\0';
        if (!load_libfdisk())
            libfdisk.gpt_label = nullptr;
    }
    if (libfdisk.gpt_label == nullptr)
        return false;
    fdisk_parttype* type = libfdisk.parttype_from_string(libfdisk.gpt_label, guid_text);
    if (type == nullptr)
        return false;
    const char* found = libfdisk.parttype_get_name(type);
    bool known = found != nullptr && found[0] != '\0';
    if (known && size > 0)
        snprintf(name, size, "%s", found);
    // A type of the label's own table is not counted and this does nothing; one that the
    // library made for the call is freed (its name was copied first).
    libfdisk.unref_parttype(type);
    return known;
}

bool gpt_type_names_loaded() {
    return libfdisk.gpt_label != nullptr;
}

const char* gpt_type_names_error() {
    return libfdisk.tried && libfdisk.gpt_label == nullptr ? libfdisk.error : nullptr;
}
