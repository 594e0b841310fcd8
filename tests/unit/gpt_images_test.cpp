// The GPT on disks made by sgdisk: a healthy one reported in full, each kind of damage with
// its own findings (checked beside sgdisk's own verdict, the peer), the MBR judged by GPT
// rules (protective, hybrid, wiped), a 4 TiB disk and a disk of 4 KiB sectors. Skipped where
// sgdisk is not installed (gdisk package).
#include <sys/wait.h>

#include <algorithm>

#include "gpt_fixtures.h"
#include "gptlib/gptlib.h"

namespace {

using gpt_test::captured;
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
using gpt_test::texts;

// The healthy disk: 6 MiB (12288 sectors); primary array at LBAs 2-33, usable 34-12254,
// backup array 12255-12286, backup header 12287. Four partitions on 1 MiB boundaries.
const char* const DISK_GUID = "11111111-2222-4333-8444-555555555555";
// Begins with a space so that it can follow sgdisk() directly. The GUIDs are fixed so that the
// report can be compared as literal text. Partitions 1 to 3 take 2048 sectors apiece; partition 4
// runs to the last usable LBA, 12254 - 8192 + 1 = 4063 sectors. Attribute bits 0 and 63 come back
// in the report as "required" and "no drive letter".
const std::string HEALTHY_ARGS =
    std::string(" -U ") + DISK_GUID +
    " -n1:2048:4095 -t1:ef00 -c1:EFI -u1:A0000001-0000-4000-8000-000000000001 -A1:set:0"
    " -n2:4096:6143 -t2:8300 -c2:root -u2:A0000002-0000-4000-8000-000000000002"
    " -n3:6144:8191 -t3:8200 -c3:swap -u3:A0000003-0000-4000-8000-000000000003"
    " -n4:8192:12254 -t4:0700 -c4:data -u4:A0000004-0000-4000-8000-000000000004 -A4:set:63";

// 6 MiB / 512 = 12288 sectors, so the last one is 12287. It holds for the disk that SetUp makes; a
// test that makes the image anew in another size has its backup elsewhere.
const uint64_t BACKUP_LBA = 12287;

// googletest builds a new fixture object for every test, so damage done in one test cannot reach
// another. A test changes the image file first and calls examine() afterwards: the accessors below
// show the state of the last examine(), not of the file.
class SgdiskDisk : public testing::Test {
   protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the bodies can rely on a
    // partitioned image at image_.
    void SetUp() override {
        if (!gpt_test::have_sgdisk())
            GTEST_SKIP() << "sgdisk is not installed (gdisk)";
        image_ = dir_.file("disk.img");
        // The file must have its full size before sgdisk runs, because sgdisk places the backup by
        // the size it finds.
        ASSERT_EQ(shell("truncate -s 6M '" + image_ + "'"), 0);
        ASSERT_EQ(shell(sgdisk() + HEALTHY_ARGS + " '" + image_ + "'"), 0);
    }
    // Also runs after a skipped SetUp; fd is then still -1 and close_image does nothing.
    void TearDown() override { close_image(&image_drive_); }

    // Examines the image as it now is; mbr_has_EE from its MBR.
    void examine(uint32_t sector_bytes = 512) {
        // examine_image_gpt has no using-declaration above: it is found through the namespace of
        // its image_drive_s argument. It reopens the file, so a new size is seen and the read
        // counters start from 0. A failed ASSERT leaves this helper but not the test that called
        // it.
        ASSERT_TRUE(examine_image_gpt(image_, sector_bytes, &image_drive_, &mbr_, &disk_));
        // Must come after the examination, since it judges the MBR against the GPT now in disk_.
        judge_mbr_by_gpt(mbr_.data(), &image_drive_.drive, &disk_, &mbr_judgement_);
    }
    // The table's report and the disk's verdict go into one text in this order, so a test can
    // compare or search both at once. It prints what examine() stored and does not look at the
    // image again.
    std::string report() {
        return captured([this](FILE* f) {
            print_gpt_report(f, &image_drive_.drive, &disk_);
            print_gpt_disk_verdict(f, &disk_, &mbr_judgement_);
        });
    }
    std::string mbr_report() {
        return captured([this](FILE* f) { print_gpt_mbr_judgement(f, &mbr_judgement_); });
    }
    // Runs sgdisk on the file as it is now. The tests assert its complaint before they check their
    // own findings, which proves that the patch really did the intended damage.
    std::string peer_verify() { return shell_output(sgdisk() + " -v '" + image_ + "'"); }
    // Cuts the file or extends it with zeros and leaves the GPT structures where they were, as
    // when a disk's size changes beneath its table.
    void truncate_to(const std::string& size) {
        ASSERT_EQ(shell("truncate -s " + size + " '" + image_ + "'"), 0);
    }
    // Counts the findings of the GPT in disk_. Findings about the MBR are kept in mbr_judgement_
    // and do not show up here or in warnings().
    int errors() {
        int e, w, n;
        count_gpt_findings(&disk_, &e, &w, &n);
        return e;
    }
    int warnings() {
        int e, w, n;
        count_gpt_findings(&disk_, &e, &w, &n);
        return w;
    }

    // Its destructor removes the folder, and with it the image and any copy a test made beside it.
    scratch_dir dir_;
    std::string image_;
    // fd must start at -1: examine() closes the drive before it opens it, and a 0 here would close
    // standard input.
    image_drive_s image_drive_{-1, 0, 0, {}};
    std::vector<uint8_t> mbr_;
    // Filled again by every examine(), also when one test examines several times, as ChoiceOfCopy
    // does for each of its cases.
    gpt_disk_s disk_;
    gpt_mbr_judgement_s mbr_judgement_;
};

// Compares the whole report literally, so any change to its wording, spacing or order has to be
// made here too.
TEST_F(SgdiskDisk, HealthyDiskReportedInFull) {
    ASSERT_NE(peer_verify().find("No problems found"), std::string::npos);
    examine();
    // The CRCs are sgdisk's, read from the image: the computed ones must agree with them.
    std::vector<uint8_t> primary = read_bytes(image_, 512, 512);
    std::vector<uint8_t> backup = read_bytes(image_, BACKUP_LBA * 512, 512);
    // In a GPT header the header's own CRC lies at byte 16 and the entry array's at byte 88, both
    // little-endian. The two header CRCs are read separately because the copies differ in their
    // own LBA, alternate LBA and array LBA.
    std::string p_crc = hex8(gpt_test::le32_at(primary, 16));
    std::string b_crc = hex8(gpt_test::le32_at(backup, 16));
    std::string a_crc = hex8(gpt_test::le32_at(primary, 88));
    // The expected text uses a_crc for both headers, which is right only if the two store the same
    // array CRC.
    ASSERT_EQ(a_crc, hex8(gpt_test::le32_at(backup, 88)));
    std::string common_head =
        "  Signature      45 46 49 20 50 41 52 54  (\"EFI PART\")\n"
        "  Revision       00010000h  (1.0)\n"
        "  Header size    0000005Ch  (92 bytes)\n";
    // 34 = 2 + 32: the primary array starts at LBA 2 and its 128 entries of 128 bytes fill 16384 /
    // 512 = 32 sectors. 12254 is the sector just before the backup array at 12255.
    std::string common_usable =
        "  First usable   0000000000000022h  (34)\n"
        "  Last usable    0000000000002FDEh  (12254)\n"
        "  Disk GUID      11111111-2222-4333-8444-555555555555\n";
    std::string common_array =
        "  Entry count    00000080h  (128)\n"
        "  Entry size     00000080h  (128 bytes)\n"
        "  Array CRC32    " +
        a_crc + "h  (computed " + a_crc + "h: good)\n";
    // Sizes in MB are rounded to the nearest 1048576 bytes, not cut: partition 4 has 4063 sectors,
    // 4063 / 2048 = 1.98, and is shown as 2 MB.
    EXPECT_EQ(report(),
              "GUID Partition Table (GPT), 512-byte sectors, 12288 sectors on drive:\n"
              "Primary GPT header, LBA 1:\n" +
                  common_head + "  Header CRC32   " + p_crc + "h  (computed " + p_crc +
                  "h: good)\n"
                  "  Reserved       00000000h\n"
                  "  My LBA         0000000000000001h  (1)\n"
                  "  Alternate LBA  0000000000002FFFh  (12287)\n" +
                  common_usable + "  Entry array    0000000000000002h  (LBAs 2-33)\n" +
                  common_array + "Backup GPT header, LBA 12287 (the primary's alternate LBA):\n" +
                  common_head + "  Header CRC32   " + b_crc + "h  (computed " + b_crc +
                  "h: good)\n"
                  "  Reserved       00000000h\n"
                  "  My LBA         0000000000002FFFh  (12287)\n"
                  "  Alternate LBA  0000000000000001h  (1)\n" +
                  common_usable + "  Entry array    0000000000002FDFh  (LBAs 12255-12286)\n" +
                  common_array +
                  "Good: the backup header mirrors the primary field by field, and the two entry "
                  "arrays are identical.\n"
                  "Partitions taken from the primary GPT (header at LBA 1): both copies are "
                  "valid.\n"
                  "GPT partitions: 4 of 128 entries in use\n"
                  "#1  type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B='EFI System'\n"
                  "  unique=A0000001-0000-4000-8000-000000000001\n"
                  "  begin: LBA=2048=0000000000000800h\n"
                  "    end: LBA=4095=0000000000000FFFh  size=2048 (1 MB)\n"
                  "  attributes=0000000000000001h (required)\n"
                  "  name=\"EFI\"\n"
                  "#2  type=0FC63DAF-8483-4772-8E79-3D69D8477DE4='Linux filesystem'\n"
                  "  unique=A0000002-0000-4000-8000-000000000002\n"
                  "  begin: LBA=4096=0000000000001000h\n"
                  "    end: LBA=6143=00000000000017FFh  size=2048 (1 MB)\n"
                  "  attributes=0000000000000000h (none)\n"
                  "  name=\"root\"\n"
                  "#3  type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F='Linux swap'\n"
                  "  unique=A0000003-0000-4000-8000-000000000003\n"
                  "  begin: LBA=6144=0000000000001800h\n"
                  "    end: LBA=8191=0000000000001FFFh  size=2048 (1 MB)\n"
                  "  attributes=0000000000000000h (none)\n"
                  "  name=\"swap\"\n"
                  "#4  type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7='Microsoft basic data'\n"
                  "  unique=A0000004-0000-4000-8000-000000000004\n"
                  "  begin: LBA=8192=0000000000002000h\n"
                  "    end: LBA=12254=0000000000002FDEh  size=4063 (2 MB)\n"
                  "  attributes=8000000000000000h (no drive letter)\n"
                  "  name=\"data\"\n"
                  "Good: the GUID partition table passes every check.\n"
                  "Good: the disk's partition tables pass every check.\n");
    EXPECT_EQ(disk_.source, gpt_source_primary_c);
    // The floor of reads: LBA 1, the primary array, the backup header, the backup array.
    EXPECT_EQ(image_drive_.sectors_read, 1u + 32u + 1u + 32u);
    // Four calls for 66 sectors mean that an array is read in one call of 32. The MBR is not among
    // them, as examine_image_gpt reads it through a descriptor of its own.
    EXPECT_EQ(image_drive_.reads, 4u);

    EXPECT_EQ(mbr_judgement_.kind, gpt_mbr_protective_c);
    EXPECT_EQ(mbr_report(),
              "The MBR is a protective MBR (one EEh entry, which keeps MBR tools off the GPT): "
              "its C/H/S values, its extent and its active entry are not checked.\n");
}

TEST_F(SgdiskDisk, DamagedPrimaryHeaderUsesTheBackup) {
    // The header starts at byte 512 and its disk GUID at byte 56 of it. The GUID begins with 11h,
    // so writing 99h changes data under the header CRC while the stored CRC stays as it was.
    ASSERT_TRUE(patch(image_, 512 + 56, {0x99}));  // a byte of the disk GUID
    ASSERT_NE(peer_verify().find("Main header: ERROR"), std::string::npos);
    examine();
    uint32_t stored = gpt_test::le32_at(read_bytes(image_, 512, 512), 16);
    std::vector<std::string> primary = texts(disk_.primary.findings);
    ASSERT_EQ(primary.size(), 1u);
    // rfind with position 0 tests whether the text starts with the prefix. The computed CRC that
    // follows is left out, since the test has no independent value for it.
    EXPECT_EQ(
        primary[0].rfind(
            "Error: primary GPT header at LBA 1: header CRC32 " + hex8(stored) + "h, computed ", 0),
        0u)
        << primary[0];
    EXPECT_TRUE(disk_.backup.findings.empty());
    EXPECT_TRUE(disk_.comparison.empty());  // the primary is not usable: nothing to compare
    EXPECT_EQ(disk_.source, gpt_source_backup_c);
    // With the primary header damaged, its alternate LBA is not used, and the backup is looked for
    // at the drive's last sector. The reason says so, unlike the one for a damaged array, where
    // the header still leads to the backup.
    EXPECT_EQ(disk_.reason,
              "Partitions taken from the backup GPT (header at LBA 12287, the drive's last "
              "sector): it is valid; the primary header at LBA 1 is damaged.");
    EXPECT_EQ(disk_.entries.size(), 4u);
    EXPECT_EQ(errors(), 1);
    EXPECT_NE(report().find(">>>> GUID partition table appears to be damaged! <<<<\n"),
              std::string::npos);
}

TEST_F(SgdiskDisk, DamagedPrimaryArrayUsesTheBackup) {
    // The array starts at byte 1024 (LBA 2) and the name at byte 56 of an entry. The primary
    // header is untouched and its own CRC still holds, so the single finding is about the array.
    ASSERT_TRUE(patch(image_, 1024 + 56, {'X'}));  // the first letter of entry 1's name
    std::string peer = peer_verify();
    ASSERT_NE(peer.find("Main partition table CRC mismatch"), std::string::npos) << peer;
    examine();
    uint32_t stored = gpt_test::le32_at(read_bytes(image_, 512, 512), 88);
    std::vector<std::string> primary = texts(disk_.primary.findings);
    ASSERT_EQ(primary.size(), 1u);
    EXPECT_EQ(primary[0].rfind("Error: primary GPT entry array at LBAs 2-33: CRC32 " +
                                   hex8(stored) + "h, computed ",
                               0),
              0u)
        << primary[0];
    // Here the comparison does run, as the primary header is still usable; it names the differing
    // entry by its number, counted from 1.
    EXPECT_EQ(texts(disk_.comparison),
              std::vector<std::string>{"Error: backup GPT entry array at LBA 12255 differs from "
                                       "the primary's in 1 entry: 1"});
    EXPECT_EQ(disk_.source, gpt_source_backup_c);
    EXPECT_EQ(disk_.reason,
              "Partitions taken from the backup GPT (header at LBA 12287): it is valid; the "
              "primary entry array at LBA 2 fails its CRC.");
    EXPECT_EQ(gpt_name_utf8(&disk_.entries[0]), "EFI");  // the backup's, undamaged
}

TEST_F(SgdiskDisk, DamagedBackupHeaderKeepsThePrimary) {
    // Changes the stored CRC and none of the data it covers. The mismatch is the same as for
    // changed data, so the header counts as damaged although its other fields are intact.
    ASSERT_TRUE(patch(image_, BACKUP_LBA * 512 + 16, {0x5A}));  // its CRC
    ASSERT_NE(peer_verify().find("Backup header: ERROR"), std::string::npos);
    examine();
    EXPECT_TRUE(disk_.primary.findings.empty());
    std::vector<std::string> backup = texts(disk_.backup.findings);
    ASSERT_EQ(backup.size(), 1u);
    EXPECT_EQ(backup[0].rfind("Error: backup GPT header at LBA 12287: header CRC32 ", 0), 0u)
        << backup[0];
    EXPECT_EQ(disk_.source, gpt_source_primary_c);
    EXPECT_EQ(disk_.reason,
              "Partitions taken from the primary GPT (header at LBA 1): it is valid; the backup "
              "header at LBA 12287 is damaged.");
}

// One kind of damage and the choice it must lead to. All patches of a case are applied together to
// a fresh copy of the healthy disk.
struct choice_case {
    // Printed with a failed check, to tell which case of the loop it came from.
    const char* what;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches;  // offset, bytes
    gpt_source_t source;
    const char* reason;
    // How many partitions are taken: 0 when neither header can be used, otherwise the 4 of the
    // healthy disk.
    size_t entries;
};

// Which copy the partitions come from, damage by damage (the bytes written are sgdisk's
// layout: headers at LBAs 1 and 12287, arrays at 2 and 12255).
TEST_F(SgdiskDisk, ChoiceOfCopy) {
    // Damage would add up from case to case, so the loop starts each one from this untouched copy.
    const std::string pristine = dir_.file("pristine.img");
    ASSERT_EQ(shell("cp --sparse=always '" + image_ + "' '" + pristine + "'"), 0);
    // Clears the signature as well, so the primary counts as absent ("holds no GPT header") and
    // not as damaged.
    const std::vector<uint8_t> zero_sector(512, 0);
    // The cases show the order of preference: a damaged header rules its copy out, but a failed
    // array CRC does not. If neither copy is valid, one with a sound header is still taken, the
    // primary first, and the reason says that its array fails its CRC.
    const choice_case cases[] = {
        {"no primary header, the MBR's EEh entry leads to the backup",
         {{512, zero_sector}},
         gpt_source_backup_c,
         "Partitions taken from the backup GPT (header at LBA 12287, the drive's last sector): it "
         "is valid; the primary at LBA 1 holds no GPT header.",
         4},
        {"both headers damaged",
         {{512 + 16, {0x00}}, {BACKUP_LBA * 512 + 16, {0x00}}},
         gpt_source_none_c,
         "No GPT partitions shown: the primary header at LBA 1 is damaged; the backup header at "
         "LBA 12287 is damaged (looked for at the drive's last sector).",
         0},
        {"both arrays damaged",
         {{1024 + 56, {'X'}}, {12255 * 512 + 56, {'Y'}}},
         gpt_source_primary_c,
         "Partitions taken from the primary GPT (header at LBA 1), although its entry array fails "
         "its CRC: neither copy is valid.",
         4},
        {"primary header and backup array damaged",
         {{512 + 16, {0x00}}, {12255 * 512 + 56, {'Y'}}},
         gpt_source_backup_c,
         "Partitions taken from the backup GPT (header at LBA 12287), although its entry array "
         "fails its CRC: neither copy is valid.",
         4},
    };
    // The checks on the result are EXPECTs, so a wrong choice in one case does not keep the later
    // ones from running.
    for (const choice_case& c : cases) {
        ASSERT_EQ(shell("cp --sparse=always '" + pristine + "' '" + image_ + "'"), 0);
        for (const auto& p : c.patches) ASSERT_TRUE(patch(image_, p.first, p.second));
        examine();
        EXPECT_EQ(disk_.source, c.source) << c.what;
        EXPECT_EQ(disk_.reason, c.reason) << c.what;
        EXPECT_EQ(disk_.entries.size(), c.entries) << c.what;
        EXPECT_GT(errors(), 0) << c.what;
    }
}

TEST_F(SgdiskDisk, UnknownTypeShowsItsGuidAlone) {
    // sgdisk writes both copies again with new CRCs, so the unfamiliar type is the one difference
    // from the healthy disk.
    ASSERT_EQ(shell(sgdisk() + " -t2:01234567-89AB-CDEF-0123-456789ABCDEF '" + image_ + "'"), 0);
    examine();
    std::string text = report();
    // The line break right after the GUID is part of the check: a type name would stand there as
    // ='...' and the search would fail. The next check shows that an unknown type is no finding.
    EXPECT_NE(text.find("#2  type=01234567-89AB-CDEF-0123-456789ABCDEF\n  unique="),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Good: the GUID partition table passes every check.\n"), std::string::npos);
}

TEST_F(SgdiskDisk, BackupThatDisagreesIsNamedFieldByField) {
    // No tool writes a backup that disagrees with a sound CRC of its own: the comparison is
    // checked on the decoded copies, with fields of the backup's record changed.
    examine();
    ASSERT_TRUE(gpt_header_usable(&disk_.backup));
    // A copy, so that disk_ keeps what was read. The stored CRC is not adjusted, and the expected
    // list shows that the comparison does not complain of it.
    gpt_copy_s backup = disk_.backup;
    backup.header.first_usable_lba = 40;
    backup.header.alternate_lba = 2;
    gpt_findings_t findings;
    compare_gpt_copies(&disk_.primary, &backup, &findings);
    // The findings come in the comparison's own order, alternate LBA before first usable LBA, not
    // in the order of the changes above. The alternate LBA is held against the primary's own LBA
    // 1, the first usable LBA against the same field of the primary.
    EXPECT_EQ(texts(findings),
              (std::vector<std::string>{
                  "Error: backup GPT header at LBA 12287: alternate LBA 2, the primary's own LBA 1",
                  "Error: backup GPT header at LBA 12287: first usable LBA 40, the primary's "
                  "first usable LBA 34"}));
}

TEST_F(SgdiskDisk, WipedMbrBehindAValidGpt) {
    // Clears sector 0 and stops at byte 512, where the primary header begins.
    ASSERT_TRUE(patch(image_, 0, std::vector<uint8_t>(512, 0)));
    std::string peer = shell_output(sgdisk() + " -v '" + image_ + "'");
    ASSERT_NE(peer.find("Found valid GPT with corrupt MBR"), std::string::npos) << peer;
    examine();
    // The GPT itself has no findings; the warning about the wiped MBR belongs to the MBR
    // judgement.
    EXPECT_EQ(errors() + warnings(), 0);
    EXPECT_EQ(disk_.source, gpt_source_primary_c);
    EXPECT_EQ(mbr_judgement_.kind, gpt_mbr_no_EE_c);
    EXPECT_EQ(mbr_report(),
              "Warning: the MBR holds no partition table (no AA55h signature), but a GPT header "
              "lies at LBA 1: the protective MBR was wiped\n");
}

// A DOS tool's table written over the protective entry (type 0Ch from 2048, as GPT partition
// 1): the MBR is the live table, the GPT is from an earlier layout, and the two are compared.
TEST_F(SgdiskDisk, DosEntryOverTheProtectiveMbr) {
    // Overwrites the first entry, where the EEh entry was. Byte 4 is the type, bytes 8-11 the
    // start and 12-15 the size, little-endian: 00 08 00 00 = 800h = 2048 for both. The AA55h
    // signature stays, so this counts as a live table and not as a wiped MBR.
    ASSERT_TRUE(patch(image_, 446,
                      {0x00, 0x20, 0x21, 0x00, 0x0C, 0xFE, 0xFF, 0xFF, 0x00, 0x08, 0x00, 0x00, 0x00,
                       0x08, 0x00, 0x00}));
    examine();
    EXPECT_EQ(mbr_judgement_.kind, gpt_mbr_no_EE_c);
    // Entry 1 matches although its type 0Ch is not that of an EFI System partition: here the LBA
    // range decides. The partitions without an MBR entry are warnings, not errors.
    EXPECT_EQ(texts(mbr_judgement_.findings),
              (std::vector<std::string>{
                  "Warning: a GPT from an earlier layout lies at LBA 1 and at the end (LBA "
                  "12287); the MBR's partitions are live (an MBR without an EEh entry is the "
                  "table that Linux, UEFI firmware and Windows read)",
                  "Good: MBR entry 1 (type 0Ch, LBAs 2048-4095, 2048 sectors) matches GPT "
                  "partition 1",
                  "Warning: GPT partition 2 (LBAs 4096-6143, name \"root\") is in no MBR entry",
                  "Warning: GPT partition 3 (LBAs 6144-8191, name \"swap\") is in no MBR entry",
                  "Warning: GPT partition 4 (LBAs 8192-12254, name \"data\") is in no MBR entry",
              }));
}

TEST_F(SgdiskDisk, EnlargedDisk) {
    // The backup is still found, because the primary's alternate LBA leads to 12287 and not to the
    // new last sector.
    truncate_to("8M");  // 16384 sectors; the backup stays at 12287
    std::string peer = peer_verify();
    ASSERT_NE(peer.find("doesn't reside\nat the end of the disk"), std::string::npos) << peer;
    examine();
    EXPECT_EQ(texts(disk_.primary.findings),
              std::vector<std::string>{
                  "Warning: primary GPT header at LBA 1: alternate LBA 12287 is not the drive's "
                  "last sector 16383: the disk was enlarged; the backup is not at the end, and "
                  "LBAs 12288-16383 are unusable until it moves there"});
    EXPECT_TRUE(disk_.backup.findings.empty());
    EXPECT_FALSE(disk_.backup_at_last_sector);
    EXPECT_EQ(disk_.backup.lba, BACKUP_LBA);
    EXPECT_EQ(disk_.source, gpt_source_primary_c);
    EXPECT_EQ(texts(mbr_judgement_.findings),
              std::vector<std::string>{"Warning: the MBR's EEh entry covers 12287 sectors (LBAs "
                                       "1-12287), not the drive's 16383 after the MBR"});
    std::string text = report();
    // The MBR's warning about its EEh entry is not in this count, which covers the GPT's findings
    // alone. A warning also must not bring the "appears to be damaged" banner, as the last check
    // shows.
    EXPECT_NE(text.find("The GUID partition table has 0 errors and 1 warning.\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("damaged"), std::string::npos);
}

TEST_F(SgdiskDisk, ShrunkDisk) {
    truncate_to("5M");  // 10240 sectors: the backup and the end of partition 4 are cut off
    std::string peer = peer_verify();
    ASSERT_NE(peer.find("Disk is too small to hold all the data"), std::string::npos) << peer;
    examine();
    // Both are errors, yet the header's CRC holds and the primary stays the source: a valid header
    // can still describe a larger drive.
    EXPECT_EQ(texts(disk_.primary.findings),
              (std::vector<std::string>{
                  "Error: primary GPT header at LBA 1: alternate LBA 12287 lies beyond the "
                  "drive's last sector 10239: the disk was cut, and the backup is missing",
                  "Error: primary GPT header at LBA 1: last usable LBA 12254 lies beyond the "
                  "drive's last sector 10239"}));
    // Tells where the backup was looked for, not that one was found. LBA 12287 no longer exists,
    // so the search falls back to 10239, which lies inside partition 4 and holds no header.
    EXPECT_TRUE(disk_.backup_at_last_sector);
    EXPECT_EQ(texts(disk_.backup.findings),
              std::vector<std::string>{
                  "Error: no backup GPT header at LBA 10239 (no \"EFI PART\" signature)"});
    EXPECT_EQ(disk_.reason,
              "Partitions taken from the primary GPT (header at LBA 1): it is valid; the backup "
              "at LBA 10239 holds no GPT header (looked for at the drive's last sector).");
    EXPECT_EQ(texts(disk_.entry_findings),
              std::vector<std::string>{"Error: GPT partition 4 (LBAs 8192-12254) ends beyond the "
                                       "drive's last sector 10239"});
    EXPECT_EQ(texts(mbr_judgement_.findings),
              std::vector<std::string>{"Error: the MBR's EEh entry covers 12287 sectors (LBAs "
                                       "1-12287), more than the drive's 10239 after the MBR"});
}

TEST_F(SgdiskDisk, HybridMbrMatchesItsPartitions) {
    // Asks for GPT partitions 1, 2 and 4 in the MBR. The EEh entry takes the first slot, so MBR
    // entry numbers and GPT partition numbers differ: entry 2 is partition 1, entry 3 is partition
    // 2.
    ASSERT_EQ(shell(sgdisk() + " -h 1:2:4 '" + image_ + "'"), 0);
    ASSERT_NE(
        shell_output("PATH=$PATH:/sbin:/usr/sbin gdisk -l '" + image_ + "'").find("MBR: hybrid"),
        std::string::npos);
    examine();
    EXPECT_EQ(mbr_judgement_.kind, gpt_mbr_hybrid_c);
    // sgdisk puts the EEh entry first, over LBAs 1-2047, then GPT partitions 1, 2 and 4.
    EXPECT_EQ(mbr_report(),
              "The MBR is a hybrid MBR (an EEh entry beside entries of other types): each of "
              "those must match a GPT partition.\n"
              "Good: MBR entry 2 (type EFh, LBAs 2048-4095, 2048 sectors) matches GPT partition 1\n"
              "Good: MBR entry 3 (type 83h, LBAs 4096-6143, 2048 sectors) matches GPT partition 2\n"
              "Good: MBR entry 4 (type 07h, LBAs 8192-12254, 4063 sectors) matches GPT partition "
              "4\n");
    // The index counts MBR entries from 0 and the value is a GPT partition number from 1, so [3]
    // is MBR entry 4.
    EXPECT_EQ(mbr_judgement_.matched_partition[3], 4);
}

TEST_F(SgdiskDisk, HybridEntryThatNoLongerMatches) {
    ASSERT_EQ(shell(sgdisk() + " -h 1:2:4 '" + image_ + "'"), 0);
    // Entries are 16 bytes long from byte 446. The size at byte 12 of entry 2 is stored as 00 08
    // 00 00, so a low byte of 01h makes 801h = 2049.
    ASSERT_TRUE(patch(image_, 446 + 16 + 12, {0x01}));       // entry 2's size 2048 -> 2049
    // The start at byte 8 of entry 4 goes from 00 20 to 01 21, that is from 2000h to 2101h = 8449.
    // The size is kept, so the end moves to 8449 + 4063 - 1 = 12511.
    ASSERT_TRUE(patch(image_, 446 + 48 + 8, {0x01, 0x21}));  // entry 4 from 8192 to 8449
    std::string peer = peer_verify();
    ASSERT_NE(peer.find("Mismatched GPT and MBR partition"), std::string::npos) << peer;
    examine();
    // One sector more makes entry 2 end at 4096, where entry 3 starts, hence the overlap. It still
    // starts with partition 1, so the size is reported as the difference; entry 4 has lost its
    // start and matches no partition, though it overlaps partition 4.
    EXPECT_EQ(texts(mbr_judgement_.findings),
              (std::vector<std::string>{
                  "Error: MBR entries 2 (LBAs 2048-4096) and 3 (LBAs 4096-6143) overlap",
                  "Error: MBR entry 2 (type EFh, LBAs 2048-4096, 2049 sectors) differs from GPT "
                  "partition 1 in its size: the GPT's is 2048 sectors (LBAs 2048-4095)",
                  "Good: MBR entry 3 (type 83h, LBAs 4096-6143, 2048 sectors) matches GPT "
                  "partition 2",
                  "Error: MBR entry 4 (type 07h, LBAs 8449-12511, 4063 sectors) matches no GPT "
                  "partition"}));
}

TEST_F(SgdiskDisk, FourTebibyteDisk) {
    // The file is sparse and takes little real space. Removing the old one first drops the 6 MiB
    // disk's tables.
    ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 4T '" + image_ + "'"), 0);
    ASSERT_EQ(shell(sgdisk() + " -n1:2048:+100M -t1:8300 -n2:0:0 -t2:8300 '" + image_ + "'"), 0);
    examine();
    // 4 TiB / 512 = 2^42 / 2^9 = 2^33. The ull suffix makes the shift 64 bits wide; the result
    // does not fit in 32.
    const uint64_t sectors = 4ull << 31;  // 2^33
    EXPECT_EQ(image_drive_.drive.sector_count, sectors);
    EXPECT_EQ(errors() + warnings(), 0) << report();
    EXPECT_EQ(disk_.backup.lba, sectors - 1);
    ASSERT_EQ(disk_.entries.size(), 2u);
    // 100 MiB are 204800 sectors, so partition 1 ends at 206847 and the next begins at 206848.
    EXPECT_EQ(disk_.entries[1].first_lba, 2048u + 204800u);
    // The last sector holds the backup header and the 32 before it the array, so the last usable
    // LBA is sectors - 34.
    EXPECT_EQ(disk_.entries[1].last_lba, sectors - 34);
    // The protective entry stops at FFFFFFFFh sectors, as it must on a disk this size.
    EXPECT_EQ(mbr_judgement_.kind, gpt_mbr_protective_c);
    EXPECT_TRUE(mbr_judgement_.findings.empty()) << mbr_report();
    // 8589934558 - 206848 + 1 = 8589727711 sectors, a count that needs more than 32 bits.
    EXPECT_NE(report().find("  size=8589727711 (4194203 MB)\n"), std::string::npos) << report();
}

// A disk of 4 KiB logical sectors, partitioned by sgdisk on a loop device attached with
// losetup -b 4096, and then read from its image file in 4096-byte sectors.
TEST_F(SgdiskDisk, FourKibibyteSectors) {
    if (getuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 24M '" + image_ + "'"), 0);
    // --show prints the name of the device it attached. On failure the text is an error message
    // instead, as shell_output captures standard error too, so the prefix is checked before the
    // name is used.
    std::string loop =
        shell_output("PATH=$PATH:/sbin:/usr/sbin losetup -f --show -b 4096 '" + image_ + "'");
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.rfind("/dev/loop", 0) != 0)
        GTEST_SKIP() << "no loop device: " << loop;
    // The result is kept and asserted after the loop device is detached: an ASSERT that failed
    // here would leave the test with the device still attached.
    int made = shell(sgdisk() + " -n1:256:511 -t1:ef00 -c1:EFI -n2:512:0 -t2:8300 -c2:root '" +
                     loop + "'");
    std::string peer = shell_output(sgdisk() + " -v '" + loop + "'");
    shell("PATH=$PATH:/sbin:/usr/sbin losetup -d '" + loop + "'");
    ASSERT_EQ(made, 0);
    ASSERT_NE(peer.find("No problems found"), std::string::npos) << peer;
    // 6144 sectors: array at LBAs 2-5 (16 KiB), usable 6-6138, backup array 6139-6142.
    examine(4096);
    EXPECT_EQ(errors() + warnings(), 0) << report();
    // With 4096-byte sectors the MBR and the header take one sector each and the 16384-byte array
    // 4, so 1 + 1 + 4 = 6. At the end the array starts at 6143 - 4 = 6139.
    EXPECT_EQ(disk_.primary.header.first_usable_lba, 6u);
    EXPECT_EQ(disk_.backup.lba, 6143u);
    EXPECT_EQ(disk_.backup.header.entry_array_lba, 6139u);
    ASSERT_EQ(disk_.entries.size(), 2u);
    EXPECT_EQ(disk_.entries[1].first_lba, 512u);
    EXPECT_EQ(disk_.entries[1].last_lba, 6138u);
    std::string text = report();
    EXPECT_NE(text.find("GUID Partition Table (GPT), 4096-byte sectors, 6144 sectors on drive:\n"),
              std::string::npos);
    EXPECT_NE(text.find("  Entry array    0000000000000002h  (LBAs 2-5)\n"), std::string::npos);
    EXPECT_NE(text.find("    end: LBA=511=00000000000001FFh  size=256 (1 MB)\n"), std::string::npos)
        << text;
    EXPECT_EQ(mbr_judgement_.kind, gpt_mbr_protective_c);
    EXPECT_TRUE(mbr_judgement_.findings.empty()) << mbr_report();
    // LBA 1, the 4-sector array, the backup header, its array: one call each.
    EXPECT_EQ(image_drive_.reads, 4u);
    // 1 + 4 + 1 + 4 sectors, counted in units of 4096 bytes.
    EXPECT_EQ(image_drive_.sectors_read, 10u);
    // The same image read as 512-byte sectors holds no GPT at LBA 1.
    examine(512);
    // LBA 1 is now byte 512, still inside the first 4096-byte sector, while the header lies at
    // byte 4096.
    EXPECT_EQ(disk_.primary.header.has_signature, false_c);
}

// A disk without GPT reads LBA 1 and nothing more, and loads no library (the type names are
// built in); checked in a child process, so that earlier tests cannot have loaded one.
TEST_F(SgdiskDisk, DiskWithoutGptReadsOneSectorAndLoadsNothing) {
    // Removes the GPT that SetUp wrote, backup included, before sfdisk writes a plain MBR table
    // with one type 83h partition.
    ASSERT_EQ(shell("rm -f '" + image_ + "' && truncate -s 6M '" + image_ + "'"), 0);
    ASSERT_EQ(shell("printf 'label: dos\\nstart=2048, size=4096, type=83\\n' | "
                    "PATH=$PATH:/sbin:/usr/sbin sfdisk -q '" +
                    image_ + "'"),
              0);
    // A child that runs this test alone, not a fork of a process that ran the others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program again for this test, so the child runs SetUp
    // too and has its own scratch folder; _exit skips destructors, so it must close and remove
    // things itself. With no EEh entry the backup is not asked for, which leaves the one read of
    // LBA 1. The process id is taken before grep starts, so the maps searched are the child's, and
    // a result other than 0 means that no libfdisk was found. The report must be empty.
    EXPECT_EXIT(
        {
            examine();
            bool ok = !disk_.present && image_drive_.sectors_read == 1 &&
                      shell("grep -q libfdisk /proc/" + std::to_string(getpid()) + "/maps") != 0;
            std::string text = report();
            close_image(&image_drive_);
            dir_.remove();
            _exit(ok && text.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
