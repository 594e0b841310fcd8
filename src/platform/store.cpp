// The choice of a drive's backing store, made once when it is attached, and the calls that
// pass each request on to the backend chosen.
#include "platform/store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/internal.h"

namespace {

bool is_disk_like(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

bool refuse(uint8_t* status, std::string* why, const std::string& text) {
    *status = DISK_RET_ENOTREADY;
    *why = text;
    return false;
}

uint8_t counted_write(backing_store_t* store, uint8_t status) {
    if (status == DISK_RET_SUCCESS)
        store->sectors_written++;
    return status;
}

}  // namespace

const char* drive_path_note(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return " (reading a disk needs root or the disk group)";
        default:
            return "";
    }
}

bool store_attach(const drive_config_t& cfg, backing_store_t* store, uint8_t* status,
                  std::string* why) {
    *store = backing_store_t();
    if (cfg.memory != nullptr) {
        memory_attach(store, cfg.memory, cfg.memory_bytes, cfg.sector_size);
        return true;
    }
    const std::string& path = cfg.image;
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
    if (S_ISBLK(st.st_mode))
        return block_device_attach(store, fd, status, why);
    image_file_attach(store, fd, static_cast<uint64_t>(st.st_size), cfg.sector_size);
    return true;
}

void store_detach(backing_store_t* store) {
    fd_detach(store);
    *store = backing_store_t();
}

bool store_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    switch (store->kind) {
        case store_image_file_c:
        case store_block_device_c:
            return fd_make_writable(store, status, why);
        case store_memory_c:
            return true;
        default:
            *status = DISK_RET_ENOTREADY;
            *why = "nothing to write to";
            return false;
    }
}

void store_end_writes(backing_store_t* store) {
    if (store->kind == store_image_file_c || store->kind == store_block_device_c)
        fd_end_writes(store);
    store->sectors_written = 0;
}

uint8_t store_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    switch (store->kind) {
        case store_image_file_c:
        case store_block_device_c:
            return fd_read_sector(store, lba, buffer);
        case store_memory_c:
            return memory_read_sector(store, lba, buffer);
        default:
            return DISK_RET_ENOTREADY;
    }
}

uint8_t store_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer) {
    switch (store->kind) {
        case store_image_file_c:
        case store_block_device_c:
            return counted_write(store, fd_write_sector(store, lba, buffer));
        case store_memory_c:
            return counted_write(store, memory_write_sector(store, lba, buffer));
        default:
            return DISK_RET_ENOTREADY;
    }
}
