// The VMDK backend (VMware): monolithic sparse and stream-optimised images, and descriptor
// files with flat or sparse extents, read through libvmdk, a delta image with its parents.
// The descriptor's ddb.geometry.* lines are the drive's recorded geometry (the libraries do
// not tell them, so they are read here). A VMDK is only read.
#include <errno.h>
#include <fcntl.h>
#include <libvmdk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "stores/backend.h"
#include "types.h"

namespace {

// A delta chain longer than this is taken for a loop.
const int PARENTS_MAX = 32;
// Descriptors are a few hundred bytes; the geometry lines are looked for in this much.
const uint64_t DESCRIPTOR_BYTES_MAX = 1 << 20;
// The unit of the offsets and sizes in a sparse header and of the sector count that fills missing
// cylinders, whatever sector size the store itself uses.
const size_t SECTOR_BYTES = 512;

// Owned through store->container from a successful attach until vmdk_detach. Reads go to chain[0];
// each later handle is attached to the one before it with libvmdk_handle_set_parent_handle, so the
// order of the chain matters.
struct vmdk_state_t {
    std::vector<libvmdk_handle_t*> chain;  // the image, then its parent, and so on
};

// Turns a libvmdk error into one line and frees it, which also nulls the caller's pointer, so the
// same variable can serve the next call. With no error set, one_line_reason gets an empty text.
std::string reason(libvmdk_error_t** e) {
    char text[4096] = "";
    if (*e != nullptr) {
        libvmdk_error_backtrace_sprint(*e, text, sizeof text);
        libvmdk_error_free(e);
    }
    return one_line_reason(text);
}

// Pass opened as false for a handle whose open failed, so that it is freed without a close. Errors
// from either call are dropped, and the first is cleared before the second call uses the same
// variable.
void free_handle(libvmdk_handle_t** h, bool opened) {
    libvmdk_error_t* e = nullptr;
    if (opened) {
        libvmdk_handle_close(*h, &e);
        if (e)
            libvmdk_error_free(&e);
    }
    libvmdk_handle_free(h, &e);
    if (e)
        libvmdk_error_free(&e);
}

// Every handle in the chain has been opened, since open_image returns no other kind. The loop
// takes references because freeing a handle also nulls its slot.
void free_chain(vmdk_state_t* state) {
    for (libvmdk_handle_t*& h : state->chain) free_handle(&h, true);
    state->chain.clear();
}

// Checks that every extent a descriptor names can be opened without waiting: libvmdk
// looks for each beside the descriptor, by a name without a directory.
bool extents_openable(const std::string& path, libvmdk_handle_t* h, std::string* why,
                      std::vector<std::string>* found) {
    libvmdk_error_t* e = nullptr;
    int extents = 0;
    if (libvmdk_handle_get_number_of_extents(h, &extents, &e) != 1) {
        *why = path + ": " + reason(&e);
        return false;
    }
    for (int i = 0; i < extents; i++) {
        libvmdk_extent_descriptor_t* x = nullptr;
        if (libvmdk_handle_get_extent_descriptor(h, i, &x, &e) != 1) {
            *why = path + ": " + reason(&e);
            return false;
        }
        // From here to the freeing of the extent descriptor a failure is only noted in ok, so that
        // x is released on every path before the function returns.
        int type = 0;
        size_t size = 0;
        std::vector<uint8_t> name;
        bool ok = libvmdk_extent_descriptor_get_type(x, &type, &e) == 1;
        bool named = false;
        // A zero extent has no file behind it, so its name is not asked for and it is passed over
        // below as unnamed.
        if (ok && type != LIBVMDK_EXTENT_TYPE_ZERO) {
            int has = libvmdk_extent_descriptor_get_utf8_filename_size(x, &size, &e);
            ok = has >= 0 && size <= 4096;
            // The size counts the closing NUL, so a size of 1 is an empty name. The buffer has one
            // zeroed byte more than that size, which keeps the name terminated whatever the
            // library writes.
            if (ok && has == 1 && size > 1) {
                name.assign(size + 1, 0);
                ok = libvmdk_extent_descriptor_get_utf8_filename(x, name.data(), size, &e) == 1;
                named = ok;
            }
        }
        // Freeing the descriptor uses its own error variable, so that an error already held in e
        // survives to be reported just below.
        libvmdk_error_t* free_error = nullptr;
        libvmdk_extent_descriptor_free(&x, &free_error);
        if (free_error)
            libvmdk_error_free(&free_error);
        if (!ok) {
            *why = path + ": extent " + std::to_string(i + 1) + ": " + reason(&e);
            return false;
        }
        if (!named)
            continue;
        std::string extent(reinterpret_cast<const char*>(name.data()));
        // Both separators are looked for, since a descriptor written on Windows may use
        // backslashes, which are ordinary characters in a name here.
        if (extent.find('/') != std::string::npos || extent.find('\\') != std::string::npos) {
            *why = path + ": extent \"" + extent +
                   "\" has a directory (libvmdk finds extents beside the descriptor, by name)";
            return false;
        }
        if (!openable_part(path, beside(path, extent), why)) {
            *why = path + ": extent " + *why;
            return false;
        }
        found->push_back(beside(path, extent));
    }
    return true;
}

// Opens one image of the chain with its extents, which it adds to the store's files; null
// with the reason.
libvmdk_handle_t* open_image(backing_store_t* store, const std::string& path, std::string* why) {
    libvmdk_handle_t* h = nullptr;
    libvmdk_error_t* e = nullptr;
    if (libvmdk_handle_initialize(&h, &e) != 1) {
        *why = path + ": " + reason(&e);
        return nullptr;
    }
    // Opening the image and opening its extents are two steps in libvmdk. The extent names can be
    // read after the first, which leaves room to check them before the second touches those files.
    if (libvmdk_handle_open(h, path.c_str(), LIBVMDK_OPEN_READ, &e) != 1) {
        *why = path + ": " + reason(&e);
        free_handle(&h, false);
        return nullptr;
    }
    std::vector<std::string> extents;
    if (!extents_openable(path, h, why, &extents)) {
        free_handle(&h, true);
        return nullptr;
    }
    // Reached once every extent has passed, so a refused image adds none of its extents to the
    // store's files.
    for (const std::string& x : extents) add_store_file(store, x, "extent");
    if (libvmdk_handle_open_extent_data_files(h, &e) != 1) {
        *why = path + ": " + reason(&e);
        free_handle(&h, true);
        return nullptr;
    }
    return h;
}

// The parent a delta image names (parentFileNameHint), where it lies here: as named when
// that is an existing absolute path, else by its name beside the child. Empty when it
// names none (why stays empty) or on an error (why tells it).
std::string parent_path(const std::string& child, libvmdk_handle_t* h, std::string* why) {
    libvmdk_error_t* e = nullptr;
    size_t size = 0;
    int has = libvmdk_handle_get_utf8_parent_filename_size(h, &size, &e);
    // A size of 1 is the closing NUL alone and counts as no name. A negative result is an error,
    // and filling why is how vmdk_attach tells it from the normal end of the chain.
    if (has != 1 || size <= 1) {
        if (has < 0)
            *why = child + ": " + reason(&e);
        return "";
    }
    if (size > 4096) {
        *why = child + ": a parent file name of " + std::to_string(size) + " bytes";
        return "";
    }
    std::vector<uint8_t> name(size + 1, 0);
    if (libvmdk_handle_get_utf8_parent_filename(h, name.data(), size, &e) != 1) {
        *why = child + ": " + reason(&e);
        return "";
    }
    return parent_beside(child, reinterpret_cast<const char*>(name.data()));
}

// Reads the descriptor text of an image: the file itself, or the one a sparse extent
// embeds. Empty when there is none.
std::string read_descriptor(int fd, uint64_t file_bytes) {
    uint8_t header[SECTOR_BYTES];
    size_t header_bytes =
        file_bytes < SECTOR_BYTES ? static_cast<size_t>(file_bytes) : SECTOR_BYTES;
    // The read must return the whole header, or the whole file when that is shorter than 512
    // bytes. An empty file passes here with 0 bytes and is turned away by the length tests below.
    if (pread(fd, header, header_bytes, 0) != static_cast<ssize_t>(header_bytes))
        return "";
    // These values stand for a plain descriptor file, whose text is the file from its start; a
    // sparse header replaces both.
    uint64_t offset = 0, size = file_bytes;
    if (header_bytes >= 4 && memcmp(header, "KDMV", 4) == 0) {
        if (!vmdk_embedded_descriptor(header, header_bytes, &offset, &size))
            return "";
    } else if (header_bytes < 21 || memcmp(header, "# Disk DescriptorFile", 21) != 0) {
        return "";
    }
    // This test comes first so that the subtraction below cannot wrap. For example, an embedded
    // descriptor at byte 512 that claims 10240 bytes in a file of 8192 is cut to 7680.
    if (offset >= file_bytes)
        return "";
    if (size > file_bytes - offset)
        size = file_bytes - offset;
    if (size > DESCRIPTOR_BYTES_MAX)
        size = DESCRIPTOR_BYTES_MAX;
    std::string text(static_cast<size_t>(size), '\0');
    ssize_t n = pread(fd, &text[0], text.size(), static_cast<off_t>(offset));
    // A short read keeps the bytes that came and a failed one leaves an empty text, which simply
    // yields no geometry; neither fails the attach.
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// Strips the carriage return too, so lines that end in CR LF parse like those that end in LF. A
// text of blanks alone gives an empty string.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool same_text(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// A whole number of at most 65535, as a descriptor writes it.
bool parse_count(const std::string& text, uint32_t* out) {
    // Five digits reach at most 99999, so the sum below cannot overflow; the range test after the
    // loop then refuses 65536 to 99999. Signs, blanks and an empty text are refused as well.
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 65535)
        return false;
    *out = v;
    return true;
}

// A geometry from the three values a descriptor gave (0 where it gave none): heads and
// sectors must be there; cylinders missing are those the drive's size fills.
bool complete(uint32_t c, uint32_t h, uint32_t s, uint64_t total_sectors, chs_counts_t* g) {
    if (h == 0 || s == 0)
        return false;
    if (c == 0) {
        // With 16 heads and 63 sectors a cylinder holds 1008 sectors, so a drive of 2097152
        // sectors gives 2080, the part cylinder being dropped. The product is taken in 64 bits,
        // and the result is capped at 65535.
        uint64_t filled = total_sectors / (static_cast<uint64_t>(h) * s);
        c = static_cast<uint32_t>(filled > 65535 ? 65535 : filled);
    }
    chs_counts_t found = {c, h, s};
    if (!recorded_chs_usable(found))
        return false;
    *g = found;
    return true;
}

}  // namespace

// Reads two little-endian 64-bit sector counts, the offset at byte 28 and the size at byte 36,
// hence the 44 bytes needed. The outputs are written only on success.
bool vmdk_embedded_descriptor(const uint8_t* header, size_t header_bytes, uint64_t* offset_bytes,
                              uint64_t* size_bytes) {
    if (header_bytes < 44 || memcmp(header, "KDMV", 4) != 0)
        return false;
    uint64_t offset = get_le32(header + 28) | static_cast<uint64_t>(get_le32(header + 32)) << 32;
    uint64_t size = get_le32(header + 36) | static_cast<uint64_t>(get_le32(header + 40)) << 32;
    // The limit is 2^45 sectors, so each result is at most 2^54 bytes: neither the multiplication
    // nor the sum of the two can overflow, and both fit a signed file offset.
    const uint64_t sectors_max = (1ull << 54) / SECTOR_BYTES;
    if (offset == 0 || size == 0 || offset > sectors_max || size > sectors_max)
        return false;
    *offset_bytes = offset * SECTOR_BYTES;
    *size_bytes = size * SECTOR_BYTES;
    return true;
}

// Splits the text into key=value lines and collects six counts, then settles the physical and BIOS
// geometries separately, so a bad value in one does not spoil the other. total_sectors must be in
// 512-byte sectors.
void vmdk_descriptor_geometry(const char* text, size_t text_bytes, uint64_t total_sectors,
                              bool* has_physical, chs_counts_t* physical, bool* has_bios,
                              chs_counts_t* bios) {
    uint32_t v[6] = {0, 0, 0, 0, 0, 0};
    // A missing cylinder count can be filled from the drive's size, but one that is present and
    // unreadable rejects its whole geometry. This flag keeps the two apart, as both leave 0 in v.
    bool bad[6] = {false, false, false, false, false, false};  // given, but no count
    static const char* const keys[6] = {"ddb.geometry.cylinders", "ddb.geometry.heads",
                                        "ddb.geometry.sectors",   "ddb.geometry.biosCylinders",
                                        "ddb.geometry.biosHeads", "ddb.geometry.biosSectors"};
    // The text ends at its first NUL: an embedded descriptor is padded with them.
    const char* nul = static_cast<const char*>(memchr(text, '\0', text_bytes));
    if (nul)
        text_bytes = static_cast<size_t>(nul - text);
    size_t at = 0;
    while (at < text_bytes) {
        const char* line_end = static_cast<const char*>(memchr(text + at, '\n', text_bytes - at));
        size_t end = line_end ? static_cast<size_t>(line_end - text) : text_bytes;
        std::string line(text + at, end - at);
        // After a last line without a newline this steps past text_bytes, which ends the loop.
        at = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trimmed(line.substr(0, eq));
        std::string value = trimmed(line.substr(eq + 1));
        // A line such as ddb.geometry.heads = "16" arrives here with its quotes; they are removed
        // and 16 ends up in v[1]. Blanks inside the quotes are trimmed when the count is parsed.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        for (int i = 0; i < 6; i++) {
            uint32_t n = 0;
            if (!same_text(key, keys[i]))
                continue;
            // When a key is repeated its last line wins, for the value and for the bad flag alike.
            bad[i] = !parse_count(trimmed(value), &n);
            v[i] = bad[i] ? 0 : n;
        }
    }
    *has_physical =
        !bad[0] && !bad[1] && !bad[2] && complete(v[0], v[1], v[2], total_sectors, physical);
    *has_bios = !bad[3] && !bad[4] && !bad[5] && complete(v[3], v[4], v[5], total_sectors, bios);
}

namespace {

// Takes over source.fd: it is closed here on failure and kept in store->fd on success. The libvmdk
// handles open the files by path themselves; fd serves for the file size and the descriptor text.
bool vmdk_attach(backing_store_t* store, const store_source_t& source, std::string* why) {
    int fd = source.fd;
    const store_config_t& cfg = source.cfg;
    vmdk_state_t* state = new vmdk_state_t;
    libvmdk_error_t* e = nullptr;
    libvmdk_handle_t* h = open_image(store, store->path, why);
    bool ok = h != nullptr;
    if (ok)
        state->chain.push_back(h);
    std::string path = store->path;
    while (ok) {
        // An empty parent name means either the end of the chain or an error, and why alone tells
        // which, so it must hold no older text.
        why->clear();
        std::string parent = parent_path(path, state->chain.back(), why);
        if (parent.empty()) {
            ok = why->empty();
            break;
        }
        // The chain holds the image as well, so 32 parents are accepted and the test fails when a
        // 33rd is named. Without it, images that name each other would be opened endlessly.
        if (static_cast<int>(state->chain.size()) > PARENTS_MAX) {
            *why = store->path + ": more than 32 delta images in a chain (a loop?)";
            ok = false;
            break;
        }
        if (!openable_part(path, parent, why)) {
            *why = store->path + ": parent " + *why;
            ok = false;
            break;
        }
        add_store_file(store, parent, "parent");
        libvmdk_handle_t* p = open_image(store, parent, why);
        if (p == nullptr) {
            *why = store->path + ": parent " + *why;
            ok = false;
            break;
        }
        libvmdk_handle_t* child = state->chain.back();
        // The parent joins the chain before it is linked to its child, so that free_chain releases
        // it should the link fail.
        state->chain.push_back(p);
        if (libvmdk_handle_set_parent_handle(child, p, &e) != 1) {
            *why = store->path + ": parent " + parent + ": " + reason(&e);
            ok = false;
            break;
        }
        // The next parent's name is resolved relative to this image, not to the one first opened.
        path = parent;
    }
    size64_t media_bytes = 0;
    if (ok && libvmdk_handle_get_media_size(state->chain[0], &media_bytes, &e) != 1) {
        *why = store->path + ": " + reason(&e);
        ok = false;
    }
    struct stat st;
    if (ok && fstat(fd, &st) != 0) {
        *why = store->path + ": " + strerror(errno);
        ok = false;
    }
    if (!ok) {
        free_chain(state);
        delete state;
        close(fd);
        return false;
    }
    // The store's fields for the descriptor, sizes and container are set only once nothing more
    // can fail.
    store->fd = fd;
    store->sector_bytes = cfg.sector_bytes_given ? cfg.sector_bytes : 512;
    store->total_sectors = media_bytes / store->sector_bytes;
    store->container = state;
    std::string text = read_descriptor(fd, static_cast<uint64_t>(st.st_size));
    // The drive's size is passed in 512-byte sectors even when the configuration gives the store a
    // larger sector, because that is the unit used to fill missing cylinders.
    vmdk_descriptor_geometry(text.data(), text.size(), media_bytes / SECTOR_BYTES,
                             &store->has_recorded_physical, &store->recorded_physical,
                             &store->has_recorded_bios, &store->recorded_bios);
    return true;
}

uint8_t vmdk_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    vmdk_state_t* state = static_cast<vmdk_state_t*>(store->container);
    libvmdk_error_t* e = nullptr;
    // Reading from chain[0] is enough, as libvmdk turns to the linked parents for data that a
    // delta image lacks. Sector 3 of a 512-byte store is read at byte 1536, and buffer must hold
    // store->sector_bytes.
    ssize_t n =
        libvmdk_handle_read_buffer_at_offset(state->chain[0], buffer, store->sector_bytes,
                                             static_cast<off64_t>(lba * store->sector_bytes), &e);
    // Anything but a full sector counts as a bad one. A short read may set no error, so the
    // message below supplies its own words for that case.
    if (n == static_cast<ssize_t>(store->sector_bytes))
        return DISK_RET_SUCCESS;
    store->error = store->path + ": read of sector " + std::to_string(lba) + ": " +
                   (e ? reason(&e) : std::string("a short read"));
    return DISK_RET_EBADTRACK;
}

void vmdk_detach(backing_store_t* store) {
    vmdk_state_t* state = static_cast<vmdk_state_t*>(store->container);
    // A store with no container is accepted, and the pointer is cleared afterwards, so a second
    // detach does nothing. store->fd is left as it is.
    if (state) {
        free_chain(state);
        delete state;
    }
    store->container = nullptr;
}

bool vmdk_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    return refuse_container_write(store, "a VMDK image", qemu_img_copy(store->path), status, why);
}

}  // namespace

// A sparse extent, an old-style sparse one (COWD), or a descriptor file.
extern const store_backend_t vmdk_backend = [] {
    store_backend_t b;
    b.format = store_format_t::vmdk;
    b.key = "vmdk";
    b.title = "VMDK";
    // The first and third signatures are the ones read_descriptor tests for, so a change to either
    // must be made in both places.
    b.head_signatures[0] = {"KDMV", 4};
    b.head_signatures[1] = {"COWD", 4};
    b.head_signatures[2] = {"# Disk DescriptorFile", 21};
    b.checks_first_sector = true;
    b.attach = vmdk_attach;
    b.detach = vmdk_detach;
    b.read_sector = vmdk_read_sector;
    // The write, lock and end-of-writes entries keep the defaults of store_backend_t, as
    // make_writable passes every request to refuse_container_write.
    b.make_writable = vmdk_make_writable;
    return b;
}();
