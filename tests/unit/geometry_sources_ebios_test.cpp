// The EBIOS probe and the fn 48h query: what counts as an EBIOS, what the query hands back,
// and the calls that end the run before the BIOS is asked.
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

class EbiosTest : public BlankDriveTest {
   protected:
    void attach(const std::vector<drive_config_t>& drives) { configure(drives); }

    geometry_s geometry_;  // the drive's, as the examination hands it down
};

TEST_F(EbiosTest, ExtensionsPresent) {
    struct {
        const char* name;
        bool ebios;
        uint8_t version;
        bool present;
    } cases[] = {
        {"version 3.0", true, 0x30, true},
        {"version 2.1", true, 0x21, true},
        {"version 2.0", true, 0x20, false},
        {"no EBIOS", false, 0x30, false},
    };
    for (auto& k : cases) {
        drive_config_t d = drive(40960);
        d.ebios = k.ebios;
        d.ebios_version = k.version;
        attach({d});
        EXPECT_EQ(check_extensions_present_41h(0x80), k.present ? true_c : false_c) << k.name;
    }
    drive_config_t diskette = drive(2880, 0x00);
    attach({drive(40960), diskette});
    EXPECT_EQ(check_extensions_present_41h(0x00), false_c);
    EXPECT_EQ(check_extensions_present_41h(0x81), false_c);  // nothing attached
}

TEST_F(EbiosTest, CountsHandedBack) {
    drive_config_t d = drive(2016000);
    d.has_physical = true;
    d.physical_c = 2000;
    d.physical_h = 16;
    d.physical_s = 63;
    attach({d});
    geometry_.extended_BIOS = true_c;
    uint32_t cylinders = 0, size = 0;
    uint16_t heads = 0, sectors = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ebios_get_drive_parms(&geometry_, 0x80, &cylinders, &heads, &sectors, &size), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cylinders, 2000u);
    EXPECT_EQ(heads, 16);
    EXPECT_EQ(sectors, 63);
    EXPECT_EQ(size, 2016000u);

    // Null outputs are skipped.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ebios_get_drive_parms(&geometry_, 0x80, nullptr, nullptr, &sectors, nullptr), 0);
    testing::internal::GetCapturedStdout();
}

// Without C/H/S from the BIOS: 255 heads and 63 sectors, cylinders from the size.
TEST_F(EbiosTest, AssumedGeometry) {
    attach({drive(156301488)});
    geometry_.extended_BIOS = true_c;
    uint32_t cylinders = 0, size = 0;
    uint16_t heads = 0, sectors = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ebios_get_drive_parms(&geometry_, 0x80, &cylinders, &heads, &sectors, &size), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Int 13h, Fn 48h returned rc=0, flags=0000h,\n"
              "sect/drive=00950F8B0h=156301488 (80.0 GB),\n"
              "bytes/sect=512.\n"
              "Warning: DMA boundary errors are possible with this EBIOS.\n"
              "Warning: EBIOS Int 13h / Fn 48h couldn't get C/H/S info.\n"
              "Assuming C/H/S = 9729/254/63\n");
    EXPECT_EQ(cylinders, 9729u);
    EXPECT_EQ(heads, 255);
    EXPECT_EQ(sectors, 63);
    EXPECT_EQ(size, 156301488u);
}

// A failing call returns its status, prints nothing and leaves the outputs alone.
TEST_F(EbiosTest, FailedCall) {
    drive_config_t d = drive(40960);
    d.ebios = false;  // fn 48h fails with 01h
    attach({d});
    geometry_.extended_BIOS = true_c;
    uint32_t cylinders = 7, size = 7;
    uint16_t heads = 7, sectors = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ebios_get_drive_parms(&geometry_, 0x80, &cylinders, &heads, &sectors, &size), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cylinders, 7u);
    EXPECT_EQ(heads, 7);
    EXPECT_EQ(sectors, 7);
    EXPECT_EQ(size, 7u);
}

// The report goes to standard output; for the death tests it is sent where they look.
void query_to_stderr(geometry_s geometry, int16_t drive) {
    dup2(2, 1);
    uint32_t c, size;
    uint16_t h, s;
    ebios_get_drive_parms(&geometry, drive, &c, &h, &s, &size);
}

TEST_F(EbiosTest, CallsThatEndTheRun) {
    attach({drive(40960)});
    geometry_.extended_BIOS = true_c;
    EXPECT_EXIT(query_to_stderr(geometry_, 0x90), testing::ExitedWithCode(2),
                "^ERR: bad parameter to ebios_get_drive_parms\\(0x90,,,,,\\)\n$");
    EXPECT_EXIT(query_to_stderr(geometry_, 0x10), testing::ExitedWithCode(2),
                "^ERR: bad parameter to ebios_get_drive_parms\\(0x10,,,,,\\)\n$");
    EXPECT_EXIT(query_to_stderr(geometry_, -1), testing::ExitedWithCode(2),
                "^ERR: bad parameter to ebios_get_drive_parms\\(0xFFFF,,,,,\\)\n$");
    geometry_.extended_BIOS = false_c;
    EXPECT_EXIT(query_to_stderr(geometry_, 0x80), testing::ExitedWithCode(2),
                "^ERROR: No EBIOS, LBA disk access unavailable\n$");
}

}  // namespace
