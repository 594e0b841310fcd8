// Block devices, on loop devices: one logical block transferred per table read, the kernel's
// partitions brought in line after a write-back, the lock that another program can hold, and
// the partitions in use named before the question. Skipped, with the reason, where loop
// devices cannot be had (not root, no losetup).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "pdfile_fixtures.h"
#include "walk_fixtures.h"

namespace {

using pdfile_e2e::from_marker;

// Why the tools these tests need are missing; empty when all are there.
std::string missing_tools() {
    for (const char* tool : {"losetup", "partx", "sfdisk", "mke2fs"})
        if (e2e::quiet_shell(std::string("PATH=$PATH:/sbin:/usr/sbin command -v ") + tool) != 0)
            return std::string(tool) + " is not installed";
    return "";
}

// Replaces the first occurrence of what (the test fails when there is none).
std::string replace_first(std::string text, const std::string& what, const std::string& by) {
    size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos)
        text.replace(at, what.size(), by);
    return text;
}

std::string sysfs(const std::string& path) {
    std::string text = e2e::read_file("/sys/block/" + path);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A 64 MiB disk partitioned by sfdisk: a 16 MiB primary at 2048, a 16 MiB extended partition
// at 34816 holding an 8 MiB logical drive at 36864, free space from 67584; on a loop device,
// with the kernel's partitions added by partx (this kernel may not read MBRs by itself).
class LoopDisk : public testing::Test {
   protected:
    void SetUp() override {
        std::string missing = missing_tools();
        if (!missing.empty())
            GTEST_SKIP() << "loop device tests skipped: " << missing;
        image_ = dir_.file("disk.img");
        e2e::make_image(image_, 131072);
        ASSERT_TRUE(walk::shell(
            "printf 'label: dos\\nd1 : start=2048, size=32768, type=83\\n"
            "d2 : start=34816, size=32768, type=5\\nd5 : start=36864, size=16384, type=83\\n' | "
            "sfdisk -q '" +
            image_ + "'"));
        loop_.reset(new e2e::loop_device(image_));
        if (!loop_->ok())
            GTEST_SKIP() << "loop device tests skipped: " << loop_->why();
        ASSERT_TRUE(walk::shell("partx -a '" + loop_->path() + "'"));
        ASSERT_EQ(sysfs(part(5) + "/start"), "36864");
        e2e::write_file(dir_.file("machine.toml"),
                        "[drive.80]\nimage = \"" + loop_->path() + "\"\n");
        ASSERT_EQ(run({"80", "-Ssaved.txt"}).code, 0);
        saved_ = e2e::read_file(dir_.file("saved.txt"));
    }
    void TearDown() override {
        if (!mount_point_.empty())
            e2e::quiet_shell("umount '" + mount_point_ + "'");
        loop_.reset();
    }

    // "loop3/loop3p5"
    std::string part(int n) const {
        return loop_->name() + "/" + loop_->name() + "p" + std::to_string(n);
    }
    // Runs tabulynx in the directory on the machine, every question answered Y in lines.
    e2e::run_result run(const std::vector<std::string>& args) const {
        e2e::run_options o;
        o.env["TABULYNX_MACHINE"] = dir_.file("machine.toml");
        o.cwd = dir_.path();
        for (int i = 0; i < 40; i++) o.input += "Y\n";
        return e2e::run_tabulynx(args, o);
    }
    // The undo files of a load file in the directory.
    std::vector<std::string> undo_files(const std::string& load_file) const {
        std::vector<std::string> names;
        DIR* dir = opendir(dir_.path().c_str());
        if (dir == nullptr)
            return names;
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name).compare(0, load_file.size() + 6, load_file + ".undo-") == 0)
                names.push_back(e->d_name);
        closedir(dir);
        return names;
    }

    e2e::temp_dir dir_;
    std::string image_;
    std::unique_ptr<e2e::loop_device> loop_;
    std::string saved_;
    std::string mount_point_;
};

// MBR slot 3 gets a 16 MiB Linux partition at 69632 (LBA alone: FE FF FF as C/H/S).
const char* const EMPTY_SLOT_3 = "1DE  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ;";
const char* const NEW_SLOT_3 = "1DE  00 FE FF FF 83 FE FF FF 00 10 01 00 00 80 00 00 ;";

TEST_F(LoopDisk, AWriteBackChangesTheKernelsPartitionsAndItsUndoChangesThemBack) {
    e2e::write_file(dir_.file("added.txt"), replace_first(saved_, EMPTY_SLOT_3, NEW_SLOT_3));
    ASSERT_TRUE(
        walk::shell("cp --sparse=always '" + image_ + "' '" + dir_.file("before.img") + "'"));
    ASSERT_FALSE(e2e::file_exists("/sys/block/" + part(3)));

    e2e::run_result r = run({"80", "-Wadded.txt"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Sector written (d=80, c=0, h=0, s=1), rc=0\n"), std::string::npos)
        << r.out;
    // After the last sector, the kernel line ends the report.
    EXPECT_NE(r.out.find("Press ENTER...\nThe kernel now uses the new partition table of " +
                         loop_->path() + ".\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(sysfs(part(3) + "/start"), "69632");
    EXPECT_EQ(sysfs(part(3) + "/size"), "32768");
    EXPECT_EQ(sysfs(part(5) + "/start"), "36864");
    EXPECT_EQ(r.err.find("in use"), std::string::npos) << r.err;

    std::vector<std::string> undo = undo_files("added.txt");
    ASSERT_EQ(undo.size(), 1u);
    e2e::run_result back = run({"80", "-W" + undo[0]});
    EXPECT_EQ(back.code, 0) << back.out;
    EXPECT_FALSE(e2e::file_exists("/sys/block/" + part(3)));
    EXPECT_EQ(sysfs(part(1) + "/size"), "32768");
    EXPECT_TRUE(e2e::same_contents(image_, dir_.file("before.img")));
}

// Another program holding the lock (flock) on the device: the write-back locks before it reads
// the tables for the comparison, so one line says so, nothing is asked and nothing is written.
TEST_F(LoopDisk, ALockHeldByAnotherProgramWritesNothing) {
    std::string edited = replace_first(saved_, EMPTY_SLOT_3, NEW_SLOT_3);
    e2e::write_file(dir_.file("edited.txt"), edited);
    ASSERT_TRUE(
        walk::shell("cp --sparse=always '" + image_ + "' '" + dir_.file("before.img") + "'"));

    int holder = open(loop_->path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    e2e::run_result r = run({"80", "-Wedited.txt"});
    close(holder);

    EXPECT_EQ(r.code, 1);
    const std::string locked = "tabulynx: drive 80: " + loop_->path() +
                               " is locked by another program (flock); nothing is written while "
                               "it holds it\n";
    EXPECT_EQ(r.err, locked);
    EXPECT_EQ(r.out.find("Write new data"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Sector written"), std::string::npos);
    EXPECT_TRUE(undo_files("edited.txt").empty());
    EXPECT_FALSE(e2e::file_exists("/sys/block/" + part(3)));
    EXPECT_TRUE(e2e::same_contents(image_, dir_.file("before.img")));
}

// A mounted logical drive: named on standard error before the question; the write-back still
// goes ahead when answered Y, and the kernel keeps the partition in use as it was.
TEST_F(LoopDisk, APartitionInUseIsNamedAndKeptAsItWas) {
    mount_point_ = dir_.file("mnt");
    ASSERT_TRUE(walk::shell("mkdir '" + mount_point_ + "'"));
    std::string p5 = loop_->path() + "p5";
    ASSERT_TRUE(walk::shell("mke2fs -q -F '" + p5 + "'"));
    if (!walk::shell("mount '" + p5 + "' '" + mount_point_ + "'")) {
        mount_point_.clear();
        GTEST_SKIP() << "cannot mount an ext2 file system";
    }
    // The logical drive moved 1 MiB on (its entry's relative sector 2048 -> 4096).
    size_t table2 = saved_.find("sector=34816");
    ASSERT_NE(table2, std::string::npos);
    std::string moved = saved_;
    size_t entry = moved.find("1BE  00 ", table2);
    ASSERT_EQ(moved.substr(entry + 29, 11), "00 08 00 00");
    moved.replace(entry + 29, 11, "00 10 00 00");
    e2e::write_file(dir_.file("moved.txt"), moved);

    e2e::run_result r = run({"80", "-Wmoved.txt"});
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string warning =
        "Warning: drive 80 is in use: " + p5 + " is mounted on " + mount_point_ + "\n";
    EXPECT_EQ(r.err.find("Loaded partition data is NOT identical to drive.\n" + warning +
                         "Write loaded data to hard drive"),
              0u)
        << r.err;
    EXPECT_NE(r.out.find("The kernel keeps " + p5 +
                         " as it was, in use, until partprobe or a "
                         "reboot; the rest of " +
                         loop_->path() + " follows the new table.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(sysfs(part(5) + "/start"), "36864");
}

// The whole disk's file written back to its first partition's device: the run says that the
// drive is partition 1 of the loop device before its first question (on the console too),
// and again before the question on sector 0, the partition's boot sector.
TEST_F(LoopDisk, APartitionDeviceIsNamedAsOneBeforeTheFirstQuestion) {
    std::string p1 = loop_->path() + "p1";
    e2e::write_file(dir_.file("part.toml"), "[drive.80]\nimage = \"" + p1 + "\"\n");
    auto run_on_p1 = [&](const std::string& keys) {
        e2e::run_options o;
        o.env["TABULYNX_MACHINE"] = dir_.file("part.toml");
        o.cwd = dir_.path();
        o.input = keys;
        return e2e::run_tabulynx({"80", "-Wsaved.txt"}, o);
    };
    const std::string named = "Warning: drive 80 is partition 1 of " + loop_->path() +
                              ", not a whole disk: its sector 0 is the partition's boot sector, "
                              "not a Master Boot Record.\n";
    const std::string boot_sector =
        "Warning: sector 0 of drive 80 is the first sector of "
        "partition 1 of " +
        loop_->path() +
        " (its boot sector), not the disk's Master Boot Record.\n"
        "Sector to be written on drive 80 is (c=0, h=0, s=1)\n";
    std::vector<uint8_t> mbr = e2e::get_sector(image_, 0);
    ASSERT_NE(e2e::get_sector(image_, 2048), mbr);

    e2e::run_result no = run_on_p1("YN");
    EXPECT_EQ(no.err.find("Loaded partition data is NOT identical to drive.\n" + named +
                          "Write loaded data to hard drive"),
              0u)
        << no.err;
    EXPECT_NE(no.out.find(named + "Write loaded data to hard drive"), std::string::npos) << no.out;
    EXPECT_NE(no.out.find(boot_sector), std::string::npos) << no.out;
    EXPECT_NE(no.err.find(boot_sector), std::string::npos) << no.err;
    EXPECT_NE(e2e::get_sector(image_, 2048), mbr);

    // Told twice and confirmed, it is written.
    e2e::run_result yes = run_on_p1("YY\n");
    EXPECT_NE(yes.out.find(boot_sector + "Write new data to hard disk? (data WILL be written "
                                         "immediately if you say Y)Y\n"),
              std::string::npos)
        << yes.out;
    EXPECT_EQ(e2e::get_sector(image_, 2048), mbr);

    // The whole disk is named as nothing of the kind.
    e2e::write_file(dir_.file("again.txt"), replace_first(saved_, EMPTY_SLOT_3, NEW_SLOT_3));
    e2e::run_options o;
    o.env["TABULYNX_MACHINE"] = dir_.file("machine.toml");
    o.cwd = dir_.path();
    o.input = "N";
    e2e::run_result whole = e2e::run_tabulynx({"80", "-Wagain.txt"}, o);
    EXPECT_NE(whole.out.find("Write loaded data to hard drive"), std::string::npos) << whole.out;
    EXPECT_EQ(whole.out.find("not a whole disk"), std::string::npos) << whole.out;
}

// The 2,000-drive chain of the benchmark: the device transfers one logical block per table
// read (2,001), where buffered reads of 4 KiB pages would transfer eight.
TEST(LoopChain, OneLogicalBlockTransferredPerTable) {
    std::string missing = missing_tools();
    if (!missing.empty())
        GTEST_SKIP() << "loop device tests skipped: " << missing;
    e2e::temp_dir dir;
    std::string image = dir.file("chain2000.img");
    ASSERT_TRUE(walk::shell(std::string(MAKE_CHAIN_BIN) + " '" + image + "' 2000"));
    e2e::loop_device loop(image);
    if (!loop.ok())
        GTEST_SKIP() << "loop device tests skipped: " << loop.why();
    e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin udevadm settle");
    e2e::run_options on_device, on_image;
    on_device.env["TABULYNX_DRIVE_80"] = loop.path();
    on_image.env["TABULYNX_DRIVE_80"] = image;
    // Another program that probes the new device (udev, blkid) adds its reads to the count: the
    // fewest of three runs is the tool's own.
    e2e::run_result r;
    uint64_t transferred = UINT64_MAX;
    for (int attempt = 0; attempt < 3 && transferred != 2003u; attempt++) {
        e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin udevadm settle");
        uint64_t before = loop.stat_field(2);
        r = e2e::run_tabulynx({"80"}, on_device);
        transferred = std::min(transferred, loop.stat_field(2) - before);
    }
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(walk::count_of(r.out, "Partition table on track "), 2001);
    // One block a table, LBA 1, where a GPT header would lie, and the last sector, where the
    // backup header of a GPT from an earlier layout would.
    EXPECT_EQ(transferred, 2003u);
    EXPECT_EQ(r.out, e2e::run_tabulynx({"80"}, on_image).out);
}

}  // namespace
