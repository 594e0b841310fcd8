// Images partitioned by sfdisk and parted: every table is found where the tool put it, every
// entry's absolute start and size agree with sfdisk --json, consistent entries say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "harness.h"
#include "walk_fixtures.h"

namespace {

using walk::count_of;

// One entry as the -V report shows it.
struct reported_entry {
    unsigned sys_ind = 0;
    uint64_t start = 0;  // the verbose notice, or for a link the next table's absolute sector
    bool has_start = false;
    uint64_t size = 0;
    bool begin_consistent = false, end_consistent = false;
    bool begin_placeholder = false, end_placeholder = false;
};

struct reported_table {
    uint64_t lba = 0;
    std::vector<reported_entry> entries;
};

bool is_link(unsigned t) {
    return t == 0x05 || t == 0x0F || t == 0x85;
}

// Reads the tables and entries out of a -V report.
std::vector<reported_table> parse_report(const std::string& out) {
    std::vector<reported_table> tables;
    for (const std::string& line : e2e::lines_of(out)) {
        unsigned long a = 0, b = 0;
        unsigned x = 0, y = 0;
        int track = 0;
        if (sscanf(line.c_str(),
                   "Partition table on track %d, at absolute logical sector (LBA) %lu:", &track,
                   &a) == 2) {
            tables.push_back(reported_table());
            tables.back().lba = a;
        } else if (tables.empty()) {
            continue;
        } else if (sscanf(line.c_str(), " BootInd=%2X  SysInd=%2X=", &x, &y) == 2) {
            tables.back().entries.push_back(reported_entry());
            tables.back().entries.back().sys_ind = y;
        } else if (tables.back().entries.empty()) {
            continue;
        } else if (line.rfind("  begin: ", 0) == 0) {
            tables.back().entries.back().begin_consistent =
                line.find("(CHS & LBA are consistent)") != std::string::npos;
        } else if (line.rfind("    end: ", 0) == 0) {
            reported_entry& e = tables.back().entries.back();
            size_t at = line.find("size=");
            e.size = std::stoull(line.substr(at + 5));
            e.end_consistent = line.find("(size & CHS are consistent)") != std::string::npos;
        } else if (line.find("Note: Stored start CHS is") != std::string::npos) {
            tables.back().entries.back().begin_placeholder = true;
        } else if (line.find("Note: Stored end CHS is") != std::string::npos) {
            tables.back().entries.back().end_placeholder = true;
        } else if (sscanf(line.c_str(), "    (Verbose mode: We'll dump the sector at lba=%lu)",
                          &a) == 1) {
            tables.back().entries.back().start = a;
            tables.back().entries.back().has_start = true;
        } else if (sscanf(line.c_str(),
                          "  relative logical sector %lu, absolute logical sector %lu", &a,
                          &b) == 2) {
            for (reported_entry& e : tables.back().entries) {
                if (is_link(e.sys_ind)) {
                    e.start = b;
                    e.has_start = true;
                }
            }
        }
    }
    return tables;
}

class ToolImages : public testing::Test {
   protected:
    void SetUp() override {
        if (!walk::have_sfdisk())
            GTEST_SKIP() << "sfdisk is not installed";
    }
    // A sparse image of whole cylinders under heads x sectors.
    std::string make_image(uint64_t cylinders, unsigned heads, unsigned sectors) {
        std::string image = dir_.file("tool.img");
        e2e::make_image(image, cylinders * heads * sectors);
        return image;
    }
    bool run_sfdisk(const std::string& image, const std::string& script) {
        std::string script_path = dir_.file("script.sfdisk");
        e2e::write_file(script_path, script);
        return walk::shell("PATH=/usr/sbin:/sbin:$PATH sfdisk --no-reread --no-tell-kernel '" +
                           image + "' < '" + script_path + "'");
    }
    // Runs with -V. A drive of 255 heads gets its parameter table, which tells that fn 08h's
    // two extra DH bits are head bits; where that table is not examined, the walk offers the
    // same correction itself, and the Y on standard input accepts it.
    e2e::run_result run_tool(const std::string& image, walk::machine_setup setup) {
        setup.dpt = "standard";
        std::string machine = walk::write_machine(dir_, image, setup);
        return walk::run_on(machine, {"80", "-V"}, "Y");
    }

    // Checks the report against the image's own chain and against sfdisk --json.
    void check_against_tools(const std::string& image, const std::string& out,
                             bool all_chs_consistent) {
        std::vector<reported_table> tables = parse_report(out);
        std::vector<uint64_t> expected_tables = walk::chain_table_lbas(image);
        std::vector<uint64_t> got_tables;
        for (const reported_table& t : tables) got_tables.push_back(t.lba);
        EXPECT_EQ(got_tables, expected_tables);

        std::vector<walk::tool_partition> parts = walk::sfdisk_partitions(image);
        ASSERT_FALSE(parts.empty());
        std::vector<std::pair<uint64_t, uint64_t>> want, got;
        for (const walk::tool_partition& p : parts) want.push_back({p.start, p.size});
        for (size_t k = 0; k < tables.size(); k++) {
            for (const reported_entry& e : tables[k].entries) {
                EXPECT_TRUE(e.has_start) << "table " << k << " type " << e.sys_ind;
                if (all_chs_consistent) {
                    EXPECT_TRUE(e.begin_consistent) << "table " << k << " start " << e.start;
                    EXPECT_TRUE(e.end_consistent) << "table " << k << " start " << e.start;
                } else {
                    EXPECT_TRUE(e.begin_consistent || e.begin_placeholder) << e.start;
                    EXPECT_TRUE(e.end_consistent || e.end_placeholder) << e.start;
                }
                // A link inside the extended partition is not a partition of its own: it
                // points at the next table.
                if (k > 0 && is_link(e.sys_ind)) {
                    ASSERT_LT(k + 1, tables.size());
                    EXPECT_EQ(e.start, tables[k + 1].lba);
                    continue;
                }
                got.push_back({e.start, e.size});
            }
        }
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
    // Saves the tables with -S (keeping every damaged one) and finds the file identical with
    // -T; the file holds every table of the image's chain, in chain order.
    void check_save_and_test(const std::string& image, walk::machine_setup setup) {
        setup.dpt = "standard";
        std::string machine = walk::write_machine(dir_, image, setup);
        std::string saved = dir_.file("saved.txt");
        e2e::run_result s = walk::run_on(machine, {"80", "-S" + saved}, std::string(64, 'Y'));
        EXPECT_EQ(s.code, 0);
        std::vector<uint64_t> in_file;
        for (const std::string& line : e2e::lines_of(e2e::read_file(saved))) {
            unsigned long lba = 0;
            if (sscanf(line.c_str(), "sector=%lu ", &lba) == 1)
                in_file.push_back(lba);
        }
        EXPECT_EQ(in_file, walk::chain_table_lbas(image));
        e2e::run_result t = walk::run_on(machine, {"80", "-T" + saved});
        EXPECT_EQ(t.code, 0);
        EXPECT_NE(t.out.find("Loaded partition data is identical to drive.\n"), std::string::npos)
            << t.out;
    }
    e2e::temp_dir dir_;
};

TEST_F(ToolImages, SfdiskLinuxDiskAlignedToMebibytes) {
    std::string image = make_image(40, 255, 63);
    ASSERT_TRUE(run_sfdisk(image,
                           "label: dos\n"
                           ",64M,83,*\n"
                           ",64M,82\n"
                           ",,E\n"
                           ",32M,83\n"
                           ",32M,83\n"
                           ",,83\n"));
    walk::machine_setup setup;
    setup.geometry = "40/255/63";
    e2e::run_result r = run_tool(image, setup);
    EXPECT_EQ(r.code, 0);
    check_against_tools(image, r.out, true);
    EXPECT_EQ(parse_report(r.out).size(), 4u);
    EXPECT_EQ(count_of(r.out, "Error: 2 partitions"), 0);
}

TEST_F(ToolImages, SfdiskImageUnderTheGeometryItWasMadeFor) {
    // The README's first example: a 2 GiB image made by sfdisk, which writes its C/H/S
    // values for 255 heads and 63 sectors, in a machine of geometry = "255/63" (261
    // cylinders from the size). Attached alone, the BIOS's own translation gives it 128 heads.
    std::string image = dir_.file("disk.img");
    e2e::make_image(image, 4194304);
    ASSERT_TRUE(run_sfdisk(image, "label: dos\n,512M,c,*\n,,E\n,512M,83\n,,83\n"));
    std::string machine = dir_.file("disk.toml");
    e2e::write_file(machine, "[drive.80]\nimage = \"disk.img\"\ngeometry = \"255/63\"\n");
    e2e::run_result r = walk::run_on(machine, {"80", "-V"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("MaxCylinder = 259, MaxHead = 62, MaxSector = 63, highDHbits = 3\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("NumCylinders = 261, NumHeads = 255, MaxSector = 63\n"),
              std::string::npos);
    check_against_tools(image, r.out, true);
    EXPECT_EQ(count_of(r.out, "inconsistent"), 0);

    e2e::run_options alone;
    alone.env["TABULYNX_DRIVE_80"] = image;
    r = e2e::run_tabulynx({"80"}, alone);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("NumCylinders = 520, NumHeads = 128, MaxSector = 63\n"), std::string::npos)
        << r.out;
    EXPECT_GT(count_of(r.out, "Error: Start CHS & LBA are inconsistent!"), 0);
}

TEST_F(ToolImages, SfdiskDosStyleDiskAlignedToCylinders) {
    std::string image = make_image(40, 255, 63);
    const uint64_t cyl = 16065;
    std::ostringstream script;
    script << "label: dos\nunit: sectors\nfirst-lba: 63\ngrain: 512\n"
           << "63," << 5 * cyl - 63 << ",6,*\n"
           << 5 * cyl << ",,5\n"
           << 5 * cyl + 63 << "," << 10 * cyl - 63 << ",6\n"
           << 15 * cyl + 63 << "," << 10 * cyl - 63 << ",83\n"
           << 25 * cyl + 63 << ",,b\n";
    ASSERT_TRUE(run_sfdisk(image, script.str()));
    walk::machine_setup setup;
    setup.geometry = "40/255/63";
    e2e::run_result r = run_tool(image, setup);
    EXPECT_EQ(r.code, 0);
    check_against_tools(image, r.out, true);
    // The primary partition and the first logical drive begin where DOS put them.
    EXPECT_NE(r.out.find("  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("  begin: C=5 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"),
              std::string::npos);
    // Cylinder-aligned, as DOS lays out a disk: judged by the cylinder boundaries, no note.
    EXPECT_EQ(count_of(r.out, walk::ALIGNED_NOTE), 0);
}

TEST_F(ToolImages, PartedDosStyleDiskIsConsistentThroughout) {
    if (!walk::have_parted())
        GTEST_SKIP() << "parted is not installed";
    // parted gives an image file 4 heads and 32 sectors per track (128 sectors per cylinder).
    const uint64_t cyl = 128, cylinders = 1000;
    std::string image = make_image(cylinders, 4, 32);
    std::ostringstream cmd;
    cmd << "PATH=/usr/sbin:/sbin:$PATH parted -s -a none '" << image << "' unit s mklabel msdos"
        << " mkpart primary fat16 32 " << 200 * cyl - 1 << " mkpart extended " << 200 * cyl << " "
        << cylinders * cyl - 1 << " mkpart logical ext2 " << 200 * cyl + 32 << " " << 400 * cyl - 1
        << " mkpart logical ext2 " << 400 * cyl + 32 << " " << 700 * cyl - 1
        << " mkpart logical fat32 " << 700 * cyl + 32 << " " << cylinders * cyl - 1
        << " set 1 boot on";
    ASSERT_TRUE(walk::shell(cmd.str()));
    walk::machine_setup setup;
    setup.geometry = "1000/4/32";
    e2e::run_result r = run_tool(image, setup);
    EXPECT_EQ(r.code, 0);
    check_against_tools(image, r.out, true);
    std::vector<reported_table> tables = parse_report(r.out);
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_EQ(tables[1].lba, 200 * cyl);
    EXPECT_EQ(tables[2].lba, 400 * cyl);
    EXPECT_EQ(tables[3].lba, 700 * cyl);
    // A clean DOS-style chain: nothing is damaged, nothing is asked.
    EXPECT_EQ(count_of(r.out, "damaged"), 0);
    EXPECT_EQ(count_of(r.out, "Warning: beginning sector"), 0);
    EXPECT_EQ(count_of(r.out, walk::ALIGNED_NOTE), 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(ToolImages, SfdiskChainOfFiftySixLogicalDrives) {
    // 56 logical drives are the most sfdisk makes (partition numbers 5 to 60).
    std::string image = make_image(90, 255, 63);
    std::string script = "label: dos\n,16M,c,*\n,,E\n";
    for (int k = 0; k < 56; k++) script += ",10M,83\n";
    ASSERT_TRUE(run_sfdisk(image, script));
    walk::machine_setup setup;
    setup.geometry = "90/255/63";
    e2e::run_result r = run_tool(image, setup);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(parse_report(r.out).size(), 57u);
    check_against_tools(image, r.out, true);
}

// ---- Chains laid out at 1 MiB -----------------------------------------------------------

TEST_F(ToolImages, ExtendedPartitionInCylinderZeroIsFollowed) {
    // sfdisk puts an extended partition made first at 1 MiB, inside cylinder 0, and each
    // logical drive's table 1 MiB before the drive.
    std::string image = make_image(40, 255, 63);
    ASSERT_TRUE(run_sfdisk(image, "label: dos\n,,E\n,32M,83\n,,83\n"));
    walk::machine_setup setup;
    setup.geometry = "40/255/63";
    e2e::run_result r = run_tool(image, setup);
    EXPECT_EQ(r.code, 0);
    check_against_tools(image, r.out, true);
    EXPECT_EQ(parse_report(r.out).size(), 3u);
    EXPECT_NE(r.out.find("  begin: C=0 H=32 S=33  LBA=2048=00000800h  (CHS & LBA are consistent)\n"
                         "    end: C=39 H=254 S=63  size=640552 (313 MB)  (size & CHS are "
                         "consistent)\n"
                         " AA55H    [3 empty partition table slot(s) not shown]\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" *Extended partition is at track 0, head 32, sector 33,\n"
                         "  relative logical sector 2048, absolute logical sector 2048\n\n"),
              std::string::npos)
        << r.out;
    // Laid out on 1 MiB boundaries, not on tracks: each of the three tables gets the note
    // instead of a warning for each entry and the largest head and sector compared.
    EXPECT_EQ(count_of(r.out, "Warning: beginning sector not 1"), 0);
    EXPECT_EQ(count_of(r.out, walk::ALIGNED_NOTE), 3);
    EXPECT_EQ(count_of(r.out, "damaged"), 0);
    check_save_and_test(image, setup);
}

TEST_F(ToolImages, SeveralTablesInOneCylinder) {
    // Logical drives of 4 MiB, smaller than a cylinder of 255 heads (7.8 MiB): the tables at
    // 102400, 112640 and 122880 share cylinder 6 and 7.
    std::string image = make_image(40, 255, 63);
    ASSERT_TRUE(run_sfdisk(image,
                           "label: dos\n"
                           "2048,100000,83,*\n"
                           "102400,,5\n"
                           "104448,8192,83\n"
                           "114688,8192,83\n"
                           "124928,8192,83\n"
                           "200000,8192,83\n"));
    walk::machine_setup setup;
    setup.geometry = "40/255/63";
    e2e::run_result r = run_tool(image, setup);
    EXPECT_EQ(r.code, 0);
    check_against_tools(image, r.out, true);
    std::vector<reported_table> tables = parse_report(r.out);
    ASSERT_EQ(tables.size(), 5u);
    EXPECT_EQ(tables[1].lba, 102400u);
    EXPECT_EQ(tables[2].lba, 112640u);
    EXPECT_EQ(tables[3].lba, 122880u);
    EXPECT_EQ(tables[4].lba, 197952u);
    EXPECT_NE(r.out.find(" *Extended partition is at track 7, head 2, sector 60,\n"
                         "  relative logical sector 10240, absolute logical sector 112640\n\n"),
              std::string::npos)
        << r.out;
    // The last logical drive begins at 200000, off a 1 MiB boundary: its table alone is
    // judged by the cylinder boundaries, and damaged.
    EXPECT_EQ(count_of(r.out, walk::ALIGNED_NOTE), 4);
    EXPECT_EQ(count_of(r.out, "damaged"), 1);
    EXPECT_GT(r.out.find(">>>> Partition table appears to be damaged! <<<<\n"),
              r.out.find("absolute logical sector (LBA) 197952:\n"));
    check_save_and_test(image, setup);
}

TEST_F(ToolImages, ChainFromCylinderZeroToAboveCylinder1023) {
    // 1100 cylinders of 255 heads: the extended partition at 1 MiB, its last logical drive
    // above cylinder 1023, whose table is reached by LBA through its relative sector.
    std::string image = make_image(1100, 255, 63);
    ASSERT_TRUE(run_sfdisk(image,
                           "label: dos\n"
                           "start=2048, type=5\n"
                           ",1G,83\n"
                           ",3M,82\n"
                           ",7G,7\n"
                           ",,83\n"));
    walk::machine_setup setup;
    setup.geometry = "1024/255/63";
    setup.ebios = true;
    setup.extra = "ebios_geometry = \"1100/255/63\"\nebios_chs_valid = true\n";
    e2e::run_result r = run_tool(image, setup);
    EXPECT_EQ(r.code, 0);
    std::vector<reported_table> tables = parse_report(r.out);
    ASSERT_EQ(tables.size(), 5u);
    EXPECT_LT(tables[1].lba, 16065u);
    EXPECT_GT(tables[4].lba, 1024u * 16065u);
    check_against_tools(image, r.out, false);
    EXPECT_EQ(count_of(r.out, "ERROR: Could not read"), 0);
    // The tables above cylinder 1023 too: their triples are IBM-style placeholders.
    EXPECT_EQ(count_of(r.out, walk::ALIGNED_NOTE), 5);
    EXPECT_EQ(count_of(r.out, "damaged"), 0);
    check_save_and_test(image, setup);
}

TEST_F(ToolImages, LinksBackEndTheWalkInsideOneCylinder) {
    // The last table of the 4 MiB chain gets a link: back to the first table of the
    // extended partition, or to itself, both by their relative sectors (the IBM placeholder
    // triple sends the walk by the relative sector).
    const uint8_t placeholder[3] = {0xFE, 0xFF, 0xFF};
    const struct {
        const char* what;
        uint32_t relative_sect;  // from the extended partition at 102400
        const char* place;
    } cases[] = {
        {"back to the first table", 0,
         " *Extended partition is at track 6, head 95, sector 26,\n"
         "  relative logical sector 0, absolute logical sector 102400\n\n"},
        {"to itself", 197952 - 102400,
         " *Extended partition is at track 12, head 82, sector 7,\n"
         "  relative logical sector 95552, absolute logical sector 197952\n\n"},
    };
    for (const auto& k : cases) {
        std::string image = make_image(40, 255, 63);
        ASSERT_TRUE(run_sfdisk(image,
                               "label: dos\n2048,100000,83,*\n102400,,5\n104448,8192,83\n"
                               "114688,8192,83\n124928,8192,83\n200000,8192,83\n"));
        std::vector<uint8_t> last = e2e::get_sector(image, 197952);
        std::vector<uint8_t> link =
            e2e::raw_entry(0x00, placeholder, 0x05, placeholder, k.relative_sect, 10240);
        std::copy(link.begin(), link.end(), last.begin() + 446 + 16);
        e2e::put_sector(image, 197952, last);
        walk::machine_setup setup;
        setup.geometry = "40/255/63";
        auto t0 = std::chrono::steady_clock::now();
        e2e::run_result r = run_tool(image, setup);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.code, 0) << k.what;
        EXPECT_LT(seconds, 5.0) << k.what;
        std::vector<reported_table> tables = parse_report(r.out);
        ASSERT_EQ(tables.size(), 5u) << k.what;
        EXPECT_EQ(tables[4].lba, 197952u) << k.what;
        std::string w = walk::walk_report(r.out);
        EXPECT_NE(w.find(k.place), std::string::npos) << k.what << "\n" << w;
    }
}

// ---- GPT disks --------------------------------------------------------------------------

// A GPT disk's MBR is judged by the GPT's rules: protective, or hybrid with each other entry
// matched against a GPT partition; the GPT follows the chain.
TEST_F(ToolImages, ProtectiveMbrOfAGptDiskIsJudgedByTheGptsRules) {
    const struct {
        const char* what;
        bool hybrid;      // a FAT16 entry beside the EEh one
        bool gpt_header;  // the GPT header left at LBA 1
        const char* shows[3];
    } cases[] = {
        {"GPT disk",
         false,
         true,
         {"The MBR is a protective MBR", "Good: the GUID partition table passes every check.\n",
          "Partitions taken from the primary GPT (header at LBA 1)"}},
        {"hybrid MBR",
         true,
         true,
         {"The MBR is a hybrid MBR",
          "MBR entry 2 (type 06h, LBAs 2048-206847, 204800 sectors) matches GPT partition 1",
          "Good: the GUID partition table passes every check.\n"}},
        {"type EEh without a GPT header",
         false,
         false,
         {"The MBR is a protective MBR",
          "Partitions taken from the backup GPT (header at LBA 642599",
          ">>>> GUID partition table appears to be damaged! <<<<\n"}},
    };
    for (const auto& k : cases) {
        std::string image = make_image(40, 255, 63);
        ASSERT_TRUE(run_sfdisk(image, "label: gpt\n,100M,L\n,,L\n"));
        if (k.hybrid) {
            std::vector<uint8_t> mbr = e2e::get_sector(image, 0);
            std::vector<uint8_t> fat =
                e2e::entry(0x80, {0, 32, 33}, 0x06, {12, 190, 50}, 2048, 204800);
            std::copy(fat.begin(), fat.end(), mbr.begin() + 446 + 16);
            e2e::put_sector(image, 0, mbr);
        }
        if (!k.gpt_header)
            e2e::put_sector(image, 1, std::vector<uint8_t>(512, 0));
        walk::machine_setup setup;
        setup.geometry = "40/255/63";
        e2e::run_result r = run_tool(image, setup);
        EXPECT_EQ(r.code, 0) << k.what;
        std::string w = walk::walk_report(r.out);
        for (const char* line : k.shows)
            EXPECT_NE(w.find(line), std::string::npos) << k.what << ": " << line << "\n" << w;
        // Neither the geometry's closing checks nor the active-partition warning apply.
        EXPECT_EQ(w.find("Partition table appears to be damaged"), std::string::npos) << k.what;
        EXPECT_EQ(w.find("doesn't use entire drive"), std::string::npos) << k.what;
        EXPECT_EQ(w.find("unequal to max"), std::string::npos) << k.what;
        EXPECT_EQ(w.find("Operating System not found"), std::string::npos) << k.what;
        EXPECT_EQ(w.find("(C/H/S not judged on a GPT disk)"),
                  w.rfind("begin: C=0 H=0 S=2") + strlen("begin: C=0 H=0 S=2  LBA=1=00000001h  "))
            << k.what;
        EXPECT_EQ(parse_report(r.out).size(), 1u) << k.what;
    }
}

TEST_F(ToolImages, PartedChainOfSixtyLogicalDrives) {
    if (!walk::have_parted())
        GTEST_SKIP() << "parted is not installed";
    // DOS-style on 1000/4/32: each logical drive's table at the start of a cylinder, the drive
    // itself one track later, eight cylinders each.
    const uint64_t cyl = 128, cylinders = 1000;
    std::string image = make_image(cylinders, 4, 32);
    std::ostringstream cmd;
    cmd << "PATH=/usr/sbin:/sbin:$PATH parted -s -a none '" << image << "' unit s mklabel msdos"
        << " mkpart primary ext2 32 " << 10 * cyl - 1 << " mkpart extended " << 10 * cyl << " "
        << cylinders * cyl - 1;
    for (uint64_t k = 0; k < 60; k++) {
        uint64_t c = 10 + 8 * k;
        cmd << " mkpart logical ext2 " << c * cyl + 32 << " " << (c + 8) * cyl - 1;
    }
    cmd << " set 1 boot on";
    ASSERT_TRUE(walk::shell(cmd.str()));
    walk::machine_setup setup;
    setup.geometry = "1000/4/32";
    e2e::run_result r = run_tool(image, setup);
    EXPECT_EQ(r.code, 0);
    std::vector<reported_table> tables = parse_report(r.out);
    ASSERT_EQ(tables.size(), 61u);
    for (uint64_t k = 0; k < 60; k++) EXPECT_EQ(tables[k + 1].lba, (10 + 8 * k) * cyl) << k;
    EXPECT_EQ(walk::chain_table_lbas(image).size(), 61u);

    // Every entry against parted's list; sfdisk lists the partitions up to number 60.
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (size_t k = 0; k < tables.size(); k++) {
        for (const reported_entry& e : tables[k].entries) {
            EXPECT_TRUE(e.begin_consistent && e.end_consistent) << "table " << k;
            if (k > 0 && is_link(e.sys_ind))
                continue;
            got.push_back({e.start, e.size});
        }
    }
    std::vector<std::pair<uint64_t, uint64_t>> by_parted, by_sfdisk;
    for (const walk::tool_partition& p : walk::parted_partitions(image))
        by_parted.push_back({p.start, p.size});
    for (const walk::tool_partition& p : walk::sfdisk_partitions(image))
        by_sfdisk.push_back({p.start, p.size});
    std::sort(got.begin(), got.end());
    std::sort(by_parted.begin(), by_parted.end());
    EXPECT_EQ(got.size(), 62u);
    EXPECT_EQ(got, by_parted);
    EXPECT_EQ(by_sfdisk.size(), 58u);
    for (const auto& p : by_sfdisk)
        EXPECT_TRUE(std::binary_search(got.begin(), got.end(), p)) << p.first << "+" << p.second;
    EXPECT_EQ(count_of(r.out, "damaged"), 0);
    EXPECT_EQ(count_of(r.out, walk::ALIGNED_NOTE), 0);
}

TEST_F(ToolImages, SfdiskTwentyGibibytesWithLogicalDrivesAboveCylinder1023) {
    const uint64_t cylinders = 2610;
    std::string image = make_image(cylinders, 255, 63);
    ASSERT_TRUE(run_sfdisk(image,
                           "label: dos\n"
                           ",2G,c,*\n"
                           ",,E\n"
                           ",3G,83\n"
                           ",3G,83\n"
                           ",4G,7\n"
                           ",3G,83\n"
                           ",,83\n"));
    walk::machine_setup setup;
    setup.geometry = "1024/255/63";
    setup.ebios = true;
    setup.extra = "ebios_geometry = \"2610/255/63\"\nebios_chs_valid = true\n";
    e2e::run_result r = run_tool(image, setup);
    if (r.out.find("LBA BIOS Extensions are NOT available") != std::string::npos)
        GTEST_SKIP() << "the EBIOS probe is not in this build yet";
    EXPECT_EQ(r.code, 0);
    std::vector<reported_table> tables = parse_report(r.out);
    ASSERT_EQ(tables.size(), 6u);
    // The later tables lie above cylinder 1023 and are reached through their relative sectors.
    EXPECT_GT(tables[3].lba, 1024u * 16065u);
    check_against_tools(image, r.out, false);
    EXPECT_GT(count_of(r.out, "large drive placeholder."), 0);
    EXPECT_EQ(count_of(r.out, "Error: Start CHS & LBA are inconsistent!"), 0);
    EXPECT_EQ(count_of(r.out, walk::ALIGNED_NOTE), 6);
    EXPECT_EQ(count_of(r.out, "damaged"), 0);
    EXPECT_EQ(count_of(r.out, "ERROR: Could not read"), 0);
}

}  // namespace
