// A long chain of logical drives, one per cylinder, reaching past cylinder 2047: the whole
// walk report, the whole saved file, the comparison of that file with the drive, and one
// sector read per table. Every line expected here is worked out from the report and file
// rules for this layout, table by table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;

const unsigned HEADS = 255, SECTORS = 63, PER_CYL = HEADS * SECTORS;

// Logical drive k (1 to LOGICAL_DRIVES) and its extended table lie on cylinder k: the table
// at head 0, sector 1, the drive from head 1 to the end of the cylinder, and a link to the
// table on cylinder k + 1. Cylinders above 1023 are stored cut to their low ten bits, so the
// chain passes the stored cylinders 1022, 1023 and 0 twice, at 1022-1024 and 2046-2048.
const unsigned LOGICAL_DRIVES = 2050;
const unsigned DISK_CYLINDERS = LOGICAL_DRIVES + 1;
const unsigned TABLES = LOGICAL_DRIVES + 1;

// Such a disk is larger than 1024 x 255 x 63 sectors: the BIOS translates it to 1024/255/63
// (fn 08h hides one cylinder), and the parameter table's one more cylinder is taken.
const unsigned MAX_TRACK = 1023, MAX_HEAD = 254, MAX_SECTOR = 63;

const uint8_t DISK_SIGNATURE[4] = {0x4C, 0x59, 0x4E, 0x58};

struct entry_s {
    uint8_t sys_ind;
    unsigned begin_c, begin_h;  // true begin; sector 1
    unsigned end_c;             // true end: head 254, sector 63
    uint32_t relative_sect, number_of_sect;
    uint32_t absolute_start;
};

// A packed triple as the table stores it: the cylinder cut to ten bits.
void put_triple(uint8_t* p, unsigned c, unsigned h, unsigned s) {
    c &= 0x3FF;
    p[0] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(((c >> 2) & 0xC0) | s);
    p[2] = static_cast<uint8_t>(c);
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> entry_bytes(const entry_s& e, unsigned stored_end_c) {
    std::vector<uint8_t> b(16, 0);
    put_triple(&b[1], e.begin_c, e.begin_h, 1);
    b[4] = e.sys_ind;
    put_triple(&b[5], stored_end_c, MAX_HEAD, SECTORS);
    put_le32(&b[8], e.relative_sect);
    put_le32(&b[12], e.number_of_sect);
    return b;
}

// The entries of table t (0 for the Master Boot Record, else the table on cylinder t).
std::vector<entry_s> entries_of(unsigned t) {
    if (t == 0) {
        unsigned last = DISK_CYLINDERS - 1;
        return {{0x05, 1, 0, last, PER_CYL, last * PER_CYL, PER_CYL}};
    }
    std::vector<entry_s> e = {{0x83, t, 1, t, SECTORS, PER_CYL - SECTORS, t * PER_CYL + SECTORS}};
    if (t < LOGICAL_DRIVES)
        e.push_back({0x05, t + 1, 0, t + 1, t * PER_CYL, PER_CYL, (t + 1) * PER_CYL});
    return e;
}

// The Master Boot Record's extended entry ends past cylinder 1023: stored as 1023/254/63.
unsigned stored_end_cylinder(unsigned t, const entry_s& e) {
    return t == 0 && e.end_c > 1023 ? 1023 : e.end_c;
}

std::vector<uint8_t> sector_of(unsigned t) {
    std::vector<uint8_t> s(512, 0);
    if (t == 0)
        std::copy(DISK_SIGNATURE, DISK_SIGNATURE + 4, s.begin() + 0x1B8);
    std::vector<entry_s> entries = entries_of(t);
    for (size_t k = 0; k < entries.size(); k++) {
        std::vector<uint8_t> b = entry_bytes(entries[k], stored_end_cylinder(t, entries[k]));
        std::copy(b.begin(), b.end(), s.begin() + 446 + 16 * static_cast<long>(k));
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

std::string hex_line(const std::vector<uint8_t>& b) {
    std::string line;
    for (int i = 0; i < 16; i++) {
        line += format("%02X", b[static_cast<size_t>(i)]);
        line += i == 15 ? "\n" : (i == 0 || i == 3 || i == 4 || i == 7 || i == 11) ? "  " : " ";
    }
    return line;
}

// The styles a stored begin triple, cut from the true cylinder c to ten bits with the true
// head and sector, is recognised as: always MS, and PowerQuest or V-Comm where the cut
// cylinder is 1023 or 1022. The IBM test needs sector 63, which no begin here has.
std::string begin_styles(unsigned c) {
    std::string styles = " MS";
    if ((c & 0x3FF) == 1023)
        styles += "/PowerQuest";
    if ((c & 0x3FF) == 1022)
        styles += "/V-Comm";
    return styles + "-style";
}

// The report of one entry: types 05h and 83h, stored triples exact up to cylinder 1023 and
// cut to ten bits above it; the Master Boot Record's end stored as 1023/254/63.
std::string entry_report(unsigned t, const entry_s& e) {
    unsigned stored_end = stored_end_cylinder(t, e);
    std::string r = hex_line(entry_bytes(e, stored_end));
    r += format(" BootInd=00  SysInd=%02X='%s'\n", e.sys_ind,
                e.sys_ind == 0x05 ? "Extd" : "Linux ext2fs");
    r += format("  begin: C=%u H=%u S=1  LBA=%u=%08Xh", e.begin_c & 0x3FF, e.begin_h,
                e.relative_sect, e.relative_sect);
    if (e.begin_c <= 1023)
        r += "  (CHS & LBA are consistent)\n";
    else
        r += format(
            " -> true C/H/S=%u/%u/1\n"
            "         Note: Stored start CHS is%s large drive placeholder.\n",
            e.begin_c, e.begin_h, begin_styles(e.begin_c).c_str());
    unsigned megabytes = (e.number_of_sect + 1024) >> 11;
    r += format("    end: C=%u H=254 S=63  size=%u (%u MB)", stored_end & 0x3FF, e.number_of_sect,
                megabytes);
    if (e.end_c <= 1023)
        r += "  (size & CHS are consistent)\n";
    else
        r += format(
            " -> true C/H/S=%u/254/63\n"
            "         Note: Stored end CHS is %s-style large drive placeholder.\n",
            e.end_c, stored_end == 1023 && t == 0 ? "PowerQuest" : "MS");
    return r;
}

const std::string CAPTION_1 = "    Beg_CHS_  Sys End_CHS_\n";
const std::string CAPTION_2 = "__  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______\n";

// What the walk prints for table t. The largest end cylinder, head and sector of every
// table agree with the drive's (at most 1023, 254, 63; the Master Boot Record's is 1023),
// so the closing checks print nothing.
std::string table_report(unsigned t) {
    std::string r = format("Partition table on track %u, at absolute logical sector (LBA) %u:\n", t,
                           t * PER_CYL);
    if (t == 0)
        r += "This is the first sector on the disk, i.e., the Master Boot Record (MBR).\n"
             "NT's \"disk signature\" is in the four bytes at offset 0x1b8: 4C 59 4E 58\n";
    r += CAPTION_1 + CAPTION_2;
    std::vector<entry_s> entries = entries_of(t);
    for (const entry_s& e : entries) r += entry_report(t, e);
    r += format(" AA55H    [%zu empty partition table slot(s) not shown]\n", 4 - entries.size());
    if (entries.back().sys_ind == 0x05) {
        const entry_s& link = entries.back();
        r += format(
            " *Extended partition is at track %u, head 0, sector 1,\n"
            "  relative logical sector %u, absolute logical sector %u\n",
            link.begin_c, link.relative_sect, link.absolute_start);
    }
    return r + "\n";
}

std::string walk_report() {
    std::string r;
    for (unsigned t = 0; t < TABLES; t++) r += table_report(t);
    return r +
           "Warning: no partition is \"active\" (bootable, BootInd=80H).  BIOS might\n"
           "display \"Operating System not found\" if you attempt to boot from this drive.\n";
}

// One sector block of the saved file.
std::string saved_block(unsigned t) {
    std::vector<uint8_t> s = sector_of(t);
    std::string b = format("sector=%u (c=%u, h=0, s=1)\n", t * PER_CYL, t);
    for (unsigned row = 0; row < 446; row += 24) {
        b += format("%03X  ", row);
        unsigned end = std::min(row + 24, 446u);
        for (unsigned i = row; i < end; i++) {
            b += format("%02X", s[i]);
            if (end - row == 24 && i == end - 1)
                break;
            b += " ";
        }
        if (row == 0x198)
            b += "  ;____ending_____";
        b += end - row == 24 ? "\n" : "      ;" + CAPTION_2;
    }
    std::vector<entry_s> entries = entries_of(t);
    for (unsigned k = 0; k < 4; k++) {
        b += format("%03X  ", 446 + 16 * k);
        for (unsigned i = 0; i < 16; i++) b += format("%02X ", s[446 + 16 * k + i]);
        b += ";";
        if (k < entries.size())
            b += entry_report(t, entries[k]);
        else
            b += hex_line(std::vector<uint8_t>(16, 0)) + "  (Unused partition table slot)\n";
    }
    return b + "1FE  55 AA\n\n";
}

class LongChain : public testing::Test {
   protected:
    void SetUp() override {
        image_ = dir_.file("chain.img");
        e2e::make_image(image_, static_cast<uint64_t>(DISK_CYLINDERS) * PER_CYL);
        for (unsigned t = 0; t < TABLES; t++)
            e2e::put_sector(image_, static_cast<uint64_t>(t) * PER_CYL, sector_of(t));
    }

    run_result run(const std::vector<std::string>& args) {
        run_options o;
        o.env["TABULYNX_DRIVE_80"] = image_;
        o.env["TABULYNX_COUNT_SECTORS"] = "1";
        o.timeout_seconds = 60;
        return e2e::run_tabulynx(args, o);
    }

    e2e::temp_dir dir_;
    std::string image_;
};

// The report after the geometry lines: from the first table on.
std::string walk_part(const std::string& out) {
    size_t at = out.find("Partition table on track 0,");
    return at == std::string::npos ? "" : out.substr(at);
}

// One sector a table, LBA 1, where a GPT header would lie, and the last sector, where the
// backup header of a GPT from an earlier layout would.
const std::string ONE_SECTOR_PER_TABLE =
    format("tabulynx: sectors read %u, written 0\n", TABLES + 2);

TEST_F(LongChain, ReportsEveryTableAndReadsEachOnce) {
    run_result r = run({"80"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("16065 sectors per cylinder\n\nPartition table on track 0,"),
              std::string::npos);
    std::string expected = walk_report();
    std::string got = walk_part(r.out);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected)
        << "first difference at byte "
        << std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first -
               got.begin();
    // Nothing is asked, and the drive is read once per table.
    EXPECT_EQ(r.err, ONE_SECTOR_PER_TABLE);
}

TEST_F(LongChain, SavesEveryTableAndFindsTheFileIdentical) {
    std::string saved = dir_.file("saved.txt");
    run_result s = run({"80", "-S" + saved});
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.err, ONE_SECTOR_PER_TABLE);
    EXPECT_TRUE(walk_part(s.out) == walk_report());

    std::string file = e2e::read_file(saved);
    std::string expected = format(
        "Drive = 80, MaxSector = %u, MaxHead = %u, MaxTrack = %u\n"
        "TotalSectors = %u (the drive's size by EBIOS Int 13h, Fn 48h)\n\n",
        MAX_SECTOR, MAX_HEAD, MAX_TRACK, DISK_CYLINDERS * PER_CYL);
    for (unsigned t = 0; t < TABLES; t++) expected += saved_block(t);
    const std::string head =
        "----SAVED HARD DISK PARTITION DATA----\nTABULYNX.EXE v.55 [31-Aug-04]";
    ASSERT_EQ(file.compare(0, head.size(), head), 0);
    size_t body = file.find("\n\nDrive = ");
    ASSERT_NE(body, std::string::npos);
    std::string got = file.substr(body + 2);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected)
        << "first difference at byte "
        << std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first -
               got.begin();

    run_result t = run({"80", "-T" + saved});
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.err, ONE_SECTOR_PER_TABLE);
    EXPECT_TRUE(walk_part(t.out) ==
                walk_report() +
                    format("dbg: Loaded file has MaxTrack=%u, MaxHead=%u, MaxSector=%u\n"
                           "Loaded partition data is identical to drive.\n",
                           MAX_TRACK, MAX_HEAD, MAX_SECTOR));
}

// One byte changed in the file's last table: the comparison tells.
TEST_F(LongChain, FindsAChangeInTheLastTable) {
    std::string saved = dir_.file("saved.txt");
    ASSERT_EQ(run({"80", "-S" + saved}).code, 0);
    std::string file = e2e::read_file(saved);
    size_t last = file.rfind("1BE  00 01 ");
    ASSERT_NE(last, std::string::npos);
    file.replace(last + 5, 2, "80");
    e2e::write_file(saved, file);
    run_result t = run({"80", "-T" + saved});
    EXPECT_NE(t.out.find("Loaded partition data is NOT identical to drive.\n"), std::string::npos);
}

}  // namespace
