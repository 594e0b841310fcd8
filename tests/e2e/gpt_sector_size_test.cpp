// An image of a disk of larger sectors read as 512-byte sectors: sgdisk on a loop device of
// 4096-, 2048- or 1024-byte blocks writes the GPT in those sectors (the primary header at
// byte 4096, 2048 or 1024). Read as 512 the GPT is not found where it should be; the report
// names the sector size and the machine file key that reads the disk rightly, and shows the
// GPT read in those sectors. Needs root for the loop device; skipped without it or sgdisk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using e2e::temp_dir;

int shell(const std::string& command) {
    return e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin; { " + command + "; }");
}

// Counts the occurrences of needle in text.
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// A loop device of the given logical block size over an image, detached afterwards.
class loop_of_blocks {
   public:
    loop_of_blocks(const std::string& image, unsigned block_bytes) {
        std::string out = image + ".loop";
        if (shell("losetup -f --show -b " + std::to_string(block_bytes) + " '" + image + "' > '" +
                  out + "'") == 0) {
            std::string text = e2e::read_file(out);
            path_ = text.substr(0, text.find('\n'));
        }
    }
    ~loop_of_blocks() {
        if (!path_.empty())
            shell("losetup -d " + path_);
    }
    loop_of_blocks(const loop_of_blocks&) = delete;
    loop_of_blocks& operator=(const loop_of_blocks&) = delete;
    const std::string& path() const { return path_; }

   private:
    std::string path_;
};

const char* const GOOD = "Good: the GUID partition table passes every check.\n";
const char* const DAMAGED = ">>>> GUID partition table appears to be damaged! <<<<\n";

TEST(GptOfLargerSectors, AnImageReadAs512NamesItsSectorSize) {
    if (shell("command -v sgdisk") != 0)
        GTEST_SKIP() << "sgdisk is not installed (gdisk)";
    const struct {
        unsigned bytes;
        const char* kib;
    } sizes[] = {{4096, "4"}, {2048, "2"}, {1024, "1"}};
    for (const auto& k : sizes) {
        SCOPED_TRACE(k.bytes);
        temp_dir dir;
        std::string image = dir.file("disk.img");
        e2e::make_image(image, 131072);  // 64 MiB
        {
            loop_of_blocks loop(image, k.bytes);
            if (loop.path().empty())
                GTEST_SKIP() << "no loop device of " << k.bytes << "-byte blocks could be attached";
            ASSERT_EQ(shell("sgdisk -n1:0:+8M -t1:ef00 -c1:EFI -n2:0:0 -t2:8300 -c2:root " +
                            loop.path() + " >/dev/null"),
                      0);
        }
        // sgdisk wrote the header at byte k.bytes, LBA 1 of its sectors.
        std::vector<uint8_t> at = e2e::get_sector(image, k.bytes / 512);
        ASSERT_EQ(std::string(at.begin(), at.begin() + 8), "EFI PART");
        const unsigned long sectors = 64ul * 1024 * 1024 / k.bytes;

        run_options o;
        o.env["TABULYNX_DRIVE_80"] = image;
        run_result r = e2e::run_tabulynx({"80"}, o);
        EXPECT_EQ(r.code, 0) << r.out;
        // The 512-byte reading first, as it is: no GPT there.
        size_t as_512 = r.out.find(
            "GUID Partition Table (GPT), 512-byte sectors, 131072 sectors "
            "on drive:\n");
        ASSERT_NE(as_512, std::string::npos) << r.out;
        EXPECT_EQ(count_of(r.out, DAMAGED), 1) << r.out;
        // Then the hint, and the GPT in the sectors it was made for.
        std::string hint = "\nWarning: a GPT header for " + std::to_string(k.bytes) +
                           "-byte sectors lies at byte " + std::to_string(k.bytes) +
                           ": this image is probably of a " + k.kib +
                           " KiB-sector disk; give sector_size = " + std::to_string(k.bytes) +
                           " in a machine file.\nThe drive read as " + std::to_string(k.bytes) +
                           "-byte sectors, for this report only:\n\n";
        size_t hinted = r.out.find(hint);
        ASSERT_NE(hinted, std::string::npos) << r.out;
        EXPECT_LT(r.out.find(DAMAGED), hinted);
        std::string view = r.out.substr(hinted);
        for (const std::string& line : {
                 std::string("The MBR is a protective MBR (one EEh entry, which keeps MBR tools "
                             "off the GPT): its C/H/S values, its extent and its active entry "
                             "are not checked.\n"),
                 "GUID Partition Table (GPT), " + std::to_string(k.bytes) + "-byte sectors, " +
                     std::to_string(sectors) + " sectors on drive:\n",
                 std::string("  My LBA         0000000000000001h  (1)\n"),
                 "Backup GPT header, LBA " + std::to_string(sectors - 1) +
                     " (the primary's alternate LBA):\n",
                 std::string("Partitions taken from the primary GPT (header at LBA 1): both copies "
                             "are valid.\n"),
                 std::string("  name=\"EFI\"\n"),
                 std::string("  name=\"root\"\n"),
             })
            EXPECT_NE(view.find(line), std::string::npos) << line << "\n" << view;
        EXPECT_TRUE(view.size() >= strlen(GOOD) &&
                    view.compare(view.size() - strlen(GOOD), strlen(GOOD), GOOD) == 0)
            << view;

        // The machine file the hint names reads the disk rightly: no hint, and a good GPT.
        e2e::write_file(dir.file("m.toml"), "[drive.80]\nimage = \"" + image +
                                                "\"\nsector_size = " + std::to_string(k.bytes) +
                                                "\n");
        run_options m;
        m.env["TABULYNX_MACHINE"] = dir.file("m.toml");
        run_result right = e2e::run_tabulynx({"80"}, m);
        EXPECT_EQ(right.code, 0) << right.out;
        EXPECT_EQ(count_of(right.out, "Warning: a GPT header for"), 0) << right.out;
        EXPECT_EQ(count_of(right.out, DAMAGED), 0) << right.out;
        EXPECT_EQ(count_of(right.out, GOOD), 1) << right.out;
    }
}

// A disk of 512-byte sectors whose GPT is damaged beyond use draws no such hint: its entry
// array at LBA 2 onwards holds no header.
TEST(GptOfLargerSectors, ADamaged512ByteGptGetsNoHint) {
    if (shell("command -v sgdisk") != 0)
        GTEST_SKIP() << "sgdisk is not installed (gdisk)";
    temp_dir dir;
    std::string image = dir.file("disk.img");
    e2e::make_image(image, 131072);
    ASSERT_EQ(shell("sgdisk -n1:0:+8M -t1:ef00 -n2:0:0 -t2:8300 '" + image + "' >/dev/null"), 0);
    // Both headers wiped.
    e2e::put_sector(image, 1, std::vector<uint8_t>(512, 0));
    e2e::put_sector(image, 131071, std::vector<uint8_t>(512, 0));
    run_options o;
    o.env["TABULYNX_DRIVE_80"] = image;
    run_result r = e2e::run_tabulynx({"80"}, o);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(count_of(r.out, DAMAGED), 1) << r.out;
    EXPECT_EQ(count_of(r.out, "Warning: a GPT header for"), 0) << r.out;
    EXPECT_EQ(count_of(r.out, "for this report only"), 0) << r.out;
}

}  // namespace
