// The partition data file reader: what it takes from a file, what it passes over, and the
// faults that reject the whole file.
#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_test;

// The three maxima equal those of run_state's default geometry, so a text built on this header
// loads without geometry warnings. The closing empty line is part of it, and the tests append
// their sector blocks directly.
const std::string HEADER =
    "----SAVED HARD DISK PARTITION DATA----\n"
    "TABULYNX.EXE v.55 [31-Aug-04]\n"
    "\n"
    "Drive = 80, MaxSector = 63, MaxHead = 15, MaxTrack = 1023\n"
    "\n";
// Printed even with debugmode off, as soon as all three maxima on the Drive line have been
// accepted. In an expected output it therefore separates faults in the header from faults in the
// sector blocks.
const std::string DBG = "dbg: Loaded file has MaxTrack=1023, MaxHead=15, MaxSector=63\n";
// Every refusal ends in this one message, whatever the fault was, so the tests can tell faults
// apart only by what is printed before it.
const std::string ERR = "ERROR: could not load invalid partition data file\n";
// Offset 1FEh is byte 510, so these two bytes fill 510 and 511. A block must reach byte 511 to
// count as complete, which makes this row enough on its own; bytes that no row names are expected
// to be zero.
const std::string SIGNATURE_ROW = "1FE  55 AA\n";

struct load_result {
    boolean_t ok;
    std::string out;
};

// Parses the text through a real stream and captures what the reader prints. The stream is opened
// and closed here, while the nodes go to the shared loaded_sectors and outlive the call, so
// callers run reset_state first.
load_result load(const std::string& text, const geometry_s& geometry = run_state().geometry) {
    FILE* in = file_with(text);
    load_result r;
    r.out = captured_stdout([&] { r.ok = read_partition_data(in, geometry, &loaded_sectors); });
    fclose(in);
    return r;
}

// A sector of zeros with the signature, as the block "1FE  55 AA" alone describes it.
sector_t signature_only() {
    sector_t s(512, 0);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// Output is compared whole, so each case also shows how far the reading got. The Drive line
// lacking MaxTrack still warns about MaxSector=17 against 63, because each maximum is compared as
// it is read, before the missing one is noticed.
TEST(PartitionDataReader, RejectsFaultyFiles) {
    // Several cases sit just past a limit: 4294967296 is 2^32, one more than a logical sector can
    // hold; 40000 and 70000 exceed the 16-bit maximum of 32767; and three bytes from 1FEh would
    // put the last at offset 512, one past the sector.
    struct {
        const char* what;
        std::string text;
        std::string out;
    } cases[] = {
        {"empty file", "", ERR},
        {"first line without the marker", "HARD DISK PARTITION DATA\n" + HEADER, ERR},
        {"no Drive line", "----SAVED HARD DISK PARTITION DATA----\n\nsector=0 (c=0, h=0, s=1)\n",
         ERR},
        {"Drive line without MaxTrack",
         "----SAVED HARD DISK PARTITION DATA----\nDrive = 80, MaxSector = 17, MaxHead = 15\n",
         "Warning!  Loaded file has MaxSector=17, but current MaxSector=63\n" + ERR},
        {"MaxHead not a number",
         "----SAVED HARD DISK PARTITION DATA----\nDrive = 80, MaxSector = 63, MaxHead = x, "
         "MaxTrack = 1023\n",
         ERR},
        {"MaxTrack out of range",
         "----SAVED HARD DISK PARTITION DATA----\nDrive = 80, MaxSector = 63, MaxHead = 15, "
         "MaxTrack = 40000\n",
         ERR},
        {"no sector block", HEADER, DBG + ERR},
        {"sector line without cylinder", HEADER + "sector=0 (x=0, h=0, s=1)\n" + SIGNATURE_ROW,
         DBG + ERR},
        {"sector line without head", HEADER + "sector=0 (c=0, s=1)\n" + SIGNATURE_ROW, DBG + ERR},
        {"sector line without sector", HEADER + "sector=0 (c=0, h=0)\n" + SIGNATURE_ROW, DBG + ERR},
        {"logical sector not a number", HEADER + "sector=x (c=0, h=0, s=1)\n" + SIGNATURE_ROW,
         DBG + ERR},
        {"logical sector negative", HEADER + "sector=-1 (c=0, h=0, s=1)\n" + SIGNATURE_ROW,
         DBG + ERR},
        {"logical sector beyond 32 bits",
         HEADER + "sector=4294967296 (c=0, h=0, s=1)\n" + SIGNATURE_ROW, DBG + ERR},
        {"cylinder with a letter O", HEADER + "sector=0 (c=1O, h=0, s=1)\n" + SIGNATURE_ROW,
         DBG + ERR},
        {"cylinder beyond 16 bits", HEADER + "sector=0 (c=70000, h=0, s=1)\n" + SIGNATURE_ROW,
         DBG + ERR},
        {"head not a number", HEADER + "sector=0 (c=0, h=, s=1)\n" + SIGNATURE_ROW, DBG + ERR},
        {"short line in a block", HEADER + "sector=0 (c=0, h=0, s=1)\n1B0\n" + SIGNATURE_ROW,
         DBG + ERR},
        {"row past the sector's end", HEADER + "sector=0 (c=0, h=0, s=1)\n1FE  55 AA 00\n",
         DBG + ERR},
        {"block ending before byte 511", HEADER + "sector=0 (c=0, h=0, s=1)\n1F0  00 00 00\n",
         DBG + ERR},
        {"block without data rows", HEADER + "sector=0 (c=0, h=0, s=1)\n  just commentary here\n\n",
         DBG + ERR},
        {"second block faulty",
         HEADER + "sector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW + "\nsector=1 (c=0, h=0, s=2)\n" +
             "1FE  55\n",
         DBG + ERR},
        {"byte with a letter G", HEADER + "sector=0 (c=0, h=0, s=1)\n1FE  5G AA\n", DBG + ERR},
        {"byte of three digits", HEADER + "sector=0 (c=0, h=0, s=1)\n1FD  00 55A\n", DBG + ERR},
        {"byte with a 0x prefix", HEADER + "sector=0 (c=0, h=0, s=1)\n1FE  0x55 AA\n", DBG + ERR},
        {"byte with a sign", HEADER + "sector=0 (c=0, h=0, s=1)\n1FE  -1 AA\n", DBG + ERR},
        {"offset running into the bytes", HEADER + "sector=0 (c=0, h=0, s=1)\n01FE 55 AA\n",
         DBG + ERR},
        {"offset with a letter", HEADER + "sector=0 (c=0, h=0, s=1)\n1GE  55 AA\n", DBG + ERR},
    };
    for (auto& k : cases) {
        // Needed before every case, since a file refused at its second block leaves the first
        // block's node in the list.
        reset_state();
        load_result r = load(k.text);
        EXPECT_EQ(r.ok, false_c) << k.what;
        EXPECT_EQ(r.out, k.out) << k.what;
    }
}

// A refusal does not undo the blocks already read, so the caller has to free the list even when
// the result is false.
TEST(PartitionDataReader, SectorsBeforeAFaultStayInTheList) {
    reset_state();
    // The second block supplies byte 510 but not 511, so it is incomplete and adds no node; the
    // complete first block remains as the single entry.
    load_result r = load(HEADER + "sector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW +
                         "\nsector=1 (c=0, h=0, s=2)\n1FE  55\n");
    EXPECT_EQ(r.ok, false_c);
    EXPECT_EQ(nodes_of(loaded_sectors).size(), 1u);
}

// A null stream gives false without the error message, unlike a file that was opened and refused.
TEST(PartitionDataReader, NoLoadFileIsNoLoad) {
    reset_state();
    std::string out = captured_stdout([] {
        EXPECT_EQ(read_partition_data(nullptr, run_state().geometry, &loaded_sectors), false_c);
    });
    EXPECT_EQ(out, "");
}

// The order is cylinder, head, sector, as on a sector line. save_sect takes the head before the
// cylinder, so values cannot be copied between the two unchanged.
struct expected_node {
    uint32_t logical_sect;
    int16_t track, head, sect;
    sector_t bytes;
};

void expect_loaded(const std::string& what, const std::vector<expected_node>& expected) {
    std::vector<const saved_sector_s*> nodes = nodes_of(loaded_sectors);
    // Stops this helper on a length mismatch, which keeps the indexing below within both vectors.
    // It returns only from the helper, so the caller's loop goes on to its next case.
    ASSERT_EQ(nodes.size(), expected.size()) << what;
    for (size_t i = 0; i < nodes.size(); i++) {
        EXPECT_EQ(nodes[i]->logical_sect, expected[i].logical_sect) << what << " node " << i;
        EXPECT_EQ(nodes[i]->track, expected[i].track) << what << " node " << i;
        EXPECT_EQ(nodes[i]->head, expected[i].head) << what << " node " << i;
        EXPECT_EQ(nodes[i]->sect, expected[i].sect) << what << " node " << i;
        EXPECT_EQ(bytes_of(nodes[i]), expected[i].bytes) << what << " node " << i;
    }
}

TEST(PartitionDataReader, LoadsEditedFiles) {
    sector_t sig = signature_only();
    // In the row "1FE  A AA" the single digit is a whole byte, 0Ah at 510, and AAh still lands at
    // 511.
    sector_t one_digit = sig;
    one_digit[510] = 0x0A;
    // The first row puts 11h at 1F0h and 33h at 1F1h. The second names only 1F0h and replaces 11h
    // with 22h; 33h stays, because a row changes only the bytes it lists.
    sector_t overlapped = sig;
    overlapped[0x1F0] = 0x22;
    overlapped[0x1F1] = 0x33;
    // Without an empty line between them, the second "sector=" line is passed over like
    // commentary. Its row "000  11" then writes into the first block's sector, which keeps logical
    // sector 0 and address 0/0/1.
    sector_t merged = sig;
    merged[0] = 0x11;
    // Addresses are taken as written and not checked against the logical sector: 70000 with 4/7/8
    // loads, although that place is sector 4480 under 16 heads of 63. Cylinder, head and sector
    // may even be negative, while a negative logical sector is refused.
    struct {
        const char* what;
        std::string text;
        std::vector<expected_node> nodes;
    } cases[] = {
        {"signature row alone",
         HEADER + "sector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW,
         {{0, 0, 0, 1, sig}}},
        {"cylinder key t=",
         HEADER + "sector=70000 (t=4, h=7, s=8)\n" + SIGNATURE_ROW + "\n",
         {{70000, 4, 7, 8, sig}}},
        {"negative numbers",
         HEADER + "sector=0 (c=-1, h=-2, s=-3)\n" + SIGNATURE_ROW,
         {{0, -1, -2, -3, sig}}},
        {"one-digit byte",
         HEADER + "sector=0 (c=0, h=0, s=1)\n1FE  A AA\n",
         {{0, 0, 0, 1, one_digit}}},
        {"lower-case digits",
         HEADER + "sector=0 (c=0, h=0, s=1)\n1fe  55 aa\n",
         {{0, 0, 0, 1, sig}}},
        {"rows overlap, the later wins",
         HEADER + "sector=0 (c=0, h=0, s=1)\n1F0  11 33\n1F0  22\n" + SIGNATURE_ROW,
         {{0, 0, 0, 1, overlapped}}},
        {"commentary and a long line in a block",
         HEADER + "sector=0 (c=0, h=0, s=1)\n BootInd=80  SysInd=06='FAT16'\n" +
             std::string(300, 'x') + "\n" + SIGNATURE_ROW,
         {{0, 0, 0, 1, sig}}},
        {"short lines between blocks are passed over",
         HEADER + "abc\n\nsector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW +
             "\nx\n\nsector=1 (c=0, h=0, s=2)\n" + SIGNATURE_ROW,
         {{0, 0, 0, 1, sig}, {1, 0, 0, 2, sig}}},
        {"two blocks without an empty line become one",
         HEADER + "sector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW + "sector=5 (c=0, h=0, s=6)\n" +
             "000  11\n" + SIGNATURE_ROW,
         {{0, 0, 0, 1, merged}}},
        {"the fixed header",
         "----FIXED HARD DISK PARTITION DATA----\n\nDrive = 81, MaxSector = 63, MaxHead = 15, "
         "MaxTrack = 1023\nsector=0 (c=0, h=0, s=1)\n" +
             SIGNATURE_ROW,
         {{0, 0, 0, 1, sig}}},
        {"bytes up to a semicolon",
         HEADER + "sector=0 (c=0, h=0, s=1)\n1FE  55 AA ;00 11 22\n",
         {{0, 0, 0, 1, sig}}},
        {"one-digit byte directly before the semicolon",
         HEADER + "sector=0 (c=0, h=0, s=1)\n1FE  55 A; 00 11\n",
         {{0, 0, 0, 1,
           [] {
               // The digit touching the semicolon is still read, as 0Ah at byte 511. What follows
               // the semicolon must be ignored, as two more bytes would run past the sector's end.
               sector_t s = signature_only();
               s[511] = 0x0A;
               return s;
           }()}}},
    };
    for (auto& k : cases) {
        reset_state();
        load_result r = load(k.text);
        EXPECT_EQ(r.ok, true_c) << k.what;
        // DBG alone shows that commentary, overlong lines and merged blocks are passed over
        // silently, and that a header for drive 81 raises no message.
        EXPECT_EQ(r.out, DBG) << k.what;
        expect_loaded(k.what, k.nodes);
    }
}

// Only the maxima that differ are reported: MaxSector is 63 on both sides and gets no line. The
// warnings precede DBG, and the load still succeeds.
TEST(PartitionDataReader, GeometryDifferencesOnlyWarn) {
    reset_state();
    load_result r =
        load(HEADER + "sector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW, geometry_of(1022, 254, 63));
    EXPECT_EQ(r.ok, true_c);
    EXPECT_EQ(r.out,
              "Warning!  Loaded file has MaxHead=15, but current MaxHead=254\n"
              "Warning!  Loaded file has MaxTrack=1023, but current MaxTrack=1022\n" +
                  DBG);
}

// tabulynx-map's form: the header's geometry is handed back, without a word; a refused file
// gives the same message and hands back nothing.
TEST(PartitionDataReader, HandsBackTheFilesGeometryWhenAsked) {
    // Both refused files carry maxima that could be read, 17 sectors in one and a complete header
    // in the other, yet the caller's values stay. The geometry is handed over only when the whole
    // file is accepted.
    struct {
        const char* what;
        std::string text;
        boolean_t ok;
        std::string out;
        int16_t maxtrack, maxhead, maxsector;  // the geometry handed back
    } cases[] = {
        {"differing geometry", HEADER + "sector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW, true_c, "",
         1023, 15, 63},
        {"Drive line without MaxTrack",
         "----SAVED HARD DISK PARTITION DATA----\nDrive = 80, MaxSector = 17, MaxHead = 15\n",
         false_c, ERR, 1022, 254, 63},
        {"good header, no sector", HEADER, false_c, ERR, 1022, 254, 63},
    };
    for (auto& k : cases) {
        reset_state();
        geometry_s file_geometry = geometry_of(1022, 254, 63);  // as the caller had it
        // A marker that no header line can set: a successful load replaces the whole structure and
        // clears it, and a refusal leaves it standing.
        file_geometry.extended_BIOS = true_c;
        FILE* in = file_with(k.text);
        boolean_t ok = false_c;
        std::string out = captured_stdout(
            [&] { ok = read_partition_data_in_its_geometry(in, &loaded_sectors, &file_geometry); });
        fclose(in);
        EXPECT_EQ(ok, k.ok) << k.what;
        EXPECT_EQ(out, k.out) << k.what;
        EXPECT_EQ(file_geometry.int13h8_maxtrack, k.maxtrack) << k.what;
        EXPECT_EQ(file_geometry.int13h8_maxhead, k.maxhead) << k.what;
        EXPECT_EQ(file_geometry.int13h8_maxsector, k.maxsector) << k.what;
        // A file's geometry is nothing but its header's three maxima.
        EXPECT_EQ(file_geometry.extended_BIOS, k.ok ? false_c : true_c) << k.what;
    }
    // The -T form afterwards compares again.
    reset_state();
    // Guards against the quiet mode of the calls above lingering: the ordinary form must print its
    // warnings and DBG again in the same process.
    load_result r =
        load(HEADER + "sector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW, geometry_of(1022, 254, 63));
    EXPECT_EQ(r.out,
              "Warning!  Loaded file has MaxHead=15, but current MaxHead=254\n"
              "Warning!  Loaded file has MaxTrack=1023, but current MaxTrack=1022\n" +
                  DBG);
}

// Writes the text with CR LF line ends, as a DOS editor saves it.
std::string dos_text(const std::string& text) {
    // Expects text with bare LF line ends; a CR already present would be kept and doubled.
    std::string dos;
    for (char c : text) {
        if (c == '\n')
            dos += '\r';
        dos += c;
    }
    return dos;
}

// A file written and loaded again under the same geometry gives the same list.
TEST(PartitionDataReader, ReadsBackWhatTheWriterWrote) {
    for (bool dos : {false, true}) {
        reset_state();
        // The patterned sectors do not end in 55 AA (seed 77 gives 3F 46), so the round trip also
        // covers sectors without a signature.
        sector_t a = example_mbr(), b = patterned_sector(77), c = patterned_sector(200);
        save_sect(&save_sectors, 0, 0, 0, 1, a.data());
        // The head comes before the cylinder here: head 0, cylinder 2040, sector 1, which is 2040
        // x 1008 = 2056320.
        save_sect(&save_sectors, 2056320, 0, 2040, 1, b.data());
        // The largest 32-bit logical sector with the largest 16-bit cylinder. The two do not
        // describe the same place, so the list matches only if both are carried through as
        // recorded.
        save_sect(&save_sectors, 4294967295u, 15, 32767, 63, c.data());
        pdfile_s save;
        save.file = tmpfile();
        std::string text;
        // The capture keeps the writer's console output out of the test log; the result wanted is
        // the file, read back before it is closed because closing a tmpfile deletes it.
        captured_stdout([&] {
            write_partition_data(save, false_c, run_state().geometry, NO_EXTENDED, 0x80,
                                 save_sectors);
            text = text_of(save.file);
        });
        fclose(save.file);
        if (dos)
            text = dos_text(text);

        load_result r = load(text);
        EXPECT_EQ(r.ok, true_c) << dos;
        EXPECT_EQ(r.out, DBG) << dos;
        // Zero means that the comparison found no difference between the written and the loaded
        // list.
        EXPECT_EQ(compare_partition_data(save_sectors, loaded_sectors), 0) << dos;
    }
}

TEST(PartitionDataReader, CarriageReturnsOfADosFile) {
    // A CR left in place would cling to the last byte of a row, and an empty line would no longer
    // be empty, so it could not end a block. The second case ends in a CR with no LF after it.
    struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"every line", dos_text(HEADER + "sector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW + "\n")},
        {"last line without its newline",
         dos_text(HEADER + "sector=0 (c=0, h=0, s=1)\n") + "1FE  55 AA\r"},
        {"an empty line of CR LF ends the block",
         dos_text(HEADER + "sector=0 (c=0, h=0, s=1)\n" + SIGNATURE_ROW + "\n" +
                  "sector=1 (c=0, h=0, s=2)\n" + SIGNATURE_ROW)},
    };
    for (auto& k : cases) {
        reset_state();
        load_result r = load(k.text);
        EXPECT_EQ(r.ok, true_c) << k.what;
        EXPECT_EQ(r.out, DBG) << k.what;
        EXPECT_FALSE(nodes_of(loaded_sectors).empty()) << k.what;
        // The EXPECT above records a failure but does not stop the test, so a null list must be
        // kept away from bytes_of.
        if (loaded_sectors != nullptr) {
            EXPECT_EQ(bytes_of(loaded_sectors), signature_only()) << k.what;
        }
    }
}

TEST(PartitionDataReader, TracesWhatItParsesInDebugMode) {
    reset_state();
    // Has to follow reset_state, which turns debugmode off.
    debugmode = true_c;
    // Cylinder, head and sector all differ, so the expected "3,2,4" proves that the trace prints
    // the head first.
    load_result r = load(HEADER + "sector=0 (c=2, h=3, s=4)\n" + SIGNATURE_ROW);
    EXPECT_EQ(r.ok, true_c);
    // rfind with position 0 matches only at the start of the output, which makes this a prefix
    // test. The body of the dump is left unchecked apart from its closing line.
    EXPECT_EQ(r.out.rfind(DBG + "ld:\n1fe 55 AA  ([30h]=00)\n"
                                "---------- begin dbg dmp ----------\n"
                                "loaded...  xx,3,2,4):\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("----------- end dbg dmp -----------\n"), std::string::npos);
}

}  // namespace
