// The scans. The quick one looks at chosen spots: every 1 MiB, heads 0 and 1 of every
// cylinder under the BIOS geometry and under the geometry the surviving entries record, the
// ends of what was found and the targets of links; each spot's neighbours (the sector before
// it, the first 8 KiB, the sectors at 32 KiB and 64 KiB) read in as few calls as possible and
// given to the recognisers' cheap test, which names the spots worth a full probe. The deep one
// reads every sector between two bounds in large sequential transfers.
#include <chrono>
#include <cstring>

#include "search/internal.h"

namespace search {

// A spot's neighbours: from the sector before it through the first 8 KiB after it (the
// boot sector's backups at +6 and +12, ext's superblock at +2, MD's at 4 KiB, swap's page
// end), and the sectors at 32 KiB (ISO9660) and 64 KiB (btrfs).
static const uint64_t AHEAD_BYTES = 8192;
static const uint64_t FAR_OFFSETS_BYTES[] = {32768, 65536};

void probe(state_s* s, uint64_t lba) {
    if (lba >= s->d.sector_count || !s->probed.insert(lba).second)
        return;
    fs_reader_s reader = fs_reader(&s->d);
    for (const fs_find_s& f : fs_probe_at(reader, lba)) {
        s->finds.push_back(f);
        // What a find tells of further spots: its end (where the next partition may begin,
        // and where an NTFS backup lies), and its start when it was found through a backup.
        if (f.sectors != 0 && f.start_lba + f.sectors < s->d.sector_count) {
            s->spots.insert(f.start_lba + f.sectors);
            s->spots.insert(f.start_lba + f.sectors - 1);
        }
        if (f.from_backup)
            s->spots.insert(f.start_lba);
    }
}

// An orphaned EBR at lba (one the chain no longer reaches), kept once.
static void note_ebr(state_s* s, const uint8_t* sector, uint64_t lba) {
    if (lba == 0)
        return;  // the MBR itself
    for (const ebr_s& e : s->ebrs)
        if (e.lba == lba)
            return;
    ebr_s ebr;
    if (!decode_ebr(sector, lba, s->ext_start.value_or(0), s->d.sector_count, &ebr))
        return;
    ebr.reached = false;
    if (!s->ext_start)
        ebr.next_lba = 0;  // relative to an extended partition not known yet
    s->ebrs.push_back(ebr);
    s->spots.insert(ebr.logical_start);
    if (ebr.next_lba != 0)
        s->spots.insert(ebr.next_lba);
}

// The sectors in hand at first: the hints they give, and an EBR at the spot.
static void screen(state_s* s, const uint8_t* sectors, uint64_t first, uint64_t count,
                   uint64_t spot) {
    uint32_t sb = s->d.sector_bytes;
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t* p = sectors + static_cast<size_t>(i) * sb;
        for (uint64_t hint : fs_sector_hints(p, sb, first + i)) probe(s, hint);
        // An EBR at the spot, or just before it (a logical drive one sector after its EBR).
        if (first + i == spot || first + i + 1 == spot)
            note_ebr(s, p, first + i);
    }
}

// One spot of the quick scan.
static void look_at(state_s* s, uint64_t spot) {
    drive_s* d = &s->d;
    if (spot >= d->sector_count)
        return;
    uint32_t sb = d->sector_bytes;
    uint64_t first = spot > 0 ? spot - 1 : 0;
    uint64_t last = std::min(d->sector_count - 1, spot + (AHEAD_BYTES + sb - 1) / sb - 1);
    uint64_t count = last - first + 1;
    std::vector<uint8_t> buffer(static_cast<size_t>(count) * sb);
    read_sectors(d, first, count, buffer.data());
    screen(s, buffer.data(), first, count, spot);
    for (uint64_t offset : FAR_OFFSETS_BYTES) {
        uint64_t at = spot + offset / sb;
        if (at >= d->sector_count)
            continue;
        std::vector<uint8_t> one(sb);
        if (read_sectors(d, at, 1, one.data()))
            screen(s, one.data(), at, 1, spot);
    }
}

// The spots of a CHS geometry: heads 0 and 1 of every cylinder (a DOS partition begins at
// head 0 or 1 of a cylinder, an EBR at head 0).
static void add_geometry_spots(state_s* s, uint64_t heads, uint64_t sectors_per_track) {
    if (heads == 0 || sectors_per_track == 0)
        return;
    uint64_t cylinder = heads * sectors_per_track;
    for (uint64_t lba = 0; lba < s->d.sector_count; lba += cylinder) {
        s->spots.insert(lba);
        if (lba + sectors_per_track < s->d.sector_count)
            s->spots.insert(lba + sectors_per_track);
    }
}

// The geometry the surviving entries' C/H/S values record: the largest end head and sector
// of the entries whose end lies below cylinder 1023.
static void add_recorded_geometry(state_s* s) {
    const uint8_t* tables[1 + 16] = {s->mbr};
    size_t n = 1;
    for (const ebr_s& e : s->ebrs)
        if (n < 17)
            tables[n++] = e.bytes;
    unsigned max_head = 0, max_sector = 0;
    for (size_t i = 0; i < n; i++) {
        const parttable_s* t = reinterpret_cast<const parttable_s*>(tables[i] + PARTTABLE_OFFSET);
        for (const partrec_s& p : t->part) {
            if (p.sys_ind == 0 || p.sys_ind == GPT_PROTECTIVE_TYPE)
                continue;
            max_head = std::max<unsigned>(max_head, p.e.head);
            max_sector = std::max<unsigned>(max_sector, p.e.sector & 0x3F);
        }
    }
    if (max_head > 0 && max_sector > 0)
        add_geometry_spots(s, max_head + 1, max_sector);
}

void quick_scan(state_s* s) {
    const geometry_s& g = *s->d.geometry;
    uint64_t mib = (1024 * 1024) / s->d.sector_bytes;
    for (uint64_t lba = 0; lba < s->d.sector_count; lba += mib) s->spots.insert(lba);
    if (s->d.sector_bytes == 512) {
        add_geometry_spots(s, static_cast<uint64_t>(g.int13h8_maxhead) + 1,
                           static_cast<uint64_t>(g.int13h8_maxsector));
        add_recorded_geometry(s);
    }
    // What the tables still say: every entry's start and end, every link's target.
    for (const search_candidate_s& c : s->candidates) {
        s->spots.insert(c.start);
        if (c.sectors != 0 && c.start + c.sectors < s->d.sector_count) {
            s->spots.insert(c.start + c.sectors);
            s->spots.insert(c.start + c.sectors - 1);
        }
    }
    for (const ebr_s& e : s->ebrs) {
        s->spots.insert(e.logical_start);
        probe(s, e.logical_start);
    }
    for (uint64_t lba : s->missing_ebrs) s->spots.insert(lba);
    for (const search_candidate_s& c : s->candidates) probe(s, c.start);
    // Spots added while looking (the ends of finds) are visited in the same pass when they
    // lie ahead, and in another pass when they lie behind.
    std::set<uint64_t> seen;
    std::set<std::pair<uint64_t, uint64_t>> geometries;
    for (int pass = 0; pass < 6; pass++) {
        bool any = false;
        for (auto it = s->spots.begin(); it != s->spots.end(); ++it) {
            if (!seen.insert(*it).second)
                continue;
            any = true;
            look_at(s, *it);
        }
        // The geometry a boot sector records (its BPB's heads and sectors per track), where
        // its partition was laid out by it (on a track, not on 1 MiB): its cylinders are
        // spots too, in the next pass.
        if (s->d.sector_bytes == 512)
            for (const fs_find_s& f : s->finds) {
                if (f.kind != fs_kind::fat12 && f.kind != fs_kind::fat16 &&
                    f.kind != fs_kind::fat32 && f.kind != fs_kind::ntfs)
                    continue;
                std::vector<uint8_t> boot(s->d.sector_bytes);
                if (!read_sectors(&s->d, f.found_lba, 1, boot.data()))
                    continue;
                uint64_t spt = get_le16(boot.data() + 0x18), heads = get_le16(boot.data() + 0x1A);
                uint64_t mib = (1024 * 1024) / s->d.sector_bytes;
                if (spt == 0 || spt > 63 || heads == 0 || heads > 256 || f.start_lba % mib == 0 ||
                    f.start_lba % spt != 0 || !geometries.insert({heads, spt}).second)
                    continue;
                add_geometry_spots(s, heads, spt);
                any = true;
            }
        if (!any)
            break;
    }
}

// The progress line of the deep scan, on a terminal: percent, rate and time left.
static void show_progress(uint64_t done, uint64_t total, uint32_t sector_bytes, double seconds) {
    double pct = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    double mib = static_cast<double>(done) * sector_bytes / (1024.0 * 1024.0);
    double rate = seconds > 0 ? mib / seconds : 0;
    double left =
        rate > 0 ? (static_cast<double>(total - done) * sector_bytes / (1024.0 * 1024.0)) / rate
                 : 0;
    fprintf(stderr, "\rSearching: %5.1f%%  %8.1f MiB/s  %02d:%02d:%02d left ", pct, rate,
            static_cast<int>(left) / 3600, (static_cast<int>(left) / 60) % 60,
            static_cast<int>(left) % 60);
    fflush(stderr);
}

void deep_scan(state_s* s, const search_request_s& request) {
    drive_s* d = &s->d;
    if (d->sector_count == 0)
        return;
    uint64_t from = request.from.value_or(0);
    uint64_t to = std::min(request.to.value_or(d->sector_count - 1), d->sector_count - 1);
    if (from > to)
        return;
    uint32_t sb = d->sector_bytes;
    uint32_t block = d->max_transfer;
    std::vector<uint8_t> buffer(static_cast<size_t>(block) * sb);
    auto began = std::chrono::steady_clock::now();
    auto shown = began;
    uint64_t total = to - from + 1;
    for (uint64_t lba = from; lba <= to;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, to - lba + 1));
        if (read_direct(d, lba, n, buffer.data()) != 0) {
            // Read the block again sector by sector; what still fails is counted and passed.
            for (uint32_t i = 0; i < n; i++) {
                uint8_t* p = buffer.data() + static_cast<size_t>(i) * sb;
                if (read_direct(d, lba + i, 1, p) != 0) {
                    memset(p, 0, sb);
                    d->bad.insert(lba + i);
                }
            }
        }
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t* p = buffer.data() + static_cast<size_t>(i) * sb;
            for (uint64_t hint : fs_sector_hints(p, sb, lba + i)) probe(s, hint);
            if (p[510] == 0x55 && p[511] == 0xAA)
                note_ebr(s, p, lba + i);
        }
        lba += n;
        if (request.progress) {
            auto now = std::chrono::steady_clock::now();
            if (now - shown > std::chrono::milliseconds(250) || lba > to) {
                shown = now;
                show_progress(lba - from, total, sb,
                              std::chrono::duration<double>(now - began).count());
            }
        }
    }
    if (request.progress)
        fprintf(stderr, "\n");
}

}  // namespace search
