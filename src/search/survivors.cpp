// What survives without a scan: the MBR's entries (read even without their signature, which
// wipefs alone erases), the EBRs the chain still reaches, and a GPT whose headers lost their
// signature but whose CRCs still match with "EFI PART" put back, or whose backup alone is left.
#include <algorithm>
#include <cstring>

#include "gpt/gpt.h"
#include "search/internal.h"

namespace search {

// Collects the partitions that structures at known places still describe, before any scan. The MBR
// is read first, because its extended entry gives follow_chain its start, and its protective entry
// and boot code serve read_gpt. All of them report through the shared state_s: candidates, EBRs,
// the LBAs of lost EBRs, notes and, where one is usable, the GPT's sectors. An unusable structure
// is normally noted and passed over, so that the next one still gets its turn.
static const char GPT_SIGNATURE[] = "EFI PART";
// Limits how many tables follow_chain reads; reaching it ends the walk without a note.
static const int CHAIN_TABLES_MAX = 16999;

// Widened to 64 bits, so that adding a start and a size cannot wrap at 32 bits.
static uint64_t entry_start(const partrec_s* p) {
    return get_relative_sect(p);
}
static uint64_t entry_sectors(const partrec_s* p) {
    return get_number_of_sect(p);
}

// All 16 bytes count, not just the type: an entry of type 0 with leftovers in its other fields is
// not a zero entry.
static bool zero_entry(const partrec_s* p) {
    static const uint8_t zero[16] = {};
    return memcmp(p, zero, sizeof zero) == 0;
}

// Accepts a sector as an EBR only if the whole table has the right shape, since AA55h alone also
// ends MBRs and boot sectors. The logical drive counts from this EBR, the link from the start of
// the extended partition. *ebr is written only on success.
bool decode_ebr(const uint8_t* sector, uint64_t lba, uint64_t ext_start, uint64_t sector_count,
                ebr_s* ebr) {
    const parttable_s* t = reinterpret_cast<const parttable_s*>(sector + PARTTABLE_OFFSET);
    if (get_signature(t) != 0xAA55 || !zero_entry(&t->part[2]) || !zero_entry(&t->part[3]))
        return false;
    const partrec_s* logical = &t->part[0];
    const partrec_s* link = &t->part[1];
    // The first entry must describe an ordinary partition: no empty, extended or protective type,
    // and a boot flag of 00h or 80h.
    if (logical->sys_ind == 0 || is_extd_type(logical->sys_ind) ||
        logical->sys_ind == GPT_PROTECTIVE_TYPE ||
        (logical->boot_ind != 0 && logical->boot_ind != 0x80))
        return false;
    // A drive that ends exactly on the last sector passes, because the sum below is the first LBA
    // after it.
    uint64_t rel = entry_start(logical), size = entry_sectors(logical);
    // A logical drive begins a little after its EBR: a track, 1 MiB, rarely more.
    if (rel == 0 || rel > 16384 || size == 0 || lba + rel + size > sector_count)
        return false;
    // The link is either wholly zero, which ends the chain, or an extended type with a nonzero
    // start; a start of 0 would lead back to the first EBR.
    if (!zero_entry(link) && (!is_extd_type(link->sys_ind) || entry_start(link) == 0))
        return false;
    memcpy(ebr->bytes, sector, 512);
    ebr->lba = lba;
    ebr->logical_start = lba + rel;
    ebr->logical_sectors = size;
    ebr->logical_type = logical->sys_ind;
    // With ext_start 2048, an EBR at 206848 and a logical start field of 2048, the drive begins at
    // 208896; a link field of 409600 leads to 411648. Zero marks the end of the chain.
    ebr->next_lba = zero_entry(link) ? 0 : ext_start + entry_start(link);
    return true;
}

// The MBR's entries, taken as they are even when the signature is gone.
static void read_mbr(state_s* s) {
    // The buffer holds a full sector of the drive, which may exceed 512 bytes; only the first 512
    // are kept.
    std::vector<uint8_t> sector(s->d.sector_bytes);
    // After a failed read ext_start stays unset, so follow_chain does nothing, while read_gpt
    // still tries the headers.
    if (!read_sectors(&s->d, 0, 1, sector.data())) {
        s->notes.push_back("The MBR (LBA 0) could not be read.");
        return;
    }
    memcpy(s->mbr, sector.data(), 512);
    s->mbr_read = true;
    const parttable_s* t = reinterpret_cast<const parttable_s*>(s->mbr + PARTTABLE_OFFSET);
    s->mbr_signed = get_signature(t) == 0xAA55;
    int used = 0;
    for (int slot = 0; slot < 4; slot++) {
        const partrec_s* p = &t->part[slot];
        if (p->sys_ind == 0 || entry_sectors(p) == 0)
            continue;
        used++;
        uint64_t start = entry_start(p), size = entry_sectors(p);
        // Tested before the range check and never made a candidate: it only says that a GPT is
        // expected, whose own entries give the partitions.
        if (p->sys_ind == GPT_PROTECTIVE_TYPE) {
            s->has_protective = true;
            continue;
        }
        if (start == 0 || start >= s->d.sector_count) {
            s->notes.push_back(
                format("MBR entry %d (type %02Xh) begins at LBA %llu, which is not "
                       "on the drive; it is not taken.",
                       slot + 1, p->sys_ind, static_cast<unsigned long long>(start)));
            continue;
        }
        if (is_extd_type(p->sys_ind)) {
            // Only the first extended entry is followed. It is kept in the state and not added as
            // a candidate here.
            if (!s->ext_start) {
                s->ext_start = start;
                s->ext_sectors = size;
                s->ext_slot = slot;
            }
            continue;
        }
        search_candidate_s c;
        c.start = start;
        c.sectors = size;
        c.role = search_role::primary;
        // The slot is stored from 0, while the texts count entries from 1.
        c.mbr_slot = slot;
        c.mbr_type = p->sys_ind;
        c.in_table = true;
        c.evidence = format("MBR entry %d", slot + 1);
        c.size_source = format("MBR entry %d's size field = %llu", slot + 1,
                               static_cast<unsigned long long>(size));
        s->candidates.push_back(c);
    }
    if (!s->mbr_signed && used > 0)
        s->notes.push_back(
            "The MBR has lost its AA55h signature, but its entries are there; they are taken "
            "as they are.");
    else if (used == 0)
        s->notes.push_back("The MBR holds no partition entry.");
}

// The chain from the MBR's extended entry, as far as it still reaches.
static void follow_chain(state_s* s) {
    if (!s->ext_start)
        return;
    // ext_end is the first sector after the extended partition, so a link equal to it is already
    // outside.
    uint64_t ext = *s->ext_start, ext_end = ext + s->ext_sectors;
    uint64_t lba = ext;
    std::vector<uint8_t> sector(s->d.sector_bytes);
    for (int n = 0; n < CHAIN_TABLES_MAX; n++) {
        ebr_s ebr;
        // An unreadable sector and one that is no EBR are treated alike: the LBA is remembered as
        // missing, and the tables behind it cannot be reached from here.
        if (!read_sectors(&s->d, lba, 1, sector.data()) ||
            !decode_ebr(sector.data(), lba, ext, s->d.sector_count, &ebr)) {
            s->missing_ebrs.push_back(lba);
            s->notes.push_back(
                format("The chain's link names LBA %llu, which holds no EBR: it "
                       "was lost.",
                       static_cast<unsigned long long>(lba)));
            return;
        }
        ebr.reached = true;
        s->ebrs.push_back(ebr);
        if (ebr.next_lba == 0)
            return;
        // Links must rise, so a damaged one cannot send the walk round in a circle. The EBR
        // holding the bad link has already been kept, since its logical drive is still valid.
        if (ebr.next_lba <= lba || ebr.next_lba >= ext_end) {
            s->notes.push_back(
                format("The EBR at LBA %llu links to LBA %llu, outside the "
                       "extended partition or not above it; the chain ends there.",
                       static_cast<unsigned long long>(lba),
                       static_cast<unsigned long long>(ebr.next_lba)));
            return;
        }
        lba = ebr.next_lba;
    }
}

// ---- The GPT ----------------------------------------------------------------------------

// The drive as the GPT's reader sees it during the search: a header whose signature was
// erased is handed over with it put back, where its CRC then matches and it names its own LBA.
struct gpt_view_s {
    state_s* s;
    uint64_t last_lba;               // where the backup header is looked for
    std::vector<uint64_t> restored;  // the headers whose signature was put back
};

// Returns true only when it changed the sector; false means either that the signature was there or
// that the header did not pass.
static bool restore_signature(uint8_t* sector, uint32_t sector_bytes, uint64_t lba) {
    if (memcmp(sector, GPT_SIGNATURE, 8) == 0)
        return false;
    // The trial runs on a copy, so a sector that fails stays exactly as it was read.
    std::vector<uint8_t> copy(sector, sector + sector_bytes);
    memcpy(copy.data(), GPT_SIGNATURE, 8);
    gpt_header_s h;
    decode_gpt_header(copy.data(), sector_bytes, lba, &h);
    // The CRC covers the signature too, so a match shows the rest of the header is intact. The LBA
    // test rejects a valid header that belongs elsewhere, such as a backup copied to LBA 1.
    if (!h.header_crc_computed || h.computed_header_crc32 != h.header_crc32 || h.my_lba != lba)
        return false;
    memcpy(sector, GPT_SIGNATURE, 8);
    return true;
}

static int16_t gpt_view_read(void* ctx, uint64_t lba, uint16_t count, uint8_t* buffer) {
    gpt_view_s* v = static_cast<gpt_view_s*>(ctx);
    drive_s* d = &v->s->d;
    if (!read_sectors(d, lba, count, buffer))
        return 0x04;
    for (uint16_t i = 0; i < count; i++) {
        uint64_t at = lba + i;
        // One read may span many sectors; only the two header places are candidates for mending,
        // so entry arrays pass through unchanged.
        if (at != 1 && at != v->last_lba)
            continue;
        // Each read of a damaged header is mended again, but its LBA is recorded once, so it gets
        // one note.
        if (restore_signature(buffer + static_cast<size_t>(i) * d->sector_bytes, d->sector_bytes,
                              at) &&
            std::find(v->restored.begin(), v->restored.end(), at) == v->restored.end())
            v->restored.push_back(at);
    }
    return 0;
}

// A protective MBR for a GPT whose MBR is gone: the drive's boot code and disk signature
// kept, one EEh entry over the drive.
void make_protective_mbr(const state_s* s, uint8_t* mbr) {
    // Only the 64 bytes of the four entries are cleared. The signature bytes stay as they were;
    // read_gpt sets them afterwards.
    memcpy(mbr, s->mbr, 512);
    memset(mbr + PARTTABLE_OFFSET, 0, 64);
    parttable_s* t = reinterpret_cast<parttable_s*>(mbr + PARTTABLE_OFFSET);
    partrec_s* p = &t->part[0];
    // The start is LBA 1 as cylinder 0, head 0, sector 2; the end is the usual filler for an
    // address beyond what these fields can hold.
    p->s = {0x00, 0x02, 0x00};
    p->sys_ind = GPT_PROTECTIVE_TYPE;
    p->e = {0xFF, 0xFF, 0xFF};
    // LBA 0 is not covered: 1000 sectors give a size of 999. The field has 32 bits, so larger
    // drives get FFFFFFFFh.
    uint64_t size = s->d.sector_count - 1;
    put_le32(p->relative_sect, 1);
    put_le32(p->number_of_sect, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
}

static void read_gpt(state_s* s) {
    gpt_view_s view{s, s->d.sector_count - 1, {}};
    gpt_drive_s drive = gpt_drive_s();
    drive.size_not_reported = to_boolean(!drive_size_reported(*s->d.geometry));
    drive.read_sectors = gpt_view_read;
    drive.ctx = &view;
    drive.sector_bytes = s->d.sector_bytes;
    drive.sector_count = s->d.sector_count;
    gpt_disk_s disk;
    examine_gpt(&drive, true_c, &disk);
    // A disk enlarged after it was partitioned keeps its backup where the protective entry's
    // size ends: the GPT is read as the disk it was made on.
    const parttable_s* mt = reinterpret_cast<const parttable_s*>(s->mbr + PARTTABLE_OFFSET);
    for (int slot = 0; slot < 4 && disk.source == gpt_source_none_c; slot++) {
        const partrec_s* p = &mt->part[slot];
        // A start of 1 and a size of 999 give 999, the last sector of a 1000-sector disk. An empty
        // slot wraps around here, but the type test below discards it.
        uint64_t end = entry_start(p) + entry_sectors(p) - 1;
        // A size of FFFFFFFFh may be just the cap and names no real end. An end on the drive's
        // last sector was tried already, and one beyond it cannot be read.
        if (p->sys_ind != GPT_PROTECTIVE_TYPE || entry_sectors(p) == 0xFFFFFFFFu ||
            end + 1 >= s->d.sector_count)
            continue;
        // Both values change together, so that the view mends the header at the same place where
        // the smaller disk ends. They stay in force for repair_gpt below, which therefore works on
        // the old size.
        view.last_lba = end;
        drive.sector_count = end + 1;
        examine_gpt(&drive, true_c, &disk);
        if (disk.source != gpt_source_none_c)
            s->notes.push_back(format(
                "The backup GPT lies where the protective entry's size points, LBA %llu, not at "
                "the drive's last sector %llu: the disk was enlarged after it was partitioned; "
                "the GPT is restored where it was (-F moves the backup to the end afterwards).",
                static_cast<unsigned long long>(end),
                static_cast<unsigned long long>(s->d.sector_count - 1)));
    }
    if (disk.source == gpt_source_none_c) {
        if (s->has_protective)
            s->notes.push_back(
                "The MBR has a protective EEh entry, but neither GPT header can be used, even "
                "with its signature put back.");
        return;
    }
    for (uint64_t lba : view.restored)
        s->notes.push_back(
            format("The GPT header at LBA %llu had lost its \"EFI PART\" signature; "
                   "with it put back, its CRC matches: it is taken.",
                   static_cast<unsigned long long>(lba)));
    s->notes.push_back(format("GPT: %s", disk.reason.c_str()));
    uint8_t mbr[512];
    if (s->has_protective) {
        memcpy(mbr, s->mbr, 512);
    } else {
        make_protective_mbr(s, mbr);
        s->notes.push_back(
            "The MBR holds no EEh entry: a protective MBR is proposed (the boot "
            "code and disk signature kept).");
    }
    // Set in both cases, because a surviving MBR may have lost its signature too, and before
    // repair_gpt is handed the sector.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    gpt_repair_s r;
    gpt_repair_options_s options = gpt_repair_options_s();
    // On failure only the notes remain: no GPT sectors are stored, and the entries do not become
    // candidates.
    if (!repair_gpt(&drive, &disk, mbr, &options, &r)) {
        for (const std::string& line : r.lines) s->notes.push_back("GPT: " + line);
        return;
    }
    for (const std::string& line : r.lines)
        if (line != "(GPT did not require repair)")
            s->notes.push_back("GPT: " + line);
    s->gpt = r.sectors;
    // The MBR that the repair changed takes precedence; otherwise the one prepared above is kept.
    memcpy(s->gpt_mbr, r.mbr_changed ? r.mbr : mbr, 512);
    s->gpt_found = true;
    s->gpt_entries = disk.entries;
    for (const gpt_entry_s& e : disk.entries) {
        search_candidate_s c;
        c.start = e.first_lba;
        // Both ends are inclusive: 2048 to 206847 is 204800 sectors. A reversed range gives 0
        // instead of wrapping to a huge number.
        c.sectors = e.last_lba >= e.first_lba ? e.last_lba - e.first_lba + 1 : 0;
        c.role = search_role::gpt_partition;
        // A GUID's text has 36 characters, plus the terminating zero.
        char guid[37];
        format_gpt_guid(&e.type_guid, guid);
        c.gpt_type = guid;
        c.name = gpt_type_name_of(&e.type_guid);
        c.in_table = true;
        c.evidence = format("GPT entry %u", e.number);
        c.size_source = format("GPT entry %u's first and last LBA", e.number);
        s->candidates.push_back(c);
    }
}

// MBR candidates come before GPT ones in the list; the chain adds only EBRs to the state, no
// candidates.
void read_survivors(state_s* s) {
    read_mbr(s);
    follow_chain(s);
    read_gpt(s);
}

}  // namespace search
