// The proposal built from the resolved candidates. An MBR disk: the MBR's surviving entries as
// they were and the other primaries in its free slots, the logical drives in their chain with
// every surviving EBR kept in place and only the missing ones made anew, at the place a link
// still names or at the spacing the others use; the boot code and the disk signature kept, no
// entry made active. A GPT disk: the surviving GPT, restored.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "gptlib/gptlib.h"
#include "search/internal.h"

namespace search {

// Converts an LBA to the packed C/H/S triple of a partition entry. Positions past cylinder 1023,
// and a geometry that gives no sectors per cylinder, get the placeholder of cylinder 1023 with the
// highest head and sector, so calc_T_H_S is not asked for a value that ten bits can't hold.
static void encode_chs(const geometry_s& g, uint64_t lba, H_S_C_s* t) {
    uint32_t spc = sect_per_cyl(g);
    uint16_t track, head, sect;
    if (spc == 0 || lba / spc > 1023) {
        track = 1023;
        head = static_cast<uint16_t>(g.int13h8_maxhead);
        sect = static_cast<uint16_t>(g.int13h8_maxsector);
    } else {
        calc_T_H_S(g, static_cast<uint32_t>(lba), &track, &head, &sect);
    }
    t->head = static_cast<uint8_t>(head);
    // The top two bits of the ten-bit cylinder share a byte with the six-bit sector. For
    // 1023/254/63 the sector byte becomes C0h | 3Fh = FFh, and the cylinder byte keeps the low
    // eight bits, FFh.
    t->sector = static_cast<uint8_t>(((track >> 2) & 0xC0) | (sect & 0x3F));
    t->cyl = static_cast<uint8_t>(track);
}

// Fills one table entry from absolute LBAs. base is what the stored start is counted from: 0 for
// an MBR entry, the EBR's own LBA for a logical drive, the extended partition's start for a link.
// It must not exceed start, and sectors must be at least 1, since the end triple is taken from
// start + sectors - 1.
static void make_entry(const geometry_s& g, partrec_s* p, uint8_t type, uint64_t base,
                       uint64_t start, uint64_t sectors) {
    // Clearing the entry first also zeroes the boot flag, so an entry made here is not active.
    memset(p, 0, sizeof *p);
    p->sys_ind = type;
    encode_chs(g, start, &p->s);
    encode_chs(g, start + sectors - 1, &p->e);
    put_le32(p->relative_sect, static_cast<uint32_t>(start - base));
    put_le32(p->number_of_sect, static_cast<uint32_t>(sectors));
}

// Returns a view into the caller's buffer, not a copy: writes through it change the sector that is
// saved later.
static parttable_s* table_of(uint8_t* sector) {
    return reinterpret_cast<parttable_s*>(sector + PARTTABLE_OFFSET);
}

// Builds the one-line description of an entry, for MBR slots and for entry 1 of an EBR alike. slot
// counts from 0 and is printed from 1. The printed end LBA is inclusive.
static std::string entry_commentary(int slot, const search_candidate_s& c, uint32_t sb) {
    std::string line =
        format("; entry %d (%03X): %s%s at LBAs %llu-%llu (%s), type %02Xh", slot + 1,
               PARTTABLE_OFFSET + 16 * slot, c.role == search_role::logical ? "logical drive " : "",
               c.name.empty() ? "?" : c.name.c_str(), static_cast<unsigned long long>(c.start),
               static_cast<unsigned long long>(c.start + c.sectors - 1),
               size_text(c.sectors, sb).c_str(), c.mbr_type);
    return line;
}

static void add_details(std::vector<std::string>* lines, const search_candidate_s& c) {
    lines->push_back(";     evidence: " + c.evidence);
    lines->push_back(";     size from: " + c.size_source);
    for (const std::string& a : c.alternatives) lines->push_back(";     alternative: " + a);
}

// The spacing between an EBR and its logical drive that the surviving EBRs use, or none.
static uint64_t usual_gap(const state_s* s) {
    // The map runs in ascending order of gap and only a strictly higher count replaces the best,
    // so a tie goes to the smaller gap: gaps 63 and 2048 seen once each give 63. Without any EBR
    // the result is 0, which the caller takes as no known spacing.
    std::map<uint64_t, int> counts;
    for (const ebr_s& e : s->ebrs) counts[e.logical_start - e.lba]++;
    uint64_t best = 0;
    int most = 0;
    for (const auto& kv : counts)
        if (kv.second > most) {
            most = kv.second;
            best = kv.first;
        }
    return best;
}

// Finds the EBR whose first entry begins exactly at the given absolute LBA, or null. The pointer
// leads into s->ebrs, so that vector must not change while a plan holds it.
static const ebr_s* surviving_ebr(const state_s* s, uint64_t logical_start) {
    for (const ebr_s& e : s->ebrs)
        if (e.logical_start == logical_start)
            return &e;
    return nullptr;
}

// One link of the chain to be written: where the EBR goes, the surviving sector it is copied from,
// and the logical drive it describes.
struct planned_ebr_s {
    uint64_t lba;
    const ebr_s* kept;  // null: made anew
    search_candidate_s logical;
};

// Works in three stages: it sorts the candidates into primaries and logical drives, fills the MBR,
// then plans and writes the EBR chain. The candidates must come in ascending disk order, because
// the last logical drive and the running end of the chain are taken from their sequence.
static void build_mbr_proposal(state_s* s, search_result_s* result) {
    const geometry_s& g = *s->d.geometry;
    uint32_t sb = s->d.sector_bytes;
    uint64_t mib = (1024 * 1024) / sb;
    uint64_t track = static_cast<uint64_t>(g.int13h8_maxsector);

    std::vector<search_candidate_s> primaries, logicals;
    // The extended partition: the MBR's entry, else from the EBRs the scan found.
    std::optional<uint64_t> ext_start = s->ext_start;
    uint64_t ext_sectors = s->ext_sectors;
    bool ext_made = false;
    // Without an extended entry in the MBR, only EBRs whose logical drive is among the proposed
    // candidates count. A leftover EBR of an older layout would otherwise pull the start of the
    // extended partition too low.
    if (!ext_start) {
        uint64_t lowest = UINT64_MAX;
        for (const ebr_s& e : s->ebrs) {
            bool proposed = false;
            for (const search_candidate_s& c : result->proposed)
                proposed = proposed || c.start == e.logical_start;
            if (proposed)
                lowest = std::min(lowest, e.lba);
        }
        if (lowest != UINT64_MAX) {
            ext_start = lowest;
            ext_made = true;
        }
    }
    for (search_candidate_s& c : result->proposed) {
        // The comparison is strict because the extended partition's first sector holds an EBR, so
        // no logical drive can begin there. A remade extended partition has no known end yet, so
        // only a surviving one is checked for its upper limit.
        bool inside = ext_start && c.start > *ext_start &&
                      (ext_made || c.start + c.sectors <= *ext_start + ext_sectors);
        // What an orphaned EBR holds, or what lies after the lowest one, is a logical drive.
        if (inside &&
            (!ext_made || surviving_ebr(s, c.start) != nullptr || c.role == search_role::logical)) {
            // The loop variable is a reference, so the role is changed in result->proposed as well
            // as in the copy. This matters when there are no logical drives and that list is
            // returned as it stands.
            c.role = search_role::logical;
            logicals.push_back(c);
        } else {
            c.role = search_role::primary;
            primaries.push_back(c);
        }
    }
    if (ext_made && !logicals.empty()) {
        // It reaches to the next primary after its last logical drive, or the drive's end.
        const search_candidate_s& last = logicals.back();
        // Starts from the drive's end and is lowered to the nearest primary behind the last
        // logical drive. With that drive at 2099200, a primary at 4196352 and a drive of 8388608
        // sectors, the end is 4196352.
        uint64_t end = s->d.sector_count;
        for (const search_candidate_s& p : primaries)
            if (p.start > last.start)
                end = std::min(end, p.start);
        ext_sectors = end - *ext_start;
    }

    uint8_t mbr[512];
    // Working on a copy of the drive's MBR keeps the boot code, the disk signature and the
    // surviving entries, since only free slots and the signature bytes are written below.
    memcpy(mbr, s->mbr, 512);
    parttable_s* t = table_of(mbr);
    std::vector<std::string> mbr_lines;
    // New primaries (and a remade extended entry) take the free slots in disk order.
    struct new_entry_s {
        // c is null for the extended partition, which has no candidate of its own; later code
        // recognises the remade entry by that.
        uint64_t start, sectors;
        uint8_t type;
        const search_candidate_s* c;
    };
    std::vector<new_entry_s> fresh;
    // These pointers, like those in fresh, lead into primaries, which must not grow or be
    // reordered from here on.
    std::vector<std::pair<int, const search_candidate_s*>> kept;
    for (const search_candidate_s& c : primaries) {
        if (c.mbr_slot >= 0)
            kept.push_back({c.mbr_slot, &c});
        else
            fresh.push_back({c.start, c.sectors, c.mbr_type, &c});
    }
    // With 255 heads and 63 sectors the C/H/S limit is 1024 * 16065 = 16450560 sectors; an
    // extended partition ending exactly there still gets 05h. The first surviving link with an
    // extended type overrides this choice.
    if (ext_made && !logicals.empty()) {
        // The type the surviving links use; without one, 05h within the reach of C/H/S and
        // 0Fh (LBA) beyond it.
        uint8_t type = *ext_start + ext_sectors <= 1024ull * sect_per_cyl(g) ? 0x05 : 0x0F;
        for (const ebr_s& e : s->ebrs) {
            uint8_t link = e.bytes[PARTTABLE_OFFSET + 16 + 4];  // entry 2's type
            if (is_extd_type(link)) {
                type = link;
                break;
            }
        }
        fresh.push_back({*ext_start, ext_sectors, type, nullptr});
    }
    std::sort(fresh.begin(), fresh.end(),
              [](const new_entry_s& a, const new_entry_s& b) { return a.start < b.start; });
    std::vector<std::pair<int, new_entry_s>> placed;
    for (const new_entry_s& e : fresh) {
        int slot = -1;
        for (int i = 0; i < 4 && slot < 0; i++) {
            // A surviving entry occupies its slot even when the search leaves it out, so it is not
            // overwritten. The list of placed entries is checked too, because an entry made with
            // type 0 would still look free in the table.
            bool used = t->part[i].sys_ind != 0;
            for (const auto& p : placed) used = used || p.first == i;
            if (!used)
                slot = i;
        }
        if (slot < 0) {
            if (e.c != nullptr) {
                search_candidate_s c = *e.c;
                c.left_out = "the MBR has no free slot for it";
                result->left_out.push_back(c);
            }
            continue;
        }
        placed.push_back({slot, e});
        // The base is 0 because MBR entries count from the start of the disk.
        make_entry(g, &t->part[slot], e.type, 0, e.start, e.sectors);
    }
    t->AA55H[0] = 0x55;
    t->AA55H[1] = 0xAA;
    // Walking the slots in order makes the commentary follow the table, whatever order the entries
    // were kept or placed in.
    for (int slot = 0; slot < 4; slot++) {
        for (const auto& k : kept)
            if (k.first == slot) {
                mbr_lines.push_back(entry_commentary(slot, *k.second, sb) + ", as it was");
                add_details(&mbr_lines, *k.second);
            }
        for (const auto& p : placed)
            if (p.first == slot) {
                if (p.second.c != nullptr) {
                    mbr_lines.push_back(entry_commentary(slot, *p.second.c, sb) + ", made anew");
                    add_details(&mbr_lines, *p.second.c);
                } else {
                    mbr_lines.push_back(format(
                        "; entry %d (%03X): extended partition at LBAs %llu-%llu, made anew: it "
                        "begins at the lowest EBR found and reaches %s",
                        slot + 1, PARTTABLE_OFFSET + 16 * slot,
                        static_cast<unsigned long long>(*ext_start),
                        static_cast<unsigned long long>(*ext_start + ext_sectors - 1),
                        *ext_start + ext_sectors == s->d.sector_count
                            ? "to the drive's end"
                            : "to the next primary partition"));
                }
            }
        // ext_slot is -1 when no extended entry survives, so it matches no slot then.
        if (slot == s->ext_slot)
            mbr_lines.push_back(format("; entry %d (%03X): extended partition, as it was", slot + 1,
                                       PARTTABLE_OFFSET + 16 * slot));
        // A surviving entry the search does not propose stays as it was, for the user to judge.
        for (const search_candidate_s& c : result->left_out)
            if (c.mbr_slot == slot && c.in_table)
                mbr_lines.push_back(
                    format("; entry %d (%03X): kept as it was, although the search "
                           "leaves it out: %s",
                           slot + 1, PARTTABLE_OFFSET + 16 * slot, c.left_out.c_str()));
    }
    if (!s->mbr_signed)
        mbr_lines.push_back("; the AA55h signature is put back");
    uint16_t c16, h16, s16;
    // calc_T_H_S returns track, head, sector, while save_sect takes the head before the track. All
    // are integers, so the compiler would not notice a swap.
    calc_T_H_S(g, 0, &c16, &h16, &s16);
    save_sect(&result->sectors, 0, static_cast<int16_t>(h16), static_cast<int16_t>(c16),
              static_cast<int16_t>(s16), mbr);
    result->commentary.push_back({0, mbr_lines});
    // With no logical drives there is no chain to write, and result->proposed stays as it is, its
    // roles already set above.
    if (!ext_start || logicals.empty())
        return;
    result->start_of_first_extended = static_cast<uint32_t>(*ext_start);

    // The chain: each logical drive with its EBR.
    uint64_t gap = usual_gap(s);
    // The places a link still names that hold no EBR: where a lost EBR lay.
    std::vector<uint64_t> named_places = s->missing_ebrs;
    // Adds link targets that match no EBR in the list. A place already present in missing_ebrs may
    // appear twice, which does no harm because the search below only looks for a match.
    for (const ebr_s& e : s->ebrs) {
        bool there = false;
        for (const ebr_s& o : s->ebrs) there = there || o.lba == e.next_lba;
        if (e.next_lba != 0 && !there)
            named_places.push_back(e.next_lba);
    }
    std::vector<planned_ebr_s> plan;
    uint64_t prev_end = *ext_start;  // the first EBR may lie at the extended start itself
    for (size_t i = 0; i < logicals.size(); i++) {
        const search_candidate_s& c = logicals[i];
        const ebr_s* e = surviving_ebr(s, c.start);
        uint64_t lba;
        if (e != nullptr) {
            lba = e->lba;
        } else {
            // A named place is accepted only if it lies behind the previous logical drive, before
            // this one, and at most 16384 sectors ahead of it, which is 8 MiB with 512-byte
            // sectors. If several qualify, the last in the list wins.
            std::optional<uint64_t> named;
            for (uint64_t m : named_places)
                if (m >= prev_end && m < c.start && c.start - m <= 16384)
                    named = m;
            if (named)
                lba = *named;
            else if (i == 0)
                lba = *ext_start;
            else {
                // Without a known spacing, the alignment of the start decides. With 512-byte
                // sectors a drive at 1052672 is a multiple of 2048, so its EBR goes to 1050624;
                // one at 16128 is not, so with 63 sectors per track it goes to 16065.
                uint64_t g0 = gap != 0 ? gap : (c.start % mib == 0 ? mib : track);
                // The subtraction is unsigned, so a start smaller than the gap would wrap to a
                // huge LBA. The 0 used instead is turned down by the check that follows.
                lba = c.start >= g0 ? c.start - g0 : 0;
            }
        }
        // An EBR must not overwrite the previous logical drive and must precede its own. The first
        // one has to sit at the extended partition's start, because that is the sector the MBR
        // entry points to.
        if (lba < prev_end || lba >= c.start || (i == 0 && lba != *ext_start)) {
            search_candidate_s left = c;
            left.left_out = format("no place for its EBR between LBA %llu and its start",
                                   static_cast<unsigned long long>(prev_end));
            result->left_out.push_back(left);
            continue;
        }
        plan.push_back({lba, e, c});
        // Advances only for drives that entered the plan, so one that was left out does not block
        // the space for the next.
        prev_end = c.start + c.sectors;
    }
    // Sectors are written only once the whole plan stands, because each link needs the LBA and
    // size of the EBR after it, and a left-out drive must not be linked to.
    for (size_t i = 0; i < plan.size(); i++) {
        const planned_ebr_s& p = plan[i];
        uint8_t sector[512];
        std::vector<std::string> lines;
        if (p.kept != nullptr) {
            // The surviving sector is copied whole, so its first entry and any other content stay.
            // Only the link and the signature may change below.
            memcpy(sector, p.kept->bytes, 512);
            lines.push_back(format("; EBR at LBA %llu, as it survives (%s)",
                                   static_cast<unsigned long long>(p.lba),
                                   p.kept->reached ? "reached by the chain" : "found by the scan"));
        } else {
            memset(sector, 0, 512);
            // A logical drive's start is stored relative to its own EBR: an EBR at 1050624 with a
            // drive at 1052672 stores 2048.
            make_entry(g, &table_of(sector)->part[0], p.logical.mbr_type, p.lba, p.logical.start,
                       p.logical.sectors);
            lines.push_back(format("; EBR at LBA %llu, made anew (it was lost)",
                                   static_cast<unsigned long long>(p.lba)));
        }
        parttable_s* et = table_of(sector);
        partrec_s* link = &et->part[1];
        if (i + 1 < plan.size()) {
            const planned_ebr_s& n = plan[i + 1];
            // Links, unlike logical drives, are counted from the start of the extended partition.
            // With that start at 2048 and the next EBR at 1050624, the stored value is 1048576.
            uint64_t rel = n.lba - *ext_start;
            // A link that already has the right target and an extended type is left untouched,
            // whatever its size field says. In an EBR made anew the link is all zeros, so it fails
            // the type test and is written with 05h.
            if (get_relative_sect(link) != rel || !is_extd_type(link->sys_ind)) {
                uint8_t type = is_extd_type(link->sys_ind) ? link->sys_ind : 0x05;
                // The link's size covers the next EBR, the gap and its logical drive: with the EBR
                // at 1050624 and a drive of 1046528 sectors at 1052672, that is 1048576 sectors.
                make_entry(g, link, type, *ext_start, n.lba,
                           n.logical.start + n.logical.sectors - n.lba);
                if (p.kept != nullptr)
                    lines.push_back(format("; its link (entry 2) set to the next EBR, LBA %llu",
                                           static_cast<unsigned long long>(n.lba)));
            }
        } else if (get_relative_sect(link) != 0 || link->sys_ind != 0) {
            // The last planned EBR must not link onward, or a reader would follow the chain to an
            // EBR that is not part of the proposal.
            memset(link, 0, sizeof *link);
            lines.push_back("; its link (entry 2) cleared: the chain ends here");
        }
        et->AA55H[0] = 0x55;
        et->AA55H[1] = 0xAA;
        lines.push_back(entry_commentary(0, p.logical, sb));
        add_details(&lines, p.logical);
        uint16_t tr, hd, se;
        calc_T_H_S(g, static_cast<uint32_t>(p.lba), &tr, &hd, &se);
        save_sect(&result->sectors, static_cast<uint32_t>(p.lba), static_cast<int16_t>(hd),
                  static_cast<int16_t>(tr), static_cast<int16_t>(se), sector);
        result->commentary.push_back({p.lba, lines});
    }
    // The proposal in its roles, in disk order, the extended partition before its first
    // logical drive.
    std::vector<search_candidate_s> ordered = primaries;
    search_candidate_s ext;
    ext.start = *ext_start;
    ext.sectors = ext_sectors;
    ext.role = search_role::extended;
    ext.name = "extended";
    ext.in_table = !ext_made;
    if (ext_made) {
        ext.mbr_type = 0;
        // The type is read back from the entry placed in the MBR, the one without a candidate, so
        // the listing agrees with the sector.
        for (const auto& p : placed)
            if (p.second.c == nullptr)
                ext.mbr_type = p.second.type;
        ext.evidence = "made anew: it begins at the lowest EBR found";
        ext.size_source = *ext_start + ext_sectors == s->d.sector_count
                              ? "up to the drive's end"
                              : "up to the next primary partition";
    } else {
        // Reached only when the MBR's own extended entry was used, so ext_slot must be a valid
        // slot whenever s->ext_start is set.
        ext.mbr_type = t->part[s->ext_slot].sys_ind;
        ext.evidence = format("MBR entry %d", s->ext_slot + 1);
        ext.size_source = format("MBR entry %d's size field = %llu", s->ext_slot + 1,
                                 static_cast<unsigned long long>(ext_sectors));
    }
    ordered.push_back(ext);
    for (const planned_ebr_s& p : plan) ordered.push_back(p.logical);
    // Sorting by start is enough to put the extended partition before its logical drives, since
    // each of them begins strictly after it.
    std::sort(
        ordered.begin(), ordered.end(),
        [](const search_candidate_s& a, const search_candidate_s& b) { return a.start < b.start; });
    // Replaces the candidate list, so logical drives that found no place for an EBR are now listed
    // only in result->left_out.
    result->proposed = ordered;
}

// Passes on the GPT sectors and the matching MBR gathered earlier without changing a byte; only
// the commentary is composed here. gpt_restored tells this result from a GPT made anew, which sets
// gpt_disk alone.
static void build_gpt_proposal(state_s* s, search_result_s* result) {
    const geometry_s& g = *s->d.geometry;
    uint16_t c16, h16, s16;
    calc_T_H_S(g, 0, &c16, &h16, &s16);
    save_sect(&result->sectors, 0, static_cast<int16_t>(h16), static_cast<int16_t>(c16),
              static_cast<int16_t>(s16), s->gpt_mbr);
    result->gpt = s->gpt;
    result->gpt_disk = true;
    result->gpt_restored = true;
    std::vector<std::string> lines;
    lines.push_back(
        "; the GPT below is the drive's, restored: its headers and arrays as they "
        "survive, each checked by its CRC");
    for (const search_candidate_s& c : result->proposed) {
        // Only the evidence up to the first semicolon heads the line; without a semicolon find
        // returns npos and substr takes the whole text. The full evidence follows in the details.
        lines.push_back(format(
            "; %s: %s at LBAs %llu-%llu (%s)", c.evidence.substr(0, c.evidence.find(';')).c_str(),
            c.name.empty() ? "?" : c.name.c_str(), static_cast<unsigned long long>(c.start),
            static_cast<unsigned long long>(c.start + c.sectors - 1),
            size_text(c.sectors, s->d.sector_bytes).c_str()));
        add_details(&lines, c);
    }
    result->commentary.push_back({1, lines});
}

// A GUID's text form ("0FC63DAF-8483-4772-8E79-3D69D8477DE4") in the on-disk byte order;
// false when it is not one.
static bool guid_from_text(const std::string& text, uint8_t bytes[16]) {
    // Holds the sixteen byte values in the order they are written in the text; they are rearranged
    // only after all have been read, so a failed parse leaves the output untouched.
    unsigned v[16];
    if (text.size() != 36 ||
        sscanf(text.c_str(), "%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x", &v[0], &v[1],
               &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12],
               &v[13], &v[14], &v[15]) != 16)
        return false;
    // The first three groups are stored little-endian on disk, the last two as written. The text
    // 0FC63DAF thus becomes the bytes AF 3D C6 0F.
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; i++) bytes[i] = static_cast<uint8_t>(v[order[i]]);
    return true;
}

// A random GUID (version 4).
static void random_guid(std::mt19937_64* random, uint8_t bytes[16]) {
    for (int i = 0; i < 16; i += 8) {
        uint64_t r = (*random)();
        for (int k = 0; k < 8; k++) bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    // The version sits in the high half of byte 7, because the third group is stored low byte
    // first: ABh becomes 4Bh. Byte 8 carries the variant in its top two bits, so FFh becomes BFh.
    bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
}

// A GPT made anew from the candidates, when no header of the drive's GPT survives: 128
// entries, the usual layout (the array at LBA 2 and just before the backup header), a new
// disk GUID and new unique GUIDs, each partition typed by what its filesystem implies.
static void build_new_gpt(state_s* s, search_result_s* result) {
    const geometry_s& g = *s->d.geometry;
    uint32_t sb = s->d.sector_bytes;
    uint64_t n = s->d.sector_count;
    const uint32_t entries = 128, entry_bytes = 128;
    // Rounds the 16384 bytes of entries up to whole sectors: 32 sectors of 512 bytes, or 4 of
    // 4096.
    uint64_t array_sectors = (entries * entry_bytes + sb - 1) / sb;
    // The minimum is the MBR, two headers, two arrays and one usable sector. With 512-byte sectors
    // that is 68, where the first and last usable LBA are both 34. A smaller drive leaves the
    // result without any sectors.
    if (n < 2 * array_sectors + 4)
        return;
    std::vector<uint8_t> array(static_cast<size_t>(array_sectors) * sb, 0);
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
    // On a drive of 1000000 sectors of 512 bytes the usable range is 34 to 999966; the backup
    // array fills 999967 to 999998 and the backup header takes 999999.
    uint64_t first_usable = 2 + array_sectors, last_usable = n - 2 - array_sectors;
    std::vector<std::string> lines;
    lines.push_back(
        "; no header of the drive's GPT survives: this GPT is made anew from what "
        "the search found (new disk and partition GUIDs)");
    std::vector<search_candidate_s> kept;
    for (search_candidate_s c : result->proposed) {
        // The last sector is inclusive, so it may equal last_usable. The limit on the number kept
        // also stops the writes below from running past the array buffer.
        if (c.start < first_usable || c.start + c.sectors - 1 > last_usable ||
            kept.size() == entries) {
            c.left_out = "it does not fit in the usable sectors of a GPT";
            result->left_out.push_back(c);
            continue;
        }
        // The position depends on how many were kept, so a candidate left out leaves no hole in
        // the array.
        uint8_t* e = array.data() + kept.size() * entry_bytes;
        std::string type = c.gpt_type.empty() ? "0FC63DAF-8483-4772-8E79-3D69D8477DE4" : c.gpt_type;
        guid_from_text(type, e);
        random_guid(&random, e + 16);
        // Both LBAs are 64-bit little-endian, written as two halves with the low one first. The
        // end at offset 40 is the last sector itself, not the one after it. Attributes and name
        // stay zero.
        put_le32(e + 32, static_cast<uint32_t>(c.start));
        put_le32(e + 36, static_cast<uint32_t>(c.start >> 32));
        uint64_t last = c.start + c.sectors - 1;
        put_le32(e + 40, static_cast<uint32_t>(last));
        put_le32(e + 44, static_cast<uint32_t>(last >> 32));
        c.role = search_role::gpt_partition;
        c.gpt_type = type;
        lines.push_back(format(
            "; GPT entry %zu: %s at LBAs %llu-%llu (%s), type %s", kept.size() + 1,
            c.name.empty() ? "?" : c.name.c_str(), static_cast<unsigned long long>(c.start),
            static_cast<unsigned long long>(last), size_text(c.sectors, sb).c_str(), type.c_str()));
        add_details(&lines, c);
        kept.push_back(c);
    }
    result->proposed = kept;
    gpt_header_s h = gpt_header_s();
    memcpy(h.signature, "EFI PART", 8);
    h.revision = GPT_REVISION_1_0;
    h.header_size = GPT_HEADER_BYTES_MIN;
    h.first_usable_lba = first_usable;
    h.last_usable_lba = last_usable;
    random_guid(&random, h.disk_guid.bytes);
    h.entry_count = entries;
    h.entry_size = entry_bytes;
    // Must follow the loop that fills the entries. It covers exactly the 16384 bytes of entries,
    // not any padding in the last sector, and serves both headers because both arrays are
    // identical.
    h.entry_array_crc32 = gpt_crc32(0, array.data(), entries * entry_bytes);
    struct copy_s {
        uint64_t header_lba, alternate_lba, array_lba;
        gpt_sector_role_t header_role, array_role;
    };
    const copy_s copies[2] = {
        {1, n - 1, 2, gpt_role_primary_header_c, gpt_role_primary_array_c},
        {n - 1, 1, n - 1 - array_sectors, gpt_role_backup_header_c, gpt_role_backup_array_c}};
    gpt_sectors_t sectors;
    for (const copy_s& copy : copies) {
        // Each header needs its own copy: its own LBA, the other header's LBA and the array's LBA
        // differ between primary and backup, so the same encoded bytes can't serve twice.
        gpt_header_s ch = h;
        ch.my_lba = copy.header_lba;
        ch.alternate_lba = copy.alternate_lba;
        ch.entry_array_lba = copy.array_lba;
        gpt_sector_s header;
        header.lba = copy.header_lba;
        header.role = copy.header_role;
        header.index = 0;
        header.bytes.assign(sb, 0);
        encode_gpt_header(&ch, sb, header.bytes.data());
        std::vector<gpt_sector_s> array_part;
        for (uint64_t i = 0; i < array_sectors; i++) {
            gpt_sector_s a;
            a.lba = copy.array_lba + i;
            a.role = copy.array_role;
            a.index = static_cast<uint32_t>(i);
            // Cuts the shared array into sector-sized pieces; the buffer was sized to whole
            // sectors, so the last piece is full too.
            a.bytes.assign(array.begin() + static_cast<long>(i * sb),
                           array.begin() + static_cast<long>((i + 1) * sb));
            array_part.push_back(a);
        }
        // As -S saves them: primary header, primary array, backup array, backup header.
        if (copy.header_role == gpt_role_primary_header_c) {
            sectors.push_back(header);
            sectors.insert(sectors.end(), array_part.begin(), array_part.end());
        } else {
            sectors.insert(sectors.end(), array_part.begin(), array_part.end());
            sectors.push_back(header);
        }
    }
    uint8_t mbr[512];
    // An existing protective MBR is reused with its contents; otherwise one is made from the
    // drive's MBR.
    if (s->has_protective) {
        memcpy(mbr, s->mbr, 512);
    } else {
        make_protective_mbr(s, mbr);
        lines.push_back("; a protective MBR is made (the boot code and disk signature kept)");
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    uint16_t c16, h16, s16;
    calc_T_H_S(g, 0, &c16, &h16, &s16);
    save_sect(&result->sectors, 0, static_cast<int16_t>(h16), static_cast<int16_t>(c16),
              static_cast<int16_t>(s16), mbr);
    result->gpt = sectors;
    result->gpt_disk = true;
    result->commentary.push_back({1, lines});
}

// Whether the drive already holds every sector of the proposal.
static bool drive_holds(state_s* s, const search_result_s& result) {
    // Sized to the drive's sectors because a read fills a whole one, though saved sectors are
    // compared only over their first 512 bytes. GPT sectors are compared at full length. A sector
    // that can't be read counts as not held.
    std::vector<uint8_t> sector(s->d.sector_bytes);
    for (const saved_sector_s* n = result.sectors; n != nullptr; n = n->next) {
        uint8_t bytes[512];
        saved_sector_bytes(n, bytes);
        if (!read_sectors(&s->d, n->logical_sect, 1, sector.data()) ||
            memcmp(sector.data(), bytes, 512) != 0)
            return false;
    }
    for (const gpt_sector_s& gs : result.gpt) {
        if (!read_sectors(&s->d, gs.lba, 1, sector.data()) ||
            memcmp(sector.data(), gs.bytes.data(), gs.bytes.size()) != 0)
            return false;
    }
    return true;
}

void build_proposal(state_s* s, search_result_s* result) {
    if (result->proposed.empty() && !s->gpt_found)
        return;
    // More than four partitions and no EBR, or a partition beyond the MBR's 32-bit reach,
    // need a GPT too.
    bool beyond_mbr = result->proposed.size() > 4 && s->ebrs.empty() && !s->ext_start;
    // The sum is the sector after the last one. A partition of 2048 sectors at 4294965248 gives
    // 4294967296, which is over the limit, so the disk gets a GPT.
    for (const search_candidate_s& c : result->proposed)
        beyond_mbr = beyond_mbr || c.start + c.sectors > 0xFFFFFFFFull;
    // A surviving GPT goes first, even if the candidates would fit an MBR. A GPT is made anew only
    // when none was found, and an MBR only when nothing calls for a GPT.
    if (s->gpt_found)
        build_gpt_proposal(s, result);
    else if (s->has_protective || beyond_mbr)
        build_new_gpt(s, result);
    else
        build_mbr_proposal(s, result);
    // The test for saved sectors is needed because drive_holds returns true for an empty proposal,
    // such as when the drive was too small for a new GPT.
    result->nothing_lost = result->sectors != nullptr && drive_holds(s, *result);
}

}  // namespace search
