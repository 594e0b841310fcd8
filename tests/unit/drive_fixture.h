// A fixture for tests that attach blank sparse images to the virtual PC: a temp directory,
// images made in it, and the virtual PC emptied again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry_sources/geometry_sources.h"
#include "pc/pc.h"
#include "support/fixture.h"

class BlankDriveTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = temp_.path(); }
    void TearDown() override { pc_configure(machine_config_t()); }

    // A blank image of the given number of 512-byte sectors, as the drive numbered.
    drive_config_t drive(uint64_t sectors, uint8_t number = 0x80) {
        std::string path = dir_ + "/d" + std::to_string(number) + ".img";
        EXPECT_TRUE(fixture::make_image(path, sectors)) << path;
        drive_config_t d;
        d.number = number;
        d.image = path;
        return d;
    }

    static void configure(const std::vector<drive_config_t>& drives) {
        machine_config_t m;
        m.drives = drives;
        pc_configure(m);
    }

    fixture::temp_dir temp_;  // removed after TearDown
    std::string dir_;
};
