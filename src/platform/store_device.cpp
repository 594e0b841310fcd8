// The block device backend: a whole disk, whose size and logical sector size the kernel tells.
#include <errno.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "platform/internal.h"
#include "platform/store.h"

bool block_device_attach(backing_store_t* store, int fd, uint8_t* status, std::string* why) {
    uint64_t bytes = 0;
    int logical_bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0 || ioctl(fd, BLKSSZGET, &logical_bytes) != 0) {
        int err = errno;
        close(fd);
        *status = DISK_RET_ENOTREADY;
        *why = store->path + ": " + strerror(err) + drive_path_note(err);
        return false;
    }
    store->kind = store_block_device_c;
    store->fd = fd;
    store->sector_bytes = static_cast<uint32_t>(logical_bytes);
    store->total_sectors = bytes / store->sector_bytes;
    return true;
}
