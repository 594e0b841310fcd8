// A restore of a chain of tables cut short: the saved file's tables that the drive's walk no
// longer reaches are compared with the drive's sectors at their own addresses, so that the
// restore, and the undo of that restore, each complete in one run, byte for byte.
#include <dirent.h>
#include <gtest/gtest.h>

#include "pdfile_fixtures.h"
#include "walk_fixtures.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

uint32_t le32(const bytes_t& s, size_t at) {
    return static_cast<uint32_t>(s[at]) | static_cast<uint32_t>(s[at + 1]) << 8 |
           static_cast<uint32_t>(s[at + 2]) << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
}

// The one undo file of a load file in the folder; empty unless there is exactly one.
std::string undo_file_of(const std::string& dir, const std::string& load_file) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return "";
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, load_file.size() + 6, load_file + ".undo-") == 0 &&
            name.find(".undo-", load_file.size() + 6) == std::string::npos)
            names.push_back(name);
    }
    closedir(d);
    return names.size() == 1 ? names[0] : "";
}

// A disk of 32 cylinders of 255 heads and 63 sectors, partitioned by sfdisk: a primary and an
// extended partition holding three logical drives, so four tables: the MBR at 0 and one
// for each logical drive.
class CutChain : public testing::Test {
   protected:
    void SetUp() override {
        if (!walk::have_sfdisk())
            GTEST_SKIP() << "sfdisk is not installed";
        image_ = dir_.file("disk.img");
        e2e::make_image(image_, 32 * 16065);
        ASSERT_TRUE(walk::shell(
            "printf 'label: dos\\n,40M,83\\n,,5\\n,40M,83\\n,40M,83\\n,40M,83\\n' | sfdisk -q '" +
            image_ + "'"));
        e2e::write_file(dir_.file("machine.toml"),
                        "[drive.80]\nimage = \"disk.img\"\ngeometry = \"32/255/63\"\n");
        ASSERT_EQ(run({"80", "-Ssaved.txt"}).code, 0);
        saved_ = e2e::read_file(dir_.file("saved.txt"));
        ASSERT_TRUE(copy(image_, dir_.file("original.img")));
        // Where the tables lie: the extended partition's start, then each link.
        bytes_t mbr = e2e::get_sector(image_, 0);
        uint32_t extended = le32(mbr, 446 + 16 + 8);
        tables_ = {0, extended};
        for (int i = 0; i < 2; i++)
            tables_.push_back(extended +
                              le32(e2e::get_sector(image_, tables_.back()), 446 + 16 + 8));
        for (uint32_t lba : tables_)
            ASSERT_NE(saved_.find("sector=" + std::to_string(lba) + " "), std::string::npos)
                << lba << "\n"
                << saved_;
    }
    // A sparse copy (the image is mostly holes).
    static bool copy(const std::string& from, const std::string& to) {
        return walk::shell("cp --sparse=always '" + from + "' '" + to + "'");
    }
    e2e::run_result run(const std::vector<std::string>& args) const {
        e2e::run_options o;
        o.env["TABULYNX_MACHINE"] = dir_.file("machine.toml");
        o.cwd = dir_.path();
        o.input = std::string(40, 'Y');
        return e2e::run_tabulynx(args, o);
    }

    e2e::temp_dir dir_;
    std::string image_, saved_;
    std::vector<uint32_t> tables_;  // MBR, first, second and third logical drive's table
};

struct damage_case {
    const char* what;
    int link_cut;  // the table whose link (entry 2) is zeroed
    int retyped;   // a table whose entry 1 gets type 07 as well; -1: none
};

TEST_F(CutChain, ARestoreAndItsUndoEachCompleteInOneRun) {
    const damage_case cases[] = {
        {"the MBR's link cut", 0, -1},
        {"the first logical drive's link cut", 1, -1},
        {"the second logical drive's link cut", 2, -1},
        {"the second link cut and the last table changed", 2, 3},
        {"the first link cut and a table it no longer reaches changed", 1, 2},
    };
    int n = 0;
    for (const damage_case& k : cases) {
        ASSERT_TRUE(copy(dir_.file("original.img"), image_));
        bytes_t cut = e2e::get_sector(image_, tables_[k.link_cut]);
        std::fill(cut.begin() + 446 + 16, cut.begin() + 446 + 32, 0);
        e2e::put_sector(image_, tables_[k.link_cut], cut);
        if (k.retyped >= 0) {
            bytes_t t = e2e::get_sector(image_, tables_[k.retyped]);
            t[446 + 4] = 0x07;
            e2e::put_sector(image_, tables_[k.retyped], t);
        }
        ASSERT_TRUE(copy(image_, dir_.file("damaged.img")));
        // A load file of its own for each case, so that the undo files' names never meet.
        std::string load = "saved" + std::to_string(++n) + ".txt";
        e2e::write_file(dir_.file(load), saved_);

        e2e::run_result r = run({"80", "-W" + load});
        EXPECT_EQ(r.code, 0) << k.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("(non-existant)"), std::string::npos) << k.what;
        for (size_t t = static_cast<size_t>(k.link_cut) + 1; t < tables_.size(); t++)
            EXPECT_NE(r.out.find("Old partition data is (read from the drive at sector=" +
                                 std::to_string(tables_[t]) + "):\n"),
                      std::string::npos)
                << k.what << ": table " << t << "\n"
                << r.out;
        EXPECT_TRUE(e2e::same_contents(image_, dir_.file("original.img")))
            << k.what << ": not restored";

        std::string undo = undo_file_of(dir_.path(), load);
        ASSERT_FALSE(undo.empty()) << k.what;
        e2e::run_result back = run({"80", "-W" + undo});
        EXPECT_EQ(back.code, 0) << k.what << "\n" << back.out;
        EXPECT_TRUE(e2e::same_contents(image_, dir_.file("damaged.img")))
            << k.what << ": the undo did not undo it";
    }
}

// The number of lines of text that hold needle.
int lines_holding(const std::string& text, const std::string& needle) {
    int n = 0;
    for (const std::string& line : e2e::lines_of(text)) n += line.find(needle) != std::string::npos;
    return n;
}

// The MBR's link cut and the first logical drive's type changed, the report redirected: that
// drive's table lies past the end of the drive's chain, differs from the file's, and its entries
// are placed against a start of the extended partition the drive no longer has. Every fault the
// report prints in that table's new entries (the placement's "ERR:" line, the C/H/S verdicts)
// reaches the console's copy before its question, one line each, numbered as the report's lines
// number entries (from 1).
TEST_F(CutChain, TheConsoleGetsTheEntryFaultsOfASectorPastTheChain) {
    bytes_t cut = e2e::get_sector(image_, 0);
    std::fill(cut.begin() + 446 + 16, cut.begin() + 446 + 32, 0);
    e2e::put_sector(image_, 0, cut);
    bytes_t retyped = e2e::get_sector(image_, tables_[1]);
    retyped[446 + 4] = 0x07;
    e2e::put_sector(image_, tables_[1], retyped);
    e2e::run_options o;
    o.env["TABULYNX_MACHINE"] = dir_.file("machine.toml");
    o.cwd = dir_.path();
    o.input = "Y";  // the whole file; every further question N
    e2e::run_result r = e2e::run_tabulynx({"80", "-Wsaved.txt"}, o);
    std::string lba = std::to_string(tables_[1]);
    size_t shown = r.out.find("New partition data will be:\nsector=" + lba + " ");
    ASSERT_NE(shown, std::string::npos) << r.out;
    std::string new_side = r.out.substr(shown, r.out.find("Old partition data is", shown) - shown);
    size_t copied = r.err.find("Changes at sector=" + lba + ":");
    ASSERT_NE(copied, std::string::npos) << r.err;
    std::string copy = r.err.substr(copied, r.err.find("Write new data", copied) - copied);
    EXPECT_GE(lines_holding(new_side, "ERR: table_number=2"), 1) << new_side;
    const std::vector<std::string> faults = {
        "ERR: table_number=2, partition_logical_sect=" + lba + ",",
        "Error: Start CHS & LBA are inconsistent!",
        "Warning: Calculated CHS inconsistent with ending CHS!"};
    for (const std::string& fault : faults)
        EXPECT_EQ(lines_holding(copy, fault), lines_holding(new_side, fault)) << fault << "\n"
                                                                              << new_side << "\n"
                                                                              << copy;
    EXPECT_NE(copy.find("Entry 1: ERR: table_number=2, partition_logical_sect=" + lba +
                        ", start_of_first_extended=0\n"),
              std::string::npos)
        << copy;
}

}  // namespace
