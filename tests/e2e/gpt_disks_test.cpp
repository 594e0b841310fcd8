// GPT disks made by sgdisk, sfdisk and parted, examined by the built program: a healthy disk
// lists every partition and exits 0 with no damage and no active-partition warning; a hybrid
// MBR is named and its entries matched; each kind of damage gets its own verdict with the
// LBAs involved; a 4 TiB sparse disk and a disk of 4 KiB sectors (a machine file's
// sector_size, a loop device attached with losetup -b 4096, an EWF container of 4096-byte
// sectors) are examined with exit code 0.
// Skipped where the tool that makes the disk is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpt_fixtures.h"
#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using e2e::temp_dir;

using gpt_e2e::have;
using gpt_e2e::shell;

run_result run_on(const std::string& image) {
    run_options o;
    o.env["TABULYNX_DRIVE_80"] = image;
    return e2e::run_tabulynx({"80"}, o);
}

// The 6 MiB disk (12288 sectors): primary array at LBAs 2-33, usable 34-12254, backup array
// 12255-12286, backup header 12287; EFI, Linux, swap and Microsoft basic data partitions.
const char* const SGDISK_LAYOUT =
    " -U 11111111-2222-4333-8444-555555555555"
    " -n1:2048:4095 -t1:ef00 -c1:EFI -n2:4096:6143 -t2:8300 -c2:root"
    " -n3:6144:8191 -t3:8200 -c3:swap -n4:8192:12254 -t4:0700 -c4:data";

// What every healthy disk of that layout shows, partition by partition.
const std::vector<std::string> HEALTHY_PARTITIONS = {
    "#1  type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B='EFI System'\n",
    "  begin: LBA=2048=0000000000000800h\n    end: LBA=4095=0000000000000FFFh  size=2048 (1 MB)\n",
    "  name=\"EFI\"\n",
    "#2  type=0FC63DAF-8483-4772-8E79-3D69D8477DE4='Linux filesystem'\n",
    "  begin: LBA=4096=0000000000001000h\n    end: LBA=6143=00000000000017FFh  size=2048 (1 MB)\n",
    "  name=\"root\"\n",
    "#3  type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F='Linux swap'\n",
    "  begin: LBA=6144=0000000000001800h\n    end: LBA=8191=0000000000001FFFh  size=2048 (1 MB)\n",
    "  name=\"swap\"\n",
    "#4  type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7='Microsoft basic data'\n",
    "  begin: LBA=8192=0000000000002000h\n",
    "  name=\"data\"\n",
};

const char* const PROTECTIVE =
    "The MBR is a protective MBR (one EEh entry, which keeps MBR tools off the GPT): its C/H/S "
    "values, its extent and its active entry are not checked.\n";
const char* const GOOD = "Good: the GUID partition table passes every check.\n";
const char* const DISK_GOOD = "Good: the disk's partition tables pass every check.\n";
const char* const GPT_DAMAGED = ">>>> GUID partition table appears to be damaged! <<<<\n";

void expect_healthy(const run_result& r, const std::string& what, const std::string& last_end) {
    EXPECT_EQ(r.code, 0) << what;
    for (const std::string& line : HEALTHY_PARTITIONS)
        EXPECT_NE(r.out.find(line), std::string::npos) << what << ": " << line << "\n" << r.out;
    EXPECT_NE(r.out.find(last_end), std::string::npos) << what << "\n" << r.out;
    EXPECT_NE(r.out.find(PROTECTIVE), std::string::npos) << what << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string(GOOD) + DISK_GOOD), std::string::npos) << what << "\n"
                                                                            << r.out;
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << what << "\n" << r.out;
    EXPECT_EQ(r.out.find("\"active\""), std::string::npos) << what << "\n" << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << what << "\n" << r.out;
}

class GptDisks : public testing::Test {
   protected:
    void SetUp() override { image_ = dir_.file("disk.img"); }
    temp_dir dir_;
    std::string image_;
};

TEST_F(GptDisks, HealthyDisksOfEachToolListEveryPartition) {
    const struct {
        const char* tool;
        std::string make;
        const char* last_end;  // where each tool ends the last partition
    } cases[] = {
        {"sgdisk", std::string("sgdisk") + SGDISK_LAYOUT, "LBA=12254=0000000000002FDEh"},
        {"sfdisk",
         "printf 'label: gpt\\n"
         "start=2048,size=2048,type=U,name=EFI\\n"
         "start=4096,size=2048,type=L,name=root\\n"
         "start=6144,size=2048,type=S,name=swap\\n"
         "start=8192,size=2048,type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7,name=data\\n' | sfdisk -q",
         "LBA=10239=00000000000027FFh"},
        {"parted",
         "parted -s -a none IMAGE mklabel gpt mkpart EFI fat32 2048s 4095s set 1 esp on"
         " mkpart root ext4 4096s 6143s mkpart swap linux-swap 6144s 8191s"
         " mkpart data ntfs 8192s 10239s; true",
         "LBA=10239=00000000000027FFh"},
    };
    for (const auto& k : cases) {
        if (!have(k.tool)) {
            ADD_FAILURE() << k.tool << " is not installed (tools/install-deps installs it)";
            continue;
        }
        ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 6M '" + image_ + "'"), 0);
        std::string make = k.make;
        size_t at = make.find("IMAGE");
        if (at != std::string::npos)
            make.replace(at, 5, "'" + image_ + "'");
        else
            make += " '" + image_ + "'";
        ASSERT_EQ(shell(make), 0) << make;
        expect_healthy(run_on(image_), k.tool, k.last_end);
    }
}

// Each fault, made on the sgdisk disk, with the verdict lines it must get.
TEST_F(GptDisks, EachFaultGetsItsOwnVerdict) {
    if (!have("sgdisk"))
        GTEST_SKIP() << "sgdisk is not installed (gdisk)";
    const std::string img = "'" + std::string("IMG") + "'";
    const struct {
        const char* what;
        const char* fault;  // shell, IMG the image
        std::vector<std::string> shows;
        bool damaged;  // the GPT's damaged banner
    } cases[] = {
        {"hybrid MBR",
         "sgdisk -h 1:2:4 IMG",
         {"The MBR is a hybrid MBR (an EEh entry beside entries of other types): each of those "
          "must match a GPT partition.\n",
          "Good: MBR entry 2 (type EFh, LBAs 2048-4095, 2048 sectors) matches GPT partition 1\n",
          "Good: MBR entry 3 (type 83h, LBAs 4096-6143, 2048 sectors) matches GPT partition 2\n",
          "Good: MBR entry 4 (type 07h, LBAs 8192-12254, 4063 sectors) matches GPT partition 4\n",
          GOOD},
         false},
        {"hybrid entry changed",
         // Entry 3's size (at 446 + 2 x 16 + 12) from 0800h to 0700h sectors.
         "sgdisk -h 1:2:4 IMG && printf '\\000\\007' | dd of=IMG bs=1 seek=490 conv=notrunc",
         {"The MBR is a hybrid MBR",
          "Error: MBR entry 3 (type 83h, LBAs 4096-5887, 1792 sectors) differs from GPT "
          "partition 2 in its size: the GPT's is 2048 sectors (LBAs 4096-6143)\n",
          GOOD,
          "The disk's partition tables have 1 error and 0 warnings (the MBR by the GPT's rules: 1 "
          "and 0; the GPT: 0 and 0).\n" +
              std::string(GPT_DAMAGED)},
         true},
        {"primary header damaged",
         // A byte of the disk GUID (header offset 60).
         "printf '\\000' | dd of=IMG bs=1 seek=572 conv=notrunc",
         {"Error: primary GPT header at LBA 1: header CRC32 ",
          "Partitions taken from the backup GPT (header at LBA 12287, the drive's last sector): "
          "it is valid; the primary header at LBA 1 is damaged.\n",
          PROTECTIVE, "#4  type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7='Microsoft basic data'\n"},
         true},
        {"primary array damaged",
         // The first letter of partition 1's name (array offset 56).
         "printf 'X' | dd of=IMG bs=1 seek=1080 conv=notrunc",
         {"Error: primary GPT entry array at LBAs 2-33: CRC32 ",
          "Partitions taken from the backup GPT (header at LBA 12287): it is valid; the primary "
          "entry array at LBA 2 fails its CRC.\n",
          "  name=\"EFI\"\n"},
         true},
        {"backup damaged",
         "dd if=/dev/zero of=IMG bs=512 seek=12287 count=1 conv=notrunc",
         {"Error: no backup GPT header at LBA 12287 (no \"EFI PART\" signature)\n",
          "Partitions taken from the primary GPT (header at LBA 1): it is valid; the backup at "
          "LBA 12287 holds no GPT header.\n"},
         true},
        {"MBR wiped",
         "dd if=/dev/zero of=IMG bs=512 count=1 conv=notrunc",
         {"Warning: the MBR holds no partition table (no AA55h signature), but a GPT header "
          "lies at LBA 1: the protective MBR was wiped\n",
          "Partitions taken from the primary GPT (header at LBA 1): both copies are valid.\n", GOOD,
          "The disk's partition tables have 0 errors and 1 warning (the MBR by the GPT's rules: "
          "0 and 1; the GPT: 0 and 0).\n"},
         false},
        {"disk enlarged",
         "truncate -s 8M IMG",
         {"Warning: primary GPT header at LBA 1: alternate LBA 12287 is not the drive's last "
          "sector 16383: the disk was enlarged; the backup is not at the end, and LBAs "
          "12288-16383 are unusable until it moves there\n",
          PROTECTIVE},
         false},
        {"disk shrunk",
         "truncate -s 5M IMG",
         {"Error: primary GPT header at LBA 1: alternate LBA 12287 lies beyond the drive's last "
          "sector 10239: the disk was cut, and the backup is missing\n"},
         true},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 6M '" + image_ + "' && sgdisk" +
                        SGDISK_LAYOUT + " '" + image_ + "'"),
                  0);
        std::string fault = k.fault;
        for (size_t at; (at = fault.find("IMG")) != std::string::npos;)
            fault.replace(at, 3, "'" + image_ + "'");
        ASSERT_EQ(shell(fault), 0) << k.what;
        run_result r = run_on(image_);
        EXPECT_EQ(r.code, 0) << k.what;
        for (const std::string& line : k.shows)
            EXPECT_NE(r.out.find(line), std::string::npos) << k.what << ": " << line << "\n"
                                                           << r.out;
        EXPECT_EQ(r.out.find(GPT_DAMAGED) != std::string::npos, k.damaged) << k.what << "\n"
                                                                           << r.out;
        // A valid copy remains in every case: the MBR is judged by the GPT's rules.
        EXPECT_EQ(r.out.find("Operating System not found"), std::string::npos) << k.what;
    }
}

TEST_F(GptDisks, FourTebibyteSparseDiskIsExaminedInFull) {
    if (!have("sgdisk"))
        GTEST_SKIP() << "sgdisk is not installed (gdisk)";
    // 2^33 sectors; the last partition reaches the end, far beyond what the MBR addresses.
    ASSERT_EQ(shell("truncate -s 4T '" + image_ +
                    "' && sgdisk -n1:2048:+100M -t1:ef00 -c1:EFI"
                    " -n2:0:0 -t2:8300 -c2:root '" +
                    image_ + "'"),
              0);
    run_result r = run_on(image_);
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* line : {
             "sect/drive=200000000h=8589934592 (4398.3 GB),\n",
             "Note: this drive has 8589934592 sectors; an MBR's 32-bit LBAs reach only the "
             "first\n      4294967296, so its tables are judged within those.\n",
             "GUID Partition Table (GPT), 512-byte sectors, 8589934592 sectors on drive:\n",
             "Backup GPT header, LBA 8589934591 (the primary's alternate LBA):\n",
             "    end: LBA=8589934558=00000001FFFFFFDEh",
             PROTECTIVE,
             GOOD,
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
}

// A loop device of 4096-byte logical blocks over an image, detached afterwards.
class loop_4k {
   public:
    explicit loop_4k(const std::string& image) {
        std::string out = image + ".loop";
        if (shell("sh -c \"losetup -f --show -b 4096 '" + image + "' > '" + out + "'\"") == 0)
            path_ = e2e::read_file(out).substr(0, e2e::read_file(out).find('\n'));
    }
    ~loop_4k() {
        if (!path_.empty())
            shell("losetup -d " + path_);
    }
    loop_4k(const loop_4k&) = delete;
    loop_4k& operator=(const loop_4k&) = delete;
    const std::string& path() const { return path_; }

   private:
    std::string path_;
};

TEST_F(GptDisks, DiskOfFourKibibyteSectorsIsExamined) {
    if (!have("sgdisk"))
        GTEST_SKIP() << "sgdisk is not installed (gdisk)";
    // 64 MiB = 16384 sectors of 4 KiB: sgdisk on the loop device writes the GPT in them (the
    // header at LBA 1 = byte 4096, the array of 128 entries in LBAs 2-5).
    ASSERT_EQ(shell("truncate -s 64M '" + image_ + "'"), 0);
    {
        loop_4k loop(image_);
        if (loop.path().empty())
            GTEST_SKIP() << "no loop device of 4096-byte blocks could be attached";
        ASSERT_EQ(
            shell("sgdisk -n1:256:+8M -t1:ef00 -c1:EFI -n2:0:0 -t2:8300 -c2:root " + loop.path()),
            0);
        shell("udevadm settle");
        run_result r = run_on(loop.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("bytes/sect=4096.\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("GUID Partition Table (GPT), 4096-byte sectors, 16384 sectors on "
                             "drive:\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  Entry array    0000000000000002h  (LBAs 2-5)\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  begin: LBA=256=0000000000000100h\n    end: LBA=2303="
                             "00000000000008FFh  size=2048 (8 MB)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(PROTECTIVE), std::string::npos) << r.out;
        // The protective entry's 16383 sectors of 4 KiB are 64 MB, not the 8 MB that 512-byte
        // sectors would make of them.
        EXPECT_NE(r.out.find("  size=16383 (64 MB)  (C/H/S not judged on a GPT disk)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(GOOD), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;

        // The same image in a machine file of 4096-byte sectors reports the same.
        e2e::write_file(dir_.file("m.toml"),
                        "[drive.80]\nimage = \"" + image_ + "\"\nsector_size = 4096\n");
        run_options o;
        o.env["TABULYNX_MACHINE"] = dir_.file("m.toml");
        run_result m = e2e::run_tabulynx({"80"}, o);
        EXPECT_EQ(m.code, 0) << m.out;
        std::string gpt_part = r.out.substr(r.out.find("GUID Partition Table (GPT)"));
        EXPECT_NE(m.out.find(gpt_part), std::string::npos) << m.out;

        // And in an EWF container that records 4096 bytes per sector.
        if (have("ewfacquire")) {
            ASSERT_EQ(shell("ewfacquire -q -u -P 4096 -c empty-block -t '" + dir_.file("disk") +
                            "' '" + image_ + "'"),
                      0);
            run_result w = run_on(dir_.file("disk.E01"));
            EXPECT_EQ(w.code, 0) << w.out << w.err;
            EXPECT_NE(w.out.find("bytes/sect=4096.\n"), std::string::npos) << w.out;
            EXPECT_NE(w.out.find(gpt_part), std::string::npos) << w.out;
        }
    }
    // The partition data file of such a drive (in a machine file) saves and compares; its
    // write-back is tested with the data files of GPT disks.
    e2e::write_file(dir_.file("m.toml"),
                    "[drive.80]\nimage = \"" + image_ + "\"\nsector_size = 4096\n");
    run_options o;
    o.env["TABULYNX_MACHINE"] = dir_.file("m.toml");
    o.cwd = dir_.path();
    run_result s = e2e::run_tabulynx({"80", "-Ssaved.txt"}, o);
    EXPECT_EQ(s.code, 0) << s.out << s.err;
    run_result t = e2e::run_tabulynx({"80", "-Tsaved.txt"}, o);
    EXPECT_EQ(t.code, 0) << t.out << t.err;
    EXPECT_NE(t.out.find("Loaded partition data is identical to drive.\n"), std::string::npos)
        << t.out;
}

}  // namespace
