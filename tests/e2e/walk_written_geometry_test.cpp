// Tables whose C/H/S values were written for another geometry than the BIOS's: parted's 4
// heads of 32 sectors on an image file, and the other common translations. One note names the
// geometry instead of the cylinder-boundary findings, the table is not damaged, and a save
// with nobody to answer keeps every table. A table that fits no one translation, or a drive
// that only CHS reaches, is judged as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "harness.h"
#include "walk_fixtures.h"

namespace {

using walk::count_of;
using walk::table_blocks;

const char* const BANNER = ">>>> Partition table appears to be damaged! <<<<\n";

// The note a table written for heads/sectors gets on a BIOS of bios_heads/bios_sectors.
std::string written_note(unsigned heads, unsigned sectors, unsigned bios_heads,
                         unsigned bios_sectors) {
    char text[300];
    snprintf(text, sizeof text,
             "Note: C/H/S values were written for a geometry of %u heads and %u sectors per "
             "track, not this BIOS's %u/%u: systems that boot by LBA read this disk; a CHS-only "
             "BIOS would not.\n",
             heads, sectors, bios_heads, bios_sectors);
    return text;
}

// The triple a partitioning tool stores for lba under heads/sectors: the position, or past
// cylinder 1023 the placeholder 1023/heads-1/sectors.
e2e::chs triple_for(uint32_t lba, unsigned heads, unsigned sectors) {
    unsigned c = lba / (heads * sectors);
    if (c > 1023)
        return {1023, heads - 1, sectors};
    return {c, lba % (heads * sectors) / sectors, lba % sectors + 1};
}

// An entry of first..first+size-1 with its triples for heads/sectors.
std::vector<uint8_t> entry_for(uint8_t type, uint32_t first, uint32_t size, unsigned heads,
                               unsigned sectors) {
    return e2e::entry(0x00, triple_for(first, heads, sectors), type,
                      triple_for(first + size - 1, heads, sectors), first, size);
}

// A parted-made disk of 200 MiB: parted on an image file writes C/H/S for 4 heads of 32
// sectors, a cylinder of 128 sectors, so that everything past 64 MiB (cylinder 1024) carries
// the placeholder 1023/3/32. A primary, an extended partition and two logical drives, each at
// 1 MiB.
class PartedImage : public testing::Test {
   protected:
    void SetUp() override {
        if (!walk::have_parted())
            GTEST_SKIP() << "parted is not installed";
        image_ = dir_.file("disk.img");
        e2e::make_image(image_, 409600);
        ASSERT_TRUE(walk::shell("PATH=/usr/sbin:/sbin:$PATH parted -s '" + image_ +
                                "' unit MiB mklabel msdos mkpart primary ext2 1 40"
                                " mkpart extended 40 199 mkpart logical ext2 41 100"
                                " mkpart logical ext2 101 150"));
    }
    e2e::temp_dir dir_;
    std::string image_;
};

TEST_F(PartedImage, ItsTablesAreNotDamagedAndAreSavedWhole) {
    std::vector<uint64_t> chain = walk::chain_table_lbas(image_);
    ASSERT_EQ(chain.size(), 3u);
    // parted wrote what this test is about: 4/32 values, and the placeholder past 64 MiB
    // (the extended entry's end, 03 E0 FF).
    std::vector<uint8_t> mbr = e2e::get_sector(image_, 0);
    ASSERT_EQ(mbr[462 + 5], 0x03);
    ASSERT_EQ(mbr[462 + 6], 0xE0);
    ASSERT_EQ(mbr[462 + 7], 0xFF);

    // Under the geometry sfdisk writes for, and attached alone (no translation for 200 MiB:
    // 406 cylinders of 16 heads).
    const struct {
        const char* machine;
        unsigned bios_heads, bios_sectors;
    } machines[] = {
        {"[drive.80]\nimage = \"disk.img\"\ngeometry = \"255/63\"\n", 255, 63},
        {"[drive.80]\nimage = \"disk.img\"\n", 16, 63},
    };
    for (const auto& m : machines) {
        SCOPED_TRACE(m.machine);
        std::string machine = dir_.file("disk.toml");
        e2e::write_file(machine, m.machine);
        e2e::run_result r = walk::run_on(machine, {"80"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");  // nothing asked
        std::vector<std::string> blocks = table_blocks(walk::walk_report(r.out));
        ASSERT_EQ(blocks.size(), chain.size()) << r.out;
        std::string note = written_note(4, 32, m.bios_heads, m.bios_sectors);
        for (size_t k = 0; k < blocks.size(); k++) {
            const std::string& b = blocks[k];
            EXPECT_EQ(count_of(b, note), 1) << "table " << k << "\n" << b;
            EXPECT_EQ(count_of(b, BANNER), 0) << "table " << k << "\n" << b;
            EXPECT_EQ(count_of(b, "Warning: beginning sector not 1"), 0) << "table " << k;
            EXPECT_EQ(count_of(b, "biggest track#"), 0) << "table " << k;
            EXPECT_EQ(count_of(b, "biggest head#"), 0) << "table " << k;
            EXPECT_EQ(count_of(b, "biggest sector#"), 0) << "table " << k;
            // The next table is placed by its LBA: no correction of its C/H/S.
            EXPECT_EQ(count_of(b, "computed rel-sect"), 0) << "table " << k << "\n" << b;
            size_t at = b.find(note);
            EXPECT_LT(b.find(" AA55H"), at) << "table " << k;
            if (k + 1 < blocks.size()) {
                EXPECT_LT(at, b.find(" *Extended partition is at")) << "table " << k;
                EXPECT_NE(b.find("absolute logical sector " + std::to_string(chain[k + 1]) + "\n"),
                          std::string::npos)
                    << "table " << k << "\n"
                    << b;
            }
        }

        // A save with nobody to answer (standard input at its end) holds every table, and the
        // file is the drive's.
        std::string saved = dir_.file("saved.txt");
        e2e::run_result s = walk::run_on(machine, {"80", "-S" + saved});
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(s.err, "");
        EXPECT_EQ(count_of(s.out, "not saved"), 0);
        EXPECT_EQ(count_of(s.out, "ERROR"), 0);
        std::vector<uint64_t> in_file;
        for (const std::string& line : e2e::lines_of(e2e::read_file(saved))) {
            unsigned long lba = 0;
            if (sscanf(line.c_str(), "sector=%lu ", &lba) == 1)
                in_file.push_back(lba);
        }
        EXPECT_EQ(in_file, chain);
        e2e::run_result t = walk::run_on(machine, {"80", "-T" + saved});
        EXPECT_NE(t.out.find("Loaded partition data is identical to drive.\n"), std::string::npos)
            << t.out;
    }
}

// -F re-encodes the C/H/S for the geometry in use, as for every table: afterwards they are
// this BIOS's, and the note has nothing left to say.
TEST_F(PartedImage, AFixedFileCarriesThisBiossValues) {
    std::string machine = dir_.file("disk.toml");
    e2e::write_file(machine, "[drive.80]\nimage = \"disk.img\"\ngeometry = \"255/63\"\n");
    std::string fixed = dir_.file("fixed.txt");
    e2e::run_result f = walk::run_on(machine, {"80", "-F" + fixed});
    EXPECT_EQ(f.code, 0) << f.out;
    std::string text = e2e::read_file(fixed);
    // The MBR's first entry, LBA 2048 = 0/32/33 under 255/63.
    EXPECT_NE(text.find("\n1BE  00 20 21 00 83 "), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "inconsistent"), 0) << text;
}

// Hand-made tables for each common translation on a BIOS of another one: a partition below
// cylinder 1023 of that translation and one past it (its placeholder), at 1 MiB.
TEST(WrittenGeometry, EachCommonTranslationIsNamed) {
    const struct {
        unsigned heads, sectors;    // what the table was written for
        const char* bios_geometry;  // the machine's
        unsigned bios_heads, bios_sectors;
    } cases[] = {
        {4, 32, "1024/255/63", 255, 63},   {16, 63, "1024/255/63", 255, 63},
        {64, 32, "1024/128/63", 128, 63},  {128, 63, "1024/255/63", 255, 63},
        {240, 63, "1024/255/63", 255, 63}, {255, 63, "1024/240/63", 240, 63},
        {255, 63, "1024/16/63", 16, 63},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.heads) + "/" + std::to_string(k.sectors) + " on " +
                     k.bios_geometry);
        e2e::temp_dir dir;
        uint32_t cylinder_1024 = 1024 * k.heads * k.sectors;
        uint32_t second = (cylinder_1024 / 2048 + 1) * 2048;
        uint32_t sectors = second + 4096;
        walk::sector_map m;
        m[0] = e2e::table_sector({entry_for(0x83, 2048, second - 4096, k.heads, k.sectors),
                                  entry_for(0x83, second, 2048, k.heads, k.sectors)});
        std::string image = dir.file("disk.img");
        walk::make_disk(image, sectors, m);
        walk::machine_setup setup;
        setup.geometry = k.bios_geometry;
        setup.ebios = true;
        e2e::run_result r = walk::run_on(walk::write_machine(dir, image, setup), {"80"});
        EXPECT_EQ(r.code, 0);
        std::string w = walk::walk_report(r.out);
        EXPECT_EQ(count_of(w, written_note(k.heads, k.sectors, k.bios_heads, k.bios_sectors)), 1)
            << w;
        EXPECT_EQ(count_of(w, BANNER), 0) << w;
        EXPECT_EQ(count_of(w, "biggest"), 0) << w;
    }
}

// What the note does not cover: each such table is judged by the BIOS's geometry, as before.
TEST(WrittenGeometry, TablesOfNoOneTranslationAreJudgedAsBefore) {
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> entries;
        bool ebios;
    } cases[] = {
        {"a begin triple one sector off",
         {e2e::entry(0x00, {16, 0, 2}, 0x83, triple_for(40959, 4, 32), 2048, 38912)},
         true},
        {"two entries of two translations",
         {entry_for(0x83, 2048, 38912, 4, 32), entry_for(0x83, 40960, 38912, 16, 63)},
         true},
        {"a partition past the drive's end",
         {entry_for(0x83, 2048, 38912, 4, 32), entry_for(0x83, 40960, 90000, 4, 32)},
         true},
        {"a boot indicator of 01h",
         {e2e::entry(0x01, triple_for(2048, 4, 32), 0x83, triple_for(40959, 4, 32), 2048, 38912)},
         true},
        {"a drive without the EBIOS, which reads by C/H/S alone",
         {entry_for(0x83, 2048, 38912, 4, 32)},
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        e2e::temp_dir dir;
        walk::sector_map m;
        m[0] = e2e::table_sector(k.entries);
        std::string image = dir.file("disk.img");
        walk::make_disk(image, 81920, m);
        walk::machine_setup setup;
        setup.geometry = "5/255/63";  // 80325 sectors
        setup.ebios = k.ebios;
        e2e::run_result r = walk::run_on(walk::write_machine(dir, image, setup), {"80"});
        EXPECT_EQ(r.code, 0);
        std::string w = walk::walk_report(r.out);
        EXPECT_EQ(count_of(w, "C/H/S values were written for"), 0) << w;
        EXPECT_EQ(count_of(w, BANNER), 1) << w;
        EXPECT_GT(count_of(w, "Error: biggest "), 0) << w;
    }
}

}  // namespace
