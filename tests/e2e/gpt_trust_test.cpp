// What a GPT user must be able to trust, on disks made by sgdisk and sfdisk and judged beside
// sgdisk -v: -F rebuilds only from a copy the report called valid (or from none, saying so in
// one line), finds a valid backup where a damaged primary's alternate LBA points, leaves a GPT
// from an earlier layout behind a live DOS MBR alone, never moves a backup on a size the BIOS
// did not report, names the faults it cannot mend, asks before it sets a CRC over entries that
// may be damaged, rebuilds a wiped protective MBR; the report ends with one verdict for the
// disk's tables; odd header fields are named as what they are. Skipped where sgdisk is not
// installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpt_fixtures.h"
#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using gpt_e2e::crc32_of;
using gpt_e2e::have;
using gpt_e2e::le32;
using gpt_e2e::put32;
using gpt_e2e::put64;
using gpt_e2e::shell;

const uint64_t LAST = gpt_e2e::LAST_LBA;

const char* const GPT_GOOD = "Good: the GUID partition table passes every check.\n";
const char* const DISK_GOOD = "Good: the disk's partition tables pass every check.\n";
const char* const DAMAGED = ">>>> GUID partition table appears to be damaged! <<<<\n";
const char* const HEALTHY_FILE =
    "to restore it, write back (-W) a file saved while the disk was healthy\n";
const std::string YES(60, 'Y');

class GptTrust : public gpt_e2e::sgdisk_disk {
   protected:
    GptTrust() : sgdisk_disk(gpt_e2e::FOUR_PARTITIONS) {}

    // The LBAs of the sector lines of a saved file.
    std::vector<uint64_t> sector_lines(const std::string& file) {
        std::vector<uint64_t> lbas;
        for (const std::string& line : e2e::lines_of(e2e::read_file(dir_.file(file))))
            if (line.compare(0, 7, "sector=") == 0)
                lbas.push_back(std::stoull(line.substr(7)));
        return lbas;
    }

    // Sets a 128-byte entry's field in both arrays (at LBA 2 and LBA 12255 onwards) and seals
    // both copies again: each array's CRC into its header, then the header's CRC.
    void edit_entries(uint32_t entry, size_t offset, const std::vector<uint8_t>& bytes) {
        for (uint64_t array : {uint64_t(2), LAST - 32}) {
            uint64_t lba = array + entry * 128 / 512;
            std::vector<uint8_t> s = e2e::get_sector(image_, lba);
            for (size_t i = 0; i < bytes.size(); i++) s[entry * 128 % 512 + offset + i] = bytes[i];
            e2e::put_sector(image_, lba, s);
        }
        seal(1);
        seal(LAST);
    }

    // The header at lba: its array's CRC and its own set as they must be.
    void seal(uint64_t lba, bool array_too = true) {
        std::vector<uint8_t> h = e2e::get_sector(image_, lba);
        if (array_too) {
            uint64_t array = le32(h, 72);
            std::vector<uint8_t> bytes;
            for (uint64_t k = 0; k < 32; k++) {
                std::vector<uint8_t> s = e2e::get_sector(image_, array + k);
                bytes.insert(bytes.end(), s.begin(), s.end());
            }
            uint32_t n = le32(h, 80) * le32(h, 84);
            put32(&h, 88, crc32_of(bytes.data(), n));
        }
        gpt_e2e::reseal_header(&h);
        e2e::put_sector(image_, lba, h);
    }
};

void expect_lines(const std::string& out, const std::vector<std::string>& lines,
                  const std::string& what) {
    for (const std::string& line : lines)
        EXPECT_NE(out.find(line), std::string::npos) << what << ": " << line << "\n" << out;
}

// One bit of the primary's entry-array LBA flipped (2 -> 34) and the backup header zeroed:
// neither copy is valid, so -F rebuilds nothing, says why in one line, and saves the GPT as it
// was read; the write-back of that file changes no byte of the disk.
TEST_F(GptTrust, NoValidCopyNoRebuild) {
    damage(
        "printf '\\042' | dd of=IMG bs=1 seek=584 conv=notrunc 2>/dev/null && "
        "dd if=/dev/zero of=IMG bs=512 seek=12287 count=1 conv=notrunc 2>/dev/null");
    std::string damaged = copy_of_image("damaged.img");
    run_result r = run({});
    EXPECT_EQ(r.code, 0);
    expect_lines(r.out,
                 {"No GPT partitions shown: the primary header at LBA 1 is damaged; the backup at "
                  "LBA 12287 holds no GPT header (looked for at the drive's last sector).\n",
                  "The disk's partition tables have 4 errors and 0 warnings in the GPT (with no "
                  "valid GPT, the MBR is judged above as on any disk).\n" +
                      std::string(DAMAGED)},
                 "report");
    run_result f = run({"-Ffixed.txt"});
    EXPECT_EQ(f.code, 0) << f.out;
    expect_lines(f.out,
                 {"\nError: the GPT cannot be repaired: neither copy is valid (the primary header "
                  "at LBA 1 is damaged; the backup at LBA 12287 holds no GPT header); it is saved "
                  "as it was read: " +
                  std::string(HEALTHY_FILE)},
                 "-F");
    EXPECT_EQ(f.out.find("rebuilt"), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find("no table sector was saved"), std::string::npos) << f.out;
    std::vector<uint64_t> saved = sector_lines("fixed.txt");
    ASSERT_EQ(saved.size(), 66u);
    EXPECT_EQ(saved.front(), 1u);
    EXPECT_EQ(saved.back(), LAST);
    run_result w = run({"-Wfixed.txt"}, YES);
    EXPECT_TRUE(e2e::same_contents(image_, damaged)) << w.out;
}

// An enlarged disk whose primary's entry count was changed (128 -> 64): the primary is
// damaged, and the valid backup is found where its alternate LBA points, not at the new last
// sector; -F rebuilds the primary from it with partition 100, moves the backup to the end, and
// the EEh entry's size and end C/H/S follow as sgdisk -e writes them.
TEST_F(GptTrust, DamagedPrimaryOfAnEnlargedDiskRepairsFromTheBackupItNames) {
    ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 6M '" + image_ +
                    "' && sgdisk -n1:2048:4095 -t1:ef00 -c1:EFI -n100:4096:6143 -t100:8300 "
                    "-c100:hundred '" +
                    image_ + "' >/dev/null && truncate -s 8M '" + image_ + "'"),
              0);
    std::string expected = copy_of_image("expected.img");
    ASSERT_EQ(shell("sgdisk -e '" + expected + "' >/dev/null"), 0);
    damage("printf '\\100' | dd of=IMG bs=1 seek=592 conv=notrunc 2>/dev/null");
    run_result r = run({});
    expect_lines(r.out,
                 {"Backup GPT header, LBA 12287 (the primary's alternate LBA):\n",
                  "Partitions taken from the backup GPT (header at LBA 12287): it is valid; the "
                  "primary header at LBA 1 is damaged.\n",
                  "#100  type=0FC63DAF-8483-4772-8E79-3D69D8477DE4", "  name=\"hundred\"\n"},
                 "report");
    run_result f = run({"-Ffixed.txt"});
    EXPECT_EQ(f.code, 0) << f.out;
    expect_lines(
        f.out,
        {"Primary GPT header (LBA 1) and entry array (LBAs 2-33) rebuilt from the backup's "
         "(header at LBA 12287)\n"
         "Backup GPT moved to the end of the enlarged disk: header from LBA 12287 to "
         "16383, entry array to LBAs 16351-16382\n"
         "Last usable LBA raised from 12254 to 16350 (both headers)\n"
         "MBR's EEh entry (slot 1): size 12287 sectors corrected to 16383 (LBAs "
         "1-16383, to the drive's end), its end C/H/S 0/195/3 set to 1/5/4\n"},
        "-F");
    run_result w = run({"-Wfixed.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said << w.out;
    EXPECT_NE(partitions().find(" 100            4096            6143"), std::string::npos)
        << partitions();
    // The MBR's table as sgdisk -e leaves it.
    std::vector<uint8_t> mbr = e2e::get_sector(image_, 0), want = e2e::get_sector(expected, 0);
    EXPECT_EQ(std::vector<uint8_t>(mbr.begin() + 446, mbr.end()),
              std::vector<uint8_t>(want.begin() + 446, want.end()));
}

// An enlarged disk whose primary header is gone: its alternate LBA names nothing, and the
// backup is found where the MBR's EEh entry ends (the old end), not at the new last sector.
TEST_F(GptTrust, BackupFoundWhereTheProtectiveEntryEnds) {
    damage(
        "truncate -s 8M IMG && dd if=/dev/zero of=IMG bs=512 seek=1 count=1 conv=notrunc "
        "2>/dev/null");
    run_result r = run({});
    expect_lines(r.out,
                 {"Backup GPT header, LBA 12287 (where the MBR's EEh entry ends):\n",
                  "Partitions taken from the backup GPT (header at LBA 12287): it is valid; the "
                  "primary at LBA 1 holds no GPT header.\n"},
                 "report");
    run_result f = run({"-Ffixed.txt"});
    expect_lines(f.out,
                 {"\nPrimary GPT header (LBA 1) and entry array (LBAs 2-33) rebuilt from the "
                  "backup's (header at LBA 12287)\nBackup GPT moved to the end of the enlarged "
                  "disk: header from LBA 12287 to 16383, entry array to LBAs 16351-16382\n"},
                 "-F");
    run_result w = run({"-Wfixed.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said << w.out;
}

// A GPT disk relabelled as DOS by sfdisk --wipe never, partition 1 to the disk's end: the MBR
// is the live table, the GPT is named as left from an earlier layout with the partition that
// holds its backup, the tables are compared partition by partition, the MBR is not damaged by
// its C/H/S, and -F proposes no GPT sector.
TEST_F(GptTrust, StaleGptBehindADosMbrIsNamedAndLeftAlone) {
    if (!have("sfdisk"))
        GTEST_SKIP() << "sfdisk is not installed";
    damage("printf 'label: dos\\nstart=2048,type=83\\n' | sfdisk -q --wipe never IMG");
    run_result r = run({});
    EXPECT_EQ(r.code, 0);
    expect_lines(
        r.out,
        {"Warning: a GPT from an earlier layout lies at LBA 1 and at the end (LBA 12287); the "
         "MBR's partitions are live (an MBR without an EEh entry is the table that Linux, UEFI "
         "firmware and Windows read); MBR partition 1 holds its backup's sectors (LBAs "
         "12255-12287)\n"
         "Warning: MBR entry 1 (type 83h, LBAs 2048-12287, 10240 sectors) differs from GPT "
         "partition 1 in its size: the GPT's is 2048 sectors (LBAs 2048-4095)\n"
         "Warning: GPT partition 2 (LBAs 4096-6143, name \"root\") is in no MBR entry\n"
         "Warning: GPT partition 3 (LBAs 6144-8191, name \"swap\") is in no MBR entry\n"
         "Warning: GPT partition 4 (LBAs 8192-12254, name \"data\") is in no MBR entry\n",
         std::string(GPT_GOOD) +
             "The disk's partition tables have 0 errors and 5 warnings (the MBR by the GPT's "
             "rules: 0 and 5; the GPT: 0 and 0).\n"},
        "report");
    EXPECT_EQ(r.out.find("overwritten"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
    run_result f = run({"-Ffixed.txt"});
    EXPECT_EQ(f.code, 0) << f.out;
    expect_lines(f.out,
                 {"The GPT from an earlier layout is left alone: the MBR's partitions are live, "
                  "so no GPT sector is proposed (and none is saved in the file).\n"},
                 "-F");
    EXPECT_EQ(sector_lines("fixed.txt"), std::vector<uint64_t>{0});
}

// The same on a 100 MiB disk, whose C/H/S sfdisk writes for 255 heads while this BIOS has 16:
// partitions on 1 MiB boundaries in front of a GPT are not damaged by their C/H/S.
TEST_F(GptTrust, StaleGptsMbrIsNotJudgedByItsCylinderBoundaries) {
    if (!have("sfdisk"))
        GTEST_SKIP() << "sfdisk is not installed";
    ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 100M '" + image_ +
                    "' && sgdisk -n1:2048:+50M -n2:0:0 '" + image_ +
                    "' >/dev/null && printf 'label: dos\\nstart=2048,type=83\\n' | sfdisk -q "
                    "--wipe never '" +
                    image_ + "'"),
              0);
    run_result r = run({});
    EXPECT_EQ(r.code, 0);
    expect_lines(r.out,
                 {"MaxCylinder = 202, MaxHead = 15, MaxSector = 63\n",
                  "Note: the partitions of this table begin on 1 MiB boundaries",
                  "Warning: a GPT from an earlier layout lies at LBA 1 and at the end (LBA "
                  "204799)"},
                 "100 MiB");
    EXPECT_EQ(r.out.find("Partition table appears to be damaged"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("beginning sector not 1"), std::string::npos) << r.out;
}

// A hybrid MBR whose entry 4 was made to reach the end of the enlarged disk: the backup's new
// place lies inside it, so -F repairs nothing of the GPT and says over what it would lie.
TEST_F(GptTrust, NoGptSectorIsProposedInsideAnMbrPartition) {
    damage(
        "sgdisk -h 1:2:4 IMG >/dev/null && truncate -s 8M IMG && "
        "printf '\\000\\040\\000\\000' | dd of=IMG bs=1 seek=506 conv=notrunc 2>/dev/null");
    run_result f = run({"-Ffixed.txt"});
    EXPECT_EQ(f.code, 0) << f.out;
    expect_lines(f.out,
                 {"\nError: the GPT is not repaired: its backup entry array would be written at "
                  "LBA 16351, over MBR partition 4 (type 07h, LBAs 8192-16383); it is saved as "
                  "it was read.\n"},
                 "-F");
    std::vector<uint64_t> saved = sector_lines("fixed.txt");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back(), LAST);
}

// A backup header left at the end of a disk whose first sectors were wiped and relabelled as
// DOS: nothing at LBA 1 and no EEh entry, yet the GPT is found, named stale, shown with its
// partitions, and left alone by -F.
TEST_F(GptTrust, OrphanedBackupAtTheEndIsFound) {
    if (!have("sfdisk"))
        GTEST_SKIP() << "sfdisk is not installed";
    damage(
        "dd if=/dev/zero of=IMG bs=512 count=34 conv=notrunc 2>/dev/null && printf 'label: "
        "dos\\nstart=2048,size=4096,type=83\\nstart=6144,type=7\\n' | sfdisk -q --wipe never "
        "IMG");
    std::string said;
    EXPECT_FALSE(sgdisk_finds_no_problem(&said)) << said;
    run_result r = run({});
    EXPECT_EQ(r.code, 0);
    expect_lines(r.out,
                 {"Warning: a GPT from an earlier layout lies at the end (LBA 12287); the MBR's "
                  "partitions are live (an MBR without an EEh entry is the table that Linux, UEFI "
                  "firmware and Windows read); MBR partition 2 holds its backup's sectors (LBAs "
                  "12255-12287)\n",
                  "Backup GPT header, LBA 12287 (the drive's last sector):\n",
                  "Partitions taken from the backup GPT (header at LBA 12287, the drive's last "
                  "sector): it is valid; the primary at LBA 1 holds no GPT header.\n",
                  "#4  type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7='Microsoft basic data'\n"},
                 "report");
    EXPECT_EQ(r.out.find("Partition table appears to be damaged"), std::string::npos) << r.out;
    run_result f = run({"-Ffixed.txt"});
    EXPECT_EQ(sector_lines("fixed.txt"), std::vector<uint64_t>{0}) << f.out;
}

// The first 34 sectors wiped (the MBR, the primary header and array): the backup at the end is
// found, the GPT is not stale (no MBR partitions are live), and -F rebuilds the primary and the
// protective MBR: the write-back gives back the disk sgdisk made, byte for byte.
TEST_F(GptTrust, FirstSectorsWipedAreRebuiltFromTheBackupAtTheEnd) {
    std::string pristine = copy_of_image("pristine.img");
    damage("dd if=/dev/zero of=IMG bs=512 count=34 conv=notrunc 2>/dev/null");
    run_result r = run({});
    expect_lines(r.out,
                 {"Warning: the MBR holds no partition table (no AA55h signature), but a GPT "
                  "header lies at the drive's last sector (a backup): the protective MBR was "
                  "wiped\n",
                  "Partitions taken from the backup GPT (header at LBA 12287, the drive's last "
                  "sector): it is valid; the primary at LBA 1 holds no GPT header.\n"},
                 "report");
    EXPECT_EQ(r.out.find("earlier layout"), std::string::npos) << r.out;
    run_result f = run({"-Ffixed.txt"}, "Y");
    expect_lines(f.out,
                 {"\nPrimary GPT header (LBA 1) and entry array (LBAs 2-33) rebuilt from the "
                  "backup's (header at LBA 12287)\nProtective MBR rebuilt: one EEh entry from "
                  "LBA 1, 12287 sectors (LBAs 1-12287), C/H/S 0/0/2 to 0/195/3; the boot code "
                  "and the disk signature kept\n"},
                 "-F");
    run_result w = run({"-Wfixed.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    EXPECT_TRUE(e2e::same_contents(image_, pristine)) << w.out;
}

// A healthy 16 GiB disk on a BIOS without the extensions: C/H/S reaches 16450560 sectors, the
// backup lies beyond; it is not checked, the disk is not called cut, and -F moves nothing and
// saves no GPT sector (the file would hold one copy).
TEST_F(GptTrust, WithoutEbiosTheBackupBeyondReachIsLeftAlone) {
    ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 16G '" + image_ +
                    "' && sgdisk -n1:2048:+100M -t1:ef00 -c1:EFI -n2:0:0 -t2:8300 -c2:root '" +
                    image_ + "' >/dev/null"),
              0);
    e2e::write_file(dir_.file("m.toml"), "[drive.80]\nimage = \"disk.img\"\nebios = false\n");
    run_options o;
    o.env["TABULYNX_MACHINE"] = dir_.file("m.toml");
    o.cwd = dir_.path();
    run_result r = e2e::run_tabulynx({"80"}, o);
    EXPECT_EQ(r.code, 0);
    expect_lines(r.out,
                 {"Note: primary GPT header at LBA 1: the backup header at its alternate LBA "
                  "33554431 lies beyond what this BIOS addresses (it reports no drive size; "
                  "16450560 sectors are reached by C/H/S): the backup is not checked\n",
                  "Partitions taken from the primary GPT (header at LBA 1): it is valid; the "
                  "backup at LBA 33554431 lies beyond what this BIOS addresses and is not "
                  "checked.\n",
                  std::string(GPT_GOOD) + DISK_GOOD},
                 "report");
    EXPECT_EQ(r.out.find("cut"), std::string::npos) << r.out;
    run_result f = e2e::run_tabulynx({"80", "-Ffixed.txt"}, o);
    EXPECT_EQ(f.code, 0) << f.out;
    expect_lines(f.out,
                 {"Note: the GPT's sectors are not saved: its backup (LBA 33554431) lies beyond "
                  "what this BIOS addresses, and a file holds both copies or none.\n",
                  "The GPT is left as it is: its backup (LBA 33554431) lies beyond what this BIOS "
                  "addresses (it reports no drive size), so the backup is neither checked nor "
                  "moved, and the last usable LBA and the EEh entry's size are kept.\n"},
                 "-F");
    EXPECT_EQ(f.out.find("EEh entry (slot"), std::string::npos) << f.out;
    EXPECT_EQ(sector_lines("fixed.txt"), std::vector<uint64_t>{0});
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
}

// The closing verdict of the disk, beside sgdisk -v: good only when the MBR judged by the
// GPT's rules passes too.
TEST_F(GptTrust, OneClosingVerdictForTheDisk) {
    std::string pristine = copy_of_image("pristine.img");
    const struct {
        const char* what;
        const char* fault;
        const char* verdict;  // the last line(s) of the report
        int sgdisk_clean;     // sgdisk -v finds no problem (1), finds one (0), not compared (-1)
    } cases[] = {
        {"healthy", "true", DISK_GOOD, 1},
        {"hybrid entry changed",
         "sgdisk -h 1:2:4 IMG >/dev/null && printf '\\000\\007' | dd of=IMG bs=1 seek=490 "
         "conv=notrunc 2>/dev/null",
         "The disk's partition tables have 1 error and 0 warnings (the MBR by the GPT's rules: 1 "
         "and 0; the GPT: 0 and 0).\n>>>> GUID partition table appears to be damaged! <<<<\n",
         0},
        {"protective MBR wiped", "dd if=/dev/zero of=IMG bs=512 count=1 conv=notrunc 2>/dev/null",
         "The disk's partition tables have 0 errors and 1 warning (the MBR by the GPT's rules: 0 "
         "and 1; the GPT: 0 and 0).\n",
         1},
        {"backup header zeroed",
         "dd if=/dev/zero of=IMG bs=512 seek=12287 count=1 conv=notrunc 2>/dev/null",
         "The disk's partition tables have 1 error and 0 warnings (the MBR by the GPT's rules: 0 "
         "and 0; the GPT: 1 and 0).\n>>>> GUID partition table appears to be damaged! <<<<\n",
         -1},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(shell("cp '" + pristine + "' '" + image_ + "'"), 0);
        damage(k.fault);
        run_result r = run({});
        EXPECT_EQ(r.code, 0) << k.what;
        std::string verdict = k.verdict;
        ASSERT_GE(r.out.size(), verdict.size());
        EXPECT_EQ(r.out.substr(r.out.size() - verdict.size()), verdict) << k.what << "\n" << r.out;
        // sgdisk -v does not count a wiped protective MBR (the tool warns of it), and rebuilds
        // a missing backup in memory before it verifies.
        std::string said;
        if (k.sgdisk_clean >= 0) {
            EXPECT_EQ(sgdisk_finds_no_problem(&said), k.sgdisk_clean == 1) << k.what << "\n"
                                                                           << said;
        }
    }
}

// Faults of the partitions that no automatic repair mends: -F names each in one line, and
// does not say that the GPT needed no repair.
TEST_F(GptTrust, FixSaysWhatItCannotRepair) {
    std::string pristine = copy_of_image("pristine.img");
    std::vector<uint8_t> at_6000 = {0x70, 0x17, 0, 0, 0, 0, 0, 0};   // LBA 6000
    std::vector<uint8_t> at_12270 = {0xEE, 0x2F, 0, 0, 0, 0, 0, 0};  // LBA 12270
    std::vector<uint8_t> guid_1 = e2e::get_sector(image_, 2);
    guid_1 = std::vector<uint8_t>(guid_1.begin() + 16, guid_1.begin() + 32);
    const struct {
        const char* what;
        uint32_t entry;  // from 0
        size_t offset;
        std::vector<uint8_t> bytes;
        std::string line;
        bool sgdisk_sees_it;  // sgdisk -v does not compare unique GUIDs
    } cases[] = {
        {"overlap", 2, 32, at_6000,
         "GPT partitions 2 (LBAs 4096-6143) and 3 (LBAs 6000-8191) overlap", true},
        {"outside the usable LBAs", 3, 40, at_12270,
         "GPT partition 4 (LBAs 8192-12270) lies outside the usable LBAs 34-12254", true},
        {"duplicate unique GUID", 1, 16, guid_1,
         "GPT partitions 1 and 2 have the same unique GUID ", false},
        {"end before begin", 2, 40, at_6000,
         "GPT partition 3 ends at LBA 6000, before it begins at LBA 6144", true},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(shell("cp '" + pristine + "' '" + image_ + "'"), 0);
        edit_entries(k.entry, k.offset, k.bytes);
        std::string said;
        EXPECT_EQ(sgdisk_finds_no_problem(&said), !k.sgdisk_sees_it) << k.what << "\n" << said;
        run_result r = run({});
        EXPECT_NE(r.out.find("Error: " + k.line), std::string::npos) << k.what << "\n" << r.out;
        run_result f = run({"-Ffixed.txt"});
        EXPECT_EQ(f.code, 0) << k.what;
        size_t at = f.out.find("\nNot repaired: " + k.line);
        ASSERT_NE(at, std::string::npos) << k.what << "\n" << f.out;
        EXPECT_NE(f.out.find(": no automatic repair mends it; edit the partition data file, or "
                             "write back a file saved while the disk was healthy\n",
                             at),
                  std::string::npos)
            << k.what << "\n"
            << f.out;
        EXPECT_EQ(f.out.find("(GPT did not require repair)"), std::string::npos) << k.what;
    }
}

// Partition 2's name changed in both arrays, their CRCs left: -F shows the entries it would
// keep and asks; no (the default) keeps the GPT as read, yes sets the CRCs and its write-back
// leaves a disk sgdisk finds clean with the new name.
TEST_F(GptTrust, BothArraysFailingTheirCrcIsTheUsersDecision) {
    damage(
        "printf 'R' | dd of=IMG bs=1 seek=$((2 * 512 + 128 + 56)) conv=notrunc 2>/dev/null && "
        "printf 'R' | dd of=IMG bs=1 seek=$((12255 * 512 + 128 + 56)) conv=notrunc 2>/dev/null");
    const std::string shown =
        "Both GPT entry arrays fail their CRC: the entries may be damaged. Setting the CRC over "
        "them keeps these 4 partitions as they are:\n"
        "  #1  EFI System, LBAs 2048-4095, name \"EFI\"\n"
        "  #2  Linux filesystem, LBAs 4096-6143, name \"Root\"\n";
    run_result no = run({"-Ffixed.txt"});
    EXPECT_EQ(no.code, 0);
    expect_lines(no.out,
                 {shown,
                  "Set the entry arrays' CRC over these entries (N keeps the GPT as it was "
                  "read)?",
                  "Error: the GPT cannot be repaired: both entry arrays fail their CRC, and "
                  "setting it over entries that may be damaged was declined; it is saved as it "
                  "was read: " +
                      std::string(HEALTHY_FILE)},
                 "answered N");
    run_result yes = run({"-Ffixed.txt"}, "Y");
    expect_lines(yes.out, {"primary GPT header at LBA 1: entry array CRC32 "}, "answered Y");
    run_result w = run({"-Wfixed.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
    EXPECT_NE(partitions().find(" Root\n"), std::string::npos) << partitions();
}

// A wiped MBR in front of a valid GPT: -F rebuilds the protective MBR as sgdisk writes it (the
// MBR included in the save), and the write-back gives the disk sgdisk made. Answered N to the
// save question, the file holds the GPT's sectors alone, which is a saved file.
TEST_F(GptTrust, WipedProtectiveMbrIsRebuilt) {
    std::string pristine = copy_of_image("pristine.img");
    damage("dd if=/dev/zero of=IMG bs=512 count=1 conv=notrunc 2>/dev/null");
    run_result f = run({"-Ffixed.txt"}, "Y");
    EXPECT_EQ(f.code, 0) << f.out;
    expect_lines(f.out,
                 {"\nProtective MBR rebuilt: one EEh entry from LBA 1, 12287 sectors (LBAs "
                  "1-12287), C/H/S 0/0/2 to 0/195/3; the boot code and the disk signature kept\n"},
                 "-F");
    run_result w = run({"-Wfixed.txt"}, YES);
    EXPECT_EQ(w.code, 0) << w.out;
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said;
    EXPECT_TRUE(e2e::same_contents(image_, pristine)) << w.out;
    EXPECT_NE(run({}).out.find(DISK_GOOD), std::string::npos);

    damage("dd if=/dev/zero of=IMG bs=512 count=1 conv=notrunc 2>/dev/null");
    run_result n = run({"-Fgpt-only.txt"}, "N");
    EXPECT_EQ(n.code, 0) << n.out;
    EXPECT_EQ(n.out.find("no table sector was saved"), std::string::npos) << n.out;
    expect_lines(n.out,
                 {"Note: the MBR's repair is not in the file: its sector (LBA 0) was not saved.\n",
                  "Note: 'gpt-only.txt' holds the GPT's 66 sectors and no sector of the MBR's "
                  "chain.\n"},
                 "answered N");
    EXPECT_EQ(sector_lines("gpt-only.txt").size(), 66u);
}

// Header fields named as what they are: an alternate LBA of 0 is invalid (not an enlarged
// disk), and the backup at the last sector is used; an entry count of 0 is a damaged header,
// counted as an error.
TEST_F(GptTrust, OddHeaderFieldsAreNamed) {
    std::string pristine = copy_of_image("pristine.img");
    std::vector<uint8_t> h = e2e::get_sector(image_, 1);
    put64(&h, 32, 0);
    e2e::put_sector(image_, 1, h);
    seal(1, false);
    run_result r = run({});
    expect_lines(r.out,
                 {"Error: primary GPT header at LBA 1: alternate LBA 0 is invalid: it must name "
                  "the backup header, after the primary\n",
                  "Partitions taken from the backup GPT (header at LBA 12287, the drive's last "
                  "sector): it is valid; the primary header at LBA 1 is damaged.\n",
                  DAMAGED},
                 "alternate LBA 0");
    EXPECT_EQ(r.out.find("enlarged"), std::string::npos) << r.out;
    run_result f = run({"-Ffixed.txt"});
    expect_lines(f.out, {"primary GPT header at LBA 1: alternate LBA 0 set to 12287\n"}, "-F");
    run_result w = run({"-Wfixed.txt"}, YES);
    std::string said;
    EXPECT_TRUE(sgdisk_finds_no_problem(&said)) << said << w.out;

    ASSERT_EQ(shell("cp '" + pristine + "' '" + image_ + "'"), 0);
    h = e2e::get_sector(image_, 1);
    put32(&h, 80, 0);
    e2e::put_sector(image_, 1, h);
    seal(1, false);
    r = run({});
    expect_lines(r.out,
                 {"Error: primary GPT header at LBA 1: entry count 0: the header gives no entry "
                  "array\n",
                  "The GUID partition table has 1 error and 0 warnings.\n", DAMAGED},
                 "entry count 0");
}

}  // namespace
