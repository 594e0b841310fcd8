// The geometry part of the report, end to end, beyond the case folders
// (tests/e2e/cases/geometry_*: fn 08h against the parameter table and the EBIOS for each kind
// of BIOS a machine file can describe, the questions answered both ways, the second and third
// drive, images attached alone against the reference BIOS, the end at 2 TiB): the drive sizes
// as printed and the example machines.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using e2e::run_tabulynx;
using e2e::temp_dir;

std::string num(unsigned long v) {
    return std::to_string(v);
}

// ---- The lines of the report -------------------------------------------------------------

std::string fn08(int c, int h, int s, int bits) {
    return "Int 13H, AH=8 (Get Drive Parameters) yields:\nMaxCylinder = " + num(c) +
           ", MaxHead = " + num(h) + ", MaxSector = " + num(s) + ", highDHbits = " + num(bits) +
           "\n";
}

const std::string EBIOS_YES = "LBA BIOS Extensions ARE available for this drive.\n";
const std::string EBIOS_NO = "LBA BIOS Extensions are NOT available for this drive.\n";

// The first lines of fn 48h: flags, then the total as hex (and decimal with the size).
std::string fn48(const std::string& flags, const std::string& total) {
    return "Int 13h, Fn 48h returned rc=0, flags=" + flags + "h,\nsect/drive=" + total + ",\n";
}

std::string fn48_chs(unsigned long c, unsigned long h, unsigned long s, int bytes = 512) {
    return "cylinders=" + num(c) + " heads=" + num(h) + " sect/tk=" + num(s) +
           " bytes/sect=" + num(bytes) + ".\n";
}

const std::string DMA_WARNING = "Warning: DMA boundary errors are possible with this EBIOS.\n";

std::string ebios_counts(unsigned long c, unsigned long h, unsigned long s, unsigned long total) {
    return "EBIOS Int 13h, Fn 48h (get drive parameters) returned:\n" + num(c) + " cylinders, " +
           num(h) + " heads, " + num(s) + " sectors/trk (" + num(total) + " sectors on drive)\n";
}

const std::string NO_DPT = "There is no DPT for this drive.\n";

std::string heads_no_bits(int h) {
    return "High DH bits are not used.  MaxHead = " + num(h) + ".\n";
}
std::string heads_with_bits(int h) {
    return "High DH bits are used for big head number, corrected MaxHead = " + num(h) + ".\n";
}
std::string good_heads(int n) {
    return "Good: Int13/Fn8 and DPT show consistent no. of heads (" + num(n) + ")\n";
}
std::string heads_error(int maxhead, int dpt_heads) {
    return "ERROR: Int13/Fn8 and DPT show inconsistent no. of heads!\nInt13/Fn8 shows max head #" +
           num(maxhead) + ", but DPT shows " + num(dpt_heads) + " heads instead of " +
           num(maxhead + 1) + "\n";
}
std::string type3_detected(int c) {
    return "BIOS Type 3 detected: High DH bits are used for big track number,\n"
           "corrected maximum cylinder=" +
           num(c) + ".\n";
}
std::string good_cylinders(int n) {
    return "Good: Int13/Fn8 and DPT show consistent no. of cylinders (" + num(n) + ")\n";
}
std::string cylinders_warning(int maxtrack, int dpt_cylinders) {
    return "Warning: Int13/Fn8 and DPT show inconsistent no. of cylinders!\n"
           "Int13/Fn8 shows max track #" +
           num(maxtrack) + ", but DPT shows " + num(dpt_cylinders) + " cylinders instead of " +
           num(maxtrack + 1) + ".\n";
}
const std::string ONE_MORE_CYLINDER =
    "Note: The DPT shows one more cylinder than does Int13/Fn8.  When this happens\n"
    "it might be because DiskManager or EZ Drive or a similar tool is using up\n"
    "one cylinder.  Often, however, the last cylinder is just wasted, or perhaps\n"
    "reserved for test purposes.  Most (but not all!) FDISKs make the conservative\n"
    "choice and use the smaller (Int13/Fn8) number, often wasting the last 8.2 MB,\n";
const std::string GROWN = ONE_MORE_CYLINDER + "but we assume the larger value.\n";
const std::string NOT_GROWN = ONE_MORE_CYLINDER + "and so do we.\n";
const std::string EITHER_WRONG = "Either Int13/Fn8 or the DPT is wrong!\n";

const std::string Q_BELIEVE_Y =
    "Believe the DPT instead of Int13/Fn8?  (the right answer is probably Y)";
const std::string Q_TYPE3 = "Is this a \"BIOS Type 3\" (big cylinder number)?";

// A question as the report receives it (standard error being another file): the key as typed.
std::string asked(const std::string& question, char key) {
    return question + key + "\n";
}

std::string corrected(int s, int h, int c) {
    return "Corrected drive geometry is:\nMaxsector = " + num(s) + ", maxhead = " + num(h) +
           ", maxtrack = " + num(c) + "\n\n";
}

// Step 8's blank line, then the table's counts.
std::string dpt_shows(int c, int h, int s, const char* drive = "80") {
    return std::string("\nDevice Parameter Table for drive ") + drive +
           " shows:\nNumCylinders = " + num(c) + ", NumHeads = " + num(h) +
           ", MaxSector = " + num(s) + "\n\n";
}
std::string revised(int c, int h, int s) {
    return "Revised Drive Parameters are:\nMaxCylinder = " + num(c) + ", MaxHead = " + num(h) +
           ", MaxSector = " + num(s) + "\n\n";
}
// Step 8's blank line, then the no-table line (its end comes from the EBIOS reconciliation).
std::string no_table(const char* drive = "80") {
    return std::string("\nNo valid Device Parameter Table found for drive ") + drive;
}
const std::string EBIOS_AVAILABLE = ",\nbut EBIOS drive info is available.\n";
std::string ebios_revises(int old_c, int c, int h, int s) {
    return "MaxCylinder: " + num(old_c) + " -> " + num(c) +
           "; Revised Drive Parameters are:\nMaxCylinder = " + num(c) + ", MaxHead = " + num(h) +
           ", MaxSector = " + num(s) + "\n\n";
}
const std::string TYPE3_NOTE =
    "**** Note: this is an old-style \"BIOS Type 3\" (1025-4096 cyls but <= 65 heads).\n\n";
std::string per_cylinder(unsigned long n) {
    return num(n) + " sectors per cylinder\n\n";
}

// ---- Machines ------------------------------------------------------------------------------

const uint64_t TYPE3_1524_SECTORS = 1524ull * 16 * 63;

// The fn 08h answer of a drive whose table agrees with CHS 1024/16/63 (504 MB, one hidden).
const std::string EBIOS_504 = fn48("0002", "0000FC000h=1032192 (529 MB)") + fn48_chs(1024, 16, 63) +
                              DMA_WARNING + ebios_counts(1024, 16, 63, 1032192);

// ---- Images attached alone, as a real BIOS (SeaBIOS) reports them ---------------------------

// The size line of fn 48h: hex, decimal, and millions of bytes to the nearest whole number.
TEST(GeometryReport, DriveSizesAsPrinted) {
    struct {
        uint64_t sectors;
        const char* line;
    } cases[] = {
        {156301488, "sect/drive=00950F8B0h=156301488 (80.0 GB),\n"},
        {16514064, "sect/drive=000FBFC10h=16514064 (8.5 GB),\n"},
        {1952000, "sect/drive=0001DC900h=1952000 (999 MB),\n"},
        {1953000, "sect/drive=0001DCCE8h=1953000 (1.0 GB),\n"},
        {976, "sect/drive=0000003D0h=976 (0 MB),\n"},
        {977, "sect/drive=0000003D1h=977 (1 MB),\n"},
        // One sector short of 2 TiB: the rounding must not wrap round to 0 MB.
        {4294967295ull, "sect/drive=0FFFFFFFFh=4294967295 (2199.2 GB),\n"},
        // 2 TiB and 4 TiB: more than 32 bits of sectors, the count and size in full.
        {4294967296ull, "sect/drive=100000000h=4294967296 (2199.2 GB),\n"},
        {8589934592ull, "sect/drive=200000000h=8589934592 (4398.3 GB),\n"},
    };
    for (auto& k : cases) {
        temp_dir dir;
        e2e::make_image(dir.file("d.img"), k.sectors);
        run_options o;
        o.env["TABULYNX_DRIVE_80"] = dir.file("d.img");
        run_result r = run_tabulynx({"80"}, o);
        std::string flags_line = "Int 13h, Fn 48h returned rc=0, flags=";
        size_t at = r.out.find(flags_line);
        ASSERT_NE(at, std::string::npos) << k.sectors << r.out;
        size_t line_start = r.out.find('\n', at) + 1;
        EXPECT_EQ(r.out.substr(line_start, r.out.find('\n', line_start) + 1 - line_start), k.line)
            << k.sectors;
    }
}

// The example machines in examples/, each on an image of its own size (TABULYNX_DRIVE_80
// replaces the image the machine file names): each shows the lines of the quirk it is for.
// Each example of the README's table is here.
struct example_case {
    const char* file;
    uint64_t sectors;
    uint32_t sector_bytes;
    const char* input;
    int code;
    std::string shows;
};

std::vector<example_case> example_cases() {
    const std::string sample_ebios = fn48("0002", "0008081D0h=8421840 (4.3 GB)") +
                                     fn48_chs(8355, 16, 63) + DMA_WARNING +
                                     ebios_counts(8355, 16, 63, 8421840);
    return {
        {"sample.toml", 8421840, 512, "", 0,
         fn08(522, 62, 63, 3) + EBIOS_YES + sample_ebios + heads_with_bits(254) + good_heads(255) +
             GROWN + dpt_shows(524, 255, 63) + revised(523, 254, 63) + per_cylinder(16065)},
        {"geometry-translated.toml", 8421840, 512, "", 0,
         good_cylinders(524) + dpt_shows(524, 255, 63)},
        {"geometry-type3.toml", TYPE3_1524_SECTORS, 512, "", 0,
         fn08(499, 15, 63, 1) + EBIOS_NO + heads_with_bits(15) + good_heads(16) +
             type3_detected(1523) + good_cylinders(1524) + dpt_shows(1524, 16, 63) +
             revised(1523, 15, 63) + TYPE3_NOTE},
        {"geometry-type3-no-dpt.toml", TYPE3_1524_SECTORS, 512, "y", 0,
         asked(Q_TYPE3, 'y') + corrected(63, 15, 1523)},
        {"geometry-hidden-cylinder.toml", 1032192, 512, "", 0,
         fn08(1022, 15, 63, 0) + EBIOS_YES + EBIOS_504 + heads_no_bits(15) + good_heads(16) +
             GROWN + dpt_shows(1024, 16, 63) + revised(1023, 15, 63)},
        {"geometry-1025-cylinders.toml", 1032192, 512, "", 0, NOT_GROWN + dpt_shows(1025, 16, 63)},
        {"geometry-no-dpt-ebios.toml", 8421840, 512, "n", 0,
         EBIOS_AVAILABLE + ebios_revises(522, 523, 254, 63)},
        {"geometry-no-dpt-no-ebios.toml", 8421840, 512, "n", 0,
         corrected(63, 254, 522) + no_table() + "\n" + per_cylinder(16065)},
        {"geometry-os2-dos-box.toml", 8421840, 512, "y", 0,
         fn08(522, 63, 63, 0) + EBIOS_YES + sample_ebios + heads_error(63, 255) +
             cylinders_warning(522, 524) + EITHER_WRONG + asked(Q_BELIEVE_Y, 'y') +
             dpt_shows(524, 255, 63) + revised(523, 254, 63) + per_cylinder(16065)},
        {"geometry-256-heads.toml", 1024ull * 256 * 63, 512, "", 0,
         fn08(1022, 63, 63, 3) + EBIOS_NO + heads_with_bits(255) + good_heads(256) + GROWN +
             dpt_shows(1024, 256, 63) + revised(1023, 255, 63) + per_cylinder(16128)},
        {"geometry-ebios-zeros.toml", 1032192, 512, "", 0,
         fn08(1022, 15, 63, 0) + EBIOS_YES + fn48("0002", "0000FC000h=1032192 (529 MB)") +
             fn48_chs(0, 0, 0) + DMA_WARNING +
             "ERROR: Int 13H, Fn 48h (EBIOS get disk params) returned error code 0\n" + NO_DPT +
             no_table() + "\n" + per_cylinder(1008)},
        {"geometry-ebios-no-chs.toml", 8421840, 512, "", 0,
         EBIOS_YES + fn48("0000", "0008081D0h=8421840 (4.3 GB)") + "bytes/sect=512.\n" +
             DMA_WARNING +
             "Warning: EBIOS Int 13h / Fn 48h couldn't get C/H/S info.\n"
             "Assuming C/H/S = 524/254/63\n" +
             ebios_counts(524, 255, 63, 8421840) + heads_with_bits(254)},
        {"geometry-removable.toml", 8421840, 512, "", 0,
         "Note: this is a removable-media drive.\n"},
        {"geometry-removable-no-media.toml", 8421840, 512, "", 1,
         fn48("0056", "0008081D0h=8421840 (4.3 GB)") + fn48_chs(8355, 16, 63) + DMA_WARNING +
             "Note: this is a removable-media drive.\n"
             "Error: there is no media in the drive!  Aborting...\n"},
        {"gpt.toml", 134217728, 512, "", 0,
         fn48("0000", "008000000h=134217728 (68.7 GB)") + "bytes/sect=512.\n"},
        {"geometry-4k-sectors.toml", 262144, 4096, "", 0,
         "cylinders=260 heads=16 sect/tk=63 bytes/sect=4096.\n"},
    };
}

TEST(GeometryReport, ExampleMachines) {
    for (const example_case& k : example_cases()) {
        temp_dir dir;
        e2e::make_image(dir.file("d.img"), k.sectors, k.sector_bytes);
        run_options o;
        o.env["TABULYNX_MACHINE"] = std::string(TABULYNX_SOURCE_DIR) + "/examples/" + k.file;
        o.env["TABULYNX_DRIVE_80"] = dir.file("d.img");
        o.input = k.input;
        run_result r = run_tabulynx({"80"}, o);
        EXPECT_EQ(r.code, k.code) << k.file << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(k.shows), std::string::npos) << k.file << "\n" << r.out;
    }
}

// Every example machine is in the cases above and in the README's table of examples.
TEST(GeometryReport, EveryExampleIsTestedAndListed) {
    std::string readme = e2e::read_file(std::string(TABULYNX_SOURCE_DIR) + "/README.md");
    std::vector<example_case> cases = example_cases();
    int examples = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(TABULYNX_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".toml")
            continue;
        std::string name = entry.path().filename().string();
        examples++;
        bool tested = false;
        for (const example_case& k : cases) tested = tested || name == k.file;
        EXPECT_TRUE(tested) << name << " has no case in ExampleMachines";
        EXPECT_NE(readme.find("| [`" + name + "`](examples/" + name + ") |"), std::string::npos)
            << name << " is not in the README's table of examples";
    }
    EXPECT_GE(examples, 15);
}

}  // namespace
