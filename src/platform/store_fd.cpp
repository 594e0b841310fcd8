// What the image file and block device backends share: sectors at byte offsets of an open
// descriptor, and the reopening for writing at the first write.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/store.h"

uint8_t fd_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    off_t offset = static_cast<off_t>(lba * store->sector_bytes);
    if (pread(store->fd, buffer, store->sector_bytes, offset) !=
        static_cast<ssize_t>(store->sector_bytes))
        return DISK_RET_EBADTRACK;
    return DISK_RET_SUCCESS;
}

// The sector reaches the device before success is told: a power cut cannot lose it.
uint8_t fd_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer) {
    off_t offset = static_cast<off_t>(lba * store->sector_bytes);
    if (pwrite(store->fd, buffer, store->sector_bytes, offset) !=
        static_cast<ssize_t>(store->sector_bytes))
        return DISK_RET_EWRITEFAULT;
    if (fdatasync(store->fd) != 0)
        return DISK_RET_EWRITEFAULT;
    return DISK_RET_SUCCESS;
}

bool fd_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    if (store->opened_for_writing)
        return true;
    int fd = open(store->path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        *status = (err == EACCES || err == EPERM || err == EROFS) ? DISK_RET_EWRITEPROTECT
                                                                  : DISK_RET_ENOTREADY;
        *why = store->path + ": cannot open for writing: " + strerror(err);
        return false;
    }
    close(store->fd);
    store->fd = fd;
    store->opened_for_writing = true;
    return true;
}
