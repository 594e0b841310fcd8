// The write-back on a partition of a disk (a loop device's first partition): sector 0, the
// partition's boot sector, is written only when the run named the drive as a partition
// before its questions. Skipped where loop devices cannot be had.
#include <cstdio>
#include <cstdlib>

#include "pc/pc.h"
#include "pdfile_fixtures.h"
#include "support/fixture.h"

namespace {

using namespace pdfile_test;

// The output of a shell command, its last line end dropped; empty when it fails.
std::string command_output(const std::string& command) {
    // The command's error output is dropped, so a tool that is not installed shows up only as an
    // empty result.
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return "";
    std::string text;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) text += buf;
    // A nonzero exit status discards whatever was printed. A command that succeeds silently also
    // gives an empty string, so a caller that must tell the two apart has to make the command
    // print something.
    if (pclose(p) != 0)
        return "";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Builds an image file with one partition, attaches it to a loop device and configures that
// device's first partition node as drive 80. A skip at any stage still runs TearDown, which
// detaches the loop device if one was attached.
class RestoreOnPartition : public testing::Test {
   protected:
    void SetUp() override {
        std::string image = dir_.file("disk.img");
        ASSERT_TRUE(fixture::make_image(image, 8192));
        // sfdisk -q prints nothing on success, so the echo supplies the text to test for. The
        // partition takes sectors 2048 to 6143 of the image.
        if (command_output("printf 'label: dos\\nstart=2048, size=4096, type=83\\n' | "
                           "PATH=$PATH:/sbin:/usr/sbin sfdisk -q '" +
                           image + "' && echo ok") != "ok")
            GTEST_SKIP() << "sfdisk cannot partition the image";
        loop_ = command_output("PATH=$PATH:/sbin:/usr/sbin losetup --find --show --partscan '" +
                               image + "'");
        if (loop_.empty())
            GTEST_SKIP() << "no loop device";
        // The result is ignored because --partscan may already have made the node, in which case
        // partx fails; the check for the p1 node decides.
        command_output("PATH=$PATH:/sbin:/usr/sbin partx -a '" + loop_ + "'");
        if (!fixture::file_exists(loop_ + "p1"))
            GTEST_SKIP() << "the loop device's partition did not appear";
        reset_state();
        machine_config_t machine;
        drive_config_t drive;
        drive.number = 0x80;
        drive.image = loop_ + "p1";
        drive.dpt = dpt_kind_t::none;
        drive.cylinders_hidden = 0;
        machine.drives.push_back(drive);
        pc_configure(machine);
        // The undo file goes beside the load file, in the test's folder.
        load_name_ = dir_.file("loaded.txt");
        // Four cylinders of 16 heads and 63 sectors make 4032 sectors, which fit in the
        // partition's 4096.
        geometry_ = geometry_of(3, 15, 63);
        geometry_.extended_BIOS = true_c;
        // The walk's list holds zeros, as the fresh partition does, and the loaded list holds a
        // pattern, so the pair differs and there is something to write.
        sector_t zeros(512, 0), mbr = patterned_sector(20);
        save_sect(&save_sectors, 0, 0, 0, 1, zeros.data());
        save_sect(&loaded_sectors, 0, 0, 0, 1, mbr.data());
    }
    void TearDown() override {
        pc_feed_keys(nullptr, 0);
        pc_configure(machine_config_t());
        if (!loop_.empty())
            command_output("PATH=$PATH:/sbin:/usr/sbin losetup -d '" + loop_ + "'");
    }
    std::string restore(boolean_t partition_warned) {
        keys_ = "YY";
        pc_feed_keys(reinterpret_cast<const uint8_t*>(keys_.data()), keys_.size());
        return captured_stdout([&] {
            restore_partition_data(geometry_, NO_EXTENDED, 0x80, save_sectors, loaded_sectors,
                                   partition_warned, load_name_.c_str());
        });
    }
    // Reads the image file at byte 1048576, where the partition begins, so a write is seen where
    // it landed on the whole disk.
    std::string first_sector() const {
        return fixture::read_file(dir_.file("disk.img")).substr(2048 * 512, 512);
    }

    fixture::temp_dir dir_;
    std::string loop_, keys_, load_name_;
    geometry_s geometry_;
};

TEST_F(RestoreOnPartition, SectorZeroIsNotWrittenUnlessTheDriveWasNamedAsAPartition) {
    std::string out = restore(false_c);
    EXPECT_NE(out.find("Error: drive 80 is partition 1 of " + loop_ +
                       ", not a whole disk, and was not named as one before the questions; its "
                       "sector 0 is NOT written.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Write new data"), std::string::npos);
    EXPECT_EQ(first_sector(), std::string(512, '\0'));

    // This run relies on the first having left the sector at zeros, since the walk's list still
    // says zeros.
    out = restore(true_c);
    EXPECT_NE(
        out.find("Warning: sector 0 of drive 80 is the first sector of partition 1 of " + loop_ +
                 " (its boot sector), not the disk's Master Boot Record.\n"
                 "Sector to be written on drive 80 is (c=0, h=0, s=1)\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("Sector written (d=80, c=0, h=0, s=1), rc=0\n"), std::string::npos) << out;
    sector_t mbr = patterned_sector(20);
    EXPECT_EQ(first_sector(), std::string(mbr.begin(), mbr.end()));
}

}  // namespace
