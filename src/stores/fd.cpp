// What the image file and block device backends share: sectors at byte offsets of an open
// descriptor (through an aligned buffer when the device is read with O_DIRECT), the reopening
// for writing at the first write, and the write lock.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "stores/backend.h"

namespace {

// udev takes a shared lock for a moment while it probes a disk that changed: a lock held
// that long is waited for, one held by a program at work is not.
const int LOCK_TRIES = 20;
const long LOCK_RETRY_NS = 50L * 1000 * 1000;

std::string sector_error(const backing_store_t* store, const char* what, uint64_t lba, int err) {
    return store->path + ": " + what + " of sector " + std::to_string(lba) + ": " + strerror(err);
}

// The kernel refused a direct transfer: go on with buffered ones.
void stop_direct(backing_store_t* store) {
    int flags = fcntl(store->fd, F_GETFL);
    if (flags >= 0)
        fcntl(store->fd, F_SETFL, flags & ~O_DIRECT);
    posix_fadvise(store->fd, 0, 0, POSIX_FADV_RANDOM);
    store->direct = false;
}

bool whole(ssize_t n, const backing_store_t* store) {
    return n == static_cast<ssize_t>(store->sector_bytes);
}

void pause_before_retry() {
    struct timespec t = {0, LOCK_RETRY_NS};
    nanosleep(&t, nullptr);
}

// Takes flock(LOCK_EX) on the image or whole disk without waiting for a program that holds it.
bool take_lock(backing_store_t* store, std::string* why) {
    int fd = store->fd;
    const std::string& name = store->whole_disk.empty() ? store->path : store->whole_disk;
    if (!store->whole_disk.empty()) {
        fd = open(store->whole_disk.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *why = name + ": cannot open the whole disk to lock it: " + strerror(errno);
            return false;
        }
    }
    int err = 0;
    for (int i = 0; i < LOCK_TRIES; i++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            store->locked = true;
            if (fd != store->fd)
                store->lock_fd = fd;
            return true;
        }
        err = errno;
        if (err != EWOULDBLOCK)
            break;
        pause_before_retry();
    }
    if (fd != store->fd)
        close(fd);
    if (err == EWOULDBLOCK)
        *why = name + " is locked by another program (flock); nothing is written while it holds it";
    else
        *why = name + ": cannot lock it for writing: " + strerror(err);
    return false;
}

}  // namespace

uint8_t fd_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    off_t offset = static_cast<off_t>(lba * store->sector_bytes);
    if (store->direct) {
        ssize_t n = pread(store->fd, store->aligned, store->sector_bytes, offset);
        if (whole(n, store)) {
            memcpy(buffer, store->aligned, store->sector_bytes);
            return DISK_RET_SUCCESS;
        }
        if (n >= 0 || errno != EINVAL) {
            if (n < 0)
                store->error = sector_error(store, "read", lba, errno);
            return DISK_RET_EBADTRACK;
        }
        stop_direct(store);
    }
    ssize_t n = pread(store->fd, buffer, store->sector_bytes, offset);
    if (!whole(n, store)) {
        if (n < 0)
            store->error = sector_error(store, "read", lba, errno);
        return DISK_RET_EBADTRACK;
    }
    return DISK_RET_SUCCESS;
}

// The sector reaches the device before success is told: a power cut cannot lose it.
uint8_t fd_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer) {
    off_t offset = static_cast<off_t>(lba * store->sector_bytes);
    ssize_t n = -1;
    if (store->direct) {
        memcpy(store->aligned, buffer, store->sector_bytes);
        n = pwrite(store->fd, store->aligned, store->sector_bytes, offset);
        if (n < 0 && errno == EINVAL)
            stop_direct(store);
    }
    if (!store->direct)
        n = pwrite(store->fd, buffer, store->sector_bytes, offset);
    if (!whole(n, store)) {
        if (n < 0)
            store->error = sector_error(store, "write", lba, errno);
        else
            store->error = store->path + ": write of sector " + std::to_string(lba) + ": only " +
                           std::to_string(n) + " bytes written";
        return DISK_RET_EWRITEFAULT;
    }
    if (fdatasync(store->fd) != 0) {
        store->error = sector_error(store, "flush", lba, errno);
        return DISK_RET_EWRITEFAULT;
    }
    return DISK_RET_SUCCESS;
}

bool fd_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    if (store->lock_refused) {
        *status = DISK_RET_ENOTREADY;
        why->clear();
        return false;
    }
    if (!store->opened_for_writing) {
        int fd = open(store->path.c_str(), O_RDWR | O_CLOEXEC | (store->direct ? O_DIRECT : 0));
        if (fd < 0 && store->direct && errno == EINVAL) {
            fd = open(store->path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                store->direct = false;
                posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
            }
        }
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
    }
    if (!store->locked && !take_lock(store, why)) {
        store->lock_refused = true;
        *status = DISK_RET_ENOTREADY;
        return false;
    }
    return true;
}

void fd_end_writes(backing_store_t* store) {
    if (store->locked)
        flock(store->lock_fd >= 0 ? store->lock_fd : store->fd, LOCK_UN);
    if (store->lock_fd >= 0)
        close(store->lock_fd);
    store->lock_fd = -1;
    store->locked = false;
    store->lock_refused = false;
}

void fd_detach(backing_store_t* store) {
    if (store->lock_fd >= 0)
        close(store->lock_fd);
    if (store->fd >= 0)
        close(store->fd);
    free(store->aligned);
}
