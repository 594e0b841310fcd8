// The image file backend: a raw disk image, whose size gives the number of sectors.
#include "stores/backend.h"

namespace {

// Attaches a raw image by handing the opened descriptor to the store, whose fields the shared fd_
// functions named in the table below then use for reading, writing and locking.
bool image_file_attach(backing_store_t* store, const store_source_t& source, std::string*) {
    store->fd = source.fd;
    store->sector_bytes = source.cfg.sector_bytes;
    // A remainder shorter than a sector is not counted: 1300 bytes at 512 give 2.
    store->total_sectors = source.size_bytes / store->sector_bytes;
    return true;
}

void image_file_end_writes(backing_store_t* store, kernel_sync_t*) {
    fd_end_writes(store);
}

}  // namespace

// No signature is set, as raw is the answer when no other matches.
extern const store_backend_t image_file_backend = [] {
    store_backend_t b;
    b.format = store_format_t::raw;
    b.key = "raw";
    b.title = "raw";
    b.attach = image_file_attach;
    b.read_sector = fd_read_sector;
    b.read_sectors = fd_read_sectors;
    b.write_sector = fd_write_sector;
    b.make_writable = fd_make_writable;
    b.lock = fd_lock;
    b.end_writes = image_file_end_writes;
    return b;
}();
