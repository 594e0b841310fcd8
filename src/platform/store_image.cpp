// The image file backend: a raw disk image, whose size gives the number of sectors.
#include "platform/store.h"

void image_file_attach(backing_store_t* store, int fd, uint64_t size_bytes, uint32_t sector_bytes) {
    store->kind = store_image_file_c;
    store->fd = fd;
    store->sector_bytes = sector_bytes;
    store->total_sectors = size_bytes / sector_bytes;
}
