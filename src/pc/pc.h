// The virtual PC under tabulynx: BIOS disk services (int 13h) over disk images and block
// devices, real-mode memory with the interrupt vectors and fixed disk parameter tables, the
// DOS facts the program asks for, and the console keyboard. The drives' sectors live in the
// stores below it; the machine above it says which drives there are and switches it on. No
// other room touches the host's disks, terminal or environment; nothing here knows about
// partition tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "stores/stores.h"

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

// The status codes of the disk services (AH after a failed call) are the store's,
// DISK_RET_SUCCESS to DISK_RET_EWRITEFAULT (stores/stores.h): the BIOS passes them on.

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

// Hands out a far pointer for a buffer of the program's, valid until 255 more are handed out
// (a ring of segments; each call takes the next one, also for a buffer asked for before).
far_ptr_t pc_far_ptr(void* host, uint32_t length_bytes);

// The host memory behind a far pointer for length_bytes bytes: a buffer handed out by
// pc_far_ptr, or real-mode memory (the first MiB). Null when the range is not all there.
uint8_t* pc_resolve(far_ptr_t p, uint32_t length_bytes);

// ---- BIOS disk services -------------------------------------------------------------------

// Software interrupt 13h: functions 02h, 03h, 08h, 41h, 42h, 43h and 48h; every other fails
// with status 01h. The image is changed as the BIOS changes the registers.
void pc_int13h(bios_regs_t& r);

// ---- Real-mode memory ---------------------------------------------------------------------

uint8_t pc_peek_byte(far_ptr_t p);
uint16_t pc_peek_word(far_ptr_t p);
far_ptr_t pc_peek_far_ptr(far_ptr_t p);

// ---- DOS ----------------------------------------------------------------------------------

void pc_dos_version(uint8_t* major, uint8_t* minor);

// True when standard output and standard error are the same open file (device and inode).
bool pc_stdout_is_stderr();

// Standard output held back: from pc_begin_stdout_capture what the program prints to it goes
// to a temporary file, and pc_end_stdout_capture puts the real standard output back and hands
// back what was printed meanwhile (for a report printed in another form, --json, or set aside
// for a summary, which prints it only when the run ends early). Begin returns false, with
// nothing changed, when the temporary file cannot be made, and true, with nothing changed,
// when a capture is already running (there is one at a time). End does nothing and hands back
// "" when no capture is running.
bool pc_begin_stdout_capture();
std::string pc_end_stdout_capture();
bool pc_stdout_captured();

// Whether the two paths name the same file: the same device and inode, or, where one does
// not exist yet, the same path once links are resolved.
bool pc_same_file(const char* a, const char* b);

// Makes a file written through f durable: its buffered data written and flushed to the device,
// and its name in the directory at path. 0, or the error number of the failure.
int pc_commit_file(FILE* f, const char* path);

// A file written whole or not at all: written under a temporary name in the folder of its
// name, made durable and then given its name, so that an interrupted write leaves no cut
// file under it.
struct pc_new_file_t {
    FILE* f = nullptr;
    std::string temporary;
    std::string target;  // the file a replacement replaces (pc_create_replacement_file)
};
// Opens the temporary file beside name. 0, or the error number of the failure.
int pc_create_new_file(const std::string& name, pc_new_file_t* file);
// Makes the file durable and gives it name, or, when a file of that name exists, the first
// free name with "-2", "-3", ... before its last extension; never over an existing file.
// The folder is made durable too. 0 with the name given in placed, or the error number
// (the temporary file removed).
int pc_place_new_file(pc_new_file_t* file, const std::string& name, std::string* placed);
// Removes the temporary file of a write given up.
void pc_discard_new_file(pc_new_file_t* file);
// The same for a file that replaces the one of its name whole (a save file): the temporary
// file is opened beside the file that name leads to (through links); a file that exists keeps
// its permissions. 0, or the error number of the failure.
int pc_create_replacement_file(const std::string& name, pc_new_file_t* file);
// Makes the file durable and renames it over the file it replaces (or gives it the name, when
// there is none yet), the folder made durable too: until then the old file is as it was. 0,
// or the error number (the temporary file removed, the old file left as it was).
int pc_replace_with_new_file(pc_new_file_t* file);

// Whether a file may be written as a save file: a regular file or a name not taken, and none
// of the files a drive of the machine reads (its image or device, a segment, an extent, a
// parent or backing file, the file behind a loop device), nor the file that standard output
// or standard error write to, by name, through a link or by another name. False with what the
// file is ("it is drive 80's image", "it is a block device").
bool pc_save_file_allowed(const char* path, std::string* refusal);

// The files that the drive reads, its image or device first (empty when nothing is attached
// or its store could not be opened).
std::vector<store_file_t> pc_drive_files(uint8_t drive);

// Opens a file to read that must be a regular file: a pipe, a device or a socket is refused
// without waiting for it (a folder is opened; its first read fails). Null with the reason
// (empty when the file cannot be opened: errno tells why).
FILE* pc_open_regular_file(const char* path, std::string* why);

// ---- Console keyboard ---------------------------------------------------------------------

// Whether a key is waiting (terminal only; piped input never counts as typed ahead).
bool pc_key_waiting();

// One key without echo and without Enter, as DOS's getch gives it: a character code, or 0
// followed (on the next call) by the PC scan code of a cursor or function key. At the end of
// piped input every read answers 'N'.
int pc_read_key();

// Whether keys come from a terminal, typed, rather than from a script, a pipe, a file or a
// test.
bool pc_input_is_terminal();

// Whether standard error is a terminal (where a progress line may be drawn).
bool pc_stderr_is_terminal();

// Serves keys from the bytes given instead of standard input (each byte a key, as from a
// pipe; 'N' once they are used up). For tests and fuzzing.
void pc_feed_keys(const uint8_t* keys, size_t count);

// Installs the console's terminal and signal handling (at start-up).
void pc_start_console();

// ---- Configuration ----------------------------------------------------------------------------

// How the BIOS translates the drive's geometry for the C/H/S calls (the machine file's
// translation key).
enum class translation_t { automatic, none, large, lba, rechs, type3 };

// Whether fn 48h calls the C/H/S geometry it reports valid: by the drive's size, or always
// or never as the machine file says.
enum class ebios_chs_valid_t { automatic, valid, not_valid };

// Which fixed disk parameter table the BIOS builds for the drive: the standard or the
// translated form as the geometry asks, one of them always, or none at all.
enum class dpt_kind_t { automatic, none, standard, translated };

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
    std::vector<std::string> segments;  // the files after image in a split raw image
    store_format_t format = store_format_t::automatic;
    bool read_only = false;
    translation_t translation = translation_t::automatic;
    bool has_geometry = false;  // logical geometry given instead of a translation
    uint32_t geometry_c = 0, geometry_h = 0, geometry_s = 0;  // c 0: from the size; h up to 256
    int cylinders_hidden = 1;
    bool has_physical = false;
    uint32_t physical_c = 0, physical_h = 0, physical_s = 0;
    bool ebios = true;
    uint8_t ebios_version = 0x30;
    bool has_ebios_geometry = false;
    uint32_t ebios_c = 0, ebios_h = 0, ebios_s = 0;  // as fn 48h reports them, 0 allowed
    ebios_chs_valid_t ebios_chs_valid = ebios_chs_valid_t::automatic;
    bool ebios_dma_boundary = false;
    uint16_t sector_size = 512;
    bool has_sector_size = false;  // given: wins over the sector size a container records
    bool removable = false;
    bool changeline = true;
    bool media = true;
    dpt_kind_t dpt = dpt_kind_t::automatic;
    bool has_dpt_bytes = false;
    uint8_t dpt_bytes[16] = {};
    std::optional<uint16_t> fn08_cx, fn08_dx;  // raw answers of fn 08h
    std::optional<uint16_t> fn41_bx, fn41_cx;  // raw answers of fn 41h (AH: ebios_version)
    std::optional<uint16_t> fn48_flags;        // raw flags word of fn 48h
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

// Replaces the whole virtual PC by the one described (every drive opened read-only; one that
// cannot be opened fails its calls, and tells why once, on standard error).
// Used at start-up and by tests.
void pc_configure(const machine_config_t& machine);

// What the drive's store is attached from: its image (or memory), format and sector size.
store_config_t pc_store_config(const drive_config_t& cfg);

// Whether a diskette image has a size the BIOS knows (360K, 720K, 1.2M, 1.44M, 2.88M).
bool pc_diskette_size_known(uint64_t bytes);

// One line on standard error about something the user can fix ("tabulynx: " and the text).
void pc_complain(const std::string& text);

// Sectors the virtual BIOS has transferred since start-up (reads, writes). With
// TABULYNX_COUNT_SECTORS=1 in the environment, both are told on standard error at exit.
uint64_t pc_sectors_read();
uint64_t pc_sectors_written();

// ---- Writing a drive back (the host's side of a write-back) --------------------------------

// The partitions of a drive's block device, and the device itself, that the host is using:
// one text each ("/dev/sdb1 is mounted on /mnt/old"). Empty for images and for devices the
// host leaves alone.
std::vector<std::string> pc_partitions_in_use(uint8_t drive);

// Whether the drive is a block device that is a partition of a disk, not a whole disk:
// then the disk ("/dev/loop0") and the partition's number.
bool pc_drive_partition_of(uint8_t drive, std::string* disk, int* number);

// Readies the drive for a write-back before its first write: opens it for writing and takes
// the lock (flock) on its whole disk or image, held until pc_end_writes. Returns
// DISK_RET_SUCCESS or the status that its writes fail with (the reason told once on standard
// error). keeps_writes is false for a drive held in memory, whose writes go with the process.
uint8_t pc_begin_writes(uint8_t drive, bool* keeps_writes);

// Takes the drive's write lock before its tables are read for a write-back's comparison, so
// that no other program changes them between the showing and the write; held until
// pc_end_writes (or the end of the process). True for a drive that is never written
// (held in memory, a container only read, not attached); false with the reason.
bool pc_lock_for_writes(uint8_t drive, std::string* why);

// Ends the write-back of a drive: after writes to a whole-disk block device, brings the
// kernel's partitions in line with the table now on it (as partx -u does); then lets go of
// the lock.
void pc_end_writes(uint8_t drive, kernel_sync_t* sync);
