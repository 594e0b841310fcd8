// tabulynx-map, the built program: the sample disk saved by tabulynx -S and a damaged chain
// drawn as SVG and PNG, checked by the colours and places the manual gives; bad usage. The
// refused files and the pictures that cannot be written are case folders
// (tests/e2e/cases/map_*).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "walk_fixtures.h"

namespace {

using e2e::run_options;
using e2e::run_program;
using e2e::run_result;
using e2e::temp_dir;

// The bar, as tabulynx-map(1) gives it: sector s of a picture of N sectors lies at
// x = 20 + 1320 * s / N; the bar spans y 120 to 176.
const double BAR_LEFT = 20, BAR_WIDTH = 1320, BAR_TOP = 120, BAR_HEIGHT = 56;
double bar_x(double lba, double extent) {
    return BAR_LEFT + BAR_WIDTH * lba / extent;
}

// The palette of tabulynx-map(1), as an SVG names the colours.
const char* const FAT = "20%,40%,80%";
const char* const NTFS = "60%,40%,80%";
const char* const LINUX = "20%,60%,40%";
const char* const SWAP = "40%,60%,60%";
const char* const OTHER = "80%,60%,20%";
const char* const GAP = "80%,80%,80%";
const char* const OVERLAP = "100%,0%,0%";
const char* const CYLINDER_1024 = "100%,60%,0%";
const char* const BEYOND_END = "40%,0%,60%";
const char* const GPT_AREA = "0%,60%,60%";

const uint32_t SPC = 255 * 63;

run_result run_map(const std::vector<std::string>& args, const std::string& cwd = "") {
    run_options o;
    o.cwd = cwd;
    o.timeout_seconds = 60;
    return run_program(TABULYNX_MAP_BIN, args, o);
}

// ---- Reading the SVG that cairo writes: one path a line ---------------------------------------

struct svg_rect {
    std::string colour;  // "20%,40%,80%"
    double x, y, w, h;
};

struct svg_line {
    std::string colour;
    double x1, y1, x2, y2;
};

// Filled rectangles: a path of four corners.
std::vector<svg_rect> filled_rects(const std::string& svg) {
    static const std::regex fill(
        R"re(<path style=" stroke:none;fill-rule:nonzero;fill:rgb\(([0-9.%,]+)\);fill-opacity:1;" d="M ([-0-9.]+) ([-0-9.]+) L ([-0-9.]+) ([-0-9.]+) L ([-0-9.]+) ([-0-9.]+) L ([-0-9.]+) ([-0-9.]+) Z M [-0-9. ]+"/>)re");
    std::vector<svg_rect> rects;
    std::istringstream in(svg);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, fill))
            continue;
        double xs[4], ys[4];
        for (int i = 0; i < 4; i++) {
            xs[i] = std::stod(m[2 + 2 * i]);
            ys[i] = std::stod(m[3 + 2 * i]);
        }
        double x0 = std::fmin(std::fmin(xs[0], xs[1]), std::fmin(xs[2], xs[3]));
        double x1 = std::fmax(std::fmax(xs[0], xs[1]), std::fmax(xs[2], xs[3]));
        double y0 = std::fmin(std::fmin(ys[0], ys[1]), std::fmin(ys[2], ys[3]));
        double y1 = std::fmax(std::fmax(ys[0], ys[1]), std::fmax(ys[2], ys[3]));
        rects.push_back({m[1], x0, y0, x1 - x0, y1 - y0});
    }
    return rects;
}

// Stroked straight lines: a path of two points.
std::vector<svg_line> stroked_lines(const std::string& svg) {
    static const std::regex stroke(
        R"re(<path style="fill:none;[^"]*stroke:rgb\(([0-9.%,]+)\);[^"]*" d="M ([-0-9.]+) ([-0-9.]+) L ([-0-9.]+) ([-0-9.]+) "/>)re");
    std::vector<svg_line> lines;
    std::istringstream in(svg);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, stroke))
            lines.push_back(
                {m[1], std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])});
    return lines;
}

// The lines of a colour that cross the bar from above it to below it.
std::vector<svg_line> across_bar(const std::vector<svg_line>& lines, const std::string& colour) {
    std::vector<svg_line> found;
    for (const svg_line& l : lines)
        if (l.colour == colour && std::fmin(l.y1, l.y2) < BAR_TOP &&
            std::fmax(l.y1, l.y2) > BAR_TOP + BAR_HEIGHT)
            found.push_back(l);
    return found;
}

// The rectangles on the bar: the bar's whole height.
std::vector<svg_rect> on_bar(const std::vector<svg_rect>& rects, const std::string& colour) {
    std::vector<svg_rect> found;
    for (const svg_rect& r : rects)
        if (r.colour == colour && std::fabs(r.y - BAR_TOP) < 0.01 &&
            std::fabs(r.h - BAR_HEIGHT) < 0.01)
            found.push_back(r);
    return found;
}

// The arrows' shafts (a stroked line each, the head a filled path) of a colour.
std::vector<svg_line> lines_of_colour(const std::vector<svg_line>& lines,
                                      const std::string& colour) {
    std::vector<svg_line> found;
    for (const svg_line& l : lines)
        if (l.colour == colour)
            found.push_back(l);
    return found;
}

// Where the ink of each white text on the bar lies (the block labels), from cairo's own glyph
// outlines: each glyph's symbol path, moved to where its <use> puts it.
struct ink_box {
    double x1, x2, y1, y2;
};

std::vector<ink_box> white_text_on_bar(const std::string& svg) {
    static const std::regex symbol(R"re(<symbol overflow="visible" id="(glyph[0-9]+-[0-9]+)">)re");
    static const std::regex path(R"re(<path style="stroke:none;" d="([^"]*)"/>)re");
    static const std::regex use(
        R"re(<use xlink:href="#(glyph[0-9]+-[0-9]+)" x="([-0-9.]+)" y="([-0-9.]+)"/>)re");
    static const std::regex number(R"re(-?[0-9]+(\.[0-9]+)?)re");
    std::map<std::string, ink_box> glyphs;
    std::istringstream in(svg);
    std::string line, current;
    std::smatch m;
    std::vector<ink_box> boxes;
    bool in_white = false;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, symbol)) {
            current = m[1];
        } else if (!current.empty() && std::regex_match(line, m, path)) {
            std::string d = m[1];
            ink_box b = {1e9, -1e9, 1e9, -1e9};
            int k = 0;
            for (auto it = std::sregex_iterator(d.begin(), d.end(), number);
                 it != std::sregex_iterator(); ++it, ++k) {
                double v = std::stod(it->str());
                if (k % 2 == 0) {
                    b.x1 = std::fmin(b.x1, v);
                    b.x2 = std::fmax(b.x2, v);
                } else {
                    b.y1 = std::fmin(b.y1, v);
                    b.y2 = std::fmax(b.y2, v);
                }
            }
            if (k > 0)
                glyphs[current] = b;
            current.clear();
        } else if (line == "<g style=\"fill:rgb(100%,100%,100%);fill-opacity:1;\">") {
            in_white = true;
            boxes.push_back({1e9, -1e9, 1e9, -1e9});
        } else if (line == "</g>") {
            in_white = false;
        } else if (in_white && std::regex_search(line, m, use)) {
            auto g = glyphs.find(m[1]);
            if (g == glyphs.end())
                continue;  // a blank
            double x = std::stod(m[2]), y = std::stod(m[3]);
            ink_box& b = boxes.back();
            b.x1 = std::fmin(b.x1, x + g->second.x1);
            b.x2 = std::fmax(b.x2, x + g->second.x2);
            b.y1 = std::fmin(b.y1, y + g->second.y1);
            b.y2 = std::fmax(b.y2, y + g->second.y2);
        }
    }
    std::vector<ink_box> on_bar;
    for (const ink_box& b : boxes)
        if (b.y1 >= BAR_TOP && b.y2 <= BAR_TOP + BAR_HEIGHT)
            on_bar.push_back(b);
    return on_bar;
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// The SVG's size in pixels, from its root element.
void svg_size(const std::string& svg, int* width, int* height) {
    std::smatch m;
    static const std::regex root(R"re(<svg [^>]*width="([0-9]+)px" height="([0-9]+)px")re");
    ASSERT_TRUE(std::regex_search(svg, m, root));
    *width = std::stoi(m[1]);
    *height = std::stoi(m[2]);
}

void expect_parses_as_xml(const std::string& path) {
    ASSERT_FALSE(std::string(XMLLINT).empty()) << "xmllint is not installed (libxml2-utils)";
    run_options o;
    run_result r = run_program(XMLLINT, {"--noout", path}, o);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
}

// A PNG: its signature, then the IHDR chunk with the width and height.
void expect_png_of_size(const std::string& path, int width, int height) {
    std::string png = e2e::read_file(path);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(8, 8), std::string("\0\0\0\x0dIHDR", 8));
    auto be32 = [&png](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
    };
    EXPECT_EQ(be32(16), static_cast<uint32_t>(width));
    EXPECT_EQ(be32(20), static_cast<uint32_t>(height));
}

// ---- Partition data files ---------------------------------------------------------------------

typedef std::vector<uint8_t> bytes_t;

bytes_t chs(unsigned c, unsigned h, unsigned s) {
    return {static_cast<uint8_t>(h), static_cast<uint8_t>(((c >> 2) & 0xC0) | s),
            static_cast<uint8_t>(c)};
}
const bytes_t PLACEHOLDER = {0xFE, 0xFF, 0xFF};
bytes_t at(uint32_t lba) {
    unsigned c = lba / SPC;
    return c > 1023 ? PLACEHOLDER : chs(c, (lba % SPC) / 63, lba % 63 + 1);
}

bytes_t entry(uint8_t boot, const bytes_t& begin, uint8_t type, const bytes_t& end,
              uint32_t relative, uint32_t sectors) {
    return e2e::raw_entry(boot, begin.data(), type, end.data(), relative, sectors);
}

struct table_s {
    uint32_t lba;
    std::vector<bytes_t> entries;
};

// A partition data file in the format tabulynx -S writes (without the entry reports, which
// the reader passes over): the header with the geometry, then each sector's block.
std::string data_file(int maxtrack, int maxhead, int maxsector, const std::vector<table_s>& tables,
                      bool boot_code_rows = true) {
    char line[160];
    std::string text =
        "----SAVED HARD DISK PARTITION DATA----\nTABULYNX.EXE v.55 [31-Aug-04], by hand\n\n";
    snprintf(line, sizeof line, "Drive = 80, MaxSector = %d, MaxHead = %d, MaxTrack = %d\n\n",
             maxsector, maxhead, maxtrack);
    text += line;
    for (const table_s& t : tables) {
        bytes_t sector = e2e::table_sector(t.entries);
        unsigned spc = static_cast<unsigned>((maxhead + 1) * maxsector);
        snprintf(line, sizeof line, "sector=%u (c=%u, h=%u, s=%u)\n", t.lba, t.lba / spc,
                 (t.lba % spc) / static_cast<unsigned>(maxsector),
                 t.lba % static_cast<unsigned>(maxsector) + 1);
        text += line;
        auto row = [&](int offset, int count) {
            std::string r;
            snprintf(line, sizeof line, "%03X ", offset);
            r = line;
            for (int i = 0; i < count; i++) {
                snprintf(line, sizeof line, " %02X", sector[static_cast<size_t>(offset + i)]);
                r += line;
            }
            return r + "\n";
        };
        if (boot_code_rows) {
            for (int offset = 0; offset < 432; offset += 24) text += row(offset, 24);
            text += row(432, 14);
        }
        for (int offset = 446; offset < 510; offset += 16) text += row(offset, 16);
        text += row(510, 2) + "\n";
    }
    return text;
}

// The damaged chain on 1200 cylinders of 255 heads: a FAT16 primary on cylinders 0-99, nothing
// on 100-199, an extended partition on 200-1199 whose first logical drive (FAT32) was grown
// from cylinder 499 to 649 and so overlaps the Linux drive on 600-1099, and an HPFS/NTFS
// drive on 1100-1199, above cylinder 1023, with placeholder triples.
std::string damaged_file() {
    return data_file(
        1199, 254, 63,
        {{0,
          {entry(0x80, at(63), 0x06, at(100 * SPC - 1), 63, 100 * SPC - 63),
           entry(0, at(200 * SPC), 0x05, at(1200 * SPC - 1), 200 * SPC, 1000 * SPC)}},
         {200 * SPC,
          {entry(0, at(200 * SPC + 63), 0x0B, chs(499, 254, 63), 63, 450 * SPC - 63),
           entry(0, at(600 * SPC), 0x05, at(1200 * SPC - 1), 400 * SPC, 600 * SPC)}},
         {600 * SPC,
          {entry(0, at(600 * SPC + 63), 0x83, at(1100 * SPC - 1), 63, 500 * SPC - 63),
           entry(0, at(1100 * SPC), 0x05, at(1200 * SPC - 1), 900 * SPC, 100 * SPC)}},
         {1100 * SPC,
          {entry(0, at(1100 * SPC + 63), 0x07, at(1200 * SPC - 1), 63, 100 * SPC - 63)}}});
}

// The sample disk made by the build's make_sample_disk, saved by tabulynx -S.
std::string save_sample_disk(const temp_dir& dir) {
    run_options o;
    run_result made = run_program(MAKE_SAMPLE_DISK_BIN, {dir.file("sample.img")}, o);
    EXPECT_EQ(made.code, 0) << made.err;
    e2e::write_file(dir.file("sample.toml"), "[drive.80]\nimage = \"sample.img\"\n");
    run_options t;
    t.cwd = dir.path();
    t.env["TABULYNX_MACHINE"] = dir.file("sample.toml");
    run_result saved = e2e::run_tabulynx({"80", "-Ssaved.txt"}, t);
    EXPECT_EQ(saved.code, 0) << saved.out;
    return dir.file("saved.txt");
}

// The geometry in a saved file's header.
void header_geometry(const std::string& text, int* maxtrack, int* maxhead, int* maxsector) {
    std::smatch m;
    static const std::regex keys(R"(MaxSector = (\d+), MaxHead = (\d+), MaxTrack = (\d+))");
    ASSERT_TRUE(std::regex_search(text, m, keys));
    *maxsector = std::stoi(m[1]);
    *maxhead = std::stoi(m[2]);
    *maxtrack = std::stoi(m[3]);
}

// The drive's size a saved file records ("TotalSectors = N"); 0 when it records none.
double recorded_size(const std::string& text) {
    std::smatch m;
    static const std::regex key(R"(\nTotalSectors = (\d+) )");
    return std::regex_search(text, m, key) ? std::stod(m[1]) : 0;
}

void expect_rect_spans(const svg_rect& r, double x1, double x2, const std::string& what) {
    EXPECT_NEAR(r.x, x1, 0.01) << what;
    EXPECT_NEAR(r.x + r.w, x2, 0.01) << what;
}

// ---- Disks partitioned by sfdisk, saved by tabulynx -S ----------------------------------------

// A sparse image of the size, partitioned by a real tool (the shell command, IMAGE standing
// for the image's path), then edited (edit may change sector 0), in a machine whose BIOS has
// the EBIOS; its tables saved by tabulynx -S (every question answered Y). The saved file's
// path, or empty when the tool is missing.
std::string saved_disk(const temp_dir& dir, uint64_t sectors, const std::string& partitioner,
                       void (*edit)(std::vector<uint8_t>* mbr) = nullptr) {
    bool parted = partitioner.rfind("parted", 0) == 0;
    if (parted ? !walk::have_parted() : !walk::have_sfdisk())
        return "";
    std::string image = dir.file("disk.img");
    e2e::make_image(image, sectors);
    std::string command = partitioner;
    command.replace(command.find("IMAGE"), 5, "'" + image + "'");
    EXPECT_TRUE(walk::shell("PATH=/usr/sbin:/sbin:$PATH " + command + " >/dev/null 2>&1"))
        << command;
    if (edit != nullptr) {
        std::vector<uint8_t> mbr = e2e::get_sector(image, 0);
        edit(&mbr);
        e2e::put_sector(image, 0, mbr);
    }
    e2e::write_file(dir.file("disk.toml"), "[drive.80]\nimage = \"disk.img\"\n");
    run_options o;
    o.cwd = dir.path();
    o.env["TABULYNX_MACHINE"] = dir.file("disk.toml");
    o.input = std::string(200, 'Y');
    run_result saved = e2e::run_tabulynx({"80", "-Ssaved.txt"}, o);
    EXPECT_EQ(saved.code, 0) << saved.out;
    return dir.file("saved.txt");
}

// The same by sfdisk from a script.
std::string saved_sfdisk_disk(const temp_dir& dir, uint64_t sectors, const std::string& script,
                              void (*edit)(std::vector<uint8_t>* mbr) = nullptr) {
    return saved_disk(dir, sectors, "printf '" + script + "' | sfdisk -q IMAGE", edit);
}

void put_le32(std::vector<uint8_t>* sector, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        (*sector)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The same file without its TotalSectors line: as files were saved before it was written.
std::string without_recorded_size(const std::string& text) {
    size_t at = text.find("\nTotalSectors = ");
    if (at == std::string::npos)
        return text;
    return text.substr(0, at + 1) + text.substr(text.find('\n', at + 1) + 1);
}

// ---- The tests ----------------------------------------------------------------------------------

// The sample disk: an active FAT32 primary from sector 63 to cylinder 255, an extended
// partition from cylinder 255 to the end of cylinder 522 holding a FAT16 drive (to cylinder
// 382) and a Linux drive.
TEST(MapPicture, TheSampleDiskAsSvg) {
    temp_dir dir;
    std::string saved = save_sample_disk(dir);
    run_result r = run_map({saved, "-o", dir.file("sample.svg")});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");  // the file's geometry is taken silently
    EXPECT_EQ(r.err, "");
    expect_parses_as_xml(dir.file("sample.svg"));
    std::string svg = e2e::read_file(dir.file("sample.svg"));

    int maxtrack = 0, maxhead = 0, maxsector = 0;
    header_geometry(e2e::read_file(saved), &maxtrack, &maxhead, &maxsector);
    const double ext = 255.0 * SPC, second = 382.0 * SPC, ext_end = 523.0 * SPC;
    // The disk is as large as the drive says (8,421,840 sectors, the EBIOS's count), which is
    // a part of a cylinder more than the header's 524 cylinders.
    double disk = recorded_size(e2e::read_file(saved));
    EXPECT_EQ(disk, 8421840);
    if (disk == 0)
        disk = static_cast<double>(maxtrack + 1) * (maxhead + 1) * maxsector;
    double extent = std::fmax(disk, ext_end);

    std::vector<svg_rect> rects = filled_rects(svg);
    std::vector<svg_rect> fat = on_bar(rects, FAT), linux_ = on_bar(rects, LINUX);
    ASSERT_EQ(fat.size(), 2u);
    ASSERT_EQ(linux_.size(), 1u);
    for (const char* other : {NTFS, SWAP, OTHER, OVERLAP})
        EXPECT_TRUE(on_bar(rects, other).empty()) << other;
    expect_rect_spans(fat[0], bar_x(63, extent), bar_x(ext, extent), "FAT32");
    expect_rect_spans(fat[1], bar_x(ext + 63, extent), bar_x(second, extent), "FAT16");
    expect_rect_spans(linux_[0], bar_x(second + 63, extent), bar_x(ext_end, extent), "Linux");
    // A gap only where the header's disk goes on after the extended partition.
    std::vector<svg_rect> gaps = on_bar(rects, GAP);
    if (disk > ext_end) {
        ASSERT_EQ(gaps.size(), 1u);
        expect_rect_spans(gaps[0], bar_x(ext_end, extent), bar_x(disk, extent), "gap");
    } else {
        EXPECT_TRUE(gaps.empty());
    }
    // 524 cylinders: no cylinder-1024 line.
    EXPECT_TRUE(across_bar(stroked_lines(svg), CYLINDER_1024).empty());

    // Text is written as glyphs: defined once, used at their places.
    EXPECT_GT(count_of(svg, "<symbol overflow=\"visible\" id=\"glyph"), 20);
    EXPECT_GT(count_of(svg, "<use xlink:href=\"#glyph"), 200);
    int width, height;
    svg_size(svg, &width, &height);
    EXPECT_EQ(width, 1360);
    EXPECT_GT(height, 400);
}

TEST(MapPicture, TheDamagedChainAsSvgAndPng) {
    temp_dir dir;
    e2e::write_file(dir.file("damaged.txt"), damaged_file());
    run_result r = run_map({"damaged.txt", "-o", "damaged.svg"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    expect_parses_as_xml(dir.file("damaged.svg"));
    std::string svg = e2e::read_file(dir.file("damaged.svg"));
    const double extent = 1200.0 * SPC;

    // One block per partition, each at its sectors.
    std::vector<svg_rect> rects = filled_rects(svg);
    std::vector<svg_rect> fat = on_bar(rects, FAT), linux_ = on_bar(rects, LINUX),
                          ntfs = on_bar(rects, NTFS);
    ASSERT_EQ(fat.size(), 2u);
    ASSERT_EQ(linux_.size(), 1u);
    ASSERT_EQ(ntfs.size(), 1u);
    expect_rect_spans(fat[0], bar_x(63, extent), bar_x(100 * SPC, extent), "FAT16");
    expect_rect_spans(fat[1], bar_x(200 * SPC + 63, extent), bar_x(650 * SPC, extent), "FAT32");
    expect_rect_spans(linux_[0], bar_x(600 * SPC + 63, extent), bar_x(1100 * SPC, extent), "Linux");
    expect_rect_spans(ntfs[0], bar_x(1100 * SPC + 63, extent), bar_x(1200 * SPC, extent), "NTFS");

    // The gap of cylinders 100-199, and the sectors the FAT32 and Linux drives share.
    std::vector<svg_rect> gaps = on_bar(rects, GAP), overlaps = on_bar(rects, OVERLAP);
    ASSERT_EQ(gaps.size(), 1u);
    expect_rect_spans(gaps[0], bar_x(100 * SPC, extent), bar_x(200 * SPC, extent), "gap");
    ASSERT_EQ(overlaps.size(), 1u);
    expect_rect_spans(overlaps[0], bar_x(600 * SPC + 63, extent), bar_x(650 * SPC, extent),
                      "overlap");

    // The cylinder-1024 line: 1024 cylinders of 255 x 63 sectors into a disk of 1200.
    std::vector<svg_line> boundary = across_bar(stroked_lines(svg), CYLINDER_1024);
    ASSERT_EQ(boundary.size(), 1u);
    double x = BAR_LEFT + BAR_WIDTH * 1024.0 / 1200.0;
    EXPECT_NEAR(boundary[0].x1, x, 0.01);
    EXPECT_NEAR(boundary[0].x2, x, 0.01);

    // The PNG of the same file: the size the SVG has.
    r = run_map({"damaged.txt", "-o", "damaged.png"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    int width, height;
    svg_size(svg, &width, &height);
    expect_png_of_size(dir.file("damaged.png"), width, height);
}

TEST(MapPicture, ASingleTable) {
    temp_dir dir;
    e2e::write_file(
        dir.file("one.txt"),
        data_file(99, 15, 63,
                  {{0, {entry(0x80, chs(0, 1, 1), 0x0C, chs(49, 15, 63), 63, 50 * 1008 - 63)}}}));
    for (const char* picture : {"one.svg", "one.PNG"}) {
        run_result r = run_map({"one.txt", "-o", picture}, dir.path());
        ASSERT_EQ(r.code, 0) << picture << ": " << r.out;
    }
    std::string svg = e2e::read_file(dir.file("one.svg"));
    std::vector<svg_rect> rects = filled_rects(svg);
    std::vector<svg_rect> fat = on_bar(rects, FAT), gaps = on_bar(rects, GAP);
    ASSERT_EQ(fat.size(), 1u);
    expect_rect_spans(fat[0], bar_x(63, 100 * 1008), bar_x(50 * 1008, 100 * 1008), "FAT32-LBA");
    ASSERT_EQ(gaps.size(), 1u);
    int width, height;
    svg_size(svg, &width, &height);
    expect_png_of_size(dir.file("one.PNG"), width, height);
}

// A file whose name is not UTF-8 (Latin-1, as on an old system): the title shows it with "?"
// for the bytes that begin no character, and the picture is drawn.
TEST(MapPicture, AFileNameInAnotherEncoding) {
    temp_dir dir;
    const std::string name = "M\xfcller\xff.txt";
    e2e::write_file(dir.file(name), damaged_file());
    for (const char* picture : {"latin1.svg", "latin1.png"}) {
        run_result r = run_map({name, "-o", picture}, dir.path());
        EXPECT_EQ(r.code, 0) << picture << ": " << r.out;
        EXPECT_EQ(r.out, "") << picture;
    }
    expect_parses_as_xml(dir.file("latin1.svg"));
}

// The longest chain the walk follows, one table per cylinder.
TEST(MapPicture, SixteenThousandNineHundredNinetyNineTables) {
    const uint32_t tables = 16999;
    std::vector<table_s> chain = {
        {0, {entry(0, at(SPC), 0x05, at(tables * SPC - 1), SPC, (tables - 1) * SPC)}}};
    for (uint32_t t = 2; t <= tables; t++) {
        uint32_t lba = (t - 1) * SPC;
        table_s table = {lba, {entry(0, at(lba + 63), 0x83, at(lba + SPC - 1), 63, SPC - 63)}};
        if (t < tables)
            table.entries.push_back(entry(0, at(lba + SPC), 0x05, at(lba + 2 * SPC - 1), lba, SPC));
        chain.push_back(table);
    }
    temp_dir dir;
    e2e::write_file(dir.file("chain.txt"),
                    data_file(static_cast<int>(tables), 254, 63, chain, false));
    for (const char* picture : {"chain.png", "chain.svg"}) {
        auto started = std::chrono::steady_clock::now();
        run_result r = run_map({"chain.txt", "-o", picture}, dir.path());
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        printf("tabulynx-map of %u tables to %s: %.2f s\n", tables, picture, seconds);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_LT(seconds, 30.0);  // a few seconds in a plain build; sanitizers take longer
    }
    expect_parses_as_xml(dir.file("chain.svg"));
    std::string svg = e2e::read_file(dir.file("chain.svg"));
    int width, height;
    svg_size(svg, &width, &height);
    EXPECT_LE(height, 32767);
    expect_png_of_size(dir.file("chain.png"), width, height);
    // Every logical drive is on the bar.
    EXPECT_EQ(on_bar(filled_rects(svg), LINUX).size(), tables - 1);
}

TEST(MapPicture, Usage) {
    temp_dir dir;
    e2e::write_file(dir.file("f.txt"), damaged_file());
    struct {
        std::vector<std::string> args;
        int code;
        std::string out;  // what standard output must hold
    } cases[] = {
        {{"--help"}, 0, "   tabulynx-map FILE -o PICTURE\n"},
        {{"-h"}, 0, "   tabulynx-map FILE -o PICTURE\n"},
        {{"--version"}, 0, "tabulynx-map " TABULYNX_BUILD_VERSION " (Tabulynx v.55 [31-Aug-04])\n"},
        {{}, 2, "ERROR: no partition data file named\n"},
        {{"f.txt"}, 2, "ERROR: no picture named (-o map.svg or -o map.png)\n"},
        {{"f.txt", "-o"}, 2, "ERROR: -o needs the picture's file name\n"},
        {{"f.txt", "-o", "map.jpg"},
         2,
         "ERROR: the picture's name ends neither in .svg nor in .png: 'map.jpg'\n"},
        {{"f.txt", "-o", "svg"}, 2, "ends neither in .svg nor in .png"},
        {{"f.txt", "-x", "-o", "m.svg"}, 2, "ERROR: unknown option '-x'\n"},
        {{"f.txt", "g.txt", "-o", "m.svg"}, 2, "ERROR: more than one partition data file named\n"},
        {{"f.txt", "-o", "a.svg", "-o", "b.svg"}, 2, "ERROR: more than one picture named\n"},
        {{"missing.txt", "-o", "m.svg"},
         1,
         "ERROR: could not read 'missing.txt': No such file or directory\n"},
        {{"-om.svg", "f.txt"}, 0, ""},
        {{"-o", "n.svg", "--", "f.txt"}, 0, ""},
    };
    for (auto& k : cases) {
        std::string shown;
        for (const std::string& a : k.args) shown += " " + a;
        run_result r = run_map(k.args, dir.path());
        EXPECT_EQ(r.code, k.code) << shown << "\n" << r.out;
        if (k.out.empty()) {
            EXPECT_EQ(r.out, "") << shown;
        } else {
            EXPECT_NE(r.out.find(k.out), std::string::npos) << shown << "\n" << r.out;
        }
        if (k.code == 2) {
            EXPECT_NE(r.out.find("Run 'tabulynx-map --help' for the usage.\n"), std::string::npos)
                << shown;
        }
    }
    EXPECT_TRUE(e2e::file_exists(dir.file("m.svg")));
    EXPECT_TRUE(e2e::file_exists(dir.file("n.svg")));
}

}  // namespace

namespace {

// A 20 GiB disk, of which parted gave 8 GiB to a primary and 4 GiB to an extended partition
// with one 2 GiB logical drive; the rest is free. The header's geometry stops at cylinder 1023
// (7.84 GiB); the file records the drive's 41,943,040 sectors, and the bar spans them. The
// same file without that line draws as such files always did: up to the entries' end.
TEST(MapPicture, A20GiBDiskSpansItsRecordedSize) {
    temp_dir dir;
    std::string saved =
        saved_disk(dir, 41943040,
                   "parted -s IMAGE mklabel msdos mkpart primary ext2 1MiB 8193MiB mkpart extended "
                   "8193MiB 12289MiB mkpart logical ext2 8194MiB 10242MiB");
    if (saved.empty())
        GTEST_SKIP() << "parted is not installed";
    std::string text = e2e::read_file(saved);
    ASSERT_EQ(recorded_size(text), 41943040) << text.substr(0, 400);
    e2e::write_file(dir.file("old.txt"), without_recorded_size(text));
    ASSERT_EQ(run_map({"saved.txt", "-o", "new.svg"}, dir.path()).code, 0);
    ASSERT_EQ(run_map({"old.txt", "-o", "old.svg"}, dir.path()).code, 0);

    // The layout: 1 at 2048 for 8 GiB, the extended partition after it for 4 GiB, its logical
    // drive 2048 sectors into it for 2 GiB.
    const double p1 = 2048, p1_end = p1 + 16777216, ext = p1_end, logical = ext + 2048,
                 logical_end = logical + 4194304, ext_end = ext + 8388608;
    struct {
        const char* picture;
        double extent;
    } cases[] = {{"new.svg", 41943040}, {"old.svg", ext_end}};
    for (auto& k : cases) {
        std::string svg = e2e::read_file(dir.file(k.picture));
        std::vector<svg_rect> rects = filled_rects(svg);
        std::vector<svg_rect> linux_ = on_bar(rects, LINUX);
        ASSERT_EQ(linux_.size(), 2u) << k.picture;
        expect_rect_spans(linux_[0], bar_x(p1, k.extent), bar_x(p1_end, k.extent), k.picture);
        expect_rect_spans(linux_[1], bar_x(logical, k.extent), bar_x(logical_end, k.extent),
                          k.picture);
        // The cylinder-1024 line where 1024 cylinders of 255 x 63 sectors end.
        std::vector<svg_line> boundary = across_bar(stroked_lines(svg), CYLINDER_1024);
        ASSERT_EQ(boundary.size(), 1u) << k.picture;
        EXPECT_NEAR(boundary[0].x1, bar_x(1024.0 * SPC, k.extent), 0.01) << k.picture;
        // The free space after the logical drive is a gap: to the extended partition's end
        // in the old picture, to the drive's end (8 GiB more) in the new.
        std::vector<svg_rect> gaps = on_bar(rects, GAP);
        ASSERT_EQ(gaps.size(), 1u) << k.picture;
        expect_rect_spans(gaps[0], bar_x(logical_end, k.extent), BAR_LEFT + BAR_WIDTH, k.picture);
    }
}

// sfdisk's primary, extended partition and logical drive, the primary then grown by hand over
// the extended table's sector (not as far as the logical drive): the two share that sector,
// which parted refuses ("Can't have overlapping partitions"). The table's sector is crossed
// by a line in the overlap colour; no two partitions share sectors.
TEST(MapPicture, APrimaryOverAnExtendedTableIsAnOverlap) {
    temp_dir dir;
    std::string saved = saved_sfdisk_disk(
        dir, 8388608, "label: dos\\n,1G,83\\n,,5\\n,1G,83\\n",
        [](std::vector<uint8_t>* mbr) { put_le32(mbr, 446 + 12, 2100224 - 2048); });
    if (saved.empty())
        GTEST_SKIP() << "sfdisk is not installed";
    ASSERT_NE(e2e::read_file(saved).find("sector=2099200 "), std::string::npos);
    ASSERT_EQ(run_map({"saved.txt", "-o", "map.svg"}, dir.path()).code, 0);
    std::string svg = e2e::read_file(dir.file("map.svg"));
    std::vector<svg_line> red = across_bar(stroked_lines(svg), OVERLAP);
    ASSERT_EQ(red.size(), 1u);
    EXPECT_NEAR(red[0].x1, bar_x(2099200, 8388608), 0.01);
    EXPECT_TRUE(on_bar(filled_rects(svg), OVERLAP).empty());
}

// A 4 GiB disk with two 1 GiB primaries by sfdisk and a third entry of 1 TiB written over the
// empty slot: the two primaries keep their places on a bar of 4 GiB, the junk entry is drawn
// from its start to the bar's end and marked by an arrow out of it.
TEST(MapPicture, A1TiBJunkEntryDoesNotShrinkA4GiBDisk) {
    temp_dir dir;
    std::string saved = saved_sfdisk_disk(
        dir, 8388608, "label: dos\\n,1G,83\\n,1G,7\\n", [](std::vector<uint8_t>* mbr) {
            const uint8_t junk[16] = {0, 0xFE, 0xFF, 0xFF, 0x83, 0xFE, 0xFF, 0xFF};
            std::copy(junk, junk + 16, mbr->begin() + 446 + 32);
            put_le32(mbr, 446 + 32 + 8, 6293504);
            put_le32(mbr, 446 + 32 + 12, 2147483648u);
        });
    if (saved.empty())
        GTEST_SKIP() << "sfdisk is not installed";
    ASSERT_EQ(run_map({"saved.txt", "-o", "map.svg"}, dir.path()).code, 0);
    std::string svg = e2e::read_file(dir.file("map.svg"));
    const double disk = 8388608;
    std::vector<svg_rect> rects = filled_rects(svg);
    std::vector<svg_rect> linux_ = on_bar(rects, LINUX), ntfs = on_bar(rects, NTFS);
    ASSERT_EQ(linux_.size(), 2u);
    ASSERT_EQ(ntfs.size(), 1u);
    expect_rect_spans(linux_[0], bar_x(2048, disk), bar_x(2048 + 2097152, disk), "1.0");
    expect_rect_spans(ntfs[0], bar_x(2099200, disk), bar_x(2099200 + 2097152, disk), "1.1");
    expect_rect_spans(linux_[1], bar_x(6293504, disk), BAR_LEFT + BAR_WIDTH, "1.2, cut");
    // The mark: an arrow that leaves the bar at its end.
    std::vector<svg_line> arrows;
    for (const svg_line& l : lines_of_colour(stroked_lines(svg), BEYOND_END))
        if (l.y1 > BAR_TOP && l.y1 < BAR_TOP + BAR_HEIGHT)
            arrows.push_back(l);  // not the legend's swatch
    ASSERT_EQ(arrows.size(), 1u);
    EXPECT_LT(arrows[0].x1, BAR_LEFT + BAR_WIDTH);
    EXPECT_GT(arrows[0].x2, BAR_LEFT + BAR_WIDTH);
}

// Narrow neighbours: a 4 GiB disk with a 3 GiB primary and logical drives of 40, 40, 100, 100
// and 250 MiB side by side. Where cairo put the glyphs of each label (white on the bar), no two
// labels meet, and each lies inside one block.
TEST(MapPicture, LabelsOfNarrowNeighboursNeverMeet) {
    temp_dir dir;
    std::string saved = saved_sfdisk_disk(
        dir, 8388608,
        "label: dos\\n,3G,83\\n,,5\\n,40M,83\\n,40M,6\\n,100M,83\\n,100M,7\\n,250M,"
        "83\\n,,82\\n");
    if (saved.empty())
        GTEST_SKIP() << "sfdisk is not installed";
    ASSERT_EQ(run_map({"saved.txt", "-o", "map.svg"}, dir.path()).code, 0);
    std::string svg = e2e::read_file(dir.file("map.svg"));
    std::vector<ink_box> labels = white_text_on_bar(svg);
    ASSERT_GE(labels.size(), 4u);
    std::vector<svg_rect> blocks;
    for (const char* kind : {FAT, NTFS, LINUX, SWAP, OTHER})
        for (const svg_rect& r : on_bar(filled_rects(svg), kind)) blocks.push_back(r);
    for (size_t i = 0; i < labels.size(); i++) {
        const ink_box& a = labels[i];
        bool inside = false;
        for (const svg_rect& b : blocks) inside |= a.x1 >= b.x && a.x2 <= b.x + b.w;
        EXPECT_TRUE(inside) << "label " << i << " at x " << a.x1 << "-" << a.x2;
        for (size_t j = i + 1; j < labels.size(); j++) {
            const ink_box& b = labels[j];
            bool meet = a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
            EXPECT_FALSE(meet) << "labels " << i << " and " << j << " at x " << a.x1 << "-" << a.x2
                               << " and " << b.x1 << "-" << b.x2;
        }
    }
}

}  // namespace

namespace {

// An sgdisk-made GPT disk of 6 MiB (12288 sectors), its primary array at LBAs 2-33 and its
// backup array and header at 12255-12287, with a hybrid MBR (sgdisk -h 2) of an entry for
// partition 2 beside the EEh entry; saved by tabulynx -S. Each GPT partition is a block of its
// type's colour at its sectors; the hybrid entry a strip at the foot of partition 2, not an
// overlap; the EEh entry no block; the headers and arrays ticks in their colour at their
// first sectors. The bar spans the 12288 sectors whether or not the file records the drive's
// size (the header's geometry gives fewer: the primary header's alternate LBA says 12287).
TEST(MapPicture, AHybridGptDiskSavedByTabulynx) {
    if (!walk::shell("PATH=$PATH:/sbin:/usr/sbin command -v sgdisk >/dev/null 2>&1"))
        GTEST_SKIP() << "sgdisk is not installed (gdisk)";
    temp_dir dir;
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(
        walk::shell("PATH=$PATH:/sbin:/usr/sbin; truncate -s 6M '" + image +
                    "' && sgdisk -n1:2048:4095 -t1:ef00 -c1:EFI -n2:4096:6143 -t2:8300 -c2:root"
                    " -n3:6144:8191 -t3:8200 -c3:swap -n4:8192:12254 -t4:0700 -c4:data -h 2 '" +
                    image + "' >/dev/null 2>&1"));
    run_options o;
    o.cwd = dir.path();
    o.env["TABULYNX_DRIVE_80"] = image;
    o.input = std::string(40, 'Y');
    run_result saved = e2e::run_tabulynx({"80", "-Ssaved.txt"}, o);
    ASSERT_EQ(saved.code, 0) << saved.out;
    std::string text = e2e::read_file(dir.file("saved.txt"));
    ASSERT_NE(text.find("\nsector=1 (c=0, h=0, s=2)\n; GPT primary header"), std::string::npos);
    e2e::write_file(dir.file("unsized.txt"), without_recorded_size(text));
    int maxtrack = 0, maxhead = 0, maxsector = 0;
    header_geometry(text, &maxtrack, &maxhead, &maxsector);
    ASSERT_LT(static_cast<double>(maxtrack + 1) * (maxhead + 1) * maxsector, 12288);

    const double disk = 12288;
    for (const char* file : {"saved.txt", "unsized.txt"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(run_map({file, "-o", "map.svg"}, dir.path()).code, 0);
        ASSERT_EQ(run_map({file, "-o", "map.png"}, dir.path()).code, 0);
        expect_parses_as_xml(dir.file("map.svg"));
        std::string svg = e2e::read_file(dir.file("map.svg"));
        std::vector<svg_rect> rects = filled_rects(svg);
        struct {
            const char* colour;
            double first, end;
        } blocks[] = {
            {FAT, 2048, 4096}, {LINUX, 4096, 6144}, {SWAP, 6144, 8192}, {NTFS, 8192, 12255}};
        for (const auto& b : blocks) {
            std::vector<svg_rect> found = on_bar(rects, b.colour);
            ASSERT_EQ(found.size(), 1u) << b.colour;
            expect_rect_spans(found[0], bar_x(b.first, disk), bar_x(b.end, disk), b.colour);
        }
        EXPECT_TRUE(on_bar(rects, OTHER).empty());  // the EEh entry is no block
        EXPECT_TRUE(on_bar(rects, OVERLAP).empty());
        // The hybrid entry for partition 2 (type 83h): a strip at the foot of its block.
        int strips = 0;
        for (const svg_rect& r : rects) {
            if (r.colour != LINUX || std::fabs(r.y + r.h - (BAR_TOP + BAR_HEIGHT)) > 0.01 ||
                r.h >= BAR_HEIGHT)
                continue;
            strips++;
            expect_rect_spans(r, bar_x(4096, disk), bar_x(6144, disk), "hybrid entry");
        }
        EXPECT_EQ(strips, 1);
        // The gap between the primary array and partition 1, and nothing else unused.
        std::vector<svg_rect> gaps = on_bar(rects, GAP);
        ASSERT_EQ(gaps.size(), 1u);
        expect_rect_spans(gaps[0], bar_x(34, disk), bar_x(2048, disk), "gap");
        // Ticks above the bar at the primary header, the arrays and the backup header.
        std::vector<double> ticks;
        for (const svg_line& l : lines_of_colour(stroked_lines(svg), GPT_AREA))
            if (std::fabs(l.y2 - BAR_TOP) < 0.01 && l.y1 < BAR_TOP)
                ticks.push_back(l.x1);
        const double places[] = {1, 2, 12255, 12287};
        ASSERT_EQ(ticks.size(), 4u);
        for (size_t i = 0; i < 4; i++) EXPECT_NEAR(ticks[i], bar_x(places[i], disk), 0.01) << i;
        int width, height;
        svg_size(svg, &width, &height);
        expect_png_of_size(dir.file("map.png"), width, height);
    }
}

// The protective entry's C/H/S are not judged on a GPT disk, as the report says: on a 64 MiB
// sgdisk disk attached alone, sgdisk's triples (for 255/63) name other sectors under the
// BIOS's 16 heads, and still no mark or stripe of the picture is the inconsistent one.
TEST(MapPicture, TheProtectiveEntrysChsAreNotJudged) {
    if (!walk::shell("PATH=$PATH:/sbin:/usr/sbin command -v sgdisk >/dev/null 2>&1"))
        GTEST_SKIP() << "sgdisk is not installed (gdisk)";
    temp_dir dir;
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(walk::shell("PATH=$PATH:/sbin:/usr/sbin; truncate -s 64M '" + image +
                            "' && sgdisk -n1:2048:4095 -t1:ef00 -n2:4096:131038 -t2:8300 '" +
                            image + "' >/dev/null 2>&1"));
    run_options o;
    o.cwd = dir.path();
    o.env["TABULYNX_DRIVE_80"] = image;
    run_result saved = e2e::run_tabulynx({"80", "-Ssaved.txt"}, o);
    ASSERT_EQ(saved.code, 0) << saved.out;
    ASSERT_NE(saved.out.find("(C/H/S not judged on a GPT disk)"), std::string::npos) << saved.out;
    ASSERT_EQ(run_map({"saved.txt", "-o", "map.svg"}, dir.path()).code, 0);
    std::string svg = e2e::read_file(dir.file("map.svg"));
    int inconsistent = 0;
    for (const svg_rect& r : filled_rects(svg)) inconsistent += r.colour == "80%,0%,0%";
    EXPECT_EQ(inconsistent, 1);  // the legend's swatch alone
}

}  // namespace
