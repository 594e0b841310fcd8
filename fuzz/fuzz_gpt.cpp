// Fuzz target: the GUID partition table read from a disk of arbitrary bytes: both headers,
// the entry arrays, the checks, the choice of copy, the MBR judged by the GPT's rules and the
// report.
//
// Input: one byte of flags (bit 0: 4096-byte sectors, else 512; bit 1: the MBR is taken to
// have an EEh entry, so that a backup is looked for without a primary; bit 2: the GPT is
// examined behind the disk's own MBR, which decides that instead and may have the last sector
// read for an orphaned backup; bit 3: the BIOS reports no drive size), four bytes of sectors
// the drive has beyond the input's own (little-endian; they read as zeros, so that the
// headers' LBAs can point far), then the disk's bytes from LBA 0.
//
// Besides the sanitizers, it checks that only used entries are kept, that none are kept
// without a copy to take them from, that every read asked for lies on the drive, and that a
// disk whose LBA 1 holds no signature is read no further unless the MBR asks for it (or, behind
// the disk's MBR, but for its last sector).
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "gpt/gpt.h"

namespace {

const size_t HEADER_BYTES = 5;

struct fuzz_disk_s {
    const uint8_t* data;
    size_t size;
    gpt_drive_s drive;
    uint64_t reads;
};

int16_t read_fuzz_sectors(void* ctx, uint64_t lba, uint16_t count, uint8_t* buffer) {
    fuzz_disk_s* disk = static_cast<fuzz_disk_s*>(ctx);
    uint32_t bytes = disk->drive.sector_bytes;
    if (count == 0 || count > gpt_read_sectors_max(bytes) || lba >= disk->drive.sector_count ||
        count > disk->drive.sector_count - lba)
        fuzz::fail("a read off the drive", std::to_string(lba) + "+" + std::to_string(count));
    disk->reads++;
    memset(buffer, 0, static_cast<size_t>(count) * bytes);
    uint64_t from = lba * bytes;
    if (from < disk->size) {
        uint64_t n = static_cast<uint64_t>(count) * bytes;
        if (n > disk->size - from)
            n = disk->size - from;
        memcpy(buffer, disk->data + from, n);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HEADER_BYTES + 512)
        return 0;
    uint8_t flags = data[0];
    uint32_t extra = get_le32(data + 1);
    fuzz_disk_s disk;
    disk.data = data + HEADER_BYTES;
    disk.size = size - HEADER_BYTES;
    disk.reads = 0;
    uint32_t sector_bytes = (flags & 1) ? 4096 : 512;
    disk.drive = {read_fuzz_sectors, &disk, sector_bytes,
                  (disk.size + sector_bytes - 1) / sector_bytes + extra,
                  to_boolean((flags & 8) != 0)};
    boolean_t mbr_has_EE = to_boolean((flags & 2) != 0);
    bool behind_mbr = (flags & 4) != 0;

    uint8_t mbr[512];
    memcpy(mbr, disk.data, 512);
    gpt_disk_s gpt = gpt_disk_s();
    if (behind_mbr)
        examine_gpt_behind_mbr(&disk.drive, mbr, &gpt);
    else
        examine_gpt(&disk.drive, mbr_has_EE, &gpt);
    if (!gpt.present) {
        if (disk.reads > (behind_mbr ? 2u : 1u))
            fuzz::fail("a disk without GPT read beyond LBA 1", std::to_string(disk.reads));
        if (!gpt.entries.empty())
            fuzz::fail("entries without a GPT");
    }
    if (gpt.source == gpt_source_none_c && !gpt.entries.empty())
        fuzz::fail("entries without a copy to take them from");
    for (const gpt_entry_s& e : gpt.entries)
        if (!gpt_entry_used(&e))
            fuzz::fail("an unused entry kept", std::to_string(e.number));

    gpt_mbr_judgement_s judgement;
    judge_mbr_by_gpt(mbr, &disk.drive, &gpt, &judgement);
    print_gpt_report(stdout, &disk.drive, &gpt);
    print_gpt_mbr_judgement(stdout, &judgement);
    print_gpt_disk_verdict(stdout, &gpt, &judgement);
    return 0;
}
