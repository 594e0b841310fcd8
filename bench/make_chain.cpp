// Makes a sparse disk image whose extended partition holds a chain of N logical drives, one
// per cylinder of 255 heads and 63 sectors: the extended table of drive k on cylinder k, head 0,
// sector 1, its logical drive from head 1 to the end of that cylinder, and a link entry to the
// table on cylinder k + 1. The disk has N + 1 cylinders, and at least 1024, so that the BIOS
// gives it 255 heads. Cylinders above 1023 are stored in the CHS triples in their low ten bits
// (the MS style of large-drive placeholder), the Master Boot Record's extended entry ends in
// 1023/254/63 when the disk is larger than 1024 cylinders.
//
//   make_chain IMAGE N
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uint32_t HEADS = 255, SECTORS = 63, PER_CYL = HEADS * SECTORS;
const uint32_t MIN_CYLINDERS = 1024;
const uint32_t MAX_LOGICAL_DRIVES = 16999;  // the walk stops at cylinder 17000

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A packed triple; the cylinder keeps its low ten bits.
void pack(uint8_t* p, uint32_t c, uint32_t h, uint32_t s) {
    c &= 0x3FF;
    p[0] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(((c >> 2) & 0xC0) | s);
    p[2] = static_cast<uint8_t>(c);
}

// Entry k of a table: a partition from cylinder c0/head h0/sector 1 to the end of cylinder c1.
void put_entry(uint8_t* sector, int k, uint8_t type, uint32_t c0, uint32_t h0, uint32_t c1,
               uint32_t relative, uint32_t count) {
    uint8_t* e = sector + 446 + 16 * k;
    e[0] = 0;
    pack(e + 1, c0, h0, 1);
    e[4] = type;
    pack(e + 5, c1, HEADS - 1, SECTORS);
    put32(e + 8, relative);
    put32(e + 12, count);
}

bool write_sector(int fd, uint64_t lba, const uint8_t* sector) {
    return pwrite(fd, sector, 512, static_cast<off_t>(lba * 512)) == 512;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: make_chain IMAGE N   (N logical drives, 1 to %u)\n",
                MAX_LOGICAL_DRIVES);
        return 1;
    }
    char* end;
    unsigned long n = strtoul(argv[2], &end, 10);
    if (*end != '\0' || n < 1 || n > MAX_LOGICAL_DRIVES) {
        fprintf(stderr, "make_chain: N must be 1 to %u\n", MAX_LOGICAL_DRIVES);
        return 1;
    }
    uint32_t drives = static_cast<uint32_t>(n);
    uint32_t cylinders = drives + 1 > MIN_CYLINDERS ? drives + 1 : MIN_CYLINDERS;
    uint64_t total_sectors = static_cast<uint64_t>(cylinders) * PER_CYL;

    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(total_sectors * 512)) != 0) {
        perror(argv[1]);
        return 1;
    }

    uint8_t sector[512];
    memset(sector, 0, sizeof sector);
    const uint8_t disk_signature[4] = {0x4C, 0x59, 0x4E, 0x58};
    memcpy(sector + 0x1B8, disk_signature, 4);
    uint32_t last_cyl = cylinders - 1;
    put_entry(sector, 0, 0x05, 1, 0, last_cyl, PER_CYL, last_cyl * PER_CYL);
    if (last_cyl > 1023)
        pack(sector + 446 + 5, 1023, HEADS - 1, SECTORS);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    bool ok = write_sector(fd, 0, sector);

    for (uint32_t k = 1; ok && k <= drives; k++) {
        memset(sector, 0, sizeof sector);
        put_entry(sector, 0, 0x83, k, 1, k, SECTORS, PER_CYL - SECTORS);
        if (k < drives)
            put_entry(sector, 1, 0x05, k + 1, 0, k + 1, k * PER_CYL, PER_CYL);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        ok = write_sector(fd, static_cast<uint64_t>(k) * PER_CYL, sector);
    }
    if (!ok || close(fd) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
