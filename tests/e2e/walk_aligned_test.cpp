// Tables laid out on 1 MiB boundaries, as sfdisk and parted make them: one note per table
// instead of the cylinder-boundary findings, and no damage; a chain broken on such a disk is
// still damaged. The save that holds no table, and the tables that the answers left out.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"
#include "walk_fixtures.h"

namespace {

using walk::ALIGNED_NOTE;
using walk::count_of;
using walk::table_blocks;

const char* const BANNER = ">>>> Partition table appears to be damaged! <<<<\n";

// The little-endian 32-bit field at a byte offset of a sector.
uint32_t le32(const std::vector<uint8_t>& s, size_t at) {
    return static_cast<uint32_t>(s[at]) | (static_cast<uint32_t>(s[at + 1]) << 8) |
           (static_cast<uint32_t>(s[at + 2]) << 16) | (static_cast<uint32_t>(s[at + 3]) << 24);
}
void put_le32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The packed triple of an LBA under 255 heads and 63 sectors.
void put_chs_255_63(std::vector<uint8_t>& s, size_t at, uint32_t lba) {
    uint32_t c = lba / 16065, h = lba % 16065 / 63, sect = lba % 63 + 1;
    s[at] = static_cast<uint8_t>(h);
    s[at + 1] = static_cast<uint8_t>(sect | ((c >> 2) & 0xC0));
    s[at + 2] = static_cast<uint8_t>(c & 0xFF);
}

class AlignedTables : public testing::Test {
   protected:
    void SetUp() override {
        if (!walk::have_sfdisk())
            GTEST_SKIP() << "sfdisk is not installed";
    }
    // The README's machine: a 2 GiB image under the geometry sfdisk writes its C/H/S for.
    std::string make_disk() {
        image_ = dir_.file("disk.img");
        e2e::make_image(image_, 4194304);
        machine_ = dir_.file("disk.toml");
        e2e::write_file(machine_, "[drive.80]\nimage = \"disk.img\"\ngeometry = \"255/63\"\n");
        return image_;
    }
    // Two primaries, an extended partition with six logical drives, each at 1 MiB.
    bool partition_with_sfdisk() {
        std::string script = dir_.file("script.sfdisk");
        e2e::write_file(script,
                        "label: dos\n,100M,c,*\n,100M,83\n,,E\n,100M,83\n,100M,83\n,100M,83\n"
                        ",100M,82\n,100M,83\n,,83\n");
        return walk::shell("PATH=/usr/sbin:/sbin:$PATH sfdisk -q --no-reread --no-tell-kernel '" +
                           image_ + "' < '" + script + "'");
    }
    // The same layout made by parted. On an image file parted writes C/H/S for 4 heads of 32
    // sectors, unless the table it reads shows another geometry, as on a real disk the kernel
    // tells it 255/63: so a table that sfdisk began is read first, and parted replaces it.
    bool partition_with_parted() {
        std::string begun = dir_.file("begun.sfdisk");
        e2e::write_file(begun, "label: dos\n,100M,c\n");
        if (!walk::shell("PATH=/usr/sbin:/sbin:$PATH sfdisk -q --no-reread --no-tell-kernel '" +
                         image_ + "' < '" + begun + "'"))
            return false;
        std::ostringstream cmd;
        cmd << "PATH=/usr/sbin:/sbin:$PATH parted -s '" << image_ << "' unit MiB rm 1"
            << " mkpart primary fat32 1 101 mkpart primary ext4 101 201"
            << " mkpart extended 201 2047";
        for (int k = 0; k < 6; k++)
            cmd << " mkpart logical ext4 " << 202 + 100 * k << " "
                << (k == 5 ? 2047 : 300 + 100 * k);
        cmd << " set 1 boot on";
        return walk::shell(cmd.str());
    }
    e2e::run_result run(const std::vector<std::string>& args) {
        return walk::run_on(machine_, args);
    }
    e2e::temp_dir dir_;
    std::string image_, machine_;
};

TEST_F(AlignedTables, SfdiskAndPartedDisksAreNotDamaged) {
    for (const char* tool : {"sfdisk", "parted"}) {
        if (std::string(tool) == "parted" && !walk::have_parted()) {
            printf("skipped: parted is not installed\n");
            continue;
        }
        make_disk();
        ASSERT_TRUE(std::string(tool) == "sfdisk" ? partition_with_sfdisk()
                                                  : partition_with_parted())
            << tool;
        std::vector<uint64_t> chain = walk::chain_table_lbas(image_);
        ASSERT_EQ(chain.size(), 7u) << tool;

        e2e::run_result r = run({"80"});
        EXPECT_EQ(r.code, 0) << tool;
        EXPECT_EQ(r.err, "") << tool;  // nothing asked
        std::vector<std::string> blocks = table_blocks(walk::walk_report(r.out));
        ASSERT_EQ(blocks.size(), chain.size()) << tool << "\n" << r.out;
        for (size_t k = 0; k < blocks.size(); k++) {
            const std::string& b = blocks[k];
            EXPECT_EQ(count_of(b, ALIGNED_NOTE), 1) << tool << " table " << k << "\n" << b;
            EXPECT_EQ(count_of(b, BANNER), 0) << tool << " table " << k << "\n" << b;
            EXPECT_EQ(count_of(b, "Warning: beginning sector not 1"), 0) << tool << " " << k;
            EXPECT_EQ(count_of(b, "biggest head#"), 0) << tool << " table " << k;
            EXPECT_EQ(count_of(b, "biggest sector#"), 0) << tool << " table " << k;
            EXPECT_EQ(count_of(b, "inconsistent"), 0) << tool << " table " << k;
            // The note stands after the listing, before the next table's place.
            size_t note = b.find(ALIGNED_NOTE);
            EXPECT_LT(b.find(" AA55H"), note) << tool << " table " << k;
            if (k + 1 < blocks.size()) {
                EXPECT_LT(note, b.find(" *Extended partition is at")) << tool << " table " << k;
            }
        }

        // With nobody to answer, every table is saved, and the file tests identical.
        std::string saved = dir_.file("saved.txt");
        e2e::run_result s = run({"80", "-S" + saved});
        EXPECT_EQ(s.code, 0) << tool;
        EXPECT_EQ(count_of(s.out, "not saved"), 0) << tool;
        EXPECT_EQ(count_of(s.out, "ERROR"), 0) << tool;
        std::vector<uint64_t> in_file;
        for (const std::string& line : e2e::lines_of(e2e::read_file(saved))) {
            unsigned long lba = 0;
            if (sscanf(line.c_str(), "sector=%lu ", &lba) == 1)
                in_file.push_back(lba);
        }
        EXPECT_EQ(in_file, chain) << tool;
        e2e::run_result t = run({"80", "-T" + saved});
        EXPECT_NE(t.out.find("Loaded partition data is identical to drive.\n"), std::string::npos)
            << tool;
    }
}

TEST_F(AlignedTables, ABrokenTableOfAnAlignedChainIsStillDamaged) {
    // The fourth table of the sfdisk chain (the third logical drive's), broken one way each;
    // slot 0 is its logical drive, slot 1 the link to the next table.
    const struct {
        const char* what;
        void (*edit)(std::vector<uint8_t>& sector, uint32_t table_lba);
        bool chain_ends;  // the broken link sends the walk back to the first logical table
    } cases[] = {
        {"a zeroed link: its type alone left",
         [](std::vector<uint8_t>& s, uint32_t) {
             for (int i = 0; i < 16; i++)
                 if (i != 4)
                     s[462 + i] = 0;
         },
         true},
        {"a link whose relative sector is zeroed",
         [](std::vector<uint8_t>& s, uint32_t) { put_le32(s, 470, 0); }, true},
        {"a bad signature",
         [](std::vector<uint8_t>& s, uint32_t) {
             s[510] = 0;
             s[511] = 0;
         },
         false},
        {"a logical drive one sector off its 1 MiB boundary",
         [](std::vector<uint8_t>& s, uint32_t table_lba) {
             // One sector later and one shorter, its begin triple moved with it, so that
             // only the place is off (the end stays).
             put_le32(s, 454, le32(s, 454) + 1);
             put_le32(s, 458, le32(s, 458) - 1);
             put_chs_255_63(s, 447, table_lba + le32(s, 454));
         },
         false},
        {"a begin triple that disagrees with its LBA",
         [](std::vector<uint8_t>& s, uint32_t) { s[447] ^= 1; }, false},
        {"a boot indicator of 01h", [](std::vector<uint8_t>& s, uint32_t) { s[446] = 0x01; },
         false},
    };
    for (const auto& k : cases) {
        make_disk();
        ASSERT_TRUE(partition_with_sfdisk());
        std::vector<uint64_t> chain = walk::chain_table_lbas(image_);
        ASSERT_EQ(chain.size(), 7u);
        const uint64_t broken = chain[3];
        std::vector<uint8_t> sector = e2e::get_sector(image_, broken);
        k.edit(sector, static_cast<uint32_t>(broken));
        e2e::put_sector(image_, broken, sector);

        e2e::run_result r = run({"80"});
        EXPECT_EQ(r.code, 0) << k.what;
        std::string w = walk::walk_report(r.out);
        std::vector<std::string> blocks = table_blocks(w);
        ASSERT_EQ(blocks.size(), k.chain_ends ? 4u : 7u) << k.what << "\n" << w;
        for (size_t t = 0; t < blocks.size(); t++) {
            bool is_broken = t == 3;
            EXPECT_EQ(count_of(blocks[t], ALIGNED_NOTE), is_broken ? 0 : 1)
                << k.what << " table " << t << "\n"
                << blocks[t];
            EXPECT_EQ(count_of(blocks[t], BANNER), is_broken ? 1 : 0)
                << k.what << " table " << t << "\n"
                << blocks[t];
        }
        // Judged as a DOS-made table is: the beginnings off the track start are warned of.
        EXPECT_GT(
            count_of(blocks[3], "Warning: beginning sector not 1, or beginning head not 0:\n"), 0)
            << k.what;
        if (k.chain_ends) {
            std::string end = "\nThe chain ends here: the next table's place, LBA " +
                              std::to_string(chain[1]) + ", is not above this table's, LBA " +
                              std::to_string(broken) + "; a link that points back would loop.\n";
            EXPECT_NE(w.find(end), std::string::npos) << k.what << "\n" << blocks[3];
        }
    }
}

// A DOS-made table whose partitions happen to begin on 1 MiB boundaries too draws none of
// the findings the note replaces, and gets no note: it reads as it always did.
TEST(AlignedTablesByHand, ADosTableOnAMebibyteBoundaryIsReportedAsBefore) {
    // 40/128/63: 8064 sectors a cylinder, so cylinder 16 begins at 129024 = 63 x 2048. The
    // MBR holds only the extended partition there; its table's logical drive begins one
    // track further, off the boundary.
    using e2e::entry;
    e2e::temp_dir dir;
    walk::sector_map m;
    m[0] = e2e::table_sector({entry(0x00, {16, 0, 1}, 0x05, {39, 127, 63}, 129024, 24 * 8064)});
    m[129024] =
        e2e::table_sector({entry(0x80, {16, 1, 1}, 0x06, {39, 127, 63}, 63, 24 * 8064 - 63)});
    std::string image = dir.file("disk.img");
    walk::make_disk(image, 40 * 8064, m);
    walk::machine_setup setup;
    setup.geometry = "40/128/63";
    e2e::run_result r = walk::run_on(walk::write_machine(dir, image, setup), {"80"});
    EXPECT_EQ(r.code, 0);
    std::string w = walk::walk_report(r.out);
    EXPECT_EQ(count_of(w, "Partition table on track "), 2) << w;
    EXPECT_EQ(count_of(w, ALIGNED_NOTE), 0) << w;
    EXPECT_EQ(count_of(w, "Warning"), 0) << w;
    EXPECT_EQ(count_of(w, "Error"), 0) << w;
    EXPECT_EQ(count_of(w, BANNER), 0) << w;
}

// ---- A save that holds no table, and tables left out -------------------------------------

TEST(SaveOfDeclinedTables, AFileWithNoTableSectorIsAFailure) {
    // A blank disk: its MBR, all zeros, is damaged; at the end of input the save question is
    // answered N, and the file would hold its header alone: it is not written, and a file of
    // that name is left as it was.
    e2e::temp_dir dir;
    std::string image = dir.file("blank.img");
    e2e::make_image(image, walk::DOS_CHAIN_SECTORS);
    std::string machine = walk::write_machine(dir, image, walk::machine_setup());
    std::string saved = dir.file("backup.txt");
    e2e::run_result r = walk::run_on(machine, {"80", "-S" + saved});
    EXPECT_EQ(r.code, 1);
    const std::string tail = "Note: 1 table sector was not saved in '" + saved +
                             "' (answered N to the save question).\n"
                             "ERROR: no table sector was saved; nothing was written to '" +
                             saved + "'.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_FALSE(e2e::file_exists(saved));

    // The same with -F over an older file; and answered Y, the one table is saved.
    e2e::write_file(saved, "an older backup\n");
    r = walk::run_on(machine, {"80", "-F" + saved});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(count_of(r.out, "ERROR: no table sector was saved; nothing was written to '" + saved +
                                  "'.\n"),
              1);
    EXPECT_EQ(e2e::read_file(saved), "an older backup\n");
    r = walk::run_on(machine, {"80", "-S" + saved}, "Y");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(count_of(r.out, "not saved"), 0);
    EXPECT_EQ(count_of(e2e::read_file(saved), "sector="), 1);
}

TEST(SaveOfDeclinedTables, TablesLeftOutAreCounted) {
    // The clean DOS chain with its third table (cylinder 10) damaged: N keeps the first two.
    walk::sector_map chain = walk::dos_chain();
    std::vector<uint8_t> off_sector_one =
        e2e::entry(0x00, {10, 1, 2}, 0x83, {14, 15, 63}, 64, 4976);
    std::copy(off_sector_one.begin(), off_sector_one.end(), chain[10080].begin() + 446);
    e2e::temp_dir dir;
    std::string image = dir.file("disk.img");
    walk::make_disk(image, walk::DOS_CHAIN_SECTORS, chain);
    std::string machine = walk::write_machine(dir, image, walk::machine_setup());
    std::string saved = dir.file("saved.txt");
    e2e::run_result r = walk::run_on(machine, {"80", "-S" + saved}, "N");
    EXPECT_EQ(r.code, 0);
    const std::string tail = "Note: 2 table sectors were not saved in '" + saved +
                             "' (answered N to the save question).\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    std::string file = e2e::read_file(saved);
    EXPECT_EQ(count_of(file, "sector="), 2);
    EXPECT_EQ(count_of(file, "sector=5040 "), 1);
}

}  // namespace
