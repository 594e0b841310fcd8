// Decoding of partition entries: packed triples (normal and Type 3), empty slots, extended
// and LBA-only types, absolute start sectors; and the type names.
#include <gtest/gtest.h>

#include "ptable_fixtures.h"

namespace {

using ptable_test::entry_of;
using ptable_test::geometry_of;

// Runs the partition entry decoders over tables of cases, each built from raw on-disk bytes with
// entry_of and named in the failure message. How split_CHSs reads a triple depends on the geometry
// passed with it, while is_LBA_only, is_extd_type and all_zeros look at the entry or type byte
// alone. calc_logical_start_sect also takes the table number and two base sectors, and reports
// inconsistent ones on stdout, so its test captures the output along with the result.
struct triple_case {
    const char* what;
    bool type3;
    uint8_t head, sector, cyl;
    uint16_t want_cyl, want_head, want_sect;
};

TEST(PtableRecords, SplitChsDecodesBothTriples) {
    // The top two bits of the sector byte are cylinder bits 8-9: sector C1h with cylinder 2Ah
    // gives 300h + 2Ah = 810, sector 1. Type 3 also takes the top two bits of the head byte as
    // cylinder bits 10-11, so head C5h adds C00h, giving F2Ah = 3882, and leaves head 5. With a
    // head byte below 40h both readings agree, as the last case shows.
    const triple_case cases[] = {
        {"first head", false, 0x01, 0x01, 0x00, 0, 1, 1},
        {"largest CHS", false, 0xFE, 0xFF, 0xFF, 1023, 254, 63},
        {"cylinder bits 8-9", false, 0x05, 0xC1, 0x2A, 810, 5, 1},
        {"head 255 kept whole", false, 0xFF, 0x3F, 0x10, 16, 255, 63},
        {"sector 0 kept", false, 0x00, 0x00, 0x00, 0, 0, 0},
        {"type 3 cylinder bits 10-11", true, 0xC5, 0xC1, 0x2A, 0xF2A, 5, 1},
        {"type 3 head FE", true, 0xFE, 0xFF, 0xFF, 4095, 62, 63},
        {"type 3 head FF", true, 0xFF, 0x01, 0x00, 3072, 63, 1},
        {"type 3 plain head", true, 0x05, 0xC1, 0x2A, 810, 5, 1},
    };
    for (const triple_case& k : cases) {
        // The entry has no mark for Type 3; the maxima alone select it, here cylinder 2000 with
        // head 15.
        geometry_s g = k.type3 ? geometry_of(2000, 15, 63) : geometry_of(1023, 254, 63);
        // The case's triple as begin; a different fixed triple as end, so a swap shows.
        partrec_s p = entry_of({0, k.head, k.sector, k.cyl, 0x06, 0x01, 0x02, 0x03});
        uint16_t cx, hx, sx, cy, hy, sy;
        split_CHSs(g, &p, &cx, &hx, &sx, &cy, &hy, &sy);
        EXPECT_EQ(cx, k.want_cyl) << k.what;
        EXPECT_EQ(hx, k.want_head) << k.what;
        EXPECT_EQ(sx, k.want_sect) << k.what;
        // Head byte 01h has its top bits clear, so the fixed triple decodes to 3/1/2 under either
        // geometry.
        EXPECT_EQ(cy, 3u) << k.what;
        EXPECT_EQ(hy, 1u) << k.what;
        EXPECT_EQ(sy, 2u) << k.what;
        // The same triple as end.
        partrec_s q = entry_of({0, 0x01, 0x02, 0x03, 0x06, k.head, k.sector, k.cyl});
        split_CHSs(g, &q, &cx, &hx, &sx, &cy, &hy, &sy);
        EXPECT_EQ(cy, k.want_cyl) << k.what;
        EXPECT_EQ(hy, k.want_head) << k.what;
        EXPECT_EQ(sy, k.want_sect) << k.what;
    }
}

TEST(PtableRecords, TypeThreeReadingFollowsTheGeometry) {
    partrec_s p = entry_of({0, 0xC5, 0xC1, 0x2A, 0x06, 0xC5, 0xC1, 0x2A});
    uint16_t cx, hx, sx, cy, hy, sy;
    // The limits are those of the fields: maxtrack from 1024, the first that 10 bits can't hold,
    // to 4095, the last that 12 bits can, and maxhead up to 63, the most that 6 bits hold. Outside
    // them C5h stays a whole head number.
    const struct {
        int16_t maxtrack, maxhead;
        uint16_t want_cyl, want_head;
    } cases[] = {
        {1023, 63, 810, 0xC5},  // 1024 cylinders: not Type 3
        {1024, 63, 3882, 5},    // Type 3
        {4095, 63, 3882, 5},    // Type 3
        {4096, 63, 810, 0xC5},  // too many cylinders
        {2000, 64, 810, 0xC5},  // too many heads
    };
    for (const auto& k : cases) {
        geometry_s g = geometry_of(k.maxtrack, k.maxhead, 63);
        split_CHSs(g, &p, &cx, &hx, &sx, &cy, &hy, &sy);
        EXPECT_EQ(cx, k.want_cyl) << k.maxtrack << "/" << k.maxhead;
        EXPECT_EQ(hx, k.want_head) << k.maxtrack << "/" << k.maxhead;
        EXPECT_EQ(cy, k.want_cyl) << k.maxtrack << "/" << k.maxhead;
        EXPECT_EQ(hy, k.want_head) << k.maxtrack << "/" << k.maxhead;
    }
}

TEST(PtableRecords, LbaOnlyTypes) {
    // The listed types other than 0Dh count whatever their triples hold, even all zeros for 0Fh.
    // Type 0Dh counts only when its begin triple is a placeholder, FF FF FF or FE FF FF; one byte
    // off, or a placeholder in the end triple alone, is not enough. The same placeholder does not
    // make 05h or 06h LBA-only.
    const struct {
        uint8_t sys_ind;
        uint8_t begin[3];  // head, sector, cyl
        uint8_t end[3];
        bool want;
    } cases[] = {
        {0x0C, {0x01, 0x01, 0x00}, {0xFE, 0x3F, 0x7F}, true},
        {0x0E, {0x01, 0x01, 0x00}, {0xFE, 0x3F, 0x7F}, true},
        {0x0F, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, true},
        {0x1F, {0x01, 0x01, 0x00}, {0xFE, 0x3F, 0x7F}, true},
        {0x82, {0x01, 0x01, 0x00}, {0xFE, 0x3F, 0x7F}, true},
        {0x83, {0x01, 0x01, 0x00}, {0xFE, 0x3F, 0x7F}, true},
        {0x85, {0x01, 0x01, 0x00}, {0xFE, 0x3F, 0x7F}, true},
        {0x93, {0x01, 0x01, 0x00}, {0xFE, 0x3F, 0x7F}, true},
        {0x0D, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, true},
        {0x0D, {0xFE, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, true},
        {0x0D, {0xFF, 0xFF, 0xFE}, {0x00, 0x00, 0x00}, false},
        {0x0D, {0xFD, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, false},
        {0x0D, {0x01, 0x01, 0x00}, {0xFF, 0xFF, 0xFF}, false},  // placeholder at the end only
        {0x06, {0xFE, 0xFF, 0xFF}, {0xFE, 0xFF, 0xFF}, false},
        {0x05, {0xFE, 0xFF, 0xFF}, {0xFE, 0xFF, 0xFF}, false},
        {0x07, {0x01, 0x01, 0x00}, {0xFE, 0x3F, 0x7F}, false},
        {0x00, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, false},
    };
    // Raw bytes count, not their decoding under a geometry (there is none to give).
    for (const auto& k : cases) {
        partrec_s p = entry_of(
            {0, k.begin[0], k.begin[1], k.begin[2], k.sys_ind, k.end[0], k.end[1], k.end[2]});
        EXPECT_EQ(is_LBA_only(&p), k.want ? true_c : false_c)
            << std::hex << int(k.sys_ind) << " " << int(k.begin[0]);
    }
}

TEST(PtableRecords, ExtendedTypesAreExactlyFive) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int t = 0; t < 256; t++) {
        bool want = t == 0x05 || t == 0x0F || t == 0x15 || t == 0x1F || t == 0x85;
        EXPECT_EQ(is_extd_type(static_cast<uint8_t>(t)), want ? true_c : false_c) << t;
    }
}

TEST(PtableRecords, AllZerosLooksAtEverySixteenBytes) {
    partrec_s zero = entry_of({});
    EXPECT_EQ(all_zeros(&zero), true_c);
    // One byte is set at a time, so a check that skips any position fails for exactly that index.
    for (int i = 0; i < 16; i++) {
        partrec_s p = zero;
        reinterpret_cast<uint8_t*>(&p)[i] = 0x80;
        EXPECT_EQ(all_zeros(&p), false_c) << "byte " << i;
    }
}

struct start_case {
    const char* what;
    uint8_t sys_ind;
    uint32_t relative_sect;
    int16_t table_number;
    uint32_t partition_logical_sect, start_of_first_extended;
    uint32_t want;
    bool want_err;
};

TEST(PtableRecords, LogicalStartSectCountsFromTheRightBase) {
    // Tables up to number 1, including 0 and negative ones, use the relative sector alone. In
    // later tables a link counts from the first extended partition, 500 + 300 = 800, and an
    // ordinary entry from the cursor, 800 + 63 = 863; a relative sector of 0 stays 0. The sum is
    // 32-bit: 20h + FFFFFFF0h gives 10h.
    const start_case cases[] = {
        {"MBR entry", 0x06, 63, 1, 0, 0, 63, false},
        {"MBR entry, cursor off", 0x06, 63, 1, 800, 0, 63, true},
        {"MBR extended", 0x05, 1000, 1, 0, 0, 1000, false},
        {"table 3 ordinary", 0x06, 63, 3, 800, 500, 863, false},
        {"table 3 link", 0x05, 300, 3, 800, 500, 800, false},
        {"table 3 link, LBA type", 0x0F, 300, 3, 800, 500, 800, false},
        {"table 2 link", 0x05, 300, 2, 500, 500, 800, false},
        {"table 2 ordinary", 0x83, 63, 2, 500, 500, 563, false},
        {"table 2, bases disagree", 0x06, 63, 2, 600, 500, 663, true},
        {"table 3 start 0", 0x06, 0, 3, 800, 500, 0, false},
        {"table 3 no extended known", 0x06, 63, 3, 800, 0, 863, true},
        {"table 3 cursor 0", 0x06, 63, 3, 0, 500, 63, true},
        {"table 0 like table 1", 0x06, 63, 0, 800, 0, 63, false},
        {"negative table number", 0x06, 63, -1, 800, 0, 63, false},
        {"wraps modulo 2^32", 0x06, 0xFFFFFFF0u, 3, 0x20, 0x10, 0x10, false},
    };
    for (const start_case& k : cases) {
        partrec_s p = entry_of({0, 1, 1, 0, k.sys_ind, 0, 0, 0});
        // entry_of received only the first eight bytes, so the start sector is still zero here and
        // is stored in its little-endian disk form.
        put_le32(p.relative_sect, k.relative_sect);
        testing::internal::CaptureStdout();
        uint32_t got = calc_logical_start_sect(&p, k.table_number, k.partition_logical_sect,
                                               k.start_of_first_extended);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, k.want) << k.what;
        // An inconsistent base does not stop the calculation: the sum is still returned, and the
        // message comes in addition to it. The other cases must print nothing.
        if (k.want_err) {
            char line[160];
            snprintf(line, sizeof line,
                     "ERR: table_number=%d, partition_logical_sect=%lu, "
                     "start_of_first_extended=%lu\n",
                     k.table_number, static_cast<unsigned long>(k.partition_logical_sect),
                     static_cast<unsigned long>(k.start_of_first_extended));
            EXPECT_EQ(out, line) << k.what;
        } else {
            EXPECT_EQ(out, "") << k.what;
        }
    }
}

TEST(PtableTypeNames, KnownSharedAndUnknownIndicators) {
    const struct {
        uint8_t sys_ind;
        const char* name;
    } cases[] = {
        {0x00, "none"},
        {0x05, "Extd"},
        {0x07, "HPFS/NTFS/QNX/etc."},
        {0x0D, "Type7-LBA?"},
        {0x0F, "Extd-LBA"},
        {0x1F, "Hidden Extd-LBA"},
        {0x02, "Xenix"},
        {0x03, "Xenix"},
        {0x67, "Novell"},
        {0x68, "Novell"},
        {0x69, "Novell"},
        {0x61, "SpeedStore"},
        {0xE1, "SpeedStore"},
        {0xE4, "SpeedStore"},
        {0xE3, "Storage Dimensions"},
        {0xF1, "Storage Dimensions"},
        {0x80, "Minix"},
        {0x81, "Linux or Minix"},
        {0x83, "Linux ext2fs"},
        {0x85, "Extd-Linux"},
        {0xC7, "Cyrnix boot or HPFS FT disabled mirrored"},
        {0xFF, "Xenix bad block tbls"},
        {0x10, "????"},
        {0x12, "????"},
        {0x1E, "????"},
        {0x4F, "????"},
        {0x84, "????"},
        {0x91, "????"},
        {0xFD, "????"},
    };
    // The cast makes a failure print the indicator as a number; a uint8_t would go out as a
    // character.
    for (const auto& k : cases) EXPECT_STREQ(partitiontype(k.sys_ind), k.name) << int(k.sys_ind);
}

// The report prints the name with %s: every indicator has one, unknown ones "????".
TEST(PtableTypeNames, EveryIndicatorHasAPrintableName) {
    for (int t = 0; t < 256; t++) {
        const char* name = partitiontype(static_cast<uint8_t>(t));
        // ASSERT ends the test on a null name, before name[0] would dereference it.
        ASSERT_NE(name, nullptr) << t;
        EXPECT_NE(name[0], '\0') << t;
    }
}

}  // namespace
