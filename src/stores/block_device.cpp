// The block device backend: a whole disk (or a partition), whose size and logical sector size
// the kernel tells. It is read with O_DIRECT, one logical block per sector read, so that the
// device transfers no more than is asked for. After a write-back to a whole disk, the kernel's
// partitions are brought in line with the table written.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "stores/backend.h"

namespace {

const size_t PAGE_BYTES = 4096;

// O_DIRECT through a buffer aligned for any logical block size; buffered reads, told to expect
// random access, where the kernel refuses it.
void read_directly(backing_store_t* store) {
    void* buffer = nullptr;
    size_t alignment = store->sector_bytes > PAGE_BYTES ? store->sector_bytes : PAGE_BYTES;
    if (posix_memalign(&buffer, alignment, store->sector_bytes) == 0) {
        store->aligned = static_cast<uint8_t*>(buffer);
        int flags = fcntl(store->fd, F_GETFL);
        if (flags >= 0 && fcntl(store->fd, F_SETFL, flags | O_DIRECT) == 0) {
            store->direct = true;
            return;
        }
    }
    posix_fadvise(store->fd, 0, 0, POSIX_FADV_RANDOM);
}

bool block_device_attach(backing_store_t* store, const store_source_t& source, std::string* why) {
    int fd = source.fd;
    uint64_t bytes = 0;
    int logical_bytes = 0;
    struct stat st;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0 || ioctl(fd, BLKSSZGET, &logical_bytes) != 0 ||
        fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        *why = store->path + ": " + strerror(err) + drive_path_note(err);
        return false;
    }
    store->fd = fd;
    store->sector_bytes = static_cast<uint32_t>(logical_bytes);
    store->total_sectors = bytes / store->sector_bytes;
    store->device_number = st.st_rdev;
    std::string name, whole_disk;
    if (kernel_block_name(st.st_rdev, &name, &whole_disk) && !whole_disk.empty())
        store->whole_disk = "/dev/" + whole_disk;
    // The file behind a loop device is read through it: the program knows it, as it knows
    // a container's files.
    std::string loop_disk;
    std::string backing = loop_backing_file(st.st_rdev, &loop_disk);
    store_file_t behind;
    int loop_fd = whole_disk.empty() || backing.empty()
                      ? fd
                      : open(("/dev/" + whole_disk).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    bool known = !backing.empty() && loop_fd >= 0 &&
                 loop_backing_identity(loop_fd, &behind.device, &behind.inode);
    if (loop_fd >= 0 && loop_fd != fd)
        close(loop_fd);
    if (known) {
        behind.path = backing;
        behind.role = "file behind /dev/" + loop_disk;
        behind.part = false;
        struct stat file;
        if (stat(backing.c_str(), &file) == 0 && static_cast<uint64_t>(file.st_ino) == behind.inode)
            behind.bytes = static_cast<uint64_t>(file.st_size);
        store->files.push_back(behind);
    }
    read_directly(store);
    return true;
}

// A partition holding a table of its own is no disk the kernel reads tables from.
void block_device_end_writes(backing_store_t* store, kernel_sync_t* sync) {
    if (store->sectors_written > 0 && store->whole_disk.empty())
        kernel_sync_partitions(*store, sync);
    fd_end_writes(store);
}

}  // namespace

extern const store_backend_t block_device_backend = [] {
    store_backend_t b;
    b.format = store_format_t::raw;
    b.title = "block device";
    b.attach = block_device_attach;
    b.read_sector = fd_read_sector;
    b.read_sectors = fd_read_sectors;
    b.write_sector = fd_write_sector;
    b.make_writable = fd_make_writable;
    b.lock = fd_lock;
    b.end_writes = block_device_end_writes;
    b.partitions_in_use = kernel_partitions_in_use;
    return b;
}();
