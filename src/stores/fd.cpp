// What the image file and block device backends share: sectors at byte offsets of an open
// descriptor (through an aligned buffer when the device is read with O_DIRECT), the reopening
// for writing at the first write, and the write lock.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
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

// flock(LOCK_EX) on fd, waiting only for a lock held as long as udev holds one.
int lock_briefly(int fd) {
    for (int i = 0; i < LOCK_TRIES; i++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK)
            return errno;
        pause_before_retry();
    }
    return EWOULDBLOCK;
}

std::string lock_refusal(const std::string& name, int err) {
    if (err == EWOULDBLOCK)
        return name + " is locked by another program (flock); nothing is written while it holds it";
    return name + ": cannot lock it for writing: " + strerror(err);
}

}  // namespace

std::string loop_backing_file(uint64_t device_number, std::string* disk_name) {
    std::string name, whole_disk;
    if (!kernel_block_name(device_number, &name, &whole_disk))
        return "";
    const std::string& disk = whole_disk.empty() ? name : whole_disk;
    if (disk.compare(0, 4, "loop") != 0)
        return "";
    FILE* f = fopen(("/sys/block/" + disk + "/loop/backing_file").c_str(), "re");
    if (f == nullptr)
        return "";
    char line[4096] = "";
    bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    std::string backing = line;
    while (!backing.empty() && backing.back() == '\n') backing.pop_back();
    if (!read)
        return "";
    *disk_name = disk;
    return backing;
}

bool loop_backing_identity(int disk_fd, uint64_t* device, uint64_t* inode) {
    struct loop_info64 info;
    if (ioctl(disk_fd, LOOP_GET_STATUS64, &info) != 0)
        return false;
    *device = info.lo_device;
    *inode = info.lo_inode;
    return true;
}

namespace {

// The file behind a loop device ("loop0", or the disk of "loop0p1"), locked too: a write-back
// to the image itself locks that file. Nothing to lock for another device, or for a file that
// was deleted or replaced since the loop device was set up (no name leads to it).
bool lock_loop_backing_file(backing_store_t* store, int disk_fd, std::string* why) {
    std::string disk;
    std::string backing = loop_backing_file(store->device_number, &disk);
    if (backing.empty())
        return true;
    struct loop_info64 info;
    if (ioctl(disk_fd, LOOP_GET_STATUS64, &info) != 0)
        return true;
    int fd = open(backing.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *why = backing + " (the file behind /dev/" + disk +
               "): cannot open it to lock it: " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != info.lo_device ||
        static_cast<uint64_t>(st.st_ino) != info.lo_inode) {
        close(fd);
        return true;
    }
    int err = lock_briefly(fd);
    if (err != 0) {
        close(fd);
        *why = lock_refusal(backing + " (the file behind /dev/" + disk + ")", err);
        return false;
    }
    store->backing_lock_fd = fd;
    return true;
}

// Takes flock(LOCK_EX) on the image or whole disk without waiting for a program that holds it,
// through a descriptor of its own (the store's may be reopened for writing meanwhile), and on
// the file behind a loop device.
bool take_lock(backing_store_t* store, std::string* why) {
    const std::string& name = store->whole_disk.empty() ? store->path : store->whole_disk;
    int fd = -1;
    if (!store->whole_disk.empty()) {
        fd = open(store->whole_disk.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *why = name + ": cannot open the whole disk to lock it: " + strerror(errno);
            return false;
        }
    } else {
        fd = fcntl(store->fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            *why = name + ": cannot lock it for writing: " + strerror(errno);
            return false;
        }
    }
    int err = lock_briefly(fd);
    if (err != 0) {
        close(fd);
        *why = lock_refusal(name, err);
        return false;
    }
    if (store->is_block_device && !lock_loop_backing_file(store, fd, why)) {
        close(fd);
        return false;
    }
    store->locked = true;
    store->lock_fd = fd;
    return true;
}

bool same_file(const struct stat& st, uint64_t device, uint64_t inode, bool block,
               uint64_t device_number) {
    if (block)
        return S_ISBLK(st.st_mode) && static_cast<uint64_t>(st.st_rdev) == device_number;
    return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == device &&
           static_cast<uint64_t>(st.st_ino) == inode;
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

// A run of sectors in one pread of a buffered descriptor (a device read with O_DIRECT goes
// sector by sector through its aligned buffer); a short or failed read is a failure, told by
// no error of its own: the sectors are read again one by one.
uint8_t fd_read_sectors(backing_store_t* store, uint64_t lba, uint32_t count, uint8_t* buffer) {
    if (store->direct)
        return DISK_RET_EBADTRACK;
    size_t length = static_cast<size_t>(count) * store->sector_bytes;
    off_t offset = static_cast<off_t>(lba * store->sector_bytes);
    size_t got = 0;
    while (got < length) {
        ssize_t n = pread(store->fd, buffer + got, length - got, offset + static_cast<off_t>(got));
        if (n <= 0)
            return DISK_RET_EBADTRACK;
        got += static_cast<size_t>(n);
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

int reopen_for_writing(int fd, const std::string& path, int extra_flags, uint8_t* status,
                       std::string* why) {
    struct stat read_st;
    if (fstat(fd, &read_st) != 0) {
        *status = DISK_RET_ENOTREADY;
        *why = path + ": " + strerror(errno);
        return -1;
    }
    bool block = S_ISBLK(read_st.st_mode);
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | extra_flags;
    int rw = open(proc, flags);
    if (rw < 0 && errno == ENOENT)
        rw = open(path.c_str(), flags | O_NONBLOCK);
    if (rw < 0 && errno == EINVAL && (flags & O_DIRECT)) {
        flags &= ~O_DIRECT;
        rw = open(proc, flags);
        if (rw < 0 && errno == ENOENT)
            rw = open(path.c_str(), flags | O_NONBLOCK);
    }
    if (rw < 0) {
        int err = errno;
        *status = (err == EACCES || err == EPERM || err == EROFS) ? DISK_RET_EWRITEPROTECT
                                                                  : DISK_RET_ENOTREADY;
        *why = path + ": cannot open for writing: " + strerror(err);
        return -1;
    }
    struct stat st;
    if (fstat(rw, &st) != 0 ||
        !same_file(st, static_cast<uint64_t>(read_st.st_dev), static_cast<uint64_t>(read_st.st_ino),
                   block, static_cast<uint64_t>(read_st.st_rdev))) {
        close(rw);
        *status = DISK_RET_ENOTREADY;
        *why = path +
               ": the file changed under it (it is not the one that was read); nothing "
               "is written to it";
        return -2;
    }
    int now = fcntl(rw, F_GETFL);
    if (now >= 0 && (now & O_NONBLOCK) && !(extra_flags & O_NONBLOCK))
        fcntl(rw, F_SETFL, now & ~O_NONBLOCK);
    return rw;
}

bool fd_lock(backing_store_t* store, std::string* why) {
    if (store->locked)
        return true;
    if (store->lock_refused) {
        why->clear();
        return false;
    }
    if (!take_lock(store, why)) {
        store->lock_refused = true;
        store->refusal_status = DISK_RET_ENOTREADY;
        return false;
    }
    return true;
}

bool fd_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    if (store->lock_refused) {
        *status = store->refusal_status;
        why->clear();
        return false;
    }
    if (!store->opened_for_writing) {
        // A device set read-only (a loop device set up with -r) opens for writing and then
        // fails every write: refused before the write-back writes anything, its undo file too.
        int read_only = 0;
        if (store->is_block_device && ioctl(store->fd, BLKROGET, &read_only) == 0 && read_only) {
            *status = DISK_RET_EWRITEPROTECT;
            *why = store->path + ": the device is read-only; nothing can be written to it";
            store->lock_refused = true;
            store->refusal_status = DISK_RET_EWRITEPROTECT;
            return false;
        }
        int fd =
            reopen_for_writing(store->fd, store->path, store->direct ? O_DIRECT : 0, status, why);
        int flags = fd >= 0 ? fcntl(fd, F_GETFL) : 0;
        if (fd >= 0 && store->direct && flags >= 0 && !(flags & O_DIRECT)) {
            store->direct = false;
            posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        }
        if (fd == -2) {
            store->lock_refused = true;
            store->refusal_status = DISK_RET_ENOTREADY;
        }
        if (fd < 0)
            return false;
        close(store->fd);
        store->fd = fd;
        store->opened_for_writing = true;
    }
    if (!fd_lock(store, why)) {
        *status = DISK_RET_ENOTREADY;
        return false;
    }
    return true;
}

void fd_end_writes(backing_store_t* store) {
    if (store->locked && store->lock_fd >= 0)
        flock(store->lock_fd, LOCK_UN);
    if (store->lock_fd >= 0)
        close(store->lock_fd);
    if (store->backing_lock_fd >= 0)
        close(store->backing_lock_fd);
    store->lock_fd = -1;
    store->backing_lock_fd = -1;
    store->locked = false;
    store->lock_refused = false;
}

void fd_detach(backing_store_t* store) {
    if (store->lock_fd >= 0)
        close(store->lock_fd);
    if (store->backing_lock_fd >= 0)
        close(store->backing_lock_fd);
    if (store->fd >= 0)
        close(store->fd);
    free(store->aligned);
}
