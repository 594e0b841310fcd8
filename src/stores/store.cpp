// The registry of the backends, the choice of a drive's backend, made once when it is
// attached, and the calls that pass each request on to the backend chosen.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "stores/backend.h"
#include "stores/stores.h"

// The backends, each defined in its own file. A new one is its file and its line here (and
// its format's name in store_format_t). The order is the one a machine file's error lists
// their names in.
extern const store_backend_t image_file_backend;
extern const store_backend_t block_device_backend;
extern const store_backend_t memory_backend;
extern const store_backend_t split_raw_backend;
extern const store_backend_t vhd_backend;
extern const store_backend_t vhdx_backend;
extern const store_backend_t vmdk_backend;
extern const store_backend_t qcow_backend;
extern const store_backend_t ewf_backend;

const std::vector<const store_backend_t*>& store_backends() {
    static const std::vector<const store_backend_t*> backends = {
        &image_file_backend, &block_device_backend, &memory_backend,
        &split_raw_backend,  &vhd_backend,          &vhdx_backend,
        &vmdk_backend,       &qcow_backend,         &ewf_backend,
    };
    return backends;
}

namespace {

bool is_disk_like(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

bool refuse(uint8_t* status, std::string* why, const std::string& text) {
    *status = DISK_RET_ENOTREADY;
    *why = text;
    return false;
}

// An image file (or a block device the machine file gives a container format) attached
// by its format: the one the machine file names, else the one its content names; raw
// content named as a first segment (disk.001, disk.aa) whose further segments lie beside it,
// or an image with segments the machine file names, is a split raw image.
bool attach_by_format(const store_config_t& cfg, backing_store_t* store, int fd,
                      uint64_t size_bytes, uint8_t* status, std::string* why) {
    store_format_t format = cfg.format;
    // Segments that the machine file names make a split raw image, whatever the first holds.
    if (!cfg.segments.empty())
        format = store_format_t::split;
    if (format == store_format_t::automatic) {
        if (!recognise_image_fd(fd, size_bytes, &format))
            format = store_format_t::raw;
        if (format == store_format_t::raw && split_raw_segment_count(cfg) > 1)
            format = store_format_t::split;
    }
    const store_backend_t* backend = store_backend_of(format);
    std::string reason;
    bool attached = backend->attach(store, {cfg, fd, size_bytes}, &reason);
    if (attached)
        store->backend = backend;
    // A container whose first sector its library cannot read is damaged: the drive's first
    // read would fail anyway, and the library's reason tells why.
    if (attached && backend->checks_first_sector && store->total_sectors > 0) {
        std::vector<uint8_t> first(store->sector_bytes);
        if (store_read_sector(store, 0, first.data()) != DISK_RET_SUCCESS) {
            reason = store->error.empty() ? store->path + ": its first sector cannot be read"
                                          : store->error;
            store_detach(store);
            attached = false;
        }
    }
    if (!attached) {
        std::string path = store->path;
        *store = backing_store_t();
        store->path = path;
        return refuse(status, why, reason);
    }
    return true;
}

// Lists the image or device itself first in the store's files, before the ones its backend
// added (a VMDK whose descriptor names the file itself as its extent is listed once).
void list_image_first(backing_store_t* store, const struct stat& st) {
    store_file_t f;
    f.path = store->path;
    f.device = static_cast<uint64_t>(st.st_dev);
    f.inode = static_cast<uint64_t>(st.st_ino);
    f.block_device = S_ISBLK(st.st_mode);
    f.device_number = f.block_device ? static_cast<uint64_t>(st.st_rdev) : 0;
    f.bytes = f.block_device ? store->total_sectors * store->sector_bytes
                             : static_cast<uint64_t>(st.st_size);
    f.role = f.block_device ? "device" : "image";
    std::vector<store_file_t> files = {f};
    for (store_file_t& other : store->files) {
        if (other.device == f.device && other.inode == f.inode) {
            // The first segment of a split image keeps its role.
            if (store->files.size() > 1)
                files[0].role = other.role;
            continue;
        }
        files.push_back(other);
    }
    store->files.swap(files);
}

}  // namespace

const store_backend_t* store_backend_of(store_format_t format) {
    for (const store_backend_t* b : store_backends())
        if (b->key != nullptr && b->format == format)
            return b;
    return nullptr;
}

std::vector<store_format_name_t> store_format_names() {
    std::vector<store_format_name_t> names = {{"auto", store_format_t::automatic}};
    for (const store_backend_t* b : store_backends()) {
        if (b->key != nullptr)
            names.push_back({b->key, b->format});
        if (b->alias != nullptr)
            names.push_back({b->alias, b->format});
    }
    return names;
}

const char* drive_path_note(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return " (reading a disk needs root or the disk group)";
        default:
            return "";
    }
}

bool store_attach(const store_config_t& cfg, backing_store_t* store, uint8_t* status,
                  std::string* why) {
    *store = backing_store_t();
    if (cfg.memory != nullptr) {
        memory_backend.attach(store, {cfg, -1, cfg.memory_bytes}, why);
        store->backend = &memory_backend;
        return true;
    }
    const std::string& path = cfg.path;
    store->path = path;
    // Anything but an image file or a block device is refused before it is opened: opening a
    // pipe or a terminal could wait forever.
    struct stat before;
    if (stat(path.c_str(), &before) == 0 && !is_disk_like(before))
        return refuse(status, why, path + ": not a disk image or block device");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        return refuse(status, why, path + ": " + strerror(err) + drive_path_note(err));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !is_disk_like(st)) {
        close(fd);
        return refuse(status, why, path + ": not a disk image or block device");
    }
    store->file_device = static_cast<uint64_t>(st.st_dev);
    store->file_inode = static_cast<uint64_t>(st.st_ino);
    store->is_block_device = S_ISBLK(st.st_mode);
    if (S_ISBLK(st.st_mode) && cfg.segments.empty() &&
        (cfg.format == store_format_t::automatic || cfg.format == store_format_t::raw)) {
        if (!block_device_backend.attach(store, {cfg, fd, 0}, why)) {
            *status = DISK_RET_ENOTREADY;
            return false;
        }
        store->backend = &block_device_backend;
        list_image_first(store, st);
        return true;
    }
    uint64_t size_bytes = static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode))
        size_bytes = static_cast<uint64_t>(lseek(fd, 0, SEEK_END));
    if (!attach_by_format(cfg, store, fd, size_bytes, status, why))
        return false;
    list_image_first(store, st);
    return true;
}

bool store_media_bytes(const store_config_t& cfg, uint64_t* bytes) {
    if (cfg.format == store_format_t::raw || cfg.memory != nullptr)
        return true;
    if (cfg.format == store_format_t::automatic && cfg.segments.empty()) {
        int fd = open(cfg.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return true;
        store_format_t format = store_format_t::raw;
        bool read = recognise_image_fd(fd, *bytes, &format);
        close(fd);
        if (!read || (format == store_format_t::raw && split_raw_segment_count(cfg) < 2))
            return true;
    }
    backing_store_t probe;
    uint8_t status = DISK_RET_SUCCESS;
    std::string why;
    if (!store_attach(cfg, &probe, &status, &why))
        return false;
    *bytes = probe.total_sectors * probe.sector_bytes;
    store_detach(&probe);
    return true;
}

void store_detach(backing_store_t* store) {
    if (store->backend != nullptr && store->backend->detach != nullptr)
        store->backend->detach(store);
    fd_detach(store);
    *store = backing_store_t();
}

bool store_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    if (store->backend == nullptr) {
        *status = DISK_RET_ENOTREADY;
        *why = "nothing to write to";
        return false;
    }
    return store->backend->make_writable(store, status, why);
}

bool store_lock_for_writes(backing_store_t* store, std::string* why) {
    if (store->backend == nullptr || store->backend->lock == nullptr)
        return true;
    return store->backend->lock(store, why);
}

std::vector<store_file_t> store_files(const backing_store_t& store) {
    return store.files;
}

bool store_keeps_writes(const backing_store_t& store) {
    return store.backend != nullptr && store.backend->keeps_writes;
}

std::vector<std::string> store_partitions_in_use(const backing_store_t& store) {
    if (store.backend == nullptr || store.backend->partitions_in_use == nullptr)
        return {};
    return store.backend->partitions_in_use(store);
}

void store_end_writes(backing_store_t* store, kernel_sync_t* sync) {
    if (store->backend != nullptr && store->backend->end_writes != nullptr)
        store->backend->end_writes(store, sync);
    store->lock_refused = false;
    store->sectors_written = 0;
}

uint8_t store_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    if (store->backend == nullptr)
        return DISK_RET_ENOTREADY;
    return store->backend->read_sector(store, lba, buffer);
}

uint8_t store_read_sectors(backing_store_t* store, uint64_t lba, uint32_t count, uint8_t* buffer,
                           uint32_t* done) {
    *done = 0;
    if (store->backend == nullptr)
        return DISK_RET_ENOTREADY;
    if (count > 1 && store->backend->read_sectors != nullptr &&
        store->backend->read_sectors(store, lba, count, buffer) == DISK_RET_SUCCESS) {
        *done = count;
        return DISK_RET_SUCCESS;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint8_t status = store->backend->read_sector(
            store, lba + i, buffer + static_cast<size_t>(i) * store->sector_bytes);
        if (status != DISK_RET_SUCCESS)
            return status;
        *done = i + 1;
    }
    return DISK_RET_SUCCESS;
}

uint8_t store_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer) {
    if (store->backend == nullptr || store->backend->write_sector == nullptr)
        return DISK_RET_ENOTREADY;
    uint8_t status = store->backend->write_sector(store, lba, buffer);
    if (status == DISK_RET_SUCCESS)
        store->sectors_written++;
    return status;
}
