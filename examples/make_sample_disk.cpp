// Makes examples/sample.img: a 4.3 GB disk of a late-1990s PC (8,421,840 sectors, which the
// BIOS translates to 524 cylinders of 255 heads and 63 sectors), partitioned as FDISK of the
// time did it: an active FAT32 primary, and an extended partition holding a FAT16 and a Linux
// logical drive. The image is sparse; only the table and boot sectors are written.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const uint32_t TOTAL_SECTORS = 8421840;
const uint32_t HEADS = 255, SECTORS = 63, PER_CYL = HEADS * SECTORS;

struct chs_t {
    uint32_t c, h, s;
};

chs_t chs_of(uint32_t lba) {
    return {lba / PER_CYL, (lba % PER_CYL) / SECTORS, lba % SECTORS + 1};
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void pack(uint8_t* p, chs_t t) {
    p[0] = static_cast<uint8_t>(t.h);
    p[1] = static_cast<uint8_t>(((t.c >> 2) & 0xC0) | t.s);
    p[2] = static_cast<uint8_t>(t.c);
}

// Writes entry k of a table sector: absolute first and last sector give the CHS triples.
void put_entry(uint8_t* sector, int k, uint8_t boot, uint8_t type, uint32_t first_lba,
               uint32_t last_lba, uint32_t relative, uint32_t count) {
    uint8_t* e = sector + 446 + 16 * k;
    e[0] = boot;
    pack(e + 1, chs_of(first_lba));
    e[4] = type;
    pack(e + 5, chs_of(last_lba));
    put32(e + 8, relative);
    put32(e + 12, count);
}

void sign(uint8_t* sector) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

bool write_sector(int fd, uint32_t lba, const uint8_t* sector) {
    return pwrite(fd, sector, 512, static_cast<off_t>(lba) * 512) == 512;
}

// A volume boot sector: a jump, an OEM name, the signature.
void boot_sector(uint8_t* sector, const char* oem) {
    memset(sector, 0, 512);
    sector[0] = 0xEB;
    sector[1] = 0x3C;
    sector[2] = 0x90;
    memcpy(sector + 3, oem, strlen(oem) < 8 ? strlen(oem) : 8);
    sign(sector);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_sample_disk IMAGE\n");
        return 2;
    }
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(TOTAL_SECTORS) * 512) != 0) {
        perror(argv[1]);
        return 1;
    }

    const uint32_t extended_lba = 255 * PER_CYL;      // cylinder 255
    const uint32_t extended_end = 523 * PER_CYL - 1;  // end of cylinder 522
    const uint32_t second_lba = 382 * PER_CYL;        // cylinder 382

    uint8_t mbr[512] = {};
    const char* text = "tabulynx sample disk: no boot code here";
    memcpy(mbr, text, strlen(text));
    put32(mbr + 0x1B8, 0x19990615);  // the disk signature
    put_entry(mbr, 0, 0x80, 0x0B, SECTORS, extended_lba - 1, SECTORS, extended_lba - SECTORS);
    put_entry(mbr, 1, 0x00, 0x05, extended_lba, extended_end, extended_lba,
              extended_end + 1 - extended_lba);
    sign(mbr);

    uint8_t ebr1[512] = {};
    put_entry(ebr1, 0, 0x00, 0x06, extended_lba + SECTORS, second_lba - 1, SECTORS,
              second_lba - extended_lba - SECTORS);
    put_entry(ebr1, 1, 0x00, 0x05, second_lba, extended_end, second_lba - extended_lba,
              extended_end + 1 - second_lba);
    sign(ebr1);

    uint8_t ebr2[512] = {};
    put_entry(ebr2, 0, 0x00, 0x83, second_lba + SECTORS, extended_end, SECTORS,
              extended_end + 1 - second_lba - SECTORS);
    sign(ebr2);

    uint8_t fat32[512], fat16[512], ext2[512];
    boot_sector(fat32, "MSWIN4.1");
    boot_sector(fat16, "MSDOS5.0");
    boot_sector(ext2, "LILO");
    bool ok = write_sector(fd, 0, mbr) && write_sector(fd, SECTORS, fat32) &&
              write_sector(fd, extended_lba, ebr1) &&
              write_sector(fd, extended_lba + SECTORS, fat16) &&
              write_sector(fd, second_lba, ebr2) && write_sector(fd, second_lba + SECTORS, ext2);
    if (!ok || close(fd) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
