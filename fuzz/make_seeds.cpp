// Writes the seed corpora of the fuzz targets from the drives of the test fixtures:
//   make_fuzz_seeds DIR     (DIR/examine, DIR/pdfile_reader and DIR/machine_reader are
//                            filled; commit them)
// The examine seeds are the fixture drives with the options and answers of their tests; the
// reader seeds are the files the tool saves from those drives, in-process, and hand edits
// of them of the kinds the reader must take or refuse; the machine reader's are the example
// machines and hand-made machine files; the GPT seeds are disks that sgdisk makes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "examine_input.h"
#include "examine_run.h"
#include "fuzz_common.h"
#include "harness.h"
#include "walk_fixtures.h"

namespace {

using e2e::entry;
using fuzz::examine_plan;

std::string out_dir;

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
}

void examine_seed(const std::string& name, const examine_plan& s) {
    write_bytes(out_dir + "/examine/" + name, fuzz::encode_examine(s));
}

// A GPT disk of 4096 sectors made by sgdisk with args, then changed by the shell command
// after (IMG the image); its sectors that are not all zeros become the seed's records.
// Nothing is written where sgdisk is missing.
void gpt_examine_seed(const std::string& name, const std::string& args, const std::string& after) {
    std::string image = std::filesystem::temp_directory_path() / ("gpt-seed-" + name + ".img");
    std::string fix = after;
    for (size_t at; (at = fix.find("IMG")) != std::string::npos;) fix.replace(at, 3, image);
    std::string command = "rm -f " + image + " && truncate -s 2M " + image +
                          " && PATH=$PATH:/sbin:/usr/sbin sgdisk " + args + " " + image +
                          " >/dev/null 2>&1" + (fix.empty() ? "" : " && " + fix);
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "make_fuzz_seeds: %s not made (is sgdisk installed?)\n", name.c_str());
        return;
    }
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::filesystem::remove(image);
    examine_plan s;
    s.image_sectors = 4096;
    for (size_t lba = 0; lba * 512 < bytes.size(); lba++) {
        std::vector<uint8_t> sector(bytes.begin() + lba * 512, bytes.begin() + lba * 512 + 512);
        bool zero = true;
        for (uint8_t b : sector) zero = zero && b == 0;
        if (!zero)
            s.sectors.push_back({static_cast<uint32_t>(lba), sector});
    }
    examine_seed(name, s);
}

// A reader seed: the scene bytes (geometry 1023/15/63 unless given) and the file.
void reader_seed(const std::string& name, const std::string& text, bool debug = false,
                 int maxtrack = 1023, int maxhead = 15, int maxsector = 63) {
    std::vector<uint8_t> b = {static_cast<uint8_t>((debug ? 1 : 0) | ((maxtrack & 15) << 4)),
                              static_cast<uint8_t>(maxsector), static_cast<uint8_t>(maxhead),
                              static_cast<uint8_t>(maxtrack >> 4)};
    b.insert(b.end(), text.begin(), text.end());
    write_bytes(out_dir + "/pdfile_reader/" + name, b);
}

void add_sectors(examine_plan& s, const walk::sector_map& m) {
    for (const auto& kv : m) {
        fuzz::sector_record r;
        r.lba = static_cast<uint32_t>(kv.first);
        r.bytes = kv.second;
        s.sectors.push_back(r);
    }
}

// A drive with a given logical geometry, no hidden cylinder, no EBIOS and no parameter
// table: the fixture machine of the walk tests.
examine_plan walk_drive(uint16_t c, uint8_t h, uint8_t sec, uint32_t sectors) {
    examine_plan s;
    s.translation = 6;
    s.geo_c = c;
    s.geo_h = h;
    s.geo_s = sec;
    s.cylinders_hidden = 0;
    s.no_ebios = true;
    s.dpt = 1;
    s.image_sectors = sectors;
    return s;
}

// The file the tool saves from the plan's drive (with its options and keys).
std::string saved_file(const examine_plan& s) {
    return fuzz::run_examination(s, true, false, "", false).saved;
}

// The non-zero 512-byte sectors of a (sparse) image file, read a mebibyte at a time.
walk::sector_map image_sectors(const std::string& path) {
    walk::sector_map m;
    std::ifstream f(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    const std::vector<char> zeros(chunk.size(), 0);
    for (uint64_t at = 0; f; at += chunk.size()) {
        f.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        size_t got = static_cast<size_t>(f.gcount());
        if (memcmp(chunk.data(), zeros.data(), got) == 0)
            continue;
        for (size_t p = 0; p + 512 <= got; p += 512) {
            const uint8_t* sector = reinterpret_cast<const uint8_t*>(chunk.data() + p);
            bool zero = true;
            for (size_t i = 0; i < 512 && zero; i++) zero = sector[i] == 0;
            if (!zero)
                m[(at + p) / 512] = std::vector<uint8_t>(sector, sector + 512);
        }
    }
    return m;
}

std::string replace_all(std::string text, const std::string& what, const std::string& by) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
    return text;
}

// The text from the first sector line on, with only the first sector block kept.
std::string first_block_only(const std::string& text) {
    size_t at = text.find("sector=");
    size_t end = text.find("\n\n", at);
    return text.substr(0, end + 2);
}

// A machine reader seed: the text of a machine file.
void machine_seed(const std::string& name, const std::string& text) {
    write_bytes(out_dir + "/machine_reader/" + name + ".toml",
                std::vector<uint8_t>(text.begin(), text.end()));
}

// The machine reader's seeds: every example machine, every key of a drive at once, the
// other forms its values take, and the faults the reader must name.
void machine_seeds() {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(TABULYNX_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".toml")
            continue;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        machine_seed("example-" + entry.path().stem().string(), text);
    }
    machine_seed("every-key",
                 "[dos]\nversion = \"20.30\"\n\n"
                 "[drive.80]\nimage = \"disk.img\"\nread_only = true\ntranslation = \"lba\"\n"
                 "geometry = \"1024/256/63\"\ncylinders_hidden = 2\nphysical = \"4161/16/63\"\n"
                 "ebios = true\nebios_version = 0x21\nebios_geometry = \"0/0/0\"\n"
                 "ebios_chs_valid = \"auto\"\nebios_dma_boundary = true\nsector_size = 4096\n"
                 "removable = true\nchangeline = false\nmedia = false\ndpt = \"translated\"\n"
                 "dpt_bytes = \"00 04 FF A0 00 FF FF 00 C8 00 00 00 00 04 3F 00\"\n"
                 "fn08_cx = 0xFEFF\nfn08_dx = 0xFE01\nfn41_bx = 0xAA55\nfn41_cx = 0x0006\n"
                 "fn48_flags = 0x0042\nhead_bits = 6\n\n"
                 "[[drive.80.fault]]\nlba = 1234\nop = \"read\"\nstatus = 0x10\n\n"
                 "[[drive.80.fault]]\ncylinder = 1023\nhead = 255\nsector = 63\nop = \"both\"\n"
                 "status = 0xBB\n");
    machine_seed("every-drive",
                 "[drive.00]\nimage = \"a.img\"\n[drive.01]\nimage = \"b.img\"\n"
                 "geometry = \"2/18\"\n[drive.02]\nimage = \"c.img\"\ngeometry = \"80/2/15\"\n"
                 "[drive.03]\nimage = \"/d.img\"\n[drive.80]\nimage = \"e.img\"\n"
                 "[drive.81]\nimage = \"f.img\"\ntranslation = \"large\"\n"
                 "[drive.82]\nimage = \"g.img\"\ntranslation = \"rechs\"\n"
                 "[drive.83]\nimage = \"h.img\"\ntranslation = \"none\"\n"
                 "[drive.84]\nimage = \"i.img\"\ngeometry = \"255/63\"\n"
                 "[drive.85]\nimage = \"j.img\"\ngeometry = \"16/63\"\ntranslation = \"type3\"\n"
                 "[drive.86]\nimage = \"k.img\"\ntranslation = \"lba\"\n"
                 "[drive.87]\nimage = \"l.img\"\nebios_chs_valid = false\n");
    machine_seed(
        "inline-tables",
        "dos = { version = \"6.22\" }\n"
        "drive.80 = { image = \"disk.img\", geometry = \"255/63\", "
        "fault = [ { lba = 0 }, { cylinder = 0, head = 0, sector = 1, op = \"write\" } ] }\n");
    machine_seed("key-with-a-line-end", "[drive.80]\nimage = \"disk.img\"\n\"fn48\\nflags\" = 2\n");
    machine_seed("bad-geometry", "[drive.80]\nimage = \"disk.img\"\ngeometry = \"1000/257/63\"\n");
    machine_seed("bad-word", "[drive.80]\nimage = \"disk.img\"\nfn41_bx = 0x10000\n");
    machine_seed("bad-fault",
                 "[drive.80]\nimage = \"disk.img\"\n[[drive.80.fault]]\nlba = 1\nhead = 2\n");
    machine_seed("not-toml", "[drive.80\nimage = \"disk.img\"\n");
    machine_seed("no-image", "[drive.81]\nread_only = true\n");
    machine_seed("empty", "");
}

// The DOS chain of the walk tests: as read, saved, written back, and damaged.
void dos_chain_seeds() {
    // The clean DOS chain of the walk tests: 20/16/63, four tables.
    examine_plan chain = walk_drive(20, 16, 63, walk::DOS_CHAIN_SECTORS);
    add_sectors(chain, walk::dos_chain());
    examine_seed("dos-chain", chain);
    examine_plan s = chain;
    s.verbose = s.debug = true;
    examine_seed("dos-chain-verbose-debug", s);
    s = chain;
    s.save = s.round_trip = true;
    examine_seed("dos-chain-save-roundtrip", s);
    s.fix = true;
    examine_seed("dos-chain-fix-roundtrip", s);
    std::string chain_saved = saved_file(chain);
    reader_seed("dos-chain.txt", chain_saved);
    reader_seed("dos-chain-debug.txt", chain_saved, true, 19, 15, 63);

    // The saved file edited and written back, each sector confirmed.
    s = chain;
    s.load_text = s.write_back = true;
    s.text = first_block_only(replace_all(chain_saved, "1BE  80 01 01 00", "1BE  00 01 01 00"));
    s.keys = "YYY";
    examine_seed("dos-chain-write-back", s);
    reader_seed("edited-first-block.txt", s.text);

    // A damaged chain: a table off sector 1, a table that cannot be read, with the save
    // question answered.
    walk::sector_map damaged = walk::dos_chain();
    std::vector<uint8_t> off2 = entry(0x00, {5, 1, 2}, 0x06, {9, 15, 63}, 64, 4976);
    std::copy(off2.begin(), off2.end(), damaged[5040].begin() + 446);
    s = walk_drive(20, 16, 63, walk::DOS_CHAIN_SECTORS);
    add_sectors(s, damaged);
    s.save = s.round_trip = true;
    s.keys = "YN";
    s.fault_kind = 1;
    s.fault_lba = 10080;
    s.fault_status = 0x10;
    examine_seed("damaged-chain-unreadable-table", s);
}

// A chain that loops back at its end.
void looping_chain_seed() {
    examine_plan s;
    // A chain on every cylinder of 64/1/2 that loops back at its end.
    walk::sector_map loop;
    loop[0] = e2e::table_sector({entry(0x80, {1, 0, 1}, 0x05, {63, 0, 2}, 2, 126)});
    for (unsigned c = 1; c < 64; c++) {
        unsigned next = c < 63 ? c + 1 : 1;
        loop[2 * c] =
            e2e::table_sector({entry(0x00, {next, 0, 1}, 0x05, {next, 0, 2}, 2 * next - 2, 2)});
    }
    s = walk_drive(64, 1, 2, 128);
    add_sectors(s, loop);
    examine_seed("looping-chain", s);
}

// A chain past cylinder 1023 through the EBIOS, saved and written back.
void high_chain_seeds() {
    examine_plan s;
    // Beyond cylinder 1023 through the EBIOS: 1024/1/2 with the EBIOS reporting 1100
    // cylinders; tables on cylinders 1020 to 1030 linked by placeholder triples.
    walk::sector_map high;
    high[0] = e2e::table_sector({entry(0x80, {1020, 0, 1}, 0x0F, {1023, 0, 2}, 2040, 160)});
    for (unsigned c = 1020; c <= 1030; c++) {
        unsigned next = c + 1;
        std::vector<uint8_t> link =
            entry(0x00, {next > 1023 ? 1023 : next, 0, 1}, 0x0F, {1023, 0, 2}, 2 * next - 2040, 2);
        high[2 * c] = e2e::table_sector(
            {entry(0x00, {c > 1023 ? 1023 : c, 0, 2}, 0x83, {c > 1023 ? 1023 : c, 0, 2}, 1, 1),
             c < 1030 ? link : std::vector<uint8_t>(16, 0)});
    }
    s = walk_drive(1024, 1, 2, 2200);
    s.no_ebios = false;
    s.ebios_geometry_given = true;
    s.ebios_c = 1100;
    s.ebios_h = 1;
    s.ebios_s = 2;
    add_sectors(s, high);
    s.save = s.round_trip = true;
    s.keys = std::string(12, 'Y');
    examine_seed("chain-beyond-1023", s);
    std::string high_saved = saved_file(s);
    reader_seed("chain-beyond-1023.txt", high_saved, false, 1099, 0, 2);
    // Its last tables edited and written back, through the EBIOS, paired with the first.
    s.save = s.round_trip = false;
    s.load_text = s.write_back = true;
    s.text = high_saved.substr(0, high_saved.find("sector=")) +
             high_saved.substr(high_saved.find("sector=2056 "));
    s.text = replace_all(s.text, "1BE  00 00 C2 FF 83", "1BE  00 00 C2 FF 82");
    s.keys = "YYYY";
    examine_seed("chain-beyond-1023-write-back", s);
}

// The drive of the partition data file tests, and its saved file in many shapes.
void pdfile_drive_seeds() {
    examine_plan s;
    // The drive of the partition data file tests: 40/16/63, no parameter table, EBIOS.
    walk::sector_map pd;
    pd[0] = e2e::table_sector({
        entry(0x80, {0, 1, 1}, 0x06, {19, 15, 63}, 63, 20 * 1008 - 63),
        entry(0x00, {20, 0, 1}, 0x05, {39, 15, 63}, 20 * 1008, 20 * 1008),
    });
    for (size_t i = 0; i < 64; i++) pd[0][i] = static_cast<uint8_t>(0xFA - i);
    pd[20 * 1008] =
        e2e::table_sector({entry(0x00, {20, 1, 1}, 0x06, {39, 15, 63}, 63, 20 * 1008 - 63)});
    s = examine_plan();
    s.dpt = 1;
    s.cylinders_hidden = 0;
    s.image_sectors = 40 * 16 * 63;
    add_sectors(s, pd);
    s.save = s.round_trip = true;
    examine_seed("pdfile-drive-roundtrip", s);
    std::string pd_saved = saved_file(s);
    reader_seed("pdfile-drive.txt", pd_saved, false, 39, 15, 63);
    reader_seed("pdfile-drive-dos-lines.txt", replace_all(pd_saved, "\n", "\r\n"), false, 39, 15,
                63);
    reader_seed("pdfile-drive-t-key.txt", replace_all(pd_saved, "(c=", "(t="), false, 39, 15, 63);
    std::string no_last_blank = pd_saved.substr(0, pd_saved.size() - 1);
    reader_seed("pdfile-drive-no-last-blank.txt", no_last_blank, false, 39, 15, 63);
    std::string merged = pd_saved;
    size_t second = merged.find("\n\nsector=", merged.find("sector=") + 1);
    merged.erase(second, 1);
    reader_seed("pdfile-drive-blocks-merged.txt", merged, false, 39, 15, 63);
    std::string signature_only =
        pd_saved.substr(0, pd_saved.find("sector=")) + "sector=7 (c=0, h=0, s=8)\n1FE  55 AA\n";
    reader_seed("signature-row-only.txt", signature_only, true);
    std::string long_line = pd_saved;
    long_line.insert(long_line.find("000  "), std::string(300, 'x') + "\n");
    reader_seed("long-commentary-line.txt", long_line);
    reader_seed("row-past-the-sector.txt", pd_saved.substr(0, pd_saved.find("sector=")) +
                                               "sector=0 (c=0, h=0, s=1)\n1FF  55 AA\n");
    reader_seed("header-only.txt", pd_saved.substr(0, pd_saved.find("sector=")));
    // The ends of the 16-bit numbers: -32768 is one, 32768 is none.
    reader_seed("sixteen-bit-ends.txt",
                replace_all(replace_all(pd_saved, "(c=0, h=0, s=1)", "(c=-32768, h=32767, s=1)"),
                            "MaxTrack = 39", "MaxTrack = -32768"),
                false, 39, 15, 63);
    reader_seed("sixteen-bit-too-big.txt",
                replace_all(pd_saved, "MaxTrack = 39", "MaxTrack = 32768"), false, 39, 15, 63);
    reader_seed("empty.txt", "");
}

// The bundled sample disk, where it has been built.
void sample_disk_seeds() {
    examine_plan s;
    // The bundled sample disk: 4.3 GB, LBA-assisted 524/255/63, a translated parameter
    // table, one hidden cylinder, the EBIOS.
    walk::sector_map sample =
        image_sectors(std::string(TABULYNX_SOURCE_DIR) + "/examples/sample.img");
    if (!sample.empty()) {
        s = examine_plan();
        s.image_sectors = 8421840;
        add_sectors(s, sample);
        examine_seed("sample-disk", s);
        s.save = s.round_trip = true;
        s.verbose = true;
        examine_seed("sample-disk-verbose-roundtrip", s);
        s.verbose = false;
        reader_seed("sample-disk.txt", saved_file(s), false, 523, 254, 63);
    } else {
        fprintf(fuzz::log_stream(), "examples/sample.img not built: no sample-disk seeds\n");
    }
}

// A Type 3 BIOS, fixed up.
void type3_seeds() {
    examine_plan s;
    // A Type 3 BIOS, 2000/16/63, a partition beyond cylinder 1023, fixed up with the head
    // bits stored.
    const uint8_t t3_begin[3] = {0x00, 0x01, 0x4C}, t3_end[3] = {0x0F, 0xFF, 0xCF};
    walk::sector_map t3;
    t3[0] = e2e::table_sector({
        entry(0x80, {0, 1, 1}, 0x06, {999, 15, 63}, 63, 1000 * 1008 - 63),
        e2e::raw_entry(0x00, t3_begin, 0x06, t3_end, 1100 * 1008, 900 * 1008),
    });
    s = examine_plan();
    s.translation = 5;
    s.geo_c = 2000;
    s.geo_h = 16;
    s.geo_s = 63;
    s.cylinders_hidden = 0;
    s.no_ebios = true;
    s.image_sectors = 2000 * 1008;
    add_sectors(s, t3);
    s.fix = s.round_trip = true;
    s.keys = "YYYY";
    examine_seed("type3-fix-roundtrip", s);
    reader_seed("type3-fixed.txt", saved_file(s), false, 1999, 15, 63);
}

// The OS/2 head-number fixtures and the correction that moves a logical table.
void os2_seeds() {
    examine_plan s;
    // The OS/2 head-number fixtures: 20/128/63, entries ending on head 127.
    walk::sector_map os2;
    os2[0] = e2e::table_sector({
        entry(0x80, {0, 1, 1}, 0x06, {4, 127, 63}, 63, 40257),
        entry(0x00, {5, 0, 1}, 0x05, {19, 127, 63}, 40320, 120960),
    });
    os2[40320] = e2e::table_sector({
        entry(0x00, {5, 1, 1}, 0x06, {9, 127, 63}, 63, 40257),
        entry(0x00, {10, 0, 1}, 0x05, {19, 127, 63}, 40320, 80640),
    });
    os2[80640] = e2e::table_sector({entry(0x00, {10, 1, 1}, 0x83, {19, 127, 63}, 63, 80577)});
    const uint8_t dpt_20_64_63[16] = {0x14, 0x00, 0x40, 0x00, 0x00, 0xFF, 0xFF, 0x00,
                                      0xC8, 0x00, 0x00, 0x00, 0x14, 0x00, 0x3F, 0x00};
    s = walk_drive(20, 128, 63, 161280);
    add_sectors(s, os2);
    s.fn08_given = true;
    s.fn08_cx = 0x133F;
    s.fn08_dx = 0x7F01;
    s.dpt = 2;
    s.dpt_bytes_given = true;
    memcpy(s.dpt_bytes, dpt_20_64_63, 16);
    s.keys = "Y";
    s.os2 = true;
    examine_seed("os2-head-question", s);
    s = walk_drive(20, 128, 63, 161280);
    add_sectors(s, os2);
    s.fn08_given = true;
    s.fn08_cx = 0x133F;
    s.fn08_dx = 0x3F01;
    s.six_head_bits = true;
    s.keys = "YY";
    examine_seed("os2-dos-box-truncated-heads", s);

    // The head-number correction made in a logical table, which moves that table.
    walk::sector_map moved;
    moved[0] = e2e::table_sector({
        entry(0x80, {0, 1, 1}, 0x06, {4, 63, 63}, 63, 20097),
        entry(0x00, {5, 0, 1}, 0x05, {9, 63, 63}, 20160, 20160),
    });
    moved[40320] = e2e::table_sector({entry(0x00, {5, 1, 1}, 0x06, {9, 127, 63}, 63, 40257)});
    s = walk_drive(20, 128, 63, 161280);
    add_sectors(s, moved);
    s.fn08_given = true;
    s.fn08_cx = 0x133F;
    s.fn08_dx = 0x7F01;
    s.dpt = 2;
    s.dpt_bytes_given = true;
    memcpy(s.dpt_bytes, dpt_20_64_63, 16);
    s.save = s.round_trip = true;
    s.keys = "YY";
    examine_seed("os2-correction-moves-a-logical-table", s);
}

// Entries with every field at 0 and at FFh.
void extreme_fields_seeds() {
    examine_plan s;
    // Entries with every field at 0 and at FFh, with the EBIOS and a parameter table.
    std::vector<uint8_t> ff(16, 0xFF);
    std::vector<uint8_t> zero_fields = entry(0x00, {0, 0, 0}, 0x05, {0, 0, 0}, 0, 0);
    walk::sector_map extremes;
    extremes[0] =
        e2e::table_sector({ff, zero_fields, ff, entry(0x80, {0, 0, 0}, 0, {0, 0, 0}, 0, 0)});
    s = examine_plan();
    s.image_sectors = 20160;
    add_sectors(s, extremes);
    s.save = s.round_trip = true;
    s.keys = "YY";
    examine_seed("fields-at-0-and-ff", s);
    reader_seed("fields-at-0-and-ff.txt", saved_file(s), false, 19, 15, 63);
}

// Drives of odd sizes and kinds.
void odd_drive_seeds() {
    examine_plan s;
    // Images of no sector and of one sector; a diskette; a drive with nothing attached;
    // no drive at all; a removable drive without media; 4096-byte sectors.
    s = examine_plan();
    s.image_sectors = 0;
    examine_seed("zero-sized-image", s);
    s.image_sectors = 1;
    add_sectors(s, {{0, e2e::table_sector({entry(0x80, {0, 1, 1}, 0x06, {0, 0, 1}, 0, 1)})}});
    s.save = s.round_trip = true;
    examine_seed("one-sector-image", s);
    s = examine_plan();
    s.drive_choice = 2;
    s.image_sectors = 3;
    examine_seed("diskette", s);
    s = examine_plan();
    s.drive_choice = 3;
    s.other_drive = 0x81;
    s.image_sectors = 20160;
    examine_seed("nothing-attached", s);
    s.other_drive = 0x7F;
    examine_seed("invalid-drive-number", s);
    s = examine_plan();
    s.removable = s.no_media = true;
    s.image_sectors = 20160;
    examine_seed("removable-no-media", s);
    s = examine_plan();
    s.sector_size_choice = 3;
    s.image_sectors = 262144;
    examine_seed("4k-sectors", s);
}

// GPT disks.
void gpt_seeds() {
    // GPT disks: a valid GPT, a hybrid MBR, and a backup-only GPT (LBA 1 wiped).
    const std::string gpt_layout =
        "-U 11111111-2222-4333-8444-555555555555 -n1:2048:2559 -t1:ef00 -c1:EFI "
        "-u1:A0000001-0000-4000-8000-000000000001 -n2:2560:4062 -t2:8300 -c2:root "
        "-u2:A0000002-0000-4000-8000-000000000002";
    gpt_examine_seed("gpt-valid", gpt_layout, "");
    gpt_examine_seed("gpt-hybrid-mbr", gpt_layout + " -h 1:2", "");
    gpt_examine_seed("gpt-backup-only", gpt_layout,
                     "dd if=/dev/zero of=IMG bs=512 seek=1 count=1 conv=notrunc 2>/dev/null");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    out_dir = argv[1];
    std::error_code ignored;
    std::filesystem::create_directories(out_dir + "/examine", ignored);
    std::filesystem::create_directories(out_dir + "/pdfile_reader", ignored);
    std::filesystem::create_directories(out_dir + "/machine_reader", ignored);
    fuzz::silence_output();
    machine_seeds();

    dos_chain_seeds();
    looping_chain_seed();
    high_chain_seeds();
    pdfile_drive_seeds();
    sample_disk_seeds();
    type3_seeds();
    os2_seeds();
    extreme_fields_seeds();
    odd_drive_seeds();
    gpt_seeds();

    return 0;
}
