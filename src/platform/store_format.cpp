// What an image file is, from its content: the signatures of the disk image containers, and
// the helpers the container backends share (paths of the files an image names, a library's
// reason as one line, the refusal of a write to an image that is only read).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/internal.h"
#include "platform/store.h"

namespace {

// Tells which disk image container some bytes belong to, by the signatures in their first and last
// 512 bytes, and gives the container backends small helpers for paths, messages and refusals. An
// open descriptor and a buffer in memory both end in recognise_image_bytes, so the two ways cannot
// disagree about a signature. store_check_format sets that answer against the configured format,
// while platform_examine_image_bytes goes on to fetch the C/H/S that a VHD or VMDK records.
// Content without a known signature counts as raw.
const size_t SIGNATURE_SECTOR_BYTES = 512;

bool starts_with(const uint8_t* bytes, size_t bytes_total, const char* signature,
                 size_t signature_bytes) {
    // The length test comes first, so a head shorter than the signature is a plain mismatch and
    // memcmp is not run past its end. It also covers a null tail, whose length is 0.
    return bytes_total >= signature_bytes && memcmp(bytes, signature, signature_bytes) == 0;
}

// Reads exactly count bytes at offset; false on a short read or an error.
bool read_exactly(int fd, uint64_t offset, uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        // A signal that arrives before any byte was read is no failure: the same range is asked
        // for again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file. Without this exit a file shorter than expected would keep the
        // loop running for ever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A path quoted for a shell command line, when it needs to be.
std::string shell_word(const std::string& s) {
    // An empty word is not plain: unquoted it would vanish from the command line, so it comes out
    // as a pair of quotes.
    bool plain = !s.empty();
    for (char c : s)
        if (!(isalnum(static_cast<unsigned char>(c)) || strchr("./_-+,:@%", c)))
            plain = false;
    if (plain)
        return s;
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The image's name without its directory and its last extension, for a copy beside it.
std::string copy_name(const std::string& path, const char* extension) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    // Only the last extension goes: /img/disk.tar.gz gives disk.tar. A dot in first place starts a
    // name, not an extension, so .img stays whole. A path that ends in a slash leaves nothing,
    // hence the fallback below.
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    if (base.empty())
        base = "copy";
    return base + extension;
}

}  // namespace

// A signature at the head wins; the tail is looked at only when no head matches. The lengths are
// passed explicitly because the EWF signatures hold a zero byte, where a string comparison would
// stop.
image_format_t recognise_image_bytes(const uint8_t* head, size_t head_bytes, const uint8_t* tail,
                                     size_t tail_bytes) {
    if (starts_with(head, head_bytes, "vhdxfile", 8))
        return format_vhdx_c;
    // A dynamic or differencing VHD starts with a copy of its footer; a fixed one has the
    // footer alone, in its last 512 bytes.
    if (starts_with(head, head_bytes, "conectix", 8))
        return format_vhd_c;
    if (starts_with(head, head_bytes, "KDMV", 4) || starts_with(head, head_bytes, "COWD", 4) ||
        starts_with(head, head_bytes, "# Disk DescriptorFile", 21))
        return format_vmdk_c;
    if (starts_with(head, head_bytes, "QFI\xFB", 4))
        return format_qcow_c;
    if (starts_with(head, head_bytes, "EVF\x09\x0D\x0A\xFF\x00", 8) ||
        starts_with(head, head_bytes, "EVF2\x0D\x0A\x81\x00", 8))
        return format_ewf_c;
    if (tail_bytes == SIGNATURE_SECTOR_BYTES && starts_with(tail, tail_bytes, "conectix", 8))
        return format_vhd_c;
    return format_raw_c;
}

// False means that a read failed, and *format is then left untouched; unrecognised content is a
// success with format_raw_c. A file of 100 bytes is judged by a 100-byte head and no tail, one of
// 1536 bytes by bytes 0-511 and 1024-1535.
bool recognise_image_fd(int fd, uint64_t size_bytes, image_format_t* format) {
    uint8_t head[SIGNATURE_SECTOR_BYTES];
    uint8_t tail[SIGNATURE_SECTOR_BYTES];
    size_t head_bytes =
        size_bytes < SIGNATURE_SECTOR_BYTES ? static_cast<size_t>(size_bytes) : sizeof head;
    size_t tail_bytes = 0;
    if (!read_exactly(fd, 0, head, head_bytes))
        return false;
    if (size_bytes >= SIGNATURE_SECTOR_BYTES) {
        tail_bytes = sizeof tail;
        // A file of exactly 512 bytes is its own head and tail, so one read serves for both.
        if (size_bytes == tail_bytes)
            memcpy(tail, head, tail_bytes);
        else if (!read_exactly(fd, size_bytes - tail_bytes, tail, tail_bytes))
            return false;
    }
    *format = recognise_image_bytes(head, head_bytes, tail, tail_bytes);
    return true;
}

// store_check_format compares these names with cfg.format letter for letter, so they must keep the
// configuration's spelling.
const char* format_key_name(image_format_t format) {
    switch (format) {
        case format_vhd_c:
            return "vhd";
        case format_vhdx_c:
            return "vhdx";
        case format_vmdk_c:
            return "vmdk";
        case format_qcow_c:
            return "qcow";
        case format_ewf_c:
            return "ewf";
        default:
            return "raw";
    }
}

const char* format_title(image_format_t format) {
    switch (format) {
        case format_vhd_c:
            return "VHD";
        case format_vhdx_c:
            return "VHDX";
        case format_vmdk_c:
            return "VMDK";
        case format_qcow_c:
            return "QCOW";
        case format_ewf_c:
            return "EWF";
        default:
            return "raw";
    }
}

// Only a proven mismatch is refused. A file that cannot be opened or read, or that is neither a
// regular file nor a block device, passes with no fault set, so true does not mean that the format
// was confirmed.
bool store_check_format(const drive_config_t& cfg, std::string* fault) {
    if (cfg.memory != nullptr || cfg.format == "auto" || cfg.format == "raw")
        return true;
    if (cfg.format == "split") {
        if (split_raw_segment_count(cfg.image) > 0)
            return true;
        *fault = cfg.image + ": not the first segment of a split raw image";
        return false;
    }
    // O_NONBLOCK keeps the open from hanging when the path names a FIFO that has no writer.
    int fd = open(cfg.image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    struct stat st;
    image_format_t found = format_raw_c;
    bool known = false;
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        uint64_t size = static_cast<uint64_t>(st.st_size);
        // st_size does not give the capacity of a block device, so the end is found by seeking.
        // The reads that follow use pread and do not depend on the moved offset.
        if (S_ISBLK(st.st_mode))
            size = static_cast<uint64_t>(lseek(fd, 0, SEEK_END));
        known = recognise_image_fd(fd, size, &found);
    }
    close(fd);
    if (!known || cfg.format == format_key_name(found))
        return true;
    std::string wanted = cfg.format;
    for (char& c : wanted) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (found == format_raw_c)
        *fault = cfg.image + " holds no " + wanted +
                 " image (its content is raw, or of a format tabulynx does not know)";
    else
        *fault = cfg.image + " holds a " + format_title(found) + " image, not " + wanted;
    return false;
}

// Each number must be at least 1, so an unfilled 0/0/0 is refused. 1024/255/63 passes, 1024/256/63
// does not.
bool recorded_chs_usable(const chs_t& g) {
    return g.c >= 1 && g.c <= 65535 && g.h >= 1 && g.h <= 255 && g.s >= 1 && g.s <= 63;
}

std::string one_line_reason(const char* backtrace_text) {
    std::string text = backtrace_text ? backtrace_text : "";
    // The backtrace lists the innermost reason first.
    size_t end = text.find('\n');
    // Without a newline end is npos, and substr then takes the whole text.
    std::string line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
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

// A relative name counts from the directory of the file that names it, not from the working
// directory: b.vmdk named in /img/a.vmdk gives /img/b.vmdk.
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
    if (named[0] != '/' || access(named.c_str(), F_OK) != 0) {
        size_t slash = named.rfind('/');
        if (slash != std::string::npos)
            named = named.substr(slash + 1);
    }
    return beside(child, named);
}

// stat follows symbolic links, so a link to an image passes. Existence and kind are tested, the
// permission to read is not.
bool openable_part(const std::string& path, std::string* why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        *why = path + ": not a disk image or block device";
        return false;
    }
    return true;
}

// The result is false on every path, with the status set to write-protected. The first call gives
// the full reason and sets lock_refused; later calls find the flag and hand back an empty reason.
bool refuse_container_write(backing_store_t* store, uint8_t* status, std::string* why) {
    const char* what = "";
    std::string copy;
    const std::string& p = store->path;
    switch (store->kind) {
        case store_vhd_c:
            what = "a dynamic or differencing VHD image";
            break;
        case store_vhdx_c:
            what = "a VHDX image";
            break;
        case store_vmdk_c:
            what = "a VMDK image";
            break;
        case store_qcow_c:
            what = "a QCOW image";
            break;
        case store_ewf_c:
            what = "an EWF image";
            break;
        default:
            what = "an image";
            break;
    }
    // Both copies are <name>.raw beside where the command runs.
    if (store->kind == store_ewf_c)
        copy = "ewfexport -u -f raw -t " + shell_word(copy_name(p, "")) + " " + shell_word(p);
    else
        copy = "qemu-img convert -O raw " + shell_word(p) + " " + shell_word(copy_name(p, ".raw"));
    *status = DISK_RET_EWRITEPROTECT;
    // Told once in a write-back, as a refused lock is.
    if (store->lock_refused) {
        why->clear();
        return false;
    }
    store->lock_refused = true;
    *why = p + ": " + what + ", which tabulynx only reads; for a writable copy: " + copy;
    return false;
}

image_content_t platform_examine_image_bytes(const uint8_t* bytes, size_t count,
                                             uint64_t media_sectors) {
    image_content_t out;
    size_t head_bytes = count < SIGNATURE_SECTOR_BYTES ? count : SIGNATURE_SECTOR_BYTES;
    // From 512 to 1023 bytes the tail overlaps the head. Below 512 there is no tail, and a VHD
    // then yields no geometry.
    const uint8_t* tail =
        count >= SIGNATURE_SECTOR_BYTES ? bytes + count - SIGNATURE_SECTOR_BYTES : nullptr;
    size_t tail_bytes = tail ? SIGNATURE_SECTOR_BYTES : 0;
    image_format_t format = recognise_image_bytes(bytes, head_bytes, tail, tail_bytes);
    out.format = format_key_name(format);
    chs_t physical = {0, 0, 0}, bios = {0, 0, 0};
    if (format == format_vhd_c && tail) {
        out.has_physical =
            vhd_footer_geometry(tail, &physical) ||
            (head_bytes == SIGNATURE_SECTOR_BYTES && vhd_footer_geometry(bytes, &physical));
    } else if (format == format_vmdk_c) {
        // These starting values fit a descriptor that is plain text, where the whole buffer is the
        // descriptor. For KDMV the place is looked up instead, and COWD gives no geometry.
        uint64_t offset = 0, size = count;
        bool text = true;
        if (memcmp(bytes, "KDMV", 4) == 0)
            text = vmdk_embedded_descriptor(bytes, head_bytes, &offset, &size);
        else if (memcmp(bytes, "COWD", 4) == 0)
            text = false;
        if (text && offset < count) {
            // The test above makes offset smaller than count, so the subtraction cannot wrap. With
            // count 4096 and offset 512, a size of 10240 is cut to 3584.
            if (size > count - offset)
                size = count - offset;
            vmdk_descriptor_geometry(reinterpret_cast<const char*>(bytes + offset),
                                     static_cast<size_t>(size), media_sectors, &out.has_physical,
                                     &physical, &out.has_bios, &bios);
        }
    }
    // Formats other than VHD and VMDK arrive here with both triples still 0/0/0.
    out.physical_c = physical.c;
    out.physical_h = physical.h;
    out.physical_s = physical.s;
    out.bios_c = bios.c;
    out.bios_h = bios.h;
    out.bios_s = bios.s;
    return out;
}
