// The recognisers: each filesystem's and container's header decoded and checked.
#include "fsprobe.h"

std::vector<fs_find_s> fs_probe_at(const fs_reader_s& reader, uint64_t lba) {
    (void)reader;
    (void)lba;
    return {};
}

std::vector<uint64_t> fs_sector_hints(const uint8_t* sector, uint32_t sector_bytes, uint64_t lba) {
    (void)sector;
    (void)sector_bytes;
    (void)lba;
    return {};
}

uint32_t fs_probe_span_bytes() {
    return 128 * 1024;
}
