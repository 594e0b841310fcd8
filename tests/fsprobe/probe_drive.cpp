/*
 * Serves sector reads from a simulated drive, so tests can probe an image without a real device.
 * Placing an image only records its source and byte position; the work happens in read, which the
 * reader's callback reaches through ctx. Each read zeroes the buffer, overlays the part of the
 * image it covers, then zeroes blanked ranges. Counters kept along the way let a test check how
 * the drive was read.
 */
#include "probe_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace probe_test {

probe_drive::probe_drive(uint32_t sector_bytes, uint64_t sector_count) {
    reader_.read = &probe_drive::read_fn;
    // Copies of the reader keep this pointer too, so the drive must outlive them.
    reader_.ctx = this;
    reader_.sector_bytes = sector_bytes;
    reader_.sector_count = sector_count;
}

probe_drive::~probe_drive() {
    if (fd_ >= 0)
        close(fd_);
}

bool probe_drive::place_file(const std::string& path, uint64_t start_lba) {
    fd_ = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0)
        return false;
    image_pos_ = start_lba * reader_.sector_bytes;
    image_bytes_ = static_cast<uint64_t>(st.st_size);
    return true;
}

void probe_drive::place_bytes(const std::vector<uint8_t>& bytes, uint64_t start_lba) {
    bytes_ = bytes;
    image_pos_ = start_lba * reader_.sector_bytes;
    image_bytes_ = bytes.size();
}

void probe_drive::blank(uint64_t offset, uint64_t length) {
    blanks_.emplace_back(offset, length);
}

// Goes through read, so it adds one to reads().
std::vector<uint8_t> probe_drive::sector(uint64_t lba) {
    std::vector<uint8_t> s(reader_.sector_bytes);
    read(lba, 1, s.data());
    return s;
}

bool probe_drive::read_fn(void* ctx, uint64_t lba, uint32_t count, uint8_t* buffer) {
    return static_cast<probe_drive*>(ctx)->read(lba, count, buffer);
}

bool probe_drive::read(uint64_t lba, uint32_t count, uint8_t* buffer) {
    reads_++;
    // Subtracting after the lba check avoids the wraparound that lba + count could have near
    // UINT64_MAX.
    if (count == 0 || lba >= reader_.sector_count || count > reader_.sector_count - lba) {
        off_drive_ = true;
        return false;
    }
    uint64_t from = lba * reader_.sector_bytes;
    uint64_t length = static_cast<uint64_t>(count) * reader_.sector_bytes;
    memset(buffer, 0, length);
    // With 512-byte sectors and an image at LBA 2048, reading 2 sectors from 2047 gives lo - from
    // = 512: the first sector stays zero, the second gets image bytes 0 to 511.
    uint64_t lo = std::max(from, image_pos_);
    uint64_t hi = std::min(from + length, image_pos_ + image_bytes_);
    if (lo < hi) {
        if (fd_ >= 0) {
            if (pread(fd_, buffer + (lo - from), hi - lo, static_cast<off_t>(lo - image_pos_)) !=
                static_cast<ssize_t>(hi - lo))
                return false;
        } else {
            memcpy(buffer + (lo - from), bytes_.data() + (lo - image_pos_), hi - lo);
        }
    }
    // Blanks come last so that they override the image bytes just copied.
    for (const auto& b : blanks_) {
        uint64_t blo = std::max(from, image_pos_ + b.first);
        uint64_t bhi = std::min(from + length, image_pos_ + b.first + b.second);
        if (blo < bhi)
            memset(buffer + (blo - from), 0, bhi - blo);
    }
    return true;
}

std::string shell_output(const std::string& command) {
    std::string full = "PATH=$PATH:/sbin:/usr/sbin; " + command + " 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    std::string out;
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace probe_test
