// Saving the tables fixed up for the geometry in use (-F), alone and with -T.
#include <gtest/gtest.h>

#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_e2e;

const std::string LONG_SEPARATOR = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n";
const std::string NODE_SEPARATOR = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n";
const std::string HEAD_BITS_QUESTION =
    " Store bits 10-11 of track number into bits 6-7 of head number?\n";

// Without a newline, find gives npos, and npos + 1 wraps to 0, so the whole text comes back.
std::string without_first_line(const std::string& text) {
    return text.substr(text.find('\n') + 1);
}

// The cylinders, heads and sectors in both tables already agree with their LBA values under
// 39/15/63, so -F has nothing to repair and must ask nothing.
TEST(GeometryFixUpRun, AnAgreeingDriveIsSavedUnchangedUnderTheFixedHeader) {
    drive_fixture drive;
    drive.run({"80", "-Ssaved.txt"});
    e2e::run_result r = drive.run({"80", "-Ffixed.txt"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(from_marker(r.out, "\ndrive=80"),
              "\ndrive=80, sector=1..63, head=0..15, track=0..39\n" + LONG_SEPARATOR +
                  "sector=0 (c=0, h=0, s=1)\n(partition table did not require repair)\n" +
                  NODE_SEPARATOR +
                  "sector=20160 (c=20, h=0, s=1)\n(partition table did not require repair)\n" +
                  LONG_SEPARATOR);
    std::string fixed = e2e::read_file(drive.path("fixed.txt"));
    std::string saved = e2e::read_file(drive.path("saved.txt"));
    EXPECT_EQ(fixed.substr(0, fixed.find('\n') + 1), "----FIXED HARD DISK PARTITION DATA----\n");
    // Only the heading may tell a fixed file from a saved one here; every later line, hexadecimal
    // rows and reports alike, has to match.
    EXPECT_EQ(without_first_line(fixed), without_first_line(saved));
    EXPECT_EQ(r.err, "");
}

// An old Type 3 BIOS: 2000 cylinders of 16 heads, cylinder bits 10-11 in the head register.
// Slot 1 of the Master Boot Record starts at cylinder 1100 and ends at 1999 but stores only
// the low ten bits of both cylinders.
class TypeThreeDrive : public testing::Test {
   protected:
    void SetUp() override {
        e2e::make_image(dir.file("disk.img"), 2000 * 1008);
        // Cylinder 1100 is 0x44C, whose low ten bits are 0x04C = 76: cylinder byte 4C, sector byte
        // 01. Cylinder 1999 is 0x7CF, whose low ten bits are 0x3CF = 975: cylinder byte CF, and
        // bits 8-9 go on top of sector 63 to give FF. The lost bits 10-11 are 1 in both.
        const uint8_t begin[3] = {0x00, 0x01, 0x4C}, end[3] = {0x0F, 0xFF, 0xCF};
        bytes_t mbr = e2e::table_sector({
            e2e::entry(0x80, {0, 1, 1}, 0x06, {999, 15, 63}, 63, 1000 * 1008 - 63),
            e2e::raw_entry(0x00, begin, 0x06, end, 1100 * 1008, 900 * 1008),
        });
        e2e::put_sector(dir.file("disk.img"), 0, mbr);
        e2e::write_file(dir.file("machine.toml"),
                        "[drive.80]\n"
                        "image = \"disk.img\"\n"
                        "translation = \"type3\"\n"
                        "physical = \"2000/16/63\"\n"
                        "cylinders_hidden = 0\n"
                        "ebios = false\n");
    }
    e2e::run_result run(const std::vector<std::string>& args, const std::string& keys) {
        e2e::run_options options;
        options.env["TABULYNX_MACHINE"] = dir.file("machine.toml");
        options.input = keys;
        options.cwd = dir.path();
        return e2e::run_tabulynx(args, options);
    }
    e2e::temp_dir dir;
};

// Slot 1 lies at 1BE + 10h = 1CE. The two rows differ in the head bytes only: bits 10-11 hold 1,
// which in bits 6-7 adds 40h, turning head 00 into 40 and 0F into 4F. The LBA 40 EB 10 00 is 1100
// * 1008 = 1108800 in both.
const std::string SLOT1_ROW = "1CE  00 00 01 4C 06 0F FF CF 40 EB 10 00 C0 D7 0D 00 ;";
const std::string SLOT1_ROW_TYPE3 = "1CE  00 40 01 4C 06 4F FF CF 40 EB 10 00 C0 D7 0D 00 ;";

TEST_F(TypeThreeDrive, OffersTheHeadBitsForCylindersBeyond1023) {
    // One answer is needed for the starting cylinder and one for the ending cylinder.
    e2e::run_result r = run({"80", "-Ffixed.txt"}, "YY");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\ndrive=80, sector=1..63, head=0..15, track=0..1999\n" + LONG_SEPARATOR +
                         "sector=0 (c=0, h=0, s=1)\n"
                         "Fixing partition table slot #1, old and new are:\n"),
              std::string::npos)
        << r.out;
    // The comparison runs from the first warning to the end of the output, so an additional
    // question or repair would fail it. The stored values are 1100 - 1024 = 76 and 1999 - 1024 =
    // 975.
    EXPECT_EQ(from_marker(r.out, " Warning: starting track"),
              " Warning: starting track #1100 is .gt. 1023, stored as 76\n" + HEAD_BITS_QUESTION +
                  "Y\n" + " Warning: ending track #1999 is .gt. 1023, stored as 975\n" +
                  HEAD_BITS_QUESTION + "Y\n" + LONG_SEPARATOR);
    // Questions and answers appear on standard error as well as in the report, but the warnings
    // must not.
    EXPECT_EQ(r.err, HEAD_BITS_QUESTION + "Y\n" + HEAD_BITS_QUESTION + "Y\n");
    std::string fixed = e2e::read_file(dir.file("fixed.txt"));
    EXPECT_EQ(fixed.rfind("----FIXED HARD DISK PARTITION DATA----\n", 0), 0u);
    EXPECT_NE(fixed.find("Drive = 80, MaxSector = 63, MaxHead = 15, MaxTrack = 1999\n"),
              std::string::npos);
    EXPECT_NE(fixed.find(SLOT1_ROW_TYPE3), std::string::npos) << fixed;

    // The drive still holds the ten-bit form: the fixed file differs from it, unless the
    // comparison is made against the tables fixed up the same way.
    e2e::run_result plain = run({"80", "-Tfixed.txt"}, "");
    EXPECT_NE(plain.out.find("Loaded partition data is NOT identical to drive.\n"),
              std::string::npos);
    // With -F in the same run, -T compares against the repaired tables rather than the raw
    // sectors, so both questions come up again and need the same answers to reproduce the file.
    e2e::run_result with_fix = run({"80", "-Fagain.txt", "-Tfixed.txt"}, "YY");
    EXPECT_NE(with_fix.out.find("Loaded partition data is identical to drive.\n"),
              std::string::npos)
        << with_fix.out;
}

TEST_F(TypeThreeDrive, NoKeepsTheTenBitForm) {
    e2e::run_result r = run({"80", "-Ffixed.txt"}, "NN");
    EXPECT_EQ(from_marker(r.out, " Warning: starting track"),
              " Warning: starting track #1100 is .gt. 1023, stored as 76\n" + HEAD_BITS_QUESTION +
                  "N\n" + " Warning: ending track #1999 is .gt. 1023, stored as 975\n" +
                  HEAD_BITS_QUESTION + "N\n" + LONG_SEPARATOR);
    // Refusing leaves the head bytes at 00 and 0F, the same row the drive holds.
    EXPECT_NE(e2e::read_file(dir.file("fixed.txt")).find(SLOT1_ROW), std::string::npos);

    // A plain save compared with the tables fixed up the Type 3 way differs.
    run({"80", "-Ssaved.txt"}, "");
    // The saved file has the ten-bit row, while YY puts 40h into both head bytes of the tables it
    // is compared with.
    e2e::run_result with_fix = run({"80", "-Fagain.txt", "-Tsaved.txt"}, "YY");
    EXPECT_NE(with_fix.out.find("Loaded partition data is NOT identical to drive.\n"),
              std::string::npos)
        << with_fix.out;
}

}  // namespace
