// The drive as the search reads it: every read through the BIOS sector layer, by LBA in the
// drive's own sectors, the sectors a spot needs fetched in as few calls as the EBIOS allows
// and kept, so that the recognisers' reads around a spot cost no second transfer.
#include <cstdarg>
#include <cstring>

#include "disk/disk.h"
#include "search/internal.h"

namespace search {

// The cache holds at most this many sectors; it is emptied when full (a spot's sectors are
// asked for together, so nothing a probe still needs is lost but the spot in hand).
static const size_t CACHE_SECTORS_MAX = 32768;

// One EBIOS call moves at most 127 blocks, and a real-mode buffer holds 64 KiB.
static const uint32_t EBIOS_BLOCKS_MAX = 127;
static const uint32_t TRANSFER_BYTES_MAX = 65024;

void open_drive(drive_s* d, const geometry_s& geometry, int16_t drive) {
    d->geometry = &geometry;
    d->drive = drive;
    d->sector_bytes = drive_sector_bytes(geometry);
    d->sector_count = drive_sector_count(geometry);
    uint32_t by_bytes = TRANSFER_BYTES_MAX / d->sector_bytes;
    d->max_transfer = geometry.extended_BIOS ? std::min(EBIOS_BLOCKS_MAX, by_bytes) : 1;
    if (d->max_transfer == 0)
        d->max_transfer = 1;
}

int16_t read_direct(drive_s* d, uint64_t lba, uint32_t count, uint8_t* buffer) {
    d->read_calls++;
    d->sectors_read += count;
    return my_disk_read_lba(*d->geometry, d->drive, lba, static_cast<uint16_t>(count), buffer);
}

// Reads the run [lba, lba + count) into the cache; sectors that fail are read one by one so
// that one bad sector does not hide its neighbours, and are remembered as bad.
static void fetch_run(drive_s* d, uint64_t lba, uint64_t count) {
    std::vector<uint8_t> buffer;
    while (count > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, d->max_transfer));
        buffer.assign(static_cast<size_t>(n) * d->sector_bytes, 0);
        if (read_direct(d, lba, n, buffer.data()) == 0) {
            for (uint32_t i = 0; i < n; i++) {
                const uint8_t* p = buffer.data() + static_cast<size_t>(i) * d->sector_bytes;
                d->cache[lba + i].assign(p, p + d->sector_bytes);
            }
        } else {
            for (uint32_t i = 0; i < n; i++) {
                std::vector<uint8_t> one(d->sector_bytes);
                if (n > 1 && read_direct(d, lba + i, 1, one.data()) == 0)
                    d->cache[lba + i] = one;
                else
                    d->bad.insert(lba + i);
            }
        }
        lba += n;
        count -= n;
    }
}

bool read_sectors(drive_s* d, uint64_t lba, uint64_t count, uint8_t* buffer) {
    if (count == 0 || lba >= d->sector_count || count > d->sector_count - lba)
        return false;
    if (d->cache.size() + count > CACHE_SECTORS_MAX)
        d->cache.clear();
    uint64_t run_start = 0, run_count = 0;
    for (uint64_t i = 0; i < count; i++) {
        bool have = d->cache.count(lba + i) != 0 || d->bad.count(lba + i) != 0;
        if (!have) {
            if (run_count == 0)
                run_start = lba + i;
            run_count++;
        }
        if ((have || i + 1 == count) && run_count > 0) {
            fetch_run(d, run_start, run_count);
            run_count = 0;
        }
    }
    bool all = true;
    for (uint64_t i = 0; i < count; i++) {
        auto it = d->cache.find(lba + i);
        uint8_t* to = buffer + static_cast<size_t>(i) * d->sector_bytes;
        if (it == d->cache.end()) {
            memset(to, 0, d->sector_bytes);
            all = false;
        } else {
            memcpy(to, it->second.data(), d->sector_bytes);
        }
    }
    return all;
}

static bool fs_read(void* ctx, uint64_t lba, uint32_t count, uint8_t* buffer) {
    return read_sectors(static_cast<drive_s*>(ctx), lba, count, buffer);
}

fs_reader_s fs_reader(drive_s* d) {
    fs_reader_s r;
    r.read = fs_read;
    r.ctx = d;
    r.sector_bytes = d->sector_bytes;
    r.sector_count = d->sector_count;
    return r;
}

std::string format(const char* fmt, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string size_text(uint64_t sectors, uint32_t sector_bytes) {
    double bytes = static_cast<double>(sectors) * sector_bytes;
    if (bytes >= 1024.0 * 1024 * 1024 * 1024)
        return format("%.1f TiB", bytes / (1024.0 * 1024 * 1024 * 1024));
    if (bytes >= 1024.0 * 1024 * 1024)
        return format("%.1f GiB", bytes / (1024.0 * 1024 * 1024));
    if (bytes >= 1024.0 * 1024)
        return format("%.1f MiB", bytes / (1024.0 * 1024));
    return format("%.1f KiB", bytes / 1024.0);
}

}  // namespace search
