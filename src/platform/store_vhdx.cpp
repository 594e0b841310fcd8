// The VHDX backend (Hyper-V's second format), read through libvhdi as the VHD backend reads
// its images. A VHDX records no C/H/S and is only read.
#include "platform/store.h"

bool vhdx_attach(backing_store_t* store, int fd, const drive_config_t& cfg, std::string* why) {
    return vhdi_attach(store, fd, cfg, true, why);
}
