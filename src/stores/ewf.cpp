// The EWF backend (Expert Witness Compression Format, the forensic .E01 with its further
// segments .E02 ...), read through libewf. libewf opens a set that lacks a segment and
// tells so only when asked, so the set is refused then. A chunk whose checksum fails reads
// as a failed sector. An EWF image records no C/H/S and is only read.
#include <libewf.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "stores/backend.h"

namespace {

// Kept in store->container from a successful ewf_attach until ewf_detach, which frees both the
// handle and this record.
struct ewf_state_t {
    libewf_handle_t* handle = nullptr;
};

// Turns a libewf error into one line and uses it up: the error is freed and its pointer reset, so
// the caller can pass the same variable to the next call. A null error gives an empty text to
// one_line_reason.
std::string reason(libewf_error_t** e) {
    char text[4096] = "";
    if (*e != nullptr) {
        libewf_error_backtrace_sprint(*e, text, sizeof text);
        libewf_error_free(e);
    }
    return one_line_reason(text);
}

// Closes the handle only when it was opened, then frees it. A null handle is accepted, so
// ewf_attach can call this whichever step failed. An error from the close is released before the
// free, because both calls report through the same variable.
void free_handle(libewf_handle_t** h, bool opened) {
    libewf_error_t* e = nullptr;
    if (*h == nullptr)
        return;
    if (opened) {
        libewf_handle_close(*h, &e);
        if (e)
            libewf_error_free(&e);
    }
    libewf_handle_free(h, &e);
    if (e)
        libewf_error_free(&e);
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The segment files of the set, as libewf finds them from the first; false with the reason.
bool find_segments(const std::string& path, std::vector<std::string>* names, std::string* why) {
    libewf_error_t* e = nullptr;
    char** found = nullptr;
    int count = 0;
    std::string first = with_directory(path);
    if (libewf_glob(first.c_str(), first.size(), LIBEWF_FORMAT_UNKNOWN, &found, &count, &e) != 1) {
        *why = path + ": " + reason(&e);
        return false;
    }
    // The names are copied because libewf_glob_free releases the array and its strings.
    for (int i = 0; i < count; i++) names->push_back(found[i]);
    libewf_glob_free(found, count, &e);
    if (e)
        libewf_error_free(&e);
    if (names->empty()) {
        *why = path + ": no segment files";
        return false;
    }
    return true;
}

// Gives libewf's running total for the whole handle, not for one sector; ewf_read_sector compares
// it before and after a read.
uint32_t checksum_errors(libewf_handle_t* h) {
    libewf_error_t* e = nullptr;
    uint32_t n = 0;
    if (libewf_handle_get_number_of_checksum_errors(h, &n, &e) != 1 && e)
        libewf_error_free(&e);
    return n;
}

// Each step runs only while ok holds, and the first failure sets the reason and falls through to a
// single cleanup. The descriptor, sizes and container go into the store only once every check has
// passed.
bool ewf_attach(backing_store_t* store, const store_source_t& source, std::string* why) {
    int fd = source.fd;
    const store_config_t& cfg = source.cfg;
    std::vector<std::string> names;
    libewf_handle_t* h = nullptr;
    libewf_error_t* e = nullptr;
    bool opened = false;
    bool ok = find_segments(store->path, &names, why);
    // Each segment found is vetted before libewf opens it, since the names come from a search and
    // not from the user. The role counts from 1: the first of three files is "segment 1 of 3".
    for (size_t i = 0; ok && i < names.size(); i++) {
        ok = openable_part(store->path, names[i], why);
        if (ok)
            add_store_file(
                store, names[i],
                "segment " + std::to_string(i + 1) + " of " + std::to_string(names.size()));
    }
    if (ok && libewf_handle_initialize(&h, &e) != 1) {
        *why = store->path + ": " + reason(&e);
        ok = false;
    }
    if (ok) {
        // libewf wants an array of char pointers. They point into the strings of names, which must
        // not be changed or resized until the open returns.
        std::vector<char*> list;
        for (std::string& n : names) list.push_back(&n[0]);
        opened = libewf_handle_open(h, list.data(), static_cast<int>(list.size()), LIBEWF_OPEN_READ,
                                    &e) == 1;
        if (!opened) {
            *why = store->path + ": " + reason(&e);
            ok = false;
        }
    }
    if (ok) {
        // Anything but 0 refuses the set: 1 means corrupted segment files, and -1 means that the
        // query itself failed, which may leave an error to free.
        int corrupted = libewf_handle_segment_files_corrupted(h, &e);
        if (corrupted != 0) {
            if (e)
                libewf_error_free(&e);
            *why = store->path +
                   ": the EWF set is incomplete or damaged: a segment file is "
                   "missing or corrupt (libewf found " +
                   std::to_string(names.size()) + ": " + base_name(names.front()) +
                   (names.size() > 1 ? " to " + base_name(names.back()) : std::string()) + ")";
            ok = false;
        }
    }
    size64_t media_bytes = 0;
    uint32_t sector_bytes = 512;
    if (ok && (libewf_handle_get_media_size(h, &media_bytes, &e) != 1 ||
               libewf_handle_get_bytes_per_sector(h, &sector_bytes, &e) != 1)) {
        *why = store->path + ": " + reason(&e);
        ok = false;
    }
    // A sector size given in the configuration replaces the image's own, and must pass the same
    // check below.
    if (ok && cfg.sector_bytes_given)
        sector_bytes = cfg.sector_bytes;
    if (ok && sector_bytes != 512 && sector_bytes != 1024 && sector_bytes != 2048 &&
        sector_bytes != 4096) {
        *why = store->path + ": " + std::to_string(sector_bytes) +
               " bytes per sector (tabulynx reads sectors of 512, 1024, 2048 or 4096 bytes)";
        ok = false;
    }
    if (!ok) {
        // The handle may still be null here, or initialised but not opened; the opened flag tells
        // free_handle which calls are due.
        free_handle(&h, opened);
        close(fd);
        return false;
    }
    ewf_state_t* state = new ewf_state_t;
    state->handle = h;
    store->fd = fd;
    store->sector_bytes = sector_bytes;
    // A last part shorter than a sector is dropped: 1000000 media bytes at 512 give 1953 sectors,
    // and the remaining 64 bytes have no LBA.
    store->total_sectors = media_bytes / sector_bytes;
    store->container = state;
    return true;
}

// Reads one sector at its byte offset in the media, so LBA 63 at 512 bytes per sector is read from
// 32256. A full-length read isn't enough for success: if the total of checksum errors grew
// meanwhile, say from 2 to 3, the sector fails too.
uint8_t ewf_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    ewf_state_t* state = static_cast<ewf_state_t*>(store->container);
    libewf_error_t* e = nullptr;
    uint32_t errors_before = checksum_errors(state->handle);
    ssize_t n = libewf_handle_read_random(state->handle, buffer, store->sector_bytes,
                                          static_cast<off64_t>(lba * store->sector_bytes), &e);
    if (n != static_cast<ssize_t>(store->sector_bytes)) {
        // A short read may come without a libewf error, so the text has a wording of its own for
        // that case.
        store->error = store->path + ": read of sector " + std::to_string(lba) + ": " +
                       (e ? reason(&e) : std::string("a short read"));
        return DISK_RET_EBADTRACK;
    }
    if (e)
        libewf_error_free(&e);
    if (checksum_errors(state->handle) != errors_before) {
        store->error = store->path + ": read of sector " + std::to_string(lba) +
                       ": the chunk's checksum does not match its data";
        return DISK_RET_EBADTRACK;
    }
    return DISK_RET_SUCCESS;
}

// Does nothing to a store without a container, and clears the pointer so that a second call finds
// nothing to free. The store's descriptor isn't closed here.
void ewf_detach(backing_store_t* store) {
    ewf_state_t* state = static_cast<ewf_state_t*>(store->container);
    if (state) {
        free_handle(&state->handle, true);
        delete state;
    }
    store->container = nullptr;
}

bool ewf_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    return refuse_container_write(store, "an EWF image", ewfexport_copy(store->path), status, why);
}

}  // namespace

// EWF version 1 (.E01) and version 2 (.Ex01).
extern const store_backend_t ewf_backend = [] {
    // Operations not set here stay null: with no read_sectors, a run is read sector by sector, and
    // with no write_sector or lock nothing is ever written.
    store_backend_t b;
    b.format = store_format_t::ewf;
    b.key = "ewf";
    b.title = "EWF";
    // The length is given explicitly because the signature ends in a zero byte, which a string
    // length would leave out, counting 7 instead of 8.
    b.head_signatures[0] = {"EVF\x09\x0D\x0A\xFF\x00", 8};
    b.head_signatures[1] = {"EVF2\x0D\x0A\x81\x00", 8};
    b.checks_first_sector = true;
    b.attach = ewf_attach;
    b.detach = ewf_detach;
    b.read_sector = ewf_read_sector;
    b.make_writable = ewf_make_writable;
    return b;
}();
