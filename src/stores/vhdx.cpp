// The VHDX backend (Hyper-V's second format), read through libvhdi as the VHD backend reads
// its images. A VHDX records no C/H/S and is only read.
#include "stores/backend.h"

namespace {

bool vhdx_attach(backing_store_t* store, const store_source_t& source, std::string* why) {
    return vhdi_attach(store, source, true, why);
}

bool vhdx_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    return refuse_container_write(store, "a VHDX image", qemu_img_copy(store->path), status, why);
}

}  // namespace

extern const store_backend_t vhdx_backend = [] {
    store_backend_t b;
    b.format = store_format_t::vhdx;
    b.key = "vhdx";
    b.title = "VHDX";
    b.head_signatures[0] = {"vhdxfile", 8};
    b.checks_first_sector = true;
    b.attach = vhdx_attach;
    b.detach = vhdi_detach;
    b.read_sector = vhdi_read_sector;
    b.make_writable = vhdx_make_writable;
    return b;
}();
