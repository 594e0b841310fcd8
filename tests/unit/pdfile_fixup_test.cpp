// The geometry fix-up: node addresses and entry triples re-encoded from the logical sectors.
#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_test;

const std::string LONG_SEPARATOR = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n";
const std::string NODE_SEPARATOR = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n";

struct fix_result {
    boolean_t changed;
    std::string out;
};

fix_result fix(const geometry_s& geometry, int16_t drive,
               boolean_t keep_protective_entry = false_c) {
    fix_result r;
    r.out = captured_stdout([&] {
        r.changed =
            fix_partition_data(geometry, NO_EXTENDED, drive, save_sectors, keep_protective_entry);
    });
    return r;
}

sector_t entry_bytes(const saved_sector_s* node, int pnum) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&node->table.part[pnum]);
    return sector_t(p, p + 16);
}

TEST(GeometryFixUp, LeavesAnAgreeingListAlone) {
    reset_state();
    run_state s;
    sector_t mbr = example_mbr();
    save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
    fix_result r = fix(s.geometry, 0x80);
    EXPECT_EQ(r.changed, false_c);
    EXPECT_EQ(r.out, "\ndrive=80, sector=1..63, head=0..15, track=0..1023\n" + LONG_SEPARATOR +
                         "sector=0 (c=0, h=0, s=1)\n"
                         "(partition table did not require repair)\n" +
                         LONG_SEPARATOR);
    EXPECT_EQ(bytes_of(save_sectors), mbr);
}

TEST(GeometryFixUp, CorrectsANodesAddress) {
    reset_state();
    run_state s;
    sector_t mbr = example_mbr();
    sector_t empty(512, 0);
    empty[510] = 0x55;
    empty[511] = 0xAA;
    save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
    save_sect(&save_sectors, 1071, 16, 0, 1, empty.data());  // recorded under 255 heads
    fix_result r = fix(s.geometry, 0x80);
    EXPECT_EQ(r.changed, true_c);
    EXPECT_EQ(r.out, "\ndrive=80, sector=1..63, head=0..15, track=0..1023\n" + LONG_SEPARATOR +
                         "sector=0 (c=0, h=0, s=1)\n"
                         "(partition table did not require repair)\n" +
                         NODE_SEPARATOR +
                         "sector=1071 (c=0, h=16, s=1), changed to (c=1, h=1, s=1)\n" +
                         LONG_SEPARATOR);
    const saved_sector_s* node = save_sectors->next;
    EXPECT_EQ(node->logical_sect, 1071u);
    EXPECT_EQ(node->track, 1);
    EXPECT_EQ(node->head, 1);
    EXPECT_EQ(node->sect, 1);
    EXPECT_EQ(bytes_of(node), empty);
}

// A protective MBR as sgdisk writes it (EEh from LBA 1, begin 0/0/2, end FF FF FF): on a disk
// whose GPT is valid its triples stay, as the GPT's convention has them; without that, the
// entry is re-encoded for the geometry like any other.
TEST(GeometryFixUp, KeepsTheProtectiveEntryOfAGptDisk) {
    sector_t mbr(512, 0);
    put_bytes(mbr, 446,
              {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x3F,
               0x00, 0x00});  // 16383 sectors from LBA 1
    put_bytes(mbr, 510, {0x55, 0xAA});
    for (boolean_t keep : {true_c, false_c}) {
        reset_state();
        run_state s;
        save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
        fix_result r = fix(s.geometry, 0x80, keep);
        EXPECT_EQ(r.changed, keep ? false_c : true_c);
        if (keep) {
            EXPECT_EQ(r.out, "\ndrive=80, sector=1..63, head=0..15, track=0..1023\n" +
                                 LONG_SEPARATOR + "sector=0 (c=0, h=0, s=1)\n" +
                                 "(partition table did not require repair)\n" + LONG_SEPARATOR);
            EXPECT_EQ(bytes_of(save_sectors), mbr);
        } else {
            // LBA 1 is 0/0/2 already; the end, LBA 16383 under 16 heads of 63, is 16/4/4.
            EXPECT_EQ(entry_bytes(save_sectors, 0),
                      sector_t({0x00, 0x00, 0x02, 0x00, 0xEE, 0x04, 0x04, 0x10, 0x01, 0x00, 0x00,
                                0x00, 0xFF, 0x3F, 0x00, 0x00}));
        }
    }
}

// An entry written under 255 heads, fixed up for 128 heads: the end triple is re-encoded,
// and the report shows the entry before and after.
TEST(GeometryFixUp, ReEncodesAnEntryAndReportsIt) {
    reset_state();
    run_state s;
    s.geometry = geometry_of(1023, 127, 63);
    sector_t mbr(512, 0);
    put_bytes(mbr, 446,
              {0x80, 0x01, 0x01, 0x00, 0x06, 0xFE, 0x3F, 0x7F, 0x3F, 0x00, 0x00, 0x00, 0x41, 0x60,
               0x1F, 0x00});
    put_bytes(mbr, 462,
              {0x00, 0xAA, 0xBB, 0xCC, 0x05, 0xDD, 0xEE, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
               0x00, 0x00});  // relative sector 0: never touched
    put_bytes(mbr, 510, {0x55, 0xAA});
    save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
    fix_result r = fix(s.geometry, 0x80);
    EXPECT_EQ(r.changed, true_c);
    EXPECT_EQ(r.out, "\ndrive=80, sector=1..63, head=0..127, track=0..1023\n" + LONG_SEPARATOR +
                         "sector=0 (c=0, h=0, s=1)\n"
                         "Fixing partition table slot #0, old and new are:\n"
                         "     Beg_CHS_  Sys End_CHS_\n"
                         " __  DH CL CH  Ind DH CL CH  Beg_LBA____  Size_______\n"
                         " 80  01 01 00  06  FE 3F 7F  3F 00 00 00  41 60 1F 00\n"
                         " BootInd=80  SysInd=06='FAT16'\n"
                         "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
                         "    end: C=127 H=254 S=63  size=2056257 (1004 MB) -> calculated "
                         "C/H/S=254/127/63\n"
                         "         Warning: Calculated CHS inconsistent with ending CHS!\n"
                         " 80  01 01 00  06  7F 3F FE  3F 00 00 00  41 60 1F 00\n"
                         " BootInd=80  SysInd=06='FAT16'\n"
                         "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
                         "    end: C=254 H=127 S=63  size=2056257 (1004 MB)  (size & CHS are "
                         "consistent)\n" +
                         LONG_SEPARATOR);
    EXPECT_EQ(entry_bytes(save_sectors, 0),
              sector_t({0x80, 0x01, 0x01, 0x00, 0x06, 0x7F, 0x3F, 0xFE, 0x3F, 0x00, 0x00, 0x00,
                        0x41, 0x60, 0x1F, 0x00}));
    EXPECT_EQ(entry_bytes(save_sectors, 1), sector_t(mbr.begin() + 462, mbr.begin() + 478));

    // Fixed once, the table needs no more repair.
    r = fix(s.geometry, 0x80);
    EXPECT_EQ(r.changed, false_c);
    EXPECT_NE(r.out.find("(partition table did not require repair)\n"), std::string::npos);
}

// Beyond cylinder 1023 under more than 64 heads: the low ten bits are stored, with warnings,
// and no question is put, since the head byte has no free bits.
TEST(GeometryFixUp, WarnsAboutCylindersBeyond1023) {
    reset_state();
    run_state s;
    s.geometry = geometry_of(1023, 254, 63);
    sector_t mbr(512, 0);
    // Starts at cylinder 1100 (LBA 17671500), one cylinder long, stored as FE FF FF twice.
    put_bytes(mbr, 446,
              {0x00, 0xFE, 0xFF, 0xFF, 0x06, 0xFE, 0xFF, 0xFF, 0x4C, 0xA5, 0x0D, 0x01, 0xC1, 0x3E,
               0x00, 0x00});
    put_bytes(mbr, 510, {0x55, 0xAA});
    save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
    fix_result r = fix(s.geometry, 0x80);
    EXPECT_EQ(r.changed, true_c);
    EXPECT_EQ(entry_bytes(save_sectors, 0),
              sector_t({0x00, 0x00, 0x01, 0x4C, 0x06, 0xFE, 0x3F, 0x4C, 0x4C, 0xA5, 0x0D, 0x01,
                        0xC1, 0x3E, 0x00, 0x00}));
    size_t start_warning =
        r.out.find(" Warning: starting track #1100 is .gt. 1023, stored as 76\n");
    size_t end_warning = r.out.find(" Warning: ending track #1100 is .gt. 1023, stored as 76\n");
    EXPECT_NE(start_warning, std::string::npos) << r.out;
    EXPECT_NE(end_warning, std::string::npos) << r.out;
    EXPECT_LT(start_warning, end_warning);
    EXPECT_EQ(r.out.find("Store bits"), std::string::npos);
    EXPECT_EQ(r.out.find(".ne. 1"), std::string::npos);
    EXPECT_EQ(r.out.find("did not require repair"), std::string::npos);

    // The ten-bit cylinder never decodes to the true one: fixed again on every run.
    r = fix(s.geometry, 0x80);
    EXPECT_EQ(r.changed, true_c);
}

// A start that is not the first sector of a track, and a size of 0 (the end one sector
// before the start).
TEST(GeometryFixUp, WarnsAboutAStartInsideATrack) {
    reset_state();
    run_state s;
    sector_t mbr(512, 0);
    put_bytes(mbr, 446,
              {0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00});
    put_bytes(mbr, 510, {0x55, 0xAA});
    save_sect(&save_sectors, 0, 0, 0, 1, mbr.data());
    fix_result r = fix(s.geometry, 0x80);
    EXPECT_EQ(r.changed, true_c);
    EXPECT_NE(r.out.find(" Warning: starting sector #2 is .ne. 1\n"), std::string::npos) << r.out;
    // Begin LBA 64 = 0/1/2, end LBA 63 = 0/1/1.
    EXPECT_EQ(entry_bytes(save_sectors, 0),
              sector_t({0x00, 0x01, 0x02, 0x00, 0x06, 0x01, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00}));
}

}  // namespace
