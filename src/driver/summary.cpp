// The summary of an examination (--summary): what a user of today's disks reads first. One
// table of the partitions in disk order (the GPT's where the disk has a valid GPT, else the
// MBR chain's), the free space of 1 MiB or more between and after them, every finding in one
// line, and the closing verdict. Everything comes from the examination's record; nothing is
// read again.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "gpt/gpt.h"
#include "ptable/ptable.h"

namespace {

// One row of the table: a partition, or a run of free space (number empty).
struct summary_row_s {
    std::string number;  // "1" (GPT), "1.2" (table 1, slot 2), empty for free space
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
    std::string type;
    std::string name;        // the GPT's name, quoted
    std::string remark;      // "hybrid MBR entry 2", "extended", ...
    bool container = false;  // an extended partition: the logical drives lie inside it
    bool outer = false;      // ... one of the MBR's (the others are the chain's links)
};

struct summary_finding_s {
    gpt_severity_t severity;
    std::string text;
};

// bytes in binary units, two decimals below 10 and one from 10 on: "512.0 MiB", "1.82 TiB",
// "1000.0 MiB".
std::string binary_size(uint64_t bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        unit++;
    }
    char text[32];
    // Rounding may carry into the next unit: 1023.96 KiB is 1.00 MiB.
    if (value >= 1023.95 && unit < 6) {
        value /= 1024.0;
        unit++;
    }
    snprintf(text, sizeof text, value < 9.995 ? "%.2f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// The GPT partition's type: libfdisk's name, or its GUID where the name is not known.
std::string gpt_type_text(const gpt_guid_s* guid) {
    std::string name = gpt_type_name_of(guid);
    if (!name.empty())
        return name;
    char text[37];
    format_gpt_guid(guid, text);
    return text;
}

std::string mbr_type_text(uint8_t sys_ind) {
    char text[80];
    snprintf(text, sizeof text, "%02Xh %s", sys_ind, partitiontype(sys_ind));
    return text;
}

// The copy the GPT's partitions come from, in words.
const char* source_text(gpt_source_t source) {
    return source == gpt_source_backup_c ? "backup" : "primary";
}

void add_gpt_findings(const gpt_findings_t& from, std::vector<summary_finding_s>* to) {
    for (const gpt_finding_s& f : from)
        if (f.severity != gpt_good_c)
            to->push_back({f.severity, f.text});
}

gpt_severity_t severity_of(const std::string& text) {
    if (text.compare(0, 6, "Error:") == 0)
        return gpt_error_c;
    if (text.compare(0, 8, "Warning:") == 0)
        return gpt_warning_c;
    return gpt_note_c;
}

// The text after its severity word, for a line that names its table after the word.
std::string after_severity(const std::string& text) {
    size_t colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

std::string severity_word(gpt_severity_t severity) {
    return severity == gpt_error_c ? "Error" : severity == gpt_warning_c ? "Warning" : "Note";
}

// "table 2 (LBA 4096575)", or "the MBR" for table 1.
std::string table_place(int16_t number, uint32_t lba) {
    if (number == 1)
        return "the MBR";
    return "table " + std::to_string(number) + " (LBA " + std::to_string(lba) + ")";
}

// The GPT's partitions, each marked where an entry of a hybrid MBR mirrors it.
void gpt_rows(const gpt_examination_s& ge, std::vector<summary_row_s>* rows) {
    for (const gpt_entry_s& e : ge.disk.entries) {
        summary_row_s row;
        row.number = std::to_string(e.number);
        row.first = e.first_lba;
        row.last = e.last_lba;
        row.type = gpt_type_text(&e.type_guid);
        row.name = "\"" + gpt_name_utf8(&e) + "\"";
        if (ge.judged && ge.judgement.kind == gpt_mbr_hybrid_c)
            for (int slot = 0; slot < 4; slot++)
                if (ge.judgement.matched_partition[slot] == static_cast<int16_t>(e.number))
                    row.remark += (row.remark.empty() ? "" : ", ") +
                                  std::string("hybrid MBR entry ") + std::to_string(slot + 1);
        rows->push_back(row);
    }
}

// The chain's partitions (table.slot), their C/H/S verdicts and the tables' own findings.
void chain_rows(const examination_s& exam, std::vector<summary_row_s>* rows,
                std::vector<summary_finding_s>* findings) {
    for (const chain_table_s& t : exam.chain) {
        uint32_t lba = t.cursor.partition_logical_sect;
        std::string place = table_place(t.number, lba);
        for (int slot = 0; slot < 4; slot++) {
            const partrec_s* p = &t.table.part[slot];
            if (all_zeros(p) || p->sys_ind == 0)
                continue;
            std::string number = std::to_string(t.number) + "." + std::to_string(slot + 1);
            if (t.by_gpt_rules && p->sys_ind == GPT_PROTECTIVE_TYPE)
                continue;  // the protective entry covers the GPT, it is no partition
            entry_judgement_s j;
            judge_table_entry(exam.geometry, t.cursor, t.number, p, &j, true_c);
            summary_row_s row;
            row.number = number;
            row.first = j.logical_start_sect;
            row.last = static_cast<uint64_t>(j.logical_start_sect) + get_number_of_sect(p) - 1;
            row.type = mbr_type_text(p->sys_ind);
            row.container = is_extd_type(p->sys_ind) != false_c;
            row.outer = row.container && t.number == 1;
            if (p->boot_ind == 0x80)
                row.remark = "active";
            if (get_number_of_sect(p) > 0)
                rows->push_back(row);
            if (t.by_gpt_rules)
                continue;
            std::string entry = "entry " + number + " (LBA " + std::to_string(row.first) + ")";
            if (j.start_verdict == inconsistent_c)
                findings->push_back(
                    {gpt_error_c, "Error: " + entry + ": start C/H/S and LBA are inconsistent."});
            if (j.end_verdict == inconsistent_c)
                findings->push_back({gpt_warning_c, "Warning: " + entry +
                                                        ": end C/H/S inconsistent with its size."});
            if (j.start_verdict == LBAonly_c || j.end_verdict == LBAonly_c)
                findings->push_back(
                    {gpt_note_c,
                     "Note: " + entry + ": stored C/H/S is a large drive placeholder."});
        }
        if (t.aligned)
            findings->push_back({gpt_note_c, "Note: " + place +
                                                 ": partitions begin on 1 MiB boundaries; the "
                                                 "cylinder-boundary checks do not apply."});
        if (t.written_heads != 0)
            findings->push_back({gpt_note_c, "Note: " + place + ": C/H/S written for " +
                                                 std::to_string(t.written_heads) + " heads and " +
                                                 std::to_string(t.written_sectors) +
                                                 " sectors per track, not this BIOS's geometry."});
        for (const walk_finding_s& f : exam.walk.findings)
            if (f.table_number == t.number) {
                std::string text = f.text;
                gpt_severity_t severity = severity_of(text);
                findings->push_back({severity, severity_word(severity) + ": " + place + ": " +
                                                   after_severity(text)});
            }
        if (t.damaged)
            findings->push_back({gpt_error_c, "Error: " + place + " appears to be damaged."});
    }
}

}  // namespace

void print_summary(FILE* out, const examination_s& exam) {
    const gpt_examination_s& ge = exam.gpt;
    const gpt_drive_s& drive = ge.drive.view;
    uint64_t sector_bytes = drive.sector_bytes != 0 ? drive.sector_bytes : 512;
    bool by_gpt =
        ge.examined && ge.disk.present && ge.disk.source != gpt_source_none_c && !ge.disk.stale;

    std::vector<summary_row_s> rows;
    std::vector<summary_finding_s> findings;
    std::string tables;
    uint64_t usable_first = 1, usable_last = drive.sector_count > 0 ? drive.sector_count - 1 : 0;
    if (by_gpt) {
        const gpt_copy_s& copy =
            ge.disk.source == gpt_source_backup_c ? ge.disk.backup : ge.disk.primary;
        usable_first = copy.header.first_usable_lba;
        usable_last = copy.header.last_usable_lba;
        tables = std::string("GPT (from the ") + source_text(ge.disk.source) + " copy), " +
                 (ge.judged && ge.judgement.kind == gpt_mbr_hybrid_c       ? "hybrid MBR"
                  : ge.judged && ge.judgement.kind == gpt_mbr_protective_c ? "protective MBR"
                                                                           : "no protective MBR");
        gpt_rows(ge, &rows);
    } else {
        tables = exam.chain.empty() ? "no partition table read"
                 : exam.chain.size() == 1
                     ? "MBR"
                     : "MBR and " + std::to_string(exam.chain.size() - 1) + " extended table" +
                           (exam.chain.size() == 2 ? "" : "s");
        std::vector<summary_finding_s> chain_findings;
        chain_rows(exam, &rows, &chain_findings);
        findings.insert(findings.end(), chain_findings.begin(), chain_findings.end());
        // The MBR's LBAs are 32-bit: nothing beyond 2^32 sectors is the chain's.
        usable_last = std::min<uint64_t>(usable_last, 0xFFFFFFFFull);
    }
    std::vector<summary_finding_s> geometry_findings;
    for (int16_t i = 0; i < exam.geometry.finding_count; i++) {
        std::string text = exam.geometry.findings[i];
        geometry_findings.push_back({severity_of(text), text});
    }
    findings.insert(findings.begin(), geometry_findings.begin(), geometry_findings.end());
    if (exam.mbr_unread)
        findings.push_back(
            {gpt_error_c, "Error: the Master Boot Record (LBA 0) could not be read."});
    if (!exam.chain_end.empty())
        findings.push_back({severity_of(exam.chain_end), exam.chain_end});
    if (!exam.active_finding.empty())
        findings.push_back({severity_of(exam.active_finding), exam.active_finding});
    if (ge.judged)
        add_gpt_findings(ge.judgement.findings, &findings);
    if (ge.examined && ge.disk.present) {
        add_gpt_findings(ge.disk.primary.findings, &findings);
        add_gpt_findings(ge.disk.backup.findings, &findings);
        add_gpt_findings(ge.disk.comparison, &findings);
        add_gpt_findings(ge.disk.entry_findings, &findings);
        if (ge.disk.source == gpt_source_none_c && !ge.disk.stale)
            findings.push_back(
                {gpt_error_c, "Error: no copy of the GPT is valid: " + ge.disk.reason});
    }

    std::stable_sort(rows.begin(), rows.end(), [](const summary_row_s& a, const summary_row_s& b) {
        return a.first != b.first ? a.first < b.first : a.container && !b.container;
    });
    // Free space: what no partition covers within the usable LBAs, in runs of 1 MiB or more.
    std::vector<summary_row_s> table;
    const uint64_t least_free = (1024 * 1024 + sector_bytes - 1) / sector_bytes;
    uint64_t next_free = usable_first;
    // A run is cut where an extended partition begins or ends: the space inside one is for
    // logical drives only.
    auto inside_container = [&](uint64_t lba) {
        for (const summary_row_s& row : rows)
            if (row.outer && row.first <= lba && lba <= row.last)
                return true;
        return false;
    };
    auto add_run = [&](uint64_t first, uint64_t last) {
        if (last - first + 1 < least_free)
            return;
        summary_row_s free_row;
        free_row.first = first;
        free_row.last = last;
        free_row.type =
            inside_container(first) ? "free space (in the extended partition)" : "free space";
        table.push_back(free_row);
    };
    auto add_free = [&](uint64_t first, uint64_t last) {
        if (last < first)
            return;
        std::vector<uint64_t> cuts;  // where a run of other space begins
        for (const summary_row_s& row : rows)
            if (row.outer) {
                if (row.first > first && row.first <= last)
                    cuts.push_back(row.first);
                if (row.last >= first && row.last < last)
                    cuts.push_back(row.last + 1);
            }
        std::sort(cuts.begin(), cuts.end());
        uint64_t begin = first;
        for (uint64_t cut : cuts) {
            if (cut > begin)
                add_run(begin, cut - 1);
            begin = cut;
        }
        add_run(begin, last);
    };
    // The chain's table sectors are in use too (each the sector before its logical drive's
    // space); they are no rows of the table.
    std::vector<summary_row_s> used = rows;
    for (const chain_table_s& t : exam.chain) {
        summary_row_s sector;
        sector.first = sector.last = t.cursor.partition_logical_sect;
        sector.type = "table";
        used.push_back(sector);
    }
    std::stable_sort(used.begin(), used.end(), [](const summary_row_s& a, const summary_row_s& b) {
        return a.first < b.first;
    });
    for (const summary_row_s& row : used) {
        if (!row.container && row.first > next_free)
            add_free(next_free, std::min(row.first - 1, usable_last));
        if (!row.container)
            next_free = std::max(next_free, row.last + 1);
    }
    if (usable_last + 1 > next_free)
        add_free(next_free, usable_last);
    // Then the rows and the free runs together in disk order.
    std::vector<summary_row_s> free_runs;
    free_runs.swap(table);
    size_t f = 0;
    for (const summary_row_s& row : rows) {
        while (f < free_runs.size() && free_runs[f].first < row.first)
            table.push_back(free_runs[f++]);
        table.push_back(row);
    }
    while (f < free_runs.size()) table.push_back(free_runs[f++]);

    fprintf(out, "Disk: %llu sectors of %llu bytes (%s); %s.\n",
            static_cast<unsigned long long>(drive.sector_count),
            static_cast<unsigned long long>(sector_bytes),
            binary_size(drive.sector_count * sector_bytes).c_str(), tables.c_str());
    fprintf(out, "%-7s %12s %12s %12s %10s  %s\n", "Number", "First LBA", "Last LBA", "Sectors",
            "Size", "Type, name");
    for (const summary_row_s& row : table) {
        uint64_t sectors = row.last - row.first + 1;
        std::string what = row.type;
        if (!row.name.empty())
            what += "  " + row.name;
        if (!row.remark.empty())
            what += "  (" + row.remark + ")";
        fprintf(out, "%-7s %12llu %12llu %12llu %10s  %s\n", row.number.c_str(),
                static_cast<unsigned long long>(row.first),
                static_cast<unsigned long long>(row.last), static_cast<unsigned long long>(sectors),
                binary_size(sectors * sector_bytes).c_str(), what.c_str());
    }
    if (table.empty())
        fprintf(out, "(no partitions)\n");
    for (const summary_finding_s& f : findings) fprintf(out, "%s\n", f.text.c_str());

    if (ge.examined && ge.disk.present) {
        print_gpt_disk_verdict(out, &ge.disk, ge.judged ? &ge.judgement : nullptr);
        return;
    }
    // The verdict is on the partition tables: what the BIOS's geometry sources said is not
    // counted in it.
    int errors = 0, warnings = 0;
    for (size_t i = geometry_findings.size(); i < findings.size(); i++) {
        const summary_finding_s& f = findings[i];
        errors += f.severity == gpt_error_c;
        warnings += f.severity == gpt_warning_c;
    }
    if (errors == 0 && warnings == 0)
        fprintf(out, "Good: the disk's partition tables pass every check.\n");
    else
        fprintf(out, "The disk's partition tables have %d error%s and %d warning%s.\n", errors,
                errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}
