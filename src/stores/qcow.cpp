// The QCOW backend (QEMU's copy-on-write images, versions 1 to 3), read through libqcow, an
// image with a backing file together with its backing chain. A QCOW records no C/H/S and
// is only read.
#include <errno.h>
#include <fcntl.h>
#include <libqcow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "stores/backend.h"

namespace {

// A backing chain longer than this is taken for a loop.
const int PARENTS_MAX = 32;

// Owns the libqcow handles from attach to detach, through store->container. Reads go through the
// first entry, but the others must stay open as long, because libqcow takes what the image lacks
// from the parent linked to it.
struct qcow_state_t {
    std::vector<libqcow_file_t*> chain;  // the image, then its backing file, and so on
};

// Frees the error and leaves *e null, so the variable can go to the next library call and a later
// test of it does not free it twice. Without an error the text stays empty and one_line_reason
// supplies its own phrase.
std::string reason(libqcow_error_t** e) {
    char text[4096] = "";
    if (*e != nullptr) {
        libqcow_error_backtrace_sprint(*e, text, sizeof text);
        libqcow_error_free(e);
    }
    return one_line_reason(text);
}

// Failures to close are dropped, but each error is freed before the next call. The state itself is
// left for the caller to delete.
void free_chain(qcow_state_t* state) {
    libqcow_error_t* e = nullptr;
    for (libqcow_file_t*& f : state->chain) {
        libqcow_file_close(f, &e);
        if (e)
            libqcow_error_free(&e);
        libqcow_file_free(&f, &e);
        if (e)
            libqcow_error_free(&e);
    }
    state->chain.clear();
}

// Returns an open handle that the caller must close and free, or null with the reason in why. A
// failure after the open closes the handle first, then joins the common path that frees it.
libqcow_file_t* open_file(const std::string& path, std::string* why) {
    libqcow_file_t* f = nullptr;
    libqcow_error_t* e = nullptr;
    if (libqcow_file_initialize(&f, &e) != 1) {
        *why = path + ": " + reason(&e);
        return nullptr;
    }
    uint32_t encryption = LIBQCOW_ENCRYPTION_METHOD_NONE;
    if (libqcow_file_open(f, path.c_str(), LIBQCOW_OPEN_READ, &e) != 1) {
        *why = path + ": " + reason(&e);
    } else if (libqcow_file_get_encryption_method(f, &encryption, &e) != 1) {
        *why = path + ": " + reason(&e);
        libqcow_file_close(f, &e);
    } else if (encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) {
        *why = path + ": an encrypted QCOW image (tabulynx reads no encrypted images)";
        libqcow_file_close(f, &e);
    } else {
        return f;
    }
    if (e)
        libqcow_error_free(&e);
    libqcow_file_free(&f, &e);
    if (e)
        libqcow_error_free(&e);
    return nullptr;
}

// The backing file an image names, beside it unless the name is absolute; empty when it
// names none (then why stays empty) or on an error (then why tells it).
std::string backing_path(const std::string& child, libqcow_file_t* f, std::string* why) {
    libqcow_error_t* e = nullptr;
    size_t size = 0;
    int has = libqcow_file_get_utf8_backing_filename_size(f, &size, &e);
    // The size counts the terminating zero, so 1 means an empty name, treated as none. Only a
    // negative result is an error.
    if (has != 1 || size <= 1) {
        if (has < 0)
            *why = child + ": " + reason(&e);
        return "";
    }
    if (size > 4096) {
        *why = child + ": a backing file name of " + std::to_string(size) + " bytes";
        return "";
    }
    // The spare zero byte keeps the name terminated when it is turned into a string.
    std::vector<uint8_t> name(size + 1, 0);
    if (libqcow_file_get_utf8_backing_filename(f, name.data(), size, &e) != 1) {
        *why = child + ": " + reason(&e);
        return "";
    }
    return beside(child, reinterpret_cast<const char*>(name.data()));
}

// Whether a backing file is a QCOW image too (libqcow follows no other).
bool backing_is_qcow(const std::string& path, std::string* why) {
    // This descriptor serves only to look at the signature; libqcow later opens the file by its
    // path.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    store_format_t format = store_format_t::raw;
    bool read = fd >= 0 && fstat(fd, &st) == 0 &&
                recognise_image_fd(fd, static_cast<uint64_t>(st.st_size), &format);
    if (fd >= 0)
        close(fd);
    if (!read) {
        *why = path + ": cannot be read";
        return false;
    }
    if (format != store_format_t::qcow) {
        *why = path + ": a " + std::string(format_title(format)) +
               " image, and libqcow follows only QCOW backing files (qemu-img convert -O qcow2 "
               "makes one image of the chain)";
        return false;
    }
    return true;
}

// Opens the image, then follows backing names until a file names none, linking each parent to its
// child. It takes over source.fd either way: kept in the store on success, closed on failure.
bool qcow_attach(backing_store_t* store, const store_source_t& source, std::string* why) {
    int fd = source.fd;
    const store_config_t& cfg = source.cfg;
    qcow_state_t* state = new qcow_state_t;
    libqcow_error_t* e = nullptr;
    libqcow_file_t* f = open_file(store->path, why);
    bool ok = f != nullptr;
    if (ok)
        state->chain.push_back(f);
    std::string path = store->path;
    while (ok) {
        // An empty parent is judged by whether why is empty, so text from an earlier step must not
        // remain.
        why->clear();
        std::string parent = backing_path(path, state->chain.back(), why);
        if (parent.empty()) {
            ok = why->empty();
            break;
        }
        // The chain includes the image itself: at 33 entries it holds 32 backing files, and one
        // more is refused. This also ends a chain that leads back to itself.
        if (static_cast<int>(state->chain.size()) > PARENTS_MAX) {
            *why = store->path + ": more than 32 backing files in a chain (a loop?)";
            ok = false;
            break;
        }
        // The folder test comes before the file is opened, and is made against the file that names
        // it, not against the first image.
        if (!openable_part(path, parent, why) || !backing_is_qcow(parent, why)) {
            *why = store->path + ": backing file " + *why;
            ok = false;
            break;
        }
        add_store_file(store, parent, "backing file");
        libqcow_file_t* p = open_file(parent, why);
        if (p == nullptr) {
            *why = store->path + ": backing file " + *why;
            ok = false;
            break;
        }
        libqcow_file_t* child = state->chain.back();
        // Added before it is linked, so that if linking fails free_chain still releases it.
        state->chain.push_back(p);
        if (libqcow_file_set_parent_file(child, p, &e) != 1) {
            *why = store->path + ": backing file " + parent + ": " + reason(&e);
            ok = false;
            break;
        }
        // The next relative name is resolved from this backing file's folder, not the image's.
        path = parent;
    }
    size64_t media_bytes = 0;
    // The size is the image's own; a backing file may be smaller or larger.
    if (ok && libqcow_file_get_media_size(state->chain[0], &media_bytes, &e) != 1) {
        *why = store->path + ": " + reason(&e);
        ok = false;
    }
    if (!ok) {
        free_chain(state);
        delete state;
        close(fd);
        return false;
    }
    store->fd = fd;
    // The image states no sector size, so 512 is assumed unless the configuration gives one.
    store->sector_bytes = cfg.sector_bytes_given ? cfg.sector_bytes : 512;
    store->total_sectors = media_bytes / store->sector_bytes;
    store->container = state;
    return true;
}

// Reads one sector at its byte offset in the guest disk, so lba 3 at 512 bytes starts at 1536.
// Anything but a full sector fails, with the reason in store->error.
uint8_t qcow_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    qcow_state_t* state = static_cast<qcow_state_t*>(store->container);
    libqcow_error_t* e = nullptr;
    ssize_t n =
        libqcow_file_read_buffer_at_offset(state->chain[0], buffer, store->sector_bytes,
                                           static_cast<off64_t>(lba * store->sector_bytes), &e);
    if (n == static_cast<ssize_t>(store->sector_bytes))
        return DISK_RET_SUCCESS;
    store->error = store->path + ": read of sector " + std::to_string(lba) + ": " +
                   (e ? reason(&e) : std::string("a short read"));
    return DISK_RET_EBADTRACK;
}

// Releases only what libqcow holds; store->fd is not closed here. Clearing container lets a second
// call do nothing.
void qcow_detach(backing_store_t* store) {
    qcow_state_t* state = static_cast<qcow_state_t*>(store->container);
    if (state) {
        free_chain(state);
        delete state;
    }
    store->container = nullptr;
}

bool qcow_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    return refuse_container_write(store, "a QCOW image", qemu_img_copy(store->path), status, why);
}

}  // namespace

// Has no write_sector or lock of its own, since make_writable refuses before either is needed.
extern const store_backend_t qcow_backend = [] {
    store_backend_t b;
    b.format = store_format_t::qcow;
    b.key = "qcow";
    b.alias = "qcow2";
    b.title = "QCOW";
    // Versions 1 to 3 share these four bytes; the version number comes after them.
    b.head_signatures[0] = {"QFI\xFB", 4};
    b.checks_first_sector = true;
    b.attach = qcow_attach;
    b.detach = qcow_detach;
    b.read_sector = qcow_read_sector;
    b.make_writable = qcow_make_writable;
    return b;
}();
