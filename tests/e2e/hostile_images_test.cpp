// Hostile images: the longest chain the walk follows, chains that loop, entries with every
// field at 0 or at FFh, images of no sector and of one sector, and sectors that fail to read
// in the middle of the chain. Each run ends normally, in bounded time, with the report the
// rules give.
#include <gtest/gtest.h>

#include <chrono>

#include "harness.h"
#include "walk_fixtures.h"

namespace {

using e2e::entry;
using walk::count_of;
using walk::walk_report;

const char* const CAPTIONS =
    "    Beg_CHS_  Sys End_CHS_\n"
    "__  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______\n";
const char* const BANNER = ">>>> Partition table appears to be damaged! <<<<\n";
const char* const NO_ACTIVE =
    "Warning: no partition is \"active\" (bootable, BootInd=80H).  BIOS might\n"
    "display \"Operating System not found\" if you attempt to boot from this drive.\n";
const std::string MBR_HEADING =
    std::string(
        "Partition table on track 0, at absolute logical sector (LBA) 0:\n"
        "This is the first sector on the disk, i.e., the Master Boot Record (MBR).\n"
        "NT's \"disk signature\" is in the four bytes at offset 0x1b8: 00 00 00 00\n") +
    CAPTIONS;

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A run on an image and machine of its own, timed.
class HostileImage : public testing::Test {
   protected:
    e2e::run_result run(const std::string& image, const walk::machine_setup& setup,
                        const std::vector<std::string>& args = {"80"},
                        const std::string& input = "") {
        std::string machine = walk::write_machine(dir_, image, setup);
        auto t0 = std::chrono::steady_clock::now();
        e2e::run_result r = walk::run_on(machine, args, input);
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_FALSE(r.timed_out);
        return r;
    }
    // The same on the clean chain of the walk tests (20/16/63), with sectors replaced.
    e2e::run_result run_chain(const walk::sector_map& chain, const walk::machine_setup& setup,
                              const std::vector<std::string>& args = {"80"}) {
        std::string image = dir_.file("chain.img");
        walk::make_disk(image, walk::DOS_CHAIN_SECTORS, chain);
        return run(image, setup, args);
    }
    e2e::temp_dir dir_;
    double seconds_ = 0;
};

// ---- The longest chain ------------------------------------------------------------------

// A packed triple, or the PowerQuest placeholder (cylinder 1023) beyond the CHS range.
e2e::chs triple(unsigned c, unsigned h, unsigned s) {
    return {c > 1023 ? 1023 : c, h, s};
}

TEST_F(HostileImage, ChainOf16999TablesIsFollowedUpToCylinder16999) {
    // 1024/1/2, with the EBIOS reporting 17001 cylinders: two sectors per cylinder, the
    // tables above cylinder 1023 reached by LBA. The MBR's extended partition spans
    // cylinders 1 to 17000; the table on cylinder c links to cylinder c + 1, through a
    // placeholder triple above 1023. The table on cylinder 17000 is never read.
    const unsigned last = 17000;
    std::string bytes(static_cast<size_t>(2 * (last + 1)) * 512, '\0');
    auto put = [&](unsigned lba, const std::vector<uint8_t>& sector) {
        std::copy(sector.begin(), sector.end(), bytes.begin() + static_cast<long>(lba) * 512);
    };
    put(0, e2e::table_sector({entry(0x00, {1, 0, 1}, 0x0F, triple(last, 0, 2), 2, 2 * last)}));
    for (unsigned c = 1; c < last; c++)
        put(2 * c, e2e::table_sector({entry(0x00, triple(c + 1, 0, 1), 0x0F, triple(c + 1, 0, 2),
                                            2 * (c + 1) - 2, 2)}));
    // Were it read, the table on cylinder 17000 would show, and link back.
    put(2 * last, e2e::table_sector({entry(0x00, {1, 0, 1}, 0x0F, {1, 0, 2}, 0, 2)}));
    std::string image = dir_.file("long.img");
    e2e::write_file(image, bytes);

    walk::machine_setup setup;
    setup.geometry = "1024/1/2";
    setup.ebios = true;
    setup.extra = "ebios_geometry = \"17001/1/2\"\nebios_chs_valid = true\n";
    e2e::run_result r = run(image, setup);
    EXPECT_EQ(r.code, 0);
    EXPECT_LT(seconds_, 60.0);
    EXPECT_NE(r.out.find("MaxCylinder: 1023 -> 17000; Revised Drive Parameters are:\n"
                         "MaxCylinder = 17000, MaxHead = 0, MaxSector = 2\n"),
              std::string::npos);
    std::string w = walk_report(r.out);
    EXPECT_EQ(count_of(w, "Partition table on track "), 17000);
    EXPECT_EQ(count_of(w, "Partition table on track 17000"), 0);
    EXPECT_EQ(count_of(w, BANNER), 0);
    EXPECT_EQ(count_of(w, "Error"), 0);
    EXPECT_EQ(count_of(w, "ERR"), 0);
    const std::string tail =
        std::string("Partition table on track 16999, at absolute logical sector (LBA) 33998:\n") +
        CAPTIONS +
        "00  00 C1 FF  0F  00 C2 FF  CE 84 00 00  02 00 00 00\n"
        " BootInd=00  SysInd=0F='Extd-LBA'\n"
        "  begin: C=1023 H=0 S=1  LBA=33998=000084CEh -> true C/H/S=17000/0/1\n"
        "         Note: Stored start CHS is PowerQuest-style large drive placeholder.\n"
        "    end: C=1023 H=0 S=2  size=2 (0 MB) -> true C/H/S=17000/0/2\n"
        "         Note: Stored end CHS is PowerQuest-style large drive placeholder.\n"
        " AA55H    [3 empty partition table slot(s) not shown]\n"
        " *Extended partition is at track 17000, head 0, sector 1,\n"
        "  relative logical sector 33998, absolute logical sector 34000\n"
        "\n"
        "The chain ends here: the next table's place, cylinder 17000, is not below cylinder "
        "17000; the walk reads no table that high.\n" +
        NO_ACTIVE;
    EXPECT_TRUE(ends_with(w, tail)) << w.substr(w.size() > 2000 ? w.size() - 2000 : 0);
}

TEST_F(HostileImage, ChainOfMoreThan16999TablesInOneCylinderEndsAfter16999) {
    // 1024/255/63, a table on every sector from LBA 1 on, each linking to the next sector:
    // the cylinders stay low, so only the count of tables ends the walk, after the MBR and
    // 16,999 tables behind it, as one table per cylinder below cylinder 17000 would.
    const unsigned tables = 17010;
    auto place = [](unsigned lba) { return e2e::chs{lba / 16065, lba % 16065 / 63, lba % 63 + 1}; };
    walk::sector_map m;
    m[0] = e2e::table_sector({entry(0x00, place(1), 0x05, place(tables), 1, tables)});
    for (unsigned lba = 1; lba <= tables; lba++)
        m[lba] = e2e::table_sector({entry(0x00, place(lba + 1), 0x05, place(lba + 1), lba, 1)});
    std::string image = dir_.file("one-cylinder.img");
    walk::make_disk(image, 1024 * 16065, m);
    walk::machine_setup setup;
    setup.geometry = "1024/255/63";
    e2e::run_result r = run(image, setup);
    EXPECT_EQ(r.code, 0);
    EXPECT_LT(seconds_, 60.0);
    std::string w = walk_report(r.out);
    EXPECT_EQ(count_of(w, "Partition table on track "), 17000);
    EXPECT_EQ(count_of(w, "at absolute logical sector (LBA) 16999:\n"), 1);
    EXPECT_EQ(count_of(w, "at absolute logical sector (LBA) 17000:\n"), 0);
    // The last table's link (17000 = 1 x 16065 + 14 x 63 + 53) is reported, not followed.
    EXPECT_TRUE(ends_with(w,
                          " *Extended partition is at track 1, head 14, sector 54,\n"
                          "  relative logical sector 16999, absolute logical sector 17000\n"
                          "\n"
                          "The chain ends here: the next table's place, LBA 17000, is not read; "
                          "the walk reads at most 16999 tables behind the Master Boot Record.\n" +
                              std::string(NO_ACTIVE)))
        << w.substr(w.size() > 2000 ? w.size() - 2000 : 0);
}

// ---- Chains that loop -------------------------------------------------------------------

TEST_F(HostileImage, ChainsThatLoopEndAtTheLinkBack) {
    const struct {
        const char* what;
        std::vector<uint8_t> link;  // slot 1 of the table on cylinder 10
        std::string link_report;    // from the next place on
    } cases[] = {
        // The IBM placeholder sends the walk by the relative sector, which is the table's own.
        {"to itself by its relative sector",
         [] {
             const uint8_t placeholder[3] = {0xFE, 0xFF, 0xFF};
             return e2e::raw_entry(0x00, placeholder, 0x05, placeholder, 5040, 5040);
         }(),
         " *Extended partition is at track 10, head 0, sector 1,\n"
         "  relative logical sector 5040, absolute logical sector 10080\n"
         "\n"
         "The chain ends here: the next table's place, LBA 10080, is not above this table's, "
         "LBA 10080; a link that points back would loop.\n"},
        // The triple points ahead; the relative sector, which wins, points back.
        {"ahead by its triple, back by its relative sector",
         entry(0x00, {15, 0, 1}, 0x05, {19, 15, 63}, 0, 5040),
         " *Extended partition is at track 15, head 0, sector 1,\n"
         "  relative logical sector 0, absolute logical sector 5040\n"
         "  Error: computed rel-sect=10080\n"
         "  Correcting to adjusted track 5, head 0, sector 1.\n"
         "\n"
         "The chain ends here: the next table's place, LBA 5040, is not above this table's, "
         "LBA 10080; a link that points back would loop.\n"},
    };
    for (const auto& k : cases) {
        walk::sector_map chain = walk::dos_chain();
        std::copy(k.link.begin(), k.link.end(), chain[10080].begin() + 446 + 16);
        e2e::run_result r = run_chain(chain, walk::machine_setup());
        EXPECT_EQ(r.code, 0) << k.what;
        EXPECT_LT(seconds_, 5.0) << k.what;
        std::string w = walk_report(r.out);
        EXPECT_EQ(count_of(w, "Partition table on track "), 3) << k.what;
        EXPECT_EQ(count_of(w, "Partition table on track 10,"), 1) << k.what;
        EXPECT_EQ(count_of(w, "Partition table on track 15,"), 0) << k.what;
        EXPECT_TRUE(ends_with(w, k.link_report)) << k.what << "\n" << w;
    }
}

// ---- Every field at 0, every field at FFh ------------------------------------------------

TEST_F(HostileImage, EntriesWithEveryFieldAtFFhAreReportedAndTheirLinkIsNotFollowed) {
    // Slots: every byte FFh; every byte 0; every byte FFh but an extended type.
    std::vector<uint8_t> ff(16, 0xFF);
    std::vector<uint8_t> ff_link = ff;
    ff_link[4] = 0x05;
    walk::sector_map m;
    m[0] = e2e::table_sector({ff, std::vector<uint8_t>(16, 0), ff_link});
    e2e::run_result r = run_chain(m, walk::machine_setup());
    EXPECT_EQ(r.code, 0);
    // Under 20/16/63 the relative sector FFFFFFFFh and the end FFFFFFFFh + FFFFFFFFh - 1 lie
    // beyond cylinder 65535, so they convert to the last sector of that cylinder, 65535/15/63.
    const std::string ff_tail =
        "  begin: C=1023 H=255 S=63  LBA=-1=FFFFFFFFh -> true C/H/S=65535/15/63\n"
        "         Note: Stored start CHS is FFFFFF-style large drive placeholder.\n"
        "    end: C=1023 H=255 S=63  size=-1 (0 MB) -> true C/H/S=65535/15/63\n"
        "         Note: Stored end CHS is FFFFFF-style large drive placeholder.\n";
    EXPECT_EQ(walk_report(r.out),
              MBR_HEADING +
                  "Warning: beginning sector not 1, or beginning head not 0:\n"
                  "FF  FF FF FF  FF  FF FF FF  FF FF FF FF  FF FF FF FF\n"
                  " BootInd=FF  SysInd=FF='Xenix bad block tbls'\n"
                  "ERROR: BootInd should be 00 or 80H, but is actually FFH\n" +
                  ff_tail +
                  "00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
                  "  (Unused partition table slot)\n"
                  "Warning: beginning sector not 1, or beginning head not 0:\n"
                  "FF  FF FF FF  05  FF FF FF  FF FF FF FF  FF FF FF FF\n"
                  " BootInd=FF  SysInd=05='Extd'\n"
                  "ERROR: BootInd should be 00 or 80H, but is actually FFH\n" +
                  ff_tail +
                  " AA55H    [1 empty partition table slot(s) not shown]\n"
                  "Error: biggest track# in partition table is larger than last track on drive.\n"
                  "Biggest track in partition table=1023, but Int13/Fn8 gives last track=19.\n"
                  "Error: biggest head# in partition table is unequal to max head# for drive.\n"
                  "Biggest head# in partition table=255, But Int 13 gives max head=15\n" +
                  BANNER +
                  // The place prints as 16-bit signed numbers; on cylinder 65535 the walk
                  // does not go.
                  " *Extended partition is at track -1, head 15, sector 63,\n"
                  "  relative logical sector 4294967295, absolute logical sector 4294967295\n"
                  "  Error: computed rel-sect=66060287\n"
                  "  Correcting to adjusted track -1, head 15, sector 63.\n"
                  "  ERR: computed rel-sect=66060287\n"
                  "\n"
                  "The chain ends here: the next table's place, cylinder 65535, is not below "
                  "cylinder 17000; the walk reads no table that high.\n" +
                  NO_ACTIVE);
}

TEST_F(HostileImage, EntriesWithEveryFieldAtZeroButTheTypeOrTheBootFlag) {
    // An extended entry at 0/0/0 with no sectors links to the MBR itself: its place is
    // reported and corrected from its relative sector, and the walk ends, the place being no
    // higher than the MBR. An entry that is all zeros but its boot flag counts as the active
    // partition.
    walk::sector_map m;
    m[0] = e2e::table_sector({entry(0x00, {0, 0, 0}, 0x05, {0, 0, 0}, 0, 0),
                              entry(0x80, {0, 0, 0}, 0x00, {0, 0, 0}, 0, 0)});
    e2e::run_result r = run_chain(m, walk::machine_setup());
    EXPECT_EQ(r.code, 0);
    // The stored 0/0/0 converts to sector 0 - 1 = 65535; the end of a zero-length entry is
    // the sector before its start, FFFFFFFFh, beyond cylinder 65535: 65535/15/63.
    const std::string zero_tail =
        "  begin: C=0 H=0 S=0  LBA=0=00000000h  LBA->C/H/S=0/0/1  CHS->absLBA=65535\n"
        "         Error: Start CHS & LBA are inconsistent!\n"
        "    end: C=0 H=0 S=0  size=0 (0 MB) -> calculated C/H/S=65535/15/63\n"
        "         Warning: Calculated CHS inconsistent with ending CHS!\n";
    EXPECT_EQ(walk_report(r.out),
              MBR_HEADING +
                  "00  00 00 00  05  00 00 00  00 00 00 00  00 00 00 00\n"
                  " BootInd=00  SysInd=05='Extd'\n" +
                  zero_tail +
                  "Warning: beginning sector not 1, or beginning head not 0:\n"
                  "80  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
                  " BootInd=80  SysInd=00='none'\n" +
                  zero_tail +
                  " AA55H    [2 empty partition table slot(s) not shown]\n"
                  "Warning: MBR's partition table doesn't use entire drive.\n"
                  "Error: biggest sector# in partition table is unequal to max sector# for drive.\n"
                  "Biggest sector# in partition table=0, But Int 13 gives max sector=63\n"
                  "Error: biggest head# in partition table is unequal to max head# for drive.\n"
                  "Biggest head# in partition table=0, But Int 13 gives max head=15\n" +
                  BANNER +
                  " *Extended partition is at track 0, head 0, sector 0,\n"
                  "  relative logical sector 0, absolute logical sector 0\n"
                  "  Error: computed rel-sect=65535\n"
                  "  Correcting to adjusted track 0, head 0, sector 1.\n"
                  "\n"
                  "The chain ends here: the next table's place, LBA 0, is not above this "
                  "table's, LBA 0; a link that points back would loop.\n");
    EXPECT_EQ(count_of(r.out, "Partition table on track "), 1);
}

// ---- Images of no sector and of one sector ------------------------------------------------

TEST_F(HostileImage, ZeroSizedImage) {
    // Every default: the physical geometry of an empty image is 2/16/63 (the cylinders are
    // clamped to 2), the EBIOS reports 0 sectors, and the MBR lies past the end.
    std::string image = dir_.file("empty.img");
    e2e::write_file(image, "");
    e2e::write_file(dir_.file("machine.toml"), "[drive.80]\nimage = \"" + image + "\"\n");
    std::string saved = dir_.file("saved.txt");
    e2e::run_result r = walk::run_on(dir_.file("machine.toml"), {"80", "-S" + saved});
    // The run reaches its end, but without the Master Boot Record it has failed.
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: Int 13H, Fn 48h (EBIOS get disk params) returned error code 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ends_with(r.out,
                          "ERROR: Could not read partition table from track 0,\n"
                          "my_disk_rd(0x80,0,0,1,1,), rc=3072\n"
                          "ERROR: no table sector was saved; nothing was written to '" +
                              saved + "'.\n"))
        << r.out;
    EXPECT_EQ(e2e::read_file(image), "");
    // The save would be its header alone, which cannot be loaded: it is not written.
    EXPECT_FALSE(e2e::file_exists(saved));
}

TEST_F(HostileImage, ImageOfOneSector) {
    // 2/16/63 given; only the MBR is there. Its link, the sector after it and its
    // partition's first sector all lie past the end.
    std::string image = dir_.file("one.img");
    e2e::write_file(image, std::string(512, '\0'));
    std::vector<uint8_t> mbr = e2e::table_sector({
        entry(0x80, {0, 1, 1}, 0x06, {0, 15, 63}, 63, 945),
        entry(0x00, {1, 0, 1}, 0x05, {1, 15, 63}, 1008, 1008),
    });
    e2e::put_sector(image, 0, mbr);
    walk::machine_setup setup;
    setup.geometry = "2/16/63";
    e2e::run_result r = run(image, setup, {"80", "-V"});
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_TRUE(ends_with(w,
                          " AA55H    [2 empty partition table slot(s) not shown]\n"
                          " *Extended partition is at track 1, head 0, sector 1,\n"
                          "  relative logical sector 1008, absolute logical sector 1008\n"
                          "\n"
                          "Dump of sector at LBA 1 (sector immediately following partition table)\n"
                          "Error: Could not read LBA sector 1 (C/H/S=0/0/2), rc=3072\n"
                          "Dump of sector at LBA 63 (start sector of a logical drive)\n"
                          "Error: Could not read LBA sector 63 (C/H/S=0/1/1), rc=3072\n"
                          "ERROR: Could not read partition table from track 1,\n"
                          "my_disk_rd(0x80,0,1,1,1,), rc=3072\n"))
        << w;
    EXPECT_EQ(count_of(w, BANNER), 0);
    std::string after = e2e::read_file(image);
    EXPECT_EQ(after, std::string(mbr.begin(), mbr.end()));
}

// ---- Sectors that fail to read ---------------------------------------------------------

TEST_F(HostileImage, UnreadableTableInTheMiddleEndsTheChainAndWhatWasReadStillRoundTrips) {
    walk::machine_setup setup;
    setup.faulty_lbas = {10080};
    std::string saved = dir_.file("saved.txt");
    e2e::run_result r = run_chain(walk::dos_chain(), setup, {"80", "-S" + saved});
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_TRUE(ends_with(w,
                          " *Extended partition is at track 10, head 0, sector 1,\n"
                          "  relative logical sector 5040, absolute logical sector 10080\n"
                          "\n"
                          "ERROR: Could not read partition table from track 10,\n"
                          "my_disk_rd(0x80,0,10,1,1,), rc=4096\n"))
        << w;
    std::string text = e2e::read_file(saved);
    EXPECT_EQ(count_of(text, "sector="), 2);
    EXPECT_NE(text.find("\nsector=0 (c=0, h=0, s=1)\n"), std::string::npos);
    EXPECT_NE(text.find("\nsector=5040 (c=5, h=0, s=1)\n"), std::string::npos);

    // The tables before the fault are what the drive's list holds: the file tests identical.
    e2e::run_result t = run_chain(walk::dos_chain(), setup, {"80", "-T" + saved});
    EXPECT_EQ(t.code, 0);
    EXPECT_TRUE(ends_with(t.out, "Loaded partition data is identical to drive.\n")) << t.out;
}

TEST_F(HostileImage, UnreadableSectorsOutsideTheChain) {
    const struct {
        const char* what;
        uint32_t lba;
        std::vector<std::string> args;
        std::string shows;  // at the end of the report when tables is 0
        int tables;
    } cases[] = {
        {"the MBR",
         0,
         {"80"},
         "ERROR: Could not read partition table from track 0,\n"
         "my_disk_rd(0x80,0,0,1,1,), rc=4096\n",
         0},
        // The sector after table 2 and the first sector of its logical drive, dumped with -V.
        {"the sector after a table",
         5041,
         {"80", "-V"},
         "Dump of sector at LBA 5041 (sector immediately following partition table)\n"
         "Error: Could not read LBA sector 5041 (C/H/S=5/0/2), rc=4096\n"
         "Dump of sector at LBA 5103 (start sector of a logical drive)\n",
         4},
        {"a partition's first sector",
         5103,
         {"80", "-V"},
         "Dump of sector at LBA 5103 (start sector of a logical drive)\n"
         "Error: Could not read LBA sector 5103 (C/H/S=5/1/1), rc=4096\n"
         "Partition table on track 10,",
         4},
    };
    for (const auto& k : cases) {
        walk::machine_setup setup;
        setup.faulty_lbas = {k.lba};
        e2e::run_result r = run_chain(walk::dos_chain(), setup, k.args);
        // An unreadable Master Boot Record fails the run; other sectors do not.
        EXPECT_EQ(r.code, k.lba == 0 ? 1 : 0) << k.what;
        EXPECT_EQ(count_of(r.out, "Partition table on track "), k.tables) << k.what;
        if (k.tables == 0)
            EXPECT_TRUE(ends_with(r.out, k.shows)) << k.what << "\n" << r.out;
        else
            EXPECT_NE(r.out.find(k.shows), std::string::npos) << k.what << "\n" << r.out;
    }
}

}  // namespace
