// The input of the examine target: a few control bytes that choose the drive, its geometry,
// the options and the answers to the questions, then the sectors of a small disk image.
//
// Layout (little-endian; an input shorter than the header reads as if padded with zeros):
//
//   0       bits 0-2 translation: auto, none, lba, large, rechs, type3, given geometry,
//           given geometry under type3; bits 3-4 drive: 80h, 81h (its table behind vector
//           46h), 00h (a diskette), or the image as 80h and the number in byte 30 examined;
//           bit 5 no EBIOS; bit 6 removable; bit 7 no medium
//   1       bits 0-1 parameter table: auto, none, standard, translated; bit 2 its 16 bytes
//           follow the text; bits 3-4 hidden cylinders (3 reads as 1); bit 5 six head bits
//           (the OS/2 DOS box fault); bit 6 read-only; bit 7 DOS 20.30 (an OS/2 DOS box)
//   2       options: bit 0 -V, 1 -D, 2 -S, 3 -F, 4 -T of the text below, 5 a second run that
//           tests the saved file, 6 -W (with bit 4 or 5), 7 fn 08h answers CX, DX given
//   3       bits 0-1 EBIOS version 30h, 21h, 20h, 01h; bits 2-3 CHS valid: auto, true,
//           false, auto; bit 4 DMA boundary flag; bit 5 EBIOS geometry given;
//           bits 6-7 sector size 512, 512, 1024, 4096
//   4-7     cylinders (16 bits), heads, sectors: the given geometry (translations 6, 7) or
//           the physical one (the others; ignored when any part is 0)
//   8-11    image size in sectors
//   12-15   LBA of an injected fault; 16: bits 0-1 its kind: none, read, write, both;
//   17      its status (0 reads as 10h)
//   18-21   fn 08h CX and DX
//   22-29   EBIOS cylinders (32 bits), heads (16 bits), sectors (16 bits), 0 allowed
//   30      drive number for drive choice 3
//   31      number of keys
//   32-33   length of the text
//   34-35   reserved
//   then    the keys, the text, the 16 parameter table bytes (when byte 1 bit 2 is set),
//           and sector records to the end: 4 bytes of LBA and 512 bytes of data each (a
//           short last record is padded with zeros; records beyond the image are dropped).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace fuzz {

const size_t EXAMINE_HEADER_BYTES = 36;

struct sector_record {
    uint32_t lba = 0;
    std::vector<uint8_t> bytes;  // 512
};

struct examine_plan {
    uint8_t translation = 0;
    uint8_t drive_choice = 0;
    bool no_ebios = false;
    bool removable = false;
    bool no_media = false;
    uint8_t dpt = 0;
    bool dpt_bytes_given = false;
    uint8_t dpt_bytes[16] = {};
    uint8_t cylinders_hidden = 1;
    bool six_head_bits = false;
    bool read_only = false;
    bool os2 = false;
    bool verbose = false, debug = false, save = false, fix = false, load_text = false,
         round_trip = false, write_back = false;
    bool fn08_given = false;
    uint16_t fn08_cx = 0, fn08_dx = 0;
    uint8_t ebios_version_choice = 0;
    uint8_t chs_valid_choice = 0;
    bool dma_boundary = false;
    bool ebios_geometry_given = false;
    uint32_t ebios_c = 0;
    uint16_t ebios_h = 0, ebios_s = 0;
    uint8_t sector_size_choice = 0;
    uint16_t geo_c = 0;
    uint8_t geo_h = 0, geo_s = 0;
    uint32_t image_sectors = 0;
    uint32_t fault_lba = 0;
    uint8_t fault_kind = 0;
    uint8_t fault_status = 0;
    uint8_t other_drive = 0;
    std::string keys;
    std::string text;
    std::vector<sector_record> sectors;
};

examine_plan decode_examine(const uint8_t* data, size_t size);
std::vector<uint8_t> encode_examine(const examine_plan& plan);

// The drive number the plan examines.
int16_t drive_number_of(const examine_plan& plan);

// The image's size in bytes: the size given, or for a diskette one of the standard sizes.
uint64_t image_bytes_of(const examine_plan& plan);

// The bytes per sector of the image.
uint32_t sector_bytes_of(const examine_plan& plan);

// The machine with the one drive of the plan, its bytes at memory (the image's size).
machine_config_t machine_of(const examine_plan& plan, uint8_t* memory, uint64_t memory_bytes);

}  // namespace fuzz
