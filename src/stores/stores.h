// Where a virtual drive's sectors live: its backing store. One small interface over several
// backends (an image file, a block device, bytes held in memory, and the disk image containers
// read through their libraries), chosen once when the drive is attached; the disk services
// above never ask which backend is underneath. Transfers return the BIOS's status codes, which
// the disk services pass on as they are. Also here: what an image's content says it is, the
// images held in memory for tests and fuzzing, and the kernel's side of a write-back to a
// block device (which partitions the host is using, and its partitions brought in line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Status codes (of a failed transfer; AH after a failed BIOS call) ----------------------

enum : uint8_t {
    DISK_RET_SUCCESS = 0x00,
    DISK_RET_EPARAM = 0x01,         // unknown function, bad parameter, nothing attached
    DISK_RET_EWRITEPROTECT = 0x03,  // write to a read-only drive
    DISK_RET_EBADTRACK = 0x0C,      // transfer failed: past the end of the image, host I/O error
    DISK_RET_ENOMEDIA = 0x31,       // no media in a removable drive
    DISK_RET_ENOTREADY = 0xAA,      // image or device cannot be opened
    DISK_RET_EWRITEFAULT = 0xCC,    // host write or flush error
};

// A cylinder/head/sector geometry, as counts.
struct chs_counts_t {
    uint32_t c, h, s;
};

// ---- What a store is made from ---------------------------------------------------------------

// The format of a drive's image, as a machine file names it. automatic: the one its content
// names, and split raw when raw content has further segments beside it.
enum class store_format_t { automatic, raw, split, vhd, vhdx, vmdk, qcow, ewf };

// A name a machine file may give the format.
struct store_format_name_t {
    const char* name;
    store_format_t format;
};

// Every name a machine file may give a format: "auto", then each backend's names in the order
// the backends are registered.
std::vector<store_format_name_t> store_format_names();

// What a drive's store is attached from.
struct store_config_t {
    std::string path;  // the image file or block device, opened as given
    store_format_t format = store_format_t::automatic;
    // The files that follow path in a split raw image, in order, as the machine file names
    // them; empty: a split image's segments are found by their names (disk.001, disk.aa).
    std::vector<std::string> segments;
    uint32_t sector_bytes = 512;      // of a raw image, or of a container that records none
    bool sector_bytes_given = false;  // given: wins over the sector size a container records
    // Instead of path: the drive's bytes held in memory (for tests and fuzzing); writes go
    // there, never elsewhere.
    uint8_t* memory = nullptr;
    uint64_t memory_bytes = 0;
};

// ---- The store --------------------------------------------------------------------------------

// One file that a drive's store reads: its image or device, a segment of a split or EWF image,
// an extent of a VMDK, a parent or backing file, or the file behind a loop device.
struct store_file_t {
    std::string path;
    std::string role;  // "image", "device", "segment 2 of 3", "extent", "parent", "backing file"...
    // A part of the drive's image (false for the file behind a loop device, which is read
    // through the device).
    bool part = true;
    uint64_t bytes = 0;
    uint64_t device = 0, inode = 0;  // st_dev, st_ino
    bool block_device = false;
    uint64_t device_number = 0;  // a block device's st_rdev
};

struct store_backend_t;  // one per kind of store, inside this room

struct backing_store_t {
    const store_backend_t* backend = nullptr;  // null: nothing attached
    std::string path;                          // the image or device as given; empty for memory
    uint64_t total_sectors = 0;                // whole sectors of sector_bytes
    uint32_t sector_bytes = 512;
    // A geometry the image itself records (a VHD footer, a VMDK descriptor): the drive's own
    // geometry, and the one its machine's BIOS used.
    bool has_recorded_physical = false;
    chs_counts_t recorded_physical = {0, 0, 0};
    bool has_recorded_bios = false;
    chs_counts_t recorded_bios = {0, 0, 0};
    // Every file the store reads, its image or device first; none for memory.
    std::vector<store_file_t> files;
    uint64_t sectors_written = 0;  // since the write-back began
    std::string error;             // the host's reason for the last failed transfer; told once

    // The rest is the backends' own.
    // File and device backends.
    int fd = -1;
    bool opened_for_writing = false;
    // Block devices: read and written with O_DIRECT through an aligned buffer of one sector;
    // when the kernel refuses that, buffered, told to expect random reads.
    bool direct = false;
    uint8_t* aligned = nullptr;
    uint64_t device_number = 0;  // the device's st_rdev
    // What was opened for reading (st_dev, st_ino): a write goes to that file or device, never
    // to whatever its name points at by then.
    uint64_t file_device = 0, file_inode = 0;
    bool is_block_device = false;
    std::string whole_disk;  // a partition's whole disk ("/dev/sda"), which the lock is on
    // The write lock (flock) on the whole disk or image, taken at the first write and held
    // until the write-back ends; a refusal holds for the rest of the write-back.
    bool locked = false;
    int lock_fd = -1;  // the whole disk's descriptor when the device is a partition
    bool lock_refused = false;
    uint8_t refusal_status = DISK_RET_ENOTREADY;  // what writes fail with after a refusal
    int backing_lock_fd = -1;                     // the file behind a loop device, locked with it
    // Memory backend.
    uint8_t* memory = nullptr;
    // Container backends: what the backend keeps (the library's handles), its own type. A
    // read the library fails leaves its reason in error.
    void* container = nullptr;
};

// Attaches the store that the record names, opened read-only. False when it cannot be used;
// then status holds the BIOS status its calls fail with and why the reason for the user.
bool store_attach(const store_config_t& cfg, backing_store_t* store, uint8_t* status,
                  std::string* why);

// Lets go of the store (closes what it opened).
void store_detach(backing_store_t* store);

// Reads or writes one sector at lba, which must lie inside the store; a write is durable
// before it returns. Returns DISK_RET_SUCCESS or the BIOS status of the failure.
uint8_t store_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
uint8_t store_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer);

// Reads count sectors from lba on, which must all lie inside the store: in one transfer of
// the host where the backend can, else (and to find the sector that failed) one by one.
// Returns DISK_RET_SUCCESS or the failed sector's status, and in done the sectors read before
// it.
uint8_t store_read_sectors(backing_store_t* store, uint64_t lba, uint32_t count, uint8_t* buffer,
                           uint32_t* done);

// ---- Writing back -------------------------------------------------------------------------------

// Whether the store can be written, opening it for writing and taking its lock at the first
// ask. False with the BIOS status its writes fail with and the reason for the user when it
// cannot (an empty reason: already told).
bool store_make_writable(backing_store_t* store, uint8_t* status, std::string* why);

// Takes the store's write lock (flock, without waiting for a program that holds it) before
// anything is read for a write-back's comparison, and holds it until store_end_writes: on
// the image, the whole disk of a partition, every segment of a split image, and the file
// behind a loop device, so that an image and a loop device over it exclude each other. True
// for a store that is never written. False with the reason for the user.
bool store_lock_for_writes(backing_store_t* store, std::string* why);

// Every file the store reads: its image or device first, then the segments, extents, parents
// or backing files of a container in the order they are read, and the file behind a loop
// device. Empty for a store held in memory or not attached.
std::vector<store_file_t> store_files(const backing_store_t& store);

// Whether what is written outlives the process (false for a store held in memory).
bool store_keeps_writes(const backing_store_t& store);

// The partitions of the store's block device, and the device itself, that the host is using:
// one text each ("/dev/sdb1 is mounted on /mnt/old"). Empty for any other store.
std::vector<std::string> store_partitions_in_use(const backing_store_t& store);

// Whether the store is a block device that is a partition of a disk: then the disk
// ("/dev/sda") and the partition's number.
bool store_partition_of(const backing_store_t& store, std::string* disk, int* number);

// What became of the kernel's partitions after a write-back.
struct kernel_sync_t {
    bool attempted = false;         // sectors of a whole-disk block device were written
    std::string device;             // "/dev/sdb"
    std::vector<std::string> kept;  // partitions the kernel keeps as they were, being in use
    std::string error;              // why the kernel could not be told; empty when it was
};

// Ends a write-back: after writes to a whole-disk block device, brings the kernel's
// partitions in line with the table now on it (as partx -u does, told in sync); then lets go
// of the lock (the next write takes it again) and forgets a refusal.
void store_end_writes(backing_store_t* store, kernel_sync_t* sync);

// ---- Before attaching -----------------------------------------------------------------------

// Whether the record's format agrees with its image's content. False with the fault, for
// the machine file's error, when it does not; true when the image cannot be opened (its
// attach tells why).
bool store_check_format(const store_config_t& cfg, std::string* fault);

// The size of the disk in an image: left as it is for a raw image file, the media size for a
// container. False when the container cannot be read (its attach tells why).
bool store_media_bytes(const store_config_t& cfg, uint64_t* bytes);

// ---- Drive images held in memory (tests and fuzzing) -----------------------------------------

// A drive image of bytes_total bytes in anonymous memory, all zeros until written, between two
// inaccessible guard pages: a transfer outside the image faults at once. Pages that are never
// written cost nothing, so images of up to 2 TiB are cheap. Attach it with store_config_t's
// memory and memory_bytes.
struct memory_image_t {
    uint8_t* bytes = nullptr;
    uint64_t bytes_total = 0;
    void* mapping = nullptr;
    size_t mapping_bytes = 0;
};
bool store_map_memory_image(memory_image_t* image, uint64_t bytes_total);
// Makes the image read-only: any write to it, by the virtual BIOS or by a stray pointer,
// faults at once. False when the protection could not be changed.
bool store_seal_memory_image(memory_image_t* image);
void store_unmap_memory_image(memory_image_t* image);

// ---- Image content (tests and fuzzing) -----------------------------------------------------

// What an image file's bytes say, read as a drive's attach reads them: the container format
// its first bytes name (or a VHD footer in its last 512), and the geometry the container
// records in them (a VHD footer's C/H/S, a VMDK descriptor's ddb.geometry.* lines; the
// cylinders a descriptor leaves out are what media_sectors fill).
struct image_content_t {
    store_format_t format = store_format_t::raw;  // raw, vhd, vhdx, vmdk, qcow or ewf
    bool has_physical = false;
    uint32_t physical_c = 0, physical_h = 0, physical_s = 0;
    bool has_bios = false;
    uint32_t bios_c = 0, bios_h = 0, bios_s = 0;
};
image_content_t store_examine_image_bytes(const uint8_t* bytes, size_t count,
                                          uint64_t media_sectors);
