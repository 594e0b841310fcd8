// The choice of a drive's backing store, made once when it is attached, and the calls that
// pass each request on to the backend chosen.
#include "platform/store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/internal.h"

namespace {

// Attaching settles which backend serves a drive: memory directly, a block device by its file
// type, and the rest by format, named or recognised. The kind then left in the store steers each
// later read, write, reopening and detach through a switch, so a new kind needs a case in each of
// them. Writing has an order: store_make_writable first, then the sector writes, then
// store_end_writes, which resets the count and any lock refusal. Failures to attach come back as a
// BIOS status with a reason for the user.
bool is_disk_like(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// Returns false in every case, so that a caller can fill in both outputs and fail in one return
// statement.
bool refuse(uint8_t* status, std::string* why, const std::string& text) {
    *status = DISK_RET_ENOTREADY;
    *why = text;
    return false;
}

// Counts only writes that succeeded and passes the status through unchanged; store_end_writes sets
// the count back to 0.
uint8_t counted_write(backing_store_t* store, uint8_t status) {
    if (status == DISK_RET_SUCCESS)
        store->sectors_written++;
    return status;
}

// An image file (or a block device the machine file gives a container format) attached
// by its format: the one the machine file names, else the one its content names; raw
// content whose further segments lie beside it is a split raw image.
bool attach_by_format(const drive_config_t& cfg, backing_store_t* store, int fd,
                      uint64_t size_bytes, uint8_t* status, std::string* why) {
    const std::string& f = cfg.format;
    image_format_t format = format_raw_c;
    bool split = f == "split";
    if (f == "auto") {
        // A file that cannot be examined is treated as raw instead of failing the attach here.
        if (!recognise_image_fd(fd, size_bytes, &format))
            format = format_raw_c;
        // Segments are looked for only beside raw content, and a count of 1 is just the file
        // itself: image.001 alone attaches as a plain image, with image.002 beside it as split
        // raw.
        split = format == format_raw_c && split_raw_segment_count(store->path) > 1;
    } else if (f == "vhd") {
        format = format_vhd_c;
    } else if (f == "vhdx") {
        format = format_vhdx_c;
    } else if (f == "vmdk") {
        format = format_vmdk_c;
    } else if (f == "qcow") {
        format = format_qcow_c;
    } else if (f == "ewf") {
        format = format_ewf_c;
    }
    bool attached = true;
    std::string reason;
    if (split) {
        attached = split_raw_attach(store, fd, cfg, &reason);
    } else {
        switch (format) {
            case format_vhd_c:
                attached = vhd_attach(store, fd, cfg, &reason);
                break;
            case format_vhdx_c:
                attached = vhdx_attach(store, fd, cfg, &reason);
                break;
            case format_vmdk_c:
                attached = vmdk_attach(store, fd, cfg, &reason);
                break;
            case format_qcow_c:
                attached = qcow_attach(store, fd, cfg, &reason);
                break;
            case format_ewf_c:
                attached = ewf_attach(store, fd, cfg, &reason);
                break;
            default:
                // The raw attach reports no failure, so attached keeps its initial true.
                image_file_attach(store, fd, size_bytes, cfg.sector_size);
                break;
        }
    }
    // A container whose first sector its library cannot read is damaged: the drive's first
    // read would fail anyway, and the library's reason tells why.
    if (attached && store->kind != store_image_file_c && store->total_sectors > 0) {
        // Sized from the store, not from cfg, because a container can record a sector size of its
        // own.
        std::vector<uint8_t> first(store->sector_bytes);
        if (store_read_sector(store, 0, first.data()) != DISK_RET_SUCCESS) {
            // The reason is taken before store_detach, which resets the store and with it both
            // error and path.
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

}  // namespace

// The note starts with a space because it is appended straight after the strerror text; other
// errors add nothing.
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
    // A drive held in memory wins over any image path and cannot fail here, so status and why stay
    // untouched.
    if (cfg.memory != nullptr) {
        memory_attach(store, cfg.memory, cfg.memory_bytes, cfg.sector_size);
        return true;
    }
    const std::string& path = cfg.image;
    store->path = path;
    // Anything but an image file or a block device is refused before it is opened: opening a
    // pipe or a terminal could wait forever.
    struct stat before;
    // A stat that fails is not refused here: the open below then fails too and supplies the errno
    // for the message.
    if (stat(path.c_str(), &before) == 0 && !is_disk_like(before))
        return refuse(status, why, path + ": not a disk image or block device");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied at once, since the calls that build the message may change it.
        int err = errno;
        return refuse(status, why, path + ": " + strerror(err) + drive_path_note(err));
    }
    struct stat st;
    // Checked again on the descriptor, because the path may have come to name something else
    // between stat and open.
    if (fstat(fd, &st) != 0 || !is_disk_like(st)) {
        // Up to here the descriptor belongs to this function; after this check it is handed on to
        // a backend.
        close(fd);
        return refuse(status, why, path + ": not a disk image or block device");
    }
    // A block device given a container format, such as "vhd", skips this branch and is attached by
    // format like a file.
    if (S_ISBLK(st.st_mode) && (cfg.format == "auto" || cfg.format == "raw"))
        return block_device_attach(store, fd, status, why);
    uint64_t size_bytes = static_cast<uint64_t>(st.st_size);
    // st_size does not give a block device's capacity, so the size is the offset of its end.
    if (S_ISBLK(st.st_mode))
        size_bytes = static_cast<uint64_t>(lseek(fd, 0, SEEK_END));
    return attach_by_format(cfg, store, fd, size_bytes, status, why);
}

// On entry bytes holds the size of the image file, which recognition needs to find the last
// sector; it is overwritten only when a container or split image was attached and measured.
bool store_media_bytes(const drive_config_t& cfg, uint64_t* bytes) {
    if (cfg.format == "raw" || cfg.memory != nullptr)
        return true;
    if (cfg.format == "auto") {
        // O_NONBLOCK keeps the open from waiting on a pipe, as no file type check comes before it
        // here.
        int fd = open(cfg.image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return true;
        image_format_t format = format_raw_c;
        bool read = recognise_image_fd(fd, *bytes, &format);
        close(fd);
        // Fewer than two segments is the same limit as in attach_by_format, so both agree on what
        // is a plain raw file.
        if (!read || (format == format_raw_c && split_raw_segment_count(cfg.image) < 2))
            return true;
    }
    // The media size is known only once the image is attached, so a temporary store is attached
    // and let go again. For example, 2048 sectors of 512 bytes give 1048576, whatever the file's
    // own length.
    backing_store_t probe;
    uint8_t status = DISK_RET_SUCCESS;
    std::string why;
    if (!store_attach(cfg, &probe, &status, &why))
        return false;
    *bytes = probe.total_sectors * probe.sector_bytes;
    store_detach(&probe);
    return true;
}

// The container's part goes first, then the descriptor, then the reset to store_none_c. An empty
// store takes the default case, which lets attach_drives call this on slots that were never used.
void store_detach(backing_store_t* store) {
    switch (store->kind) {
        case store_split_raw_c:
            split_raw_detach(store);
            break;
        case store_vhd_c:
        case store_vhdx_c:
            vhd_detach(store);
            break;
        case store_vmdk_c:
            vmdk_detach(store);
            break;
        case store_qcow_c:
            qcow_detach(store);
            break;
        case store_ewf_c:
            ewf_detach(store);
            break;
        default:
            break;
    }
    fd_detach(store);
    *store = backing_store_t();
}

bool store_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    switch (store->kind) {
        case store_image_file_c:
        case store_block_device_c:
            return fd_make_writable(store, status, why);
        // Memory needs neither reopening nor a lock.
        case store_memory_c:
            return true;
        case store_split_raw_c:
            return split_raw_make_writable(store, status, why);
        case store_vhd_c:
        case store_vhdx_c:
            return vhd_make_writable(store, status, why);
        // These formats are only read, so the refusal comes before any sector is written.
        case store_vmdk_c:
        case store_qcow_c:
        case store_ewf_c:
            return refuse_container_write(store, status, why);
        default:
            *status = DISK_RET_ENOTREADY;
            *why = "nothing to write to";
            return false;
    }
}

void store_end_writes(backing_store_t* store) {
    if (store->kind == store_image_file_c || store->kind == store_block_device_c ||
        store->kind == store_vhd_c)
        fd_end_writes(store);
    if (store->kind == store_split_raw_c)
        split_raw_end_writes(store);
    // Cleared for every kind, so the next write-back asks for the lock afresh and counts from 0.
    store->lock_refused = false;
    store->sectors_written = 0;
}

uint8_t store_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    switch (store->kind) {
        case store_image_file_c:
        case store_block_device_c:
            return fd_read_sector(store, lba, buffer);
        case store_memory_c:
            return memory_read_sector(store, lba, buffer);
        case store_split_raw_c:
            return split_raw_read_sector(store, lba, buffer);
        case store_vhd_c:
        case store_vhdx_c:
            return vhd_read_sector(store, lba, buffer);
        case store_vmdk_c:
            return vmdk_read_sector(store, lba, buffer);
        case store_qcow_c:
            return qcow_read_sector(store, lba, buffer);
        case store_ewf_c:
            return ewf_read_sector(store, lba, buffer);
        // A store that was never attached, or whose attach failed, answers AAh, the same status
        // that refuse records.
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
        case store_split_raw_c:
            return counted_write(store, split_raw_write_sector(store, lba, buffer));
        case store_vhd_c:
            return counted_write(store, vhd_write_sector(store, lba, buffer));
        // VHDX, VMDK, QCOW and EWF have no case above, so a write that reaches here for one of
        // them fails with AAh and is not counted.
        default:
            return DISK_RET_ENOTREADY;
    }
}
