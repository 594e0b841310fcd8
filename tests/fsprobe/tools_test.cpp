// The recognisers on filesystems and containers made by their own tools (mkfs.*, mkntfs,
// mkswap, pvcreate, cryptsetup, genisoimage) in sparse image files, each placed on a drive at
// a chosen start: the primary gives the start and the extent the tool made, a hint from the
// sector that holds its magic leads back to it, and with the primary blanked the backup
// structure still gives the same start and extent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fsprobe/fsprobe.h"
#include "probe_drive.h"
#include "support/fixture.h"

namespace {

using probe_test::probe_drive;
using probe_test::shell_output;

// Where the truth about the extent comes from.
enum class truth { whole_file, luks1_payload, luks2_data_offset };

// A byte range of the image.
struct range_s {
    uint64_t offset;
    uint64_t length;
};

// UINT64_MAX marks a missing offset because 0 is itself a usable byte offset. A case with
// backup_at at none and backup_tail at 0 is left out by cases_with_backup().
const uint64_t none = UINT64_MAX;

// One row of the table: how to make an image, where to lay it on the drive, and what the
// recogniser must report. It is an aggregate that tool_case() fills by position, so a field added
// or moved here must be added or moved there too.
struct tool_case_s {
    const char* name;
    const char* tool;       // the program that must be installed
    const char* make;       // the command; {img} is the image, {dir} its folder, {key} a key file
    uint64_t image_mib;     // the image's size before the tool runs (0: the tool makes it)
    uint32_t sector_bytes;  // the drive's
    // Counted in the drive's own sectors: 256 on a 4096-byte drive and 2048 on a 512-byte one both
    // lie 1 MiB in.
    uint64_t start_lba;     // where the image lies on the drive
    fs_kind kind;
    uint8_t mbr_type;
    const char* gpt_type_guid;
    truth extent;
    // lba_of() rounds this down to a sector, so any byte of the magic will do if the magic stays
    // within one sector. For swap it is the last byte, 4095, which is in sector 7 of the image at
    // 512 bytes a sector.
    uint64_t magic_at;             // a byte of the primary's magic, in the image
    std::vector<range_s> primary;  // blanking these removes the primary
    // Ignored when backup_tail is not 0. The image must be large enough to reach it: 32768 * 4096
    // is 128 MiB, inside the 256 MiB ext4 images.
    uint64_t backup_at;            // a backup structure's first byte in the image (none: no
                                   // backup)
    uint64_t backup_tail;          // or its distance from the image's end (0: not so)
    // Must be false where the command sets no label, since the test also demands that blkid's
    // label is not empty.
    bool check_label;              // whether the recogniser reads the label blkid reports
    bool loop;                     // the tool works on a loop device over the image
};

// Compared with the recogniser's text by EXPECT_STREQ, so the case of the letters and the dashes
// count.
const char* const basic = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const char* const linux_data = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct, pointers included.
void PrintTo(const tool_case_s& c, std::ostream* os) {
    *os << c.name;
}

// A case, its blanked primary given as one byte range.
tool_case_s tool_case(const char* name, const char* tool, const char* make, uint64_t image_mib,
                      uint32_t sector_bytes, uint64_t start_lba, fs_kind kind, uint8_t mbr_type,
                      const char* gpt_type_guid, truth extent, uint64_t magic_at,
                      uint64_t primary_offset, uint64_t primary_length, uint64_t backup_at,
                      uint64_t backup_tail, bool check_label, bool loop) {
    // The outer braces around the primary make the vector and the inner ones its single range_s. A
    // case that needs several ranges blanked has to fill tool_case_s directly.
    return {name,          tool,        make,        image_mib,
            sector_bytes,  start_lba,   kind,        mbr_type,
            gpt_type_guid, extent,      magic_at,    {{primary_offset, primary_length}},
            backup_at,     backup_tail, check_label, loop};
}

// Builds the table anew at each call; both suites draw on it when they are registered, before it
// is known which tools are installed. A row therefore has to be valid without its tool, and
// SetUp() does the skipping.
std::vector<tool_case_s> cases() {
    // The backup offsets follow from the format and the options in the command, so the two must
    // change together. With 1 KiB blocks ext2's second group starts at block 8192 + 1, as block 0
    // lies before the first group; with 4 KiB blocks it starts at 32768. For XFS, 320 MiB in
    // agcount=4 groups gives 80 MiB each, so 80 MiB is the start of the second group and 160 MiB
    // that of the third.
    return {
        tool_case("fat12", "mkfs.vfat", "mkfs.vfat -F 12 -n TLX {img}", 8, 512, 63, fs_kind::fat12,
                  0x01, basic, truth::whole_file, 0, 0, 512, none, 0, true, false),
        tool_case("fat16", "mkfs.vfat", "mkfs.vfat -F 16 -n TLX {img}", 64, 512, 2048,
                  fs_kind::fat16, 0x0E, basic, truth::whole_file, 0, 0, 512, none, 0, true, false),
        tool_case("fat16_small", "mkfs.vfat", "mkfs.vfat -F 16 -n TLX {img}", 16, 512, 63,
                  fs_kind::fat16, 0x04, basic, truth::whole_file, 0, 0, 512, none, 0, true, false),
        tool_case("fat32", "mkfs.vfat", "mkfs.vfat -F 32 -n TLX {img}", 128, 512, 2048,
                  fs_kind::fat32, 0x0C, basic, truth::whole_file, 0, 0, 512, 6 * 512, 0, true,
                  false),
        // At a cylinder boundary of DOS's, below CHS's reach: the CHS types.
        tool_case("fat16_dos", "mkfs.vfat", "mkfs.vfat -F 16 {img}", 64, 512, 63, fs_kind::fat16,
                  0x06, basic, truth::whole_file, 0, 0, 512, none, 0, false, false),
        tool_case("fat32_dos", "mkfs.vfat", "mkfs.vfat -F 32 {img}", 128, 512, 16065,
                  fs_kind::fat32, 0x0B, basic, truth::whole_file, 0, 0, 512, 6 * 512, 0, false,
                  false),
        tool_case("fat32_4k", "mkfs.vfat", "mkfs.vfat -F 32 -S 4096 -n TLX {img}", 512, 4096, 256,
                  fs_kind::fat32, 0x0C, basic, truth::whole_file, 0, 0, 4096, 6 * 4096, 0, true,
                  false),
        tool_case("exfat", "mkfs.exfat", "mkfs.exfat -L TLX {img}", 64, 512, 2048, fs_kind::exfat,
                  0x07, basic, truth::whole_file, 0, 0, 512, 12 * 512, 0, true, false),
        tool_case("ntfs", "mkntfs", "mkntfs -q -Q -F -L TLX {img}", 64, 512, 2048, fs_kind::ntfs,
                  0x07, basic, truth::whole_file, 0, 0, 512, none, 512, true, false),
        // mkntfs gives the volume all the device's sectors but its last, which holds the
        // backup boot sector, whatever their number.
        tool_case("ntfs_odd_size", "mkntfs", "truncate -s 51200512 {img} && mkntfs -q -Q -F {img}",
                  0, 512, 63, fs_kind::ntfs, 0x07, basic, truth::whole_file, 0, 0, 512, none, 512,
                  false, false),
        tool_case("ntfs_4k", "mkntfs", "mkntfs -q -Q -F -s 4096 -L TLX {img}", 64, 4096, 256,
                  fs_kind::ntfs, 0x07, basic, truth::whole_file, 0, 0, 4096, none, 4096, true,
                  false),
        tool_case("ext2_1k", "mkfs.ext2", "mkfs.ext2 -q -F -b 1024 -L tlx {img}", 32, 512, 2048,
                  fs_kind::ext2, 0x83, linux_data, truth::whole_file, 1024, 1024, 1024,
                  (8192 + 1) * 1024ull, 0, true, false),
        tool_case("ext3", "mkfs.ext3", "mkfs.ext3 -q -F -b 4096 -L tlx {img}", 256, 512, 4096,
                  fs_kind::ext3, 0x83, linux_data, truth::whole_file, 1024, 1024, 1024,
                  32768 * 4096ull, 0, true, false),
        tool_case("ext4", "mkfs.ext4", "mkfs.ext4 -q -F -b 4096 -L tlx {img}", 256, 512, 2048,
                  fs_kind::ext4, 0x83, linux_data, truth::whole_file, 1024, 1024, 1024,
                  32768 * 4096ull, 0, true, false),
        tool_case("ext4_64bit_4k", "mkfs.ext4", "mkfs.ext4 -q -F -b 4096 -O 64bit -L tlx {img}",
                  256, 4096, 256, fs_kind::ext4, 0x83, linux_data, truth::whole_file, 1024, 1024,
                  1024, 32768 * 4096ull, 0, true, false),
        tool_case("xfs", "mkfs.xfs", "mkfs.xfs -q -f -d agcount=4 -L tlx {img}", 320, 512, 2048,
                  fs_kind::xfs, 0x83, linux_data, truth::whole_file, 0, 0, 512, 80ull << 20, 0,
                  true, false),
        tool_case("xfs_4k", "mkfs.xfs", "mkfs.xfs -q -f -d agcount=4 -s size=4096 -L tlx {img}",
                  320, 4096, 256, fs_kind::xfs, 0x83, linux_data, truth::whole_file, 0, 0, 4096,
                  160ull << 20, 0, true, false),
        tool_case("btrfs", "mkfs.btrfs", "mkfs.btrfs -q -f -L tlx {img}", 256, 512, 2048,
                  fs_kind::btrfs, 0x83, linux_data, truth::whole_file, 65536, 65536, 4096,
                  64ull << 20, 0, true, false),
        tool_case("btrfs_4k", "mkfs.btrfs", "mkfs.btrfs -q -f -L tlx {img}", 256, 4096, 256,
                  fs_kind::btrfs, 0x83, linux_data, truth::whole_file, 65536, 65536, 4096,
                  64ull << 20, 0, true, false),
        tool_case("swap", "mkswap", "mkswap -L tlx {img}", 64, 512, 2048, fs_kind::swap, 0x82,
                  "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", truth::whole_file, 4095, 4086, 10, none,
                  0, true, false),
        tool_case("swap_16k_page", "mkswap", "mkswap -p 16384 -L tlx {img}", 64, 512, 2048,
                  fs_kind::swap, 0x82, "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", truth::whole_file,
                  16383, 16374, 10, none, 0, true, false),
        tool_case("lvm2_pv", "pvcreate", "pvcreate -q -ff -y {img}", 64, 512, 2048,
                  fs_kind::lvm2_pv, 0x8E, "E6D6D379-F507-44C2-A23C-238F2A3DF928", truth::whole_file,
                  512, 512, 512, none, 0, false, true),
        tool_case("luks1", "cryptsetup",
                  "cryptsetup luksFormat -q --type luks1 --pbkdf-force-iterations 1000 --key-file "
                  "{key} {img}",
                  32, 512, 2048, fs_kind::luks1, 0x83, "CA7D7CCB-63ED-4C53-861C-1742536059CC",
                  truth::luks1_payload, 0, 0, 512, none, 0, false, false),
        tool_case("luks2", "cryptsetup",
                  "cryptsetup luksFormat -q --type luks2 --pbkdf argon2id --pbkdf-memory 32 "
                  "--pbkdf-force-iterations 4 --pbkdf-parallel 1 --label tlx --key-file {key} "
                  "{img}",
                  32, 512, 2048, fs_kind::luks2, 0x83, "CA7D7CCB-63ED-4C53-861C-1742536059CC",
                  truth::luks2_data_offset, 0, 0, 4096, 16384, 0, true, false),
        tool_case("luks2_4k", "cryptsetup",
                  "cryptsetup luksFormat -q --type luks2 --pbkdf pbkdf2 --pbkdf-force-iterations "
                  "1000 --label tlx --key-file {key} {img}",
                  32, 4096, 256, fs_kind::luks2, 0x83, "CA7D7CCB-63ED-4C53-861C-1742536059CC",
                  truth::luks2_data_offset, 0, 0, 4096, 16384, 0, true, false),
        tool_case("iso9660", "genisoimage",
                  "mkdir -p {dir}/tree && echo tabulynx > {dir}/tree/a.txt && genisoimage -quiet "
                  "-V TLX -o {img} {dir}/tree",
                  0, 512, 2048, fs_kind::iso9660, 0x83, linux_data, truth::whole_file, 32768, 32768,
                  2048, none, 0, true, false),
        tool_case("iso9660_xorriso", "xorriso",
                  "mkdir -p {dir}/tree && echo tabulynx > {dir}/tree/a.txt && xorriso -as mkisofs "
                  "-quiet -V TLX -o {img} {dir}/tree 2>/dev/null",
                  0, 2048, 1000, fs_kind::iso9660, 0x83, linux_data, truth::whole_file, 32768,
                  32768, 2048, none, 0, true, false),
    };
}

// what must not be empty: an empty string matches at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    // The search resumes after the inserted text, so a replacement that itself contains what is
    // not expanded again.
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Returns the raw status of system(), not the exit code, so callers only compare it with 0. In a
// chain joined by && the redirection added at the end applies to the last command alone.
int shell(const std::string& command) {
    // The mkfs tools often live in the sbin folders, which an ordinary user's PATH may lack. The
    // assignment lasts only for this one child shell.
    std::string full = "PATH=$PATH:/sbin:/usr/sbin; " + command + " >/dev/null 2>&1";
    return system(full.c_str());
}

// Goes through shell() so that the lookup uses the same extended PATH as the later run of the
// tool.
bool have_tool(const std::string& tool) {
    return shell("command -v " + tool) == 0;
}

// The number after the first "key" in text (digits, spaces before), or 0.
uint64_t number_after(const std::string& text, const std::string& key) {
    // Only the first occurrence counts, so a caller whose key appears several times must cut the
    // text down first, as SetUp() does for LUKS2.
    size_t at = text.find(key);
    if (at == std::string::npos)
        return 0;
    // strtoull skips the leading spaces and stops at the first character that is no digit, so "
    // 4096 [bytes]" gives 4096. Text without digits gives 0, which SetUp() rejects.
    return strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The pointer leads into finds and lasts only as long as that vector. Where a caller passes a
// temporary, it may test the result for null within the same expression but not keep it.
const fs_find_s* find_of(const std::vector<fs_find_s>& finds, fs_kind kind, uint64_t start) {
    for (const fs_find_s& f : finds)
        if (f.kind == kind && f.start_lba == start)
            return &f;
    return nullptr;
}

std::string describe(const std::vector<fs_find_s>& finds) {
    std::string text;
    for (const fs_find_s& f : finds)
        text += std::string(f.name) + " start " + std::to_string(f.start_lba) + " sectors " +
                std::to_string(f.sectors) + (f.from_backup ? " (backup)" : "") + ": " + f.evidence +
                "; " + f.size_source + "\n";
    return text.empty() ? "no finds" : text;
}

// Whether one of the hints of the sector at lba leads to a find of the kind at start.
bool hint_leads_there(probe_drive& drive, uint64_t lba, fs_kind kind, uint64_t start,
                      std::string* seen) {
    // Follows the way from a sector to a start: read the sector, ask for hints, probe at each one.
    // Several hints may be wrong as long as one gives the right kind at the right start.
    std::vector<uint8_t> sector = drive.sector(lba);
    // The sector's own LBA goes in because the hints are used below as absolute positions on the
    // drive.
    std::vector<uint64_t> hints = fs_sector_hints(sector.data(), drive.reader().sector_bytes, lba);
    for (uint64_t h : hints) {
        *seen += " " + std::to_string(h);
        // Stops at the first hint that works, so seen lists all hints only when none of them did.
        if (find_of(fs_probe_at(drive.reader(), h), kind, start))
            return true;
    }
    return false;
}

// SetUp() runs before every test, so each test has its own folder and a freshly made image, and
// nothing carries over between tests. The tests then build their drives from image_ and compare
// with sectors_.
class ToolMade : public testing::TestWithParam<tool_case_s> {
   protected:
    void SetUp() override {
        const tool_case_s& c = GetParam();
        if (!have_tool(c.tool))
            GTEST_SKIP() << c.tool << " is not installed (see tools/install-deps)";
        if (c.loop && getuid() != 0)
            GTEST_SKIP() << c.tool << " works on a loop device, which needs root";
        image_ = dir_.file("fs.img");
        std::string key = dir_.file("key");
        fixture::write_file(key, "tabulynx test key");
        // With image_mib at 0 no file exists yet, and the command must create {img} itself.
        if (c.image_mib) {
            ASSERT_EQ(shell("truncate -s " + std::to_string(c.image_mib) + "M " + image_), 0);
        }
        // {img} is filled in last and separately, since it stands for the image file in most cases
        // but for the loop device in others.
        std::string command = replace_all(c.make, "{dir}", dir_.path());
        command = replace_all(command, "{key}", key);
        if (c.loop) {
            std::string loop = shell_output("losetup -f --show " + image_);
            // rfind with position 0 tests for a prefix. Anything else in the output means that
            // losetup gave no device, for instance in a container, and the case is skipped rather
            // than failed.
            if (loop.rfind("/dev/loop", 0) != 0)
                GTEST_SKIP() << "no loop device";
            // The result is kept and checked only after the device is detached: ASSERT_EQ returns
            // from SetUp() at once, and a failed tool would otherwise leave the loop device
            // attached.
            int made = shell(replace_all(command, "{img}", loop));
            shell("losetup -d " + loop);
            ASSERT_EQ(made, 0) << command;
        } else {
            ASSERT_EQ(shell(replace_all(command, "{img}", image_)), 0) << command;
        }
        struct stat st;
        // The size is taken after the tool has run, as some commands choose it themselves. For
        // ntfs_odd_size it is 51200512 bytes, or 100001 sectors of 512.
        ASSERT_EQ(stat(image_.c_str(), &st), 0);
        image_bytes_ = static_cast<uint64_t>(st.st_size);
        switch (c.extent) {
            case truth::whole_file:
                bytes_ = image_bytes_;
                break;
            case truth::luks1_payload:
                // luksDump gives the LUKS1 payload offset in 512-byte sectors whatever the drive's
                // sector size, so an offset of 4096 means 2 MiB.
                bytes_ = 512 * number_after(shell_output("cryptsetup luksDump " + image_),
                                            "Payload offset:");
                break;
            case truth::luks2_data_offset: {
                std::string dump = shell_output("cryptsetup luksDump " + image_);
                // The dump is cut at its data segments so that "offset:" is matched there and not
                // in an earlier section. LUKS2 gives this offset in bytes, so it is not
                // multiplied.
                bytes_ = number_after(dump.substr(dump.find("Data segments:")), "offset:");
                break;
            }
        }
        // Catches a dump in which number_after() found nothing, before 0 becomes the expected
        // extent.
        ASSERT_GT(bytes_, 0u);
        // A remainder would be lost in the division below and leave an expected count one sector
        // short.
        ASSERT_EQ(bytes_ % c.sector_bytes, 0u);
        sectors_ = bytes_ / c.sector_bytes;
        // Leaves 1 MiB of drive after the image, so an extent guessed from the drive's end would
        // not match. A 64 MiB image at LBA 2048 gives 2048 + 131072 + 2048 = 135168 sectors of
        // 512. The image's size is used, not bytes_, which for LUKS ends at the data offset.
        drive_sectors_ = c.start_lba + (image_bytes_ + (1u << 20)) / c.sector_bytes;
        // blkid serves as a second, independent reader of the same image; -p makes it probe the
        // file itself instead of using its cache.
        blkid_uuid_ = shell_output("blkid -p -s UUID -o value " + image_);
        blkid_label_ = shell_output("blkid -p -s LABEL -o value " + image_);
    }

    // A drive with the image at the case's start, the given ranges of it blanked.
    std::unique_ptr<probe_drive> drive(const std::vector<range_s>& blanks) {
        const tool_case_s& c = GetParam();
        auto d = std::make_unique<probe_drive>(c.sector_bytes, drive_sectors_);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so need a
        // void function. The blanking has to come after the placing, and its offsets count from
        // the image's start, not the drive's.
        EXPECT_TRUE(d->place_file(image_, c.start_lba));
        for (const range_s& b : blanks) d->blank(b.offset, b.length);
        return d;
    }

    uint64_t lba_of(uint64_t image_byte) const {
        const tool_case_s& c = GetParam();
        // Rounds down to the sector that holds the byte. The ext superblock at byte 1024 is two
        // sectors after the start on a 512-byte drive, but in the start sector itself on a
        // 4096-byte one.
        return c.start_lba + image_byte / c.sector_bytes;
    }

    fixture::temp_dir dir_;
    std::string image_;
    // bytes_ is the extent expected from the recogniser and image_bytes_ the whole file; they
    // differ for LUKS. sectors_ is bytes_ in the drive's sectors.
    uint64_t image_bytes_ = 0, bytes_ = 0, sectors_ = 0, drive_sectors_ = 0;
    std::string blkid_uuid_, blkid_label_;
};

TEST_P(ToolMade, PrimaryGivesTheStartAndTheExtentTheToolMade) {
    const tool_case_s& c = GetParam();
    auto d = drive({});
    std::vector<fs_find_s> finds = fs_probe_at(d->reader(), c.start_lba);
    // An assertion rather than an expectation, since finds[0] is read next.
    ASSERT_EQ(finds.size(), 1u) << describe(finds);
    const fs_find_s& f = finds[0];
    EXPECT_EQ(f.kind, c.kind) << describe(finds);
    EXPECT_EQ(f.start_lba, c.start_lba);
    EXPECT_EQ(f.sectors, sectors_) << describe(finds);
    EXPECT_FALSE(f.from_backup);
    // For LUKS the expected extent reaches only to where the data begins, so the find must mark
    // its size as a bound.
    EXPECT_EQ(f.size_is_bound, c.extent != truth::whole_file);
    EXPECT_EQ(f.mbr_type, c.mbr_type);
    EXPECT_STREQ(f.gpt_type_guid, c.gpt_type_guid);
    EXPECT_FALSE(f.size_source.empty());
    EXPECT_FALSE(f.evidence.empty());
    // Compared without regard to case, and left out when blkid reports no UUID.
    if (!blkid_uuid_.empty()) {
        EXPECT_EQ(lower(f.uuid), lower(blkid_uuid_));
    }
    if (c.check_label) {
        // Without this, a label missing from both blkid and the recogniser would pass as equal.
        EXPECT_FALSE(blkid_label_.empty());
        EXPECT_EQ(f.label, blkid_label_);
    }
    EXPECT_FALSE(f.unconfirmed);
    EXPECT_FALSE(d->read_off_drive());
    // One sector after the start is no start of anything.
    EXPECT_EQ(find_of(fs_probe_at(d->reader(), c.start_lba + 1), c.kind, c.start_lba + 1), nullptr);
}

TEST_P(ToolMade, HintFromTheMagicSectorLeadsToTheStart) {
    const tool_case_s& c = GetParam();
    auto d = drive({});
    std::string seen;
    EXPECT_TRUE(hint_leads_there(*d, lba_of(c.magic_at), c.kind, c.start_lba, &seen))
        << "hints:" << seen;
}

// The cases whose format keeps a backup of its primary structure.
class ToolMadeWithBackup : public ToolMade {};

TEST_P(ToolMadeWithBackup, BackupPointsBackToTheStartWithThePrimaryGone) {
    const tool_case_s& c = GetParam();
    // For a backup counted from the end, such as NTFS with a tail of 512 in a 64 MiB image, this
    // is byte 67108352, sector 131071 of the image.
    uint64_t backup = c.backup_tail ? image_bytes_ - c.backup_tail : c.backup_at;
    uint64_t backup_lba = lba_of(backup);
    // The intact round shows that probing at the backup works beside a good primary, the blanked
    // round that it does not depend on one.
    for (bool blanked : {false, true}) {
        SCOPED_TRACE(blanked ? "primary blanked" : "primary intact");
        auto d = drive(blanked ? c.primary : std::vector<range_s>{});
        if (blanked) {
            // Proves that the ranges in c.primary really remove the primary; if they did not, the
            // second round would only repeat the first.
            EXPECT_EQ(find_of(fs_probe_at(d->reader(), c.start_lba), c.kind, c.start_lba), nullptr);
        }
        std::vector<fs_find_s> finds = fs_probe_at(d->reader(), backup_lba);
        const fs_find_s* f = find_of(finds, c.kind, c.start_lba);
        ASSERT_NE(f, nullptr) << describe(finds);
        // Expected in both rounds: what counts is the structure that was read, not whether the
        // primary survives.
        EXPECT_TRUE(f->from_backup);
        EXPECT_EQ(f->found_lba, backup_lba);
        EXPECT_EQ(f->sectors, sectors_) << describe(finds);
        EXPECT_EQ(f->size_is_bound, c.extent != truth::whole_file);
        // Nothing else is read into the backup.
        EXPECT_EQ(finds.size(), 1u) << describe(finds);
        std::string seen;
        EXPECT_TRUE(hint_leads_there(*d, backup_lba, c.kind, c.start_lba, &seen))
            << "hints:" << seen;
        EXPECT_FALSE(d->read_off_drive());
    }
}

// With the drive cut short of the extent the headers give, nothing is found.
TEST_P(ToolMade, NothingLargerThanTheDrive) {
    const tool_case_s& c = GetParam();
    // One sector too few: the extent's last sector would be LBA start_lba + sectors_ - 1, which is
    // the first LBA past this drive's end.
    probe_drive d(c.sector_bytes, c.start_lba + sectors_ - 1);
    ASSERT_TRUE(d.place_file(image_, c.start_lba));
    EXPECT_EQ(find_of(fs_probe_at(d.reader(), c.start_lba), c.kind, c.start_lba), nullptr);
    EXPECT_FALSE(d.read_off_drive());
}

// The name becomes part of the test's name, so each case needs a unique one of letters, digits and
// underscores.
std::string case_name(const testing::TestParamInfo<tool_case_s>& info) {
    return info.param.name;
}

// Selecting the cases here, instead of skipping in the test, keeps formats without a backup from
// showing up as skipped. Either field is enough: NTFS has backup_at at none and only a tail.
std::vector<tool_case_s> cases_with_backup() {
    std::vector<tool_case_s> with;
    for (const tool_case_s& c : cases())
        if (c.backup_at != none || c.backup_tail != 0)
            with.push_back(c);
    return with;
}

INSTANTIATE_TEST_SUITE_P(Recognisers, ToolMade, testing::ValuesIn(cases()), case_name);
// A derived fixture does not inherit its base's TEST_P tests, so this suite runs only the backup
// test and does not repeat those of ToolMade.
INSTANTIATE_TEST_SUITE_P(Recognisers, ToolMadeWithBackup, testing::ValuesIn(cases_with_backup()),
                         case_name);

// The hidden-sectors field of a FAT made for a partition at LBA 63 is read as stored, and
// tells the start.
TEST(ToolMadeFat, HiddenSectorsAsStored) {
    if (!have_tool("mkfs.vfat"))
        GTEST_SKIP() << "mkfs.vfat is not installed (dosfstools)";
    fixture::temp_dir dir;
    std::string image = dir.file("fat.img");
    ASSERT_EQ(shell("truncate -s 32M " + image + " && mkfs.vfat -F 16 -h 63 " + image), 0);
    // 63 sectors before the image, 65536 for its 32 MiB and 2048 spare after it.
    probe_drive d(512, 63 + 65536 + 2048);
    ASSERT_TRUE(d.place_file(image, 63));
    std::vector<fs_find_s> finds = fs_probe_at(d.reader(), 63);
    ASSERT_EQ(finds.size(), 1u) << describe(finds);
    ASSERT_TRUE(finds[0].hidden_sectors.has_value());
    EXPECT_EQ(*finds[0].hidden_sectors, 63u);
    // Checks the wording of the evidence as well, so a change to that text must be made here too.
    EXPECT_NE(finds[0].evidence.find("hidden sectors 63 (= the start)"), std::string::npos)
        << finds[0].evidence;
}

// A FAT whose first FAT sector is gone is still taken from its boot sector, as unconfirmed.
TEST(ToolMadeFat, WithoutItsFatUnconfirmed) {
    if (!have_tool("mkfs.vfat"))
        GTEST_SKIP() << "mkfs.vfat is not installed (dosfstools)";
    fixture::temp_dir dir;
    std::string image = dir.file("fat.img");
    // -R 4 reserves four sectors, which puts the first FAT at sector 4 of the volume, where the
    // blanking below expects it.
    ASSERT_EQ(shell("truncate -s 32M " + image + " && mkfs.vfat -F 16 -R 4 " + image), 0);
    probe_drive d(512, 2048 + 65536 + 2048);
    ASSERT_TRUE(d.place_file(image, 2048));
    // Counted from the image's start: byte 2048 is its sector 4, which on the drive is LBA 2048 +
    // 4 = 2052, the number looked for in the evidence.
    d.blank(4 * 512, 512);
    std::vector<fs_find_s> finds = fs_probe_at(d.reader(), 2048);
    ASSERT_EQ(finds.size(), 1u) << describe(finds);
    EXPECT_EQ(finds[0].sectors, 65536u);
    EXPECT_TRUE(finds[0].unconfirmed);
    EXPECT_NE(finds[0].evidence.find("no FAT seen at LBA 2052"), std::string::npos)
        << finds[0].evidence;
}

// ext4's 64-bit block count: the high half at 150h counts. The superblock of a filesystem
// that mkfs.ext4 -O 64bit made is given a high half of 1, on a drive large enough for it.
TEST(ToolMadeExt, SixtyFourBitBlockCount) {
    if (!have_tool("mkfs.ext4"))
        GTEST_SKIP() << "mkfs.ext4 is not installed (e2fsprogs)";
    fixture::temp_dir dir;
    std::string image = dir.file("ext.img");
    ASSERT_EQ(shell("truncate -s 64M " + image + " && mkfs.ext4 -q -F -b 4096 -O 64bit " + image),
              0);
    FILE* f = fopen(image.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Little-endian, as ext4 stores its fields: the value 1 in the high half adds 2^32 blocks.
    uint8_t hi[4] = {1, 0, 0, 0};
    // The superblock starts at byte 1024, so the field is at byte 1360 of the image. No checksum
    // is recomputed after the change, and the find is still expected.
    ASSERT_EQ(fseek(f, 1024 + 0x150, SEEK_SET), 0);
    ASSERT_EQ(fwrite(hi, 1, 4, f), 4u);
    // Closing flushes the change to the file, which must happen before place_file() takes the
    // image.
    fclose(f);
    // 4294967296 + 16384 = 4294983680 blocks. The block and the drive's sector are both 4096
    // bytes, so the same number serves as the expected sector count.
    const uint64_t blocks = (1ull << 32) + (64u << 20) / 4096;
    // The drive has to be over 16 TiB, because an extent larger than the drive is not reported, as
    // NothingLargerThanTheDrive checks.
    probe_drive d(4096, 256 + blocks + 256);
    ASSERT_TRUE(d.place_file(image, 256));
    std::vector<fs_find_s> finds = fs_probe_at(d.reader(), 256);
    ASSERT_EQ(finds.size(), 1u) << describe(finds);
    EXPECT_EQ(finds[0].sectors, blocks);
    // Makes sure the size is credited to the high half and not only right by its number.
    EXPECT_NE(finds[0].size_source.find("150h"), std::string::npos) << finds[0].size_source;
}

}  // namespace
