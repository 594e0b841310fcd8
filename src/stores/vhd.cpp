// The VHD backend (Virtual PC, Virtual Server, Hyper-V's first format): fixed, dynamic and
// differencing images, read through libvhdi, a differencing one with its parents. The
// footer's C/H/S is the drive's recorded geometry. A fixed VHD is raw sectors followed by
// its footer, so it is writable: sectors go to its data area, never to the footer. The
// libvhdi handling here serves the VHDX backend too.
#include <errno.h>
#include <libvhdi.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "stores/backend.h"

namespace {

const size_t FOOTER_BYTES = 512;
// A differencing chain longer than this is taken for a loop.
const int PARENTS_MAX = 32;

struct vhdi_state_t {
    std::vector<libvhdi_file_t*> chain;  // the image, then its parent, its parent's parent...
    bool fixed = false;
    uint64_t data_bytes = 0;  // a fixed image's sectors: the file less its footer
};

std::string reason(libvhdi_error_t** e) {
    char text[4096] = "";
    if (*e != nullptr) {
        libvhdi_error_backtrace_sprint(*e, text, sizeof text);
        libvhdi_error_free(e);
    }
    return one_line_reason(text);
}

void free_chain(vhdi_state_t* state) {
    libvhdi_error_t* e = nullptr;
    for (libvhdi_file_t*& f : state->chain) {
        libvhdi_file_close(f, &e);
        if (e)
            libvhdi_error_free(&e);
        libvhdi_file_free(&f, &e);
        if (e)
            libvhdi_error_free(&e);
    }
    state->chain.clear();
}

// Opens one file of the chain; null with the reason.
libvhdi_file_t* open_file(const std::string& path, std::string* why) {
    libvhdi_file_t* f = nullptr;
    libvhdi_error_t* e = nullptr;
    if (libvhdi_file_initialize(&f, &e) != 1) {
        *why = path + ": " + reason(&e);
        return nullptr;
    }
    if (libvhdi_file_open(f, path.c_str(), LIBVHDI_OPEN_READ, &e) != 1) {
        *why = path + ": " + reason(&e);
        libvhdi_file_free(&f, &e);
        if (e)
            libvhdi_error_free(&e);
        return nullptr;
    }
    return f;
}

// The parent that a differencing image names, where it lies here: its name beside the
// child (a VHD names its parent as the Windows machine saw it).
std::string parent_path(const std::string& child, libvhdi_file_t* f, std::string* why) {
    libvhdi_error_t* e = nullptr;
    size_t size = 0;
    if (libvhdi_file_get_utf8_parent_filename_size(f, &size, &e) != 1 || size == 0 || size > 4096) {
        *why = child + ": a differencing image that names no parent";
        if (e)
            *why += ": " + reason(&e);
        return "";
    }
    std::vector<uint8_t> name(size + 1, 0);
    if (libvhdi_file_get_utf8_parent_filename(f, name.data(), size, &e) != 1) {
        *why = child + ": " + reason(&e);
        return "";
    }
    std::string path = parent_beside(child, reinterpret_cast<const char*>(name.data()));
    if (path.empty())
        *why = child + ": a differencing image that names no parent";
    return path;
}

}  // namespace

bool vhd_footer_geometry(const uint8_t* footer, chs_counts_t* g) {
    if (memcmp(footer, "conectix", 8) != 0)
        return false;
    chs_counts_t found = {static_cast<uint32_t>(footer[56] << 8 | footer[57]), footer[58],
                          footer[59]};
    if (!recorded_chs_usable(found))
        return false;
    *g = found;
    return true;
}

namespace {

// Opens the image and, for a differencing one, each parent in turn, into the state's chain.
// False, with the reason in why, when one cannot be opened or the chain is too long.
bool open_chain(backing_store_t* store, vhdi_state_t* state, std::string* why) {
    std::string path = store->path;
    libvhdi_file_t* f = open_file(path, why);
    libvhdi_error_t* e = nullptr;
    if (f == nullptr)
        return false;
    state->chain.push_back(f);
    uint32_t disk_type = 0;
    while (true) {
        libvhdi_file_t* child = state->chain.back();
        if (libvhdi_file_get_disk_type(child, &disk_type, &e) != 1) {
            *why = path + ": " + reason(&e);
            return false;
        }
        if (state->chain.size() == 1)
            state->fixed = disk_type == LIBVHDI_DISK_TYPE_FIXED;
        if (disk_type != LIBVHDI_DISK_TYPE_DIFFERENTIAL)
            return true;
        if (static_cast<int>(state->chain.size()) > PARENTS_MAX) {
            *why = store->path + ": more than 32 differencing images in a chain (a loop?)";
            return false;
        }
        std::string parent = parent_path(path, child, why);
        if (parent.empty() || !openable_part(path, parent, why)) {
            *why = store->path + ": parent " + *why;
            return false;
        }
        add_store_file(store, parent, "parent");
        libvhdi_file_t* p = open_file(parent, why);
        if (p == nullptr) {
            *why = store->path + ": parent " + *why;
            return false;
        }
        state->chain.push_back(p);
        if (libvhdi_file_set_parent_file(child, p, &e) != 1) {
            *why = store->path + ": parent " + parent + ": " + reason(&e);
            return false;
        }
        path = parent;
    }
}

// The drive's size in bytes and its sector size (a VHDX's own, or the one the machine file
// gives). False, with the reason in why, when either cannot be read or the sector size is not
// one the tool reads.
bool read_media_shape(const backing_store_t* store, const vhdi_state_t* state,
                      const store_config_t& cfg, bool vhdx, size64_t* media_bytes,
                      uint32_t* sector_bytes, std::string* why) {
    libvhdi_error_t* e = nullptr;
    if (libvhdi_file_get_media_size(state->chain[0], media_bytes, &e) != 1) {
        *why = store->path + ": " + reason(&e);
        return false;
    }
    if (vhdx && libvhdi_file_get_bytes_per_sector(state->chain[0], sector_bytes, &e) != 1) {
        *why = store->path + ": " + reason(&e);
        return false;
    }
    if (cfg.sector_bytes_given)
        *sector_bytes = cfg.sector_bytes;
    if (*sector_bytes != 512 && *sector_bytes != 1024 && *sector_bytes != 2048 &&
        *sector_bytes != 4096) {
        *why = store->path + ": " + std::to_string(*sector_bytes) +
               " bytes per sector (tabulynx reads sectors of 512, 1024, 2048 or 4096 bytes)";
        return false;
    }
    return true;
}

// A VHD's geometry as its footer records it: the footer at the end; a dynamic image's copy at
// the start when the end is lost.
void read_footer_geometry(backing_store_t* store, const vhdi_state_t* state, int fd,
                          uint64_t file_bytes) {
    uint8_t footer[FOOTER_BYTES];
    bool found = file_bytes >= FOOTER_BYTES &&
                 pread(fd, footer, FOOTER_BYTES, static_cast<off_t>(file_bytes - FOOTER_BYTES)) ==
                     static_cast<ssize_t>(FOOTER_BYTES) &&
                 vhd_footer_geometry(footer, &store->recorded_physical);
    if (!found && !state->fixed)
        found = pread(fd, footer, FOOTER_BYTES, 0) == static_cast<ssize_t>(FOOTER_BYTES) &&
                vhd_footer_geometry(footer, &store->recorded_physical);
    store->has_recorded_physical = found;
}

}  // namespace

bool vhdi_attach(backing_store_t* store, const store_source_t& source, bool vhdx,
                 std::string* why) {
    int fd = source.fd;
    vhdi_state_t* state = new vhdi_state_t;
    size64_t media_bytes = 0;
    uint32_t sector_bytes = 512;
    bool ok = open_chain(store, state, why) &&
              read_media_shape(store, state, source.cfg, vhdx, &media_bytes, &sector_bytes, why);
    off_t end = ok ? lseek(fd, 0, SEEK_END) : 0;
    if (ok && end < 0) {
        *why = store->path + ": " + strerror(errno);
        ok = false;
    }
    if (!ok) {
        free_chain(state);
        delete state;
        close(fd);
        return false;
    }
    store->fd = fd;
    store->sector_bytes = sector_bytes;
    store->total_sectors = media_bytes / sector_bytes;
    store->container = state;
    uint64_t file_bytes = static_cast<uint64_t>(end);
    if (state->fixed && file_bytes >= FOOTER_BYTES)
        state->data_bytes = file_bytes - FOOTER_BYTES;
    if (!vhdx)
        read_footer_geometry(store, state, fd, file_bytes);
    return true;
}

uint8_t vhdi_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    vhdi_state_t* state = static_cast<vhdi_state_t*>(store->container);
    libvhdi_error_t* e = nullptr;
    ssize_t n =
        libvhdi_file_read_buffer_at_offset(state->chain[0], buffer, store->sector_bytes,
                                           static_cast<off64_t>(lba * store->sector_bytes), &e);
    if (n == static_cast<ssize_t>(store->sector_bytes))
        return DISK_RET_SUCCESS;
    store->error = store->path + ": read of sector " + std::to_string(lba) + ": " +
                   (e ? reason(&e) : std::string("a short read"));
    return DISK_RET_EBADTRACK;
}

void vhdi_detach(backing_store_t* store) {
    vhdi_state_t* state = static_cast<vhdi_state_t*>(store->container);
    if (state) {
        free_chain(state);
        delete state;
    }
    store->container = nullptr;
}

namespace {

bool vhd_attach(backing_store_t* store, const store_source_t& source, std::string* why) {
    return vhdi_attach(store, source, false, why);
}

// A fixed image's sector goes where a raw image's would; the footer after the data area is
// out of reach, as the end of an image is.
uint8_t vhd_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer) {
    vhdi_state_t* state = static_cast<vhdi_state_t*>(store->container);
    if (!state->fixed || (lba + 1) * store->sector_bytes > state->data_bytes)
        return DISK_RET_EBADTRACK;
    return fd_write_sector(store, lba, buffer);
}

bool vhd_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    vhdi_state_t* state = static_cast<vhdi_state_t*>(store->container);
    if (!state->fixed)
        return refuse_container_write(store, "a dynamic or differencing VHD image",
                                      qemu_img_copy(store->path), status, why);
    return fd_make_writable(store, status, why);
}

bool vhd_lock(backing_store_t* store, std::string* why) {
    vhdi_state_t* state = static_cast<vhdi_state_t*>(store->container);
    return !state->fixed || fd_lock(store, why);
}

void vhd_end_writes(backing_store_t* store, kernel_sync_t*) {
    fd_end_writes(store);
}

}  // namespace

// A dynamic or differencing VHD starts with a copy of its footer; a fixed one has the footer
// alone, in its last 512 bytes.
extern const store_backend_t vhd_backend = [] {
    store_backend_t b;
    b.format = store_format_t::vhd;
    b.key = "vhd";
    b.title = "VHD";
    b.head_signatures[0] = {"conectix", 8};
    b.tail_signatures[0] = {"conectix", 8};
    b.checks_first_sector = true;
    b.attach = vhd_attach;
    b.detach = vhdi_detach;
    b.read_sector = vhdi_read_sector;
    b.write_sector = vhd_write_sector;
    b.make_writable = vhd_make_writable;
    b.lock = vhd_lock;
    b.end_writes = vhd_end_writes;
    return b;
}();
