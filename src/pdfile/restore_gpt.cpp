// The write-back of the GPT's sectors (-W): each copy is one unit, shown old against new,
// decoded, and written after one question naming its sectors and how many differ; the backup
// copy before the primary and each copy's entry array before its header, so that an
// interruption at any point leaves at least one valid copy on the drive (the other is as it
// was, or whole). The old data is the drive's sector at each of the file's places, read now:
// a moved backup lives at other LBAs than the drive's. Copies that the drive already holds are
// said in one line. GPT sectors are addressed by LBA alone: a line's (c, h, s) is commentary.
// A copy is refused, with one line naming the sector and its role, where a sector is not where
// the copy's own header puts it (its own LBA, the primary's alternate LBA for the backup
// header, the entry array's LBAs), lies inside that header's usable LBAs, or is LBA 0 or a
// table sector of the file's chain or of the drive's; the whole GPT where a sector lies beyond
// the drive's end. A sector inside a partition of the drive's MBR is named before the question.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "geometry/geometry.h"
#include "gpt/gpt.h"
#include "pdfile/internal.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

int16_t read_gpt_places(const gpt_drive_s* drive, const file_gpt_s& file_gpt, gpt_sectors_t* old,
                        size_t* failed_at) {
    old->clear();
    for (size_t i = 0; i < file_gpt.sectors.size(); i++) {
        gpt_sector_s s = file_gpt.sectors[i];
        int16_t rc = read_gpt_sector(drive, s.lba, &s.bytes);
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
    uint32_t entry_size;         // of the copy's header, 128 when it has none
};

}  // namespace

// The file's sector at which decoded as a header; false when it holds no GPT signature.
static bool copy_header(const file_gpt_s& f, size_t which, gpt_header_s* h) {
    const gpt_sector_s& s = f.sectors[which];
    if (s.bytes.size() < GPT_HEADER_BYTES_MIN)
        return false;
    decode_gpt_header(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), s.lba, h);
    return h->has_signature == true_c;
}

static bool in_copy(gpt_sector_role_t role, bool backup) {
    return backup ? gpt_role_is_backup(role) : gpt_role_is_primary(role);
}

// The copy's places in the order of writing, as order_gpt_sectors_for_writing has them: its
// array sectors in the file's order, then its header. One pass over the list.
static gpt_copy_plan_s plan_copy(const file_gpt_s& f, const gpt_sectors_t& old, bool backup) {
    gpt_copy_plan_s plan;
    plan.name = backup ? "backup" : "primary";
    std::vector<size_t> headers;
    for (size_t i = 0; i < f.sectors.size(); i++) {
        gpt_sector_role_t role = f.sectors[i].role;
        if (!in_copy(role, backup))
            continue;
        if (role == gpt_role_primary_header_c || role == gpt_role_backup_header_c)
            headers.push_back(i);
        else
            plan.order.push_back(i);
    }
    plan.order.insert(plan.order.end(), headers.begin(), headers.end());
    for (size_t i : plan.order)
        if (f.sectors[i].bytes != old[i].bytes)
            plan.differ.push_back(i);
    plan.entry_size = GPT_ENTRY_BYTES_MIN;
    gpt_header_s h;
    if (!headers.empty() && copy_header(f, headers[0], &h) && h.entry_size >= GPT_ENTRY_BYTES_MIN)
        plan.entry_size = h.entry_size;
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
static void show_sector(const file_gpt_s& f, const gpt_sectors_t& old, size_t i,
                        uint32_t entry_size) {
    const gpt_sector_s& s = f.sectors[i];
    std::string what = describe_gpt_sector_difference(&old[i], &s, entry_size);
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

// The table sectors of a chain by LBA, sorted: the nodes of a list, and the LBAs of every
// table the walk read (null: none).
static std::vector<uint32_t> table_lbas_of(const saved_sector_s* chain,
                                           const std::vector<uint32_t>* walked) {
    std::vector<uint32_t> lbas;
    if (walked != nullptr)
        lbas = *walked;
    for (const saved_sector_s* node = chain; node != nullptr; node = node->next)
        lbas.push_back(node->logical_sect);
    std::sort(lbas.begin(), lbas.end());
    return lbas;
}

static bool is_table_of(const std::vector<uint32_t>& lbas, uint64_t lba) {
    return lba <= 0xFFFFFFFFu &&
           std::binary_search(lbas.begin(), lbas.end(), static_cast<uint32_t>(lba));
}

// The places no GPT sector is written over: the table sectors of the file's chain and of the
// drive's (its list and every table the walk read).
struct chain_tables_s {
    std::vector<uint32_t> file, drive;
};

// Where the copy may be written: each sector where the copy's own header puts it (a header
// without a GPT signature puts nothing anywhere, as in an undo file of a disk that had no GPT
// there), outside that header's usable LBAs, and neither LBA 0 nor a table sector of either
// chain. False after one line naming the first sector that is not.
static bool copy_placed_right(int16_t drive, const file_gpt_s& f, const gpt_copy_plan_s& plan,
                              const chain_tables_s& chains) {
    bool backup = plan.name[0] == 'b';
    gpt_header_s own, primary;
    bool has_own = false, has_primary = false;
    // The file's first GPT sector is its primary header, its last the backup header
    // (gpt_roles_by_position).
    const size_t ends[2] = {0, f.sectors.size() - 1};
    for (size_t i : ends) {
        gpt_sector_role_t role = f.sectors[i].role;
        if (role == gpt_role_primary_header_c)
            has_primary = copy_header(f, i, &primary);
        if (role == (backup ? gpt_role_backup_header_c : gpt_role_primary_header_c))
            has_own = copy_header(f, i, &own);
    }
    uint64_t array_sectors =
        has_own ? gpt_array_sectors(&own, static_cast<uint32_t>(f.sectors[0].bytes.size())) : 0;
    for (size_t i : plan.order) {
        const gpt_sector_s& s = f.sectors[i];
        bool is_header = s.role == gpt_role_primary_header_c || s.role == gpt_role_backup_header_c;
        char why[200] = "";
        if (s.lba == 0) {
            snprintf(why, sizeof why, "is LBA 0, the Master Boot Record's place");
        } else if (is_table_of(chains.drive, s.lba)) {
            snprintf(why, sizeof why, "is a partition table sector of the drive's chain");
        } else if (is_table_of(chains.file, s.lba)) {
            snprintf(why, sizeof why, "is a partition table sector of the file's chain");
        } else if (is_header && has_own && own.my_lba != s.lba) {
            snprintf(why, sizeof why, "is not where its header says it lies (my LBA %llu)",
                     static_cast<unsigned long long>(own.my_lba));
        } else if (is_header && backup && has_own && has_primary &&
                   primary.alternate_lba != s.lba) {
            snprintf(why, sizeof why,
                     "is not where the primary header puts the backup (alternate LBA %llu)",
                     static_cast<unsigned long long>(primary.alternate_lba));
        } else if (!is_header && has_own &&
                   (s.index >= array_sectors || s.lba != own.entry_array_lba + s.index)) {
            if (array_sectors == 0)
                snprintf(why, sizeof why,
                         "is an entry array sector of a header whose array is empty");
            else
                snprintf(why, sizeof why,
                         "is not where its header puts the entry array's sector %u (the array at "
                         "LBAs %llu-%llu)",
                         static_cast<unsigned>(s.index),
                         static_cast<unsigned long long>(own.entry_array_lba),
                         static_cast<unsigned long long>(own.entry_array_lba + array_sectors - 1));
        } else if (has_own && s.lba >= own.first_usable_lba && s.lba <= own.last_usable_lba) {
            snprintf(why, sizeof why,
                     "lies inside its header's usable LBAs %llu-%llu, where the partitions are",
                     static_cast<unsigned long long>(own.first_usable_lba),
                     static_cast<unsigned long long>(own.last_usable_lba));
        }
        if (why[0] == '\0')
            continue;
        report_and_copy(
            "Error: sector=%llu (%s) %s; the %s GPT copy is NOT written to drive %02X.\n",
            static_cast<unsigned long long>(s.lba), gpt_role_name(s.role), why, plan.name,
            hex16(drive));
        return false;
    }
    return true;
}

// Before the question: each partition of the drive's MBR (a live entry, not the EEh one) that
// sectors of the copy lie inside, in one line each.
static void name_mbr_partitions_hit(int16_t drive, const file_gpt_s& f, const gpt_copy_plan_s& plan,
                                    const saved_sector_s* drive_chain) {
    if (drive_chain == nullptr || drive_chain->logical_sect != 0)
        return;
    for (int pnum = 0; pnum < 4; pnum++) {
        const partrec_s* prec = &drive_chain->table.part[pnum];
        uint64_t start = get_relative_sect(prec), size = get_number_of_sect(prec);
        if (all_zeros(prec) || prec->sys_ind == GPT_PROTECTIVE_TYPE || prec->sys_ind == 0 ||
            size == 0)
            continue;
        uint64_t end = start + size - 1;
        uint64_t first = 0, last = 0;
        size_t inside = 0;
        for (size_t i : plan.order) {
            uint64_t lba = f.sectors[i].lba;
            if (lba < start || lba > end)
                continue;
            if (inside == 0 || lba < first)
                first = lba;
            if (inside == 0 || lba > last)
                last = lba;
            inside++;
        }
        if (inside == 0)
            continue;
        report_and_copy(
            "Warning: %zu sector%s of the %s GPT copy (LBAs %llu-%llu) lie%s inside MBR partition "
            "%d of drive %02X (type %02Xh, LBAs %llu-%llu): writing %s overwrites that "
            "partition's data.\n",
            inside, inside == 1 ? "" : "s", plan.name, static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(last), inside == 1 ? "s" : "", pnum + 1, hex16(drive),
            prec->sys_ind, static_cast<unsigned long long>(start),
            static_cast<unsigned long long>(end), inside == 1 ? "it" : "them");
    }
}

// Before the write: each differing sector read again must still be what was shown. False,
// after saying which changed, when one did.
static bool copy_still_as_shown(const gpt_drive_s* reader, int16_t drive, const file_gpt_s& f,
                                const gpt_sectors_t& old, const gpt_copy_plan_s& plan) {
    std::vector<uint8_t> now;
    for (size_t i : plan.differ) {
        int16_t rc = read_gpt_sector(reader, f.sectors[i].lba, &now);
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
        bytes.resize(drive_sector_bytes(geometry), 0);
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

namespace {

// A copy of the file's GPT as a unit of the write-back: the file's sectors, the drive's at the
// same places as shown, and the copy's plan.
struct gpt_copy_unit_s {
    const file_gpt_s* f;
    const gpt_sectors_t* old;
    const gpt_copy_plan_s* plan;
};

}  // namespace

static bool gpt_copy_still_as_shown(const write_back_s& wb, const void* unit) {
    const gpt_copy_unit_s* u = static_cast<const gpt_copy_unit_s*>(unit);
    return copy_still_as_shown(&wb.gpt_drive.view, wb.drive, *u->f, *u->old, *u->plan);
}

static bool write_gpt_copy(const write_back_s& wb, const void* unit) {
    const gpt_copy_unit_s* u = static_cast<const gpt_copy_unit_s*>(unit);
    return write_copy(*wb.geometry, wb.drive, *u->f, *u->plan);
}

// One copy: shown, asked, written; in_place tells whether the drive holds it afterwards (it
// was identical, or written whole). False when the write-back must end.
static bool restore_copy(int16_t drive, const file_gpt_s& f, const gpt_sectors_t& old,
                         const gpt_copy_plan_s& plan, const chain_tables_s& chains,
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
    for (size_t i : plan.differ) show_sector(f, old, i, plan.entry_size);
    printf("%s", WRITE_BACK_DASHES);
    if (!copy_placed_right(drive, f, plan, chains)) {
        run_failed = true_c;
        press_enter_pause();
        return true;
    }
    name_mbr_partitions_hit(drive, f, plan, wb->drive_sectors);
    report_and_copy(
        "The %s GPT copy (%s) to be written on drive %02X: %zu of its %zu sectors %s.\n", plan.name,
        places.c_str(), hex16(drive), plan.differ.size(), total,
        plan.differ.size() == 1 ? "differs" : "differ");
    char question[200];
    snprintf(question, sizeof question,
             "Write the %s GPT copy to hard disk? (data WILL be written immediately if you say Y)",
             plan.name);
    gpt_copy_unit_s copy_unit = {&f, &old, &plan};
    write_unit_s unit = {gpt_copy_still_as_shown, write_gpt_copy, &copy_unit};
    return confirm_and_write(wb, question, unit, in_place);
}

bool restore_gpt_copies(write_back_s* wb) {
    const geometry_s& geometry = *wb->geometry;
    int16_t drive = wb->drive;
    const saved_sector_s* sectors = wb->sectors;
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
        run_failed = true_c;
        press_enter_pause();
        return true;
    }
    gpt_sectors_t old;
    size_t failed_at = 0;
    int16_t rc = read_gpt_places(&wb->gpt_drive.view, f, &old, &failed_at);
    if (rc != 0) {
        report_and_copy(
            "Error: sector=%llu (%s) could not be read from drive %02X, rc=%d; no GPT "
            "sector is written.\n",
            static_cast<unsigned long long>(f.sectors[failed_at].lba),
            gpt_role_name(f.sectors[failed_at].role), hex16(drive), rc);
        wb->gpt = nullptr;
        run_failed = true_c;
        press_enter_pause();
        return true;
    }
    warn_of_stale_crcs(f);
    // The backup copy first: while it is written the primary on the drive stays whole, and
    // while the primary is written the backup is.
    bool backup_in_place = false, primary_in_place = false;
    chain_tables_s chains = {table_lbas_of(sectors, nullptr),
                             table_lbas_of(wb->drive_sectors, wb->table_lbas)};
    if (!restore_copy(drive, f, old, plan_copy(f, old, true), chains, wb, &backup_in_place))
        return false;
    gpt_copy_plan_s primary = plan_copy(f, old, false);
    if (!backup_in_place && !primary.differ.empty())
        report_and_copy(
            "Warning: the file's backup GPT copy is not on drive %02X (it was not written); the "
            "primary copy written alone names a backup the drive does not hold as the file "
            "has it.\n",
            hex16(drive));
    return restore_copy(drive, f, old, primary, chains, wb, &primary_in_place);
}
