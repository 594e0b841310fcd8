// The parameter table examination: which tables count as translated, and the geometry
// record it leaves behind (including what the report does not show: the unadjusted cylinder and
// the one-more-cylinder flags that the table diagnostics read later).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "disk/disk.h"
#include "drive_fixture.h"
#include "geometry/geometry.h"
#include "geometry_sources/geometry_sources.h"

namespace {

bool parse_bytes(const char* text, uint8_t out[16]) {
    for (int i = 0; i < 16; i++) {
        unsigned v;
        if (sscanf(text + 3 * i, "%2x", &v) != 1)
            return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

class DptTest : public BlankDriveTest {
   protected:
    void SetUp() override {
        BlankDriveTest::SetUp();
        geometry_.Grew_NumCyl_By1 = true_c;  // stale values from an earlier examination
        geometry_.Didnt_Grow_NumCyl_By1 = true_c;
        geometry_.DPT_numcyl = geometry_.DPT_numheads = geometry_.DPT_numsec = 99;
    }

    // Attaches the drives and asks fn 08h of the one examined, as the examination does.
    void attach(const std::vector<drive_config_t>& drives, int16_t examined = 0x80) {
        configure(drives);
        ASSERT_EQ(my_biosdisk(8, examined, 0, 0, 0, 0, nullptr, &geometry_), 0);
    }

    std::string examine(int16_t number = 0x80) {
        testing::internal::CaptureStdout();
        examine_DPT(&geometry_, number);
        return testing::internal::GetCapturedStdout();
    }

    geometry_s geometry_;  // the examined drive's, as the examination hands it down
};

TEST_F(DptTest, TranslatedTables) {
    struct {
        const char* bytes;
        bool translated;
    } cases[] = {
        {"D0 07 10 A0 3F FF FF 00 C8 D0 07 10 D0 07 3F 77", true},   // sums to 0
        {"D0 07 10 A0 3F FF FF 00 C8 D0 07 10 D0 07 3F 78", false},  // checksum off by one
        {"D0 07 10 A5 3F FF FF 00 C8 D0 07 10 D0 07 3F 72", true},   // only the upper nibble
        {"D0 07 10 B0 3F FF FF 00 C8 D0 07 10 D0 07 3F 67", false},  // another signature
        {"00 04 10 00 00 FF FF 00 C8 00 00 00 00 04 3F E3", false},  // sums to 0, no signature
    };
    for (auto& k : cases) {
        drive_config_t d = drive(2016000);
        d.has_dpt_bytes = parse_bytes(k.bytes, d.dpt_bytes);
        ASSERT_TRUE(d.has_dpt_bytes);
        attach({d});
        far_ptr_t table = bios_peek_far_ptr(VECTOR_41H_SLOT);
        ASSERT_NE(table, 0u);
        EXPECT_EQ(is_translated_DPT(table), k.translated ? true_c : false_c) << k.bytes;
    }
    EXPECT_EQ(is_translated_DPT(0), false_c);
}

TEST_F(DptTest, TablesTheVirtualBiosBuilds) {
    attach({drive(1032192)});  // 1024/16/63 untranslated: a standard table
    EXPECT_EQ(is_translated_DPT(bios_peek_far_ptr(VECTOR_41H_SLOT)), false_c);
    attach({drive(4194304)});  // 520/128/63 from 4161/16/63: a translated one
    EXPECT_EQ(is_translated_DPT(bios_peek_far_ptr(VECTOR_41H_SLOT)), true_c);
}

// The settled geometry and where it came from, for tables that need no question.
TEST_F(DptTest, SettledGeometry) {
    struct {
        const char* name;
        uint64_t sectors;
        translation_t translation;
        uint32_t physical_c, physical_h;  // 0: from the image size
        int hidden;
        const char* dpt_bytes;  // null: the table the BIOS builds
        bool ebios;
        uint16_t numcyl, numheads, numsec;
        int16_t maxtrack, maxhead, maxsector, unadjusted;
        bool grew, didnt_grow;
    } cases[] = {
        {"Type 3, 1524 cylinders", 1536192, translation_t::type3, 1524, 16, 0, nullptr, false, 1524,
         16, 63, 1523, 15, 63, 1523, false, false},
        // The BIOS reported 1522 in Type 3 form; that is its unadjusted maximum.
        {"Type 3 hiding a cylinder", 1536192, translation_t::type3, 1524, 16, 1, nullptr, false,
         1524, 16, 63, 1523, 15, 63, 1522, true, false},
        {"1022 against 1024 cylinders", 1032192, translation_t::automatic, 0, 0, 1, nullptr, false,
         1024, 16, 63, 1023, 15, 63, 1022, true, false},
        {"1023 against 1025 cylinders", 1032192, translation_t::none, 1024, 16, 0,
         "01 04 10 00 00 FF FF 00 C8 00 00 00 01 04 3F 00", false, 1025, 16, 63, 1023, 15, 63, 1023,
         false, true},
        {"255 heads, every cylinder reported", 8421840, translation_t::lba, 0, 0, 0, nullptr, false,
         524, 255, 63, 523, 254, 63, 523, false, false},
        {"255 heads, one hidden", 8421840, translation_t::lba, 0, 0, 1, nullptr, false, 524, 255,
         63, 523, 254, 63, 522, true, false},
        {"translated 2000 cylinders with EBIOS", 2016000, translation_t::none, 2000, 16, 0,
         "D0 07 10 A0 3F FF FF 00 C8 D0 07 10 D0 07 3F 77", true, 2000, 16, 63, 1999, 15, 63, 1023,
         false, false},
    };
    for (auto& k : cases) {
        drive_config_t d = drive(k.sectors);
        d.translation = k.translation;
        d.cylinders_hidden = k.hidden;
        if (k.physical_c != 0) {
            d.has_physical = true;
            d.physical_c = k.physical_c;
            d.physical_h = k.physical_h;
            d.physical_s = 63;
        }
        if (k.dpt_bytes != nullptr)
            d.has_dpt_bytes = parse_bytes(k.dpt_bytes, d.dpt_bytes);
        attach({d});
        geometry_.extended_BIOS = to_boolean(k.ebios);
        std::string out = examine();
        EXPECT_EQ(geometry_.Int4xVect, VECTOR_41H_SLOT) << k.name;
        EXPECT_EQ(geometry_.DPT_ptr, bios_peek_far_ptr(VECTOR_41H_SLOT)) << k.name;
        EXPECT_NE(geometry_.DPT_ptr, 0u) << k.name;
        EXPECT_EQ(geometry_.DPT_numcyl, k.numcyl) << k.name;
        EXPECT_EQ(geometry_.DPT_numheads, k.numheads) << k.name;
        EXPECT_EQ(geometry_.DPT_numsec, k.numsec) << k.name;
        EXPECT_EQ(geometry_.int13h8_maxtrack, k.maxtrack) << k.name;
        EXPECT_EQ(geometry_.int13h8_maxhead, k.maxhead) << k.name;
        EXPECT_EQ(geometry_.int13h8_maxsector, k.maxsector) << k.name;
        EXPECT_EQ(geometry_.unadjusted_int13h8_maxtrack, k.unadjusted) << k.name;
        EXPECT_EQ(geometry_.Grew_NumCyl_By1, k.grew ? true_c : false_c) << k.name;
        EXPECT_EQ(geometry_.Didnt_Grow_NumCyl_By1, k.didnt_grow ? true_c : false_c) << k.name;
        EXPECT_EQ(out.find("Either"), std::string::npos) << k.name << out;
    }
}

// Extra bits taken as head bits are not a Type 3 BIOS, even when the cylinders agree.
TEST_F(DptTest, HeadBitsAreNotCalledType3) {
    drive_config_t d = drive(8421840);
    d.cylinders_hidden = 0;
    attach({d});
    EXPECT_EQ(geometry_.int13h8_highDHbits, 3);
    EXPECT_EQ(examine(),
              "High DH bits are used for big head number, corrected MaxHead = 254.\n"
              "Good: Int13/Fn8 and DPT show consistent no. of heads (255)\n"
              "Good: Int13/Fn8 and DPT show consistent no. of cylinders (524)\n");
}

TEST_F(DptTest, DrivesWithoutTable) {
    drive_config_t first = drive(1032192, 0x80);
    drive_config_t second = drive(40960, 0x81);
    drive_config_t third = drive(40960, 0x82);
    attach({first, second, third}, 0x81);
    examine(0x81);
    EXPECT_EQ(geometry_.Int4xVect, VECTOR_46H_SLOT);
    EXPECT_EQ(geometry_.DPT_numcyl, 40);  // the second drive's own table, not the first's

    // The third drive has no vector slot; every output of the earlier examination is reset.
    geometry_.Grew_NumCyl_By1 = geometry_.Didnt_Grow_NumCyl_By1 = true_c;
    ASSERT_EQ(my_biosdisk(8, 0x82, 0, 0, 0, 0, nullptr, &geometry_), 0);
    EXPECT_EQ(examine(0x82), "There is no DPT for this drive.\n");
    EXPECT_EQ(geometry_.Int4xVect, 0u);
    EXPECT_EQ(geometry_.DPT_ptr, 0u);
    EXPECT_EQ(geometry_.DPT_numcyl, 0);
    EXPECT_EQ(geometry_.DPT_numheads, 0);
    EXPECT_EQ(geometry_.DPT_numsec, 0);
    EXPECT_EQ(geometry_.Grew_NumCyl_By1, false_c);
    EXPECT_EQ(geometry_.Didnt_Grow_NumCyl_By1, false_c);
    EXPECT_EQ(geometry_.int13h8_maxtrack, 38);
    EXPECT_EQ(geometry_.int13h8_maxhead, 15);

    // Drive 80h's slot holding a null pointer is no table either.
    first.dpt = dpt_kind_t::none;
    attach({first});
    EXPECT_EQ(examine(), "There is no DPT for this drive.\n");
    EXPECT_EQ(geometry_.Int4xVect, VECTOR_41H_SLOT);
    EXPECT_EQ(geometry_.DPT_ptr, 0u);
    EXPECT_EQ(geometry_.int13h8_maxtrack, 1022);
}

}  // namespace
