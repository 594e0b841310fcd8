// The questions of the walk, answered on standard input: the save question for damaged
// tables, the OS/2 head-number question, the DOS box question and the truncation probe.
#include <gtest/gtest.h>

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
const char* const SAVE_THIS_AND_NEXT =
    "Do you wish to include this & subsequent partition table sectors in\n"
    "the saved partition table file?";
const char* const SAVE_THIS =
    "Do you wish to include this partition table sector in the saved\n"
    "partition table file?";

// ---- The save question ------------------------------------------------------------------

class SaveQuestion : public testing::Test {
   protected:
    void SetUp() override {
        walk::sector_map chain = walk::dos_chain();
        // Tables 2 and 4 each hold an entry that begins on sector 2.
        std::vector<uint8_t> off2 = entry(0x00, {5, 1, 2}, 0x06, {9, 15, 63}, 64, 4976);
        std::copy(off2.begin(), off2.end(), chain[5040].begin() + 446);
        std::vector<uint8_t> off4 = entry(0x00, {15, 1, 2}, 0x0B, {19, 15, 63}, 64, 4976);
        std::copy(off4.begin(), off4.end(), chain[15120].begin() + 446);
        image_ = dir_.file("disk.img");
        walk::make_disk(image_, walk::DOS_CHAIN_SECTORS, chain);
        machine_ = walk::write_machine(dir_, image_, walk::machine_setup());
        save_ = "-S" + dir_.file("saved.txt");
    }
    e2e::temp_dir dir_;
    std::string image_, machine_, save_;
};

TEST_F(SaveQuestion, AskedAfterTheBannerOfEachDamagedTable) {
    e2e::run_result r = walk::run_on(machine_, {"80", save_}, "yY");
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    // The exchange is copied into the report as typed, after the banner.
    EXPECT_NE(w.find(std::string(" AA55H    [2 empty partition table slot(s) not shown]\n") +
                     BANNER + SAVE_THIS_AND_NEXT + "y\n" +
                     " *Extended partition is at track 10, head 0, sector 1,\n"),
              std::string::npos)
        << w;
    EXPECT_NE(w.find(std::string(" AA55H    [3 empty partition table slot(s) not shown]\n") +
                     BANNER + SAVE_THIS + "Y\n\n"),
              std::string::npos)
        << w;
    EXPECT_EQ(w.substr(w.size() - 2), "\n\n");
    EXPECT_EQ(r.err, std::string(SAVE_THIS_AND_NEXT) + "Y\n" + SAVE_THIS + "Y\n");
    // Every table went into the save file, damaged or not.
    std::string saved = e2e::read_file(dir_.file("saved.txt"));
    EXPECT_EQ(count_of(saved, "sector="), 4) << saved;
    for (const char* line : {"sector=0 (c=0, h=0, s=1)\n", "sector=5040 (c=5, h=0, s=1)\n",
                             "sector=10080 (c=10, h=0, s=1)\n", "sector=15120 (c=15, h=0, s=1)\n"})
        EXPECT_EQ(count_of(saved, line), 1) << line;
}

TEST_F(SaveQuestion, DecliningStopsTheQuestionsForTheRestOfTheRun) {
    for (const char* input : {"N", "n", ""}) {
        e2e::run_result r = walk::run_on(machine_, {"80", save_}, input);
        EXPECT_EQ(r.code, 0) << input;
        std::string w = walk_report(r.out);
        EXPECT_EQ(count_of(w, "Do you wish to include"), 1) << input;
        EXPECT_EQ(count_of(w, BANNER), 2) << input;
        EXPECT_EQ(r.err, std::string(SAVE_THIS_AND_NEXT) + "N\n") << input;
        EXPECT_EQ(count_of(w, "Partition table on track "), 4) << input;
        // Only the table before the declined one is kept.
        std::string saved = e2e::read_file(dir_.file("saved.txt"));
        EXPECT_EQ(count_of(saved, "sector="), 1) << input;
        EXPECT_EQ(count_of(saved, "sector=0 (c=0, h=0, s=1)\n"), 1) << input;
    }
}

TEST_F(SaveQuestion, OtherKeysRepeatTheQuestion) {
    // The x asks again; the line end after it, from a script, is no key and is passed over.
    e2e::run_result r = walk::run_on(machine_, {"80", save_}, "x\nYN");
    const std::string again = std::string(SAVE_THIS_AND_NEXT) + "\nY or N, please:\n";
    EXPECT_EQ(r.err, again + SAVE_THIS_AND_NEXT + "Y\n" + SAVE_THIS + "N\n");
    EXPECT_EQ(count_of(r.out, "Y or N, please"), 0);
    EXPECT_NE(r.out.find(std::string(SAVE_THIS_AND_NEXT) + "Y\n"), std::string::npos);
}

// "yes Y | tabulynx 80 -Sfile" and "printf 'Y\nY\n' |": every question answered once.
TEST_F(SaveQuestion, LinesOfAScriptAnswerEveryQuestionOnce) {
    for (const std::string& input :
         {std::string("Y\nY\n"), std::string(200, 'Y'), std::string("Y\r\nY\r\n"), [] {
              std::string lines;
              for (int i = 0; i < 100; i++) lines += "Y\n";
              return lines;
          }()}) {
        e2e::run_result r = walk::run_on(machine_, {"80", save_}, input);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, std::string(SAVE_THIS_AND_NEXT) + "Y\n" + SAVE_THIS + "Y\n");
        EXPECT_EQ(count_of(e2e::read_file(dir_.file("saved.txt")), "sector="), 4);
    }
}

TEST_F(SaveQuestion, WithoutASaveFileEveryTableIsKeptForTheComparison) {
    ASSERT_EQ(walk::run_on(machine_, {"80", save_}, "YY").code, 0);
    // -T alone: nothing is asked, and the drive's list holds the damaged tables too.
    e2e::run_result r = walk::run_on(machine_, {"80", "-T" + dir_.file("saved.txt")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Loaded partition data is identical to drive.\n"), std::string::npos)
        << r.out;
    // Declining at the first damaged table keeps it and the later ones out of the list.
    ASSERT_EQ(walk::run_on(machine_, {"80", save_}, "N").code, 0);
    r = walk::run_on(machine_, {"80", "-T" + dir_.file("saved.txt")});
    EXPECT_NE(r.out.find("Loaded partition data is NOT identical to drive.\n"), std::string::npos);
}

TEST_F(SaveQuestion, NotAskedWithoutASaveFile) {
    e2e::run_result r = walk::run_on(machine_, {"80"}, "YY");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_of(r.out, "Do you wish to include"), 0);
    EXPECT_EQ(count_of(r.out, BANNER), 2);
}

// ---- OS/2 head numbers --------------------------------------------------------------------

// A chain for 20/128/63 (8064 sectors per cylinder): a primary on cylinders 0-4, the extended
// partition on 5-19 with tables on cylinders 5 and 10; every entry ends on head 127.
const uint64_t OS2_SECTORS = 161280;
walk::sector_map os2_chain() {
    walk::sector_map m;
    m[0] = e2e::table_sector({
        entry(0x80, {0, 1, 1}, 0x06, {4, 127, 63}, 63, 40257),
        entry(0x00, {5, 0, 1}, 0x05, {19, 127, 63}, 40320, 120960),
    });
    m[40320] = e2e::table_sector({
        entry(0x00, {5, 1, 1}, 0x06, {9, 127, 63}, 63, 40257),
        entry(0x00, {10, 0, 1}, 0x05, {19, 127, 63}, 40320, 80640),
    });
    m[80640] = e2e::table_sector({entry(0x00, {10, 1, 1}, 0x83, {19, 127, 63}, 63, 80577)});
    return m;
}

// A standard parameter table of 20 cylinders, 64 heads and 63 sectors: it settles that fn
// 08h's two extra DH bits are not cylinder bits, and leaves the maximum head at 63.
const char* const DPT_20_64_63 =
    "dpt = \"standard\"\n"
    "dpt_bytes = \"14 00 40 00 00 FF FF 00 C8 00 00 00 14 00 3F 00\"\n";

class Os2Heads : public testing::Test {
   protected:
    // fn08_dx: the raw DX of fn 08h, or empty for the BIOS's own answer.
    e2e::run_result run(const std::string& fn08_dx, const std::string& input,
                        const std::string& extra = "", const std::string& geometry = "20/128/63",
                        const std::vector<std::string>& args = {"80"},
                        const walk::sector_map& content = os2_chain()) {
        std::string image = dir_.file("os2.img");
        walk::make_disk(image, OS2_SECTORS, content);
        walk::machine_setup setup;
        setup.geometry = geometry;
        setup.extra = (fn08_dx.empty() ? "" : "fn08_dx = " + fn08_dx + "\n") + extra;
        if (extra.find("dpt =") != std::string::npos)
            setup.dpt = "";
        std::string machine = walk::write_machine(dir_, image, setup);
        if (setup.dpt.empty()) {
            // The parameter table comes from extra; drop the empty default line.
            std::string m = e2e::read_file(machine);
            m.erase(m.find("dpt = \"\"\n"), strlen("dpt = \"\"\n"));
            e2e::write_file(machine, m);
        }
        return walk::run_on(machine, args, input);
    }
    e2e::temp_dir dir_;
};

const std::string OS2_MBR_ENTRIES_128 =
    "80  01 01 00  06  7F 3F 04  3F 00 00 00  41 9D 00 00\n"
    " BootInd=80  SysInd=06='FAT16'\n"
    "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=4 H=127 S=63  size=40257 (20 MB)  (size & CHS are consistent)\n"
    "00  00 01 05  05  7F 3F 13  80 9D 00 00  80 D8 01 00\n"
    " BootInd=00  SysInd=05='Extd'\n"
    "  begin: C=5 H=0 S=1  LBA=40320=00009D80h  (CHS & LBA are consistent)\n"
    "    end: C=19 H=127 S=63  size=120960 (59 MB)  (size & CHS are consistent)\n"
    " AA55H    [2 empty partition table slot(s) not shown]\n";

// The same entries judged under 64 heads (4032 sectors per cylinder).
const std::string OS2_MBR_ENTRIES_64 =
    "80  01 01 00  06  7F 3F 04  3F 00 00 00  41 9D 00 00\n"
    " BootInd=80  SysInd=06='FAT16'\n"
    "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=4 H=127 S=63  size=40257 (20 MB) -> calculated C/H/S=9/63/63\n"
    "         Warning: Calculated CHS inconsistent with ending CHS!\n"
    "00  00 01 05  05  7F 3F 13  80 9D 00 00  80 D8 01 00\n"
    " BootInd=00  SysInd=05='Extd'\n"
    "  begin: C=5 H=0 S=1  LBA=40320=00009D80h  LBA->C/H/S=10/0/1  CHS->absLBA=20160\n"
    "         Error: Start CHS & LBA are inconsistent!\n"
    "    end: C=19 H=127 S=63  size=120960 (59 MB) -> calculated C/H/S=39/63/63\n"
    "         Warning: Calculated CHS inconsistent with ending CHS!\n"
    " AA55H    [2 empty partition table slot(s) not shown]\n";

const std::string MBR_HEAD =
    std::string(
        "Partition table on track 0, at absolute logical sector (LBA) 0:\n"
        "This is the first sector on the disk, i.e., the Master Boot Record (MBR).\n"
        "NT's \"disk signature\" is in the four bytes at offset 0x1b8: 00 00 00 00\n") +
    CAPTIONS;

const char* const HEAD_QUESTION_NOTE =
    "Partition table implies modern \"big head number\" geometry,\n"
    "but Int 13H, Fn 8 didn't show that.  Could be an OS/2 bug.\n";
const char* const HEAD_QUESTION =
    "Adjust maximum head# from 63 to apparent max of 127 (work around OS/2 bug)?";
const char* const DOS_BOX_QUESTION = "Are you running in a DOS Box under OS/2?";
const char* const HEAD_ERROR =
    "Error: biggest head# in partition table is unequal to max head# for drive.\n"
    "Biggest head# in partition table=127, But Int 13 gives max head=63\n";
const char* const OS2_QUIRK =
    "Okay, this is a known OS/2 quirk, in which Int 13H, AH=8 (Get Drive Parameters)\n"
    "returns the wrong number of logical heads.\n"
    "Corrected drive geometry is:\n"
    "Maxsector = 63, maxhead = 127, maxtrack = 19\n"
    "\n"
    "Checking for head-number truncation:\n";

TEST_F(Os2Heads, HeadNumberQuestionRestoresTheUpperBits) {
    // fn 08h: DH 7Fh, so maximum head 63 with one extra bit: 127 restored.
    e2e::run_result r = run("0x7F01", "Y", DPT_20_64_63);
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_EQ(w.rfind(MBR_HEAD + HEAD_QUESTION_NOTE + HEAD_QUESTION + "Y\n" + OS2_MBR_ENTRIES_128 +
                          " *Extended partition is at track 5, head 0, sector 1,\n"
                          "  relative logical sector 40320, absolute logical sector 40320\n"
                          "\n"
                          "Partition table on track 5, at absolute logical sector (LBA) 40320:\n",
                      0),
              0u)
        << w;
    EXPECT_EQ(r.err, std::string(HEAD_QUESTION) + "Y\n");
    EXPECT_EQ(count_of(w, BANNER), 0);
    EXPECT_EQ(count_of(w, "(CHS & LBA are consistent)"), 5);
    EXPECT_EQ(count_of(w, "Partition table on track 10, at absolute logical sector (LBA) 80640:"),
              1);
}

TEST_F(Os2Heads, DecliningTheHeadNumberQuestionSuppressesIt) {
    e2e::run_result r = run("0x7F01", "NN", DPT_20_64_63);
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_EQ(w.rfind(MBR_HEAD + HEAD_QUESTION_NOTE + HEAD_QUESTION + "N\n" + OS2_MBR_ENTRIES_64 +
                          HEAD_ERROR + DOS_BOX_QUESTION + "N\n" + BANNER +
                          " *Extended partition is at track 5, head 0, sector 1,\n"
                          "  relative logical sector 40320, absolute logical sector 40320\n"
                          "  Error: computed rel-sect=20160\n"
                          "  Correcting to adjusted track 10, head 0, sector 1.\n"
                          "\n"
                          "Partition table on track 10, at absolute logical sector (LBA) 40320:\n",
                      0),
              0u)
        << w;
    // The next table also ends on head 127: neither question comes again, it is damaged.
    EXPECT_EQ(r.err, std::string(HEAD_QUESTION) + "N\n" + DOS_BOX_QUESTION + "N\n");
    EXPECT_EQ(count_of(w, HEAD_ERROR), 2);
    EXPECT_EQ(count_of(w, BANNER), 2);
}

TEST_F(Os2Heads, DosBoxQuestionWithGoodNews) {
    // fn 08h: DH 3Fh, no extra bits; the drive has 128 heads and passes head 64 through.
    e2e::run_result r = run("0x3F01", "Y");
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_EQ(
        w.rfind(MBR_HEAD + OS2_MBR_ENTRIES_64 + HEAD_ERROR + DOS_BOX_QUESTION + "Y\n" + OS2_QUIRK +
                    "Good news: head numbers don't seem to be truncated for reads.\n"
                    " *Extended partition is at track 5, head 0, sector 1,\n"
                    "  relative logical sector 40320, absolute logical sector 40320\n"
                    "\n"
                    "Partition table on track 5, at absolute logical sector (LBA) 40320:\n",
                0),
        0u)
        << w;
    EXPECT_EQ(r.err, std::string(DOS_BOX_QUESTION) + "Y\n");
    EXPECT_EQ(count_of(w, BANNER), 0);
    EXPECT_EQ(count_of(w, "Partition table on track 10, at absolute logical sector (LBA) 80640:"),
              1);
}

TEST_F(Os2Heads, DosBoxDeclinedMarksTheTable) {
    e2e::run_result r = run("0x3F01", "N");
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_NE(w.find(OS2_MBR_ENTRIES_64 + HEAD_ERROR + DOS_BOX_QUESTION + "N\n" + BANNER),
              std::string::npos)
        << w;
    // Only the table on cylinder 0 draws the question.
    EXPECT_EQ(count_of(r.err, DOS_BOX_QUESTION), 1);
    EXPECT_EQ(count_of(w, HEAD_ERROR), 2);
}

TEST_F(Os2Heads, TruncatedHeadNumbersWarnAndAsk) {
    const std::string truncated =
        "Warning: reads don't work for head numbers > 63.\n"
        "Try running under DOS instead of OS/2.\n";
    const char* keep_going = "Keep going anyhow?  (There's probably no point!) (Y/N)";

    e2e::run_result stop = run("0x3F01", "YN", "head_bits = 6\n");
    EXPECT_EQ(stop.code, 1);
    std::string w = walk_report(stop.out);
    std::string tail = std::string(HEAD_ERROR) + DOS_BOX_QUESTION + "Y\n" + OS2_QUIRK + truncated +
                       keep_going + "N\n";
    ASSERT_GE(w.size(), tail.size()) << w;
    EXPECT_EQ(w.substr(w.size() - tail.size()), tail);
    EXPECT_EQ(stop.err, std::string(DOS_BOX_QUESTION) + "Y\n" + keep_going + "N\n");

    e2e::run_result go_on = run("0x3F01", "YY", "head_bits = 6\n");
    EXPECT_EQ(go_on.code, 0);
    w = walk_report(go_on.out);
    EXPECT_NE(w.find(truncated + keep_going + "Y\n" +
                     " *Extended partition is at track 5, head 0, sector 1,\n"),
              std::string::npos)
        << w;
    EXPECT_EQ(count_of(w, "Partition table on track "), 3);
}

TEST_F(Os2Heads, HeadBitsLeadTheProbeToItsWarning) {
    // The BIOS itself has 64 heads (fn 08h DH 3Fh, no raw answer); the DOS box passes only
    // head bits 0-5, so the probe's read of head 64 is not refused but reads head 0 again.
    const std::string quirk =
        "Okay, this is a known OS/2 quirk, in which Int 13H, AH=8 (Get Drive Parameters)\n"
        "returns the wrong number of logical heads.\n"
        "Corrected drive geometry is:\n"
        "Maxsector = 63, maxhead = 127, maxtrack = 1023\n"
        "\n"
        "Checking for head-number truncation:\n"
        "Warning: reads don't work for head numbers > 63.\n"
        "Try running under DOS instead of OS/2.\n";
    const char* keep_going = "Keep going anyhow?  (There's probably no point!) (Y/N)";
    e2e::run_result r = run("", "YN", "head_bits = 6\n", "1024/64/63");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("MaxCylinder = 1023, MaxHead = 63, MaxSector = 63, highDHbits = 0\n"),
              std::string::npos)
        << r.out;
    std::string tail =
        std::string(HEAD_ERROR) + DOS_BOX_QUESTION + "Y\n" + quirk + keep_going + "N\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.err, std::string(DOS_BOX_QUESTION) + "Y\n" + keep_going + "N\n");
}

TEST_F(Os2Heads, RefusedHeadSixtyFourReadEndsTheRun) {
    e2e::run_result r = run("0x3F01", "Y", "", "20/64/63");
    EXPECT_EQ(r.code, 1);
    std::string tail =
        std::string(OS2_QUIRK) + "ERROR: Read failed, my_biosdisk(2,0x80,64,0,1,1,)=257\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(Os2Heads, CorrectionInALogicalTableMovesItAndDrawsThePlacementError) {
    // The MBR is made for 64 heads and ends on head 63; the table that CHS 5/0/1 reaches on
    // this 128-head drive ends on head 127, so the question comes there.
    walk::sector_map m;
    m[0] = e2e::table_sector({
        entry(0x80, {0, 1, 1}, 0x06, {4, 63, 63}, 63, 20097),
        entry(0x00, {5, 0, 1}, 0x05, {9, 63, 63}, 20160, 20160),
    });
    m[40320] = e2e::table_sector({entry(0x00, {5, 1, 1}, 0x06, {9, 127, 63}, 63, 40257)});
    std::string save = "-S" + dir_.file("saved.txt");
    e2e::run_result r = run("0x7F01", "YY", DPT_20_64_63, "20/128/63", {"80", save}, m);
    EXPECT_EQ(r.code, 0);
    std::string w = walk_report(r.out);
    EXPECT_NE(w.find("Warning: MBR's partition table doesn't use entire drive.\n"
                     " *Extended partition is at track 5, head 0, sector 1,\n"
                     "  relative logical sector 20160, absolute logical sector 20160\n"
                     "\n"
                     "Partition table on track 5, at absolute logical sector (LBA) 20160:\n" +
                     std::string(CAPTIONS) + HEAD_QUESTION_NOTE + HEAD_QUESTION + "Y\n"),
              std::string::npos)
        << w;
    // Marked by the placement check alone: no banner, but the save question.
    std::string tail =
        " AA55H    [3 empty partition table slot(s) not shown]\n"
        "Error: Use of corrected drive geometry would place THIS partition table\n"
        "at a different logical sector number (40320 instead of 20160).\n" +
        std::string(SAVE_THIS) + "Y\n\n" +
        // The save file reports the kept table at its new sector, which no longer is where
        // the extended partition was found to begin.
        "ERR: table_number=2, partition_logical_sect=40320, start_of_first_extended=20160\n";
    ASSERT_GE(w.size(), tail.size());
    EXPECT_EQ(w.substr(w.size() - tail.size()), tail);
    EXPECT_EQ(count_of(w, BANNER), 0);
    EXPECT_EQ(r.err, std::string(HEAD_QUESTION) + "Y\n" + SAVE_THIS + "Y\n");
    // The table is kept under the logical sector number of the corrected geometry.
    std::string saved = e2e::read_file(dir_.file("saved.txt"));
    EXPECT_NE(saved.find("sector=40320 (c=5, h=0, s=1)\n"), std::string::npos) << saved;
}

TEST_F(Os2Heads, NoQuestionWithoutTheSignature) {
    walk::sector_map m = os2_chain();
    for (auto& kv : m) kv.second[510] = kv.second[511] = 0;
    e2e::run_result r = run("0x7F01", "", DPT_20_64_63, "20/128/63", {"80"}, m);
    EXPECT_EQ(count_of(r.err, HEAD_QUESTION), 0);
    EXPECT_NE(walk_report(r.out).find(" 0000H <---Error!  Should be AA55h!\n"), std::string::npos);
}

}  // namespace
