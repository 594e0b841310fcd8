// The (c, h, s) of a GPT sector's line in the partition data file: the sector's place under
// the geometry while the LBA has 32 bits and the cylinder fits the line's 16-bit field, and
// (c=0, h=0, s=0), which names no sector, beyond.
#include <gtest/gtest.h>

#include "geometry/geometry.h"
#include "pdfile/pdfile.h"

namespace {

TEST(GptLineAddress, ThePlaceUnderTheGeometryOrNone) {
    geometry_s g = geometry_s();
    g.int13h8_maxsector = 63;
    g.int13h8_maxhead = 15;  // 1008 sectors per cylinder
    g.int13h8_maxtrack = 1023;
    const struct {
        uint64_t lba;
        int16_t track, head, sect;
    } cases[] = {
        {1, 0, 0, 2},
        {33, 0, 0, 34},
        {12287, 12, 3, 3},                      // 12 x 1008 + 3 x 63 + 2
        {1008u * 1024, 1024, 0, 1},             // beyond the geometry's cylinders: still its place
        {1008u * 32767 + 1007, 32767, 15, 63},  // the last sector of cylinder 32767
        {1008u * 32768, 0, 0, 0},               // cylinder 32768 does not fit the line
        {0x100000000ull, 0, 0, 0},              // past 32 bits
        {0xFFFFFFFFFFFFFFFFull, 0, 0, 0},
    };
    for (const auto& k : cases) {
        gpt_line_address_s a = gpt_line_address(g, k.lba);
        EXPECT_EQ(a.track, k.track) << k.lba;
        EXPECT_EQ(a.head, k.head) << k.lba;
        EXPECT_EQ(a.sect, k.sect) << k.lba;
    }
}

}  // namespace
