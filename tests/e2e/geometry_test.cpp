// The geometry part of the report, end to end: fn 08h against the parameter table and the
// EBIOS, for each kind of BIOS a machine file can describe, with the questions answered both
// ways through standard input. Each case is a machine file and an image in a temp dir, and
// the report from the drive line to the sectors-per-cylinder line.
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

std::string drive_line(const char* number = "80") {
    return std::string("Drive #") + number + "H\n";
}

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

std::string huge_geometry(unsigned long h, unsigned long s, int bytes, const std::string& total) {
    return "ERROR: We can't handle this huge drive geometry:\n" + num(h) + " heads, " + num(s) +
           " sectors/track, " + num(bytes) + " bytes/sector, " + total + " total sectors.\n";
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
std::string sectors_error(int fn08_sectors, int dpt_sectors) {
    return "ERROR: int13 AH=8 returned max sect=" + num(fn08_sectors) +
           ", but DPT shows #sect=" + num(dpt_sectors) + "\n";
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
const std::string EBIOS_USES_DPT = "EBIOS available, using DPT geometry.\n";
const std::string EITHER_WRONG = "Either Int13/Fn8 or the DPT is wrong!\n";

const std::string Q_BELIEVE_Y =
    "Believe the DPT instead of Int13/Fn8?  (the right answer is probably Y)";
const std::string Q_BELIEVE_N =
    "Believe the DPT instead of Int13/Fn8?  (the right answer is probably N)";
const std::string Q_TYPE3 = "Is this a \"BIOS Type 3\" (big cylinder number)?";

// A question as the report receives it (standard error being another file): the key as typed.
std::string asked(const std::string& question, char key) {
    return question + key + "\n";
}
// The same on standard error: the answer echoed in upper case.
std::string echoed(const std::string& question, char key) {
    return question + static_cast<char>(toupper(key)) + "\n";
}

std::string type3_readings(bool guess_not, const std::string& normal, const std::string& type3) {
    return "I could not determine for sure whether this is an old \"Type 3\" disk BIOS.\n"
           "My best guess is that it is" +
           std::string(guess_not ? " not" : "") +
           ".\n"
           "Old \"Type 3\" BIOSs support drives with up to 4096 cylinders & up to 64 heads.\n"
           "Normal BIOSs support drives with up to 1024 cylinders & up to 255 or 256 heads.\n"
           "Both support drives of up to about 8.4 GB.  (EBIOS/LBA is needed for >8.4 GB.)\n"
           "This drive's geometry (C/H/S) is " +
           normal + " (normal) or " + type3 + " (Type 3).\n";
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
const std::string EBIOS_SAME = ",\nbut EBIOS drive info is same as Int 13h, Fn 8 info.\n";
const std::string EBIOS_AVAILABLE = ",\nbut EBIOS drive info is available.\n";
std::string ebios_revises(int old_c, int c, int h, int s) {
    return "MaxCylinder: " + num(old_c) + " -> " + num(c) +
           "; Revised Drive Parameters are:\nMaxCylinder = " + num(c) + ", MaxHead = " + num(h) +
           ", MaxSector = " + num(s) + "\n\n";
}
std::string ebios_inconsistent(int c8, int h8, int s8, unsigned long c48, int h48, int s48) {
    return "Warning: EBIOS drive parameters inconsistent with old-style geometry:\n"
           "  Int 13h, Fn 8 (old-style):  C/H/S = " +
           num(c8) + "/" + num(h8) + "/" + num(s8) +
           ",\n"
           "  Int 13h, Fn 48h (EBIOS):    C/H/S = " +
           num(c48) + "/" + num(h48) + "/" + num(s48) + "\nUsing old-style geometry.\n";
}
const std::string TYPE3_NOTE =
    "**** Note: this is an old-style \"BIOS Type 3\" (1025-4096 cyls but <= 65 heads).\n\n";
std::string per_cylinder(unsigned long n) {
    return num(n) + " sectors per cylinder\n\n";
}

// ---- Running a case ------------------------------------------------------------------------

// The report from the drive line on: up to the sectors-per-cylinder line when the run goes
// on to the tables, else everything to the end.
std::string geometry_part(const std::string& out, int code) {
    size_t from = out.find("Drive #");
    if (from == std::string::npos)
        return "(no drive line) " + out;
    if (code != 0)
        return out.substr(from);
    const std::string last = " sectors per cylinder\n\n";
    size_t to = out.find(last, from);
    if (to == std::string::npos)
        return out.substr(from);
    return out.substr(from, to + last.size() - from);
}

struct machine_case {
    const char* name;
    uint64_t sectors;     // image size, in sectors of sector_bytes
    std::string machine;  // keys of [drive.80] besides the image
    std::string input;    // keys pressed
    int code;
    std::string report;    // from "Drive #80H" on
    std::string err;       // what standard error receives: the questions and echoed answers
    std::string dos = "";  // DOS version, if not the default
    uint32_t sector_bytes = 512;
};

run_result run_machine(const machine_case& k) {
    temp_dir dir;
    e2e::make_image(dir.file("d.img"), k.sectors, k.sector_bytes);
    std::string text;
    if (!k.dos.empty())
        text += "[dos]\nversion = \"" + k.dos + "\"\n";
    text += "[drive.80]\nimage = \"d.img\"\n" + k.machine;
    e2e::write_file(dir.file("m.toml"), text);
    run_options o;
    o.env["TABULYNX_MACHINE"] = dir.file("m.toml");
    o.input = k.input;
    return run_tabulynx({"80"}, o);
}

void check_cases(const std::vector<machine_case>& cases) {
    for (const machine_case& k : cases) {
        run_result r = run_machine(k);
        EXPECT_FALSE(r.timed_out) << k.name;
        EXPECT_EQ(r.code, k.code) << k.name << "\n" << r.out;
        EXPECT_EQ(geometry_part(r.out, r.code), k.report) << k.name;
        EXPECT_EQ(r.err, k.err) << k.name;
    }
}

// ---- Machines ------------------------------------------------------------------------------

// The Type 3 BIOS of 1524 cylinders and 16 heads, every cylinder reported; no EBIOS.
const std::string TYPE3_1524 =
    "translation = \"type3\"\nphysical = \"1524/16/63\"\ncylinders_hidden = 0\nebios = false\n";
const uint64_t TYPE3_1524_SECTORS = 1524ull * 16 * 63;

// A 1024/16/63 BIOS whose own table has 1024 cylinders, 16 heads and 17 sectors.
const std::string SECTORS_17_TABLE =
    "geometry = \"1024/16/63\"\nebios = false\n"
    "dpt_bytes = \"00 04 10 00 00 FF FF 00 C8 00 00 00 00 04 11 00\"\n";

// CHS limited to 1024/16/63 on a drive of 2000 cylinders, whose translated table shows all
// 2000 (checksum 77h) while fn 08h reports maximum cylinder 1023.
const std::string TABLE_2000 =
    "geometry = \"1024/16/63\"\nphysical = \"2000/16/63\"\ncylinders_hidden = 0\n"
    "dpt_bytes = \"D0 07 10 A0 3F FF FF 00 C8 D0 07 10 D0 07 3F 77\"\n";
const uint64_t SECTORS_2000 = 2000ull * 16 * 63;
const std::string EBIOS_2000 = fn48("0002", "0001EC300h=2016000 (1.0 GB)") +
                               fn48_chs(2000, 16, 63) + DMA_WARNING +
                               ebios_counts(2000, 16, 63, 2016000);

// The fn 08h answer of a drive whose table agrees with CHS 1024/16/63 (504 MB, one hidden).
const std::string EBIOS_504 = fn48("0002", "0000FC000h=1032192 (529 MB)") + fn48_chs(1024, 16, 63) +
                              DMA_WARNING + ebios_counts(1024, 16, 63, 1032192);

TEST(GeometryReport, ParameterTableAgainstFunction8) {
    check_cases({
        {"translated table, every cylinder reported (2 GiB as 520/128/63)", 4194304,
         "cylinders_hidden = 0\n", "", 0,
         drive_line() + fn08(519, 63, 63, 1) + EBIOS_YES +
             fn48("0002", "000400000h=4194304 (2.1 GB)") + fn48_chs(4161, 16, 63) + DMA_WARNING +
             ebios_counts(4161, 16, 63, 4194304) + heads_with_bits(127) + good_heads(128) +
             good_cylinders(520) + dpt_shows(520, 128, 63) + revised(519, 127, 63) +
             per_cylinder(8064),
         ""},
        {"Type 3 BIOS, 1524 cylinders and 16 heads", TYPE3_1524_SECTORS, TYPE3_1524, "", 0,
         drive_line() + fn08(499, 15, 63, 1) + EBIOS_NO + heads_with_bits(15) + good_heads(16) +
             type3_detected(1523) + good_cylinders(1524) + dpt_shows(1524, 16, 63) +
             revised(1523, 15, 63) + TYPE3_NOTE + per_cylinder(1008),
         ""},
        {"Type 3 BIOS hiding its last cylinder", TYPE3_1524_SECTORS,
         "translation = \"type3\"\nphysical = \"1524/16/63\"\nebios = false\n", "", 0,
         drive_line() + fn08(498, 15, 63, 1) + EBIOS_NO + heads_with_bits(15) + good_heads(16) +
             GROWN + dpt_shows(1524, 16, 63) + revised(1523, 15, 63) + TYPE3_NOTE +
             per_cylinder(1008),
         ""},
        {"standard table, last cylinder hidden (504 MB)", 1032192, "", "", 0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES + EBIOS_504 + heads_no_bits(15) +
             good_heads(16) + GROWN + dpt_shows(1024, 16, 63) + revised(1023, 15, 63) +
             per_cylinder(1008),
         ""},
        {"table of 1025 cylinders against maximum cylinder 1023", 1032192,
         "geometry = \"1024/16/63\"\ncylinders_hidden = 0\nebios = false\n"
         "dpt_bytes = \"01 04 10 00 00 FF FF 00 C8 00 00 00 01 04 3F 00\"\n",
         "", 0,
         drive_line() + fn08(1023, 15, 63, 0) + EBIOS_NO + heads_no_bits(15) + good_heads(16) +
             NOT_GROWN + dpt_shows(1025, 16, 63) + per_cylinder(1008),
         ""},
        {"Type 3 table of 4097 cylinders against maximum cylinder 4095", 4096ull * 16 * 63,
         "translation = \"type3\"\nphysical = \"4096/16/63\"\ncylinders_hidden = 0\n"
         "ebios = false\ndpt_bytes = \"01 10 10 00 00 FF FF 00 C8 00 00 00 01 10 3F 00\"\n",
         "", 0,
         drive_line() + fn08(1023, 15, 63, 3) + EBIOS_NO + heads_with_bits(15) + good_heads(16) +
             NOT_GROWN + dpt_shows(4097, 16, 63) + revised(4095, 15, 63) + TYPE3_NOTE +
             per_cylinder(1008),
         ""},
        {"heads byte 0 is 256 heads, fn 08h DH FFh", 1024ull * 256 * 63,
         "fn08_cx = 0xFEFF\nfn08_dx = 0xFF01\nebios = false\n"
         "dpt_bytes = \"00 04 00 00 00 FF FF 00 C8 00 00 00 00 04 3F 00\"\n",
         "", 0,
         drive_line() + fn08(1022, 63, 63, 3) + EBIOS_NO + heads_with_bits(255) + good_heads(256) +
             GROWN + dpt_shows(1024, 256, 63) + revised(1023, 255, 63) + per_cylinder(16128),
         ""},
        {"translated table of 2000 cylinders, EBIOS present: no question", SECTORS_2000, TABLE_2000,
         "", 0,
         drive_line() + fn08(1023, 15, 63, 0) + EBIOS_YES + EBIOS_2000 + heads_no_bits(15) +
             good_heads(16) + cylinders_warning(1023, 2000) + EBIOS_USES_DPT +
             dpt_shows(2000, 16, 63) + revised(1999, 15, 63) + TYPE3_NOTE + per_cylinder(1008),
         ""},
        {"with a table the EBIOS geometry is not used", 1032192,
         "ebios_geometry = \"3000/16/63\"\n", "", 0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES +
             fn48("0002", "0000FC000h=1032192 (529 MB)") + fn48_chs(3000, 16, 63) + DMA_WARNING +
             ebios_counts(3000, 16, 63, 1032192) + heads_no_bits(15) + good_heads(16) + GROWN +
             dpt_shows(1024, 16, 63) + revised(1023, 15, 63) + per_cylinder(1008),
         ""},
    });
}

TEST(GeometryReport, BelievingTheTableOrNot) {
    const std::string table_2000_no_ebios = drive_line() + fn08(1023, 15, 63, 0) + EBIOS_NO +
                                            heads_no_bits(15) + good_heads(16) +
                                            cylinders_warning(1023, 2000) + EITHER_WRONG;
    const std::string sectors_17 = drive_line() + fn08(1022, 15, 63, 0) + EBIOS_NO +
                                   sectors_error(63, 17) + heads_no_bits(15) + good_heads(16) +
                                   cylinders_warning(1022, 1024) + EITHER_WRONG;
    check_cases({
        {"translated table of 2000 cylinders without EBIOS, believed", SECTORS_2000,
         TABLE_2000 + "ebios = false\n", "y", 0,
         table_2000_no_ebios + asked(Q_BELIEVE_Y, 'y') + dpt_shows(2000, 16, 63) +
             revised(1999, 15, 63) + TYPE3_NOTE + per_cylinder(1008),
         echoed(Q_BELIEVE_Y, 'y')},
        {"translated table of 2000 cylinders without EBIOS, not believed", SECTORS_2000,
         TABLE_2000 + "ebios = false\n", "n", 0,
         table_2000_no_ebios + asked(Q_BELIEVE_Y, 'n') + dpt_shows(2000, 16, 63) +
             per_cylinder(1008),
         echoed(Q_BELIEVE_Y, 'n')},
        {"sectors disagree under DOS 7, not believed", 1032192, SECTORS_17_TABLE, "n", 0,
         sectors_17 + asked(Q_BELIEVE_N, 'n') + dpt_shows(1024, 16, 17) + per_cylinder(1008),
         echoed(Q_BELIEVE_N, 'n')},
        {"sectors disagree under DOS 7, believed", 1032192, SECTORS_17_TABLE, "y", 0,
         sectors_17 + asked(Q_BELIEVE_N, 'y') + dpt_shows(1024, 16, 17) + revised(1023, 15, 17) +
             per_cylinder(272),
         echoed(Q_BELIEVE_N, 'y')},
        {"sectors disagree under an OS/2 DOS box, believed", 1032192, SECTORS_17_TABLE, "Y", 0,
         sectors_17 + asked(Q_BELIEVE_Y, 'Y') + dpt_shows(1024, 16, 17) + revised(1023, 15, 17) +
             per_cylinder(272),
         echoed(Q_BELIEVE_Y, 'Y'), "20.30"},
        {"sectors disagree, no answer at the end of the input: N", 1032192, SECTORS_17_TABLE, "", 0,
         sectors_17 + asked(Q_BELIEVE_N, 'N') + dpt_shows(1024, 16, 17) + per_cylinder(1008),
         echoed(Q_BELIEVE_N, 'N')},
    });
}

TEST(GeometryReport, Type3Question) {
    // A Type 3 BIOS whose table shows 15 heads: the extra bit is a cylinder bit, the heads
    // disagree, and when the table is not believed the extra bit is put to the user.
    const std::string wrong_heads =
        TYPE3_1524 + "dpt_bytes = \"F4 05 0F 00 00 FF FF 00 C8 00 00 00 F4 05 3F 00\"\n";
    const std::string wrong_heads_report = drive_line() + fn08(499, 15, 63, 1) + EBIOS_NO +
                                           heads_error(15, 15) + type3_detected(1523) +
                                           good_cylinders(1524) + EITHER_WRONG;
    const std::string readings_1524 = type3_readings(false, "500/80/63", "1524/16/63");

    const std::string without_table = TYPE3_1524 + "dpt = \"none\"\n";
    const std::string no_table_report = drive_line() + fn08(499, 15, 63, 1) + EBIOS_NO + NO_DPT +
                                        type3_readings(true, "500/80/63", "1524/16/63");
    const std::string with_ebios =
        "translation = \"type3\"\nphysical = \"1524/16/63\"\n"
        "cylinders_hidden = 0\ndpt = \"none\"\n";
    const std::string with_ebios_report = drive_line() + fn08(499, 15, 63, 1) + EBIOS_YES +
                                          fn48("0002", "0001770C0h=1536192 (787 MB)") +
                                          fn48_chs(1524, 16, 63) + DMA_WARNING +
                                          ebios_counts(1524, 16, 63, 1536192) + NO_DPT +
                                          type3_readings(true, "500/80/63", "1524/16/63");

    check_cases({
        {"table with wrong heads, believed", TYPE3_1524_SECTORS, wrong_heads, "y", 0,
         wrong_heads_report + asked(Q_BELIEVE_N, 'y') + dpt_shows(1524, 15, 63) +
             revised(1523, 14, 63) + TYPE3_NOTE + per_cylinder(945),
         echoed(Q_BELIEVE_N, 'y')},
        {"table with wrong heads, not believed, Type 3", TYPE3_1524_SECTORS, wrong_heads, "ny", 0,
         wrong_heads_report + asked(Q_BELIEVE_N, 'n') + readings_1524 + asked(Q_TYPE3, 'y') +
             corrected(63, 15, 1523) + dpt_shows(1524, 15, 63) + revised(1523, 15, 63) +
             TYPE3_NOTE + per_cylinder(1008),
         echoed(Q_BELIEVE_N, 'n') + echoed(Q_TYPE3, 'y')},
        {"table with wrong heads, not believed, not Type 3", TYPE3_1524_SECTORS, wrong_heads, "nn",
         0,
         wrong_heads_report + asked(Q_BELIEVE_N, 'n') + readings_1524 + asked(Q_TYPE3, 'n') +
             corrected(63, 79, 499) + dpt_shows(1524, 15, 63) + revised(499, 79, 63) +
             per_cylinder(5040),
         echoed(Q_BELIEVE_N, 'n') + echoed(Q_TYPE3, 'n')},
        {"no table, no EBIOS, Type 3", TYPE3_1524_SECTORS, without_table, "y", 0,
         no_table_report + asked(Q_TYPE3, 'y') + corrected(63, 15, 1523) + no_table() + "\n" +
             TYPE3_NOTE + per_cylinder(1008),
         echoed(Q_TYPE3, 'y')},
        {"no table, no EBIOS, not Type 3", TYPE3_1524_SECTORS, without_table, "n", 0,
         no_table_report + asked(Q_TYPE3, 'n') + corrected(63, 79, 499) + no_table() + "\n" +
             per_cylinder(5040),
         echoed(Q_TYPE3, 'n')},
        {"no table, EBIOS, Type 3: EBIOS agrees", TYPE3_1524_SECTORS, with_ebios, "Y", 0,
         with_ebios_report + asked(Q_TYPE3, 'Y') + corrected(63, 15, 1523) + no_table() +
             EBIOS_SAME + TYPE3_NOTE + per_cylinder(1008),
         echoed(Q_TYPE3, 'Y')},
        {"no table, EBIOS, not Type 3: EBIOS disagrees", TYPE3_1524_SECTORS, with_ebios, "N", 0,
         with_ebios_report + asked(Q_TYPE3, 'N') + corrected(63, 79, 499) + no_table() +
             EBIOS_AVAILABLE + ebios_inconsistent(499, 79, 63, 1523, 15, 63) + per_cylinder(5040),
         echoed(Q_TYPE3, 'N')},
        {"no table, 255 heads: the extra bits read both ways", 8421840,
         "dpt = \"none\"\nebios_geometry = \"524/255/63\"\n", "n", 0,
         drive_line() + fn08(522, 62, 63, 3) + EBIOS_YES +
             fn48("0002", "0008081D0h=8421840 (4.3 GB)") + fn48_chs(524, 255, 63) + DMA_WARNING +
             ebios_counts(524, 255, 63, 8421840) + NO_DPT +
             type3_readings(true, "523/255/63", "3595/63/63") + asked(Q_TYPE3, 'n') +
             corrected(63, 254, 522) + no_table() + EBIOS_AVAILABLE +
             ebios_revises(522, 523, 254, 63) + per_cylinder(16065),
         echoed(Q_TYPE3, 'n')},
    });
}

TEST(GeometryReport, NoTableReconciledWithEbios) {
    const std::string limited = "geometry = \"1024/16/63\"\ndpt = \"none\"\n";
    check_cases({
        {"no table, no EBIOS, no extra bits", 40960, "dpt = \"none\"\nebios = false\n", "", 0,
         drive_line() + fn08(38, 15, 63, 0) + EBIOS_NO + NO_DPT + no_table() + "\n" +
             per_cylinder(1008),
         ""},
        {"no table, EBIOS the same as fn 08h", 1032192,
         "geometry = \"1024/16/63\"\ncylinders_hidden = 0\ndpt = \"none\"\n", "", 0,
         drive_line() + fn08(1023, 15, 63, 0) + EBIOS_YES + EBIOS_504 + NO_DPT + no_table() +
             EBIOS_SAME + per_cylinder(1008),
         ""},
        {"no table, EBIOS agrees and revises the maximum cylinder", SECTORS_2000,
         limited + "physical = \"2000/16/63\"\n", "", 0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES + EBIOS_2000 + NO_DPT + no_table() +
             EBIOS_AVAILABLE + ebios_revises(1022, 1999, 15, 63) + TYPE3_NOTE + per_cylinder(1008),
         ""},
        {"no table, EBIOS of 32768 cylinders still fits", SECTORS_2000,
         limited + "ebios_geometry = \"32768/16/63\"\nebios_chs_valid = true\n", "", 0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES +
             fn48("0002", "0001EC300h=2016000 (1.0 GB)") + fn48_chs(32768, 16, 63) + DMA_WARNING +
             ebios_counts(32768, 16, 63, 2016000) + NO_DPT + no_table() + EBIOS_AVAILABLE +
             ebios_revises(1022, 32767, 15, 63) + per_cylinder(1008),
         ""},
        {"no table, EBIOS of 32769 cylinders does not fit", SECTORS_2000,
         limited + "ebios_geometry = \"32769/16/63\"\nebios_chs_valid = true\n", "", 0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES +
             fn48("0002", "0001EC300h=2016000 (1.0 GB)") + fn48_chs(32769, 16, 63) + DMA_WARNING +
             ebios_counts(32769, 16, 63, 2016000) + NO_DPT + no_table() + EBIOS_AVAILABLE +
             ebios_inconsistent(1022, 15, 63, 32768, 15, 63) + per_cylinder(1008),
         ""},
        {"no table, EBIOS with fewer cylinders than fn 08h", SECTORS_2000,
         limited + "ebios_geometry = \"1000/16/63\"\n", "", 0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES +
             fn48("0002", "0001EC300h=2016000 (1.0 GB)") + fn48_chs(1000, 16, 63) + DMA_WARNING +
             ebios_counts(1000, 16, 63, 2016000) + NO_DPT + no_table() + EBIOS_AVAILABLE +
             ebios_inconsistent(1022, 15, 63, 999, 15, 63) + per_cylinder(1008),
         ""},
        // Below 16065 sectors the assumed 255 heads and 63 sectors leave no whole cylinder:
        // fn 48h gives a zero count, which is an error, and no EBIOS geometry is used.
        {"EBIOS without C/H/S on a drive of less than one assumed cylinder", 10080,
         "dpt = \"none\"\nebios_chs_valid = false\n", "", 0,
         drive_line() + fn08(8, 15, 63, 0) + EBIOS_YES + fn48("0000", "000002760h=10080 (5 MB)") +
             "bytes/sect=512.\n" + DMA_WARNING +
             "Warning: EBIOS Int 13h / Fn 48h couldn't get C/H/S info.\n"
             "Assuming C/H/S = 0/254/63\n"
             "ERROR: Int 13H, Fn 48h (EBIOS get disk params) returned error code 0\n" +
             NO_DPT + no_table() + "\n" + per_cylinder(1008),
         ""},
    });
}

TEST(GeometryReport, EbiosFlagsAndLimits) {
    const std::string small = drive_line() + fn08(38, 15, 63, 0) + EBIOS_YES;
    const std::string small_total = "00000A000h=40960 (21 MB)";
    const std::string small_rest = ebios_counts(40, 16, 63, 40960) + heads_no_bits(15) +
                                   good_heads(16) + GROWN + dpt_shows(40, 16, 63) +
                                   revised(39, 15, 63) + per_cylinder(1008);
    check_cases({
        {"EBIOS that handles DMA boundaries", 40960, "ebios_dma_boundary = true\n", "", 0,
         small + fn48("0003", small_total) + fn48_chs(40, 16, 63) + small_rest, ""},
        {"removable drive with change line", 40960, "removable = true\n", "", 0,
         small + fn48("0016", small_total) + fn48_chs(40, 16, 63) + DMA_WARNING +
             "Note: this is a removable-media drive.\n" + small_rest,
         ""},
        {"removable drive without change line", 40960, "removable = true\nchangeline = false\n", "",
         0,
         small + fn48("0006", small_total) + fn48_chs(40, 16, 63) + DMA_WARNING +
             "Warning: this is a removable-media drive, but with no change-line support.\n" +
             small_rest,
         ""},
        {"removable drive without media", 40960, "removable = true\nmedia = false\n", "", 1,
         small + fn48("0056", small_total) + fn48_chs(40, 16, 63) + DMA_WARNING +
             "Note: this is a removable-media drive.\n"
             "Error: there is no media in the drive!  Aborting...\n",
         ""},
        {"removable drive without change line or media", 40960,
         "removable = true\nchangeline = false\nmedia = false\n", "", 1,
         small + fn48("0046", small_total) + fn48_chs(40, 16, 63) + DMA_WARNING +
             "Warning: this is a removable-media drive, but with no change-line support.\n"
             "Error: there is no media in the drive!  Aborting...\n",
         ""},
        {"4096-byte sectors", 262144, "sector_size = 4096\n", "", 2,
         drive_line() + fn08(258, 15, 63, 0) + EBIOS_YES + fn48("0002", "000040000h") +
             fn48_chs(260, 16, 63, 4096) + DMA_WARNING + huge_geometry(16, 63, 4096, "000040000h"),
         "", "", 4096},
        {"2048-byte sectors", 262144, "sector_size = 2048\n", "", 2,
         drive_line() + fn08(258, 15, 63, 0) + EBIOS_YES + fn48("0002", "000040000h") +
             fn48_chs(260, 16, 63, 2048) + DMA_WARNING + huge_geometry(16, 63, 2048, "000040000h"),
         "", "", 2048},
        {"EBIOS version 20h counts as none", 40960, "ebios_version = 0x20\n", "", 0,
         drive_line() + fn08(38, 15, 63, 0) + EBIOS_NO + heads_no_bits(15) + good_heads(16) +
             GROWN + dpt_shows(40, 16, 63) + revised(39, 15, 63) + per_cylinder(1008),
         ""},
        {"EBIOS version 21h is enough", 40960, "ebios_version = 0x21\n", "", 0,
         small + fn48("0002", small_total) + fn48_chs(40, 16, 63) + DMA_WARNING + small_rest, ""},
    });
}

// The edge cases of Parts 3.2 and 3.3 that only the keys for a BIOS's quirks can set up: 256
// heads given as such, the raw answers of fn 41h and 48h, zero counts from fn 48h.
TEST(GeometryReport, EdgeCasesFromTheQuirkKeys) {
    const std::string small = drive_line() + fn08(38, 15, 63, 0);
    const std::string small_total = "00000A000h=40960 (21 MB)";
    const std::string small_rest = heads_no_bits(15) + good_heads(16) + GROWN +
                                   dpt_shows(40, 16, 63) + revised(39, 15, 63) + per_cylinder(1008);
    const std::string limited =
        "geometry = \"1024/16/63\"\ndpt = \"none\"\nebios_chs_valid = true\n";
    const std::string fn48_zero_error =
        "ERROR: Int 13H, Fn 48h (EBIOS get disk params) returned error code 0\n";
    check_cases({
        // The parameter table: a heads byte of 0 reads as 256 heads and agrees with DH FFh.
        {"256 heads: the table's heads byte 0 against fn 08h DH FFh", 1024ull * 256 * 63,
         "geometry = \"1024/256/63\"\nebios = false\n", "", 0,
         drive_line() + fn08(1022, 63, 63, 3) + EBIOS_NO + heads_with_bits(255) + good_heads(256) +
             GROWN + dpt_shows(1024, 256, 63) + revised(1023, 255, 63) + per_cylinder(16128),
         ""},
        // The EBIOS probe wants BX AA55h and CX bit 0; anything else is no EBIOS.
        {"fn 41h with CX bit 0 clear means no EBIOS", 40960, "fn41_cx = 0x0006\n", "", 0,
         small + EBIOS_NO + small_rest, ""},
        {"fn 41h with BX other than AA55h means no EBIOS", 40960, "fn41_bx = 0x55AA\n", "", 0,
         small + EBIOS_NO + small_rest, ""},
        {"fn 41h with CX bit 0 alone is enough", 40960, "fn41_cx = 0x0001\nfn41_bx = 0xAA55\n", "",
         0,
         small + EBIOS_YES + fn48("0002", small_total) + fn48_chs(40, 16, 63) + DMA_WARNING +
             ebios_counts(40, 16, 63, 40960) + small_rest,
         ""},
        // fn 48h's flags: bit 6 (no media) counts only with bit 2 (removable).
        {"fn 48h flags bit 6 without bit 2 has no effect", 40960, "fn48_flags = 0x0042\n", "", 0,
         small + EBIOS_YES + fn48("0042", small_total) + fn48_chs(40, 16, 63) + DMA_WARNING +
             ebios_counts(40, 16, 63, 40960) + small_rest,
         ""},
        {"fn 48h flags bits 2 and 6 end the run", 40960, "fn48_flags = 0x0047\n", "", 1,
         small + EBIOS_YES + fn48("0047", small_total) + fn48_chs(40, 16, 63) +
             "Warning: this is a removable-media drive, but with no change-line support.\n"
             "Error: there is no media in the drive!  Aborting...\n",
         ""},
        // The examination: a zero count from fn 48h is an error, and no EBIOS geometry is
        // there to reconcile fn 08h with.
        {"fn 48h reports zero cylinders", 1032192, limited + "ebios_geometry = \"0/16/63\"\n", "",
         0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES +
             fn48("0002", "0000FC000h=1032192 (529 MB)") + fn48_chs(0, 16, 63) + DMA_WARNING +
             fn48_zero_error + NO_DPT + no_table() + "\n" + per_cylinder(1008),
         ""},
        {"fn 48h reports zero heads", 1032192, limited + "ebios_geometry = \"1024/0/63\"\n", "", 0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES +
             fn48("0002", "0000FC000h=1032192 (529 MB)") + fn48_chs(1024, 0, 63) + DMA_WARNING +
             fn48_zero_error + NO_DPT + no_table() + "\n" + per_cylinder(1008),
         ""},
        {"fn 48h reports zero sectors per track", 1032192,
         limited + "ebios_geometry = \"1024/16/0\"\n", "", 0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES +
             fn48("0002", "0000FC000h=1032192 (529 MB)") + fn48_chs(1024, 16, 0) + DMA_WARNING +
             fn48_zero_error + NO_DPT + no_table() + "\n" + per_cylinder(1008),
         ""},
        // The same geometry with its counts reconciles: the hidden cylinder comes back.
        {"fn 48h reports the counts", 1032192, limited + "ebios_geometry = \"1024/16/63\"\n", "", 0,
         drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES + EBIOS_504 + NO_DPT + no_table() +
             EBIOS_AVAILABLE + ebios_revises(1022, 1023, 15, 63) + per_cylinder(1008),
         ""},
    });
}

// The second drive's table is behind vector 46h; a third drive has none.
TEST(GeometryReport, SecondAndThirdDrive) {
    temp_dir dir;
    e2e::make_image(dir.file("a.img"), 1032192);
    e2e::make_image(dir.file("b.img"), 40960);
    e2e::make_image(dir.file("c.img"), 40960);
    e2e::write_file(dir.file("m.toml"),
                    "[drive.80]\nimage = \"a.img\"\n[drive.81]\nimage = \"b.img\"\n"
                    "[drive.82]\nimage = \"c.img\"\n");
    run_options o;
    o.env["TABULYNX_MACHINE"] = dir.file("m.toml");
    const std::string small_ebios = EBIOS_YES + fn48("0002", "00000A000h=40960 (21 MB)") +
                                    fn48_chs(40, 16, 63) + DMA_WARNING +
                                    ebios_counts(40, 16, 63, 40960);

    run_result r = run_tabulynx({"81"}, o);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(geometry_part(r.out, r.code), drive_line("81") + fn08(38, 15, 63, 0) + small_ebios +
                                                heads_no_bits(15) + good_heads(16) + GROWN +
                                                dpt_shows(40, 16, 63, "81") + revised(39, 15, 63) +
                                                per_cylinder(1008));

    r = run_tabulynx({"82"}, o);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(geometry_part(r.out, r.code), drive_line("82") + fn08(38, 15, 63, 0) + small_ebios +
                                                NO_DPT + no_table("82") + EBIOS_AVAILABLE +
                                                ebios_revises(38, 39, 15, 63) + per_cylinder(1008));
}

// ---- Images attached alone, as a real BIOS (SeaBIOS) reports them ---------------------------

struct reference_case {
    uint64_t sectors;
    std::string report;
};

TEST(GeometryReport, ImagesAttachedAloneAgreeWithTheReferenceBios) {
    const reference_case cases[] = {
        // 20 MiB: 40/16/63 untranslated, standard table; fn 08h 38/15/63.
        {40960, drive_line() + fn08(38, 15, 63, 0) + EBIOS_YES +
                    fn48("0002", "00000A000h=40960 (21 MB)") + fn48_chs(40, 16, 63) + DMA_WARNING +
                    ebios_counts(40, 16, 63, 40960) + heads_no_bits(15) + good_heads(16) + GROWN +
                    dpt_shows(40, 16, 63) + revised(39, 15, 63) + per_cylinder(1008)},
        // 1033200 sectors: 1025/16/63 clipped to 1024/16/63, translated table.
        {1033200, drive_line() + fn08(1022, 15, 63, 0) + EBIOS_YES +
                      fn48("0002", "0000FC3F0h=1033200 (529 MB)") + fn48_chs(1025, 16, 63) +
                      DMA_WARNING + ebios_counts(1025, 16, 63, 1033200) + heads_no_bits(15) +
                      good_heads(16) + GROWN + dpt_shows(1024, 16, 63) + revised(1023, 15, 63) +
                      per_cylinder(1008)},
        // 600 MiB: LBA-assisted 609/32/63; fn 08h 607/31/63.
        {1228800, drive_line() + fn08(607, 31, 63, 0) + EBIOS_YES +
                      fn48("0002", "00012C000h=1228800 (629 MB)") + fn48_chs(1219, 16, 63) +
                      DMA_WARNING + ebios_counts(1219, 16, 63, 1228800) + heads_no_bits(31) +
                      good_heads(32) + GROWN + dpt_shows(609, 32, 63) + revised(608, 31, 63) +
                      per_cylinder(2016)},
        // 2 GiB: 520/128/63; fn 08h CX 06BFh DX 7F01h, the extra bit a head bit.
        {4194304, drive_line() + fn08(518, 63, 63, 1) + EBIOS_YES +
                      fn48("0002", "000400000h=4194304 (2.1 GB)") + fn48_chs(4161, 16, 63) +
                      DMA_WARNING + ebios_counts(4161, 16, 63, 4194304) + heads_with_bits(127) +
                      good_heads(128) + GROWN + dpt_shows(520, 128, 63) + revised(519, 127, 63) +
                      per_cylinder(8064)},
        // 16514064: 1024/255/63; EBIOS still gives C/H/S.
        {16514064, drive_line() + fn08(1022, 62, 63, 3) + EBIOS_YES +
                       fn48("0002", "000FBFC10h=16514064 (8.5 GB)") + fn48_chs(16383, 16, 63) +
                       DMA_WARNING + ebios_counts(16383, 16, 63, 16514064) + heads_with_bits(254) +
                       good_heads(255) + GROWN + dpt_shows(1024, 255, 63) + revised(1023, 254, 63) +
                       per_cylinder(16065)},
        // 80 GB: EBIOS without C/H/S, so 255 heads and 63 sectors are assumed.
        {156301488,
         drive_line() + fn08(1022, 62, 63, 3) + EBIOS_YES +
             fn48("0000", "00950F8B0h=156301488 (80.0 GB)") + "bytes/sect=512.\n" + DMA_WARNING +
             "Warning: EBIOS Int 13h / Fn 48h couldn't get C/H/S info.\n"
             "Assuming C/H/S = 9729/254/63\n" +
             ebios_counts(9729, 255, 63, 156301488) + heads_with_bits(254) + good_heads(255) +
             GROWN + dpt_shows(1024, 255, 63) + revised(1023, 254, 63) + per_cylinder(16065)},
    };
    for (const reference_case& k : cases) {
        temp_dir dir;
        e2e::make_image(dir.file("d.img"), k.sectors);
        run_options o;
        o.env["TABULYNX_DRIVE_80"] = dir.file("d.img");
        run_result r = run_tabulynx({"80"}, o);
        EXPECT_EQ(r.code, 0) << k.sectors;
        EXPECT_EQ(geometry_part(r.out, r.code), k.report) << k.sectors;
        EXPECT_EQ(r.err, "") << k.sectors;  // nothing asked
    }
}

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
        // 2 TiB: more than 32 bits of sectors, so no decimal count and no size.
        {4294967296ull, "sect/drive=100000000h,\n"},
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

// More than 2^32 sectors is a geometry the tool cannot handle.
TEST(GeometryReport, TwoTebibytesEndTheRun) {
    temp_dir dir;
    e2e::make_image(dir.file("d.img"), 4294967296ull);
    run_options o;
    o.env["TABULYNX_DRIVE_80"] = dir.file("d.img");
    run_result r = run_tabulynx({"80"}, o);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(geometry_part(r.out, r.code),
              drive_line() + fn08(1022, 62, 63, 3) + EBIOS_YES + fn48("0000", "100000000h") +
                  "bytes/sect=512.\n" + DMA_WARNING + huge_geometry(255, 63, 512, "100000000h"));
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
        {"geometry-4k-sectors.toml", 262144, 4096, "", 2,
         huge_geometry(16, 63, 4096, "000040000h")},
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
