// The backing store of a virtual drive: where its sectors really are. One small interface
// over several backends (an image file, a block device, bytes held in memory, and the disk
// image containers read through their libraries), chosen once when the drive is attached. The disk
// services, the translations and the parameter tables sit above it and never ask which backend is
// underneath.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

enum store_kind_t {
    store_none_c,
    store_image_file_c,
    store_block_device_c,
    store_memory_c,
    store_split_raw_c,
    store_vhd_c,
    store_vhdx_c,
    store_vmdk_c,
    store_qcow_c,
    store_ewf_c
};

// A cylinder/head/sector geometry, as counts.
struct chs_t {
    uint32_t c, h, s;
};

struct backing_store_t {
    store_kind_t kind = store_none_c;
    std::string path;            // the image or device as given; empty for memory
    uint64_t total_sectors = 0;  // whole sectors of sector_bytes
    uint32_t sector_bytes = 512;
    // A geometry the image itself records (a VHD footer, a VMDK descriptor): the drive's own
    // geometry, and the one its machine's BIOS used.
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
    // Container backends: what the backend keeps (the library's handles), its own type. A
    // read the library fails leaves its reason in error.
    void* container = nullptr;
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

// ---- Containers ----------------------------------------------------------------------------

// The formats an image file's content can name. Split raw is raw content whose further
// segments lie beside it, so it is no content of its own.
enum image_format_t {
    format_raw_c,
    format_vhd_c,
    format_vhdx_c,
    format_vmdk_c,
    format_qcow_c,
    format_ewf_c
};

// The format that an image's first bytes (head) and last 512 bytes (tail, where a fixed
// VHD keeps its footer) name; format_raw_c when they name none.
image_format_t recognise_image_bytes(const uint8_t* head, size_t head_bytes, const uint8_t* tail,
                                     size_t tail_bytes);

// The same from an open image file of size_bytes: reads its first and its last sector.
// False when they cannot be read.
bool recognise_image_fd(int fd, uint64_t size_bytes, image_format_t* format);

// The machine file's name of a format ("vhd"), and its name for people ("VHD").
const char* format_key_name(image_format_t format);
const char* format_title(image_format_t format);

// Whether a drive's `format` key agrees with its image's content. False with the fault,
// for the machine file's error, when it does not; true when the image cannot be opened
// (its attach tells why).
bool store_check_format(const drive_config_t& cfg, std::string* fault);

// The size of the disk in a drive's image: left as it is for a raw image file, the media
// size for a container. False when the container cannot be read (its attach tells why).
bool store_media_bytes(const drive_config_t& cfg, uint64_t* bytes);

// A geometry is usable as a drive's: what the machine file's geometry keys accept.
bool recorded_chs_usable(const chs_t& g);

// The geometry in a VHD footer (512 bytes starting "conectix"); false when it holds none
// usable.
bool vhd_footer_geometry(const uint8_t* footer, chs_t* g);

// Where a VMDK sparse extent header ("KDMV") says its embedded descriptor is, in bytes.
// False when it names none.
bool vmdk_embedded_descriptor(const uint8_t* header, size_t header_bytes, uint64_t* offset_bytes,
                              uint64_t* size_bytes);

// The ddb.geometry.* lines of a VMDK descriptor: cylinders/heads/sectors as the physical
// geometry, biosCylinders/biosHeads/biosSectors as the BIOS's. Cylinders that a descriptor
// leaves out are what total_sectors fills.
void vmdk_descriptor_geometry(const char* text, size_t text_bytes, uint64_t total_sectors,
                              bool* has_physical, chs_t* physical, bool* has_bios, chs_t* bios);

// A library's error as one line: its innermost reason.
std::string one_line_reason(const char* backtrace_text);

// A path as the libraries need it: with a directory part ("./name" for a bare name).
std::string with_directory(const std::string& path);

// A file another file names (a parent, a backing file, an extent): as given when it is
// absolute, else beside the file that names it. Empty when it names no file.
std::string beside(const std::string& naming_file, const std::string& named);

// The parent that an image names as the machine that made it saw it (a Windows path, with
// backslashes, perhaps): as named when that is an existing absolute path here, else by its
// last component beside the child. Empty when it names none.
std::string parent_beside(const std::string& child, std::string named);

// Whether a path can be opened as part of an image without waiting: a regular file or a
// block device. False with the reason.
bool openable_part(const std::string& path, std::string* why);

// Attaches an image file of the given format through its library; fd (open on the file)
// is given over to the store. False with the reason when the library cannot read it.
bool split_raw_attach(backing_store_t* store, int fd, const drive_config_t& cfg, std::string* why);
bool vhd_attach(backing_store_t* store, int fd, const drive_config_t& cfg, std::string* why);
// VHD and VHDX both, as libvhdi reads them.
bool vhdi_attach(backing_store_t* store, int fd, const drive_config_t& cfg, bool vhdx,
                 std::string* why);
bool vhdx_attach(backing_store_t* store, int fd, const drive_config_t& cfg, std::string* why);
bool vmdk_attach(backing_store_t* store, int fd, const drive_config_t& cfg, std::string* why);
bool qcow_attach(backing_store_t* store, int fd, const drive_config_t& cfg, std::string* why);
bool ewf_attach(backing_store_t* store, int fd, const drive_config_t& cfg, std::string* why);

// How many segment files libsmraw finds from the first one given (0: it finds none, or
// the name is no first segment's).
int split_raw_segment_count(const std::string& path);

// The container backends' reads; the writable ones' writes and reopening for writing.
uint8_t split_raw_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
uint8_t split_raw_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer);
bool split_raw_make_writable(backing_store_t* store, uint8_t* status, std::string* why);
void split_raw_end_writes(backing_store_t* store);
void split_raw_detach(backing_store_t* store);
uint8_t vhd_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
uint8_t vhd_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer);
bool vhd_make_writable(backing_store_t* store, uint8_t* status, std::string* why);
void vhd_detach(backing_store_t* store);
uint8_t vmdk_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
void vmdk_detach(backing_store_t* store);
uint8_t qcow_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
void qcow_detach(backing_store_t* store);
uint8_t ewf_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
void ewf_detach(backing_store_t* store);

// The refusal of a write to a container that is only read: status 03h, and the line that
// names the format and how to get a writable copy.
bool refuse_container_write(backing_store_t* store, uint8_t* status, std::string* why);

// Memory backend.
uint8_t memory_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
uint8_t memory_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer);
