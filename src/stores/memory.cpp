// The memory backend: a drive whose bytes the caller holds (tests and fuzzing); writes go
// there and nowhere else. Also the guarded anonymous mappings such drives can live in.
#include <sys/mman.h>

#include <cstring>

#include "stores/backend.h"

namespace {

const size_t PAGE_BYTES = 4096;

bool memory_attach(backing_store_t* store, const store_source_t& source, std::string*) {
    store->memory = source.cfg.memory;
    store->sector_bytes = source.cfg.sector_bytes;
    // Bytes after the last full sector are out of reach: 1000 bytes with 512-byte sectors give one
    // sector.
    store->total_sectors = source.cfg.memory_bytes / store->sector_bytes;
    return true;
}

uint8_t memory_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    // lba is not compared with total_sectors here; the caller must keep it below that.
    memcpy(buffer, store->memory + static_cast<size_t>(lba * store->sector_bytes),
           store->sector_bytes);
    return DISK_RET_SUCCESS;
}

uint8_t memory_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer) {
    memcpy(store->memory + static_cast<size_t>(lba * store->sector_bytes), buffer,
           store->sector_bytes);
    return DISK_RET_SUCCESS;
}

bool memory_make_writable(backing_store_t*, uint8_t*, std::string*) {
    return true;
}

}  // namespace

extern const store_backend_t memory_backend = [] {
    store_backend_t b;
    b.format = store_format_t::raw;
    b.title = "memory";
    b.keeps_writes = false;
    b.attach = memory_attach;
    b.read_sector = memory_read_sector;
    b.write_sector = memory_write_sector;
    b.make_writable = memory_make_writable;
    return b;
}();

// The whole range is mapped without access, then the pages between the first and the last are
// opened, which leaves a guard page on each side.
bool store_map_memory_image(memory_image_t* image, uint64_t bytes_total) {
    // Rounds up to whole pages: 5000 bytes take 2 pages, and with the two guards the mapping is 4
    // pages, 16384 bytes. The image then starts 8192 - 5000 = 3192 bytes into the first open page.
    uint64_t image_pages = (bytes_total + PAGE_BYTES - 1) / PAGE_BYTES;
    size_t mapping_bytes = static_cast<size_t>((image_pages + 2) * PAGE_BYTES);
    void* m =
        mmap(nullptr, mapping_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED)
        return false;
    uint8_t* first_page = static_cast<uint8_t*>(m) + PAGE_BYTES;
    // An empty image has no page to open, and its mapping is just the two guards.
    if (image_pages > 0 && mprotect(first_page, static_cast<size_t>(image_pages * PAGE_BYTES),
                                    PROT_READ | PROT_WRITE) != 0) {
        munmap(m, mapping_bytes);
        return false;
    }
    image->mapping = m;
    image->mapping_bytes = mapping_bytes;
    // The image ends where the guard page begins, so even a partial page has nothing after it.
    image->bytes = first_page + image_pages * PAGE_BYTES - bytes_total;
    image->bytes_total = bytes_total;
    return true;
}

// Makes the image read-only, so a later write through its pointer faults. The image must be
// mapped.
bool store_seal_memory_image(memory_image_t* image) {
    uint8_t* first_page = static_cast<uint8_t*>(image->mapping) + PAGE_BYTES;
    // The mapping less its two guards, which is the image rounded up to whole pages.
    size_t image_bytes = image->mapping_bytes - 2 * PAGE_BYTES;
    return image_bytes == 0 || mprotect(first_page, image_bytes, PROT_READ) == 0;
}

// An image with no mapping is only reset.
void store_unmap_memory_image(memory_image_t* image) {
    if (image->mapping != nullptr)
        munmap(image->mapping, image->mapping_bytes);
    *image = memory_image_t();
}
