// The write-back on a drive held in memory: which loaded sectors are offered, where the
// confirmed ones go, and the addresses that are refused because no write reaches them exactly.
#include "pc/pc.h"
#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_test;

const uint64_t DRIVE_SECTORS = 40 * 1008;

class RestoreOnMemoryDrive : public testing::Test {
   protected:
    void SetUp() override {
        reset_state();
        disk.assign(DRIVE_SECTORS * 512, 0);
        machine_config_t machine;
        drive_config_t drive;
        drive.number = 0x80;
        drive.memory = disk.data();
        drive.memory_bytes = disk.size();
        drive.dpt = dpt_kind_t::none;
        drive.cylinders_hidden = 0;
        machine.drives.push_back(drive);
        pc_configure(machine);
        geometry_ = geometry_of(39, 15, 63);
        geometry_.extended_BIOS = true_c;
    }
    void TearDown() override { pc_feed_keys(nullptr, 0); }

    // Runs the write-back of the loaded list with the keys given, returning standard output.
    std::string restore(const std::string& keys_given) {
        keys = keys_given;
        pc_feed_keys(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
        return captured_stdout([&] {
            restore_partition_data(geometry_, NO_EXTENDED, 0x80, save_sectors, loaded_sectors,
                                   false_c, nullptr);
        });
    }
    // A sector of the walk's list, as the drive holds it.
    void drive_sect(uint32_t lba, int16_t head, int16_t track, int16_t sect, const sector_t& s) {
        save_sect(&save_sectors, lba, head, track, sect, s.data());
        if (lba < DRIVE_SECTORS)
            std::copy(s.begin(), s.end(), disk.begin() + static_cast<long>(lba * 512));
    }
    sector_t disk_sector(uint64_t lba) const {
        return sector_t(disk.begin() + static_cast<long>(lba * 512),
                        disk.begin() + static_cast<long>(lba * 512 + 512));
    }
    // The drive's bytes with every sector but those named still zero.
    bool disk_is_zero_except(const std::vector<uint64_t>& written) const {
        for (uint64_t lba = 0; lba < DRIVE_SECTORS; lba++) {
            if (std::find(written.begin(), written.end(), lba) != written.end())
                continue;
            if (disk_sector(lba) != sector_t(512, 0))
                return false;
        }
        return true;
    }
    // The same, but for the sectors of the walk's list, which hold what it read.
    bool disk_is_as_read_except(const std::vector<uint64_t>& written) const {
        std::vector<uint64_t> skip = written;
        for (const saved_sector_s* n = save_sectors; n != nullptr; n = n->next) {
            if (std::find(written.begin(), written.end(), n->logical_sect) != written.end())
                continue;
            uint8_t bytes[512];
            saved_sector_bytes(n, bytes);
            if (n->logical_sect < DRIVE_SECTORS &&
                disk_sector(n->logical_sect) != sector_t(bytes, bytes + 512))
                return false;
            skip.push_back(n->logical_sect);
        }
        return disk_is_zero_except(skip);
    }

    std::vector<uint8_t> disk;
    std::string keys;
    geometry_s geometry_;  // the drive's, as the examination settled it
};

TEST_F(RestoreOnMemoryDrive, WritesOnlyDifferingConfirmedSectors) {
    sector_t same = patterned_sector(1), old_b = patterned_sector(2), new_b = patterned_sector(3);
    sector_t old_c = patterned_sector(4), new_c = patterned_sector(5);
    drive_sect(0, 0, 0, 1, same);
    drive_sect(1008, 0, 1, 1, old_b);
    drive_sect(2016, 0, 2, 1, old_c);
    save_sect(&loaded_sectors, 0, 0, 0, 1, same.data());
    save_sect(&loaded_sectors, 1008, 0, 1, 1, new_b.data());
    save_sect(&loaded_sectors, 2016, 0, 2, 1, new_c.data());
    // A key for the pause after the equal pair, Y for the second, N for the third.
    std::string out = restore("\nYN");
    EXPECT_NE(out.find("Indentical to new data.\n"), std::string::npos);
    EXPECT_NE(out.find("Sector written (d=80, c=1, h=0, s=1), rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("(d=80, c=2"), std::string::npos);
    EXPECT_NE(out.find("Sector to be written on drive 80 is (c=2, h=0, s=1)\n"), std::string::npos);
    EXPECT_EQ(disk_sector(1008), new_b);
    EXPECT_TRUE(disk_is_as_read_except({1008}));
}

TEST_F(RestoreOnMemoryDrive, EqualBytesAtAnotherAddressAreNotOffered) {
    sector_t s = patterned_sector(6);
    drive_sect(1008, 0, 1, 1, s);
    save_sect(&loaded_sectors, 2016, 0, 2, 1, s.data());
    std::string out = restore("YYY");
    EXPECT_NE(out.find("New partition data is:\n"), std::string::npos);
    EXPECT_NE(out.find("Indentical to new data.\n"), std::string::npos);
    EXPECT_EQ(out.find("Sector to be written"), std::string::npos);
    EXPECT_TRUE(disk_is_as_read_except({}));
}

struct address_case {
    const char* what;
    int16_t track, head, sect;
    bool ebios;
    int16_t maxhead;
    bool offered;
};

// Under a geometry of 2 heads of 2 sectors the extended write of (1100, 2, 1) would land on
// logical sector 4404, that is (1101, 0, 1): such addresses are refused.
TEST_F(RestoreOnMemoryDrive, RefusesAddressesThatNoWriteReachesExactly) {
    const address_case cases[] = {
        {"extended, inside the geometry", 1100, 1, 2, true, 1, true},
        {"extended, head beyond the geometry", 1100, 2, 1, true, 1, false},
        {"extended, sector beyond the geometry", 1100, 0, 3, true, 1, false},
        {"extended, sector 0", 1100, 0, 0, true, 1, false},
        {"CHS, sector 64", 3, 0, 64, true, 1, false},
        {"CHS, sector 0", 3, 0, 0, true, 1, false},
        {"CHS, head 256", 3, 256, 1, true, 1, false},
        {"CHS, negative cylinder", -1, 0, 1, true, 1, false},
        {"CHS, head 70 under 64 heads", 3, 70, 1, true, 63, false},
        {"CHS, head 70 under 128 heads", 3, 70, 1, true, 127, true},
        {"no EBIOS, above 1023 with 64 heads", 1100, 1, 2, false, 63, true},
        {"no EBIOS, above 1023 with 128 heads", 1100, 1, 2, false, 127, false},
        {"no EBIOS, above 4095", 4096, 1, 2, false, 63, false},
    };
    for (const address_case& k : cases) {
        SetUp();
        geometry_ = geometry_of(2000, k.maxhead, 2);
        geometry_.extended_BIOS = to_boolean(k.ebios);
        sector_t old_s = patterned_sector(7), new_s = patterned_sector(8);
        // The line's logical sector is the one its address names, as in a file saved under
        // this geometry; the partner is the drive's sector there.
        uint32_t lba = calc_LBA(geometry_, static_cast<uint16_t>(k.track),
                                static_cast<uint16_t>(k.head), static_cast<uint16_t>(k.sect));
        drive_sect(lba, k.head, k.track, k.sect, old_s);
        save_sect(&loaded_sectors, lba, k.head, k.track, k.sect, new_s.data());
        std::string out = restore("YY");
        char refusal[120];
        snprintf(refusal, sizeof refusal,
                 "Error: sector (c=%d, h=%d, s=%d) cannot be addressed on drive 80; NOT written.\n",
                 k.track, k.head, k.sect);
        if (k.offered) {
            EXPECT_NE(out.find("Write new data"), std::string::npos) << k.what;
            EXPECT_EQ(out.find(refusal), std::string::npos) << k.what;
        } else {
            EXPECT_NE(out.find(refusal), std::string::npos) << k.what << "\n" << out;
            EXPECT_EQ(out.find("Sector to be written"), std::string::npos) << k.what;
            EXPECT_TRUE(disk_is_as_read_except({})) << k.what;
        }
    }
}

TEST_F(RestoreOnMemoryDrive, AnExtendedWriteGoesToTheSectorItNames) {
    geometry_ = geometry_of(2000, 1, 2);
    geometry_.extended_BIOS = true_c;
    sector_t old_s = patterned_sector(9), new_s = patterned_sector(10);
    drive_sect(4403, 1, 1100, 2, old_s);
    save_sect(&loaded_sectors, 4403, 1, 1100, 2, new_s.data());
    std::string out = restore("Y");
    EXPECT_NE(out.find("Sector written (d=80, c=1100, h=1, s=2), rc=0\n"), std::string::npos)
        << out;
    EXPECT_EQ(disk_sector(4403), new_s);
    EXPECT_TRUE(disk_is_as_read_except({4403}));
}

// The old data shown is the partner's; when the write goes elsewhere the report says so,
// whichever portion of the sector differs.
TEST_F(RestoreOnMemoryDrive, ReportsAWriteAddressOtherThanThePartners) {
    struct {
        const char* what;
        size_t changed_byte;
        uint32_t loaded_lba;
        int16_t loaded_track;
        bool mismatch;
    } cases[] = {
        {"table differs, logical sector differs", 500, 2016, 2, true},
        {"table differs, only the CHS differs", 500, 1008, 2, true},
        {"boot code differs, address differs", 10, 1008, 2, true},
        {"boot code differs, same address", 10, 1008, 1, false},
    };
    for (auto& k : cases) {
        SetUp();
        sector_t old_s = patterned_sector(11), new_s = old_s;
        new_s[k.changed_byte] ^= 0xFF;
        drive_sect(1008, 0, 1, 1, old_s);
        save_sect(&loaded_sectors, k.loaded_lba, 0, k.loaded_track, 1, new_s.data());
        std::string out = restore("N");
        size_t error = out.find("ERROR: new and old data are not for same sector!\n");
        EXPECT_EQ(error != std::string::npos, k.mismatch) << k.what << "\n" << out;
        if (k.mismatch) {
            EXPECT_LT(error, out.find("Sector to be written")) << k.what;
        }
    }
}

// The walk's list says one thing, the drive now holds another: the write is refused after
// the question, with the sector as it is now shown, and the drive keeps it.
TEST_F(RestoreOnMemoryDrive, ASectorNoLongerAsShownIsNotWritten) {
    sector_t shown = patterned_sector(12), now = patterned_sector(13), new_s = shown;
    new_s[500] ^= 0xFF;
    save_sect(&save_sectors, 1008, 0, 1, 1, shown.data());
    std::copy(now.begin(), now.end(), disk.begin() + 1008 * 512);
    save_sect(&loaded_sectors, 1008, 0, 1, 1, new_s.data());
    run_failed = false_c;
    std::string out = restore("Y");
    std::string refusal =
        "Error: sector=1008 (c=1, h=0, s=1) of drive 80 changed since it was shown; NOT "
        "written.\n";
    size_t question = out.find("Write new data to hard disk?");
    size_t now_shown = out.find("The drive's sector is now:\n");
    ASSERT_NE(question, std::string::npos) << out;
    EXPECT_LT(question, now_shown) << out;
    EXPECT_LT(now_shown, out.find(refusal)) << out;
    EXPECT_EQ(out.find("Sector written"), std::string::npos);
    EXPECT_EQ(disk_sector(1008), now);
    EXPECT_EQ(run_failed, true_c);
}

// Past the end of the walk's list the old data is read from the drive at the line's own
// address: a sector that differs there is offered and written, an equal one is only shown.
TEST_F(RestoreOnMemoryDrive, SectorsPastTheWalksListAreComparedWithTheDrive) {
    sector_t first = patterned_sector(14), on_drive = patterned_sector(15);
    sector_t loaded = patterned_sector(16), same = patterned_sector(17);
    drive_sect(0, 0, 0, 1, first);
    std::copy(on_drive.begin(), on_drive.end(), disk.begin() + 1008 * 512);
    std::copy(same.begin(), same.end(), disk.begin() + 2016 * 512);
    save_sect(&loaded_sectors, 0, 0, 0, 1, first.data());
    save_sect(&loaded_sectors, 1008, 0, 1, 1, loaded.data());
    save_sect(&loaded_sectors, 2016, 0, 2, 1, same.data());
    // The pause after the first, Y for the second, the pause after the third.
    std::string out = restore("\nY\n");
    EXPECT_NE(out.find("Old partition data is (read from the drive at sector=1008):\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Old partition data is (read from the drive at sector=2016):\n"
                       "Indentical to new data.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("(non-existant)"), std::string::npos);
    EXPECT_NE(out.find("Sector written (d=80, c=1, h=0, s=1), rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("(d=80, c=2"), std::string::npos);
    EXPECT_EQ(disk_sector(1008), loaded);
    EXPECT_EQ(disk_sector(2016), same);
}

}  // namespace
