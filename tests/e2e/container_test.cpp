// Disk image containers: one raw disk with a known chain, made into VHD (dynamic, fixed),
// VHDX, VMDK (monolithic sparse, monolithic flat, stream-optimised, 2 GB sparse extents), QCOW
// (versions 1 and 2), EWF and split raw by the real tools. Under the same machine geometry each
// reads as the raw disk does; without one, the fn 48h lines show the geometry the container
// records; writes reach only the writable formats; damaged containers end the run with the
// library's reason.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>

#include "harness.h"
#include "walk_fixtures.h"

namespace {

using e2e::entry;

// 3000 cylinders of 4 heads and 17 sectors: 204000 sectors, which a VHD records as
// 1000/12/17 (its C/H/S rule gives exactly this size, so qemu-img keeps it) and qemu-img's
// VMDK as 202/16/63.
const unsigned HEADS = 4, SECTORS = 17, CYLINDERS = 3000;
const uint64_t DISK_SECTORS = uint64_t(CYLINDERS) * HEADS * SECTORS;
const char* const MACHINE_GEOMETRY = "physical = \"3000/4/17\"\ntranslation = \"none\"\n";
// The tables of the extended partition, by cylinder: two above cylinder 1023.
const unsigned TABLE_CYLINDERS[] = {200, 700, 1100, 2000};
const unsigned TABLES = 5;
const unsigned EDITED_CYLINDER = 700;  // the table a -W test changes

uint64_t lba_at(unsigned c, unsigned h, unsigned s) {
    return (uint64_t(c) * HEADS + h) * SECTORS + s - 1;
}

// A begin or end triple: the PowerQuest placeholder (cylinder 1023) past the CHS range.
e2e::chs triple(unsigned c, unsigned h, unsigned s) {
    return {c > 1023 ? 1023 : c, h, s};
}

// The raw disk: an active FAT16 primary on cylinders 0-199, an extended partition on 200 to
// the end holding four logical drives, each table at head 0, sector 1 of its cylinder.
walk::sector_map known_chain() {
    walk::sector_map m;
    const uint32_t ext = uint32_t(lba_at(200, 0, 1));
    std::vector<uint8_t> mbr = e2e::table_sector({
        entry(0x80, {0, 1, 1}, 0x06, {199, 3, 17}, 17, ext - 17),
        entry(0x00, {200, 0, 1}, 0x05, triple(2999, 3, 17), ext, uint32_t(DISK_SECTORS) - ext),
    });
    mbr[0x1B8] = 0x13, mbr[0x1B9] = 0x0D, mbr[0x1BA] = 0xB1, mbr[0x1BB] = 0x0E;
    m[0] = mbr;
    const uint8_t types[] = {0x06, 0x07, 0x83, 0x0B};
    const unsigned n = sizeof TABLE_CYLINDERS / sizeof TABLE_CYLINDERS[0];
    for (unsigned i = 0; i < n; i++) {
        unsigned c = TABLE_CYLINDERS[i];
        unsigned next = i + 1 < n ? TABLE_CYLINDERS[i + 1] : CYLINDERS;
        std::vector<std::vector<uint8_t>> entries = {
            entry(0x00, triple(c, 1, 1), types[i], triple(next - 1, 3, 17), 17,
                  uint32_t((next - c) * HEADS * SECTORS - 17))};
        if (i + 1 < n) {
            unsigned after = i + 2 < n ? TABLE_CYLINDERS[i + 2] : CYLINDERS;
            entries.push_back(entry(0x00, triple(next, 0, 1), 0x05, triple(after - 1, 3, 17),
                                    uint32_t(lba_at(next, 0, 1) - ext),
                                    uint32_t((after - next) * HEADS * SECTORS)));
        }
        m[lba_at(c, 0, 1)] = e2e::table_sector(entries);
    }
    return m;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

uint64_t bytes_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The report without the line below the drive line that names the files of a drive read from
// several (a split image's segments, a VMDK's extents, a backing file): the rest of it is the
// raw disk's.
std::string without_files_line(const std::string& out) {
    const std::string drive_line = "Drive #80H\n", files = "Drive 80 is read from ";
    size_t at = out.find(drive_line);
    if (at == std::string::npos || out.compare(at + drive_line.size(), files.size(), files) != 0)
        return out;
    size_t from = at + drive_line.size();
    return out.substr(0, from) + out.substr(out.find('\n', from) + 1);
}

// Runs a shell command (all of it quiet); true when it exits with 0.
bool sh(const std::string& command) {
    return walk::shell("{ " + command + "; }");
}

bool have_tool(const std::string& name) {
    return sh("command -v " + name);
}

// One way to keep the disk, and the command that makes it from disk.img.
struct container_kind {
    const char* name;
    const char* image;    // what the drive attaches
    const char* command;  // run in the directory of disk.img
    const char* tool;
    bool writable;
};

const container_kind KINDS[] = {
    {"VHD dynamic", "disk.vhd", "qemu-img convert -q -f raw -O vpc disk.img disk.vhd", "qemu-img",
     false},
    {"VHD fixed", "fixed.vhd",
     "qemu-img convert -q -f raw -O vpc -o subformat=fixed disk.img fixed.vhd", "qemu-img", true},
    {"VHDX", "disk.vhdx", "qemu-img convert -q -f raw -O vhdx disk.img disk.vhdx", "qemu-img",
     false},
    {"VMDK monolithicSparse", "sparse.vmdk",
     "qemu-img convert -q -f raw -O vmdk -o subformat=monolithicSparse disk.img sparse.vmdk",
     "qemu-img", false},
    {"VMDK monolithicFlat", "flat.vmdk",
     "qemu-img convert -q -f raw -O vmdk -o subformat=monolithicFlat disk.img flat.vmdk",
     "qemu-img", false},
    {"VMDK streamOptimized", "stream.vmdk",
     "qemu-img convert -q -f raw -O vmdk -o subformat=streamOptimized disk.img stream.vmdk",
     "qemu-img", false},
    {"QCOW2", "disk.qcow2", "qemu-img convert -q -f raw -O qcow2 disk.img disk.qcow2", "qemu-img",
     false},
    {"EWF", "disk.E01", "ewfacquire -q -u -c fast -t disk disk.img", "ewfacquire", false},
    // Segments whose boundary falls inside the table on cylinder 700, so that a write to it
    // goes to two files.
    {"split raw .00", "part.00", "split -d -b 24371300 disk.img part.", "split", true},
    {"split raw .001", "seg.001", "split -d -a 3 --numeric-suffixes=1 -b 40000000 disk.img seg.",
     "split", true},
    {"QCOW1", "disk.qcow", "qemu-img convert -q -f raw -O qcow disk.img disk.qcow", "qemu-img",
     false},
    // A descriptor file with sparse extents of up to 2 GB.
    {"VMDK twoGbMaxExtentSparse", "twogb.vmdk",
     "qemu-img convert -q -f raw -O vmdk -o subformat=twoGbMaxExtentSparse disk.img twogb.vmdk",
     "qemu-img", false},
};

// The names of the files in a directory.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    return names;
}

// Every file of a directory but the machine file, by name.
std::map<std::string, std::string> files_in(const std::string& dir) {
    std::map<std::string, std::string> files;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "machine.toml")
            files[name] = e2e::read_file(dir + "/" + name);
    }
    if (d)
        closedir(d);
    return files;
}

class Containers : public testing::Test {
   protected:
    void SetUp() override {
        if (!have_tool("qemu-img"))
            GTEST_SKIP() << "qemu-img is not installed (qemu-utils)";
        walk::make_disk(dir_.file("disk.img"), DISK_SECTORS, known_chain());
    }
    // Makes the container; false (with a note) when its tool is missing.
    bool make(const container_kind& k) {
        if (!have_tool(k.tool)) {
            std::cout << "[ SKIPPED  ] " << k.name << ": " << k.tool << " is not installed\n";
            return false;
        }
        std::vector<std::string> before = names_in(dir_.path());
        EXPECT_TRUE(sh(std::string("cd '") + dir_.path() + "' && " + k.command)) << k.command;
        made_.clear();
        for (const std::string& n : names_in(dir_.path()))
            if (std::find(before.begin(), before.end(), n) == before.end())
                made_.push_back(n);
        return true;
    }
    // Removes the undo files a write-back leaves (named by the second it began: two in one
    // second would clash).
    void remove_undo_files() {
        for (const std::string& n : names_in(dir_.path()))
            if (n.find(".undo-") != std::string::npos)
                unlink(file(n).c_str());
    }
    // Removes the files the last make made.
    void remove_made() {
        for (const std::string& n : made_) unlink(file(n).c_str());
        made_.clear();
    }
    // Writes machine.toml for drive 80 on the image with the keys, and runs tabulynx in the
    // directory.
    e2e::run_result run(const std::string& image, const std::string& keys,
                        const std::vector<std::string>& args, const std::string& input = "") {
        e2e::write_file(dir_.file("machine.toml"),
                        "[drive.80]\nimage = \"" + image + "\"\n" + keys);
        e2e::run_options o;
        o.env["TABULYNX_MACHINE"] = "machine.toml";
        o.cwd = dir_.path();
        o.input = input;
        o.timeout_seconds = 60;
        e2e::run_result r = e2e::run_tabulynx(args, o);
        EXPECT_FALSE(r.timed_out);
        return r;
    }
    std::string file(const std::string& name) const { return dir_.file(name); }
    e2e::temp_dir dir_;
    std::vector<std::string> made_;
};

// The C/H/S line of the fn 48h report.
std::string fn48_chs_line(unsigned c, unsigned h, unsigned s) {
    std::ostringstream o;
    o << "cylinders=" << c << " heads=" << h << " sect/tk=" << s << " bytes/sect=512.\n";
    return o.str();
}

// A VHD footer's geometry: big-endian cylinders at 56, heads at 58, sectors at 59.
e2e::chs vhd_footer_chs(const std::string& vhd) {
    std::string footer = vhd.substr(vhd.size() - 512);
    EXPECT_EQ(footer.substr(0, 8), "conectix");
    const unsigned char* f = reinterpret_cast<const unsigned char*>(footer.data());
    return {unsigned(f[56] << 8 | f[57]), f[58], f[59]};
}

// A VMDK descriptor's ddb.geometry value (the descriptor file, or the text a sparse extent
// embeds).
unsigned ddb_value(const std::string& bytes, const std::string& key) {
    std::smatch m;
    std::string text = bytes.substr(0, 1 << 20);
    EXPECT_TRUE(std::regex_search(text, m, std::regex("ddb\\.geometry\\." + key + " = \"(\\d+)\"")))
        << key;
    return m.empty() ? 0 : unsigned(std::stoul(m[1]));
}

TEST_F(Containers, TheRawDiskIsWalkedToItsLastTable) {
    e2e::run_result r = run("disk.img", MACHINE_GEOMETRY, {"80"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(walk::count_of(r.out, "Partition table on track "), int(TABLES)) << r.out;
    for (unsigned c : TABLE_CYLINDERS)
        EXPECT_NE(r.out.find("Partition table on track " + std::to_string(c) + ","),
                  std::string::npos)
            << c;
    EXPECT_EQ(walk::chain_table_lbas(file("disk.img")).size(), TABLES);
}

TEST_F(Containers, UnderTheMachineGeometryEachReportsAsTheRawDisk) {
    e2e::run_result raw = run("disk.img", MACHINE_GEOMETRY, {"80", "-V", "-Sraw.txt"});
    ASSERT_EQ(raw.code, 0) << raw.out << raw.err;
    std::string raw_saved = e2e::read_file(file("raw.txt"));
    for (const container_kind& k : KINDS) {
        SCOPED_TRACE(k.name);
        if (!make(k))
            continue;
        e2e::run_result r = run(k.image, MACHINE_GEOMETRY, {"80", "-V", "-Scontainer.txt"});
        EXPECT_EQ(r.code, raw.code);
        EXPECT_EQ(r.err, raw.err);
        EXPECT_EQ(without_files_line(r.out), raw.out);
        EXPECT_EQ(e2e::read_file(file("container.txt")), raw_saved);
        e2e::run_result t = run(k.image, MACHINE_GEOMETRY, {"80", "-Traw.txt"});
        EXPECT_NE(t.out.find("Loaded partition data is identical to drive.\n"), std::string::npos)
            << t.out;
        remove_made();
    }
}

// Without a geometry in the machine file: a VHD's footer and a VMDK's descriptor give the
// physical geometry that fn 48h reports; the others record none, and the default applies
// (16 heads, 63 sectors, cylinders = 204000 / 1008).
TEST_F(Containers, WithoutAMachineGeometryFn48hShowsTheContainersOwn) {
    for (const container_kind& k : KINDS) {
        SCOPED_TRACE(k.name);
        if (!make(k))
            continue;
        std::string bytes = e2e::read_file(file(k.image));
        std::string name = k.name;
        e2e::chs want = {202, 16, 63};
        if (name.rfind("VHD ", 0) == 0)
            want = vhd_footer_chs(bytes);
        else if (name.rfind("VMDK", 0) == 0)
            want = {ddb_value(bytes, "cylinders"), ddb_value(bytes, "heads"),
                    ddb_value(bytes, "sectors")};
        if (name.rfind("VHD ", 0) == 0) {
            EXPECT_EQ(want.h * 100 + want.s, 12u * 100 + 17);  // not the default
        }
        e2e::run_result r = run(k.image, "", {"80"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("sect/drive=000031CE0h=204000 (104 MB),\n" +
                             fn48_chs_line(want.c, want.h, want.s)),
                  std::string::npos)
            << r.out.substr(0, 800);
        remove_made();
    }
}

// qemu-img info tells the size of each image it can read: the containers hold the raw
// disk's 204000 sectors, none rounded.
TEST_F(Containers, QemuImgSeesTheRawDisksSize) {
    for (const container_kind& k : KINDS) {
        SCOPED_TRACE(k.name);
        std::string name = k.name;
        if (std::string(k.tool) != "qemu-img" || name == "VHD fixed" || !make(k))
            continue;
        std::string info = file("info.txt");
        ASSERT_TRUE(sh("qemu-img info '" + file(k.image) + "' | tee '" + info + "'"));
        EXPECT_NE(e2e::read_file(info).find("(104448000 bytes)"), std::string::npos);
        remove_made();
    }
}

class VmdkDescriptor : public Containers {
   protected:
    // flat.vmdk with lines replaced or added to its descriptor.
    void edit(const std::vector<std::pair<std::string, std::string>>& replace,
              const std::string& add) {
        ASSERT_TRUE(make(KINDS[4]));
        std::string d = e2e::read_file(file("flat.vmdk"));
        for (const auto& r : replace) {
            size_t at = d.find(r.first);
            ASSERT_NE(at, std::string::npos) << r.first;
            d.replace(at, r.first.size(), r.second);
        }
        // qemu-img pads the descriptor with NULs, where its text ends.
        size_t end = d.find('\0');
        d.insert(end == std::string::npos ? d.size() : end, add);
        e2e::write_file(file("flat.vmdk"), d);
    }
};

// biosHeads 255 and biosSectors 63 without biosCylinders: 204000 / (255 x 63) = 12
// cylinders, so fn 08h reports maximum cylinder 10 (one hidden), maximum head 254 (DH FEh,
// whose two high bits the program first takes for cylinder bits) and 63 sectors.
TEST_F(VmdkDescriptor, BiosHeadsAndSectorsAreWhatFn08hReports) {
    edit({}, "ddb.geometry.biosHeads = \"255\"\nddb.geometry.biosSectors = \"63\"\n");
    e2e::run_result r = run("flat.vmdk", "", {"80"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Int 13H, AH=8 (Get Drive Parameters) yields:\n"
                         "MaxCylinder = 10, MaxHead = 62, MaxSector = 63, highDHbits = 3\n"),
              std::string::npos)
        << r.out.substr(0, 600);
    // The descriptor's physical geometry stays what fn 48h reports.
    EXPECT_NE(r.out.find(fn48_chs_line(202, 16, 63)), std::string::npos);

    // The machine file's geometry wins.
    e2e::run_result given = run("flat.vmdk", "geometry = \"1000/12/17\"\n", {"80"});
    EXPECT_NE(given.out.find("MaxCylinder = 998, MaxHead = 11, MaxSector = 17, highDHbits = 0\n"),
              std::string::npos)
        << given.out.substr(0, 600);
}

TEST_F(VmdkDescriptor, ItsCylindersHeadsAndSectorsAreThePhysicalGeometry) {
    edit({{"ddb.geometry.cylinders = \"202\"", "ddb.geometry.cylinders = \"3000\""},
          {"ddb.geometry.heads = \"16\"", "ddb.geometry.heads = \"4\""},
          {"ddb.geometry.sectors = \"63\"", "ddb.geometry.sectors = \"17\""}},
         "");
    e2e::run_result r = run("flat.vmdk", "", {"80"});
    EXPECT_NE(r.out.find(fn48_chs_line(3000, 4, 17)), std::string::npos) << r.out.substr(0, 800);
    // As if the machine file said physical = "3000/4/17" (translation auto: LBA-assisted).
    e2e::run_result same = run("disk.img", "physical = \"3000/4/17\"\n", {"80"});
    EXPECT_EQ(without_files_line(r.out), same.out);
    // A key given wins over the descriptor.
    e2e::run_result given = run("flat.vmdk", "physical = \"2000/6/17\"\n", {"80"});
    EXPECT_NE(given.out.find(fn48_chs_line(2000, 6, 17)), std::string::npos);
}

// Values a descriptor cannot mean are not taken: the default applies.
TEST_F(VmdkDescriptor, UnusableValuesAreIgnored) {
    edit({{"ddb.geometry.heads = \"16\"", "ddb.geometry.heads = \"0\""}},
         "ddb.geometry.biosHeads = \"255\"\nddb.geometry.biosSectors = \"99\"\n");
    e2e::run_result r = run("flat.vmdk", "", {"80"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(fn48_chs_line(202, 16, 63)), std::string::npos) << r.out.substr(0, 800);
    e2e::run_result same = run("disk.img", "", {"80"});
    EXPECT_EQ(without_files_line(r.out), same.out);
}

// The -W file: what the raw disk saves, with the first entry of the table on cylinder 700
// made a Linux swap partition (82h).
class ContainerWrites : public Containers {
   protected:
    void SetUp() override {
        Containers::SetUp();
        if (IsSkipped())
            return;
        e2e::run_result saved = run("disk.img", MACHINE_GEOMETRY, {"80", "-Ssaved.txt"});
        ASSERT_EQ(saved.code, 0);
        std::string text = e2e::read_file(file("saved.txt"));
        std::string was = "1BE  00 01 81 BC 07";
        size_t at = text.find(was);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, was.size(), "1BE  00 01 81 BC 82");
        e2e::write_file(file("edited.txt"), text);
        // The raw disk written with it: what a writable container must then hold.
        ASSERT_TRUE(
            sh("cp --sparse=always '" + file("disk.img") + "' '" + file("written.img") + "'"));
        e2e::run_result w = run("written.img", MACHINE_GEOMETRY, {"80", "-Wedited.txt"}, "YYYY");
        ASSERT_NE(w.out.find("Sector written (d=80, c=700, h=0, s=1), rc=0\n"), std::string::npos)
            << w.out;
        remove_undo_files();
        written_ = e2e::read_file(file("written.img"));
        raw_write_err_ = w.err;
        ASSERT_NE(written_, e2e::read_file(file("disk.img")));
    }
    std::string written_;
    std::string raw_write_err_;  // the questions, as the raw disk's -W asked them
};

TEST_F(ContainerWrites, AReadOnlyFormatIsLeftAsItWasAndSaysHowToGetAWritableCopy) {
    for (const container_kind& k : KINDS) {
        SCOPED_TRACE(k.name);
        if (k.writable || !make(k))
            continue;
        std::map<std::string, std::string> before = files_in(dir_.path());
        e2e::run_result r = run(k.image, MACHINE_GEOMETRY, {"80", "-Wedited.txt"}, "YYYY");
        EXPECT_NE(r.out.find("Error: Write failed! (d=80, c=700, h=0, s=1), rc=768\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Sector written"), std::string::npos);
        // Besides the questions, one line: what the image is, and the way to a copy.
        std::string base = std::string(k.image).substr(0, std::string(k.image).rfind('.'));
        std::string how =
            std::string(k.name) == "EWF"
                ? "ewfexport -u -f raw -t disk disk.E01"
                : "qemu-img convert -O raw " + std::string(k.image) + " " + base + ".raw";
        std::vector<std::string> told;
        for (const std::string& line : e2e::lines_of(r.err))
            if (line.rfind("tabulynx:", 0) == 0)
                told.push_back(line);
        ASSERT_EQ(told.size(), 1u) << r.err;
        EXPECT_EQ(told[0].rfind("tabulynx: drive 80: " + std::string(k.image) + ": ", 0), 0u);
        EXPECT_TRUE(ends_with(told[0], ", which tabulynx only reads; for a writable copy: " + how))
            << told[0];
        EXPECT_TRUE(files_in(dir_.path()) == before) << "a file of the directory changed";
        remove_made();
    }
}

// A fixed VHD takes the sector in its data area and keeps its footer; split raw segments
// hold the written disk between them.
TEST_F(ContainerWrites, AFixedVhdAndSplitRawAreWritten) {
    for (const container_kind& k : KINDS) {
        SCOPED_TRACE(k.name);
        if (!k.writable || !make(k))
            continue;
        std::string name = k.name;
        std::string before = e2e::read_file(file(k.image));
        e2e::run_result r = run(k.image, MACHINE_GEOMETRY, {"80", "-Wedited.txt"}, "YYYY");
        remove_undo_files();
        EXPECT_NE(r.out.find("Sector written (d=80, c=700, h=0, s=1), rc=0\n"), std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(r.err, raw_write_err_);
        if (name == "VHD fixed") {
            std::string after = e2e::read_file(file(k.image));
            ASSERT_EQ(after.size(), before.size());
            EXPECT_TRUE(after.substr(0, written_.size()) == written_);
            EXPECT_TRUE(after.substr(written_.size()) == before.substr(written_.size()));
        } else {
            std::string prefix = name == "split raw .00" ? "part.0" : "seg.00";
            std::string joined;
            for (const auto& f : files_in(dir_.path()))
                if (f.first.rfind(prefix, 0) == 0)
                    joined += f.second;
            EXPECT_TRUE(joined == written_) << "the segments do not hold the written disk";
        }
        e2e::run_result t = run(k.image, MACHINE_GEOMETRY, {"80", "-Tedited.txt"});
        EXPECT_NE(t.out.find("Loaded partition data is identical to drive.\n"), std::string::npos);
        remove_made();
    }
}

// ---- Damaged containers ----------------------------------------------------------------------

struct damage {
    const char* name;
    int kind;         // index in KINDS
    const char* how;  // shell command run in the directory after the container is made
};

const damage DAMAGES[] = {
    {"VHD dynamic cut at half", 0, "truncate -s $(( $(stat -c %s disk.vhd) / 2 )) disk.vhd"},
    {"QCOW2 cut at half", 6, "truncate -s $(( $(stat -c %s disk.qcow2) / 2 )) disk.qcow2"},
    {"EWF cut at half", 7, "truncate -s $(( $(stat -c %s disk.E01) / 2 )) disk.E01"},
    // A header byte flipped: the format version of each.
    {"QCOW2 version byte", 6, "printf '\\x55' | dd of=disk.qcow2 bs=1 seek=7 conv=notrunc"},
    {"VHD dynamic header", 0, "printf '\\x55' | dd of=disk.vhd bs=1 seek=512 conv=notrunc"},
    {"VHD fixed footer version", 1,
     "printf '\\x55' | dd of=fixed.vhd bs=1 seek=$(( $(stat -c %s fixed.vhd) - 500 )) "
     "conv=notrunc"},
    {"VHDX header", 2, "printf '\\x55' | dd of=disk.vhdx bs=1 seek=65536 conv=notrunc"},
    {"VMDK sparse header", 3,
     "printf '\\x55\\x55\\x55\\x55' | dd of=sparse.vmdk bs=1 seek=20 conv=notrunc"},
    {"EWF header", 7, "printf '\\x55' | dd of=disk.E01 bs=1 seek=13 conv=notrunc"},
    {"VMDK flat extent missing", 4, "rm flat-flat.vmdk"},
};

TEST_F(Containers, ADamagedContainerEndsTheRunWithTheLibrarysReason) {
    for (const damage& dmg : DAMAGES) {
        SCOPED_TRACE(dmg.name);
        const container_kind& k = KINDS[dmg.kind];
        if (!make(k))
            continue;
        ASSERT_TRUE(sh("cd '" + dir_.path() + "' && " + dmg.how)) << dmg.how;
        std::map<std::string, std::string> before = files_in(dir_.path());
        e2e::run_result r = run(k.image, "", {"80"});
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("ERROR: Could not get drive parameters"), std::string::npos) << r.out;
        EXPECT_EQ(walk::count_of(r.err, "\n"), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tabulynx: drive 80: " + std::string(k.image) + ": ", 0), 0u)
            << r.err;
        EXPECT_TRUE(files_in(dir_.path()) == before);
        remove_made();
    }
}

// An E01 set without its E02: libewf opens it, and tells only when asked.
TEST_F(Containers, AnEwfSetWithoutASegmentIsRefused) {
    if (!have_tool("ewfacquire"))
        GTEST_SKIP() << "ewfacquire is not installed (ewf-tools)";
    // Random bytes do not compress: 3 MB in segments of 1 MiB.
    ASSERT_TRUE(sh("cd '" + dir_.path() +
                   "' && head -c 3000000 /dev/urandom > random.img && "
                   "ewfacquire -q -u -c none -S 1048576 -t set random.img && "
                   "test -f set.E03 && rm set.E02"));
    e2e::run_result r = run("set.E01", "", {"80"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ERROR: Could not get drive parameters"), std::string::npos);
    EXPECT_EQ(r.err,
              "tabulynx: drive 80: set.E01: the EWF set is incomplete or damaged: a segment file "
              "is missing or corrupt (libewf found 1: set.E01)\n");
}

// ---- The format key, and recognition by content -----------------------------------------------

TEST_F(Containers, TheFormatKeyOverridesTheContentAndMustAgreeWithIt) {
    ASSERT_TRUE(make(KINDS[6]));  // disk.qcow2
    ASSERT_TRUE(make(KINDS[1]));  // fixed.vhd
    struct format_case {
        const char* image;
        const char* keys;
        int code;
        const char* err;  // standard error, or the start of the report's size line
    } cases[] = {
        {"disk.qcow2", "format = \"vhd\"\n", 1,
         "tabulynx: machine.toml: drive.80.format: disk.qcow2 holds a QCOW image, not VHD\n"},
        {"disk.img", "format = \"ewf\"\n", 1,
         "tabulynx: machine.toml: drive.80.format: disk.img holds no EWF image (its content is "
         "raw, or of a format tabulynx does not know)\n"},
        {"disk.img", "format = \"split\"\n", 0, ""},
        {"disk.qcow2", "format = \"qcow2\"\n", 0, ""},
        {"disk.qcow2", "format = \"qcow\"\n", 0, ""},
        {"disk.qcow2", "format = \"auto\"\n", 0, ""},
        {"disk.img", "format = \"vmware\"\n", 1,
         "tabulynx: machine.toml: drive.80.format: must be one of auto, raw, split, vhd, vhdx, "
         "vmdk, qcow, qcow2, ewf\n"},
        {"disk.img", "format = 2\n", 1,
         "tabulynx: machine.toml: drive.80.format: must be a string\n"},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.keys);
        e2e::run_result r = run(c.image, c.keys, {"80"});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        if (c.code == 0)
            EXPECT_NE(r.out.find("sect/drive=000031CE0h=204000 (104 MB),\n"), std::string::npos);
        else
            EXPECT_EQ(r.out, "");
    }
    // A fixed VHD read as raw: its footer is the last of 204001 sectors.
    e2e::run_result raw = run("fixed.vhd", "format = \"raw\"\n", {"80"});
    EXPECT_NE(raw.out.find("sect/drive=000031CE1h=204001 (104 MB),\n"), std::string::npos);
}

// Names say nothing: a QCOW2 called .img and a raw disk called .vhd are what they hold.
TEST_F(Containers, TheContentNotTheNameTellsTheFormat) {
    ASSERT_TRUE(make(KINDS[0]));  // disk.vhd
    ASSERT_TRUE(sh("cd '" + dir_.path() +
                   "' && qemu-img convert -q -f raw -O qcow2 disk.img qcow.img && "
                   "cp --sparse=always disk.img raw.vhd"));
    e2e::run_result reference = run("disk.img", MACHINE_GEOMETRY, {"80"});
    EXPECT_EQ(run("qcow.img", MACHINE_GEOMETRY, {"80"}).out, reference.out);
    EXPECT_EQ(run("raw.vhd", MACHINE_GEOMETRY, {"80"}).out, reference.out);
    // Attached through the environment alone, the VHD shows its footer's geometry.
    e2e::run_options o;
    o.env["TABULYNX_DRIVE_80"] = file("disk.vhd");
    e2e::run_result env = e2e::run_tabulynx({"80"}, o);
    EXPECT_EQ(env.code, 0);
    EXPECT_NE(env.out.find(fn48_chs_line(1000, 12, 17)), std::string::npos);
}

// ---- Chains of images ------------------------------------------------------------------------

TEST_F(Containers, AnImageWithABackingFileReadsAsTheWholeChain) {
    // The base holds the disk; the overlay changes nothing but exists on its own.
    ASSERT_TRUE(sh("cd '" + dir_.path() +
                   "' && qemu-img convert -q -f raw -O qcow2 disk.img base.qcow2 && "
                   "qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 top.qcow2 && "
                   "qemu-img convert -q -f raw -O vmdk disk.img base.vmdk && "
                   "qemu-img create -q -f vmdk -b base.vmdk -F vmdk top.vmdk"));
    e2e::run_result reference = run("disk.img", MACHINE_GEOMETRY, {"80"});
    for (const char* top : {"top.qcow2", "top.vmdk"}) {
        SCOPED_TRACE(top);
        e2e::run_result r = run(top, MACHINE_GEOMETRY, {"80"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(without_files_line(r.out), reference.out);
        // The line under the drive line names both files.
        std::string base = std::string("base") + strchr(top, '.');
        uint64_t top_bytes = bytes_of(file(top)), base_bytes = bytes_of(file(base));
        EXPECT_NE(r.out.find("Drive #80H\nDrive 80 is read from 2 files, " +
                             std::to_string(top_bytes + base_bytes) + " bytes in all: " + top +
                             " (" + std::to_string(top_bytes) + " bytes), " + base + " (" +
                             std::to_string(base_bytes) + " bytes).\n"),
                  std::string::npos)
            << r.out.substr(0, 300);
    }
    // Without its backing file, the overlay is refused with the reason.
    ASSERT_TRUE(sh("cd '" + dir_.path() + "' && mv base.qcow2 gone.qcow2"));
    e2e::run_result r = run("top.qcow2", "", {"80"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "tabulynx: drive 80: top.qcow2: backing file base.qcow2: No such file or "
              "directory\n");
    // A raw backing file: libqcow follows only QCOW backing files.
    ASSERT_TRUE(sh("cd '" + dir_.path() +
                   "' && qemu-img create -q -f qcow2 -b disk.img -F raw over.qcow2"));
    e2e::run_result over = run("over.qcow2", "", {"80"});
    EXPECT_EQ(over.code, 1);
    EXPECT_NE(over.err.find("tabulynx: drive 80: over.qcow2: backing file disk.img: a raw "
                            "image, and libqcow follows only QCOW backing files"),
              std::string::npos)
        << over.err;
}

// A backing chain that loops ends at a bound, with the reason.
TEST_F(Containers, ABackingChainThatLoopsIsRefused) {
    ASSERT_TRUE(sh("cd '" + dir_.path() +
                   "' && qemu-img create -q -f qcow2 a.qcow2 100M && "
                   "qemu-img create -q -f qcow2 -b a.qcow2 -F qcow2 b.qcow2 && "
                   "qemu-img rebase -u -q -b b.qcow2 -F qcow2 a.qcow2"));
    e2e::run_result r = run("b.qcow2", "", {"80"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "tabulynx: drive 80: b.qcow2: more than 32 backing files in a chain (a "
              "loop?)\n");
}

}  // namespace
