// The backing store of a virtual drive: where its sectors really are. One small interface
// over several backends (an image file, a block device, bytes held in memory), chosen once
// when the drive is attached. The disk services, the translations and the parameter tables
// sit above it and never ask which backend is underneath.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

enum store_kind_t { store_none_c, store_image_file_c, store_block_device_c, store_memory_c };

// A cylinder/head/sector geometry, as counts.
struct chs_t {
    uint32_t c, h, s;
};

struct backing_store_t {
    store_kind_t kind = store_none_c;
    std::string path;            // the image or device as given; empty for memory
    uint64_t total_sectors = 0;  // whole sectors of sector_bytes
    uint32_t sector_bytes = 512;
    // A geometry the image itself records (none of today's backends has one): the drive's
    // own geometry, and the one its machine's BIOS used.
    bool has_recorded_physical = false;
    chs_t recorded_physical = {0, 0, 0};
    bool has_recorded_bios = false;
    chs_t recorded_bios = {0, 0, 0};
    // File and device backends.
    int fd = -1;
    bool opened_for_writing = false;
    // Block devices: read and written with O_DIRECT through an aligned buffer of one sector;
    // when the kernel refuses that, buffered, told to expect random reads.
    bool direct = false;
    uint8_t* aligned = nullptr;
    uint64_t device_number = 0;  // the device's st_rdev
    std::string whole_disk;      // a partition's whole disk ("/dev/sda"), which the lock is on
    // The write lock (flock) on the whole disk or image, taken at the first write and held
    // until the write-back ends; a refusal holds for the rest of the write-back.
    bool locked = false;
    int lock_fd = -1;  // the whole disk's descriptor when the device is a partition
    bool lock_refused = false;
    uint64_t sectors_written = 0;  // since the write-back began
    std::string error;             // the host's reason for the last failed transfer; told once
    // Memory backend.
    uint8_t* memory = nullptr;
};

// Attaches the store that the drive's configuration names. False when it cannot be used;
// then status holds the BIOS status its calls fail with and why the reason for the user.
bool store_attach(const drive_config_t& cfg, backing_store_t* store, uint8_t* status,
                  std::string* why);

// Lets go of the store (closes what it opened).
void store_detach(backing_store_t* store);

// Whether the store can be written, opening it for writing and taking its lock at the first
// ask. False with the BIOS status its writes fail with and the reason for the user when it
// cannot (an empty reason: already told).
bool store_make_writable(backing_store_t* store, uint8_t* status, std::string* why);

// Ends a write-back: lets go of the lock (the next write takes it again) and forgets a refusal.
void store_end_writes(backing_store_t* store);

// Reads or writes one sector at lba, which must lie inside the store; a write is durable
// before it returns. Returns DISK_RET_SUCCESS or the BIOS status of the failure.
uint8_t store_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
uint8_t store_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer);

// ---- For the backends --------------------------------------------------------------------

// An opened image file or block device, its descriptor given over to the store.
void image_file_attach(backing_store_t* store, int fd, uint64_t size_bytes, uint32_t sector_bytes);
bool block_device_attach(backing_store_t* store, int fd, uint8_t* status, std::string* why);
void memory_attach(backing_store_t* store, uint8_t* bytes, uint64_t bytes_total,
                   uint32_t sector_bytes);

// What the image file and block device backends share: sectors at byte offsets of a
// descriptor, and the reopening for writing.
uint8_t fd_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
uint8_t fd_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer);
bool fd_make_writable(backing_store_t* store, uint8_t* status, std::string* why);
void fd_end_writes(backing_store_t* store);
void fd_detach(backing_store_t* store);

// Memory backend.
uint8_t memory_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
uint8_t memory_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer);
