// The candidates resolved by their evidence: each place read once, whatever found it (a
// table entry, an EBR, a filesystem's primary header, its backups); the best set without
// overlaps kept, ranked by what confirms each; every other candidate left out with why.
#include <algorithm>
#include <cstring>

#include "search/internal.h"

namespace search {

static std::string range_text(uint64_t start, uint64_t sectors) {
    return format("LBAs %llu-%llu", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(start + (sectors ? sectors - 1 : 0)));
}

static std::string describe(const search_candidate_s& c) {
    std::string what = c.name.empty() ? format("type %02Xh", c.mbr_type) : c.name;
    return format("%s at %s", what.c_str(), range_text(c.start, c.sectors).c_str());
}

static void add_evidence(search_candidate_s* c, const std::string& e) {
    if (e.empty() || c->evidence.find(e) != std::string::npos)
        return;
    c->evidence += c->evidence.empty() ? e : "; " + e;
}

// The candidates of the EBRs, reached and orphaned.
static void add_ebr_candidates(state_s* s) {
    for (const ebr_s& e : s->ebrs) {
        search_candidate_s c;
        c.start = e.logical_start;
        c.sectors = e.logical_sectors;
        c.role = search_role::logical;
        c.mbr_type = e.logical_type;
        c.in_table = true;
        c.orphan_ebr = !e.reached;
        c.evidence = e.reached ? format("EBR at LBA %llu (reached by the chain)",
                                        static_cast<unsigned long long>(e.lba))
                               : format("orphaned EBR at LBA %llu (found by the scan)",
                                        static_cast<unsigned long long>(e.lba));
        c.size_source = format("the EBR's entry size field = %llu",
                               static_cast<unsigned long long>(e.logical_sectors));
        s->candidates.push_back(c);
    }
}

// A find merged into the candidate of the same start, or made one of its own.
static void add_find(state_s* s, const fs_find_s& f) {
    std::string label = f.label.empty() ? "" : format(" \"%s\"", f.label.c_str());
    std::string evidence = f.evidence + label;
    bool hidden = f.hidden_sectors && *f.hidden_sectors == f.start_lba;
    for (search_candidate_s& c : s->candidates) {
        if (c.start != f.start_lba)
            continue;
        // A table entry is confirmed by the filesystem it holds; a filesystem by its own
        // backups. Another filesystem's backup at the same start (an older layout) stands apart.
        bool table_first = c.in_table && !(c.fs_primary && f.from_backup && c.name != f.name);
        if (!table_first && c.name != f.name)
            continue;
        add_evidence(&c, evidence);
        if (c.in_table && f.sectors != 0 && f.sectors != c.sectors && !f.size_is_bound)
            c.alternatives.push_back(format("the %s inside gives %llu sectors (%s)", f.name,
                                            static_cast<unsigned long long>(f.sectors),
                                            f.size_source.c_str()));
        if (!c.in_table && !c.fs_primary && !f.from_backup && f.sectors != 0) {
            c.sectors = f.sectors;
            c.size_source = f.size_source;
            c.size_is_bound = f.size_is_bound;
        }
        if (c.role != search_role::gpt_partition && (c.name.empty() || !c.fs_primary))
            c.name = f.name;
        if (c.mbr_type == 0)
            c.mbr_type = f.mbr_type;
        if (c.gpt_type.empty() && f.gpt_type_guid != nullptr)
            c.gpt_type = f.gpt_type_guid;
        c.fs_primary = c.fs_primary || !f.from_backup;
        c.fs_confirmed = c.fs_confirmed || (!f.from_backup && !f.unconfirmed);
        c.fs_backup = c.fs_backup || f.from_backup;
        c.hidden_sectors = c.hidden_sectors || hidden;
        return;
    }
    search_candidate_s c;
    c.start = f.start_lba;
    c.sectors = f.sectors;
    c.role = search_role::primary;
    c.mbr_type = f.mbr_type;
    c.gpt_type = f.gpt_type_guid != nullptr ? f.gpt_type_guid : "";
    c.name = f.name;
    c.evidence = evidence;
    c.size_source = f.size_source;
    c.fs_primary = !f.from_backup;
    c.fs_confirmed = !f.from_backup && !f.unconfirmed;
    c.fs_backup = f.from_backup;
    c.hidden_sectors = hidden;
    c.size_is_bound = f.size_is_bound || f.sectors == 0;
    s->candidates.push_back(c);
}

// The finds in order: primaries before backups, so that a backup joins its primary.
static void add_finds(state_s* s) {
    std::vector<fs_find_s> finds = s->finds;
    std::stable_sort(finds.begin(), finds.end(), [](const fs_find_s& a, const fs_find_s& b) {
        return !a.from_backup && b.from_backup;
    });
    for (const fs_find_s& f : finds) add_find(s, f);
}

// Two candidates at the same place from the tables (an MBR entry and the same partition in
// a GPT, an EBR found twice) are one.
static void merge_same(std::vector<search_candidate_s>* list) {
    std::vector<search_candidate_s> out;
    for (const search_candidate_s& c : *list) {
        bool merged = false;
        for (search_candidate_s& o : out) {
            if (o.start == c.start && o.sectors == c.sectors && o.role == c.role) {
                add_evidence(&o, c.evidence);
                merged = true;
                break;
            }
        }
        if (!merged)
            out.push_back(c);
    }
    *list = out;
}

static int score_of(const search_candidate_s& c, uint64_t mib, uint64_t track) {
    int score = 0;
    if (c.in_table)
        score += 8;
    // A header taken alone (what its format keeps beside it was not seen) counts for less.
    if (c.fs_primary)
        score += c.fs_confirmed ? 4 : 2;
    if (c.fs_backup)
        score += 2;
    if (c.hidden_sectors)
        score += 3;
    if (c.start % mib == 0 || (track != 0 && c.start % track == 0))
        score += 1;
    return score;
}

static bool overlaps(const search_candidate_s& a, const search_candidate_s& b) {
    return a.start < b.start + b.sectors && b.start < a.start + a.sectors;
}

// A filesystem that ends short of the boundary its partition was laid out on (DOS ended a
// partition on a cylinder's end, today's tools on 1 MiB): where what follows begins exactly at
// the next boundary (or the drive ends within it), the partition reaches it.
static void round_up_to_boundaries(state_s* s, std::vector<search_candidate_s>* accepted,
                                   uint64_t end) {
    uint64_t mib = (1024 * 1024) / s->d.sector_bytes;
    uint64_t track = static_cast<uint64_t>(s->d.geometry->int13h8_maxsector);
    uint64_t cylinder = sect_per_cyl(*s->d.geometry);
    for (size_t i = 0; i < accepted->size(); i++) {
        search_candidate_s& c = (*accepted)[i];
        if (c.in_table || c.size_is_bound || c.sectors == 0)
            continue;
        uint64_t unit = c.start % mib == 0 ? mib : (track && c.start % track == 0) ? cylinder : 0;
        uint64_t fs_end = c.start + c.sectors;
        if (unit == 0 || fs_end % unit == 0)
            continue;
        uint64_t boundary = (fs_end / unit + 1) * unit;
        uint64_t next = i + 1 < accepted->size() ? (*accepted)[i + 1].start : end;
        for (const ebr_s& e : s->ebrs)
            if (e.lba >= fs_end && e.lba < next)
                next = e.lba;
        bool fits = next == boundary ||
                    (i + 1 == accepted->size() && next < boundary && next == s->d.sector_count);
        if (!fits)
            continue;
        c.alternatives.push_back(format("the %s itself gives %llu sectors (%s)", c.name.c_str(),
                                        static_cast<unsigned long long>(c.sectors),
                                        c.size_source.c_str()));
        c.size_source = format(
            "%s, rounded up to the %s boundary at LBA %llu where the next "
            "structure begins",
            c.size_source.c_str(), unit == mib ? "1 MiB" : "cylinder",
            static_cast<unsigned long long>(next));
        c.sectors = next - c.start;
    }
}

void resolve(state_s* s, search_result_s* result) {
    add_ebr_candidates(s);
    merge_same(&s->candidates);
    add_finds(s);
    uint64_t mib = (1024 * 1024) / s->d.sector_bytes;
    uint64_t track = static_cast<uint64_t>(s->d.geometry->int13h8_maxsector);
    std::vector<search_candidate_s>& all = s->candidates;
    for (search_candidate_s& c : all) c.score = score_of(c, mib, track);
    // What the scan alone found inside a confirmed filesystem (an image file in it, with its
    // own MBR or boot sector) comes after it, so that it is kept out while the filesystem is
    // proposed; the surviving tables' own entries stand on their evidence.
    for (search_candidate_s& c : all) {
        if (c.in_table && !c.orphan_ebr)
            continue;
        for (const search_candidate_s& a : all)
            if (&a != &c && (a.fs_confirmed || (a.in_table && !a.orphan_ebr)) &&
                a.start < c.start &&
                c.start + std::max<uint64_t>(c.sectors, 1) <= a.start + a.sectors) {
                c.score -= 16;
                break;
            }
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const search_candidate_s& a, const search_candidate_s& b) {
                         if (a.score != b.score)
                             return a.score > b.score;
                         if (a.start != b.start)
                             return a.start < b.start;
                         return a.sectors > b.sectors;
                     });
    std::vector<search_candidate_s> accepted;
    for (search_candidate_s c : all) {
        if (c.start == 0 || c.start >= s->d.sector_count) {
            c.left_out = "it does not begin on the drive";
            result->left_out.push_back(c);
            continue;
        }
        if (c.sectors > s->d.sector_count - c.start) {
            c.left_out = format("it reaches past the drive's last sector %llu",
                                static_cast<unsigned long long>(s->d.sector_count - 1));
            result->left_out.push_back(c);
            continue;
        }
        if (s->gpt_found && c.role != search_role::gpt_partition) {
            bool same = false;
            for (const search_candidate_s& a : accepted) same = same || a.start == c.start;
            if (!same) {
                search_candidate_s probe_c = c;
                if (probe_c.sectors == 0)
                    probe_c.sectors = 1;
                const search_candidate_s* inside = nullptr;
                for (const search_candidate_s& a : all)
                    if (a.role == search_role::gpt_partition && overlaps(a, probe_c))
                        inside = &a;
                c.left_out = inside != nullptr
                                 ? format(
                                       "it lies inside GPT partition %s, which the restored "
                                       "GPT keeps",
                                       describe(*inside).c_str())
                                 : "the restored GPT does not list it";
                result->left_out.push_back(c);
                continue;
            }
        }
        search_candidate_s extent = c;
        if (extent.sectors == 0)
            extent.sectors = 1;
        const search_candidate_s* clash = nullptr;
        for (const search_candidate_s& a : accepted)
            if (overlaps(a, extent)) {
                clash = &a;
                break;
            }
        if (clash != nullptr) {
            bool inside =
                c.start > clash->start && c.start + extent.sectors <= clash->start + clash->sectors;
            if (clash->start == c.start)
                c.left_out = format("the same start as %s, which has stronger evidence",
                                    describe(*clash).c_str());
            else if (inside)
                c.left_out = format(
                    "it lies inside %s: a file or an older layout within it, "
                    "not a partition",
                    describe(*clash).c_str());
            else
                c.left_out =
                    format("it overlaps %s, which has stronger evidence", describe(*clash).c_str());
            result->left_out.push_back(c);
            continue;
        }
        accepted.push_back(c);
    }
    std::sort(
        accepted.begin(), accepted.end(),
        [](const search_candidate_s& a, const search_candidate_s& b) { return a.start < b.start; });
    // A size the headers only bound (a LUKS header) reaches to the next partition, or the
    // drive's (usable) end.
    uint64_t end = s->d.sector_count;
    if (s->gpt_found && s->d.sector_count > 34)
        end = s->d.sector_count - 33;
    for (size_t i = 0; i < accepted.size(); i++) {
        search_candidate_s& c = accepted[i];
        if (!c.size_is_bound || c.in_table)
            continue;
        uint64_t next = i + 1 < accepted.size() ? accepted[i + 1].start : end;
        // An EBR between it and the next partition bounds it too.
        for (const ebr_s& e : s->ebrs)
            if (e.lba > c.start && e.lba < next)
                next = e.lba;
        for (uint64_t m : s->missing_ebrs)
            if (m > c.start && m < next)
                next = m;
        if (next > c.start && next - c.start >= c.sectors) {
            c.alternatives.push_back(format("its headers give at least %llu sectors",
                                            static_cast<unsigned long long>(c.sectors)));
            c.sectors = next - c.start;
            c.size_source = next < end ? format("bounded by what follows it, at LBA %llu",
                                                static_cast<unsigned long long>(next))
                                       : "bounded by the drive's end";
        }
    }
    round_up_to_boundaries(s, &accepted, end);
    result->proposed = accepted;
    // Each left-out candidate is an alternative reading of what it overlaps.
    for (search_candidate_s& a : result->proposed)
        for (const search_candidate_s& c : result->left_out) {
            search_candidate_s extent = c;
            if (extent.sectors == 0)
                extent.sectors = 1;
            if (overlaps(a, extent))
                a.alternatives.push_back(
                    format("%s (%s), left out", describe(c).c_str(), c.evidence.c_str()));
        }
}

}  // namespace search
