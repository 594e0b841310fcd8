// The virtual PC under tabulynx: BIOS disk services (int 13h) over disk images and block
// devices, real-mode memory with the interrupt vectors and fixed disk parameter tables, the
// DOS facts the program asks for, and the console keyboard. Nothing above this layer touches
// the host's disks, terminal or environment; nothing here knows about partition tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- Register image of a software interrupt ----------------------------------------------

struct bios_regs_t {
    uint16_t ax, bx, cx, dx, si, di, ds, es;
    bool carry;
};

inline uint8_t hi_byte(uint16_t w) {
    return static_cast<uint8_t>(w >> 8);
}
inline uint8_t lo_byte(uint16_t w) {
    return static_cast<uint8_t>(w);
}
inline void set_hi_byte(uint16_t& w, uint8_t b) {
    w = static_cast<uint16_t>((w & 0x00FF) | (b << 8));
}
inline void set_lo_byte(uint16_t& w, uint8_t b) {
    w = static_cast<uint16_t>((w & 0xFF00) | b);
}

inline uint8_t reg_ah(const bios_regs_t& r) {
    return hi_byte(r.ax);
}
inline uint8_t reg_al(const bios_regs_t& r) {
    return lo_byte(r.ax);
}
inline uint8_t reg_ch(const bios_regs_t& r) {
    return hi_byte(r.cx);
}
inline uint8_t reg_cl(const bios_regs_t& r) {
    return lo_byte(r.cx);
}
inline uint8_t reg_dh(const bios_regs_t& r) {
    return hi_byte(r.dx);
}
inline uint8_t reg_dl(const bios_regs_t& r) {
    return lo_byte(r.dx);
}
inline void set_ah(bios_regs_t& r, uint8_t b) {
    set_hi_byte(r.ax, b);
}
inline void set_al(bios_regs_t& r, uint8_t b) {
    set_lo_byte(r.ax, b);
}
inline void set_ch(bios_regs_t& r, uint8_t b) {
    set_hi_byte(r.cx, b);
}
inline void set_cl(bios_regs_t& r, uint8_t b) {
    set_lo_byte(r.cx, b);
}
inline void set_dh(bios_regs_t& r, uint8_t b) {
    set_hi_byte(r.dx, b);
}
inline void set_dl(bios_regs_t& r, uint8_t b) {
    set_lo_byte(r.dx, b);
}

// ---- Status codes of the disk services (AH after a failed call) ----------------------------

enum : uint8_t {
    DISK_RET_SUCCESS = 0x00,
    DISK_RET_EPARAM = 0x01,         // unknown function, bad parameter, nothing attached
    DISK_RET_EWRITEPROTECT = 0x03,  // write to a read-only drive
    DISK_RET_EBADTRACK = 0x0C,      // transfer failed: past the end of the image, host I/O error
    DISK_RET_ENOMEDIA = 0x31,       // no media in a removable drive
    DISK_RET_ENOTREADY = 0xAA,      // image or device cannot be opened
    DISK_RET_EWRITEFAULT = 0xCC,    // host write or flush error
};

// ---- Far pointers -------------------------------------------------------------------------

// A real-mode address: segment in the high word, offset in the low word. 0 is the null pointer.
typedef uint32_t far_ptr_t;

constexpr far_ptr_t make_far_ptr(uint16_t seg, uint16_t off) {
    return (static_cast<uint32_t>(seg) << 16) | off;
}
inline uint16_t far_seg(far_ptr_t p) {
    return static_cast<uint16_t>(p >> 16);
}
inline uint16_t far_off(far_ptr_t p) {
    return static_cast<uint16_t>(p);
}

// Hands out a far pointer for a buffer of the program's, valid until many more are handed out
// (a small ring of segments, reused; asking again for the same buffer reuses its segment).
far_ptr_t platform_far_ptr(void* host, uint32_t length_bytes);

// The host memory behind a far pointer for length_bytes bytes: a buffer handed out by
// platform_far_ptr, or real-mode memory (the first MiB). Null when the range is not all there.
uint8_t* platform_resolve(far_ptr_t p, uint32_t length_bytes);

// ---- BIOS disk services -------------------------------------------------------------------

// Software interrupt 13h: functions 02h, 03h, 08h, 41h, 42h, 43h and 48h; every other fails
// with status 01h. The image is changed as the BIOS changes the registers.
void platform_int13h(bios_regs_t& r);

// ---- Real-mode memory ---------------------------------------------------------------------

uint8_t platform_peek_byte(far_ptr_t p);
uint16_t platform_peek_word(far_ptr_t p);
far_ptr_t platform_peek_far_ptr(far_ptr_t p);

// ---- DOS ----------------------------------------------------------------------------------

void platform_dos_version(uint8_t* major, uint8_t* minor);

// True when standard output and standard error are the same open file (device and inode).
bool platform_stdout_is_stderr();

// Makes a file written through f durable: its buffered data written and flushed to the device,
// and its name in the directory at path. 0, or the error number of the failure.
int platform_commit_file(FILE* f, const char* path);

// ---- Console keyboard ---------------------------------------------------------------------

// Whether a key is waiting (terminal only; piped input never counts as typed ahead).
bool platform_key_waiting();

// One key without echo and without Enter, as DOS's getch gives it: a character code, or 0
// followed (on the next call) by the PC scan code of a cursor or function key. At the end of
// piped input every read answers 'N'.
int platform_read_key();

// Whether keys come from a terminal, typed, rather than from a script, a pipe, a file or a
// test.
bool platform_input_is_terminal();

// Serves keys from the bytes given instead of standard input (each byte a key, as from a
// pipe; 'N' once they are used up). For tests and fuzzing.
void platform_feed_keys(const uint8_t* keys, size_t count);

// ---- Start-up and configuration -------------------------------------------------------------

// Attaches the drives (machine file, TABULYNX_DRIVE_xx, or the host's disks) and installs the
// terminal and signal handling. A bad machine file is reported on standard error and ends
// the process with exit code 1.
void platform_start();

// What a machine file says about one drive; every field but image has its default.
struct fault_config_t {
    bool by_lba = true;
    uint32_t lba = 0;
    uint16_t cylinder = 0, head = 0, sector = 0;
    bool on_read = true, on_write = false;
    uint8_t status = 0x10;
};

struct drive_config_t {
    uint8_t number = 0x80;
    std::string image;
    std::string format = "auto";  // auto | raw | split | vhd | vhdx | vmdk | qcow | ewf
    bool read_only = false;
    std::string translation = "auto";  // auto | none | large | lba | rechs | type3
    bool has_geometry = false;         // logical geometry given instead of a translation
    uint32_t geometry_c = 0, geometry_h = 0, geometry_s = 0;  // c 0: from the size; h up to 256
    int cylinders_hidden = 1;
    bool has_physical = false;
    uint32_t physical_c = 0, physical_h = 0, physical_s = 0;
    bool ebios = true;
    uint8_t ebios_version = 0x30;
    bool has_ebios_geometry = false;
    uint32_t ebios_c = 0, ebios_h = 0, ebios_s = 0;  // as fn 48h reports them, 0 allowed
    std::string ebios_chs_valid = "auto";            // auto | true | false
    bool ebios_dma_boundary = false;
    uint16_t sector_size = 512;
    bool has_sector_size = false;  // given: wins over the sector size a container records
    bool removable = false;
    bool changeline = true;
    bool media = true;
    std::string dpt = "auto";  // auto | none | standard | translated
    bool has_dpt_bytes = false;
    uint8_t dpt_bytes[16] = {};
    bool has_fn08_cx = false, has_fn08_dx = false;
    uint16_t fn08_cx = 0, fn08_dx = 0;
    bool has_fn41_bx = false, has_fn41_cx = false;  // raw answers of fn 41h (AH: ebios_version)
    uint16_t fn41_bx = 0, fn41_cx = 0;
    bool has_fn48_flags = false;  // raw flags word of fn 48h
    uint16_t fn48_flags = 0;
    int head_bits = 8;
    std::vector<fault_config_t> faults;
    // Instead of image: the drive's bytes held in memory (for tests and fuzzing); writes go
    // there, never elsewhere.
    uint8_t* memory = nullptr;
    uint64_t memory_bytes = 0;
};

struct machine_config_t {
    uint8_t dos_major = 7, dos_minor = 10;
    std::vector<drive_config_t> drives;
};

// Parses a machine file. On error returns false with "file: key: what is wrong" in error,
// one line.
bool platform_parse_machine(const std::string& path, machine_config_t& out, std::string& error);

// The same for the text of a machine file (what platform_parse_machine reads from path): path
// names the file in the error, and the images are relative to it.
bool platform_parse_machine_text(const std::string& text, const std::string& path,
                                 machine_config_t& out, std::string& error);

// Replaces the whole virtual PC by the one described (every drive opened read-only; one that
// cannot be opened fails its calls, and tells why once, on standard error).
// Used by platform_start and by tests.
void platform_configure(const machine_config_t& machine);

// ---- Drive images held in memory (tests and fuzzing) -----------------------------------------

// A drive image of bytes_total bytes in anonymous memory, all zeros until written, between two
// inaccessible guard pages: a transfer outside the image faults at once. Pages that are never
// written cost nothing, so images of up to 2 TiB are cheap. Attach it with drive_config_t's
// memory and memory_bytes.
struct memory_image_t {
    uint8_t* bytes = nullptr;
    uint64_t bytes_total = 0;
    void* mapping = nullptr;
    size_t mapping_bytes = 0;
};
bool platform_map_memory_image(memory_image_t* image, uint64_t bytes_total);
// Makes the image read-only: any write to it, by the virtual BIOS or by a stray pointer,
// faults at once. False when the protection could not be changed.
bool platform_seal_memory_image(memory_image_t* image);
void platform_unmap_memory_image(memory_image_t* image);

// ---- Image content (tests and fuzzing) -----------------------------------------------------

// What an image file's bytes say, read as a drive's attach reads them: the container format
// its first bytes name (or a VHD footer in its last 512), and the geometry the container
// records in them (a VHD footer's C/H/S, a VMDK descriptor's ddb.geometry.* lines; the
// cylinders a descriptor leaves out are what media_sectors fill).
struct image_content_t {
    std::string format = "raw";  // raw | vhd | vhdx | vmdk | qcow | ewf
    bool has_physical = false;
    uint32_t physical_c = 0, physical_h = 0, physical_s = 0;
    bool has_bios = false;
    uint32_t bios_c = 0, bios_h = 0, bios_s = 0;
};
image_content_t platform_examine_image_bytes(const uint8_t* bytes, size_t count,
                                             uint64_t media_sectors);

// Sectors the virtual BIOS has transferred since start-up (reads, writes). With
// TABULYNX_COUNT_SECTORS=1 in the environment, both are told on standard error at exit.
uint64_t platform_sectors_read();
uint64_t platform_sectors_written();

// ---- Writing a drive back (the host's side of a write-back) --------------------------------

// The partitions of a drive's block device, and the device itself, that the host is using:
// one text each ("/dev/sdb1 is mounted on /mnt/old"). Empty for images and for devices the
// host leaves alone.
std::vector<std::string> platform_partitions_in_use(uint8_t drive);

// Readies the drive for a write-back before its first write: opens it for writing and takes
// the lock (flock) on its whole disk or image, held until platform_end_writes. Returns
// DISK_RET_SUCCESS or the status that its writes fail with (the reason told once on standard
// error). keeps_writes is false for a drive held in memory, whose writes go with the process.
uint8_t platform_begin_writes(uint8_t drive, bool* keeps_writes);

// What became of the kernel's partitions after a write-back.
struct kernel_sync_t {
    bool attempted = false;         // sectors of a whole-disk block device were written
    std::string device;             // "/dev/sdb"
    std::vector<std::string> kept;  // partitions the kernel keeps as they were, being in use
    std::string error;              // why the kernel could not be told; empty when it was
};

// Ends the write-back of a drive: after writes to a whole-disk block device, brings the
// kernel's partitions in line with the table now on it (as partx -u does); then lets go of
// the lock.
void platform_end_writes(uint8_t drive, kernel_sync_t* sync);

// ---- Pictures (picture.cpp: cairo; linked only into tabulynx-map) ----------------------------

// A colour, each channel 0 to 255.
struct picture_rgb_t {
    uint8_t r, g, b;
};

enum picture_format_t { picture_unknown_c, picture_svg_c, picture_png_c };

// The format a file name asks for: ".svg" or ".png" at its end, in any case.
picture_format_t picture_format_of(const char* path);

// Creates path and begins a picture of width x height pixels on a white ground, in the
// format its name asks for. False, with the reason in error, when the file cannot be created
// or the size is beyond what can be drawn (1 to 32767 pixels a side).
bool picture_begin(const char* path, int width_px, int height_px, std::string& error);

// Shapes, in picture pixels from the top left corner.
void picture_fill_rect(double x, double y, double w, double h, picture_rgb_t colour);
void picture_outline_rect(double x, double y, double w, double h, picture_rgb_t colour,
                          double line_px);
void picture_line(double x1, double y1, double x2, double y2, picture_rgb_t colour, double line_px);
// A line with a filled head at its end (x2, y2).
void picture_arrow(double x1, double y1, double x2, double y2, picture_rgb_t colour,
                   double line_px);
// UTF-8 text in DejaVu Sans, its baseline beginning at (x, y).
void picture_text(double x, double y, double size_px, picture_rgb_t colour, bool bold,
                  const char* text);

// Writes the picture out and closes the file; false, with the reason in error, when drawing
// or writing failed.
bool picture_end(std::string& error);
