// What an image file is, from its content: the signatures of the registered backends, and
// the helpers the container backends share (paths of the files an image names, a library's
// reason as one line, the refusal of a write to an image that is only read).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "stores/backend.h"
#include "stores/stores.h"

namespace {

// Decides what an image is by comparing its first and last sectors with the signatures each
// registered backend lists, falling back to raw when none match. The same matcher serves an open
// descriptor and a buffer in memory, and a configured format is checked against its answer. Around
// it stand helpers for the container backends: they turn a name stored inside an image into a
// path, test that path before it is opened, record each file once in the store, and word the
// refusal of a write. Paths are resolved first and tested second, since the test expects a
// finished path.
const size_t SIGNATURE_SECTOR_BYTES = 512;

// The length is tested first, so a buffer shorter than the signature is never read past its end.
// memcmp is used because a signature may hold bytes that are not text.
bool starts_with(const uint8_t* bytes, size_t bytes_total, const char* signature,
                 size_t signature_bytes) {
    return bytes_total >= signature_bytes && memcmp(bytes, signature, signature_bytes) == 0;
}

// Reads exactly count bytes at offset; false on a short read or an error.
bool read_exactly(int fd, uint64_t offset, uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        // pread leaves the descriptor's file position alone, so probing an image does not disturb
        // another user of the same fd.
        ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before count bytes were read, which counts as failure just as
        // an error does.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A path quoted for a shell command line, when it needs to be.
std::string shell_word(const std::string& s) {
    // An empty string is quoted too, as '' on the command line; left bare it would vanish as an
    // argument.
    bool plain = !s.empty();
    for (char c : s)
        if (!(isalnum(static_cast<unsigned char>(c)) || strchr("./_-+,:@%", c)))
            plain = false;
    if (plain)
        return s;
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting opened again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The image's name without its directory and its last extension, for a copy beside it.
std::string copy_name(const std::string& path, const char* extension) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    // A dot in first place is part of the name, so .disk stays whole, while /img/disk.qcow2 gives
    // disk and a.tar.gz gives a.tar.
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    if (base.empty())
        base = "copy";
    return base + extension;
}

}  // namespace

// Every head signature of every backend is tried before any tail: a VHD's footer names its
// format only when the image's first bytes name none.
store_format_t recognise_image_bytes(const uint8_t* head, size_t head_bytes, const uint8_t* tail,
                                     size_t tail_bytes) {
    // Each signature list ends at an entry whose bytes are null. Should two backends match, the
    // one earlier in store_backends() wins.
    for (const store_backend_t* b : store_backends())
        for (const store_signature_t* sig = b->head_signatures; sig->bytes != nullptr; sig++)
            if (starts_with(head, head_bytes, sig->bytes, sig->length))
                return b->format;
    // Tail signatures are compared only with a complete last sector; a caller without one passes a
    // length of 0, and tail may then be null.
    if (tail_bytes == SIGNATURE_SECTOR_BYTES)
        for (const store_backend_t* b : store_backends())
            for (const store_signature_t* sig = b->tail_signatures; sig->bytes != nullptr; sig++)
                if (starts_with(tail, tail_bytes, sig->bytes, sig->length))
                    return b->format;
    return store_format_t::raw;
}

// False means the bytes could not be read, and *format is then left untouched. Content that
// matches nothing is a success with raw.
bool recognise_image_fd(int fd, uint64_t size_bytes, store_format_t* format) {
    uint8_t head[SIGNATURE_SECTOR_BYTES];
    uint8_t tail[SIGNATURE_SECTOR_BYTES];
    // An image of 100 bytes gives a head of 100 and no tail; an empty one gives neither and is
    // recognised as raw.
    size_t head_bytes =
        size_bytes < SIGNATURE_SECTOR_BYTES ? static_cast<size_t>(size_bytes) : sizeof head;
    size_t tail_bytes = 0;
    if (!read_exactly(fd, 0, head, head_bytes))
        return false;
    if (size_bytes >= SIGNATURE_SECTOR_BYTES) {
        tail_bytes = sizeof tail;
        // At exactly 512 bytes the head is also the tail, so it is copied instead of read twice.
        // At 1000 bytes the tail starts at 488 and overlaps the head.
        if (size_bytes == tail_bytes)
            memcpy(tail, head, tail_bytes);
        else if (!read_exactly(fd, size_bytes - tail_bytes, tail, tail_bytes))
            return false;
    }
    *format = recognise_image_bytes(head, head_bytes, tail, tail_bytes);
    return true;
}

const char* format_key_name(store_format_t format) {
    const store_backend_t* b = store_backend_of(format);
    return b != nullptr ? b->key : "raw";
}

const char* format_title(store_format_t format) {
    const store_backend_t* b = store_backend_of(format);
    return b != nullptr ? b->title : "raw";
}

// Refuses only a contradiction that was actually seen: an image that cannot be opened or read
// passes. Naming raw outright also passes whatever the content, which lets a container be attached
// as plain sectors.
bool store_check_format(const store_config_t& cfg, std::string* fault) {
    if (cfg.memory != nullptr || cfg.format == store_format_t::automatic ||
        cfg.format == store_format_t::raw)
        return true;
    if (cfg.format == store_format_t::split) {
        if (split_raw_segment_count(cfg) > 0)
            return true;
        *fault = cfg.path + ": not the first segment of a split raw image";
        return false;
    }
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer; fstat then
    // rules such files out.
    int fd = open(cfg.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    struct stat st;
    store_format_t found = store_format_t::raw;
    bool known = false;
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        uint64_t size = static_cast<uint64_t>(st.st_size);
        // st_size does not give the capacity of a block device, so the end is found by seeking.
        if (S_ISBLK(st.st_mode))
            size = static_cast<uint64_t>(lseek(fd, 0, SEEK_END));
        known = recognise_image_fd(fd, size, &found);
    }
    close(fd);
    if (!known || cfg.format == found)
        return true;
    std::string wanted = format_key_name(cfg.format);
    for (char& c : wanted) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (found == store_format_t::raw)
        *fault = cfg.path + " holds no " + wanted +
                 " image (its content is raw, or of a format tabulynx does not know)";
    else
        *fault = cfg.path + " holds a " + format_title(found) + " image, not " + wanted;
    return false;
}

// Cylinders must fit 16 bits and sectors count from 1 to 63, so a zero in any field marks the
// geometry as unusable. The largest accepted, 65535/255/63, is 1,052,819,775 sectors.
bool recorded_chs_usable(const chs_counts_t& g) {
    return g.c >= 1 && g.c <= 65535 && g.h >= 1 && g.h <= 255 && g.s >= 1 && g.s <= 63;
}

void add_store_file(backing_store_t* store, const std::string& path, const std::string& role,
                    bool part) {
    struct stat st;
    // A file that cannot be examined is left out silently; this list does not decide whether an
    // attach succeeds.
    if (stat(path.c_str(), &st) != 0)
        return;
    store_file_t f;
    f.path = path;
    f.role = role;
    f.part = part;
    f.device = static_cast<uint64_t>(st.st_dev);
    f.inode = static_cast<uint64_t>(st.st_ino);
    f.block_device = S_ISBLK(st.st_mode);
    f.device_number = f.block_device ? static_cast<uint64_t>(st.st_rdev) : 0;
    f.bytes = static_cast<uint64_t>(st.st_size);
    if (f.block_device) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            off_t end = lseek(fd, 0, SEEK_END);
            f.bytes = end > 0 ? static_cast<uint64_t>(end) : 0;
            close(fd);
        }
    }
    // Device and inode identify a file whatever path or link led to it. The first entry stays, so
    // a file met again keeps its earlier role.
    for (const store_file_t& known : store->files)
        if (known.device == f.device && known.inode == f.inode)
            return;
    store->files.push_back(f);
}

std::string one_line_reason(const char* backtrace_text) {
    std::string text = backtrace_text ? backtrace_text : "";
    // The backtrace lists the innermost reason first.
    size_t end = text.find('\n');
    // Without a newline, end is npos and substr takes the whole text.
    std::string line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Remaining control characters, such as tabs, become spaces so the reason cannot break up the
    // message it is put into.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    if (line.size() > 300)
        line.resize(300);
    return line.empty() ? "the library gives no reason" : line;
}

std::string with_directory(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

// An absolute name is kept and a relative one is taken from the naming file's folder: b.raw named
// by /img/a.vmdk is /img/b.raw. An empty name stays empty, so callers can test for it.
std::string beside(const std::string& naming_file, const std::string& named) {
    if (named.empty())
        return "";
    if (named[0] == '/')
        return named;
    size_t slash = naming_file.rfind('/');
    return slash == std::string::npos ? named : naming_file.substr(0, slash + 1) + named;
}

std::string parent_beside(const std::string& child, std::string named) {
    for (char& c : named)
        if (c == '\\')
            c = '/';
    if (named.empty())
        return "";
    // Only an absolute path that exists here is kept; otherwise just the file name is looked for
    // beside the child. C:\vm\base.vhd becomes C:/vm/base.vhd, does not begin with a slash, and
    // ends as base.vhd in the child's folder.
    if (named[0] != '/' || access(named.c_str(), F_OK) != 0) {
        size_t slash = named.rfind('/');
        if (slash != std::string::npos)
            named = named.substr(slash + 1);
    }
    return beside(child, named);
}

// Accepts a file named by an image only if it exists, is of an allowed kind and really lies in or
// below the naming file's folder. On false, why holds the reason.
bool openable_part(const std::string& naming_file, const std::string& path, std::string* why,
                   bool files_only) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && (files_only || !S_ISBLK(st.st_mode))) {
        *why = path + (files_only ? ": not a regular file" : ": not a disk image or block device");
        return false;
    }
    size_t slash = naming_file.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : naming_file.substr(0, slash);
    // Both sides are resolved, so neither a symbolic link nor .. in the name can hide where the
    // part lies.
    char folder_real[PATH_MAX], part_real[PATH_MAX];
    if (realpath(folder.c_str(), folder_real) == nullptr ||
        realpath(path.c_str(), part_real) == nullptr) {
        *why = path + ": " + strerror(errno);
        return false;
    }
    std::string inside = folder_real;
    // The closing slash makes the prefix end at a folder boundary: /data/vm/ does not match
    // /data/vm2/x. The root already ends in one.
    if (inside.back() != '/')
        inside += '/';
    if (std::string(part_real).compare(0, inside.size(), inside) != 0) {
        *why = path + ": lies outside the folder of " + naming_file + " (it is " + part_real +
               "); refused";
        return false;
    }
    return true;
}

// Both copies are <name>.raw beside where the command runs.
std::string qemu_img_copy(const std::string& path) {
    return "qemu-img convert -O raw " + shell_word(path) + " " +
           shell_word(copy_name(path, ".raw"));
}

// The target is given without an extension because ewfexport adds .raw itself.
std::string ewfexport_copy(const std::string& path) {
    return "ewfexport -u -f raw -t " + shell_word(copy_name(path, "")) + " " + shell_word(path);
}

// Returns false in every case, so a backend's make_writable can return its result directly. The
// status is set each time, even when the text is held back.
bool refuse_container_write(backing_store_t* store, const char* what, const std::string& copy,
                            uint8_t* status, std::string* why) {
    *status = DISK_RET_EWRITEPROTECT;
    // Told once in a write-back, as a refused lock is.
    if (store->lock_refused) {
        why->clear();
        return false;
    }
    store->lock_refused = true;
    *why = store->path + ": " + what + ", which tabulynx only reads; for a writable copy: " + copy;
    return false;
}

// Does for bytes in memory what recognise_image_fd does for a file, then extracts the geometry a
// VHD or VMDK records. The pointers stay inside the caller's buffer.
image_content_t store_examine_image_bytes(const uint8_t* bytes, size_t count,
                                          uint64_t media_sectors) {
    image_content_t out;
    size_t head_bytes = count < SIGNATURE_SECTOR_BYTES ? count : SIGNATURE_SECTOR_BYTES;
    const uint8_t* tail =
        count >= SIGNATURE_SECTOR_BYTES ? bytes + count - SIGNATURE_SECTOR_BYTES : nullptr;
    size_t tail_bytes = tail ? SIGNATURE_SECTOR_BYTES : 0;
    store_format_t format = recognise_image_bytes(bytes, head_bytes, tail, tail_bytes);
    out.format = format;
    chs_counts_t physical = {0, 0, 0}, bios = {0, 0, 0};
    if (format == store_format_t::vhd && tail) {
        // The footer at the end is asked first; a dynamic VHD also keeps a copy in its first
        // sector, which serves when the last one yields no geometry.
        out.has_physical =
            vhd_footer_geometry(tail, &physical) ||
            (head_bytes == SIGNATURE_SECTOR_BYTES && vhd_footer_geometry(bytes, &physical));
    } else if (format == store_format_t::vmdk) {
        // These defaults suit a VMDK that is itself descriptor text, where the whole buffer is
        // parsed. A KDMV header replaces them with the place of its embedded descriptor, and a
        // COWD image is not parsed for text.
        uint64_t offset = 0, size = count;
        bool text = true;
        if (memcmp(bytes, "KDMV", 4) == 0)
            text = vmdk_embedded_descriptor(bytes, head_bytes, &offset, &size);
        else if (memcmp(bytes, "COWD", 4) == 0)
            text = false;
        if (text && offset < count) {
            // The header's size may reach past the buffer. With count 4096, offset 512 and size
            // 10240, 3584 bytes are parsed; the test of offset above keeps the subtraction from
            // wrapping.
            if (size > count - offset)
                size = count - offset;
            vmdk_descriptor_geometry(reinterpret_cast<const char*>(bytes + offset),
                                     static_cast<size_t>(size), media_sectors, &out.has_physical,
                                     &physical, &out.has_bios, &bios);
        }
    }
    out.physical_c = physical.c;
    out.physical_h = physical.h;
    out.physical_s = physical.s;
    out.bios_c = bios.c;
    out.bios_h = bios.h;
    out.bios_s = bios.s;
    return out;
}
