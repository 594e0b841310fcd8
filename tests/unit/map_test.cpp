// tabulynx-map's model of the disk and its layout: labels, verdicts, gaps, overlaps, links,
// the lines across the bar, and the two lanes for one table and for 16,999.
#include "map/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "gpt/gpt.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

const uint32_t SPC = 255 * 63;  // sectors per cylinder under 255 heads of 63 sectors

// A geometry as a file's header gives it: the three maxima, the rest as a run starts.
geometry_s geometry_of(int16_t maxtrack, int16_t maxhead, int16_t maxsector) {
    geometry_s g;
    g.int13h8_maxtrack = maxtrack;
    g.int13h8_maxhead = maxhead;
    g.int13h8_maxsector = maxsector;
    return g;
}

// A stored triple (DH, CL, CH) from a cylinder, head and sector.
bytes_t chs(unsigned c, unsigned h, unsigned s) {
    return {static_cast<uint8_t>(h), static_cast<uint8_t>(((c >> 2) & 0xC0) | s),
            static_cast<uint8_t>(c)};
}

const bytes_t PLACEHOLDER = {0xFE, 0xFF, 0xFF};  // 1023/254/63

// The triple of a sector under 255 heads of 63 sectors; the placeholder above cylinder 1023.
bytes_t at(uint32_t lba) {
    unsigned c = lba / SPC, h = (lba % SPC) / 63, s = lba % 63 + 1;
    return c > 1023 ? PLACEHOLDER : chs(c, h, s);
}

bytes_t entry(uint8_t boot, const bytes_t& begin, uint8_t type, const bytes_t& end,
              uint32_t relative, uint32_t sectors) {
    bytes_t e = {boot};
    e.insert(e.end(), begin.begin(), begin.end());
    e.push_back(type);
    e.insert(e.end(), end.begin(), end.end());
    for (int i = 0; i < 4; i++) e.push_back(static_cast<uint8_t>(relative >> (8 * i)));
    for (int i = 0; i < 4; i++) e.push_back(static_cast<uint8_t>(sectors >> (8 * i)));
    return e;
}

// A saved list of table sectors with the geometry of its file's header; the list is freed with
// the object.
struct chain_s {
    saved_sector_s* list = nullptr;
    geometry_s geometry;
    chain_s() = default;
    chain_s(const chain_s&) = delete;
    ~chain_s() {
        while (list != nullptr) {
            saved_sector_s* next = list->next;
            free(list);
            list = next;
        }
    }
    void add(uint32_t lba, const std::vector<bytes_t>& entries) {
        bytes_t sector(512, 0);
        for (size_t i = 0; i < entries.size(); i++)
            std::copy(entries[i].begin(), entries[i].end(), sector.begin() + 446 + 16 * i);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        save_sect(&list, lba, static_cast<int16_t>((lba % SPC) / 63),
                  static_cast<int16_t>(lba / SPC), static_cast<int16_t>(lba % 63 + 1),
                  sector.data());
    }
};

// The sample disk as examples/make_sample_disk.cpp makes it: an active FAT32 primary on
// cylinders 0-254, an extended partition on 255-522 with a FAT16 logical drive (255-381) and a
// Linux one (382-522); 524 cylinders in the header.
void sample_chain(chain_s* c) {
    const uint32_t ext = 255 * SPC, second = 382 * SPC, ext_end = 523 * SPC;
    c->geometry = geometry_of(523, 254, 63);
    c->add(0, {entry(0x80, at(63), 0x0B, at(ext - 1), 63, ext - 63),
               entry(0, at(ext), 0x05, at(ext_end - 1), ext, ext_end - ext)});
    c->add(ext, {entry(0, at(ext + 63), 0x06, at(second - 1), 63, second - ext - 63),
                 entry(0, at(second), 0x05, at(ext_end - 1), second - ext, ext_end - second)});
    c->add(second, {entry(0, at(second + 63), 0x83, at(ext_end - 1), 63, ext_end - second - 63)});
}

// A damaged chain on 1200 cylinders of 255 heads: a FAT16 primary on cylinders 0-99, nothing
// on 100-199, an extended partition on 200-1199; its first logical drive (FAT32, cylinder 200)
// was grown to cylinder 649 while its end triple still says 499, and so overlaps the Linux
// drive on 600-1099; the last drive (HPFS/NTFS, 1100-1199) lies above cylinder 1023 and has
// placeholder triples.
void damaged_chain(chain_s* c) {
    c->geometry = geometry_of(1199, 254, 63);
    c->add(0, {entry(0x80, at(63), 0x06, at(100 * SPC - 1), 63, 100 * SPC - 63),
               entry(0, at(200 * SPC), 0x05, at(1200 * SPC - 1), 200 * SPC, 1000 * SPC)});
    c->add(200 * SPC, {entry(0, at(200 * SPC + 63), 0x0B, chs(499, 254, 63), 63, 450 * SPC - 63),
                       entry(0, at(600 * SPC), 0x05, at(1200 * SPC - 1), 400 * SPC, 600 * SPC)});
    c->add(600 * SPC, {entry(0, at(600 * SPC + 63), 0x83, at(1100 * SPC - 1), 63, 500 * SPC - 63),
                       entry(0, at(1100 * SPC), 0x05, at(1200 * SPC - 1), 900 * SPC, 100 * SPC)});
    c->add(1100 * SPC,
           {entry(0, at(1100 * SPC + 63), 0x07, at(1200 * SPC - 1), 63, 100 * SPC - 63)});
}

// A chain of tables, one per cylinder as bench/make_chain.cpp lays them out: the MBR's
// extended partition from cylinder 1, and in each extended table a logical drive and a link to
// the next cylinder's table.
void long_chain(chain_s* c, int tables) {
    c->geometry = geometry_of(static_cast<int16_t>(tables), 254, 63);
    uint32_t ext = SPC, ext_sectors = static_cast<uint32_t>(tables - 1) * SPC;
    c->add(0, {entry(0, at(ext), 0x05, at(ext + ext_sectors - 1), ext, ext_sectors)});
    for (int t = 2; t <= tables; t++) {
        uint32_t lba = static_cast<uint32_t>(t - 1) * SPC;
        std::vector<bytes_t> entries = {
            entry(0, at(lba + 63), 0x06, at(lba + SPC - 1), 63, SPC - 63)};
        if (t < tables)
            entries.push_back(
                entry(0, at(lba + SPC), 0x05, at(lba + 2 * SPC - 1), lba + SPC - ext, SPC));
        c->add(lba, entries);
    }
}

map_model_s model_of(const chain_s& c, uint64_t recorded_sectors = 0) {
    map_model_s m;
    map_build_model(c.geometry, c.list, recorded_sectors, &m);
    return m;
}

std::vector<std::string> legend_of(const map_layout_s& l) {
    std::vector<std::string> lines;
    for (const map_item_s& it : l.items)
        if (it.role == map_role_t::legend && it.shape == map_shape_t::text)
            lines.push_back(it.text);
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> names_of(const map_model_s& m) {
    std::vector<std::string> names;
    for (const map_entry_s& e : m.entries) names.push_back(map_entry_name(e));
    return names;
}

std::vector<const map_item_s*> items_of(const map_layout_s& l, map_role_t role) {
    std::vector<const map_item_s*> found;
    for (const map_item_s& it : l.items)
        if (it.role == role)
            found.push_back(&it);
    return found;
}

bool same_colour(picture_rgb_t a, picture_rgb_t b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(MapLabels, SizesInThreeFigures) {
    struct {
        uint64_t sectors;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1, "512 B"},
        {2, "1.00 KiB"},
        {63, "31.5 KiB"},
        {2047, "1.00 MiB"},  // 1023.5 KiB
        {200, "100 KiB"},
        {100 * SPC - 63, "784 MiB"},  // 822,495,744 bytes
        {255 * SPC - 63, "1.95 GiB"},
        {1000 * SPC, "7.66 GiB"},
        {1ull << 32, "2.00 TiB"},
    };
    for (auto& k : cases) EXPECT_EQ(map_size_text(k.sectors), k.text) << k.sectors;
}

// One table whose four entries get the four kinds of note, judged as the entry report does.
TEST(MapLabels, EntryNamesLabelsMarksAndNotes) {
    chain_s c;
    c.geometry = geometry_of(2047, 254, 63);
    c.add(0, {entry(0x80, at(63), 0x0B, at(255 * SPC - 1), 63, 255 * SPC - 63),
              entry(0, PLACEHOLDER, 0x07, PLACEHOLDER, 1100 * SPC, 10 * SPC),
              entry(0, chs(2000 & 0x3FF, 0, 1), 0x06, chs(2000 & 0x3FF, 254, 63), 2000 * SPC, SPC),
              entry(0, chs(501, 0, 1), 0x06, chs(500, 254, 63), 500 * SPC, SPC)});
    map_model_s m = model_of(c);
    ASSERT_EQ(m.entries.size(), 4u);
    EXPECT_EQ(map_block_label(m.entries[0]), "1.0 FAT32 1.95 GiB");
    EXPECT_EQ(map_entry_name(m.entries[3]), "1.3");

    struct {
        chs_verdict_t begin, end;
        const char* note;
    } expected[] = {
        {identical_c, identical_c, ""},
        {LBAonly_c, LBAonly_c,
         "begin C/H/S 1023/254/63 is an IBM-style placeholder (true 1100/0/1); end C/H/S "
         "1023/254/63 is a PowerQuest-style placeholder (true 1109/254/63)"},
        {LBAonly_c, LBAonly_c,
         "begin C/H/S 976/0/1 is an MS-style placeholder (true 2000/0/1); end C/H/S 976/254/63 "
         "is an MS-style placeholder (true 2000/254/63)"},
        {inconsistent_c, identical_c,
         "begin C/H/S 501/0/1 disagrees with the LBA (which gives 500/0/1)"},
    };
    for (size_t i = 0; i < 4; i++) {
        const map_entry_s& e = m.entries[i];
        EXPECT_EQ(e.judgement.start_verdict, expected[i].begin) << i;
        EXPECT_EQ(e.judgement.end_verdict, expected[i].end) << i;
        EXPECT_EQ(map_chs_note(e), expected[i].note) << i;
    }
    EXPECT_EQ(m.placeholder_entries, 2);
    EXPECT_EQ(m.inconsistent_entries, 1);
    EXPECT_STREQ(map_verdict_mark(identical_c), "=");
    EXPECT_STREQ(map_verdict_mark(LBAonly_c), "P");
    EXPECT_STREQ(map_verdict_mark(inconsistent_c), "!");

    // In the cell, each entry has its begin and end marks, coloured by verdict.
    map_layout_s l;
    map_lay_out(m, "t", &l);
    for (size_t i = 0; i < 4; i++) {
        std::vector<std::string> marks;
        std::vector<picture_rgb_t> colours;
        for (const map_item_s* it : items_of(l, map_role_t::mark)) {
            if (it->index != static_cast<int>(i))
                continue;
            if (it->shape == map_shape_t::text)
                marks.push_back(it->text);
            else
                colours.push_back(it->colour);
        }
        ASSERT_EQ(marks.size(), 2u) << i;
        ASSERT_EQ(colours.size(), 2u) << i;
        EXPECT_EQ(marks[0], map_verdict_mark(expected[i].begin)) << i;
        EXPECT_EQ(marks[1], map_verdict_mark(expected[i].end)) << i;
        EXPECT_TRUE(same_colour(colours[0], map_verdict_colour(expected[i].begin))) << i;
        EXPECT_TRUE(same_colour(colours[1], map_verdict_colour(expected[i].end))) << i;
    }
}

TEST(MapModel, TheSampleDisk) {
    chain_s c;
    sample_chain(&c);
    map_model_s m = model_of(c);
    const uint32_t ext = 255 * SPC, second = 382 * SPC, ext_end = 523 * SPC;
    EXPECT_EQ(m.disk_sectors, 524ull * SPC);
    EXPECT_EQ(m.extent_sectors, 524ull * SPC);
    ASSERT_EQ(m.tables.size(), 3u);
    EXPECT_EQ(names_of(m), (std::vector<std::string>{"1.0", "1.1", "2.0", "2.1", "3.0"}));
    struct {
        uint64_t first, sectors;
        bool extended;
        map_kind_t kind;
        const char* type;
    } entries[] = {
        {63, ext - 63, false, map_kind_t::fat, "FAT32"},
        {ext, ext_end - ext, true, map_kind_t::extended, "Extd"},
        {ext + 63, second - ext - 63, false, map_kind_t::fat, "FAT16"},
        {second, ext_end - second, true, map_kind_t::extended, "Extd"},
        {second + 63, ext_end - second - 63, false, map_kind_t::linux_native, "Linux ext2fs"},
    };
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(m.entries[i].first_lba, entries[i].first) << i;
        EXPECT_EQ(m.entries[i].sectors, entries[i].sectors) << i;
        EXPECT_EQ(m.entries[i].extended, entries[i].extended) << i;
        EXPECT_EQ(m.entries[i].kind, entries[i].kind) << i;
        EXPECT_STREQ(m.entries[i].type_name, entries[i].type) << i;
        EXPECT_EQ(m.entries[i].judgement.start_verdict, identical_c) << i;
        EXPECT_EQ(m.entries[i].judgement.end_verdict, identical_c) << i;
    }
    // The runs of the tables' own sectors, and the links.
    uint64_t reserved[3][2] = {{0, 63}, {ext, ext + 63}, {second, second + 63}};
    uint64_t links[3] = {ext, second, 0};
    for (size_t t = 0; t < 3; t++) {
        EXPECT_EQ(m.tables[t].lba, reserved[t][0]) << t;
        EXPECT_EQ(m.tables[t].reserved_end_lba, reserved[t][1]) << t;
        EXPECT_EQ(m.tables[t].has_link, t < 2) << t;
        EXPECT_EQ(m.tables[t].link_to_next, t < 2) << t;
        if (t < 2) {
            EXPECT_EQ(m.tables[t].link_lba, links[t]) << t;
        }
        EXPECT_EQ(m.tables[t].worst, identical_c) << t;
    }
    EXPECT_EQ(m.broken_links, 0);
    // The one gap: the header's last cylinder, which no partition uses.
    ASSERT_EQ(m.gaps.size(), 1u);
    EXPECT_EQ(m.gaps[0].first_lba, ext_end);
    EXPECT_EQ(m.gaps[0].end_lba, 524ull * SPC);
    EXPECT_EQ(m.gap_sectors, SPC);
    EXPECT_EQ(m.overlap_pairs, 0u);
    EXPECT_TRUE(m.overlap_areas.empty());
    EXPECT_FALSE(m.shows_cylinder_1024);
    EXPECT_FALSE(m.shows_2tib);
    EXPECT_EQ(m.partitions, 3);
}

TEST(MapModel, TheDamagedChain) {
    chain_s c;
    damaged_chain(&c);
    map_model_s m = model_of(c);
    EXPECT_EQ(m.disk_sectors, 1200ull * SPC);
    EXPECT_EQ(m.extent_sectors, 1200ull * SPC);
    EXPECT_EQ(names_of(m),
              (std::vector<std::string>{"1.0", "1.1", "2.0", "2.1", "3.0", "3.1", "4.0"}));

    ASSERT_EQ(m.gaps.size(), 1u);
    EXPECT_EQ(m.gaps[0].first_lba, 100ull * SPC);
    EXPECT_EQ(m.gaps[0].end_lba, 200ull * SPC);

    // 2.0 runs from 200 x SPC + 63 for 450 cylinders less 63 sectors, 3.0 from 600 x SPC + 63.
    ASSERT_EQ(m.overlap_pairs, 1u);
    ASSERT_EQ(m.overlaps.size(), 1u);
    EXPECT_EQ(map_entry_name(m.entries[m.overlaps[0].entry_a]), "2.0");
    EXPECT_EQ(map_entry_name(m.entries[m.overlaps[0].entry_b]), "3.0");
    EXPECT_EQ(m.overlaps[0].shared.first_lba, 600ull * SPC + 63);
    EXPECT_EQ(m.overlaps[0].shared.end_lba, 650ull * SPC);
    ASSERT_EQ(m.overlap_areas.size(), 1u);
    EXPECT_EQ(m.overlap_areas[0].first_lba, 600ull * SPC + 63);
    EXPECT_EQ(m.overlap_areas[0].end_lba, 650ull * SPC);
    std::vector<bool> in_overlap;
    for (const map_table_s& t : m.tables) in_overlap.push_back(t.in_overlap);
    EXPECT_EQ(in_overlap, (std::vector<bool>{false, true, true, false}));

    // The verdicts: 2.0's end triple still says cylinder 499; everything at or past cylinder
    // 1024 stores the placeholder 1023/254/63.
    std::vector<chs_verdict_t> worst;
    for (const map_table_s& t : m.tables) worst.push_back(t.worst);
    EXPECT_EQ(worst, (std::vector<chs_verdict_t>{LBAonly_c, inconsistent_c, LBAonly_c, LBAonly_c}));
    EXPECT_EQ(m.entries[2].judgement.end_verdict, inconsistent_c);
    EXPECT_EQ(m.inconsistent_entries, 1);
    EXPECT_EQ(m.placeholder_entries, 5);  // 1.1, 2.1, 3.0, 3.1, 4.0

    EXPECT_TRUE(m.shows_cylinder_1024);
    EXPECT_EQ(m.cylinder_1024_lba, 1024ull * SPC);
    std::vector<std::string> past;
    for (const map_entry_s& e : m.entries)
        if (!e.extended && e.past_cylinder_1023)
            past.push_back(map_entry_name(e));
    EXPECT_EQ(past, (std::vector<std::string>{"3.0", "4.0"}));
    EXPECT_EQ(m.broken_links, 0);
}

// Gaps are the sectors that neither a partition nor a table's own run takes.
TEST(MapModel, GapsAroundTablesAndPartitions) {
    const uint32_t CYL = 16 * 63;  // 100 cylinders of 16 heads
    struct {
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<bytes_t>>> tables;
        std::vector<map_range_s> gaps;
    } cases[] = {
        {"nothing but the MBR", {{0, {}}}, {{1, 100 * CYL}}},
        {"one partition at 1 MiB, the MBR's run before it",
         {{0, {entry(0, chs(2, 0, 21), 0x83, chs(2, 15, 63), 2048, 1000)}}},
         {{3048, 100 * CYL}}},
        {"partitions end to end",
         {{0,
           {entry(0, chs(0, 1, 1), 0x06, chs(49, 15, 63), 63, 50 * CYL - 63),
            entry(0, chs(50, 0, 1), 0x83, chs(99, 15, 63), 50 * CYL, 50 * CYL)}}},
         {}},
        {"an extended table that holds only its link",
         {{0, {entry(0, chs(1, 0, 1), 0x05, chs(99, 15, 63), CYL, 99 * CYL)}},
          {CYL, {bytes_t(16, 0), entry(0, chs(5, 0, 1), 0x05, chs(99, 15, 63), 4 * CYL, 95 * CYL)}},
          {5 * CYL, {entry(0, chs(5, 1, 1), 0x06, chs(9, 15, 63), 63, 5 * CYL - 63)}}},
         {{CYL + 1, 5 * CYL}, {10 * CYL, 100 * CYL}}},
    };
    for (auto& k : cases) {
        chain_s c;
        c.geometry = geometry_of(99, 15, 63);
        for (auto& t : k.tables) {
            // chain_s numbers cylinders by 255 heads; the address line does not matter here.
            c.add(t.first, t.second);
        }
        map_model_s m = model_of(c);
        ASSERT_EQ(m.gaps.size(), k.gaps.size()) << k.what;
        uint64_t total = 0;
        for (size_t i = 0; i < k.gaps.size(); i++) {
            EXPECT_EQ(m.gaps[i].first_lba, k.gaps[i].first_lba) << k.what << " gap " << i;
            EXPECT_EQ(m.gaps[i].end_lba, k.gaps[i].end_lba) << k.what << " gap " << i;
            total += k.gaps[i].end_lba - k.gaps[i].first_lba;
        }
        EXPECT_EQ(m.gap_sectors, total) << k.what;
    }
}

// Every pair of a chain whose drives all reach its end is counted; the first pairs are kept.
TEST(MapModel, OverlapsAreAllCountedAndTheFirstKept) {
    const int tables = 500;
    chain_s c;
    c.geometry = geometry_of(tables + 1, 254, 63);
    uint32_t end = static_cast<uint32_t>(tables + 1) * SPC;
    c.add(0, {entry(0, at(SPC), 0x05, at(end - 1), SPC, end - SPC)});
    for (int t = 2; t <= tables; t++) {
        uint32_t lba = static_cast<uint32_t>(t - 1) * SPC;
        std::vector<bytes_t> entries = {
            entry(0, at(lba + 63), 0x83, at(end - 1), 63, end - lba - 63)};
        if (t < tables)
            entries.push_back(entry(0, at(lba + SPC), 0x05, at(end - 1), lba, end - lba - SPC));
        c.add(lba, entries);
    }
    map_model_s m = model_of(c);
    uint64_t drives = tables - 1;
    EXPECT_EQ(m.overlap_pairs, drives * (drives - 1) / 2);
    EXPECT_EQ(m.overlaps.size(), static_cast<size_t>(MAP_OVERLAPS_KEPT));
    ASSERT_EQ(m.overlap_areas.size(), 1u);
    EXPECT_EQ(m.overlap_areas[0].first_lba, 2ull * SPC + 63);  // where the second drive begins
    EXPECT_EQ(m.overlap_areas[0].end_lba, end);
    for (size_t t = 1; t < m.tables.size(); t++) EXPECT_TRUE(m.tables[t].in_overlap) << t;
    EXPECT_EQ(m.broken_links, 0);

    map_layout_s l;
    map_lay_out(m, "t", &l);
    int listed = 0;
    for (const map_item_s* it : items_of(l, map_role_t::legend))
        if (it->text.find(" share sectors ") != std::string::npos)
            listed++;
    EXPECT_EQ(listed, MAP_LEGEND_LINES_MAX);
    bool counted = false;
    for (const map_item_s* it : items_of(l, map_role_t::legend))
        counted |=
            it->text == "    ... and " + std::to_string(m.overlap_pairs - 20) + " more pairs";
    EXPECT_TRUE(counted);
}

TEST(MapModel, LinksThatMissTheNextTable) {
    const uint32_t CYL = 16 * 63;
    chain_s c;
    c.geometry = geometry_of(99, 15, 63);
    c.add(0, {entry(0, chs(10, 0, 1), 0x05, chs(99, 15, 63), 10 * CYL, 90 * CYL)});
    c.add(10 * CYL, {entry(0, chs(10, 1, 1), 0x06, chs(19, 15, 63), 63, 10 * CYL - 63),
                     entry(0, chs(30, 0, 1), 0x05, chs(39, 15, 63), 20 * CYL, 10 * CYL)});
    c.add(20 * CYL, {entry(0, chs(20, 1, 1), 0x06, chs(29, 15, 63), 63, 10 * CYL - 63)});
    c.add(40 * CYL, {entry(0, chs(40, 1, 1), 0x06, chs(49, 15, 63), 63, 10 * CYL - 63)});
    map_model_s m = model_of(c);
    std::vector<bool> to_next;
    for (const map_table_s& t : m.tables) to_next.push_back(t.link_to_next);
    EXPECT_EQ(to_next, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(m.broken_links, 2);
    EXPECT_EQ(m.tables[1].link_lba, 30ull * CYL);

    map_layout_s l;
    map_lay_out(m, "t", &l);
    std::vector<std::string> lines;
    for (const map_item_s* it : items_of(l, map_role_t::legend)) lines.push_back(it->text);
    auto has = [&lines](const std::string& s) {
        return std::find(lines.begin(), lines.end(), s) != lines.end();
    };
    EXPECT_TRUE(has("    table 2 links to sector " + std::to_string(30 * CYL) +
                    ", but table 3 is at sector " + std::to_string(20 * CYL)));
    EXPECT_TRUE(has("    table 3 holds no link, yet table 4 follows it"));
    // On the bar, the broken link's arrow has its own colour.
    int broken_arrows = 0;
    for (const map_item_s* it : items_of(l, map_role_t::link))
        if (it->shape == map_shape_t::arrow && same_colour(it->colour, MAP_BROKEN_LINK))
            broken_arrows++;
    EXPECT_EQ(broken_arrows, 1);
}

// An entry that reaches past sector 2^32 stretches the picture, and the 2 TiB line shows.
TEST(MapModel, PastTwoTebibytes) {
    chain_s c;
    c.geometry = geometry_of(1023, 254, 63);
    c.add(0, {entry(0, PLACEHOLDER, 0x83, PLACEHOLDER, 4294967000u, 1000)});
    map_model_s m = model_of(c);
    EXPECT_EQ(m.extent_sectors, 4294967000ull + 1000);
    EXPECT_TRUE(m.shows_2tib);
    EXPECT_TRUE(m.shows_cylinder_1024);
    map_layout_s l;
    map_lay_out(m, "t", &l);
    std::vector<const map_item_s*> lines;
    for (const map_item_s* it : items_of(l, map_role_t::limit_2tib))
        if (it->shape == map_shape_t::line)
            lines.push_back(it);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(lines[0]->x, 20 + 1320 * 4294967296.0 / (4294967000.0 + 1000));
    // The end of the disk by the header lies before the entry's end, and is marked.
    EXPECT_FALSE(items_of(l, map_role_t::disk_end).empty());
}

// A header whose geometry gives no size: the picture is as large as the entries.
TEST(MapModel, AHeaderWithoutAUsableGeometry) {
    chain_s c;
    c.geometry = geometry_of(1023, 254, 0);
    c.add(0, {entry(0, chs(0, 1, 1), 0x06, chs(9, 254, 63), 63, 10000)});
    map_model_s m = model_of(c);
    EXPECT_EQ(m.sectors_per_cylinder, 0u);
    EXPECT_EQ(m.disk_sectors, 0u);
    EXPECT_EQ(m.extent_sectors, 10063u);
    EXPECT_FALSE(m.shows_cylinder_1024);
    map_layout_s l;
    map_lay_out(m, "t", &l);
    EXPECT_EQ(items_of(l, map_role_t::block).size(), 1u);
}

TEST(MapLayout, OneTable) {
    chain_s c;
    c.geometry = geometry_of(99, 254, 63);
    c.add(0, {entry(0x80, at(63), 0x06, at(50 * SPC - 1), 63, 50 * SPC - 63)});
    map_model_s m = model_of(c);
    map_layout_s l;
    map_lay_out(m, "one.txt", &l);
    EXPECT_TRUE(l.listed_cells);
    EXPECT_EQ(l.width_px, 1360);
    EXPECT_GT(l.height_px, l.legend_top_px);
    EXPECT_LE(l.height_px, MAP_PICTURE_SIDE_MAX_PX);

    std::vector<const map_item_s*> blocks = items_of(l, map_role_t::block);
    ASSERT_EQ(blocks.size(), 1u);
    double extent = 100.0 * SPC;
    EXPECT_DOUBLE_EQ(blocks[0]->x, 20 + 1320 * 63 / extent);
    EXPECT_DOUBLE_EQ(blocks[0]->x + blocks[0]->w, 20 + 1320 * (50.0 * SPC) / extent);
    EXPECT_EQ(blocks[0]->y, 120);
    EXPECT_EQ(blocks[0]->h, 56);
    EXPECT_TRUE(same_colour(blocks[0]->colour, MAP_FAT));
    std::vector<const map_item_s*> labels = items_of(l, map_role_t::block_label);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text, "1.0 FAT16 392 MiB");

    // The gap after the partition, one tick numbered 1, no link, one cell.
    std::vector<const map_item_s*> gaps = items_of(l, map_role_t::gap);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_DOUBLE_EQ(gaps[0]->x, 20 + 1320 * (50.0 * SPC) / extent);
    std::vector<const map_item_s*> ticks = items_of(l, map_role_t::tick_label);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0]->text, "1");
    EXPECT_TRUE(items_of(l, map_role_t::link).empty());
    std::set<int> cells;
    for (const map_item_s* it : items_of(l, map_role_t::cell_text)) cells.insert(it->index);
    EXPECT_EQ(cells, std::set<int>{0});
    bool header = false;
    for (const map_item_s* it : items_of(l, map_role_t::cell_text))
        header |= it->text == "Table 1  sector 0  (c=0 h=0 s=1)";
    EXPECT_TRUE(header);
}

// The longest chain the walk follows: the cells become squares, 100 to a row, and the picture
// stays within cairo's limits.
TEST(MapLayout, SixteenThousandNineHundredNinetyNineTables) {
    const int tables = 16999;
    chain_s c;
    long_chain(&c, tables);
    auto started = std::chrono::steady_clock::now();
    map_model_s m = model_of(c);
    map_layout_s l;
    map_lay_out(m, "chain.txt", &l);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printf("model and layout of %d tables: %.3f s, %zu shapes, %.0f x %.0f pixels\n", tables,
           seconds, l.items.size(), l.width_px, l.height_px);
    EXPECT_LT(seconds, 5.0);

    ASSERT_EQ(m.tables.size(), static_cast<size_t>(tables));
    EXPECT_EQ(m.broken_links, 0);
    EXPECT_EQ(m.overlap_pairs, 0u);
    EXPECT_FALSE(l.listed_cells);
    EXPECT_LE(l.height_px, MAP_PICTURE_SIDE_MAX_PX);

    // One square per table, in rows of 100: table 16999 is the 99th of row 170.
    std::vector<const map_item_s*> squares;
    for (const map_item_s* it : items_of(l, map_role_t::cell))
        if (it->shape == map_shape_t::fill)
            squares.push_back(it);
    ASSERT_EQ(squares.size(), static_cast<size_t>(tables));
    EXPECT_EQ(squares[0]->y + 14 * 169, squares.back()->y);
    EXPECT_EQ(squares[100]->y, squares[0]->y + 14);
    EXPECT_EQ(squares[100]->x, squares[0]->x);
    EXPECT_LT(squares[99]->x + squares[99]->w, 1360 - 20);
    // Coloured by the worst verdict: table 2 on cylinder 1 is consistent; the MBR's extended
    // entry ends, and the tables past cylinder 1023 lie, where the triples hold placeholders.
    EXPECT_TRUE(same_colour(squares[0]->colour, MAP_PLACEHOLDER));
    EXPECT_TRUE(same_colour(squares[1]->colour, MAP_IDENTICAL));
    EXPECT_TRUE(same_colour(squares.back()->colour, MAP_PLACEHOLDER));
    // Row numbers at the row starts.
    bool last_row_numbered = false;
    for (const map_item_s* it : items_of(l, map_role_t::text))
        last_row_numbered |= it->text == "16901";
    EXPECT_TRUE(last_row_numbered);

    // Tick numbers on the bar never run into each other.
    std::vector<const map_item_s*> numbers = items_of(l, map_role_t::tick_label);
    ASSERT_GT(numbers.size(), 10u);
    for (size_t i = 1; i < numbers.size(); i++)
        EXPECT_GE(numbers[i]->x,
                  numbers[i - 1]->x + map_text_width_px(numbers[i - 1]->text, numbers[i - 1]->h))
            << i;
    // No arrows on the bar for so many tables; the legend is summarised, not thousands long.
    EXPECT_TRUE(items_of(l, map_role_t::link).empty());
    EXPECT_LT(items_of(l, map_role_t::legend).size(), 200u);
}

// ---- A disk of recorded size, tables inside partitions, labels that never meet ---------------

// The drive's size as the writer records it, read back; a file without it, or with a number
// that does not parse, gives 0; the file is rewound either way.
TEST(MapRecordedSize, ReadFromTheHeaderAsTheWriterPutsIt) {
    geometry_s g = geometry_of(1023, 254, 63);
    // The EBIOS's 32-bit size, and the full count behind it: FFFFFFFFh stands for 2^32 sectors
    // or more, and the file records the drive's own count then (a 4 TiB drive's 2^33).
    struct {
        uint32_t disksize;
        uint64_t total, recorded;
    } sizes[] = {{41943040u, 41943040u, 41943040u},
                 {0u, 0u, 0u},
                 {4294967295u, 4294967295u, 4294967295u},
                 {4294967295u, 0u, 4294967295u},
                 {4294967295u, 8589934592u, 8589934592u}};
    for (const auto& size : sizes) {
        g.int13h48_disksize = size.disksize;
        g.total_sectors = size.total;
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(write_partition_file(f, g, 0, 0x80, nullptr, false_c), 0);
        rewind(f);
        EXPECT_EQ(map_read_recorded_size(f), size.recorded) << size.total;
        char line[64] = "";
        ASSERT_NE(fgets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, "----SAVED HARD DISK PARTITION DATA----\n");
        fclose(f);
    }

    const std::string head =
        "----SAVED HARD DISK PARTITION DATA----\nTABULYNX.EXE v.55 [31-Aug-04]\n\n"
        "Drive = 80, MaxSector = 63, MaxHead = 254, MaxTrack = 1023\n";
    struct {
        const char* what;
        std::string text;
        uint64_t sectors;
    } cases[] = {
        {"no line", head + "\nsector=0 (c=0, h=0, s=1)\n", 0},
        {"a DOS file", head + "TotalSectors = 8388608 (by EBIOS)\r\n\r\n", 8388608},
        {"not a number", head + "TotalSectors = many\n", 0},
        {"a number run on", head + "TotalSectors = 8388608x\n", 0},
        {"a drive of 2^32 sectors", head + "TotalSectors = 4294967296\n", 4294967296u},
        {"more than 48 bits", head + "TotalSectors = 281474976710656\n", 0},
        {"more than 64 bits", head + "TotalSectors = 36893488147419103232\n", 0},
        {"zero", head + "TotalSectors = 0\n", 0},
        {"after the first sector line", head + "\nsector=0 (c=0, h=0, s=1)\nTotalSectors = 9\n", 0},
        {"an empty file", "", 0},
    };
    for (auto& k : cases) {
        FILE* f = tmpfile();
        fputs(k.text.c_str(), f);
        rewind(f);
        EXPECT_EQ(map_read_recorded_size(f), k.sectors) << k.what;
        EXPECT_EQ(ftell(f), 0) << k.what;
        fclose(f);
    }
}

// A 20 GiB disk (41,943,040 sectors) whose header stops at cylinder 1023 (16,450,560 sectors):
// one 8 GiB partition. The picture spans the recorded size, the rest is a gap; without the
// size it spans the partition, as it always did.
TEST(MapModel, ADiskOfRecordedSize) {
    chain_s c;
    c.geometry = geometry_of(1023, 254, 63);
    c.add(0, {entry(0, chs(0, 32, 33), 0x83, PLACEHOLDER, 2048, 16777216)});
    map_model_s m = model_of(c, 41943040);
    EXPECT_EQ(m.header_sectors, 16450560u);
    EXPECT_EQ(m.disk_sectors, 41943040u);
    EXPECT_EQ(m.extent_sectors, 41943040u);
    EXPECT_TRUE(m.shows_cylinder_1024);
    ASSERT_EQ(m.gaps.size(), 1u);
    EXPECT_EQ(m.gaps[0].first_lba, 16779264u);
    EXPECT_EQ(m.gaps[0].end_lba, 41943040u);
    EXPECT_EQ(m.beyond_end_entries, 0);
    map_layout_s l;
    map_lay_out(m, "t", &l);
    EXPECT_TRUE(items_of(l, map_role_t::disk_end).empty());
    bool titled = false;
    for (const map_item_s* it : items_of(l, map_role_t::text))
        titled |= it->text.find(
                      "; the drive's size, as the file records it: 41943040 sectors "
                      "(20.0 GiB)") != std::string::npos;
    EXPECT_TRUE(titled);

    map_model_s old = model_of(c);
    EXPECT_EQ(old.disk_sectors, 16450560u);
    EXPECT_EQ(old.extent_sectors, 16779264u);
    EXPECT_TRUE(old.gaps.empty());
}

// A 4 GiB disk of recorded size with a 1 GiB primary, a junk entry of 1 TiB from 3 GiB on, and
// one that begins past the end: the picture stays 4 GiB wide, both are cut at its end, marked
// and listed, and no gap is made of what lies past the end.
TEST(MapModel, EntriesPastTheEndOfARecordedDisk) {
    chain_s c;
    c.geometry = geometry_of(521, 254, 63);
    const uint64_t disk = 8388608;
    c.add(0, {entry(0, chs(0, 32, 33), 0x83, chs(130, 138, 8), 2048, 2097152),
              entry(0, PLACEHOLDER, 0x83, PLACEHOLDER, 6293504, 2147483648u),
              entry(0, PLACEHOLDER, 0x07, PLACEHOLDER, 9000000, 1000)});
    map_model_s m = model_of(c, disk);
    EXPECT_EQ(m.extent_sectors, disk);
    std::vector<bool> beyond;
    for (const map_entry_s& e : m.entries) beyond.push_back(e.beyond_end);
    EXPECT_EQ(beyond, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(m.beyond_end_entries, 2);
    ASSERT_EQ(m.gaps.size(), 1u);  // between the primary and the junk entry
    EXPECT_EQ(m.gaps[0].first_lba, 2099200u);
    EXPECT_EQ(m.gaps[0].end_lba, 6293504u);
    // Two partitions overlap past the end, and are counted so.
    EXPECT_EQ(m.overlap_pairs, 1u);

    map_layout_s l;
    map_lay_out(m, "t", &l);
    std::vector<const map_item_s*> blocks = items_of(l, map_role_t::block);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_DOUBLE_EQ(blocks[0]->x + blocks[0]->w, 20 + 1320.0 * 2099200 / disk);
    EXPECT_DOUBLE_EQ(blocks[1]->x, 20 + 1320.0 * 6293504 / disk);
    EXPECT_DOUBLE_EQ(blocks[1]->x + blocks[1]->w, 1340);
    EXPECT_GE(blocks[2]->x, 1339);
    EXPECT_LE(blocks[2]->x + blocks[2]->w, 1340);
    std::set<int> marked;
    for (const map_item_s* it : items_of(l, map_role_t::beyond_end)) {
        EXPECT_EQ(it->shape, map_shape_t::arrow);
        EXPECT_LT(it->x, 1340);
        EXPECT_GT(it->x + it->w, 1340);
        marked.insert(it->index);
    }
    EXPECT_EQ(marked, (std::set<int>{1, 2}));
    std::vector<std::string> legend = legend_of(l);
    EXPECT_TRUE(has_line(legend,
                         "Past the end of the disk (sector 8388608, the drive's size the file "
                         "records), drawn to the end:"));
    EXPECT_TRUE(has_line(legend,
                         "    1.1 Linux ext2fs: sectors 6293504-2153777151 (1.00 TiB), 2145388544 "
                         "sectors (1.00 TiB) past the end"));
    EXPECT_TRUE(has_line(legend,
                         "    1.2 HPFS/NTFS/QNX/etc.: sectors 9000000-9000999 (500 KiB), 1000 "
                         "sectors (500 KiB) past the end"));

    // Without the recorded size, as before: the entry stretches the picture.
    map_model_s old = model_of(c);
    EXPECT_EQ(old.extent_sectors, 6293504ull + 2147483648u);
    EXPECT_EQ(old.beyond_end_entries, 0);
}

// A chain whose link leads past the end of a disk of recorded size: the table there is listed,
// its tick drawn at the end, and the picture is no wider.
TEST(MapModel, ATablePastTheEndOfARecordedDisk) {
    chain_s c;
    c.geometry = geometry_of(521, 254, 63);
    const uint64_t disk = 8388608;
    c.add(0, {entry(0, chs(0, 32, 33), 0x83, chs(130, 138, 8), 2048, 2097152),
              entry(0, PLACEHOLDER, 0x05, PLACEHOLDER, 2099200, 8000000)});
    c.add(2099200, {entry(0, PLACEHOLDER, 0x83, PLACEHOLDER, 2048, 100000),
                    entry(0, PLACEHOLDER, 0x05, PLACEHOLDER, 7000000, 10000)});
    c.add(9099200, {entry(0, PLACEHOLDER, 0x83, PLACEHOLDER, 2048, 100)});
    map_model_s m = model_of(c, disk);
    EXPECT_EQ(m.extent_sectors, disk);
    std::vector<bool> beyond;
    for (const map_table_s& t : m.tables) beyond.push_back(t.beyond_end);
    EXPECT_EQ(beyond, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(m.beyond_end_tables, 1);
    EXPECT_EQ(m.beyond_end_entries, 3);  // 1.1, 2.1 and 3.0
    map_layout_s l;
    map_lay_out(m, "t", &l);
    std::vector<const map_item_s*> ticks = items_of(l, map_role_t::tick);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_DOUBLE_EQ(ticks[2]->x, 1340);
    std::vector<std::string> legend = legend_of(l);
    EXPECT_TRUE(has_line(legend, "    table 3 at sector 9099200"));
    EXPECT_TRUE(has_line(legend,
                         "    3.0 Linux ext2fs: sectors 9101248-9101347 (50.0 KiB), 100 sectors "
                         "(50.0 KiB) past the end"));
}

// A table's sector inside a partition shares it with the partition's data: counted and named.
TEST(MapModel, TableSectorsInsidePartitions) {
    const uint32_t CYL = 16 * 63;
    struct {
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<bytes_t>>> tables;
        uint64_t pairs;
        std::vector<bool> tables_inside;
    } cases[] = {
        {"a primary grown over the extended table",
         {{0,
           {entry(0, chs(0, 1, 1), 0x83, chs(10, 0, 63), 63, 10 * CYL + 63 - 63),
            entry(0, chs(10, 0, 1), 0x05, chs(99, 15, 63), 10 * CYL, 90 * CYL)}},
          {10 * CYL, {entry(0, chs(10, 1, 1), 0x06, chs(19, 15, 63), 63, 10 * CYL - 63)}}},
         1,
         {false, true}},
        {"a logical drive that ends where the next table is",
         {{0, {entry(0, chs(10, 0, 1), 0x05, chs(99, 15, 63), 10 * CYL, 90 * CYL)}},
          {10 * CYL,
           {entry(0, chs(10, 1, 1), 0x06, chs(19, 15, 63), 63, 10 * CYL - 63),
            entry(0, chs(20, 0, 1), 0x05, chs(29, 15, 63), 10 * CYL, 10 * CYL)}},
          {20 * CYL, {entry(0, chs(20, 1, 1), 0x06, chs(29, 15, 63), 63, 10 * CYL - 63)}}},
         0,
         {false, false, false}},
        {"a partition from sector 0, over the MBR",
         {{0, {entry(0, chs(0, 0, 1), 0x06, chs(9, 15, 63), 0, 10 * CYL)}}},
         1,
         {true}},
        {"two partitions over one table",
         {{0,
           {entry(0, chs(0, 1, 1), 0x83, chs(10, 1, 1), 63, 10 * CYL),
            entry(0, chs(5, 0, 1), 0x83, chs(10, 1, 1), 5 * CYL, 5 * CYL + 63),
            entry(0, chs(10, 0, 1), 0x05, chs(99, 15, 63), 10 * CYL, 90 * CYL)}},
          {10 * CYL, {entry(0, chs(10, 1, 1), 0x06, chs(19, 15, 63), 63, 10 * CYL - 63)}}},
         2,
         {false, true}},
    };
    for (auto& k : cases) {
        chain_s c;
        c.geometry = geometry_of(99, 15, 63);
        for (auto& t : k.tables) c.add(t.first, t.second);
        map_model_s m = model_of(c);
        EXPECT_EQ(m.table_overlap_pairs, k.pairs) << k.what;
        EXPECT_EQ(m.table_overlaps.size(), k.pairs) << k.what;
        std::vector<bool> inside;
        for (const map_table_s& t : m.tables) inside.push_back(t.inside_partition);
        EXPECT_EQ(inside, k.tables_inside) << k.what;
        for (const map_table_overlap_s& o : m.table_overlaps) {
            EXPECT_TRUE(m.tables[static_cast<size_t>(o.table)].in_overlap) << k.what;
            EXPECT_TRUE(m.entries[static_cast<size_t>(o.entry)].in_overlap) << k.what;
        }
    }

    // The first case drawn: a line across the bar at the table's sector, the legend's line.
    chain_s c;
    c.geometry = geometry_of(99, 15, 63);
    c.add(0, {entry(0, chs(0, 1, 1), 0x83, chs(10, 0, 63), 63, 10 * CYL),
              entry(0, chs(10, 0, 1), 0x05, chs(99, 15, 63), 10 * CYL, 90 * CYL)});
    c.add(10 * CYL, {entry(0, chs(10, 1, 1), 0x06, chs(19, 15, 63), 63, 10 * CYL - 63)});
    map_model_s m = model_of(c);
    EXPECT_EQ(m.overlap_pairs, 0u);
    map_layout_s l;
    map_lay_out(m, "t", &l);
    std::vector<const map_item_s*> marks = items_of(l, map_role_t::table_overlap);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]->index, 1);
    EXPECT_DOUBLE_EQ(marks[0]->x, 20 + 1320.0 * 10 / 100);
    EXPECT_LT(marks[0]->y, 120);
    EXPECT_GT(marks[0]->y + marks[0]->h, 176);
    EXPECT_TRUE(same_colour(marks[0]->colour, MAP_OVERLAP));
    std::vector<std::string> legend = legend_of(l);
    EXPECT_TRUE(has_line(legend,
                         "Table sectors inside partitions (1 pair): the partition's data and the "
                         "table share the sector"));
    EXPECT_TRUE(has_line(legend,
                         "    table 2 (sector 10080) lies inside 1.0 Linux ext2fs, sectors "
                         "63-10142 (4.92 MiB)"));
    bool summed = false;
    for (const std::string& line : legend)
        summed |= line.find("; 0 overlapping pairs and 1 table sector inside a partition;") !=
                  std::string::npos;
    EXPECT_TRUE(summed);
}

// The box a label's text takes when drawn: cairo places each glyph of a PNG on whole pixels,
// which makes a text up to about half a pixel a glyph wider than the font's advances say
// (measured at 11 pixels in bold: "2.0 FAT16 100 MiB" 120 pixels, 116.1 by the advances).
struct text_box_s {
    double x1, x2, top, bottom;
};
text_box_s drawn_box(const map_item_s& it) {
    double w = map_text_width_px(it.text, it.h) * 1.12 + 0.6 * static_cast<double>(it.text.size());
    return {it.x, it.x + w, it.y - 0.76 * it.h, it.y + 0.24 * it.h};
}

// Overlapping partitions whose labels would fall on one place, and narrow neighbours: no two
// labels meet, each stays inside its block, and those left off the bar are in the legend.
TEST(MapLayout, LabelsNeverMeet) {
    chain_s c;
    c.geometry = geometry_of(999, 254, 63);
    c.add(0, {entry(0, at(63), 0x83, at(500 * SPC - 1), 63, 500 * SPC - 63),
              entry(0, at(5 * SPC), 0x07, at(300 * SPC - 1), 5 * SPC, 295 * SPC),
              entry(0, at(10 * SPC), 0x0B, at(200 * SPC - 1), 10 * SPC, 190 * SPC),
              entry(0, at(600 * SPC), 0x05, at(654 * SPC - 1), 600 * SPC, 54 * SPC)});
    const uint32_t t2 = 600 * SPC;
    c.add(t2, {entry(0, at(t2 + 63), 0x83, at(t2 + 25 * SPC - 1), 63, 25 * SPC - 63),
               entry(0, at(t2 + 25 * SPC), 0x82, at(t2 + 50 * SPC - 1), 25 * SPC, 25 * SPC),
               entry(0, at(t2 + 50 * SPC), 0x06, at(t2 + 53 * SPC - 1), 50 * SPC, 3 * SPC),
               entry(0, at(t2 + 53 * SPC), 0x07, at(t2 + 54 * SPC - 1), 53 * SPC, SPC)});
    map_model_s m = model_of(c);
    map_layout_s l;
    map_lay_out(m, "t", &l);
    std::vector<const map_item_s*> labels = items_of(l, map_role_t::block_label);
    std::set<int> labelled;
    for (size_t i = 0; i < labels.size(); i++) {
        const map_item_s& a = *labels[i];
        labelled.insert(a.index);
        const map_entry_s& e = m.entries[static_cast<size_t>(a.index)];
        text_box_s box = drawn_box(a);
        EXPECT_GE(box.x1, map_bar_x(m, e.first_lba)) << a.text;
        EXPECT_LE(box.x2, map_bar_x(m, e.first_lba + e.sectors)) << a.text;
        EXPECT_GE(box.top, 120) << a.text;
        EXPECT_LE(box.bottom, 176) << a.text;
        for (size_t j = i + 1; j < labels.size(); j++) {
            text_box_s other = drawn_box(*labels[j]);
            bool meet = box.x1 < other.x2 && other.x1 < box.x2 && box.top < other.bottom &&
                        other.top < box.bottom;
            EXPECT_FALSE(meet) << a.text << " and " << labels[j]->text;
        }
    }
    // The three overlapping partitions are all labelled, stacked; the narrowest neighbours
    // are not, and the legend names them.
    for (int i = 0; i < 3; i++) EXPECT_EQ(labelled.count(i), 1u) << i;
    EXPECT_EQ(l.unlabelled.size() + labelled.size(), 7u);
    std::vector<std::string> legend = legend_of(l);
    for (int i : l.unlabelled) {
        const map_entry_s& e = m.entries[static_cast<size_t>(i)];
        bool named = false;
        for (const std::string& line : legend)
            named |= line.rfind("    " + map_block_label(e) + ", sectors ", 0) == 0;
        EXPECT_TRUE(named) << map_entry_name(e);
    }
    EXPECT_TRUE(std::find(l.unlabelled.begin(), l.unlabelled.end(), 7) != l.unlabelled.end());
    EXPECT_GE(labelled.size(), 5u);
}

// ---- A file that holds the GPT's sectors ------------------------------------------------------

// GPT partition types as stored (the first three fields little-endian).
const gpt_guid_s EFI_SYSTEM = {{0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00,
                                0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
const gpt_guid_s LINUX_FS = {{0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47, 0x8E, 0x79, 0x3D,
                              0x69, 0xD8, 0x47, 0x7D, 0xE4}};

struct gpt_part_s {
    gpt_guid_s type;
    uint64_t first, last;
    const char* name;  // ASCII
};

// The GPT sectors -S saves of a disk of disk_sectors sectors of 512 bytes with the partitions
// (at most 4, in the array's first sector): primary header at LBA 1, array at 2-33, backup
// array at the 32 sectors before the last, backup header at the last; roles by position.
file_gpt_s gpt_file(uint64_t disk_sectors, const std::vector<gpt_part_s>& parts) {
    std::vector<uint8_t> array(32 * 512, 0);
    for (size_t i = 0; i < parts.size(); i++) {
        uint8_t* e = &array[i * 128];
        std::copy(parts[i].type.bytes, parts[i].type.bytes + 16, e);
        e[16] = static_cast<uint8_t>(i + 1);  // a unique GUID of its own
        for (int k = 0; k < 8; k++) {
            e[32 + k] = static_cast<uint8_t>(parts[i].first >> (8 * k));
            e[40 + k] = static_cast<uint8_t>(parts[i].last >> (8 * k));
        }
        for (size_t k = 0; parts[i].name[k] != '\0'; k++)
            e[56 + 2 * k] = static_cast<uint8_t>(parts[i].name[k]);
    }
    uint64_t last = disk_sectors - 1;
    gpt_header_s h = {};
    memcpy(h.signature, "EFI PART", 8);
    h.revision = GPT_REVISION_1_0;
    h.header_size = 92;
    h.first_usable_lba = 34;
    h.last_usable_lba = last - 33;
    h.entry_count = 128;
    h.entry_size = 128;
    file_gpt_s f;
    auto add = [&f](uint64_t lba, const uint8_t* bytes) {
        gpt_sector_s s;
        s.lba = lba;
        s.role = gpt_role_mbr_c;
        s.index = 0;
        s.bytes.assign(bytes, bytes + 512);
        f.sectors.push_back(s);
        f.lines.push_back({0, 0, 0});
    };
    uint8_t sector[512];
    h.my_lba = 1;
    h.alternate_lba = last;
    h.entry_array_lba = 2;
    encode_gpt_header(&h, 512, sector);
    add(1, sector);
    for (uint64_t k = 0; k < 32; k++) add(2 + k, &array[k * 512]);
    for (uint64_t k = 0; k < 32; k++) add(last - 32 + k, &array[k * 512]);
    h.my_lba = last;
    h.alternate_lba = 1;
    h.entry_array_lba = last - 32;
    encode_gpt_header(&h, 512, sector);
    add(last, sector);
    EXPECT_TRUE(gpt_roles_by_position(&f.sectors));
    return f;
}

// The type's name as the report gives it: libfdisk's, or the GUID where it has none.
std::string gpt_type_text(const gpt_guid_s& type) {
    std::string name = gpt_type_name_of(&type);
    if (!name.empty())
        return name;
    char text[37];
    format_gpt_guid(&type, text);
    return text;
}

const uint64_t GPT_DISK = 12288;  // 6 MiB: usable 34-12254, backup array 12255-12286

// A protective MBR (EEh over LBAs 1 to the disk's end, or FFFFFFFFh sectors) before a GPT of
// an EFI system partition and a Linux one: the GPT's partitions are the disk's; the EEh entry
// is no partition that overlaps them; the disk is as large as the primary header's alternate
// LBA + 1, not as the header's geometry (12 cylinders here) or the EEh entry.
TEST(MapGpt, GptPartitionsBecomeEntriesAndTheProtectiveEntryIsNoOverlap) {
    for (uint32_t ee_sectors : {static_cast<uint32_t>(GPT_DISK - 1), 0xFFFFFFFFu}) {
        chain_s c;
        c.geometry = geometry_of(11, 15, 63);  // 12 x 16 x 63 = 12096 sectors
        c.add(0, {entry(0, chs(0, 0, 2), 0xEE, PLACEHOLDER, 1, ee_sectors)});
        file_gpt_s gpt =
            gpt_file(GPT_DISK, {{EFI_SYSTEM, 2048, 4095, "EFI"}, {LINUX_FS, 4096, 12254, "root"}});
        map_model_s m;
        map_build_model(c.geometry, c.list, 0, &m, &gpt);
        SCOPED_TRACE(ee_sectors);

        EXPECT_TRUE(m.has_gpt);
        EXPECT_TRUE(m.sized_by_gpt);
        EXPECT_EQ(m.disk_sectors, GPT_DISK);
        EXPECT_EQ(m.extent_sectors, GPT_DISK);
        ASSERT_EQ(m.entries.size(), 3u);
        EXPECT_TRUE(m.entries[0].protective);
        EXPECT_FALSE(m.entries[0].beyond_end);
        EXPECT_EQ(names_of(m), (std::vector<std::string>{"1.0", "GPT 1", "GPT 2"}));
        const map_entry_s &efi = m.entries[1], &root = m.entries[2];
        EXPECT_EQ(efi.first_lba, 2048u);
        EXPECT_EQ(efi.sectors, 2048u);
        EXPECT_EQ(root.first_lba, 4096u);
        EXPECT_EQ(root.sectors, 12255u - 4096u);
        EXPECT_EQ(efi.gpt_name, "EFI");
        EXPECT_EQ(map_block_label(efi), "GPT 1 " + gpt_type_text(EFI_SYSTEM) + " \"EFI\" 1.00 MiB");
        EXPECT_EQ(map_type_name(root), gpt_type_text(LINUX_FS));
        EXPECT_EQ(m.gpt_partitions, 2);
        EXPECT_EQ(m.partitions, 2);
        EXPECT_EQ(m.protective_entries, 1);

        // Nothing overlaps; the only gap lies between the primary array and partition 1.
        EXPECT_EQ(m.overlap_pairs, 0u);
        EXPECT_TRUE(m.overlap_areas.empty());
        EXPECT_EQ(m.table_overlap_pairs, 0u);
        ASSERT_EQ(m.gaps.size(), 1u);
        EXPECT_EQ(m.gaps[0].first_lba, 34u);
        EXPECT_EQ(m.gaps[0].end_lba, 2048u);
        EXPECT_EQ(m.placeholder_entries + m.inconsistent_entries, 0);

        // The headers and arrays, in the file's order.
        ASSERT_EQ(m.gpt_areas.size(), 4u);
        const map_gpt_area_s areas[] = {{gpt_role_primary_header_c, 1, 2},
                                        {gpt_role_primary_array_c, 2, 34},
                                        {gpt_role_backup_array_c, 12255, 12287},
                                        {gpt_role_backup_header_c, 12287, 12288}};
        for (size_t i = 0; i < 4; i++) {
            EXPECT_EQ(m.gpt_areas[i].role, areas[i].role) << i;
            EXPECT_EQ(m.gpt_areas[i].first_lba, areas[i].first_lba) << i;
            EXPECT_EQ(m.gpt_areas[i].end_lba, areas[i].end_lba) << i;
        }

        // The picture: a block for each GPT partition, none for the EEh entry, which is a thin
        // outline and a legend line; a tick for each header and array.
        map_layout_s l;
        map_lay_out(m, "gpt", &l);
        std::set<int> blocks;
        for (const map_item_s* it : items_of(l, map_role_t::block)) blocks.insert(it->index);
        EXPECT_EQ(blocks, (std::set<int>{1, 2}));
        std::vector<const map_item_s*> outline = items_of(l, map_role_t::protective);
        ASSERT_EQ(outline.size(), 1u);
        EXPECT_EQ(outline[0]->shape, map_shape_t::outline);
        EXPECT_EQ(outline[0]->index, 0);
        EXPECT_LE(outline[0]->line_px, 1);
        int ticks = 0;
        for (const map_item_s* it : items_of(l, map_role_t::gpt_area))
            ticks += it->shape == map_shape_t::line;
        EXPECT_EQ(ticks, 4);
        std::vector<std::string> legend = legend_of(l);
        EXPECT_TRUE(has_line(legend, "GUID partition table (2 partitions):"));
        EXPECT_TRUE(has_line(legend, "    primary header at LBA 1"));
        EXPECT_TRUE(has_line(legend, "    primary entry array, LBAs 2-33 (32 sectors)"));
        EXPECT_TRUE(has_line(legend, "    backup entry array, LBAs 12255-12286 (32 sectors)"));
        EXPECT_TRUE(has_line(legend, "    backup header at LBA 12287"));
        std::string ee_line = "    MBR entry 1 (EEh) protects the GPT: sectors 1-" +
                              std::to_string(static_cast<uint64_t>(ee_sectors)) + " (" +
                              map_size_text(ee_sectors) +
                              "), drawn as a thin outline, not as a partition; its C/H/S not "
                              "judged on a GPT disk";
        EXPECT_TRUE(has_line(legend, ee_line)) << ee_line;
        for (const std::string& line : legend)
            EXPECT_EQ(line.find("Overlaps"), std::string::npos) << line;
    }
}

// A protective entry's C/H/S are not judged on a GPT disk, as the report says: whatever they
// hold (here an end that no geometry gives), its cell row says "not judged" instead of the
// two marks, and the MBR's cell, with no other entry, has no verdict to colour it; the entry
// counts neither as inconsistent nor as a placeholder. A hybrid MBR's other entries are
// judged as always.
TEST(MapGpt, TheProtectiveEntrysChsAreNotJudged) {
    const struct {
        bool hybrid;
        chs_verdict_t worst;
        int judged;
    } cases[] = {{false, identical_c, 0}, {true, inconsistent_c, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.hybrid);
        chain_s c;
        c.geometry = geometry_of(11, 15, 63);
        std::vector<bytes_t> entries = {entry(0, chs(0, 0, 2), 0xEE, chs(5, 5, 5), 1, 12287)};
        if (k.hybrid)  // an entry for partition 2 (4/1/2 to 12/2/33) whose end is one sector off
            entries.push_back(entry(0, chs(4, 1, 2), 0x07, chs(12, 2, 34), 4096, 12255 - 4096));
        c.add(0, entries);
        file_gpt_s gpt =
            gpt_file(GPT_DISK, {{EFI_SYSTEM, 2048, 4095, "EFI"}, {LINUX_FS, 4096, 12254, "root"}});
        map_model_s m;
        map_build_model(c.geometry, c.list, 0, &m, &gpt);
        ASSERT_TRUE(m.entries[0].protective);
        ASSERT_EQ(m.entries[0].judgement.end_verdict, inconsistent_c);
        EXPECT_EQ(m.tables[0].worst, k.worst);
        EXPECT_EQ(m.tables[0].judged_entries, k.judged);
        EXPECT_EQ(m.inconsistent_entries, k.hybrid ? 1 : 0);
        EXPECT_EQ(m.placeholder_entries, 0);

        map_layout_s l;
        map_lay_out(m, "gpt", &l);
        std::vector<std::string> texts;
        int fills = 0;
        for (const map_item_s* it : items_of(l, map_role_t::mark)) {
            if (it->index != 0)
                continue;
            if (it->shape == map_shape_t::text)
                texts.push_back(it->text);
            else
                fills++;
        }
        EXPECT_EQ(texts, std::vector<std::string>{"not judged"});
        EXPECT_EQ(fills, 0);
        // The cell's stripe: the verdict of its judged entries, faint with none.
        bool stripe_found = false;
        for (const map_item_s* it : items_of(l, map_role_t::cell)) {
            if (it->index != 0 || it->shape != map_shape_t::fill || it->w != 5)
                continue;
            stripe_found = true;
            picture_rgb_t want = k.judged > 0 ? map_verdict_colour(k.worst) : MAP_FAINT_INK;
            EXPECT_EQ(it->colour.r, want.r);
            EXPECT_EQ(it->colour.g, want.g);
            EXPECT_EQ(it->colour.b, want.b);
        }
        EXPECT_TRUE(stripe_found);
    }
}

// A hybrid MBR: the EEh entry, an entry with GPT partition 2's first LBA and size, and one
// with partition 1's first LBA but a smaller size. The matching entry mirrors partition 2 and
// is not an overlap with it, drawn as a strip at its foot and named in the legend; the other
// mirrors nothing and overlaps partition 1.
TEST(MapGpt, AHybridMbrsEntriesMirrorTheirGptPartitions) {
    chain_s c;
    c.geometry = geometry_of(11, 15, 63);
    c.add(0, {entry(0, chs(0, 0, 2), 0xEE, chs(2, 0, 32), 1, 2047),
              entry(0x80, chs(4, 1, 1), 0x83, PLACEHOLDER, 4096, 12255 - 4096),
              entry(0, chs(2, 0, 33), 0x0C, PLACEHOLDER, 2048, 1000)});
    file_gpt_s gpt =
        gpt_file(GPT_DISK, {{EFI_SYSTEM, 2048, 4095, "EFI"}, {LINUX_FS, 4096, 12254, "root"}});
    map_model_s m;
    map_build_model(c.geometry, c.list, 0, &m, &gpt);
    ASSERT_EQ(m.entries.size(), 5u);
    EXPECT_TRUE(m.entries[0].protective);
    EXPECT_EQ(m.entries[1].mirrors_gpt, 2u);
    EXPECT_EQ(m.entries[2].mirrors_gpt, 0u);
    EXPECT_EQ(m.mirrored_entries, 1);
    // One overlapping pair: the unmatched entry 1.2 and GPT partition 1.
    EXPECT_EQ(m.overlap_pairs, 1u);
    ASSERT_EQ(m.overlaps.size(), 1u);
    std::set<int> pair = {m.overlaps[0].entry_a, m.overlaps[0].entry_b};
    EXPECT_EQ(pair, (std::set<int>{2, 3}));
    EXPECT_EQ(m.overlaps[0].shared.first_lba, 2048u);
    EXPECT_EQ(m.overlaps[0].shared.end_lba, 3048u);
    EXPECT_FALSE(m.entries[4].in_overlap);
    EXPECT_EQ(m.partitions, 3);  // GPT 1, GPT 2 and the unmatched 1.2

    map_layout_s l;
    map_lay_out(m, "hybrid", &l);
    std::set<int> blocks, strips;
    for (const map_item_s* it : items_of(l, map_role_t::block)) blocks.insert(it->index);
    for (const map_item_s* it : items_of(l, map_role_t::mirror))
        if (it->shape == map_shape_t::fill) {
            strips.insert(it->index);
            // Under GPT partition 2, across its sectors, lower than the bar's top.
            EXPECT_NEAR(it->x, map_bar_x(m, 4096), 1e-9);
            EXPECT_NEAR(it->x + it->w, map_bar_x(m, 12255), 1e-9);
            EXPECT_GT(it->y, MAP_BAR_TOP_PX);
            EXPECT_NEAR(it->y + it->h, MAP_BAR_TOP_PX + MAP_BAR_HEIGHT_PX, 1e-9);
        }
    EXPECT_EQ(blocks, (std::set<int>{2, 3, 4}));
    EXPECT_EQ(strips, (std::set<int>{1}));
    std::vector<std::string> legend = legend_of(l);
    bool mirrored = false, unmatched = false;
    for (const std::string& line : legend) {
        mirrored |=
            line.rfind("    MBR entry 2 mirrors GPT partition 2 (83h, sectors 4096-12254", 0) == 0;
        unmatched |=
            line.rfind("    MBR entry 3 (0Ch) mirrors no GPT partition: sectors 2048-3047", 0) == 0;
    }
    EXPECT_TRUE(mirrored);
    EXPECT_TRUE(unmatched);
}

// The size: the file's recorded drive size wins over the header's; the backup header (its own
// LBA + 1) where the primary header lost its signature, and its copy's partitions; a file
// whose two headers lost theirs draws the MBR and the GPT's sectors, without partitions.
TEST(MapGpt, TheDisksSizeAndTheCopyThePartitionsComeFrom) {
    chain_s c;
    c.geometry = geometry_of(11, 15, 63);
    c.add(0, {entry(0, chs(0, 0, 2), 0xEE, PLACEHOLDER, 1, 0xFFFFFFFFu)});
    const std::vector<gpt_part_s> parts = {{LINUX_FS, 2048, 8191, "data"}};

    file_gpt_s gpt = gpt_file(GPT_DISK, parts);
    map_model_s m;
    map_build_model(c.geometry, c.list, 20000, &m, &gpt);
    EXPECT_FALSE(m.sized_by_gpt);
    EXPECT_EQ(m.disk_sectors, 20000u);
    EXPECT_EQ(m.gpt_sectors, GPT_DISK);

    std::fill(gpt.sectors[0].bytes.begin(), gpt.sectors[0].bytes.begin() + 8, 0);  // signature
    std::fill(gpt.sectors[1].bytes.begin(), gpt.sectors[1].bytes.end(), 0);  // primary entry 1
    map_build_model(c.geometry, c.list, 0, &m, &gpt);
    EXPECT_EQ(m.gpt_header_role, gpt_role_backup_header_c);
    EXPECT_EQ(m.disk_sectors, GPT_DISK);
    ASSERT_EQ(m.gpt_partitions, 1);
    EXPECT_EQ(m.entries.back().gpt_name, "data");

    std::fill(gpt.sectors.back().bytes.begin(), gpt.sectors.back().bytes.begin() + 8, 0);
    map_build_model(c.geometry, c.list, 0, &m, &gpt);
    EXPECT_FALSE(m.gpt_header_found);
    EXPECT_EQ(m.gpt_partitions, 0);
    EXPECT_FALSE(m.sized_by_gpt);
    EXPECT_EQ(m.disk_sectors, 12096u);      // the header's geometry
    EXPECT_EQ(m.extent_sectors, GPT_DISK);  // reaching the backup header
    EXPECT_TRUE(m.entries[0].protective);
    EXPECT_EQ(m.overlap_pairs, 0u);
}

// A GPT entry whose LBAs run to the end of 64-bit numbers: its end is a number still, past the
// disk's end, where it is drawn cut and listed.
TEST(MapGpt, AnEntryAtTheEndOf64BitLbas) {
    chain_s c;
    c.geometry = geometry_of(11, 15, 63);
    c.add(0, {entry(0, chs(0, 0, 2), 0xEE, PLACEHOLDER, 1, 0xFFFFFFFFu)});
    file_gpt_s gpt = gpt_file(GPT_DISK, {{LINUX_FS, UINT64_MAX - 10, UINT64_MAX, "far"}});
    map_model_s m;
    map_build_model(c.geometry, c.list, 0, &m, &gpt);
    ASSERT_EQ(m.gpt_partitions, 1);
    const map_entry_s& e = m.entries.back();
    EXPECT_EQ(e.first_lba, UINT64_MAX - 10);
    EXPECT_EQ(e.sectors, 10u);
    EXPECT_TRUE(e.beyond_end);
    EXPECT_EQ(m.beyond_end_entries, 1);
    EXPECT_EQ(m.extent_sectors, GPT_DISK);
    map_layout_s l;
    map_lay_out(m, "far", &l);
    EXPECT_EQ(items_of(l, map_role_t::beyond_end).size(), 1u);
}

// Without GPT sectors an EEh entry is an entry like any other, as files were always drawn.
TEST(MapGpt, WithoutGptSectorsAnEEhEntryIsAPartition) {
    chain_s c;
    c.geometry = geometry_of(11, 15, 63);
    c.add(0, {entry(0, chs(0, 0, 2), 0xEE, chs(11, 15, 63), 1, 12095),
              entry(0, chs(2, 0, 33), 0x83, chs(5, 15, 63), 2048, 4000)});
    file_gpt_s none;
    const file_gpt_s* files[] = {nullptr, &none};
    for (const file_gpt_s* gpt : files) {
        map_model_s m;
        map_build_model(c.geometry, c.list, 0, &m, gpt);
        EXPECT_FALSE(m.has_gpt);
        EXPECT_FALSE(m.entries[0].protective);
        EXPECT_EQ(m.partitions, 2);
        EXPECT_EQ(m.overlap_pairs, 1u);
    }
}

}  // namespace
