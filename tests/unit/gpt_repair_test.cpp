// The repaired GPT on disks made by sgdisk, checked with the peer: each kind of damage
// repaired, the repaired sectors put on a copy of the image, and sgdisk -v must find no
// problem there, with the same partitions (sgdisk -p); a rebuilt copy is byte for byte what
// sgdisk wrote, and the backup moved to the end of an enlarged disk is what sgdisk -e makes.
// Also the CRCs of hand-edited sectors, the commentary and rows of the sectors' blocks in the
// partition data file, what differs between two versions of a sector, and the order of
// writing. Skipped where sgdisk is not installed (gdisk package).
#include <functional>

#include "gpt_fixtures.h"
#include "gptlib/gptlib.h"

namespace {

using gpt_test::close_image;
using gpt_test::hex8;
using gpt_test::image_drive_s;
using gpt_test::open_image;
using gpt_test::patch;
using gpt_test::read_bytes;
using gpt_test::scratch_dir;
using gpt_test::sgdisk;
using gpt_test::shell;
using gpt_test::shell_output;

// 6 MiB (12288 sectors): primary array at LBAs 2-33, usable 34-12254, backup array
// 12255-12286, backup header 12287; the protective entry covers LBAs 1-12287.
const std::string DISK_ARGS =
    " -U 11111111-2222-4333-8444-555555555555"
    " -n1:2048:4095 -t1:ef00 -c1:EFI -u1:A0000001-0000-4000-8000-000000000001"
    " -n2:4096:6143 -t2:8300 -c2:root -u2:A0000002-0000-4000-8000-000000000002"
    " -n4:8192:12254 -t4:0700 -c4:data -u4:A0000004-0000-4000-8000-000000000004";
const uint64_t SECTORS = 12288;
const uint64_t LAST = SECTORS - 1;

std::vector<uint8_t> le32_bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> whole_file(const std::string& path) {
    std::string text = shell_output("stat -c %s '" + path + "'");
    return read_bytes(path, 0, static_cast<size_t>(std::stoull(text)));
}

bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// sgdisk -p from the partitions' caption on (the lines above it name the disk's size).
std::string partition_lines(const std::string& device) {
    std::string text = shell_output(sgdisk() + " -p '" + device + "'");
    size_t at = text.find("Number  Start");
    return at == std::string::npos ? text : text.substr(at);
}

bool peer_finds_no_problem(const std::string& device, std::string* said) {
    *said = shell_output(sgdisk() + " -v '" + device + "'");
    return said->find("No problems found") != std::string::npos;
}

// Runs fn with the image attached as a loop device of 4 KiB sectors; false when none can be.
bool with_4k_loop(const std::string& image, const std::function<void(const std::string&)>& fn) {
    std::string loop =
        shell_output("PATH=$PATH:/sbin:/usr/sbin losetup -f --show -b 4096 '" + image + "'");
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.rfind("/dev/loop", 0) != 0)
        return false;
    fn(loop);
    shell("PATH=$PATH:/sbin:/usr/sbin losetup -d '" + loop + "'");
    return true;
}

class GptRepair : public testing::Test {
   protected:
    void SetUp() override {
        if (!gpt_test::have_sgdisk())
            GTEST_SKIP() << "sgdisk is not installed (gdisk)";
        image_ = dir_.file("disk.img");
        fixed_ = dir_.file("fixed.img");
        ASSERT_EQ(shell("truncate -s 6M '" + image_ + "'"), 0);
        ASSERT_EQ(shell(sgdisk() + DISK_ARGS + " '" + image_ + "'"), 0);
        healthy_ = whole_file(image_);
        ASSERT_EQ(healthy_.size(), SECTORS * 512);
        partitions_ = partition_lines(image_);
        ASSERT_NE(partitions_.find("data"), std::string::npos) << partitions_;
    }
    void TearDown() override { close_image(&drive_); }

    void examine(uint32_t sector_bytes = 512) {
        ASSERT_TRUE(examine_image_gpt(image_, sector_bytes, &drive_, &mbr_, &disk_));
    }
    boolean_t repair() {
        return repair_gpt(&drive_.drive, &disk_, mbr_.data(), &options_, &repair_);
    }

    // A copy of the image with the repaired sectors (and the MBR, when it changed) on it.
    void apply_to_copy() {
        ASSERT_EQ(shell("cp --sparse=always '" + image_ + "' '" + fixed_ + "'"), 0);
        uint32_t bytes = drive_.drive.sector_bytes;
        for (const gpt_sector_s& s : repair_.sectors) {
            ASSERT_EQ(s.bytes.size(), bytes);
            ASSERT_TRUE(patch(fixed_, s.lba * bytes, s.bytes));
        }
        if (repair_.mbr_changed) {
            ASSERT_TRUE(patch(fixed_, 0, std::vector<uint8_t>(repair_.mbr, repair_.mbr + 512)));
        }
    }

    scratch_dir dir_;
    std::string image_, fixed_;
    std::vector<uint8_t> healthy_;
    std::string partitions_;
    image_drive_s drive_{-1, 0, 0, {}};
    std::vector<uint8_t> mbr_;
    gpt_disk_s disk_;
    gpt_repair_options_s options_ = gpt_repair_options_s();
    gpt_repair_s repair_;
};

// Each damage, repaired, gives back the disk sgdisk made, byte for byte: the intact copy is
// mirrored into the damaged one.
TEST_F(GptRepair, DamagedCopyRebuiltFromTheIntactOne) {
    const uint64_t backup_array = (LAST - 32) * 512;
    struct {
        const char* what;
        uint64_t offset;
        std::vector<uint8_t> bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"primary header zeroed",
         512,
         std::vector<uint8_t>(512, 0),
         {"Primary GPT header (LBA 1) and entry array (LBAs 2-33) rebuilt from the backup's "
          "(header at LBA 12287)"}},
        {"one byte of the primary header's disk GUID (its CRC fails)",
         512 + 60,
         {0x99},
         {"Primary GPT header (LBA 1) and entry array (LBAs 2-33) rebuilt from the backup's "
          "(header at LBA 12287)"}},
        {"primary array: entry 1's first LBA",
         1024 + 32,
         {0x34, 0x12},
         {"Primary GPT entry array (LBAs 2-33) rebuilt from the backup's"}},
        {"primary array: entry 100, unused, given bytes",
         1024 + 99 * 128,
         {1, 2, 3},
         {"Primary GPT entry array (LBAs 2-33) rebuilt from the backup's"}},
        {"backup header zeroed",
         LAST * 512,
         std::vector<uint8_t>(512, 0),
         {"Backup GPT header (LBA 12287) and entry array (LBAs 12255-12286) rebuilt from the "
          "primary's"}},
        {"backup header's last usable LBA (its CRC fails)",
         LAST * 512 + 48,
         {0x00, 0x20},
         {"Backup GPT header (LBA 12287) and entry array (LBAs 12255-12286) rebuilt from the "
          "primary's"}},
        {"backup array: entry 2's name",
         backup_array + 128 + 56,
         {'X'},
         {"Backup GPT entry array (LBAs 12255-12286) rebuilt from the primary's"}},
        {"the protective entry's size too small",
         446 + 12,
         le32_bytes(1000),
         {"MBR's EEh entry (slot 1): size 1000 sectors corrected to 12287 (LBAs 1-12287, to the "
          "drive's end)"}},
        {"the protective entry's size past the drive's end",
         446 + 12,
         le32_bytes(20000),
         {"MBR's EEh entry (slot 1): size 20000 sectors corrected to 12287 (LBAs 1-12287, to "
          "the drive's end)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_whole(image_, healthy_));
        ASSERT_TRUE(patch(image_, c.offset, c.bytes));
        examine();
        ASSERT_EQ(repair(), true_c);
        EXPECT_EQ(repair_.possible, true_c);
        EXPECT_EQ(repair_.changed, true_c);
        EXPECT_EQ(repair_.lines, c.lines);
        // Primary header, primary array, backup array, backup header, in that order.
        ASSERT_EQ(repair_.sectors.size(), 66u);
        EXPECT_EQ(repair_.sectors[0].role, gpt_role_primary_header_c);
        EXPECT_EQ(repair_.sectors[0].lba, 1u);
        EXPECT_EQ(repair_.sectors[1].role, gpt_role_primary_array_c);
        EXPECT_EQ(repair_.sectors[1].lba, 2u);
        EXPECT_EQ(repair_.sectors[32].index, 31u);
        EXPECT_EQ(repair_.sectors[33].role, gpt_role_backup_array_c);
        EXPECT_EQ(repair_.sectors[33].lba, LAST - 32);
        EXPECT_EQ(repair_.sectors[65].role, gpt_role_backup_header_c);
        EXPECT_EQ(repair_.sectors[65].lba, LAST);
        apply_to_copy();
        std::string said;
        EXPECT_TRUE(peer_finds_no_problem(fixed_, &said)) << said;
        EXPECT_EQ(partition_lines(fixed_), partitions_);
        EXPECT_TRUE(whole_file(fixed_) == healthy_);
    }
}

TEST_F(GptRepair, HealthyDiskNeedsNoRepair) {
    examine();
    ASSERT_EQ(repair(), true_c);
    EXPECT_EQ(repair_.changed, false_c);
    EXPECT_EQ(repair_.mbr_changed, false_c);
    EXPECT_EQ(repair_.lines, std::vector<std::string>{"(GPT did not require repair)"});
    // The sectors as they are on the drive.
    gpt_sectors_t read;
    ASSERT_EQ(read_gpt_sectors(&drive_.drive, &disk_, &read), 0);
    ASSERT_EQ(read.size(), repair_.sectors.size());
    for (size_t i = 0; i < read.size(); i++) {
        EXPECT_EQ(read[i].lba, repair_.sectors[i].lba);
        EXPECT_EQ(read[i].role, repair_.sectors[i].role);
        EXPECT_EQ(read[i].index, repair_.sectors[i].index);
        EXPECT_TRUE(read[i].bytes == repair_.sectors[i].bytes) << "LBA " << read[i].lba;
    }
}

// The disk grown from 6 to 8 MiB: the backup goes to the new end and the usable LBAs up to
// it, as sgdisk -e does it.
TEST_F(GptRepair, BackupMovedToTheEndOfAnEnlargedDisk) {
    ASSERT_EQ(shell("truncate -s 8M '" + image_ + "'"), 0);
    std::string peer_copy = dir_.file("peer.img");
    ASSERT_EQ(
        shell("cp '" + image_ + "' '" + peer_copy + "' && " + sgdisk() + " -e '" + peer_copy + "'"),
        0);
    examine();
    ASSERT_EQ(repair(), true_c);
    EXPECT_EQ(repair_.lines,
              (std::vector<std::string>{
                  "Backup GPT moved to the end of the enlarged disk: header from LBA 12287 to "
                  "16383, entry array to LBAs 16351-16382",
                  "Last usable LBA raised from 12254 to 16350 (both headers)",
                  "MBR's EEh entry (slot 1): size 12287 sectors corrected to 16383 (LBAs "
                  "1-16383, to the drive's end), its end C/H/S 0/195/3 set to 1/5/4"}));
    ASSERT_EQ(repair_.sectors.size(), 66u);
    EXPECT_EQ(repair_.sectors[33].lba, 16351u);
    EXPECT_EQ(repair_.sectors[65].lba, 16383u);
    apply_to_copy();
    std::string said;
    EXPECT_TRUE(peer_finds_no_problem(fixed_, &said)) << said;
    EXPECT_EQ(partition_lines(fixed_), partitions_);
    // Every GPT sector as sgdisk -e wrote it; in the MBR the protective entry's size (its
    // C/H/S values are the geometry fix-up's business).
    for (const gpt_sector_s& s : repair_.sectors)
        EXPECT_TRUE(s.bytes == read_bytes(peer_copy, s.lba * 512, 512)) << "LBA " << s.lba;
    EXPECT_EQ(get_le32(repair_.mbr + 446 + 12), 16383u);
    EXPECT_EQ(get_le32(repair_.mbr + 446 + 12),
              get_le32(read_bytes(peer_copy, 446 + 12, 4).data()));
}

// A GPT made on 8 MiB on a disk cut to 6 MiB: the backup is missing (its alternate LBA 16383
// lies beyond the drive); it is rebuilt at the drive's end and the usable LBAs lowered to fit,
// which the partitions allow. Cut shorter than partition 4's end, the repair is refused.
TEST_F(GptRepair, BackupPlacedAtTheEndOfACutDisk) {
    ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 8M '" + image_ + "' && " + sgdisk() +
                    DISK_ARGS + " '" + image_ + "' && truncate -s 6M '" + image_ + "'"),
              0);
    examine();
    ASSERT_EQ(repair(), true_c);
    EXPECT_EQ(repair_.lines,
              (std::vector<std::string>{
                  "Backup GPT placed at the drive's end: header at LBA 12287 (not 16383, beyond "
                  "the drive), entry array at LBAs 12255-12286",
                  "Last usable LBA lowered from 16350 to 12254 (both headers)",
                  "MBR's EEh entry (slot 1): size 16383 sectors corrected to 12287 (LBAs "
                  "1-12287, to the drive's end), its end C/H/S 1/5/4 set to 0/195/3"}));
    apply_to_copy();
    std::string said;
    EXPECT_TRUE(peer_finds_no_problem(fixed_, &said)) << said;
    EXPECT_EQ(partition_lines(fixed_), partitions_);

    ASSERT_EQ(shell("truncate -s 5M '" + image_ + "'"), 0);
    examine();
    EXPECT_EQ(repair(), false_c);
    EXPECT_EQ(repair_.lines,
              std::vector<std::string>{"Error: the GPT cannot be repaired: GPT partition 4 ends "
                                       "at LBA 12254, beyond the last usable LBA 10206 that the "
                                       "drive leaves; it is saved as it was read: the drive "
                                       "is smaller than its partitions: attach the whole "
                                       "disk, or grow a cut image back to its size (-F then "
                                       "rebuilds the backup), or edit the partition data file "
                                       "so that the partition ends within the drive"});
    EXPECT_TRUE(repair_.sectors.empty());
}

// Both arrays edited alike on the disk, their CRCs left as they were: neither copy is valid,
// but both headers are sound. Only when the user agrees are the CRCs set over the entries.
TEST_F(GptRepair, CrcsOfBothCopiesRecomputed) {
    std::vector<uint8_t> end = le32_bytes(12000);
    ASSERT_TRUE(patch(image_, 2 * 512 + 3 * 128 + 40, end));
    ASSERT_TRUE(patch(image_, (LAST - 32) * 512 + 3 * 128 + 40, end));
    uint32_t old_crc = get_le32(read_bytes(image_, 512 + 88, 4).data());
    examine();
    ASSERT_EQ(gpt_copy_valid(&disk_.primary), false_c);
    ASSERT_EQ(gpt_copy_valid(&disk_.backup), false_c);
    ASSERT_EQ(gpt_only_array_crcs_fail(&disk_), true_c);
    EXPECT_EQ(repair(), false_c);
    EXPECT_TRUE(repair_.sectors.empty());
    EXPECT_EQ(repair_.save_as_read, true_c);
    EXPECT_EQ(repair_.lines,
              std::vector<std::string>{
                  "Error: the GPT cannot be repaired: both entry arrays fail their CRC, and "
                  "setting it over entries that may be damaged was declined; it is saved as it "
                  "was read: to restore it, write back (-W) a file saved while the disk was "
                  "healthy"});
    options_.set_crc_over_damaged_entries = true_c;
    ASSERT_EQ(repair(), true_c);
    uint32_t crc = get_le32(&repair_.sectors[0].bytes[88]);
    char expected[2][128];
    snprintf(expected[0], sizeof expected[0],
             "primary GPT header at LBA 1: entry array CRC32 %08Xh set to %08Xh", old_crc, crc);
    snprintf(expected[1], sizeof expected[1],
             "backup GPT header at LBA 12287: entry array CRC32 %08Xh set to %08Xh", old_crc, crc);
    EXPECT_EQ(repair_.lines, (std::vector<std::string>{expected[0], expected[1]}));
    apply_to_copy();
    std::string said;
    EXPECT_TRUE(peer_finds_no_problem(fixed_, &said)) << said;
    EXPECT_NE(partition_lines(fixed_).find("   4            8192           12000"),
              std::string::npos);
}

// A primary header of 96 bytes whose last four are not zero (its CRC over all 96 right):
// those bytes are not kept, and the backup is given the primary's header size.
TEST_F(GptRepair, BytesAfterTheDefinedFieldsOfALargerHeader) {
    std::vector<uint8_t> header = read_bytes(image_, 512, 512);
    put_le32(&header[12], 96);
    put_le32(&header[92], 0x01020304);
    put_le32(&header[16], 0);
    put_le32(&header[16], gpt_crc32(0, header.data(), 96));
    ASSERT_TRUE(patch(image_, 512, header));
    examine();
    ASSERT_EQ(gpt_copy_valid(&disk_.primary), true_c);
    ASSERT_EQ(repair(), true_c);
    EXPECT_EQ(repair_.lines,
              (std::vector<std::string>{
                  "primary GPT header at LBA 1: header bytes 92-95 cleared",
                  "backup GPT header at LBA 12287: header size 92 set to the primary's 96"}));
    EXPECT_EQ(get_le32(&repair_.sectors[0].bytes[92]), 0u);
    apply_to_copy();
    std::string said;
    EXPECT_TRUE(peer_finds_no_problem(fixed_, &said)) << said;
}

// A hybrid MBR's EEh entry ends where the entries after it begin: it is left alone.
TEST_F(GptRepair, HybridEntryBeforeOtherEntriesLeftAlone) {
    ASSERT_EQ(shell(sgdisk() + " -h 2 '" + image_ + "'"), 0);
    std::vector<uint8_t> mbr = read_bytes(image_, 0, 512);
    examine();
    ASSERT_EQ(repair(), true_c);
    EXPECT_EQ(repair_.mbr_changed, false_c);
    EXPECT_EQ(repair_.lines, std::vector<std::string>{"(GPT did not require repair)"});
    EXPECT_TRUE(std::vector<uint8_t>(repair_.mbr, repair_.mbr + 512) == mbr);
}

TEST_F(GptRepair, RefusedWithoutACopyToRebuildFrom) {
    ASSERT_TRUE(patch(image_, 512, std::vector<uint8_t>(512, 0)));
    ASSERT_TRUE(patch(image_, LAST * 512, std::vector<uint8_t>(512, 0)));
    examine();
    EXPECT_EQ(repair(), false_c);
    EXPECT_EQ(repair_.possible, false_c);
    EXPECT_TRUE(repair_.sectors.empty());
    EXPECT_EQ(repair_.lines,
              std::vector<std::string>{
                  "Error: the GPT cannot be repaired: neither copy is valid (the primary at LBA 1 "
                  "holds no GPT header; the backup at LBA 12287 holds no GPT header); it is "
                  "saved as it was read: to restore it, write back (-W) a file saved while the "
                  "disk was healthy"});
}

// Both arrays edited alike (partition 4 made to end at 12000): the CRCs are recomputed, and
// then sgdisk finds both copies sound with the edited partition.
TEST_F(GptRepair, EditedEntriesGetTheirCrcs) {
    examine();
    gpt_sectors_t sectors;
    ASSERT_EQ(read_gpt_sectors(&drive_.drive, &disk_, &sectors), 0);
    ASSERT_EQ(sectors.size(), 66u);
    for (gpt_sector_s& s : sectors)
        if ((s.role == gpt_role_primary_array_c || s.role == gpt_role_backup_array_c) &&
            s.index == 0)
            put_le32(&s.bytes[3 * 128 + 40], 12000);
    uint32_t old_array_crc = get_le32(&sectors[0].bytes[88]);
    uint32_t old_primary_crc = get_le32(&sectors[0].bytes[16]);
    uint32_t old_backup_crc = get_le32(&sectors[65].bytes[16]);
    std::vector<std::string> lines;
    ASSERT_EQ(recompute_gpt_crcs(&sectors, 512, &lines), true_c);
    uint32_t array_crc = get_le32(&sectors[0].bytes[88]);
    EXPECT_EQ(get_le32(&sectors[65].bytes[88]), array_crc);
    char expected[4][128];
    snprintf(expected[0], sizeof expected[0],
             "primary GPT header at LBA 1: entry array CRC32 %08Xh set to %08Xh", old_array_crc,
             array_crc);
    snprintf(expected[1], sizeof expected[1],
             "primary GPT header at LBA 1: header CRC32 %08Xh set to %08Xh", old_primary_crc,
             get_le32(&sectors[0].bytes[16]));
    snprintf(expected[2], sizeof expected[2],
             "backup GPT header at LBA 12287: entry array CRC32 %08Xh set to %08Xh", old_array_crc,
             array_crc);
    snprintf(expected[3], sizeof expected[3],
             "backup GPT header at LBA 12287: header CRC32 %08Xh set to %08Xh", old_backup_crc,
             get_le32(&sectors[65].bytes[16]));
    EXPECT_EQ(lines,
              (std::vector<std::string>{expected[0], expected[1], expected[2], expected[3]}));
    for (const gpt_sector_s& s : sectors) ASSERT_TRUE(patch(image_, s.lba * 512, s.bytes));
    std::string said;
    EXPECT_TRUE(peer_finds_no_problem(image_, &said)) << said;
    EXPECT_NE(partition_lines(image_).find("   4            8192           12000"),
              std::string::npos)
        << partition_lines(image_);
    // Once more: nothing left to set.
    lines.clear();
    EXPECT_EQ(recompute_gpt_crcs(&sectors, 512, &lines), false_c);
    EXPECT_TRUE(lines.empty());
    // A header without its array keeps the array's CRC and says so.
    gpt_sectors_t header_only(sectors.begin(), sectors.begin() + 1);
    put_le32(&header_only[0].bytes[48], 12200);
    EXPECT_EQ(recompute_gpt_crcs(&header_only, 512, &lines), true_c);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "primary GPT header at LBA 1: entry array CRC32 kept, its array (LBAs 2-33) is "
              "not all here");
    EXPECT_EQ(get_le32(&header_only[0].bytes[88]), array_crc);
}

// A disk of 4 KiB sectors (made by sgdisk on a loop device): the primary header rebuilt from
// the backup, with an array of 4 sectors at LBA 2; checked by sgdisk on a loop device again.
TEST_F(GptRepair, FourKibibyteSectors) {
    if (getuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 24M '" + image_ + "'"), 0);
    int made = -1;
    std::string peer;
    if (!with_4k_loop(image_, [&](const std::string& loop) {
            made = shell(sgdisk() + " -n1:256:511 -t1:ef00 -c1:EFI -n2:512:0 -t2:8300 -c2:root '" +
                         loop + "'");
            peer = partition_lines(loop);
        }))
        GTEST_SKIP() << "no loop device";
    ASSERT_EQ(made, 0);
    std::vector<uint8_t> healthy = whole_file(image_);
    ASSERT_TRUE(patch(image_, 4096, std::vector<uint8_t>(4096, 0)));
    examine(4096);
    ASSERT_EQ(repair(), true_c);
    EXPECT_EQ(repair_.lines,
              std::vector<std::string>{"Primary GPT header (LBA 1) and entry array (LBAs 2-5) "
                                       "rebuilt from the backup's (header at LBA 6143)"});
    ASSERT_EQ(repair_.sectors.size(), 10u);
    EXPECT_EQ(repair_.sectors[5].lba, 6139u);
    apply_to_copy();
    EXPECT_TRUE(whole_file(fixed_) == healthy);
    std::string said, after;
    bool clean = false;
    ASSERT_TRUE(with_4k_loop(fixed_, [&](const std::string& loop) {
        clean = peer_finds_no_problem(loop, &said);
        after = partition_lines(loop);
    }));
    EXPECT_TRUE(clean) << said;
    EXPECT_EQ(after, peer);
}

// ---- The sectors in the partition data file -----------------------------------------------

class GptBlocks : public GptRepair {
   protected:
    void SetUp() override {
        GptRepair::SetUp();
        if (IsSkipped())
            return;
        examine();
        ASSERT_EQ(read_gpt_sectors(&drive_.drive, &disk_, &sectors_), 0);
        ASSERT_EQ(sectors_.size(), 66u);
    }
    gpt_sectors_t sectors_;
};

TEST_F(GptBlocks, HeaderCommentary) {
    std::string crc = hex8(get_le32(&sectors_[65].bytes[16]));
    std::string array_crc = hex8(get_le32(&sectors_[65].bytes[88]));
    EXPECT_EQ(gpt_sector_commentary(sectors_, 65, 512),
              (std::vector<std::string>{
                  "; GPT backup header: revision 1.0, header size 92 bytes",
                  "; header CRC32 " + crc + "h (computed " + crc + "h: good)",
                  "; my LBA 12287, alternate LBA 1",
                  "; usable LBAs 34-12254",
                  "; disk GUID 11111111-2222-4333-8444-555555555555",
                  "; entry array at LBAs 12255-12286: 128 entries of 128 bytes",
                  "; entry array CRC32 " + array_crc + "h (computed " + array_crc + "h: good)",
              }));
    // Damaged: the CRC fails, the header says it lies elsewhere, the array is not in the list.
    gpt_sectors_t one(sectors_.end() - 1, sectors_.end());
    one[0].bytes[24] = 5;
    gpt_header_s damaged;
    decode_gpt_header(one[0].bytes.data(), 512, LAST, &damaged);
    std::vector<std::string> lines = gpt_sector_commentary(one, 0, 512);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "; header CRC32 " + crc + "h (computed " +
                            hex8(damaged.computed_header_crc32) + "h: MISMATCH)");
    EXPECT_EQ(lines[2], "; my LBA 12037 (NOT this sector's), alternate LBA 1");
    EXPECT_EQ(lines[6],
              "; entry array CRC32 " + array_crc + "h (not computed: the array is not here)");
}

TEST_F(GptBlocks, ArraySectorCommentary) {
    char name[64];
    if (!gpt_type_name("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", name, sizeof name))
        GTEST_SKIP() << "libfdisk is not there for the type names";
    EXPECT_EQ(gpt_sector_commentary(sectors_, 1, 512),
              (std::vector<std::string>{
                  "; GPT primary entry array sector 0: entries 1-4, 3 not empty",
                  "; entry 1: EFI System, LBAs 2048-4095, 2048 sectors (1 MB), name \"EFI\"",
                  "; entry 2: Linux filesystem, LBAs 4096-6143, 2048 sectors (1 MB), name \"root\"",
                  "; entry 4: Microsoft basic data, LBAs 8192-12254, 4063 sectors (2 MB), name "
                  "\"data\"",
              }));
    EXPECT_EQ(
        gpt_sector_commentary(sectors_, 2, 512),
        std::vector<std::string>{"; GPT primary entry array sector 1: entries 5-8, 0 not empty"});
}

// The rows as the partition data file's reader takes them: a line beginning with "0" or "1"
// is a row (its offset, then bytes up to ";"), any other is commentary of six characters or
// more; an empty line ends the block, whose last row must end at the sector's last byte.
struct parsed_block_s {
    bool ok;
    std::vector<uint8_t> bytes;
    std::vector<std::string> commentary;
    std::string fault;
};

parsed_block_s parse_block(const std::string& text, uint32_t sector_bytes) {
    parsed_block_s r{true, std::vector<uint8_t>(sector_bytes, 0), {}, ""};
    size_t at = 0, bytnum = 0;
    bool ended = false;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.empty()) {
            ended = true;
            break;
        }
        if (line.size() + 1 < 6)
            return {false, {}, {}, "short line: " + line};
        if (line[0] != '0' && line[0] != '1') {
            r.commentary.push_back(line);
            continue;
        }
        bytnum = std::stoul(line.substr(0, line.find(' ')), nullptr, 16);
        size_t c = 4;
        while (true) {
            while (c < line.size() && line[c] == ' ') c++;
            if (c >= line.size() || line[c] == ';')
                break;
            if (bytnum >= sector_bytes)
                return {false, {}, {}, "byte past the sector: " + line};
            r.bytes[bytnum++] = static_cast<uint8_t>(std::stoul(line.substr(c, 2), nullptr, 16));
            c += 2;
        }
    }
    if (!ended || at != text.size())
        return {false, {}, {}, "no single empty line at the end"};
    if (bytnum != sector_bytes)
        return {false, {}, {}, "last row ends at " + std::to_string(bytnum)};
    return r;
}

TEST_F(GptBlocks, RowsReadBackAsTheSector) {
    for (size_t which : {size_t(0), size_t(1), size_t(2), size_t(33), size_t(65)}) {
        SCOPED_TRACE("sector " + std::to_string(which));
        std::string text =
            gpt_test::captured([&](FILE* f) { write_gpt_sector_rows(f, sectors_, which, 512); });
        parsed_block_s block = parse_block(text, 512);
        ASSERT_TRUE(block.ok) << block.fault << "\n" << text;
        EXPECT_TRUE(block.bytes == sectors_[which].bytes) << text;
        EXPECT_EQ(block.commentary, gpt_sector_commentary(sectors_, which, 512)) << text;
    }
    // An empty array sector is its commentary and its last row alone.
    std::string text =
        gpt_test::captured([&](FILE* f) { write_gpt_sector_rows(f, sectors_, 2, 512); });
    EXPECT_EQ(text,
              "; GPT primary entry array sector 1: entries 5-8, 0 not empty\n"
              "1F0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n\n");
    // The header's rows name their fields.
    text = gpt_test::captured([&](FILE* f) { write_gpt_sector_rows(f, sectors_, 0, 512); });
    EXPECT_NE(text.find("\n000  45 46 49 20 50 41 52 54 00 00 01 00 5C 00 00 00 ;signature, "
                        "revision, header size\n"),
              std::string::npos)
        << text;
}

TEST_F(GptBlocks, RowsOfFourKibibyteSectors) {
    // The same sectors taken as 4 KiB ones (8 of 512 bytes each): offsets of four digits.
    gpt_sectors_t big;
    gpt_sector_s header = sectors_[0];
    header.bytes.resize(4096, 0);
    put_le32(&header.bytes[80], 32);  // one 4 KiB sector of 32 entries
    big.push_back(header);
    gpt_sector_s array = sectors_[1];
    array.bytes.resize(4096, 0);
    array.bytes[4096 - 128] = 0xAB;  // entry 32's type
    big.push_back(array);
    for (size_t which : {size_t(0), size_t(1)}) {
        std::string text =
            gpt_test::captured([&](FILE* f) { write_gpt_sector_rows(f, big, which, 4096); });
        parsed_block_s block = parse_block(text, 4096);
        ASSERT_TRUE(block.ok) << block.fault << "\n" << text;
        EXPECT_TRUE(block.bytes == big[which].bytes) << text;
        if (which == 1) {
            EXPECT_NE(text.find("\n0F80  AB 00"), std::string::npos) << text;
            EXPECT_NE(text.find("; GPT primary entry array sector 0: entries 1-32, 4 not empty"),
                      std::string::npos)
                << text;
        }
    }
}

TEST_F(GptBlocks, WhatDiffers) {
    struct {
        const char* what;
        size_t which;
        std::vector<std::pair<size_t, uint8_t>> changes;
        bool recompute;
        std::string line;
    } cases[] = {
        {"nothing", 0, {}, false, ""},
        {"entries 1 and 3",
         1,
         {{40, 1}, {2 * 128 + 100, 7}},
         false,
         "primary entry array, LBA 2: entries 1 and 3 differ"},
        {"entry 4", 33, {{3 * 128, 1}}, false, "backup entry array, LBA 12255: entry 4 differs"},
        {"entries 1, 2 and 4",
         1,
         {{0, 1}, {128, 1}, {511, 1}},
         false,
         "primary entry array, LBA 2: entries 1, 2 and 4 differ"},
        {"last usable LBA with its CRC",
         0,
         {{48, 0x10}},
         true,
         "primary header, LBA 1: the last usable LBA, the header CRC differ"},
        {"the header CRC alone",
         65,
         {{16, 0}},
         false,
         "backup header, LBA 12287: the header CRC differs"},
        {"signature and a byte after the header",
         0,
         {{0, 'X'}, {400, 1}},
         false,
         "primary header, LBA 1: the signature, the bytes after the header differ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gpt_sectors_t now = sectors_;
        for (const auto& change : c.changes)
            now[c.which].bytes[change.first] ^= change.second ? change.second : 0xFF;
        if (c.recompute) {
            std::vector<std::string> lines;
            recompute_gpt_crcs(&now, 512, &lines);
        }
        EXPECT_EQ(describe_gpt_sector_difference(&sectors_[c.which], &now[c.which], 128), c.line);
    }
    // The MBR's slots.
    gpt_sector_s was{0, gpt_role_mbr_c, 0, read_bytes(image_, 0, 512)};
    gpt_sector_s now = was;
    now.bytes[446 + 12] ^= 1;
    EXPECT_EQ(describe_gpt_sector_difference(&was, &now, 128), "MBR, LBA 0: entry 1 differs");
}

TEST_F(GptBlocks, WriteOrderLeavesOneValidCopy) {
    gpt_sectors_t order = sectors_;
    order.insert(order.begin(), gpt_sector_s{0, gpt_role_mbr_c, 0, std::vector<uint8_t>(512)});
    order_gpt_sectors_for_writing(&order);
    ASSERT_EQ(order.size(), 67u);
    std::vector<std::pair<gpt_sector_role_t, uint64_t>> seen;
    for (size_t i :
         {size_t(0), size_t(31), size_t(32), size_t(33), size_t(64), size_t(65), size_t(66)})
        seen.push_back({order[i].role, order[i].lba});
    EXPECT_EQ(seen, (std::vector<std::pair<gpt_sector_role_t, uint64_t>>{
                        {gpt_role_backup_array_c, 12255},
                        {gpt_role_backup_array_c, 12286},
                        {gpt_role_backup_header_c, 12287},
                        {gpt_role_primary_array_c, 2},
                        {gpt_role_primary_array_c, 33},
                        {gpt_role_primary_header_c, 1},
                        {gpt_role_mbr_c, 0}}));

    // Killed after each sector written in that order, the edit of both copies (partition 4
    // made to end at 12000) on its way to the disk: sgdisk finds a valid copy at every point,
    // with the partitions before the edit or after it.
    gpt_sectors_t writes = sectors_;
    for (gpt_sector_s& s : writes)
        if ((s.role == gpt_role_primary_array_c || s.role == gpt_role_backup_array_c) &&
            s.index == 0)
            put_le32(&s.bytes[3 * 128 + 40], 12000);
    std::vector<std::string> lines;
    ASSERT_EQ(recompute_gpt_crcs(&writes, 512, &lines), true_c);
    order_gpt_sectors_for_writing(&writes);
    ASSERT_EQ(writes.size(), 66u);
    std::string edited = partitions_;
    size_t at = edited.find("   4            8192           12254   2.0 MiB ");
    ASSERT_NE(at, std::string::npos) << edited;
    edited.replace(at, 47, "   4            8192           12000   1.9 MiB ");
    for (size_t stop :
         {size_t(0), size_t(1), size_t(32), size_t(33), size_t(34), size_t(65), size_t(66)}) {
        SCOPED_TRACE("stopped after " + std::to_string(stop) + " sectors");
        ASSERT_TRUE(write_whole(fixed_, healthy_));
        for (size_t i = 0; i < stop; i++)
            ASSERT_TRUE(patch(fixed_, writes[i].lba * 512, writes[i].bytes));
        std::string seen = partition_lines(fixed_);
        EXPECT_TRUE(seen == partitions_ || seen == edited) << seen;
        if (stop == 66) {
            EXPECT_EQ(seen, edited);
        }
        std::string said = shell_output(sgdisk() + " -v '" + fixed_ + "'");
        EXPECT_EQ(said.find("Invalid partition data"), std::string::npos) << said;
    }
}

// The roles of a file's sectors from their order: what read_gpt_sectors gave, with the roles
// wiped, comes back the same; lists of another shape are refused.
TEST_F(GptBlocks, RolesByPosition) {
    gpt_sectors_t from_file = sectors_;
    for (gpt_sector_s& s : from_file) {
        s.role = gpt_role_mbr_c;
        s.index = 7;
    }
    ASSERT_EQ(gpt_roles_by_position(&from_file), true_c);
    for (size_t i = 0; i < from_file.size(); i++) {
        EXPECT_EQ(from_file[i].role, sectors_[i].role) << i;
        EXPECT_EQ(from_file[i].index, sectors_[i].index) << i;
    }
    gpt_sectors_t no_break(sectors_.begin(), sectors_.begin() + 34);
    EXPECT_EQ(gpt_roles_by_position(&no_break), false_c);
    gpt_sectors_t not_from_lba_1(sectors_.begin() + 1, sectors_.end());
    EXPECT_EQ(gpt_roles_by_position(&not_from_lba_1), false_c);
    gpt_sectors_t headers_only = {sectors_.front(), sectors_.back()};
    EXPECT_EQ(gpt_roles_by_position(&headers_only), true_c);
    EXPECT_EQ(headers_only[1].role, gpt_role_backup_header_c);
    gpt_sectors_t gap = sectors_;
    gap.erase(gap.begin() + 10);
    EXPECT_EQ(gpt_roles_by_position(&gap), false_c);
}

}  // namespace
