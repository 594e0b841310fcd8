// Disk image containers under the virtual BIOS: what an image's bytes are taken for (the
// signatures, the VHD footer's geometry, a VMDK descriptor's ddb.geometry lines), and the
// transfers the disk services make through the container backends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "stores/stores.h"
#include "support/fixture.h"
#include "types.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

bytes_t text_bytes(const std::string& s) {
    return bytes_t(s.begin(), s.end());
}

// A VHD footer of the geometry given, as its first 512 bytes.
bytes_t vhd_footer(unsigned c, unsigned h, unsigned s) {
    bytes_t f(512, 0);
    memcpy(f.data(), "conectix", 8);
    f[56] = static_cast<uint8_t>(c >> 8);
    f[57] = static_cast<uint8_t>(c);
    f[58] = static_cast<uint8_t>(h);
    f[59] = static_cast<uint8_t>(s);
    return f;
}

// A VMDK sparse extent header whose descriptor (one sector) follows it.
bytes_t kdmv_with_descriptor(const std::string& descriptor) {
    bytes_t b(1024, 0);
    memcpy(b.data(), "KDMV", 4);
    put_le32(b.data() + 4, 1);
    put_le32(b.data() + 28, 1);  // descriptor at sector 1
    put_le32(b.data() + 36, 1);  // one sector long
    memcpy(b.data() + 512, descriptor.data(), std::min<size_t>(descriptor.size(), 512));
    return b;
}

// What the bytes are taken for, on a disk of 1024 x 255 x 63 sectors.
const uint64_t MEDIA_SECTORS = 1024ull * 255 * 63;

image_content_t examine(const bytes_t& b) {
    return store_examine_image_bytes(b.data(), b.size(), MEDIA_SECTORS);
}

TEST(ImageContent, TheFirstBytesOrAVhdFooterNameTheFormat) {
    bytes_t zeros(4096, 0);
    bytes_t fixed_vhd = zeros;
    bytes_t footer = vhd_footer(100, 4, 17);
    fixed_vhd.insert(fixed_vhd.end(), footer.begin(), footer.end());
    struct signature_case {
        const char* what;
        bytes_t bytes;
        store_format_t format;
    } cases[] = {
        {"zeros", zeros, store_format_t::raw},
        {"nothing", {}, store_format_t::raw},
        {"three bytes", text_bytes("QFI"), store_format_t::raw},
        {"QCOW", text_bytes("QFI\xFB\x00\x00\x00\x03"), store_format_t::qcow},
        {"VHDX", text_bytes("vhdxfile"), store_format_t::vhdx},
        {"dynamic VHD", footer, store_format_t::vhd},
        {"fixed VHD", fixed_vhd, store_format_t::vhd},
        {"VMDK sparse", text_bytes("KDMV\x01"), store_format_t::vmdk},
        {"VMDK ESX sparse", text_bytes("COWD\x01"), store_format_t::vmdk},
        {"VMDK descriptor", text_bytes("# Disk DescriptorFile\nversion=1\n"), store_format_t::vmdk},
        {"EWF", text_bytes(std::string("EVF\x09\x0D\x0A\xFF\x00", 8)), store_format_t::ewf},
        {"EWF2", text_bytes(std::string("EVF2\x0D\x0A\x81\x00", 8)), store_format_t::ewf},
        {"EWF signature cut short", text_bytes("EVF\x09\x0D\x0A"), store_format_t::raw},
        {"an MBR",
         [] {
             bytes_t m(512, 0);
             m[510] = 0x55, m[511] = 0xAA;
             return m;
         }(),
         store_format_t::raw},
        {"a footer not at the very end",
         [&] {
             bytes_t b = fixed_vhd;
             b.push_back(0);
             return b;
         }(),
         store_format_t::raw},
        {"a descriptor in other words", text_bytes("# disk descriptorfile\n"), store_format_t::raw},
    };
    for (const signature_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(examine(c.bytes).format, c.format);
    }
}

TEST(ImageContent, AVhdFooterGivesItsGeometryWhenTheBiosCouldUseIt) {
    struct footer_case {
        unsigned c, h, s;
        bool used;
    } cases[] = {
        {1000, 12, 17, true},
        {65535, 16, 63, true},
        {1, 1, 1, true},
        // Over 31 GiB a VHD records 255 sectors per track, and a broken one nothing.
        {65535, 16, 255, false},
        {0, 16, 63, false},
        {1000, 0, 17, false},
        {1000, 4, 0, false},
    };
    for (const footer_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.c) + "/" + std::to_string(c.h) + "/" + std::to_string(c.s));
        bytes_t fixed(2048, 0);
        bytes_t f = vhd_footer(c.c, c.h, c.s);
        fixed.insert(fixed.end(), f.begin(), f.end());
        for (const bytes_t& b : {fixed, f}) {
            image_content_t got = examine(b);
            EXPECT_EQ(got.format, store_format_t::vhd);
            EXPECT_EQ(got.has_physical, c.used);
            if (c.used) {
                EXPECT_EQ(got.physical_c, c.c);
                EXPECT_EQ(got.physical_h, c.h);
                EXPECT_EQ(got.physical_s, c.s);
            }
            EXPECT_FALSE(got.has_bios);
        }
    }
}

// A descriptor file with the lines given.
image_content_t descriptor(const std::string& lines) {
    image_content_t c = examine(text_bytes("# Disk DescriptorFile\nversion=1\n" + lines));
    EXPECT_EQ(c.format, store_format_t::vmdk);
    return c;
}

TEST(ImageContent, VmdkDescriptorLinesGiveThePhysicalAndTheBiosGeometry) {
    struct descriptor_case {
        std::string lines;
        bool physical;
        unsigned pc, ph, ps;
        bool bios;
        unsigned bc, bh, bs;
    } cases[] = {
        {"ddb.geometry.cylinders = \"16383\"\nddb.geometry.heads = \"16\"\n"
         "ddb.geometry.sectors = \"63\"\n",
         true, 16383, 16, 63, false, 0, 0, 0},
        {"ddb.geometry.biosCylinders = \"1024\"\nddb.geometry.biosHeads = \"255\"\n"
         "ddb.geometry.biosSectors = \"63\"\n",
         false, 0, 0, 0, true, 1024, 255, 63},
        // Written by hand: spacing, CR LF, no quotes, other case.
        {"  DDB.Geometry.Heads=16\r\nddb.geometry.sectors\t= \"63\" \r\n", true, 0, 16, 63, false,
         0, 0, 0},
        {"ddb.geometry.biosHeads = \"255\"\nddb.geometry.biosSectors = \"63\"\n", false, 0, 0, 0,
         true, 0, 255, 63},
        // What no BIOS could mean is not taken.
        {"ddb.geometry.biosHeads = \"256\"\nddb.geometry.biosSectors = \"63\"\n", false, 0, 0, 0,
         false, 0, 0, 0},
        {"ddb.geometry.biosHeads = \"255\"\nddb.geometry.biosSectors = \"64\"\n", false, 0, 0, 0,
         false, 0, 0, 0},
        {"ddb.geometry.heads = \"16\"\n", false, 0, 0, 0, false, 0, 0, 0},
        {"ddb.geometry.cylinders = \"99999\"\nddb.geometry.heads = \"16\"\n"
         "ddb.geometry.sectors = \"63\"\n",
         false, 0, 0, 0, false, 0, 0, 0},
        {"ddb.geometry.cylinders = \"-5\"\nddb.geometry.heads = \"16\"\n"
         "ddb.geometry.sectors = \"63\"\n",
         false, 0, 0, 0, false, 0, 0, 0},
        {"ddb.geometry.heads = \"0x10\"\nddb.geometry.sectors = \"63\"\n", false, 0, 0, 0, false, 0,
         0, 0},
        // Nothing after the first NUL is the descriptor's.
        {std::string("ddb.geometry.heads = \"16\"\n\0ddb.geometry.sectors = \"63\"\n", 55), false,
         0, 0, 0, false, 0, 0, 0},
    };
    for (const descriptor_case& c : cases) {
        SCOPED_TRACE(c.lines);
        image_content_t got = descriptor(c.lines);
        // Cylinders left out: the size of 1024 x 255 x 63 sectors over heads x sectors.
        unsigned pc = c.pc ? c.pc : (c.physical ? 1024u * 255 * 63 / (c.ph * c.ps) : 0);
        unsigned bc = c.bc ? c.bc : (c.bios ? 1024u * 255 * 63 / (c.bh * c.bs) : 0);
        EXPECT_EQ(got.has_physical, c.physical);
        if (c.physical) {
            EXPECT_EQ(got.physical_c, std::min(pc, 65535u));
            EXPECT_EQ(got.physical_h, c.ph);
            EXPECT_EQ(got.physical_s, c.ps);
        }
        EXPECT_EQ(got.has_bios, c.bios);
        if (c.bios) {
            EXPECT_EQ(got.bios_c, bc);
            EXPECT_EQ(got.bios_h, c.bh);
            EXPECT_EQ(got.bios_s, c.bs);
        }
    }
}

TEST(ImageContent, ASparseExtentsEmbeddedDescriptorIsFoundWhereItsHeaderSays) {
    image_content_t got = examine(kdmv_with_descriptor(
        "# Disk DescriptorFile\nddb.geometry.cylinders = \"20\"\nddb.geometry.heads = \"16\"\n"
        "ddb.geometry.sectors = \"63\"\n"));
    EXPECT_EQ(got.format, store_format_t::vmdk);
    EXPECT_TRUE(got.has_physical);
    EXPECT_EQ(got.physical_c, 20u);
    // A header that puts its descriptor past the end, or nowhere, gives none.
    for (uint32_t sector : {0u, 2u, 0xFFFFFFFFu}) {
        bytes_t b =
            kdmv_with_descriptor("ddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\n");
        put_le32(b.data() + 28, sector);
        put_le32(b.data() + 32, sector == 0xFFFFFFFFu ? 0xFFFFFFFFu : 0);
        EXPECT_FALSE(examine(b).has_physical) << sector;
    }
}

// ---- Transfers through the backends ------------------------------------------------------

bool shell(const std::string& command) {
    std::string c = "{ " + command + "; } >/dev/null 2>&1";
    return system(c.c_str()) == 0;
}

class ContainerBios : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!shell("command -v qemu-img"))
            GTEST_SKIP() << "qemu-img is not installed (qemu-utils)";
        dir_ = temp_.path();
        // 40960 sectors (20 MiB, 40/16/63 and more) whose sector n begins with n.
        std::string raw = path("disk.img");
        int fd = open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 40960 * 512), 0);
        for (uint32_t n : {0u, 1u, 5u, 100u, 40959u}) {
            uint8_t b[16];
            memset(b, 0, sizeof b);
            put_le32(b, n);
            memcpy(b + 4, "TABULYNXMARK", 12);
            ASSERT_EQ(pwrite(fd, b, sizeof b, static_cast<off_t>(n) * 512), 16);
        }
        close(fd);
    }
    void TearDown() override { pc_configure(machine_config_t()); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string bytes_of(const std::string& name) const {
        std::string s;
        FILE* f = fopen(path(name).c_str(), "rb");
        if (!f)
            return s;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
        return s;
    }
    void attach(const std::string& name, const std::string& geometry_cfg = "") {
        drive_config_t d;
        d.number = 0x80;
        d.image = path(name);
        if (!geometry_cfg.empty()) {
            d.has_geometry = true;
            sscanf(geometry_cfg.c_str(), "%u/%u/%u", &d.geometry_c, &d.geometry_h, &d.geometry_s);
        }
        machine_config_t m;
        m.drives = {d};
        pc_configure(m);
    }
    // One sector by CHS (fn 02h or 03h).
    static bios_regs_t chs(bool write, uint32_t c, uint32_t h, uint32_t s, uint8_t* buf) {
        bios_regs_t r = {};
        set_ah(r, write ? 0x03 : 0x02);
        set_al(r, 1);
        set_ch(r, static_cast<uint8_t>(c));
        set_cl(r, static_cast<uint8_t>(((c >> 2) & 0xC0) | s));
        set_dh(r, static_cast<uint8_t>(h));
        set_dl(r, 0x80);
        far_ptr_t p = pc_far_ptr(buf, 512);
        r.es = far_seg(p);
        r.bx = far_off(p);
        pc_int13h(r);
        return r;
    }
    // One sector by LBA (fn 42h or 43h).
    static bios_regs_t lba(bool write, uint64_t n, uint8_t* buf) {
        uint8_t pkt[16] = {};
        pkt[0] = 16;
        pkt[2] = 1;
        far_ptr_t b = pc_far_ptr(buf, 512);
        put_le16(pkt + 4, far_off(b));
        put_le16(pkt + 6, far_seg(b));
        put_le32(pkt + 8, static_cast<uint32_t>(n));
        bios_regs_t r = {};
        set_ah(r, write ? 0x43 : 0x42);
        set_dl(r, 0x80);
        far_ptr_t p = pc_far_ptr(pkt, 16);
        r.ds = far_seg(p);
        r.si = far_off(p);
        pc_int13h(r);
        return r;
    }
    fixture::temp_dir temp_;  // removed after TearDown
    std::string dir_;
};

// A fixed VHD: a write lands in its data area and reads back through libvhdi; the footer
// lies past the end of the drive, where CHS writes fail with 0Ch and extended ones with
// 01h, and is never changed.
TEST_F(ContainerBios, AFixedVhdIsWrittenInsideItsDataAreaOnly) {
    ASSERT_TRUE(shell("cd '" + dir_ +
                      "' && qemu-img convert -q -f raw -O vpc -o subformat=fixed disk.img d.vhd"));
    std::string before = bytes_of("d.vhd");
    ASSERT_GT(before.size(), 40960u * 512);
    // qemu-img rounds the size up to the C/H/S its footer records; the footer follows.
    uint64_t data_sectors = (before.size() - 512) / 512;
    attach("d.vhd", "1024/16/63");  // more cylinders than the image holds
    auto at = [](uint64_t n, uint32_t* c, uint32_t* h, uint32_t* s) {
        *c = static_cast<uint32_t>(n / 1008);
        *h = static_cast<uint32_t>(n % 1008 / 63);
        *s = static_cast<uint32_t>(n % 63 + 1);
    };
    uint32_t c, h, s;
    uint8_t buf[512], back[512];
    memset(buf, 0xA5, sizeof buf);
    at(data_sectors - 1, &c, &h, &s);
    bios_regs_t w = chs(true, c, h, s, buf);  // the last sector
    EXPECT_FALSE(w.carry) << std::hex << w.ax;
    EXPECT_FALSE(chs(false, c, h, s, back).carry);
    EXPECT_EQ(memcmp(back, buf, 512), 0);
    at(data_sectors, &c, &h, &s);
    bios_regs_t past = chs(true, c, h, s, buf);  // where the footer is
    EXPECT_TRUE(past.carry);
    EXPECT_EQ(reg_ah(past), 0x0C);
    EXPECT_EQ(reg_al(past), 0);
    bios_regs_t ext = lba(true, data_sectors, buf);
    EXPECT_TRUE(ext.carry);
    EXPECT_EQ(reg_ah(ext), 0x01);
    std::string after = bytes_of("d.vhd");
    ASSERT_EQ(after.size(), before.size());
    size_t last = static_cast<size_t>(data_sectors - 1) * 512;
    EXPECT_TRUE(after.substr(last + 512) == before.substr(last + 512));  // the footer
    EXPECT_EQ(after.substr(last, 512), std::string(512, '\xA5'));
    EXPECT_TRUE(after.substr(0, last) == before.substr(0, last));
}

// The read-only formats fail a write with 03h and leave every byte as it was.
TEST_F(ContainerBios, AReadOnlyFormatRefusesAWrite) {
    ASSERT_TRUE(shell("cd '" + dir_ +
                      "' && qemu-img convert -q -f raw -O qcow2 disk.img d.qcow2 && "
                      "qemu-img convert -q -f raw -O vpc disk.img d.vhd"));
    for (const char* name : {"d.qcow2", "d.vhd"}) {
        SCOPED_TRACE(name);
        std::string before = bytes_of(name);
        attach(name);
        uint8_t buf[512];
        EXPECT_FALSE(lba(false, 100, buf).carry);
        EXPECT_EQ(get_le32(buf), 100u);
        memset(buf, 0x5A, sizeof buf);
        bios_regs_t w = lba(true, 100, buf);
        EXPECT_TRUE(w.carry);
        EXPECT_EQ(reg_ah(w), 0x03);
        bios_regs_t c = chs(true, 0, 0, 1, buf);
        EXPECT_TRUE(c.carry);
        EXPECT_EQ(reg_ah(c), 0x03);
        EXPECT_EQ(reg_al(c), 0);
        pc_configure(machine_config_t());
        EXPECT_TRUE(bytes_of(name) == before);
    }
}

// An EWF chunk whose data no longer matches its checksum: its sectors fail with 0Ch, the
// other chunks read; when it is the chunk of the first sector, the image is refused.
TEST_F(ContainerBios, AnEwfChunkThatFailsItsChecksumFailsItsSectors) {
    if (!shell("command -v ewfacquire"))
        GTEST_SKIP() << "ewfacquire is not installed (ewf-tools)";
    // Chunks of 64 sectors, stored as they are: sector 5 in chunk 0, sector 100 in chunk 1.
    ASSERT_TRUE(shell("cd '" + dir_ + "' && ewfacquire -q -u -c none -b 64 -t e disk.img"));
    std::string e01 = bytes_of("e.E01");
    for (uint32_t damaged : {100u, 5u}) {
        SCOPED_TRACE(damaged);
        std::string mark(16, '\0');
        put_le32(reinterpret_cast<uint8_t*>(&mark[0]), damaged);
        memcpy(&mark[4], "TABULYNXMARK", 12);
        std::string bytes = e01;
        size_t at = bytes.find(mark);
        ASSERT_NE(at, std::string::npos);
        bytes[at + 4] = 'X';
        FILE* f = fopen(path("e.E01").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
        attach("e.E01");
        uint8_t buf[512];
        bios_regs_t bad = lba(false, damaged, buf);
        EXPECT_TRUE(bad.carry);
        bios_regs_t good = lba(false, 1000 + damaged, buf);
        if (damaged == 100) {
            EXPECT_EQ(reg_ah(bad), 0x0C);
            EXPECT_FALSE(good.carry);
            EXPECT_FALSE(lba(false, 5, buf).carry);
            EXPECT_EQ(get_le32(buf), 5u);
        } else {
            EXPECT_EQ(reg_ah(bad), 0xAA);  // not attached: its first sector cannot be read
            EXPECT_EQ(reg_ah(good), 0xAA);
        }
    }
}

}  // namespace
