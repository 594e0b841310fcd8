// Fuzz target: what an image file's bytes are taken for when a drive is attached: the
// container format its first bytes (or a VHD footer in its last 512) name, and the geometry
// the container records there (a VHD footer's C/H/S, a VMDK descriptor's ddb.geometry.*
// lines, the descriptor found where a sparse extent's header says).
//
// Input: four bytes, the disk's size in sectors (little-endian; it fills the cylinders a
// descriptor leaves out), then the image's bytes.
//
// Besides the sanitizers, it checks that a geometry is taken only from the formats that
// record one and only when a BIOS could use it, and that the same bytes give the same answer.
#include <string>

#include "fuzz_common.h"
#include "stores/stores.h"

namespace {

const size_t HEADER_BYTES = 4;

bool usable(uint32_t c, uint32_t h, uint32_t s) {
    return c >= 1 && c <= 65535 && h >= 1 && h <= 255 && s >= 1 && s <= 63;
}

std::string describe(const image_content_t& c) {
    return "format " + std::to_string(static_cast<int>(c.format)) + " physical " +
           std::to_string(c.has_physical) + " " + std::to_string(c.physical_c) + "/" +
           std::to_string(c.physical_h) + "/" + std::to_string(c.physical_s) + " bios " +
           std::to_string(c.has_bios) + " " + std::to_string(c.bios_c) + "/" +
           std::to_string(c.bios_h) + "/" + std::to_string(c.bios_s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t media_sectors = 0;
    for (size_t i = 0; i < HEADER_BYTES && i < size; i++)
        media_sectors |= static_cast<uint64_t>(data[i]) << (8 * i);
    const uint8_t* bytes = size > HEADER_BYTES ? data + HEADER_BYTES : data;
    size_t count = size > HEADER_BYTES ? size - HEADER_BYTES : 0;

    image_content_t c = store_examine_image_bytes(bytes, count, media_sectors);
    static const store_format_t formats[] = {store_format_t::raw,  store_format_t::vhd,
                                             store_format_t::vhdx, store_format_t::vmdk,
                                             store_format_t::qcow, store_format_t::ewf};
    bool known = false;
    for (store_format_t f : formats) known = known || c.format == f;
    if (!known)
        fuzz::fail("a format of no name", describe(c));
    if (c.has_physical && (c.format != store_format_t::vhd && c.format != store_format_t::vmdk))
        fuzz::fail("a physical geometry from a format that records none", describe(c));
    if (c.has_bios && c.format != store_format_t::vmdk)
        fuzz::fail("a BIOS geometry from a format that records none", describe(c));
    if (c.has_physical && !usable(c.physical_c, c.physical_h, c.physical_s))
        fuzz::fail("a physical geometry no BIOS could use", describe(c));
    if (c.has_bios && !usable(c.bios_c, c.bios_h, c.bios_s))
        fuzz::fail("a BIOS geometry no BIOS could use", describe(c));
    image_content_t again = store_examine_image_bytes(bytes, count, media_sectors);
    if (describe(again) != describe(c))
        fuzz::fail("the same bytes taken for two things", describe(c) + " / " + describe(again));
    return 0;
}
