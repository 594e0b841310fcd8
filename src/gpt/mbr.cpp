// The Master Boot Record judged by the GPT's rules: protective, hybrid, or none in front of a
// GPT.
#include <cstring>
#include <string>
#include <vector>

#include "gpt.h"
#include "internal.h"

using gpt_internal::add_finding;
using gpt_internal::ull;

namespace {

// The sectors a protective entry covers: the drive after LBA 0, or FFFFFFFFh when that is more.
uint64_t protective_size(const gpt_drive_s* drive) {
    // LBA 0 is the MBR itself, so a drive of 1000 sectors gives 999. The test for zero keeps the
    // unsigned subtraction from wrapping to a huge count.
    uint64_t after_mbr = drive->sector_count > 0 ? drive->sector_count - 1 : 0;
    // The MBR's size field has 32 bits, so anything larger is capped at the field's highest value.
    return after_mbr > 0xFFFFFFFFull ? 0xFFFFFFFFull : after_mbr;
}

// The checks of the EEh entry in slot.
void check_protective_entry(const gpt_drive_s* drive, const partrec_s* p, int slot,
                            boolean_t hybrid, gpt_findings_t* findings) {
    uint32_t start = get_relative_sect(p), size = get_number_of_sect(p);
    if (start != 1)
        add_finding(findings, "mbr.protective_start", gpt_error_c,
                    "the MBR's EEh entry (slot %d) begins at LBA %lu, not at LBA 1 where the GPT "
                    "header lies",
                    slot + 1, static_cast<unsigned long>(start));
    // Size and slot are judged only where the EEh entry stands alone; beside other entries it need
    // not cover the whole drive, nor sit in the first slot.
    if (!hybrid) {
        uint64_t want = protective_size(drive);
        // FFFFFFFFh is accepted whatever the drive's size. With size_not_reported set,
        // sector_count reaches only as far as the CHS geometry, so no size finding may rest on it.
        if (size != want && size != 0xFFFFFFFFu && !drive->size_not_reported) {
            // Widened to 64 bits because start plus size can pass 32 bits. An empty entry ends
            // where it starts, as subtracting 1 from a zero size would give a false end.
            uint64_t end = size > 0 ? static_cast<uint64_t>(start) + size - 1 : start;
            // Reaching past the drive is an error, falling short only a warning. On a drive of
            // 1000 sectors, 999 are wanted: a size of 1200 is the error, 500 the warning.
            if (size > want)
                add_finding(findings, "mbr.protective_too_large", gpt_error_c,
                            "the MBR's EEh entry covers %lu sectors (LBAs %lu-%llu), more than "
                            "the drive's %llu after the MBR",
                            static_cast<unsigned long>(size), static_cast<unsigned long>(start),
                            ull(end), ull(drive->sector_count - 1));
            else
                add_finding(findings, "mbr.protective_size", gpt_warning_c,
                            "the MBR's EEh entry covers %lu sectors (LBAs %lu-%llu), not the "
                            "drive's %llu after the MBR",
                            static_cast<unsigned long>(size), static_cast<unsigned long>(start),
                            ull(end), ull(want));
        }
        if (slot != 0)
            add_finding(findings, "mbr.protective_slot", gpt_note_c,
                        "the MBR's EEh entry is in slot %d, not in slot 1", slot + 1);
    }
    if (p->boot_ind != 0)
        add_finding(findings, "mbr.protective_active", gpt_note_c,
                    "the MBR's EEh entry has the boot indicator %02Xh (UEFI wants 00h; some "
                    "BIOSes boot only from an active entry)",
                    static_cast<unsigned>(p->boot_ind));
}

// Each entry of the MBR other than EEh (and, for a stale GPT, other than an extended
// partition, whose logical partitions are not compared) against the GPT partition with the
// same first LBA and size; a difference has the severity given.
void compare_with_gpt(const parttable_s* table, const gpt_disk_s* disk, bool stale,
                      gpt_severity_t differs, gpt_mbr_judgement_s* judgement) {
    gpt_findings_t* findings = &judgement->findings;
    for (int slot = 0; slot < 4; slot++) {
        const partrec_s* p = &table->part[slot];
        // Only a slot whose bytes are all zero counts as empty here; one with type 0 but other
        // bytes set is still compared, unless the GPT is stale.
        if (p->sys_ind == GPT_PROTECTIVE_TYPE || all_zeros(p))
            continue;
        if (stale && (p->sys_ind == 0 || is_extd_type(p->sys_ind)))
            continue;
        // Held in 64 bits so that the end of an entry near the 32-bit limit does not wrap and
        // compares directly with the GPT's LBAs.
        uint64_t start = get_relative_sect(p), size = get_number_of_sect(p);
        uint64_t end = size > 0 ? start + size - 1 : start;
        // Near misses, kept for the wording of the finding when no partition matches exactly: the
        // first one sharing the start, and the first one sharing the end.
        const gpt_entry_s* same_start = nullptr;
        const gpt_entry_s* same_end = nullptr;
        for (const gpt_entry_s& e : disk->entries) {
            // A GPT entry that ends before it begins counts as size 0 instead of a wrapped,
            // enormous size.
            uint64_t e_size = e.last_lba >= e.first_lba ? e.last_lba - e.first_lba + 1 : 0;
            // Both start and size must agree. The first such partition in array order wins and
            // ends the search; near misses noted before it no longer matter, since the match is
            // tested first below.
            if (e.first_lba == start && e_size == size) {
                judgement->matched_partition[slot] = static_cast<int16_t>(e.number);
                break;
            }
            if (e.first_lba == start && same_start == nullptr)
                same_start = &e;
            // For an MBR entry of size 0, end is merely its start, so comparing it would pair the
            // entry with an unrelated partition that happens to end there.
            if (size > 0 && e.last_lba == end && same_end == nullptr)
                same_end = &e;
        }
        char entry[96];
        snprintf(entry, sizeof entry, "MBR entry %d (type %02Xh, LBAs %llu-%llu, %llu sectors)",
                 slot + 1, static_cast<unsigned>(p->sys_ind), ull(start), ull(end), ull(size));
        // Best explanation first. An MBR entry over LBAs 2048-12287 differs in size from a GPT
        // partition at 2048-10239 (10240 sectors against 8192), but in its first LBA from one at
        // 4096-12287.
        if (judgement->matched_partition[slot] != 0)
            add_finding(findings, "mbr.hybrid_matches", gpt_good_c, "%s matches GPT partition %d",
                        entry, judgement->matched_partition[slot]);
        else if (same_start != nullptr)
            add_finding(findings, "mbr.hybrid_size_differs", differs,
                        "%s differs from GPT partition %u in its size: the GPT's is %llu sectors "
                        "(LBAs %llu-%llu)",
                        entry, static_cast<unsigned>(same_start->number),
                        ull(same_start->last_lba - same_start->first_lba + 1),
                        ull(same_start->first_lba), ull(same_start->last_lba));
        else if (same_end != nullptr)
            add_finding(findings, "mbr.hybrid_start_differs", differs,
                        "%s differs from GPT partition %u in its first LBA: the GPT's is %llu "
                        "(LBAs %llu-%llu)",
                        entry, static_cast<unsigned>(same_end->number), ull(same_end->first_lba),
                        ull(same_end->first_lba), ull(same_end->last_lba));
        else
            add_finding(findings, "mbr.hybrid_unmatched", differs, "%s matches no GPT partition",
                        entry);
    }
}

// The GPT's sectors as first and last LBA: the primary header and array, the backup array
// and header, where the copies were read (none for a copy without a signature).
struct span_s {
    // Points to a string literal from gpt_spans, so a span owns nothing and can be copied freely.
    const char* whose;
    uint64_t first, last;
};

// Gives one span per copy, running from the lowest to the highest LBA of its header and array, so
// any sectors between the two are counted in as well.
std::vector<span_s> gpt_spans(const gpt_disk_s* disk, uint32_t sector_bytes) {
    std::vector<span_s> spans;
    const gpt_copy_s* copies[2] = {&disk->primary, &disk->backup};
    const char* names[2] = {"primary", "backup"};
    for (int i = 0; i < 2; i++) {
        const gpt_copy_s* c = copies[i];
        // The order matters: the header's fields are valid only once its read has succeeded, so
        // has_signature is looked at last.
        if (!c->tried || c->header_status != 0 || !c->header.has_signature)
            continue;
        uint64_t first = c->lba, last = c->lba;
        if (c->array_tried) {
            uint64_t a_first = c->header.entry_array_lba;
            uint64_t a_last = gpt_internal::array_last_lba(&c->header, sector_bytes);
            // The array may lie on either side of its header, so both ends are adjusted. A primary
            // header at 1 with its array at 2-33 gives 1-33; a backup header at 999 with its array
            // at 967-998 gives 967-999.
            first = a_first < first ? a_first : first;
            last = a_last > last ? a_last : last;
        }
        spans.push_back({names[i], first, last});
    }
    return spans;
}

// An MBR with partitions and no EEh entry over a GPT: the MBR is the table the systems read,
// and the GPT is left from an earlier layout. Says where it lies and which MBR partitions hold
// its sectors, then compares the two tables partition by partition.
void judge_stale_gpt(const parttable_s* table, const gpt_disk_s* disk, const gpt_drive_s* drive,
                     gpt_mbr_judgement_s* judgement) {
    std::vector<span_s> spans = gpt_spans(disk, drive->sector_bytes);
    std::string where;
    for (const span_s& s : spans) {
        if (!where.empty())
            where += " and ";
        // A span that contains LBA 1 is named by that place; any other is named by the LBA of the
        // backup's header, not by the span's first sector, which may belong to the array.
        if (s.first == 1 || (s.first <= 1 && s.last >= 1))
            where += "at LBA 1";
        else
            where += gpt_internal::printed("at the end (LBA %llu)", ull(disk->backup.lba));
    }
    std::string held;
    for (int slot = 0; slot < 4; slot++) {
        const partrec_s* p = &table->part[slot];
        // Entries without sectors are dropped before the last LBA is computed, because first + 0 -
        // 1 would lie before the start, or wrap when the start is 0.
        if (all_zeros(p) || p->sys_ind == 0 || get_number_of_sect(p) == 0)
            continue;
        uint64_t first = get_relative_sect(p), last = first + get_number_of_sect(p) - 1;
        for (const span_s& s : spans) {
            if (s.first > last || s.last < first)
                continue;
            // The overlap runs from the later start to the earlier end: a span of 1-33 and a
            // partition of 10-500 share LBAs 10-33.
            uint64_t from = s.first > first ? s.first : first;
            uint64_t to = s.last < last ? s.last : last;
            held += gpt_internal::printed(
                "; MBR partition %d holds its %s's sectors (LBAs "
                "%llu-%llu)",
                slot + 1, s.whose, ull(from), ull(to));
        }
    }
    add_finding(&judgement->findings, "mbr.earlier_gpt", gpt_warning_c,
                "a GPT from an earlier layout lies %s; the MBR's partitions are live (an MBR "
                "without an EEh entry is the table that Linux, UEFI firmware and Windows "
                "read)%s",
                where.c_str(), held.c_str());
    // Without a chosen copy there are no GPT entries to compare with, and each MBR partition would
    // be reported as unmatched.
    if (disk->source == gpt_source_none_c)
        return;
    // Must come before the loop below, which reads the matched_partition values filled in here.
    compare_with_gpt(table, disk, true, gpt_warning_c, judgement);
    // The GPT's partitions that no MBR entry names (nor an extended partition holds).
    for (const gpt_entry_s& e : disk->entries) {
        bool named = false;
        for (int slot = 0; slot < 4; slot++) {
            const partrec_s* p = &table->part[slot];
            if (all_zeros(p) || p->sys_ind == 0)
                continue;
            uint64_t first = get_relative_sect(p), size = get_number_of_sect(p);
            uint64_t last = size > 0 ? first + size - 1 : first;
            // Sharing only a first or last LBA is enough to count as named: for an ordinary entry,
            // compare_with_gpt has already dealt with that pair. For an extended partition, lying
            // wholly inside it is also enough, since its logical partitions are not looked up.
            if (judgement->matched_partition[slot] == static_cast<int16_t>(e.number) ||
                (is_extd_type(p->sys_ind) && e.first_lba >= first && e.last_lba <= last) ||
                e.first_lba == first || (size > 0 && e.last_lba == last))
                named = true;
        }
        if (!named)
            add_finding(&judgement->findings, "mbr.gpt_partition_unlisted", gpt_warning_c,
                        "GPT partition %u (LBAs %llu-%llu, name \"%s\") is in no MBR entry",
                        static_cast<unsigned>(e.number), ull(e.first_lba), ull(e.last_lba),
                        gpt_name_utf8(&e).c_str());
    }
}

}  // namespace

// Several EEh entries with nothing beside them still count as protective; judge_mbr_by_gpt reports
// the surplus separately. A slot with type 0 but other bytes set counts as an entry of another
// type and makes the MBR hybrid.
gpt_mbr_kind_t gpt_mbr_kind(const parttable_s* mbr) {
    int protective = 0, others = 0;
    for (const partrec_s& p : mbr->part) {
        if (p.sys_ind == GPT_PROTECTIVE_TYPE)
            protective++;
        else if (!all_zeros(&p))
            others++;
    }
    if (protective == 0)
        return gpt_mbr_no_EE_c;
    return others == 0 ? gpt_mbr_protective_c : gpt_mbr_hybrid_c;
}

// Takes one of two paths by kind. Without an EEh entry the MBR is either live over an old GPT,
// wiped, or of no concern to the GPT, and the function returns early. With one, the signature and
// each EEh entry are checked, and only a hybrid goes on to the overlap and matching checks.
void judge_mbr_by_gpt(const uint8_t* mbr_sector, const gpt_drive_s* drive, const gpt_disk_s* disk,
                      gpt_mbr_judgement_s* judgement) {
    judgement->findings.clear();
    // compare_with_gpt writes a slot only when it finds a match and reads 0 as none, so values
    // left from an earlier use of the record would pass for matches.
    memset(judgement->matched_partition, 0, sizeof judgement->matched_partition);
    parttable_s table;
    // Copied into a local record, so the sector buffer needs no particular alignment and is not
    // changed.
    memcpy(&table, mbr_sector + PARTTABLE_OFFSET, sizeof table);
    judgement->kind = gpt_mbr_kind(&table);
    gpt_findings_t* findings = &judgement->findings;
    uint16_t signature = get_signature(&table);

    if (judgement->kind == gpt_mbr_no_EE_c) {
        bool empty = true;
        for (const partrec_s& p : table.part) empty = empty && all_zeros(&p);
        // The second test reaches the same judgement when the stale flag is not set: entries, a
        // good signature and a GPT header at LBA 1 together are enough.
        if (disk->stale || (!empty && signature == 0xAA55 && disk->primary.header.has_signature)) {
            judge_stale_gpt(&table, disk, drive, judgement);
            return;
        }
        // An ordinary DOS disk, with no GPT header at either place, leaves here without a finding.
        if (!disk->primary.header.has_signature && !disk->orphaned_backup)
            return;
        // Entries under a missing AA55h signature count as wiped too, and the signature is then
        // given as the reason, even if the slots are empty as well.
        if (empty || signature != 0xAA55)
            add_finding(findings, "mbr.protective_wiped", gpt_warning_c,
                        "the MBR holds no partition table (%s), but a GPT header lies at %s: "
                        "the protective MBR was wiped",
                        signature != 0xAA55 ? "no AA55h signature" : "no entries",
                        disk->primary.header.has_signature ? "LBA 1"
                                                           : "the drive's last sector (a backup)");
        return;
    }
    // A bad signature does not end the judgement: the EEh entry was found, so the entries are
    // still checked.
    if (signature != 0xAA55)
        add_finding(findings, "mbr.signature", gpt_error_c,
                    "the MBR's signature is %04Xh, not AA55h", static_cast<unsigned>(signature));

    int protective_entries = 0;
    for (int slot = 0; slot < 4; slot++) {
        if (table.part[slot].sys_ind != GPT_PROTECTIVE_TYPE)
            continue;
        protective_entries++;
        check_protective_entry(drive, &table.part[slot], slot,
                               to_boolean(judgement->kind == gpt_mbr_hybrid_c), findings);
    }
    if (protective_entries > 1)
        add_finding(findings, "mbr.several_protective", gpt_warning_c,
                    "the MBR has %d EEh entries; it should have one", protective_entries);
    if (judgement->kind != gpt_mbr_hybrid_c)
        return;

    // The entries beside the EEh entry must not overlap each other.
    for (int a = 0; a < 4; a++) {
        // Starting at a + 1 visits each pair of slots once and never sets an entry against itself.
        for (int b = a + 1; b < 4; b++) {
            const partrec_s* pa = &table.part[a];
            const partrec_s* pb = &table.part[b];
            if (pa->sys_ind == GPT_PROTECTIVE_TYPE || pb->sys_ind == GPT_PROTECTIVE_TYPE ||
                all_zeros(pa) || all_zeros(pb) || get_number_of_sect(pa) == 0 ||
                get_number_of_sect(pb) == 0)
                continue;
            uint64_t a_first = get_relative_sect(pa), b_first = get_relative_sect(pb);
            uint64_t a_last = a_first + get_number_of_sect(pa) - 1;
            uint64_t b_last = b_first + get_number_of_sect(pb) - 1;
            // Both ends are inclusive, so neighbours such as 2048-4095 and 4096-8191 do not
            // overlap, while sharing even one LBA does.
            if (a_first <= b_last && b_first <= a_last)
                add_finding(findings, "mbr.entries_overlap", gpt_error_c,
                            "MBR entries %d (LBAs %llu-%llu) and %d (LBAs %llu-%llu) overlap",
                            a + 1, ull(a_first), ull(a_last), b + 1, ull(b_first), ull(b_last));
        }
    }

    // Here a mismatch is an error, because both tables describe the disk at once; judge_stale_gpt
    // passes a warning for the same differences.
    compare_with_gpt(&table, disk, false, gpt_error_c, judgement);
}
