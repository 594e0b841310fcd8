// The write-back of the GPT's sectors (-W): each copy is one unit, shown old against new,
// decoded, and written after one question naming its sectors and how many differ; the backup
// copy before the primary and each copy's entry array before its header, so that an
// interruption at any point leaves at least one valid copy on the drive (the other is as it
// was, or whole). The old data is the drive's sector at each of the file's places, read now:
// a moved backup lives at other LBAs than the drive's. Copies that the drive already holds are
// said in one line. A copy is refused where a sector's line does not name its LBA under this
// geometry, and the whole GPT where a sector lies beyond the drive's end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "gpt/gpt.h"
#include "pdfile/internal.h"
#include "pdfile/pdfile.h"
#include "session/session.h"

uint32_t write_back_sector_bytes(const geometry_s& geometry) {
    return drive_sector_bytes(geometry);
}

int16_t read_gpt_places(const geometry_s& geometry, int16_t drive, const file_gpt_s& file_gpt,
                        gpt_sectors_t* old, size_t* failed_at) {
    uint32_t sector_bytes = write_back_sector_bytes(geometry);
    old->clear();
    for (size_t i = 0; i < file_gpt.sectors.size(); i++) {
        gpt_sector_s s = file_gpt.sectors[i];
        s.bytes.assign(sector_bytes, 0);
        int16_t rc = my_disk_read_lba(geometry, drive, s.lba, 1, s.bytes.data());
        if (rc != 0) {
            *failed_at = i;
            return rc;
        }
        old->push_back(s);
    }
    return 0;
}

namespace {

// One copy of the file's GPT: its sectors in the order of writing, and which differ.
struct gpt_copy_plan_s {
    const char* name;            // "backup", "primary"
    std::vector<size_t> order;   // places in the file's list, array by index, then the header
    std::vector<size_t> differ;  // those whose bytes are not the drive's, in the same order
};

}  // namespace

static bool in_copy(gpt_sector_role_t role, bool backup) {
    return backup ? gpt_role_is_backup(role) : gpt_role_is_primary(role);
}

// The copy's places in the order of writing (order_gpt_sectors_for_writing: its array before
// its header).
static gpt_copy_plan_s plan_copy(const file_gpt_s& f, const gpt_sectors_t& old, bool backup) {
    gpt_copy_plan_s plan;
    plan.name = backup ? "backup" : "primary";
    gpt_sectors_t ordered = f.sectors;
    order_gpt_sectors_for_writing(&ordered);
    for (const gpt_sector_s& o : ordered) {
        if (!in_copy(o.role, backup))
            continue;
        for (size_t i = 0; i < f.sectors.size(); i++) {
            if (f.sectors[i].lba == o.lba && f.sectors[i].role == o.role) {
                plan.order.push_back(i);
                if (f.sectors[i].bytes != old[i].bytes)
                    plan.differ.push_back(i);
                break;
            }
        }
    }
    return plan;
}

// "entry array at LBAs 12255-12286 and header at LBA 12287".
static std::string copy_places(const file_gpt_s& f, const gpt_copy_plan_s& plan) {
    unsigned long long first = 0, last = 0, header = 0;
    bool has_array = false, has_header = false;
    for (size_t i : plan.order) {
        const gpt_sector_s& s = f.sectors[i];
        if (s.role == gpt_role_primary_header_c || s.role == gpt_role_backup_header_c) {
            header = s.lba;
            has_header = true;
        } else if (!has_array) {
            first = last = s.lba;
            has_array = true;
        } else {
            last = s.lba;
        }
    }
    char text[160];
    if (has_array && has_header)
        snprintf(text, sizeof text, "entry array at LBAs %llu-%llu and header at LBA %llu", first,
                 last, header);
    else if (has_header)
        snprintf(text, sizeof text, "header at LBA %llu", header);
    else
        snprintf(text, sizeof text, "entry array at LBAs %llu-%llu", first, last);
    return text;
}

static uint32_t entry_size_in(const gpt_sectors_t& sectors, gpt_sector_role_t role) {
    gpt_sector_role_t header =
        gpt_role_is_primary(role) ? gpt_role_primary_header_c : gpt_role_backup_header_c;
    for (const gpt_sector_s& h : sectors) {
        if (h.role != header)
            continue;
        gpt_header_s decoded;
        decode_gpt_header(h.bytes.data(), static_cast<uint32_t>(h.bytes.size()), h.lba, &decoded);
        if (decoded.has_signature && decoded.entry_size >= GPT_ENTRY_BYTES_MIN)
            return decoded.entry_size;
    }
    return GPT_ENTRY_BYTES_MIN;
}

static void print_commentary(const gpt_sectors_t& sectors, size_t which) {
    for (const std::string& line :
         gpt_sector_commentary(sectors, which, static_cast<uint32_t>(sectors[which].bytes.size())))
        printf("%s\n", line.c_str());
}

// The rows of 16 bytes in which the two differ, each as "new 0A0  ..." over "old 0A0  ...".
static void print_differing_rows(const std::vector<uint8_t>& now, const std::vector<uint8_t>& was) {
    size_t size = now.size() < was.size() ? now.size() : was.size();
    for (size_t offset = 0; offset < size; offset += 16) {
        size_t length = size - offset < 16 ? size - offset : 16;
        if (memcmp(now.data() + offset, was.data() + offset, length) == 0)
            continue;
        for (int side = 0; side < 2; side++) {
            const std::vector<uint8_t>& bytes = side == 0 ? now : was;
            printf(size > 512 ? "%s %04X " : "%s %03X ", side == 0 ? "new" : "old",
                   static_cast<unsigned>(offset));
            for (size_t i = 0; i < length; i++) printf(" %02X", bytes[offset + i]);
            printf("\n");
        }
    }
}

// One differing sector, new against old, decoded, and the rows that differ; the line naming
// what differs goes to the console too.
static void show_sector(const file_gpt_s& f, const gpt_sectors_t& old, size_t i) {
    const gpt_sector_s& s = f.sectors[i];
    std::string what =
        describe_gpt_sector_difference(&old[i], &s, entry_size_in(f.sectors, s.role));
    printf("%s", WRITE_BACK_DASHES);
    report_and_copy("%s\n", what.c_str());
    printf("New GPT data will be:\n");
    printf("sector=%llu (c=%d, h=%d, s=%d)\n", static_cast<unsigned long long>(s.lba),
           f.lines[i].track, f.lines[i].head, f.lines[i].sect);
    print_commentary(f.sectors, i);
    printf("Old GPT data is:\n");
    print_commentary(old, i);
    printf("The rows that differ:\n");
    print_differing_rows(s.bytes, old[i].bytes);
}

// Whether every line of the copy names its LBA as -S would under this geometry; false after
// saying which does not.
static bool copy_lines_point_right(const geometry_s& geometry, int16_t drive, const file_gpt_s& f,
                                   const gpt_copy_plan_s& plan) {
    for (size_t i : plan.order) {
        gpt_line_address_s want = gpt_line_address(geometry, f.sectors[i].lba);
        const gpt_line_address_s& line = f.lines[i];
        if (line.track == want.track && line.head == want.head && line.sect == want.sect)
            continue;
        report_and_copy(
            "Error: sector=%llu (%s) is (c=%d, h=%d, s=%d) under this geometry, but its line "
            "says (c=%d, h=%d, s=%d); the %s GPT copy is NOT written to drive %02X (attach it "
            "with the geometry the file was saved with, or save its tables again with -F).\n",
            static_cast<unsigned long long>(f.sectors[i].lba), gpt_role_name(f.sectors[i].role),
            want.track, want.head, want.sect, line.track, line.head, line.sect, plan.name,
            hex16(drive));
        return false;
    }
    return true;
}

// Before the write: each differing sector read again must still be what was shown. False,
// after saying which changed, when one did.
static bool copy_still_as_shown(const geometry_s& geometry, int16_t drive, const file_gpt_s& f,
                                const gpt_sectors_t& old, const gpt_copy_plan_s& plan) {
    std::vector<uint8_t> now(write_back_sector_bytes(geometry));
    for (size_t i : plan.differ) {
        int16_t rc = my_disk_read_lba(geometry, drive, f.sectors[i].lba, 1, now.data());
        if (rc != 0) {
            report_and_copy(
                "Error: sector=%llu (%s) of drive %02X could not be read again before the write, "
                "rc=%d; the %s GPT copy is NOT written.\n",
                static_cast<unsigned long long>(f.sectors[i].lba), gpt_role_name(f.sectors[i].role),
                hex16(drive), rc, plan.name);
            return false;
        }
        if (now != old[i].bytes) {
            report_and_copy(
                "Error: sector=%llu (%s) of drive %02X changed since it was shown; the %s GPT "
                "copy is NOT written.\n",
                static_cast<unsigned long long>(f.sectors[i].lba), gpt_role_name(f.sectors[i].role),
                hex16(drive), plan.name);
            return false;
        }
    }
    return true;
}

// Writes the copy's differing sectors in the order of writing; stops at a failed write, so
// that no header is written over an array that is not whole. True when all were written.
static bool write_copy(const geometry_s& geometry, int16_t drive, const file_gpt_s& f,
                       const gpt_copy_plan_s& plan) {
    for (size_t i : plan.differ) {
        std::vector<uint8_t> bytes = f.sectors[i].bytes;
        bytes.resize(write_back_sector_bytes(geometry), 0);
        int16_t rc = my_disk_write_lba(geometry, drive, f.sectors[i].lba, 1, bytes.data());
        if (rc != 0) {
            report_and_copy("Error: Write failed! (d=%02X, sector=%llu, %s), rc=%d\n", hex16(drive),
                            static_cast<unsigned long long>(f.sectors[i].lba),
                            gpt_role_name(f.sectors[i].role), rc);
            report_and_copy("The rest of the %s GPT copy is NOT written.\n", plan.name);
            run_failed = true_c;
            return false;
        }
        printf("Sector written (d=%02X, sector=%llu, %s), rc=%d\n", hex16(drive),
               static_cast<unsigned long long>(f.sectors[i].lba), gpt_role_name(f.sectors[i].role),
               rc);
    }
    return true;
}

// The file's CRCs against its bytes: a hand-edited file is written as it is, but the user is
// told that firmware and partitioners will take such a copy as damaged.
static void warn_of_stale_crcs(const file_gpt_s& f) {
    gpt_sectors_t scratch = f.sectors;
    std::vector<std::string> lines;
    if (f.sectors.empty() ||
        !recompute_gpt_crcs(&scratch, static_cast<uint32_t>(f.sectors[0].bytes.size()), &lines))
        return;
    report_and_copy(
        "Warning: the file's GPT CRCs do not match its bytes (was it edited?); it is written as "
        "it is, and a copy whose CRC fails counts as damaged. These CRCs would be right:\n");
    for (const std::string& line : lines) report_and_copy("  %s\n", line.c_str());
}

// One copy: shown, asked, written; in_place tells whether the drive holds it afterwards (it
// was identical, or written whole). False when the write-back must end.
static bool restore_copy(const geometry_s& geometry, int16_t drive, const saved_sector_s* sectors,
                         const file_gpt_s& f, const gpt_sectors_t& old, const gpt_copy_plan_s& plan,
                         write_back_s* wb, bool* in_place) {
    *in_place = plan.differ.empty();
    if (plan.order.empty())
        return true;
    std::string places = copy_places(f, plan);
    size_t total = plan.order.size();
    if (plan.differ.empty()) {
        printf("The %s GPT copy (%s): all %zu sectors are identical to the drive's.\n", plan.name,
               places.c_str(), total);
        return true;
    }
    for (size_t i : plan.differ) show_sector(f, old, i);
    printf("%s", WRITE_BACK_DASHES);
    if (!copy_lines_point_right(geometry, drive, f, plan)) {
        press_enter_pause();
        return true;
    }
    report_and_copy(
        "The %s GPT copy (%s) to be written on drive %02X: %zu of its %zu sectors %s.\n", plan.name,
        places.c_str(), hex16(drive), plan.differ.size(), total,
        plan.differ.size() == 1 ? "differs" : "differ");
    char question[200];
    snprintf(question, sizeof question,
             "Write the %s GPT copy to hard disk? (data WILL be written immediately if you say Y)",
             plan.name);
    if (!ask(question))
        return true;
    if (!wb->began)
        begin_write_back(geometry, drive, sectors, wb);
    if (!wb->may_write) {
        run_failed = true_c;
        return false;
    }
    if (!copy_still_as_shown(geometry, drive, f, old, plan)) {
        run_failed = true_c;
        return true;
    }
    *in_place = write_copy(geometry, drive, f, plan);
    return true;
}

bool restore_gpt_copies(const geometry_s& geometry, int16_t drive, const saved_sector_s* sectors,
                        write_back_s* wb) {
    const file_gpt_s& f = *wb->gpt;
    uint64_t count = drive_sector_count(geometry);
    for (const gpt_sector_s& s : f.sectors) {
        if (s.lba < count)
            continue;
        report_and_copy(
            "Error: sector=%llu (%s) of the file lies beyond drive %02X's last sector %llu; no "
            "GPT sector is written.\n",
            static_cast<unsigned long long>(s.lba), gpt_role_name(s.role), hex16(drive),
            static_cast<unsigned long long>(count - 1));
        wb->gpt = nullptr;
        press_enter_pause();
        return true;
    }
    gpt_sectors_t old;
    size_t failed_at = 0;
    int16_t rc = read_gpt_places(geometry, drive, f, &old, &failed_at);
    if (rc != 0) {
        report_and_copy(
            "Error: sector=%llu (%s) could not be read from drive %02X, rc=%d; no GPT "
            "sector is written.\n",
            static_cast<unsigned long long>(f.sectors[failed_at].lba),
            gpt_role_name(f.sectors[failed_at].role), hex16(drive), rc);
        wb->gpt = nullptr;
        press_enter_pause();
        return true;
    }
    warn_of_stale_crcs(f);
    // The backup copy first: while it is written the primary on the drive stays whole, and
    // while the primary is written the backup is.
    bool backup_in_place = false, primary_in_place = false;
    if (!restore_copy(geometry, drive, sectors, f, old, plan_copy(f, old, true), wb,
                      &backup_in_place))
        return false;
    gpt_copy_plan_s primary = plan_copy(f, old, false);
    if (!backup_in_place && !primary.differ.empty())
        report_and_copy(
            "Warning: the file's backup GPT copy is not on drive %02X (it was not written); the "
            "primary copy written alone names a backup the drive does not hold as the file "
            "has it.\n",
            hex16(drive));
    return restore_copy(geometry, drive, sectors, f, old, primary, wb, &primary_in_place);
}
