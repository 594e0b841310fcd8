// What the backends of the store share, inside this room: the record that describes a
// backend (its names, the signatures that recognise its images, its operations), the registry
// of them, and the helpers several backends use. A backend is one file that defines its
// record, plus its line in the registry (store.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stores/stores.h"

// What a backend is attached from: the store's record, and the image opened read-only (fd,
// given over to the store; -1 for memory) with its size in bytes (0 for a block device, which
// asks the kernel).
struct store_source_t {
    const store_config_t& cfg;
    int fd;
    uint64_t size_bytes;
};

// Bytes an image begins with (or its last 512 bytes begin with), which name its format.
struct store_signature_t {
    const char* bytes = nullptr;  // null ends a list
    size_t length = 0;
};

const int SIGNATURES_MAX = 3;

// One backend, defined in its own file (as "extern const store_backend_t vhd_backend = [] {
// store_backend_t b; b.format = ...; return b; }();") and registered in store.cpp.
struct store_backend_t {
    // The format it reads: raw for the image file, the block device and memory.
    store_format_t format = store_format_t::raw;
    // The machine file's name of its format ("vhd") and a second name ("qcow2"), or null:
    // a backend without a name is chosen by what the image is (a block device, memory).
    const char* key = nullptr;
    const char* alias = nullptr;
    // Its name for people ("VHD").
    const char* title = "";
    // What the first 512 bytes of its images, or their last 512, begin with.
    store_signature_t head_signatures[SIGNATURES_MAX + 1];
    store_signature_t tail_signatures[SIGNATURES_MAX + 1];
    // Read through a library: a first sector that the library cannot read means a damaged
    // image, refused when it is attached.
    bool checks_first_sector = false;
    // What is written outlives the process.
    bool keeps_writes = true;

    // Attaches the store from the opened image; false with the reason, the descriptor closed.
    bool (*attach)(backing_store_t* store, const store_source_t& source,
                   std::string* why) = nullptr;
    // Lets go of what the backend keeps (null: nothing but the descriptor, which the store
    // closes).
    void (*detach)(backing_store_t* store) = nullptr;
    uint8_t (*read_sector)(backing_store_t* store, uint64_t lba, uint8_t* buffer) = nullptr;
    // Reads count sectors in one transfer (null: sector by sector); any failure, the caller
    // reads them one by one to find the sector that fails.
    uint8_t (*read_sectors)(backing_store_t* store, uint64_t lba, uint32_t count,
                            uint8_t* buffer) = nullptr;
    // Null: never written (make_writable refuses).
    uint8_t (*write_sector)(backing_store_t* store, uint64_t lba, const uint8_t* buffer) = nullptr;
    bool (*make_writable)(backing_store_t* store, uint8_t* status, std::string* why) = nullptr;
    // Takes the write lock (null: nothing to lock, the store is never written).
    bool (*lock)(backing_store_t* store, std::string* why) = nullptr;
    // Ends a write-back (null: nothing to end).
    void (*end_writes)(backing_store_t* store, kernel_sync_t* sync) = nullptr;
    // The partitions of the store that the host is using (null: none can be).
    std::vector<std::string> (*partitions_in_use)(const backing_store_t& store) = nullptr;
};

// The backends as registered, and the one of a format that a machine file names (null for
// automatic).
const std::vector<const store_backend_t*>& store_backends();
const store_backend_t* store_backend_of(store_format_t format);

// ---- The descriptor backends (image file, block device, the fixed VHD) ----------------------

// Sectors at byte offsets of the store's descriptor, and the reopening for writing.
uint8_t fd_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
uint8_t fd_read_sectors(backing_store_t* store, uint64_t lba, uint32_t count, uint8_t* buffer);
uint8_t fd_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer);
bool fd_make_writable(backing_store_t* store, uint8_t* status, std::string* why);
void fd_end_writes(backing_store_t* store);
bool fd_lock(backing_store_t* store, std::string* why);
void fd_detach(backing_store_t* store);

// The file behind a loop device (of the device itself, or of the disk a loop partition is
// of), as the kernel names it, with the disk's name ("loop0"); empty for another device.
std::string loop_backing_file(uint64_t device_number, std::string* disk_name);
// The device and inode of the file a loop device reads, as the kernel holds it (whatever its
// name names now). False when the descriptor is no loop device's.
bool loop_backing_identity(int disk_fd, uint64_t* device, uint64_t* inode);

// The hint added to an open failure that the user can fix.
const char* drive_path_note(int err);

// ---- Formats ----------------------------------------------------------------------------------

// The format that an image's first bytes (head) and last 512 bytes (tail, where a fixed
// VHD keeps its footer) name; raw when they name none.
store_format_t recognise_image_bytes(const uint8_t* head, size_t head_bytes, const uint8_t* tail,
                                     size_t tail_bytes);

// The same from an open image file of size_bytes: reads its first and its last sector.
// False when they cannot be read.
bool recognise_image_fd(int fd, uint64_t size_bytes, store_format_t* format);

// The machine file's name of a format ("vhd"), and its name for people ("VHD").
const char* format_key_name(store_format_t format);
const char* format_title(store_format_t format);

// How many segment files make the drive: the image and the segments the machine file names,
// or the image named as a first segment (disk.001, disk.aa) and the files named as the ones
// after it beside it (1: any other name, a set of one file; 2 for a set its attach refuses:
// one with a segment missing, or a second segment named as the first).
int split_raw_segment_count(const store_config_t& cfg);

// ---- Containers ----------------------------------------------------------------------------

// A geometry is usable as a drive's: what the machine file's geometry keys accept.
bool recorded_chs_usable(const chs_counts_t& g);

// The geometry in a VHD footer (512 bytes starting "conectix"); false when it holds none
// usable.
bool vhd_footer_geometry(const uint8_t* footer, chs_counts_t* g);

// Where a VMDK sparse extent header ("KDMV") says its embedded descriptor is, in bytes.
// False when it names none.
bool vmdk_embedded_descriptor(const uint8_t* header, size_t header_bytes, uint64_t* offset_bytes,
                              uint64_t* size_bytes);

// The ddb.geometry.* lines of a VMDK descriptor: cylinders/heads/sectors as the physical
// geometry, biosCylinders/biosHeads/biosSectors as the BIOS's. Cylinders that a descriptor
// leaves out are what total_sectors fills.
void vmdk_descriptor_geometry(const char* text, size_t text_bytes, uint64_t total_sectors,
                              bool* has_physical, chs_counts_t* physical, bool* has_bios,
                              chs_counts_t* bios);

// VHD and VHDX both, as libvhdi reads them: the attach, the reads and the letting go.
bool vhdi_attach(backing_store_t* store, const store_source_t& source, bool vhdx, std::string* why);
uint8_t vhdi_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer);
void vhdi_detach(backing_store_t* store);

// Adds a file the store reads to its list (after its image), with its role ("extent"), once:
// a file already listed (the same device and inode) is not listed again.
void add_store_file(backing_store_t* store, const std::string& path, const std::string& role,
                    bool part = true);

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

// Whether a path can be opened as part of an image that naming_file names: a regular file or
// a block device (a regular file alone when files_only), inside the folder of naming_file's
// name once both are resolved (no link takes a read or a write out of it). False with the
// reason.
bool openable_part(const std::string& naming_file, const std::string& path, std::string* why,
                   bool files_only = false);

// Reopens the descriptor fd (what was read, whatever its name names now) for writing, through
// /proc/self/fd, or by path where /proc is not there, and checks that what is opened is the
// file (device and inode) or the device (device number) read. The new descriptor, or with the
// status and the reason -1 when it cannot be opened, -2 when what the name leads to is no
// longer what was read.
int reopen_for_writing(int fd, const std::string& path, int extra_flags, uint8_t* status,
                       std::string* why);

// The commands that make a writable raw copy of an image beside where the command runs.
std::string qemu_img_copy(const std::string& path);
std::string ewfexport_copy(const std::string& path);

// The refusal of a write to a container that is only read: status 03h, and the line that
// names what the image is ("a VMDK image") and the command for a writable copy; told once
// in a write-back (an empty reason after that).
bool refuse_container_write(backing_store_t* store, const char* what, const std::string& copy,
                            uint8_t* status, std::string* why);

// ---- The kernel's view of block devices -----------------------------------------------------

// The kernel's name of a block device ("sda", "loop0p1") and, when it is a partition, its whole
// disk's ("sda"; else empty). False when the kernel's sysfs does not know the device.
bool kernel_block_name(uint64_t device_number, std::string* name, std::string* whole_disk);

// The partitions of the store's disk, and the disk itself, that the host is using.
std::vector<std::string> kernel_partitions_in_use(const backing_store_t& store);

// Brings the kernel's partitions of the store's disk in line with the table now on it.
void kernel_sync_partitions(const backing_store_t& store, kernel_sync_t* sync);
