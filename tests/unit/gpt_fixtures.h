// Fixtures of the GPT tests: a scratch folder, disks made there by sgdisk (and losetup for
// 4 KiB sectors), a sector reader over an image file, and the report captured as text.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpt/gpt.h"

namespace gpt_test {

inline int shell(const std::string& command) {
    return system(("(" + command + ") >/dev/null 2>&1").c_str());
}

// What the command prints on standard output and standard error.
inline std::string shell_output(const std::string& command) {
    std::string text;
    FILE* p = popen(("(" + command + ") 2>&1 </dev/null").c_str(), "r");
    if (p == nullptr)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    return text;
}

inline bool have_sgdisk() {
    return shell("PATH=$PATH:/sbin:/usr/sbin command -v sgdisk") == 0;
}

inline std::string sgdisk() {
    return "PATH=$PATH:/sbin:/usr/sbin sgdisk";
}

// A scratch folder, removed with what it holds.
class scratch_dir {
   public:
    scratch_dir() {
        char name[] = "/tmp/tabulynx-gpt-XXXXXX";
        path_ = mkdtemp(name) != nullptr ? name : "";
    }
    ~scratch_dir() { remove(); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Removes the folder now (a death test's child ends without its destructors).
    void remove() {
        if (!path_.empty())
            shell("rm -rf '" + path_ + "'");
        path_.clear();
    }

   private:
    std::string path_;
};

// An image file read as a drive of sector_bytes sectors; a read past its end fails with the
// BIOS's "sector not found" (04h), as a real drive's would.
struct image_drive_s {
    int fd;
    uint64_t reads;
    uint64_t sectors_read;
    gpt_drive_s drive;
};

inline int16_t read_image_sectors(void* ctx, uint64_t lba, uint16_t count, uint8_t* buffer) {
    image_drive_s* image = static_cast<image_drive_s*>(ctx);
    uint32_t size = image->drive.sector_bytes;
    if (lba + count > image->drive.sector_count)
        return 0x04;
    ssize_t want = static_cast<ssize_t>(count) * size;
    if (pread(image->fd, buffer, want, static_cast<off_t>(lba * size)) != want)
        return 0x04;
    image->reads++;
    image->sectors_read += count;
    return 0;
}

// Opens path as a drive of sector_bytes sectors (its size from the file's).
inline bool open_image(const std::string& path, uint32_t sector_bytes, image_drive_s* image) {
    image->fd = open(path.c_str(), O_RDONLY);
    image->reads = image->sectors_read = 0;
    if (image->fd < 0)
        return false;
    off_t bytes = lseek(image->fd, 0, SEEK_END);
    image->drive = {read_image_sectors, image, sector_bytes,
                    static_cast<uint64_t>(bytes) / sector_bytes, false_c};
    return true;
}

inline void close_image(image_drive_s* image) {
    if (image->fd >= 0)
        close(image->fd);
    image->fd = -1;
}

// The first 512 bytes of the image (its MBR).
inline std::vector<uint8_t> read_bytes(const std::string& path, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        if (pread(fd, bytes.data(), length, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(length))
            bytes.clear();
        close(fd);
    }
    return bytes;
}

// Opens the image anew as the drive and examines its GPT, reading its MBR into mbr and asking for
// the backup without a primary when the MBR has an EEh entry. False when it cannot be read.
inline bool examine_image_gpt(const std::string& path, uint32_t sector_bytes, image_drive_s* image,
                              std::vector<uint8_t>* mbr, gpt_disk_s* disk) {
    close_image(image);
    if (!open_image(path, sector_bytes, image))
        return false;
    *mbr = read_bytes(path, 0, 512);
    if (mbr->size() != 512)
        return false;
    parttable_s table;
    memcpy(&table, &(*mbr)[PARTTABLE_OFFSET], sizeof table);
    examine_gpt(&image->drive, to_boolean(gpt_mbr_kind(&table) != gpt_mbr_no_EE_c), disk);
    return true;
}

// A 32-bit value as eight hexadecimal digits, as the report and the file print CRCs.
inline std::string hex8(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Overwrites bytes of the image at offset.
inline bool patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
              static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

// What print_gpt_report or print_gpt_mbr_judgement writes.
template <typename print_fn>
std::string captured(print_fn print) {
    char* text = nullptr;
    size_t length = 0;
    FILE* f = open_memstream(&text, &length);
    print(f);
    fclose(f);
    std::string result(text, length);
    free(text);
    return result;
}

// The texts of a list of findings.
inline std::vector<std::string> texts(const gpt_findings_t& findings) {
    std::vector<std::string> lines;
    for (const gpt_finding_s& f : findings) lines.push_back(f.text);
    return lines;
}

inline uint32_t le32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return get_le32(&bytes[at]);
}

}  // namespace gpt_test
