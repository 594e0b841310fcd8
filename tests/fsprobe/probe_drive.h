// A drive for the recognisers' tests: zeros, with one image file's bytes placed at a chosen
// sector and byte ranges of it blanked (a damaged primary), read through fs_reader_s; every
// read is checked to lie on the drive.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fsprobe/fsprobe.h"

namespace probe_test {

class probe_drive {
   public:
    // A drive of sector_count sectors with no image on it (all zeros), or with bytes given.
    probe_drive(uint32_t sector_bytes, uint64_t sector_count);
    ~probe_drive();
    probe_drive(const probe_drive&) = delete;
    probe_drive& operator=(const probe_drive&) = delete;

    // Places the file's bytes at start_lba; false when it cannot be opened.
    bool place_file(const std::string& path, uint64_t start_lba);
    // Places the bytes at start_lba (kept by the drive).
    void place_bytes(const std::vector<uint8_t>& bytes, uint64_t start_lba);
    // Reads as zeros the length bytes at offset of the placed image.
    void blank(uint64_t offset, uint64_t length);

    const fs_reader_s& reader() const { return reader_; }
    std::vector<uint8_t> sector(uint64_t lba);
    uint64_t reads() const { return reads_; }
    bool read_off_drive() const { return off_drive_; }

   private:
    static bool read_fn(void* ctx, uint64_t lba, uint32_t count, uint8_t* buffer);
    bool read(uint64_t lba, uint32_t count, uint8_t* buffer);

    fs_reader_s reader_;
    int fd_ = -1;
    std::vector<uint8_t> bytes_;
    uint64_t image_pos_ = 0;
    uint64_t image_bytes_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> blanks_;
    uint64_t reads_ = 0;
    bool off_drive_ = false;
};

// What a command prints on its standard output (its errors dropped), without the newlines
// that end it; /sbin and /usr/sbin are on its PATH.
std::string shell_output(const std::string& command);

}  // namespace probe_test
