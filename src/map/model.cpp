// The model of the disk that a saved list of tables describes: every entry placed and judged
// as the entry report judges it, the tables with their own runs and links, the gaps, the
// overlaps, and the lines a CHS-only BIOS and 32-bit sector numbers draw across the disk.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "geometry/geometry.h"
#include "gpt/gpt.h"
#include "map/map.h"

namespace {

const uint64_t SECTORS_2TIB = 1ull << 32;
const uint64_t CHS_CYLINDERS = 1024;  // what the packed 10-bit cylinder field can number

map_kind_t kind_of(uint8_t sys_ind) {
    if (is_extd_type(sys_ind))
        return map_kind_t::extended;
    switch (sys_ind) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0B:
        case 0x0C:
        case 0x0E:
        case 0x11:
        case 0x14:
        case 0x16:
        case 0x1B:
        case 0x1C:
        case 0x1E:
            return map_kind_t::fat;
        case 0x07:
        case 0x17:
            return map_kind_t::ntfs;
        case 0x83:
            return map_kind_t::linux_native;
        case 0x82:
            return map_kind_t::swap;
        default:
            return map_kind_t::other;
    }
}

uint64_t end_of(const map_entry_s& e) {
    return e.first_lba + e.sectors;
}

// Whether the entry takes part in gaps and overlaps: a partition of at least one sector (a
// protective EEh entry is none, and the GPT partition a hybrid MBR's entry mirrors stands for
// it).
bool is_partition(const map_entry_s& e) {
    return !e.extended && e.sectors > 0 && !e.protective && e.mirrors_gpt == 0;
}

// The colour of a GPT partition's type, by the types of the MBR's kinds.
map_kind_t kind_of_gpt(const gpt_guid_s* type) {
    static const struct {
        const char* guid;
        map_kind_t kind;
    } kinds[] = {
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", map_kind_t::fat},           // EFI System (FAT)
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", map_kind_t::ntfs},          // Microsoft basic data
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", map_kind_t::linux_native},  // Linux filesystem
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", map_kind_t::swap},          // Linux swap
    };
    char text[37];
    format_gpt_guid(type, text);
    for (const auto& k : kinds)
        if (strcmp(text, k.guid) == 0)
            return k.kind;
    return map_kind_t::other;
}

// The GPT sectors of the file: its headers and arrays as areas, runs of one role; the
// partitions of the copy whose header has the signature (the primary's first) as entries; the
// disk's size by that header.
void add_gpt(const file_gpt_s& gpt, map_model_s* model) {
    model->has_gpt = true;
    for (const gpt_sector_s& s : gpt.sectors) {
        if (!model->gpt_areas.empty() && model->gpt_areas.back().role == s.role &&
            model->gpt_areas.back().end_lba == s.lba) {
            model->gpt_areas.back().end_lba++;
            continue;
        }
        model->gpt_areas.push_back({s.role, s.lba, s.lba + 1});
    }

    gpt_header_s header = {};
    for (gpt_sector_role_t role : {gpt_role_primary_header_c, gpt_role_backup_header_c}) {
        for (const gpt_sector_s& s : gpt.sectors) {
            if (s.role != role || model->gpt_header_found)
                continue;
            decode_gpt_header(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), s.lba,
                              &header);
            if (header.has_signature) {
                model->gpt_header_found = true;
                model->gpt_header_role = role;
            }
        }
    }
    if (!model->gpt_header_found)
        return;
    bool primary = model->gpt_header_role == gpt_role_primary_header_c;
    uint64_t last = primary ? header.alternate_lba : header.my_lba;
    model->gpt_sectors = last < UINT64_MAX ? last + 1 : 0;

    // The copy's array, its sectors in their order in the array.
    gpt_sector_role_t array_role = primary ? gpt_role_primary_array_c : gpt_role_backup_array_c;
    std::vector<uint8_t> array;
    for (const gpt_sector_s& s : gpt.sectors)
        if (s.role == array_role && s.index * s.bytes.size() == array.size())
            array.insert(array.end(), s.bytes.begin(), s.bytes.end());
    if (header.entry_size < GPT_ENTRY_BYTES_MIN)
        return;
    uint64_t count = std::min<uint64_t>(header.entry_count, array.size() / header.entry_size);
    for (uint64_t i = 0; i < count; i++) {
        gpt_entry_s g;
        decode_gpt_entry(&array[i * header.entry_size], static_cast<uint32_t>(i + 1), &g);
        if (!gpt_entry_used(&g))
            continue;
        map_entry_s e = {};
        e.table_index = -1;
        e.slot = -1;
        e.type_name = "";
        e.kind = kind_of_gpt(&g.type_guid);
        e.first_lba = g.first_lba;
        e.sectors = g.last_lba >= g.first_lba && g.last_lba - g.first_lba < UINT64_MAX
                        ? g.last_lba - g.first_lba + 1
                        : 0;
        e.sectors = std::min(e.sectors, UINT64_MAX - e.first_lba);  // its end must be a number
        e.judgement.start_verdict = e.judgement.end_verdict = identical_c;
        e.gpt_number = g.number;
        e.gpt_type_name = gpt_type_name_of(&g.type_guid);
        if (e.gpt_type_name.empty()) {
            char text[37];
            format_gpt_guid(&g.type_guid, text);
            e.gpt_type_name = text;
        }
        e.gpt_name = gpt_name_utf8(&g);
        model->entries.push_back(e);
        model->gpt_partitions++;
    }
}

// Beside a GPT: the MBR's EEh entries protect it, and its other entries that have a GPT
// partition's first LBA and size mirror it (a hybrid MBR). A protective entry's C/H/S are not
// judged on a GPT disk: the MBR's worst verdict is that of its other entries.
void find_mirrors(map_model_s* model) {
    if (!model->tables.empty())
        model->tables[0].worst = identical_c;
    for (map_entry_s& e : model->entries) {
        if (e.table_index != 0 || e.extended) {
            if (e.table_index == 0)
                model->tables[0].worst = map_worse_verdict(
                    model->tables[0].worst,
                    map_worse_verdict(e.judgement.start_verdict, e.judgement.end_verdict));
            continue;
        }
        if (e.sys_ind == GPT_PROTECTIVE_TYPE) {
            e.protective = true;
            model->protective_entries++;
            model->tables[0].judged_entries--;
            continue;
        }
        model->tables[0].worst = map_worse_verdict(
            model->tables[0].worst,
            map_worse_verdict(e.judgement.start_verdict, e.judgement.end_verdict));
        for (const map_entry_s& g : model->entries) {
            if (g.gpt_number == 0 || g.first_lba != e.first_lba || g.sectors != e.sectors)
                continue;
            e.mirrors_gpt = g.gpt_number;
            model->mirrored_entries++;
            break;
        }
    }
}

// Judges the non-empty entries of one table, which the cursor describes, into the model.
void add_table(const geometry_s& geometry, const table_cursor_s& cursor, map_model_s* model,
               const saved_sector_s* node, int table_index) {
    map_table_s t = {};
    t.lba = node->logical_sect;
    t.track = node->track;
    t.head = node->head;
    t.sect = node->sect;
    t.first_entry = static_cast<int>(model->entries.size());
    t.worst = identical_c;
    t.link_entry = -1;

    int16_t table_number = static_cast<int16_t>(table_index + 1);
    for (int slot = 0; slot < 4; slot++) {
        const partrec_s* prec = &node->table.part[slot];
        if (all_zeros(prec))
            continue;
        map_entry_s e = {};
        e.table_index = table_index;
        e.slot = slot;
        e.boot_ind = prec->boot_ind;
        e.sys_ind = prec->sys_ind;
        e.type_name = partitiontype(prec->sys_ind);
        e.extended = is_extd_type(prec->sys_ind) == true_c;
        e.kind = kind_of(prec->sys_ind);
        judge_table_entry(geometry, cursor, table_number, prec, &e.judgement);
        e.first_lba = e.judgement.logical_start_sect;
        e.sectors = get_number_of_sect(prec);
        t.worst = map_worse_verdict(
            t.worst, map_worse_verdict(e.judgement.start_verdict, e.judgement.end_verdict));
        if (e.extended) {
            t.has_link = true;
            t.link_entry = static_cast<int>(model->entries.size());
            t.link_lba = e.first_lba;
        }
        model->entries.push_back(e);
    }
    t.entry_count = static_cast<int>(model->entries.size()) - t.first_entry;
    t.judged_entries = t.entry_count;
    model->tables.push_back(t);
}

// A table's own run ends at the first partition it holds after its sector; the MBR's
// extended entries count too (they begin where the next table's run begins), an extended
// table's link does not (it points past the partition the table holds).
void find_reserved_runs(map_model_s* model) {
    for (size_t ti = 0; ti < model->tables.size(); ti++) {
        map_table_s& t = model->tables[ti];
        uint64_t end = UINT64_MAX;
        for (int i = t.first_entry; i < t.first_entry + t.entry_count; i++) {
            const map_entry_s& e = model->entries[static_cast<size_t>(i)];
            if (e.sectors == 0 || e.first_lba <= t.lba || (e.extended && ti > 0))
                continue;
            end = std::min(end, e.first_lba);
        }
        t.reserved_end_lba = end == UINT64_MAX ? static_cast<uint64_t>(t.lba) + 1 : end;
    }
}

void find_gaps(map_model_s* model) {
    std::vector<map_range_s> used;
    for (const map_entry_s& e : model->entries)
        if (is_partition(e))
            used.push_back({e.first_lba, end_of(e)});
    for (const map_table_s& t : model->tables) used.push_back({t.lba, t.reserved_end_lba});
    for (const map_gpt_area_s& a : model->gpt_areas) used.push_back({a.first_lba, a.end_lba});
    std::sort(used.begin(), used.end(),
              [](const map_range_s& a, const map_range_s& b) { return a.first_lba < b.first_lba; });
    uint64_t covered_to = 0;
    for (const map_range_s& r : used) {
        if (r.first_lba > covered_to)
            model->gaps.push_back({covered_to, r.first_lba});
        covered_to = std::max(covered_to, r.end_lba);
    }
    if (model->extent_sectors > covered_to)
        model->gaps.push_back({covered_to, model->extent_sectors});
    // On a disk of recorded size, what lies past its end is no gap of the disk.
    if (model->clips_to_disk) {
        std::vector<map_range_s> inside;
        for (const map_range_s& g : model->gaps)
            if (g.first_lba < model->extent_sectors)
                inside.push_back({g.first_lba, std::min(g.end_lba, model->extent_sectors)});
        model->gaps.swap(inside);
    }
    for (const map_range_s& g : model->gaps) model->gap_sectors += g.end_lba - g.first_lba;
}

// Pairs by sweeping the partitions in order of their first sector: the ones that begin
// before partition i ends overlap it. Every pair is counted (by binary search, so that a
// chain of thousands of overlapping drives costs no more than sorting); the first
// MAP_OVERLAPS_KEPT are kept.
void find_overlaps(map_model_s* model) {
    std::vector<int> order;
    for (size_t i = 0; i < model->entries.size(); i++)
        if (is_partition(model->entries[i]))
            order.push_back(static_cast<int>(i));
    const std::vector<map_entry_s>& entries = model->entries;
    std::stable_sort(order.begin(), order.end(), [&entries](int a, int b) {
        return entries[static_cast<size_t>(a)].first_lba <
               entries[static_cast<size_t>(b)].first_lba;
    });
    std::vector<uint64_t> starts;
    for (int i : order) starts.push_back(entries[static_cast<size_t>(i)].first_lba);

    uint64_t reach = 0;  // the furthest end among the partitions before
    for (size_t k = 0; k < order.size(); k++) {
        map_entry_s& a = model->entries[static_cast<size_t>(order[k])];
        uint64_t a_end = end_of(a);
        size_t later = static_cast<size_t>(
            std::lower_bound(starts.begin() + static_cast<long>(k) + 1, starts.end(), a_end) -
            starts.begin());
        model->overlap_pairs += later - (k + 1);
        if (later > k + 1 || reach > a.first_lba)
            a.in_overlap = true;
        for (size_t m = k + 1; m < later && model->overlaps.size() < MAP_OVERLAPS_KEPT; m++) {
            const map_entry_s& b = model->entries[static_cast<size_t>(order[m])];
            model->overlaps.push_back(
                {order[k], order[m], {b.first_lba, std::min(a_end, end_of(b))}});
        }
        reach = std::max(reach, a_end);
    }

    // The areas: where two partitions or more are in force at once.
    std::vector<std::pair<uint64_t, int>> events;
    for (int i : order) {
        events.push_back({entries[static_cast<size_t>(i)].first_lba, +1});
        events.push_back({end_of(entries[static_cast<size_t>(i)]), -1});
    }
    std::sort(events.begin(), events.end());  // at one sector, ends (-1) before starts
    int depth = 0;
    uint64_t area_start = 0;
    for (const auto& ev : events) {
        int before = depth;
        depth += ev.second;
        if (before < 2 && depth >= 2)
            area_start = ev.first;
        else if (before >= 2 && depth < 2 && ev.first > area_start)
            model->overlap_areas.push_back({area_start, ev.first});
    }
}

// The table sectors that lie inside partitions: a partition's data would overwrite the table,
// as two partitions' data would each other. Counted by binary search in the partitions' sorted
// starts and ends; the pairs of the first tables are kept. Each such table scans the
// partitions that begin before it (a chain of 16,999 tables under one partition: 0.1 s).
void find_tables_in_partitions(map_model_s* model) {
    std::vector<int> order;
    for (size_t i = 0; i < model->entries.size(); i++)
        if (is_partition(model->entries[i]))
            order.push_back(static_cast<int>(i));
    std::vector<map_entry_s>& entries = model->entries;
    std::stable_sort(order.begin(), order.end(), [&entries](int a, int b) {
        return entries[static_cast<size_t>(a)].first_lba <
               entries[static_cast<size_t>(b)].first_lba;
    });
    std::vector<uint64_t> starts, ends;
    for (int i : order) {
        starts.push_back(entries[static_cast<size_t>(i)].first_lba);
        ends.push_back(end_of(entries[static_cast<size_t>(i)]));
    }
    std::sort(ends.begin(), ends.end());
    for (size_t ti = 0; ti < model->tables.size(); ti++) {
        map_table_s& t = model->tables[ti];
        uint64_t lba = t.lba;
        size_t begun = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), lba) -
                                           starts.begin());
        size_t ended =
            static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), lba) - ends.begin());
        if (begun <= ended)
            continue;
        t.inside_partition = true;
        t.in_overlap = true;
        model->table_overlap_pairs += begun - ended;
        for (size_t k = 0; k < begun; k++) {
            map_entry_s& e = entries[static_cast<size_t>(order[k])];
            if (end_of(e) <= lba)
                continue;
            e.in_overlap = true;
            if (model->table_overlaps.size() < MAP_OVERLAPS_KEPT)
                model->table_overlaps.push_back({static_cast<int>(ti), order[k]});
        }
    }
}

// On a disk of recorded size: the entries and tables past its end.
void find_beyond_end(map_model_s* model) {
    if (!model->clips_to_disk)
        return;
    for (map_entry_s& e : model->entries) {
        e.beyond_end = e.sectors > 0 && end_of(e) > model->disk_sectors && !e.protective;
        if (e.beyond_end)
            model->beyond_end_entries++;
    }
    for (map_table_s& t : model->tables) {
        t.beyond_end = t.lba >= model->disk_sectors;
        if (t.beyond_end)
            model->beyond_end_tables++;
    }
}

void find_links(map_model_s* model) {
    for (size_t ti = 0; ti < model->tables.size(); ti++) {
        map_table_s& t = model->tables[ti];
        bool has_next = ti + 1 < model->tables.size();
        t.link_to_next = t.has_link && has_next && t.link_lba == model->tables[ti + 1].lba;
        if (has_next && !t.link_to_next)
            model->broken_links++;
    }
}

void count_notes(map_model_s* model) {
    for (map_entry_s& e : model->entries) {
        if (!e.extended && !e.protective && e.mirrors_gpt == 0)
            model->partitions++;
        e.past_cylinder_1023 = model->sectors_per_cylinder > 0 && e.sectors > 0 &&
                               end_of(e) > model->cylinder_1024_lba;
        if (e.protective)
            continue;  // its C/H/S is the GPT's business: no fault of a protective MBR
        chs_verdict_t worst = map_worse_verdict(e.judgement.start_verdict, e.judgement.end_verdict);
        if (worst == inconsistent_c)
            model->inconsistent_entries++;
        else if (worst == LBAonly_c)
            model->placeholder_entries++;
    }
    for (map_table_s& t : model->tables)
        for (int i = t.first_entry; i < t.first_entry + t.entry_count; i++)
            if (model->entries[static_cast<size_t>(i)].in_overlap)
                t.in_overlap = true;
}

}  // namespace

const char* map_type_name(const map_entry_s& e) {
    return e.gpt_number > 0 ? e.gpt_type_name.c_str() : e.type_name;
}

chs_verdict_t map_worse_verdict(chs_verdict_t a, chs_verdict_t b) {
    return a > b ? a : b;
}

// The most sectors a recorded size may give: 48-bit LBAs, the most a drive addresses.
static const uint64_t MOST_RECORDED_SECTORS = (static_cast<uint64_t>(1) << 48) - 1;

uint64_t map_read_recorded_size(FILE* file) {
    static const char key[] = "TotalSectors = ";  // as the partition data file writer puts it
    uint64_t sectors = 0;
    char line[258];
    while (fgets(line, sizeof line, file) != nullptr) {
        if (strncmp(line, "sector=", 7) == 0)
            break;
        if (strncmp(line, key, sizeof key - 1) != 0)
            continue;
        const char* p = line + sizeof key - 1;
        uint64_t v = 0;
        bool digits = false;
        for (; isdigit(static_cast<unsigned char>(*p)); p++) {
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            digits = true;
            if (v > MOST_RECORDED_SECTORS)
                break;
        }
        bool ends = *p == ' ' || *p == '\n' || *p == '\r' || *p == '\0';
        sectors = digits && ends && v <= MOST_RECORDED_SECTORS ? v : 0;
        break;
    }
    rewind(file);
    return sectors;
}

void map_build_model(const geometry_s& geometry, const saved_sector_s* sectors,
                     uint64_t recorded_sectors, map_model_s* model, const file_gpt_s* gpt) {
    *model = map_model_s();
    model->max_sector = geometry.int13h8_maxsector;
    model->max_head = geometry.int13h8_maxhead;
    model->max_track = geometry.int13h8_maxtrack;
    if (model->max_sector > 0 && model->max_head >= 0 && model->max_track >= 0) {
        model->sectors_per_cylinder =
            static_cast<uint64_t>(model->max_sector) * static_cast<uint64_t>(model->max_head + 1);
        model->header_sectors =
            model->sectors_per_cylinder * static_cast<uint64_t>(model->max_track + 1);
    }
    // The header's geometry stops at cylinder 1023 on a large drive; the size the file
    // records, where it has one, is the disk's.
    model->recorded_sectors = recorded_sectors;
    model->clips_to_disk = recorded_sectors > 0;
    model->disk_sectors = model->clips_to_disk ? recorded_sectors : model->header_sectors;

    // Each table's cursor: its own sector, and the second table's as the start of the first
    // extended partition, as the walk that saved the file had it.
    table_cursor_s cursor;
    cursor.start_of_first_extended =
        sectors != nullptr && sectors->next != nullptr ? sectors->next->logical_sect : 0;
    int table_index = 0;
    for (const saved_sector_s* node = sectors; node != nullptr; node = node->next) {
        cursor.partition_logical_sect = node->logical_sect;
        add_table(geometry, cursor, model, node, table_index++);
    }
    if (gpt != nullptr && !gpt->sectors.empty()) {
        add_gpt(*gpt, model);
        find_mirrors(model);
        // Without a recorded size, the GPT's header says where the disk ends.
        if (!model->clips_to_disk && model->gpt_sectors > 0) {
            model->sized_by_gpt = true;
            model->clips_to_disk = true;
            model->disk_sectors = model->gpt_sectors;
        }
    }

    model->extent_sectors = model->disk_sectors;
    if (!model->clips_to_disk) {
        for (const map_entry_s& e : model->entries)
            if (!e.protective)
                model->extent_sectors = std::max(model->extent_sectors, end_of(e));
        for (const map_table_s& t : model->tables)
            model->extent_sectors =
                std::max(model->extent_sectors, static_cast<uint64_t>(t.lba) + 1);
        for (const map_gpt_area_s& a : model->gpt_areas)
            model->extent_sectors = std::max(model->extent_sectors, a.end_lba);
    }
    model->cylinder_1024_lba = CHS_CYLINDERS * model->sectors_per_cylinder;
    model->shows_cylinder_1024 =
        model->sectors_per_cylinder > 0 && model->cylinder_1024_lba < model->extent_sectors;
    model->shows_2tib = model->extent_sectors > SECTORS_2TIB;

    find_reserved_runs(model);
    find_gaps(model);
    find_overlaps(model);
    find_tables_in_partitions(model);
    find_beyond_end(model);
    find_links(model);
    count_notes(model);
}
