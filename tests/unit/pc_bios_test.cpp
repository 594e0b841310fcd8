// The virtual PC's disk services, register for register, against what a real BIOS (SeaBIOS
// under QEMU) answers for the same images: fn 08h, 41h, 48h, the parameter tables, and the
// reads at the edges of the geometry and of the image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "support/fixture.h"
#include "types.h"

namespace {

// Drives the virtual machine's int 13h entry point with hand-built register sets and compares
// registers, buffers, packets and in-memory tables with expected values. A test creates image
// files, describes them as drives and hands these to the machine through pc_configure; only then
// do its calls have something to answer for. The configured machine is state shared by the whole
// process, so each attach replaces the one before and TearDown puts a default one back. Marked
// sectors carry their own number, so a read shows which sector it really reached. The far pointer
// and memory drive tests work without the fixture.
class BiosTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = temp_.path(); }
    void TearDown() override { pc_configure(machine_config_t()); }

    // A sparse image whose sector n holds n in its first four bytes, for the sectors named.
    std::string image(uint64_t sectors, std::vector<uint64_t> marked = {}, uint32_t bytes = 512) {
        // The serial number gives each image of a test its own file, so two drives attached
        // together do not share or truncate one another's data.
        std::string path = dir_ + "/disk" + std::to_string(serial_++) + ".img";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        // Extending an empty file this way makes every byte read as zero, so a sector that was not
        // marked reads as 0. Tests rely on that to tell marked sectors from the rest.
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(sectors * bytes)), 0);
        for (uint64_t n : marked) {
            uint8_t b[4];
            // Only the low 32 bits of the number are stored, which is enough for the sectors the
            // tests mark.
            put_le32(b, static_cast<uint32_t>(n));
            EXPECT_EQ(pwrite(fd, b, 4, static_cast<off_t>(n * bytes)), 4);
        }
        close(fd);
        return path;
    }

    drive_config_t drive(const std::string& path) {
        drive_config_t d;
        // 80h is the first hard disk. Tests that attach a second disk or a diskette must change
        // the number.
        d.number = 0x80;
        d.image = path;
        return d;
    }

    void attach(const std::vector<drive_config_t>& drives) {
        // Starts from a default configuration each time, so nothing carries over from an earlier
        // attach except what the test leaves in the drive_config_t objects it passes again.
        machine_config_t m;
        m.drives = drives;
        pc_configure(m);
    }

    static bios_regs_t call(uint8_t ah, uint8_t dl = 0x80) {
        // Registers other than AH and DL go in as zero, so this suits only functions that need no
        // pointer or signature.
        bios_regs_t r = {};
        set_ah(r, ah);
        set_dl(r, dl);
        pc_int13h(r);
        return r;
    }

    // A CHS read of count sectors into buf.
    static bios_regs_t read_chs(uint32_t c, uint32_t h, uint32_t s, uint8_t count, uint8_t* buf,
                                bool type3 = false) {
        bios_regs_t r = {};
        set_ah(r, 0x02);
        set_al(r, count);
        set_ch(r, static_cast<uint8_t>(c));
        // Int 13h splits the cylinder: bits 0-7 go in CH and bits 8-9 in bits 6-7 of CL, above the
        // six sector bits. For cylinder 1023, sector 63, CH is FFh and CL is C0h | 3Fh = FFh.
        set_cl(r, static_cast<uint8_t>(((c >> 2) & 0xC0) | s));
        // With type3, cylinder bits 10-11 travel in DH bits 6-7, leaving six bits for the head.
        // Cylinder 1999, head 15: 1999 >> 4 is 7Ch, masked to 40h, so DH is 4Fh.
        set_dh(r, static_cast<uint8_t>(h | (type3 ? ((c >> 4) & 0xC0) : 0)));
        set_dl(r, 0x80);
        // The pointer covers the bytes the read may fill. A count of 0 still asks for one sector,
        // so that the call fails for its count and not for its buffer.
        far_ptr_t p = pc_far_ptr(buf, 512u * (count ? count : 1));
        r.es = far_seg(p);
        r.bx = far_off(p);
        pc_int13h(r);
        return r;
    }

    // An extended read through a packet; the packet is left for inspection.
    static bios_regs_t read_lba(uint64_t lba, uint8_t count, uint8_t* buf, uint8_t pkt[16]) {
        memset(pkt, 0, 16);
        // Packet layout: its own size in byte 0, the sector count in byte 2, the buffer's offset
        // and segment at 4 and 6, and the 64-bit sector number at 8. The call writes the count
        // done back into byte 2, which is why callers keep the packet.
        pkt[0] = 16;
        pkt[2] = count;
        far_ptr_t b = pc_far_ptr(buf, 512u * count);
        put_le16(pkt + 4, far_off(b));
        put_le16(pkt + 6, far_seg(b));
        put_le32(pkt + 8, static_cast<uint32_t>(lba));
        put_le32(pkt + 12, static_cast<uint32_t>(lba >> 32));
        bios_regs_t r = {};
        set_ah(r, 0x42);
        set_dl(r, 0x80);
        far_ptr_t p = pc_far_ptr(pkt, 16);
        r.ds = far_seg(p);
        r.si = far_off(p);
        pc_int13h(r);
        return r;
    }

    // The fields of the fn 48h answer that the tests compare, already decoded from little-endian
    // bytes.
    struct edd_t {
        uint16_t flags;
        uint32_t c, h, s;
        uint64_t total;
        uint16_t bytes;
    };
    static bool get_edd(edd_t* out, uint8_t dl = 0x80) {
        uint8_t buf[26] = {};
        // The caller states the buffer's size in the first word. 26 bytes reach just past the
        // bytes-per-sector word at offset 24, the last field decoded below.
        put_le16(buf, 26);
        bios_regs_t r = {};
        set_ah(r, 0x48);
        set_dl(r, dl);
        far_ptr_t p = pc_far_ptr(buf, sizeof buf);
        r.ds = far_seg(p);
        r.si = far_off(p);
        pc_int13h(r);
        // On failure out is left unwritten, so callers must check the result before looking at it.
        if (r.carry)
            return false;
        *out = {get_le16(buf + 2),
                get_le32(buf + 4),
                get_le32(buf + 8),
                get_le32(buf + 12),
                get_le32(buf + 16) | (static_cast<uint64_t>(get_le32(buf + 20)) << 32),
                get_le16(buf + 24)};
        return true;
    }

    // Reads the 16-byte parameter table through the far pointer stored at 0000:vector_slot. 0104h
    // is 4 * 41h, the vector for the first hard disk, and 0118h is 4 * 46h, the one for the
    // second. A zero pointer means no table and gives an empty vector.
    static std::vector<uint8_t> dpt_of(uint16_t vector_slot) {
        far_ptr_t p = pc_peek_far_ptr(make_far_ptr(0, vector_slot));
        std::vector<uint8_t> bytes;
        if (p == 0)
            return bytes;
        for (uint16_t i = 0; i < 16; i++) bytes.push_back(pc_peek_byte(p + i));
        return bytes;
    }

    fixture::temp_dir temp_;  // removed after TearDown
    std::string dir_;
    int serial_ = 0;
};

// One image with the drive settings it is attached with and the answers expected for it. Tests
// also pick rows by index, so a new row belongs at the end.
struct reference_row_t {
    const char* name;
    uint64_t sectors;
    const char* physical;  // given physical geometry, or null
    translation_t translation;
    // The fn 08h answers. For 600MiB, CX 5FBFh is cylinder 25Fh = 607 and sector 63, and DX 1F01h
    // is maximum head 31 and one disk. 607 is two below the 609 logical cylinders: one because
    // counting starts at 0, one for the hidden cylinder.
    uint16_t cx, dx;
    // 0002h says the C/H/S fields of fn 48h are valid. In the rows it goes away once the image
    // exceeds 16383 * 16 * 63 = 16514064 sectors, hence the two neighbouring rows on either side
    // of that size.
    uint16_t edd_flags;
    uint32_t edd_c, edd_h, edd_s;
    // True in the rows whose logical and physical geometries differ, even if only in cylinders, as
    // with 1024 against 1025.
    bool translated_table;
    // The geometry CHS calls use. By doubling, 4161/16 becomes 520/128, since 1040/64 is still
    // over 1024 cylinders. With rechs, 2000/16 is first recast as 2133/15 and then becomes 533/60.
    // With lba, 2000/15/63 has 30000 tracks, and 32 heads give 937 cylinders.
    uint32_t logical_c, logical_h, logical_s;
    uint32_t physical_c, physical_h, physical_s;
};

// The measured table (image sizes in sectors).
const reference_row_t REFERENCE[] = {
    {"20MiB", 40960, nullptr, translation_t::automatic, 0x263F, 0x0F01, 0x0002, 40, 16, 63, false,
     40, 16, 63, 40, 16, 63},
    {"500MiB", 1024000, nullptr, translation_t::automatic, 0xF5FF, 0x0F01, 0x0002, 1015, 16, 63,
     false, 1015, 16, 63, 1015, 16, 63},
    {"504MiB", 1032192, nullptr, translation_t::automatic, 0xFEFF, 0x0F01, 0x0002, 1024, 16, 63,
     false, 1024, 16, 63, 1024, 16, 63},
    {"1033200", 1033200, nullptr, translation_t::automatic, 0xFEFF, 0x0F01, 0x0002, 1025, 16, 63,
     true, 1024, 16, 63, 1025, 16, 63},
    {"600MiB", 1228800, nullptr, translation_t::automatic, 0x5FBF, 0x1F01, 0x0002, 1219, 16, 63,
     true, 609, 32, 63, 1219, 16, 63},
    {"2096640", 2096640, nullptr, translation_t::automatic, 0xFEFF, 0x1F01, 0x0002, 2080, 16, 63,
     true, 1024, 32, 63, 2080, 16, 63},
    {"2GiB", 4194304, nullptr, translation_t::automatic, 0x06BF, 0x7F01, 0x0002, 4161, 16, 63, true,
     520, 128, 63, 4161, 16, 63},
    {"16514064", 16514064, nullptr, translation_t::automatic, 0xFEFF, 0xFE01, 0x0002, 16383, 16, 63,
     true, 1024, 255, 63, 16383, 16, 63},
    {"16514065", 16514065, nullptr, translation_t::automatic, 0xFEFF, 0xFE01, 0x0000, 16383, 16, 63,
     true, 1024, 255, 63, 16383, 16, 63},
    {"8GiB", 16777216, nullptr, translation_t::automatic, 0xFEFF, 0xFE01, 0x0000, 16383, 16, 63,
     true, 1024, 255, 63, 16383, 16, 63},
    {"128GiB", 268435456, nullptr, translation_t::automatic, 0xFEFF, 0xFE01, 0x0000, 16383, 16, 63,
     true, 1024, 255, 63, 16383, 16, 63},
    {"3TiB", 6442450944ull, nullptr, translation_t::automatic, 0xFEFF, 0xFE01, 0x0000, 16383, 16,
     63, true, 1024, 255, 63, 16383, 16, 63},
    {"2000/16/63none", 2016000, "2000/16/63", translation_t::none, 0xFEFF, 0x0F01, 0x0002, 2000, 16,
     63, true, 1024, 16, 63, 2000, 16, 63},
    {"2000/16/63large", 2016000, "2000/16/63", translation_t::large, 0xE6FF, 0x1F01, 0x0002, 2000,
     16, 63, true, 1000, 32, 63, 2000, 16, 63},
    {"2000/16/63lba", 2016000, "2000/16/63", translation_t::lba, 0xE6FF, 0x1F01, 0x0002, 2000, 16,
     63, true, 1000, 32, 63, 2000, 16, 63},
    {"2000/16/63rechs", 2016000, "2000/16/63", translation_t::rechs, 0x13BF, 0x3B01, 0x0002, 2000,
     16, 63, true, 533, 60, 63, 2000, 16, 63},
    {"2000/15/63lba", 1890000, "2000/15/63", translation_t::lba, 0xA7FF, 0x1F01, 0x0002, 2000, 15,
     63, true, 937, 32, 63, 2000, 15, 63},
    {"17825792large", 17825792, nullptr, translation_t::large, 0xFEFF, 0x7F01, 0x0000, 16383, 16,
     63, true, 1024, 128, 63, 16383, 16, 63},
    {"16383/15/63large", 15481935, "16383/15/63", translation_t::large, 0xFDFF, 0xEF01, 0x0002,
     16383, 15, 63, true, 1023, 240, 63, 16383, 15, 63},
    {"600/8/17none", 81600, "600/8/17", translation_t::none, 0x5691, 0x0701, 0x0002, 600, 8, 17,
     false, 600, 8, 17, 600, 8, 17},
};

// Builds the table a row should produce, independently of the machine. A standard table describes
// one geometry; a translated one adds the physical geometry and a checksum. Bytes not set here are
// expected to be zero.
std::vector<uint8_t> expected_table(const reference_row_t& row) {
    std::vector<uint8_t> t(16, 0);
    put_le16(&t[0], static_cast<uint16_t>(row.logical_c));
    t[2] = static_cast<uint8_t>(row.logical_h);
    put_le16(&t[5], 0xFFFF);
    // Bit 3 of the control byte marks more than eight heads on the physical side, not the logical
    // one. The row with exactly 8 heads therefore expects C0h, and those with 15 or 16 expect C8h.
    uint32_t control_heads = row.translated_table ? row.physical_h : row.logical_h;
    t[8] = static_cast<uint8_t>(0xC0 | (control_heads > 8 ? 0x08 : 0));
    t[14] = static_cast<uint8_t>(row.logical_s);
    if (row.translated_table) {
        // A0h in byte 3 marks the table as translated; a standard table has 0 there.
        t[3] = 0xA0;
        t[4] = static_cast<uint8_t>(row.physical_s);
        put_le16(&t[9], static_cast<uint16_t>(row.physical_c));
        t[11] = static_cast<uint8_t>(row.physical_h);
        put_le16(&t[12], static_cast<uint16_t>(row.physical_c));
        uint8_t sum = 0;
        // Must follow the other stores: the last byte makes all sixteen add up to 0 modulo 256, so
        // a field set later would spoil it. A sum of 0 gives 100h, which the cast turns back into
        // 0.
        for (int i = 0; i < 15; i++) sum = static_cast<uint8_t>(sum + t[i]);
        t[15] = static_cast<uint8_t>(0x100 - sum);
    } else {
        put_le16(&t[12], static_cast<uint16_t>(row.logical_c));
    }
    return t;
}

// The far pointers of one call stay their buffers' however many were handed out before: a
// buffer asked for again once the ring has come round to its old segment keeps a segment of
// its own when the next buffer is asked for (an EBIOS packet and its data buffer, as each read
// asks for them).
TEST(FarPointers, TheNewestPointersNeverShareASegment) {
    // One packet (the same buffer every time), and a fresh data buffer for each read, as the
    // GPT's sectors are read.
    std::vector<std::vector<uint8_t>> data(600, std::vector<uint8_t>(512));
    uint8_t packet[16] = {1};
    // The 600 data buffers all exist at once, so their addresses differ, while the packet keeps
    // the same one. That makes the packet's pointer the one at risk of being reused while it is
    // still needed.
    for (size_t read = 0; read < data.size(); read++) {
        far_ptr_t p = pc_far_ptr(packet, sizeof packet);
        far_ptr_t d = pc_far_ptr(data[read].data(), 512);
        ASSERT_NE(p, d) << read;
        // Resolved only after the data pointer has been handed out, because it is that second
        // request which could take over the packet's segment.
        EXPECT_EQ(pc_resolve(p, sizeof packet), packet) << read;
        EXPECT_EQ(pc_resolve(d, 512), data[read].data()) << read;
    }
}

TEST_F(BiosTest, AnswersAsTheReferenceBiosForEachImage) {
    for (const reference_row_t& row : REFERENCE) {
        // Names the row in any failure reported inside the loop, which would otherwise not show
        // which image it concerns.
        SCOPED_TRACE(row.name);
        drive_config_t d = drive(image(row.sectors));
        d.translation = row.translation;
        if (row.physical) {
            // Without this flag the geometry is worked out from the image size; the rows with a
            // given geometry need both the flag and the three numbers.
            d.has_physical = true;
            sscanf(row.physical, "%u/%u/%u", &d.physical_c, &d.physical_h, &d.physical_s);
        }
        attach({d});

        bios_regs_t r = call(0x08);
        EXPECT_FALSE(r.carry);
        EXPECT_EQ(r.ax, 0);
        EXPECT_EQ(r.cx, row.cx);
        EXPECT_EQ(r.dx, row.dx);

        r = {};
        set_ah(r, 0x41);
        set_dl(r, 0x80);
        // The caller's signature for the extensions check; a BIOS that has them answers with its
        // two bytes swapped.
        r.bx = 0x55AA;
        pc_int13h(r);
        EXPECT_FALSE(r.carry);
        EXPECT_EQ(r.bx, 0xAA55);
        EXPECT_EQ(reg_ah(r), 0x30);
        EXPECT_EQ(r.cx, 0x0007);

        edd_t edd;
        ASSERT_TRUE(get_edd(&edd));
        EXPECT_EQ(edd.flags, row.edd_flags);
        EXPECT_EQ(edd.c, row.edd_c);
        EXPECT_EQ(edd.h, row.edd_h);
        EXPECT_EQ(edd.s, row.edd_s);
        EXPECT_EQ(edd.total, row.sectors);
        EXPECT_EQ(edd.bytes, 512);

        EXPECT_EQ(dpt_of(0x0104), expected_table(row));
        // Only one hard disk is attached, so the second disk's vector must be null.
        EXPECT_TRUE(dpt_of(0x0118).empty());
    }
}

TEST_F(BiosTest, ReadsAtTheEdgesOfTheGeometry) {
    // 20 MiB: logical 40/16/63; fn 08h reports 38 as the last cylinder and hides 39.
    uint64_t last_lba = 40960 - 1;
    // This is sector 40319, the last one CHS can reach, as 40 * 16 * 63 = 40320. The image has 640
    // sectors more, and those up to last_lba = 40959 are read through packets only.
    uint64_t hidden_lba = (39 * 16 + 15) * 63 + 62;
    attach({drive(image(40960, {(38 * 16 + 15) * 63 + 62, hidden_lba, last_lba, last_lba - 1}))});
    uint8_t buf[2 * 512];

    bios_regs_t r = read_chs(38, 15, 63, 1, buf);
    EXPECT_FALSE(r.carry);
    // AH 0 is success and AL the number of sectors transferred.
    EXPECT_EQ(r.ax, 0x0001);
    EXPECT_EQ(get_le32(buf), (38u * 16 + 15) * 63 + 62);

    r = read_chs(39, 15, 63, 1, buf);  // the hidden cylinder
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(get_le32(buf), hidden_lba);

    // Each case breaks one limit by one step: cylinders and heads count from 0, so 40 and 16 are
    // already outside, while sectors count from 1, so 0 is.
    struct {
        uint32_t c, h, s;
    } outside[] = {{40, 0, 1}, {0, 16, 1}, {0, 0, 0}};
    for (auto& k : outside) {
        r = read_chs(k.c, k.h, k.s, 1, buf);
        EXPECT_TRUE(r.carry) << k.c << "/" << k.h << "/" << k.s;
        // A request refused for its geometry leaves AL at the requested count; AH holds the error.
        EXPECT_EQ(r.ax, 0x0101) << k.c << "/" << k.h << "/" << k.s;
    }
    r = read_chs(0, 0, 1, 0, buf);  // count 0
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(reg_ah(r), 0x01);

    uint8_t pkt[16];
    // Cleared so that the number found afterwards must come from this read.
    memset(buf, 0, sizeof buf);
    r = read_lba(last_lba, 1, buf, pkt);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(get_le32(buf), last_lba);

    // A start beyond the end is refused with status 01h before anything moves, unlike the read
    // below, which starts inside the image.
    r = read_lba(last_lba + 1, 1, buf, pkt);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(reg_ah(r), 0x01);
    EXPECT_EQ(pkt[2], 1);  // the packet is left as it was
    EXPECT_EQ(get_le32(pkt + 8), last_lba + 1);

    memset(buf, 0, sizeof buf);
    // The first sector is valid and the second is past the end: the good one is delivered, the
    // packet's count drops from 2 to 1, and the status is 0Ch.
    r = read_lba(last_lba, 2, buf, pkt);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(reg_ah(r), 0x0C);
    EXPECT_EQ(pkt[2], 1);
    EXPECT_EQ(get_le32(buf), last_lba);
}

TEST_F(BiosTest, GeometryLargerThanTheImageFailsPastTheEnd) {
    drive_config_t d = drive(image(40960));
    d.has_geometry = true;
    d.geometry_c = 1024;
    d.geometry_h = 16;
    d.geometry_s = 63;
    attach({d});
    uint8_t buf[512];
    // 100/0/1 is sector 100 * 16 * 63 = 100800, inside the given geometry but past the 40960
    // sectors of the image. The error is 0Ch with AL 0, not the 0101h of an address outside the
    // geometry.
    bios_regs_t r = read_chs(100, 0, 1, 1, buf);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0x0C00);
    // (40 * 16 + 10) * 63 = 40950, ten sectors short of the end. Cylinder 40 is accepted only
    // because the given geometry is larger than the 40 cylinders the size alone would give.
    r = read_chs(40, 10, 1, 1, buf);  // still inside the image
    EXPECT_FALSE(r.carry);
}

TEST_F(BiosTest, SecondDriveHasItsOwnTableAndThirdNone) {
    attach({drive(image(40960)),
            [&] {
                drive_config_t d = drive(image(1228800));
                d.number = 0x81;
                return d;
            }(),
            [&] {
                drive_config_t d = drive(image(40960));
                d.number = 0x82;
                return d;
            }()});
    // The two images have the sizes of rows 0 and 4 of the reference table, so those rows must
    // keep their places.
    EXPECT_EQ(dpt_of(0x0104), expected_table(REFERENCE[0]));
    EXPECT_EQ(dpt_of(0x0118), expected_table(REFERENCE[4]));
    bios_regs_t r = call(0x08, 0x82);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(reg_dl(r), 3);  // three hard disks
}

TEST_F(BiosTest, UnattachedDriveAndUnknownFunctionFail) {
    attach({drive(image(40960))});
    bios_regs_t r = call(0x08, 0x81);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(reg_ah(r), 0x01);
    // The drive is attached this time, so it is the function number that is refused, with the same
    // status.
    r = call(0x15);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(reg_ah(r), 0x01);
}

TEST_F(BiosTest, MissingImageFailsWithNotReady) {
    attach({drive(dir_ + "/no-such.img")});
    // Capturing starts after the attach, so the message must be written by the call itself.
    testing::internal::CaptureStderr();
    bios_regs_t r = call(0x08);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(reg_ah(r), 0xAA);
    EXPECT_NE(err.find("drive 80: " + dir_ + "/no-such.img: No such file or directory"),
              std::string::npos)
        << err;
    uint8_t buf[512];
    r = read_chs(0, 0, 1, 1, buf);  // nothing transferred: AL 0
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0xAA00);
}

TEST_F(BiosTest, TranslationsStayWithinWhatTheRegistersCarry) {
    // 25,200,000 sectors, nearly 13 GB in length, though no data is written to the file.
    drive_config_t d = drive(image(2000ull * 200 * 63));
    d.translation = translation_t::large;
    d.has_physical = true;
    d.physical_c = 2000;
    d.physical_h = 200;
    d.physical_s = 63;
    attach({d});
    bios_regs_t r = call(0x08);
    EXPECT_EQ(reg_dh(r), 254);  // 1000/400 doubled past 255 heads is clipped to 255
    // The table's head byte holds the count, 255, where DH above holds the highest head, 254.
    EXPECT_EQ(dpt_of(0x0104)[2], 255);
}

TEST_F(BiosTest, Type3CarriesCylinderBitsInTheHeadRegister) {
    drive_config_t d = drive(image(2000 * 16 * 63, {(1999ull * 16 + 15) * 63 + 62}));
    d.translation = translation_t::type3;
    d.has_physical = true;
    d.physical_c = 2000;
    d.physical_h = 16;
    d.physical_s = 63;
    // With nothing hidden, fn 08h reports the true last cylinder, 1999, in place of 1998.
    d.cylinders_hidden = 0;
    attach({d});
    bios_regs_t r = call(0x08);
    EXPECT_EQ(r.cx, 0xCFFF);  // 1999 = 7CFh: CH CFh, CL bits 6-7 = 3
    EXPECT_EQ(r.dx, 0x4F01);  // DH bits 6-7 = cylinder bits 10-11 = 1
    uint8_t buf[512];
    // Cylinder 1999 needs eleven bits. Without the extra ones in DH the address would be 1999 -
    // 1024 = cylinder 975, which is not marked and reads as 0.
    r = read_chs(1999, 15, 63, 1, buf, true);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(get_le32(buf), (1999u * 16 + 15) * 63 + 62);
    std::vector<uint8_t> t = dpt_of(0x0104);
    ASSERT_EQ(t.size(), 16u);
    EXPECT_EQ(get_le16(&t[0]), 2000);
    EXPECT_EQ(t[3], 0);  // a standard table
}

TEST_F(BiosTest, RawFunction8AnswersAndHeadTruncation) {
    // Sector 64 * 63 = 4032 is the first of head 64. It is marked so that a read which did not
    // drop the head's upper bit would return 4032 and not 0.
    drive_config_t d = drive(image(1024ull * 128 * 63, {0, 64 * 63}));
    d.has_geometry = true;
    d.geometry_c = 1024;
    d.geometry_h = 128;
    d.geometry_s = 63;
    // Replaces DX alone; CX is still computed from the geometry, FEFFh being cylinder 1022 and
    // sector 63.
    d.fn08_dx = 0x3F01;
    d.head_bits = 6;
    attach({d});
    bios_regs_t r = call(0x08);
    EXPECT_EQ(r.dx, 0x3F01);
    EXPECT_EQ(r.cx, 0xFEFF);
    uint8_t buf[512];
    r = read_chs(0, 64, 1, 1, buf);  // head 64 reaches the drive as head 0
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(get_le32(buf), 0u);
}

// The DOS box passes only head bits 0-5 to the BIOS: on 1024/64/63, head 64 is not refused
// as beyond the geometry but reaches the BIOS as head 0.
TEST_F(BiosTest, HeadBitsMaskTheHeadBeforeTheBiosChecksIt) {
    drive_config_t d = drive(image(1024ull * 64 * 63, {0, 1 * 63}));
    d.has_geometry = true;
    d.geometry_c = 1024;
    d.geometry_h = 64;
    d.geometry_s = 63;
    uint8_t buf[512];
    attach({d});
    bios_regs_t r = read_chs(0, 64, 1, 1, buf);
    EXPECT_TRUE(r.carry);  // without the mask: beyond the geometry
    EXPECT_EQ(r.ax, 0x0101);

    d.head_bits = 6;
    attach({d});
    // Filled with a pattern because the expected value is 0, which a cleared buffer would show
    // even if nothing had been read.
    memset(buf, 0xEE, sizeof buf);
    r = read_chs(0, 64, 1, 1, buf);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(get_le32(buf), 0u);  // head 0's sector
    // 65 & 3Fh = 1, so this reaches head 1, whose first sector is number 63.
    r = read_chs(0, 65, 1, 1, buf);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(get_le32(buf), 63u);  // head 1's
}

// A given geometry of 256 heads: fn 08h reports maximum head 255 (DH FFh), the table stores
// 0 heads, and head 255 reads.
TEST_F(BiosTest, TwoHundredFiftySixHeads) {
    drive_config_t d =
        drive(image(1024ull * 256 * 63, {255 * 63, (1023ull * 256 + 255) * 63 + 62}));
    d.has_geometry = true;
    d.geometry_c = 1024;
    d.geometry_h = 256;
    d.geometry_s = 63;
    attach({d});
    bios_regs_t r = call(0x08);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.cx, 0xFEFF);
    EXPECT_EQ(r.dx, 0xFF01);
    std::vector<uint8_t> t = dpt_of(0x0104);
    ASSERT_EQ(t.size(), 16u);
    EXPECT_EQ(get_le16(&t[0]), 1024);
    // 256 does not fit in the head byte and is stored as its low eight bits, 0.
    EXPECT_EQ(t[2], 0);
    EXPECT_EQ(t[14], 63);
    uint8_t buf[512];
    r = read_chs(0, 255, 1, 1, buf);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(get_le32(buf), 255u * 63);
    r = read_chs(1023, 255, 63, 1, buf);  // the hidden cylinder reads too
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(get_le32(buf), (1023u * 256 + 255) * 63 + 62);

    // A standard table too stores 0 for 256 heads.
    d.has_physical = true;
    d.physical_c = 1024;
    d.physical_h = 255;
    d.physical_s = 63;
    // Asks for the standard form even though the physical geometry, with 255 heads, now differs
    // from the logical one with 256. Byte 3 then stays 0 rather than A0h.
    d.dpt = dpt_kind_t::standard;
    attach({d});
    EXPECT_EQ(dpt_of(0x0104)[2], 0);
    EXPECT_EQ(dpt_of(0x0104)[3], 0);
}

// geometry = "255/63": the cylinders follow from the size, clipped to 1024, at least one.
TEST_F(BiosTest, HeadsAndSectorsAloneTakeTheCylindersFromTheSize) {
    // A cylinder is 255 * 63 = 16065 sectors. 4194304 / 16065 gives 261, so the maximum reported
    // is 259 = 103h: CH is 03h and CL is 40h | 3Fh = 7Fh.
    struct {
        uint64_t sectors;
        uint16_t cx;
    } cases[] = {
        {4194304, 0x037F},          // 2 GiB: 261 cylinders, maximum 259 reported
        {16065ull * 2000, 0xFEFF},  // 2000 cylinders clipped to 1024
        {1000, 0x003F},             // less than one cylinder: one, reported as maximum 0
    };
    for (auto& k : cases) {
        drive_config_t d = drive(image(k.sectors));
        d.has_geometry = true;
        // Zero cylinders with heads and sectors set means the count is to be taken from the image
        // size.
        d.geometry_c = 0;
        d.geometry_h = 255;
        d.geometry_s = 63;
        attach({d});
        bios_regs_t r = call(0x08);
        EXPECT_FALSE(r.carry) << k.sectors;
        EXPECT_EQ(r.cx, k.cx) << k.sectors;
        EXPECT_EQ(r.dx, 0xFE01) << k.sectors;
    }
}

// The raw answers of fn 41h and 48h, and an EBIOS geometry of zeros.
TEST_F(BiosTest, RawAnswersOfFunctions41And48) {
    drive_config_t d = drive(image(40960));
    d.ebios_version = 0x21;
    d.fn41_bx = 0x1234;
    d.fn41_cx = 0x0006;
    // This word is returned as it stands, and the read below still succeeds: it changes what is
    // reported, not whether the drive has media.
    d.fn48_flags = 0x0042;  // C/H/S valid, no media, not removable
    d.has_ebios_geometry = true;
    d.ebios_c = d.ebios_h = d.ebios_s = 0;
    attach({d});
    bios_regs_t r = call(0x41);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.bx, 0x1234);
    EXPECT_EQ(r.cx, 0x0006);
    EXPECT_EQ(reg_ah(r), 0x21);
    edd_t edd;
    ASSERT_TRUE(get_edd(&edd));
    EXPECT_EQ(edd.flags, 0x0042);
    EXPECT_EQ(edd.c, 0u);
    EXPECT_EQ(edd.h, 0u);
    EXPECT_EQ(edd.s, 0u);
    EXPECT_EQ(edd.total, 40960u);
    uint8_t buf[512];
    EXPECT_FALSE(read_chs(0, 0, 1, 1, buf).carry);  // the flags word changes no transfer

    // Without the raw flags, zeros are no valid C/H/S unless the machine says so.
    d.fn48_flags.reset();
    attach({d});
    ASSERT_TRUE(get_edd(&edd));
    EXPECT_EQ(edd.flags, 0x0000);
    d.ebios_chs_valid = ebios_chs_valid_t::valid;
    attach({d});
    ASSERT_TRUE(get_edd(&edd));
    EXPECT_EQ(edd.flags, 0x0002);
    EXPECT_EQ(edd.c, 0u);

    // Raw answers do not make an EBIOS where there is none.
    d.ebios = false;
    // The raw fn 41h values are still set in d, yet the call must fail because the extensions are
    // off.
    attach({d});
    EXPECT_TRUE(call(0x41).carry);
}

TEST_F(BiosTest, WritesAreRefusedOrDurableAndNeverGrowTheImage) {
    std::string path = image(40960);
    drive_config_t ro = drive(path);
    ro.read_only = true;
    attach({ro});
    uint8_t buf[512];
    memset(buf, 0x5A, sizeof buf);
    bios_regs_t r = {};
    set_ah(r, 0x03);
    set_al(r, 1);
    set_cl(r, 1);
    set_dl(r, 0x80);
    far_ptr_t p = pc_far_ptr(buf, 512);
    r.es = far_seg(p);
    r.bx = far_off(p);
    // pc_int13h overwrites the registers it is given, so r is kept as a template and each attempt
    // works on a copy.
    bios_regs_t w = r;
    pc_int13h(w);
    EXPECT_TRUE(w.carry);
    EXPECT_EQ(reg_ah(w), 0x03);

    // The same file attached again, now writable. The refused write came first, so the bytes
    // checked below can only come from this second attempt.
    attach({drive(path)});
    w = r;
    pc_int13h(w);
    EXPECT_FALSE(w.carry);
    uint8_t back[512];
    // Opened separately while the drive is still attached: the sector must already be in the file,
    // not waiting for the drive to be closed.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(pread(fd, back, 512, 0), 512);
    close(fd);
    EXPECT_EQ(memcmp(back, buf, 512), 0);

    uint8_t pkt[16];
    read_lba(40959, 2, back, pkt);  // a read across the end
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 40960 * 512);
}

TEST_F(BiosTest, InjectedFaultsAndRemovableMedia) {
    drive_config_t d = drive(image(40960));
    fault_config_t f;
    f.lba = 63;
    f.status = 0x10;
    d.faults.push_back(f);
    attach({d});
    uint8_t buf[2 * 512];
    // The read starts on the last sector of head 0 and runs on to the first of head 1, so it also
    // crosses a track. AX 1001h is the injected status 10h with one sector done.
    bios_regs_t r = read_chs(0, 0, 63, 2, buf);  // sectors 62 and 63: the second fails
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0x1001);

    drive_config_t m = drive(image(40960));
    m.removable = true;
    m.media = false;
    attach({m});
    r = read_chs(0, 0, 1, 1, buf);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(reg_ah(r), 0x31);
    edd_t edd;
    ASSERT_TRUE(get_edd(&edd));
    // Fn 48h still answers without media: 04h is removable, 10h change-line support and 40h no
    // media present, on top of valid C/H/S.
    EXPECT_EQ(edd.flags, 0x0002 | 0x04 | 0x10 | 0x40);
}

// A long extended read is one read of the image; each sector still lands in its place, and a
// fault or the drive's end inside the run stops it there with the count done, as sector by
// sector.
TEST_F(BiosTest, LongReadsLandSectorBySectorAndStopAtAFaultOrTheEnd) {
    const uint64_t sectors = 4096;
    std::vector<uint64_t> marked;
    // The marked run lies inside the 127-sector case, which covers 20 to 146, so that read passes
    // from zeros to numbers and back. A sector landing out of place shows up at either edge.
    for (uint64_t n = 90; n < 140; n++) marked.push_back(n);
    for (uint64_t n = sectors - 8; n < sectors; n++) marked.push_back(n);
    struct read_case {
        const char* what;
        uint64_t lba;
        uint8_t count;
        uint64_t fault_lba;  // 0: none
        uint8_t status;      // 0: the read succeeds
        uint8_t done;
    };
    const read_case cases[] = {
        {"32 sectors", 100, 32, 0, 0, 32},
        {"127 sectors, the packet's most", 20, 127, 0, 0, 127},
        {"a fault at the sixth", 100, 32, 105, 0x10, 5},
        {"a fault at the first", 100, 32, 100, 0x10, 0},
        {"a fault at the last", 100, 32, 131, 0x10, 31},
        {"across the drive's end", sectors - 4, 8, 0, 0x0C, 4},
    };
    for (const read_case& c : cases) {
        drive_config_t d = drive(image(sectors, marked));
        if (c.fault_lba != 0) {
            fault_config_t f;
            f.lba = c.fault_lba;
            f.status = 0x10;
            d.faults.push_back(f);
        }
        attach({d});
        // The filler shows which sectors were written: those at or after the stopping point must
        // still hold EEh.
        std::vector<uint8_t> buf(512u * c.count, 0xEE);
        uint8_t pkt[16];
        bios_regs_t r = read_lba(c.lba, c.count, buf.data(), pkt);
        EXPECT_EQ(r.carry, c.status != 0) << c.what;
        EXPECT_EQ(reg_ah(r), c.status) << c.what;
        // The count done is the fault's distance from the start, as in 105 - 100 = 5; across the
        // end it is 4096 - 4092 = 4.
        EXPECT_EQ(pkt[2], c.done) << c.what;
        for (uint32_t i = 0; i < c.count; i++) {
            uint64_t lba = c.lba + i;
            // Must agree with the ranges marked at the top of the test.
            bool is_marked = (lba >= 90 && lba < 140) || lba >= sectors - 8;
            uint32_t expected = i >= c.done ? 0xEEEEEEEEu
                                : is_marked ? static_cast<uint32_t>(lba)
                                            : 0u;
            EXPECT_EQ(get_le32(&buf[512u * i]), expected) << c.what << ", sector " << i;
        }
    }
}

TEST_F(BiosTest, EbiosSwitchedOffAndDiskettes) {
    drive_config_t d = drive(image(40960));
    d.ebios = false;
    drive_config_t fd = drive(image(2880));
    fd.number = 0x00;
    attach({d, fd});
    // The extensions are switched off for the hard disk only; the diskette refuses fn 41h at the
    // end with its settings left at their defaults.
    EXPECT_TRUE(call(0x41).carry);
    edd_t edd;
    EXPECT_FALSE(get_edd(&edd));
    bios_regs_t r = call(0x08, 0x00);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.cx, 0x4F12);  // 1.44 MB: 80 cylinders, none hidden, 18 sectors
    EXPECT_EQ(r.dx, 0x0101);
    EXPECT_TRUE(call(0x41, 0x00).carry);
}

TEST_F(BiosTest, FourKSectors) {
    drive_config_t d = drive(image(100000, {}, 4096));
    d.sector_size = 4096;
    attach({d});
    edd_t edd;
    ASSERT_TRUE(get_edd(&edd));
    EXPECT_EQ(edd.bytes, 4096);
    // The total counts sectors of 4096 bytes, not 512-byte units.
    EXPECT_EQ(edd.total, 100000u);
    uint8_t small[512];
    EXPECT_TRUE(read_chs(0, 0, 1, 1, small).carry);  // a 512-byte buffer cannot take it
}

}  // namespace

namespace {

TEST(MemoryDrive, ReadsAndWritesStayInTheBytesGiven) {
    // The extra 100 bytes are too few for a sector, so the drive has 40960 sectors, numbered 0 to
    // 40959.
    std::vector<uint8_t> bytes(40960 * 512 + 100, 0);  // a partial sector at the end
    // Byte 512 is the first of sector 1, the one read below.
    bytes[512] = 0x42;
    drive_config_t d;
    d.number = 0x80;
    d.memory = bytes.data();
    d.memory_bytes = bytes.size();
    machine_config_t m;
    m.drives.push_back(d);
    pc_configure(m);

    uint8_t buf[512];
    uint8_t pkt[16] = {16, 0, 1, 0};
    far_ptr_t b = pc_far_ptr(buf, sizeof buf);
    put_le16(pkt + 4, far_off(b));
    put_le16(pkt + 6, far_seg(b));
    put_le32(pkt + 8, 1);
    bios_regs_t r = {};
    set_ah(r, 0x42);
    set_dl(r, 0x80);
    far_ptr_t p = pc_far_ptr(pkt, 16);
    r.ds = far_seg(p);
    r.si = far_off(p);
    pc_int13h(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(buf[0], 0x42);

    memset(buf, 0x77, sizeof buf);
    put_le32(pkt + 8, 40959);
    // The other registers still point at the packet and name the drive, and the packet still has a
    // count of 1. AX is cleared because it holds the previous call's answer and set_ah replaces
    // only its upper half.
    r.ax = 0;
    set_ah(r, 0x43);
    pc_int13h(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(bytes[40959 * 512], 0x77);
    EXPECT_EQ(bytes[40960 * 512], 0);  // the partial sector is not addressable

    // Sector 40960 would begin exactly where the 100 spare bytes do; the write must fail and leave
    // them at 0.
    put_le32(pkt + 8, 40960);
    r.ax = 0;
    set_ah(r, 0x43);
    pc_int13h(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(bytes[40960 * 512], 0);
    // There is no fixture here to do this. The drive refers to the memory of bytes, so the machine
    // must let go of it before the vector is destroyed on return.
    pc_configure(machine_config_t());
}

}  // namespace
