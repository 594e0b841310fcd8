// The GPT's sectors of a partition data file against the drive's (-T): whether they are the
// same, and, where not, one line per sector naming what it holds and what differs. GPT
// sectors are addressed by LBA: a line's (c, h, s) is commentary, which a file saved under
// another geometry has otherwise, and is not compared.
#include <cstdio>
#include <string>

#include "gpt/gpt.h"
#include "pdfile/pdfile.h"

// Whether the file's sector at which is the drive's sector at the same place of the list.
static bool same_sector(const gpt_sector_s& drive_sector, const file_gpt_s& file_gpt,
                        size_t which) {
    const gpt_sector_s& f = file_gpt.sectors[which];
    return f.lba == drive_sector.lba && f.bytes == drive_sector.bytes;
}

int16_t compare_gpt_data(const geometry_s&, const gpt_sectors_t& drive_gpt,
                         const file_gpt_s& file_gpt) {
    if (drive_gpt.size() != file_gpt.sectors.size())
        return 1;
    for (size_t i = 0; i < drive_gpt.size(); i++)
        if (!same_sector(drive_gpt[i], file_gpt, i))
            return 1;
    return 0;
}

// The entry size of the copy the sector belongs to, from the first of the lists that holds
// that copy's header with its signature; 128 when neither does.
static uint32_t entry_size_of(const gpt_sector_s& s, const gpt_sectors_t& first,
                              const gpt_sectors_t& second) {
    gpt_sector_role_t header =
        gpt_role_is_primary(s.role) ? gpt_role_primary_header_c : gpt_role_backup_header_c;
    for (const gpt_sectors_t* list : {&first, &second}) {
        for (const gpt_sector_s& h : *list) {
            if (h.role != header)
                continue;
            gpt_header_s decoded;
            decode_gpt_header(h.bytes.data(), static_cast<uint32_t>(h.bytes.size()), h.lba,
                              &decoded);
            if (decoded.has_signature && decoded.entry_size >= GPT_ENTRY_BYTES_MIN)
                return decoded.entry_size;
        }
    }
    return GPT_ENTRY_BYTES_MIN;
}

void print_gpt_data_differences(const geometry_s&, const gpt_sectors_t& drive_gpt,
                                const file_gpt_s& file_gpt) {
    size_t n =
        drive_gpt.size() > file_gpt.sectors.size() ? drive_gpt.size() : file_gpt.sectors.size();
    for (size_t i = 0; i < n; i++) {
        if (i >= drive_gpt.size() || i >= file_gpt.sectors.size()) {
            // The sectors one side alone has, a run of one role in one line.
            const gpt_sectors_t& list = i >= drive_gpt.size() ? file_gpt.sectors : drive_gpt;
            size_t last = i;
            while (last + 1 < list.size() && list[last + 1].role == list[i].role &&
                   list[last + 1].lba == list[last].lba + 1)
                last++;
            const char* side = &list == &drive_gpt ? "on the drive" : "in the file";
            if (last == i)
                printf("  %s, LBA %llu is only %s.\n", gpt_role_name(list[i].role),
                       static_cast<unsigned long long>(list[i].lba), side);
            else
                printf("  %s, LBAs %llu-%llu are only %s.\n", gpt_role_name(list[i].role),
                       static_cast<unsigned long long>(list[i].lba),
                       static_cast<unsigned long long>(list[last].lba), side);
            i = last;
            continue;
        }
        const gpt_sector_s& d = drive_gpt[i];
        if (same_sector(d, file_gpt, i))
            continue;
        const gpt_sector_s& f = file_gpt.sectors[i];
        if (f.lba != d.lba) {
            printf("  %s: LBA %llu in the file, LBA %llu on the drive.\n", gpt_role_name(f.role),
                   static_cast<unsigned long long>(f.lba), static_cast<unsigned long long>(d.lba));
            continue;
        }
        if (f.bytes != d.bytes) {
            // The drive's sector named with the role the file gives it, which is the same
            // place.
            gpt_sector_s now = d;
            now.role = f.role;
            now.index = f.index;
            printf("  %s.\n", describe_gpt_sector_difference(
                                  &f, &now, entry_size_of(f, file_gpt.sectors, drive_gpt))
                                  .c_str());
        }
    }
}
