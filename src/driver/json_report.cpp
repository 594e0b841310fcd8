// --json: the examination of a drive as one JSON document (doc/tabulynx-report.schema.json).
// The report itself is printed into a capture while the drive is examined; the document is
// built from the examination's record (geometry, tables re-read by their LBAs, the GPT and its
// findings), with the chain's findings and the closing verdict taken from the captured
// report's lines, since the walk prints them rather than keeping them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "geometry/geometry.h"
#include "gpt/gpt.h"
#include "pc/pc.h"
#include "ptable/ptable.h"
#include "session/session.h"

namespace {

// ---- Writing JSON ---------------------------------------------------------------------------

// The length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 where it is not one.
size_t utf8_sequence_length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2))
        return 0;
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    unsigned char c1 = static_cast<unsigned char>(n > 1 ? s[i + 1] : 0);
    if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)))
        return 0;  // overlong, or a surrogate
    if (n == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90) || c > 0xF4))
        return 0;
    return n;
}

// A JSON string of text, whatever bytes it holds: quotes, backslashes and control characters
// escaped, and each byte that is no valid UTF-8 as the text "\xHH" (as the report shows it).
std::string jstr(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = utf8_sequence_length(text, i);
        char buf[16];
        if (n == 0) {
            snprintf(buf, sizeof buf, "\\\\x%02X", c);
            out += buf;
            i++;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out + "\"";
}

std::string jnum(unsigned long long v) {
    return std::to_string(v);
}

std::string jbool(bool v) {
    return v ? "true" : "false";
}

std::string hex_of(unsigned long long v, int digits) {
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llX", digits, v);
    return buf;
}

// An object or array built member by member.
struct jobj {
    std::string body;
    void add(const std::string& key, const std::string& value) {
        if (!body.empty())
            body += ",";
        body += jstr(key) + ":" + value;
    }
    std::string str() const { return "{" + body + "}"; }
};

struct jarr {
    std::string body;
    void add(const std::string& value) {
        if (!body.empty())
            body += ",";
        body += value;
    }
    std::string str() const { return "[" + body + "]"; }
};

std::string bytes_hex(const uint8_t* bytes, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        if (i > 0)
            out += ' ';
        out += hex_of(bytes[i], 2);
    }
    return out;
}

// ---- Findings -------------------------------------------------------------------------------

// The stable code of a finding of the chain or the geometry, which the report prints as lines
// rather than keeping them, told by the words of its line: the first pattern that the line
// holds names it. The GPT's findings carry their codes.
struct finding_code_s {
    const char* words;
    const char* code;
};

const finding_code_s CHAIN_CODES[] = {
    {"The chain ends here", "chain.ends"},
    {"Should be AA55h", "chain.signature"},
    {"biggest track#", "chain.cylinders"},
    {"biggest sector#", "chain.sectors"},
    {"biggest head#", "chain.heads"},
    {"no partition is \"active\"", "chain.no_active_partition"},
    {"active", "chain.active_partitions"},
    {"1 MiB boundaries", "chain.aligned_layout"},
    {"were written for a geometry", "chain.other_translation"},
    {"written for", "chain.other_translation"},
    {"signature", "chain.signature"},
    {"ERR:", "chain.placement"},
    {"beginning sector", "chain.begin_sector"},
    {"inconsistent", "chain.chs_inconsistent"},
    {"cylinders", "chain.cylinders"},
    {"head", "chain.heads"},
    {"overlap", "chain.overlap"},
    {"damaged", "chain.damaged"},
};

const finding_code_s GEOMETRY_CODES[] = {
    {"Could not get drive parameters", "geometry.no_parameters"},
    {"Fn 48h", "geometry.ebios_error"},
    {"DMA boundary", "geometry.dma_boundary"},
    {"inconsistent with old-style", "geometry.ebios_inconsistent"},
    {"one more cylinder", "geometry.dpt_extra_cylinder"},
    {"Type 3", "geometry.type3"},
    {"heads", "geometry.heads"},
    {"sectors on drive", "geometry.big_drive"},
    {"32-bit LBAs", "geometry.big_drive"},
};

template <size_t N>
std::string code_of(const std::string& text, const finding_code_s (&codes)[N], const char* other) {
    for (const finding_code_s& c : codes)
        if (text.find(c.words) != std::string::npos)
            return c.code;
    return other;
}

const char* severity_name(gpt_severity_t s) {
    switch (s) {
        case gpt_error_c:
            return "error";
        case gpt_warning_c:
            return "warning";
        case gpt_note_c:
            return "note";
        default:
            return "good";
    }
}

// The LBAs that a finding's line names: each number after "LBA " or "LBAs ", a range
// "N-M" as both ends.
std::string lbas_named(const std::string& text) {
    jarr lbas;
    size_t at = 0;
    while ((at = text.find("LBA", at)) != std::string::npos) {
        size_t i = at + 3;
        if (i < text.size() && text[i] == 's')
            i++;
        at = i;
        if (i >= text.size() || text[i] != ' ')
            continue;
        i++;
        for (int end = 0;
             end < 2 && i < text.size() && isdigit(static_cast<unsigned char>(text[i])); end++) {
            unsigned long long v = 0;
            while (i < text.size() && isdigit(static_cast<unsigned char>(text[i])))
                v = v * 10 + static_cast<unsigned>(text[i++] - '0');
            lbas.add(jnum(v));
            if (i + 1 < text.size() && text[i] == '-')
                i++;
            else
                break;
        }
    }
    return lbas.str();
}

std::string finding(const std::string& code, const char* severity, const std::string& text,
                    const char* where) {
    jobj f;
    f.add("code", jstr(code));
    f.add("severity", jstr(severity));
    f.add("where", jstr(where));
    f.add("message", jstr(text));
    f.add("lbas", lbas_named(text));
    return f.str();
}

// ---- The captured report --------------------------------------------------------------------

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// The severity of a report line that is a finding of the chain, or null.
const char* chain_severity(const std::string& line) {
    if (starts_with(line, "ERROR") || starts_with(line, "Error") || starts_with(line, "ERR:") ||
        starts_with(line, ">>>>") || line.find("<---Error!") != std::string::npos)
        return "error";
    if (starts_with(line, "Warning") || starts_with(line, "WARNING"))
        return "warning";
    if (starts_with(line, "Note") || starts_with(line, "The chain ends here"))
        return "note";
    return nullptr;
}

// What the report's lines hold besides the chain's findings: the findings that are records
// (the GPT's, printed after the chain or, for an MBR without an EEh entry, right after it),
// and lines that name the save or the load file.
struct not_chain_s {
    std::vector<std::string> texts;
    std::vector<std::string> names;
    bool holds(const std::string& line) const {
        for (const std::string& t : texts)
            if (line == t)
                return true;
        for (const std::string& n : names)
            if (!n.empty() && line.find(n) != std::string::npos)
                return true;
        return false;
    }
};

// The chain's findings, per table: the finding lines of the report from each table's heading
// to the next one (a line that goes on in lower case is part of the line before it); those
// before the first table are the geometry's (in geometry). The GPT's own part, after the
// chain, is left out: its findings are records.
std::vector<std::vector<std::string>> chain_findings(
    const std::vector<std::string>& lines, const not_chain_s& not_chain,
    std::vector<const char*>* severities_flat, size_t tables, std::vector<std::string>* geometry,
    std::vector<const char*>* geometry_severities) {
    std::vector<std::vector<std::string>> per_table(tables);
    int table = -1;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        if (starts_with(line, "Partition table on ")) {
            table++;
            continue;
        }
        if (starts_with(line, "GUID Partition Table (GPT)") || starts_with(line, "The MBR is a ") ||
            starts_with(line, "Loaded partition data") ||
            starts_with(line, "Search for lost partitions"))
            break;
        if (static_cast<size_t>(table + 1) > tables)
            continue;
        const char* severity = chain_severity(line);
        if (severity == nullptr || not_chain.holds(line))
            continue;
        std::string text = line.substr(line.find_first_not_of(' '));
        while (i + 1 < lines.size() && !lines[i + 1].empty() &&
               islower(static_cast<unsigned char>(lines[i + 1][0])))
            text += " " + lines[++i];
        if (table < 0) {
            geometry->push_back(text);
            geometry_severities->push_back(severity);
            continue;
        }
        per_table[table].push_back(text);
        severities_flat->push_back(severity);
    }
    return per_table;
}

// ---- The drive and its geometry -------------------------------------------------------------

std::string drive_path(int16_t drive) {
    for (const store_file_t& f : pc_drive_files(static_cast<uint8_t>(drive)))
        if (f.part)
            return f.path;
    return "";
}

std::string geometry_json(const geometry_s& g) {
    uint32_t cyls = static_cast<uint32_t>(g.int13h8_maxtrack) + 1;
    uint32_t heads = static_cast<uint32_t>(g.int13h8_maxhead) + 1;
    uint32_t sects = static_cast<uint32_t>(g.int13h8_maxsector);
    bool dpt = g.DPT_ptr != 0;
    bool ebios = g.extended_BIOS && g.int13h48_disksize != 0;
    // Where each value in use came from: the first source that gives it.
    const char* cyl_source = g.int13h8_maxtrack == g.unadjusted_int13h8_maxtrack ? "int13h_fn08h"
                             : dpt && g.DPT_numcyl == cyls                       ? "parameter_table"
                             : dpt && g.DPT_numcyl == cyls + 1                   ? "parameter_table"
                             : ebios && g.int13h48_maxtrack == cyls - 1          ? "int13h_fn48h"
                                                                                 : "adjusted";
    const char* head_source = dpt && g.DPT_numheads == heads ? "parameter_table"
                              : ebios && g.int13h48_maxhead + 1u == heads && !dpt ? "int13h_fn48h"
                              : g.int13h8_highDHbits != 0 ? "int13h_fn08h_high_dh_bits"
                                                          : "int13h_fn08h";
    const char* sect_source = dpt && g.DPT_numsec == sects ? "parameter_table" : "int13h_fn08h";
    jobj in_use;
    in_use.add("cylinders", jnum(cyls));
    in_use.add("heads", jnum(heads));
    in_use.add("sectors_per_track", jnum(sects));
    in_use.add("sectors_per_cylinder", jnum(sect_per_cyl(g)));
    jobj sources;
    sources.add("cylinders", jstr(cyl_source));
    sources.add("heads", jstr(head_source));
    sources.add("sectors_per_track", jstr(sect_source));
    in_use.add("sources", sources.str());
    jobj fn08;
    fn08.add("max_cylinder", jnum(static_cast<uint16_t>(g.unadjusted_int13h8_maxtrack)));
    fn08.add("high_dh_bits", jnum(static_cast<uint16_t>(g.int13h8_highDHbits)));
    in_use.add("int13h_fn08h", fn08.str());
    if (dpt) {
        jobj t;
        t.add("cylinders", jnum(g.DPT_numcyl));
        t.add("heads", jnum(g.DPT_numheads));
        t.add("sectors_per_track", jnum(g.DPT_numsec));
        in_use.add("parameter_table", t.str());
    } else {
        in_use.add("parameter_table", "null");
    }
    in_use.add("ebios_present", jbool(g.extended_BIOS));
    if (ebios) {
        jobj e;
        e.add("cylinders", jnum(static_cast<unsigned long long>(g.int13h48_maxtrack) + 1));
        e.add("heads", jnum(static_cast<unsigned>(g.int13h48_maxhead) + 1));
        e.add("sectors_per_track", jnum(g.int13h48_maxsector));
        e.add("sectors", jnum(g.total_sectors));
        e.add("sector_size", jnum(g.sector_bytes));
        in_use.add("int13h_fn48h", e.str());
    } else {
        in_use.add("int13h_fn48h", "null");
    }
    return in_use.str();
}

// ---- The chain's tables ---------------------------------------------------------------------

const char* verdict_name(chs_verdict_t v) {
    switch (v) {
        case identical_c:
            return "consistent";
        case LBAonly_c:
            return "placeholder";
        default:
            return "inconsistent";
    }
}

std::string chs_json(const chs_pos_s& p) {
    jobj o;
    o.add("cylinder", jnum(p.cyl));
    o.add("head", jnum(p.head));
    o.add("sector", jnum(p.sect));
    return o.str();
}

// What sfdisk --json lists for a partition: its number, start, size, type and activity.
struct dos_partition_s {
    unsigned number;
    uint32_t start, size;
    uint8_t type;
    bool bootable;
};

std::string side_json(const chs_pos_s& stored, const chs_pos_s& computed, chs_verdict_t verdict,
                      const char* style, bool judged) {
    jobj o;
    o.add("chs", chs_json(stored));
    o.add("chs_of_lba", chs_json(computed));
    o.add("verdict", jstr(judged ? verdict_name(verdict) : "not_judged"));
    o.add("placeholder_style", style[0] != '\0' && judged ? jstr(style + 1) : "null");
    return o.str();
}

std::string tables_json(const examination_s& exam,
                        const std::vector<std::vector<std::string>>& found,
                        const std::vector<const char*>& severities,
                        std::vector<dos_partition_s>* dos, jarr* all_findings) {
    jarr tables;
    size_t flat = 0;
    uint32_t first_extended = exam.table_lbas.size() > 1 ? exam.table_lbas[1] : 0;
    unsigned logical_number = 5;
    for (size_t t = 0; t < exam.table_lbas.size(); t++) {
        uint32_t lba = exam.table_lbas[t];
        jobj table;
        table.add("number", jnum(t + 1));
        table.add("lba", jnum(lba));
        // The table as the walk kept it; one the walk could not read is read again here,
        // for its status.
        const chain_table_s* kept = nullptr;
        for (const chain_table_s& c : exam.chain)
            if (c.number == static_cast<int16_t>(t + 1))
                kept = &c;
        std::vector<uint8_t> bytes;
        int16_t rc = 0;
        const parttable_s* pt = kept != nullptr ? &kept->table : nullptr;
        if (pt == nullptr) {
            rc = read_gpt_sector(&exam.gpt.drive.view, lba, &bytes);
            if (rc == 0 && bytes.size() >= 512)
                pt = reinterpret_cast<const parttable_s*>(&bytes[PARTTABLE_OFFSET]);
        }
        table.add("read_status", jnum(static_cast<uint16_t>(rc)));
        jarr entries;
        if (pt != nullptr) {
            table.add("signature", jstr(hex_of(get_signature(pt), 4)));
            table.add("signature_valid", jbool(get_signature(pt) == 0xAA55));
            table.add("damaged", kept != nullptr ? jbool(kept->damaged != 0) : "null");
            if (t == 0 && exam.gpt.examined)
                table.add("disk_signature", jstr(hex_of(get_le32(&exam.gpt.mbr[0x1B8]), 8)));
            table_cursor_s cursor;
            cursor.partition_logical_sect = lba;
            cursor.start_of_first_extended = t == 0 ? 0 : first_extended;
            if (kept != nullptr)
                cursor = kept->cursor;
            for (int slot = 0; slot < 4; slot++) {
                const partrec_s* p = &pt->part[slot];
                jobj e;
                e.add("slot", jnum(slot + 1));
                e.add("raw", jstr(bytes_hex(reinterpret_cast<const uint8_t*>(p), 16)));
                bool empty = all_zeros(p) != 0;
                e.add("empty", jbool(empty));
                if (!empty) {
                    entry_judgement_s j;
                    judge_table_entry(exam.geometry, cursor, static_cast<int16_t>(t + 1), p, &j,
                                      true_c);
                    bool protective =
                        t == 0 && p->sys_ind == GPT_PROTECTIVE_TYPE && exam.walk.mbr_by_gpt_rules;
                    e.add("boot_indicator", jstr(hex_of(p->boot_ind, 2)));
                    e.add("type", jstr(hex_of(p->sys_ind, 2)));
                    e.add("type_name", jstr(partitiontype(p->sys_ind)));
                    e.add("extended", jbool(is_extd_type(p->sys_ind) != 0));
                    e.add("relative_sector", jnum(get_relative_sect(p)));
                    e.add("sectors", jnum(get_number_of_sect(p)));
                    e.add("first_lba", jnum(j.logical_start_sect));
                    e.add("last_lba", jnum(j.logical_end_sect));
                    e.add("begin", side_json(j.begin, j.true_begin, j.start_verdict, j.start_style,
                                             !protective));
                    e.add("end",
                          side_json(j.end, j.true_end, j.end_verdict, j.end_style, !protective));
                    bool extd = is_extd_type(p->sys_ind) != 0;
                    if (t == 0)
                        dos->push_back({static_cast<unsigned>(slot + 1), j.logical_start_sect,
                                        get_number_of_sect(p), p->sys_ind, p->boot_ind == 0x80});
                    else if (!extd)
                        dos->push_back({logical_number++, j.logical_start_sect,
                                        get_number_of_sect(p), p->sys_ind, p->boot_ind == 0x80});
                }
                entries.add(e.str());
            }
        }
        table.add("entries", entries.str());
        jarr table_findings;
        for (const std::string& text : found[t]) {
            std::string f = finding(code_of(text, CHAIN_CODES, "chain.other"), severities[flat++],
                                    text, "chain");
            table_findings.add(f);
            all_findings->add(f);
        }
        table.add("findings", table_findings.str());
        tables.add(table.str());
    }
    return tables.str();
}

// ---- The GPT --------------------------------------------------------------------------------

std::string guid_text(const gpt_guid_s& g) {
    char text[37];
    format_gpt_guid(&g, text);
    return text;
}

std::string findings_json(const gpt_findings_t& list, const char* other, const char* where,
                          jarr* all) {
    jarr out;
    for (const gpt_finding_s& f : list) {
        std::string code = f.code != nullptr ? f.code : other;
        std::string item = finding(code, severity_name(f.severity), f.text, where);
        out.add(item);
        all->add(item);
    }
    return out.str();
}

std::string copy_json(const gpt_copy_s& c, const char* where, jarr* all) {
    jobj o;
    o.add("tried", jbool(c.tried != 0));
    o.add("lba", jnum(c.lba));
    o.add("read_status", jnum(static_cast<uint16_t>(c.header_status)));
    if (c.tried && c.header_status == 0) {
        const gpt_header_s& h = c.header;
        jobj hd;
        hd.add("signature", jstr(bytes_hex(h.signature, 8)));
        hd.add("signature_valid", jbool(h.has_signature != 0));
        hd.add("revision", jstr(hex_of(h.revision, 8)));
        hd.add("header_size", jnum(h.header_size));
        hd.add("header_crc32", jstr(hex_of(h.header_crc32, 8)));
        hd.add("header_crc32_computed",
               h.header_crc_computed ? jstr(hex_of(h.computed_header_crc32, 8)) : "null");
        hd.add("reserved", jstr(hex_of(h.reserved, 8)));
        hd.add("my_lba", jnum(h.my_lba));
        hd.add("alternate_lba", jnum(h.alternate_lba));
        hd.add("first_usable_lba", jnum(h.first_usable_lba));
        hd.add("last_usable_lba", jnum(h.last_usable_lba));
        hd.add("disk_guid", jstr(guid_text(h.disk_guid)));
        hd.add("entry_array_lba", jnum(h.entry_array_lba));
        hd.add("entry_count", jnum(h.entry_count));
        hd.add("entry_size", jnum(h.entry_size));
        hd.add("entry_array_crc32", jstr(hex_of(h.entry_array_crc32, 8)));
        hd.add("entry_array_crc32_computed", c.array_tried && c.array_status == 0
                                                 ? jstr(hex_of(c.computed_array_crc32, 8))
                                                 : "null");
        o.add("header", hd.str());
    } else {
        o.add("header", "null");
    }
    o.add("usable", jbool(gpt_header_usable(&c) != 0));
    o.add("valid", jbool(gpt_copy_valid(&c) != 0));
    o.add("findings", findings_json(c.findings, "gpt.other", where, all));
    return o.str();
}

const char* attribute_names_sfdisk(uint64_t a, std::string* out) {
    std::string text;
    if (a & 1)
        text += "RequiredPartition";
    if (a & 2)
        text += std::string(text.empty() ? "" : " ") + "NoBlockIOProtocol";
    if (a & 4)
        text += std::string(text.empty() ? "" : " ") + "LegacyBIOSBootable";
    std::string bits;
    for (int b = 48; b < 64; b++)
        if (a & (1ull << b))
            bits += (bits.empty() ? "" : ",") + std::to_string(b);
    if (!bits.empty())
        text += std::string(text.empty() ? "" : " ") + "GUID:" + bits;
    *out = text;
    return out->c_str();
}

// The name as text: its UTF-16LE units up to the first zero decoded, each lone surrogate
// as U+FFFD; control characters stay (jstr escapes them), as sfdisk --json gives a name.
std::string gpt_name_text(const gpt_entry_s& e) {
    std::string out;
    auto put = [&out](uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    const size_t units = sizeof e.name / 2;
    for (size_t i = 0; i < units; i++) {
        uint32_t u = static_cast<uint32_t>(e.name[2 * i] | (e.name[2 * i + 1] << 8));
        if (u == 0)
            break;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            uint32_t v = static_cast<uint32_t>(e.name[2 * i + 2] | (e.name[2 * i + 3] << 8));
            if (v >= 0xDC00 && v < 0xE000) {
                put(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i++;
                continue;
            }
        }
        put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

std::string gpt_json(const gpt_examination_s& ge, jarr* all) {
    const gpt_disk_s& d = ge.disk;
    jobj o;
    o.add("primary", copy_json(d.primary, "gpt.primary", all));
    o.add("backup", copy_json(d.backup, "gpt.backup", all));
    o.add("comparison", findings_json(d.comparison, "gpt.other", "gpt.comparison", all));
    const char* source = d.source == gpt_source_primary_c  ? "primary"
                         : d.source == gpt_source_backup_c ? "backup"
                                                           : "none";
    o.add("source", jstr(source));
    o.add("source_reason", jstr(d.reason));
    o.add("stale", jbool(d.stale != 0));
    o.add("orphaned_backup", jbool(d.orphaned_backup != 0));
    o.add("backup_beyond_reach", jbool(d.backup_beyond_reach != 0));
    jarr parts;
    for (const gpt_entry_s& e : d.entries) {
        jobj p;
        p.add("number", jnum(e.number));
        p.add("type_guid", jstr(guid_text(e.type_guid)));
        std::string type_name = gpt_type_name_of(&e.type_guid);
        p.add("type_name", type_name.empty() ? "null" : jstr(type_name));
        p.add("unique_guid", jstr(guid_text(e.unique_guid)));
        p.add("first_lba", jnum(e.first_lba));
        p.add("last_lba", jnum(e.last_lba));
        p.add("sectors", jnum(e.last_lba >= e.first_lba ? e.last_lba - e.first_lba + 1 : 0));
        p.add("attributes", jstr(hex_of(e.attributes, 16)));
        p.add("attributes_text", jstr(gpt_attributes_text(&e)));
        p.add("name", jstr(gpt_name_text(e)));
        p.add("name_shown", jstr(gpt_name_utf8(&e)));
        p.add("name_utf16le", jstr(bytes_hex(e.name, sizeof e.name)));
        parts.add(p.str());
    }
    o.add("partitions", parts.str());
    o.add("partition_findings",
          findings_json(d.entry_findings, "gpt.other", "gpt.partitions", all));
    if (ge.judged) {
        jobj m;
        const char* kind = ge.judgement.kind == gpt_mbr_protective_c ? "protective"
                           : ge.judgement.kind == gpt_mbr_hybrid_c   ? "hybrid"
                                                                     : "no_protective_entry";
        m.add("kind", jstr(kind));
        m.add("findings",
              findings_json(ge.judgement.findings, "mbr.other", "mbr_by_gpt_rules", all));
        o.add("mbr_by_gpt_rules", m.str());
    } else {
        o.add("mbr_by_gpt_rules", "null");
    }
    return o.str();
}

// ---- sfdisk's form --------------------------------------------------------------------------

std::string node_name(const std::string& device, unsigned number) {
    bool digit_end = !device.empty() && isdigit(static_cast<unsigned char>(device.back()));
    return device + (digit_end ? "p" : "") + std::to_string(number);
}

std::string partitiontable_json(const examination_s& exam, const std::string& device,
                                const std::vector<dos_partition_s>& dos,
                                const uint8_t* mbr_or_null) {
    const gpt_disk_s& d = exam.gpt.disk;
    jobj t;
    bool gpt = exam.gpt.examined && d.source != gpt_source_none_c && !d.stale;
    const gpt_copy_s* copy = d.source == gpt_source_backup_c ? &d.backup : &d.primary;
    if (gpt) {
        t.add("label", jstr("gpt"));
        t.add("id", jstr(guid_text(copy->header.disk_guid)));
    } else {
        if (mbr_or_null == nullptr)
            return "null";
        char id[16];
        snprintf(id, sizeof id, "0x%08x", get_le32(mbr_or_null + 0x1B8));
        t.add("label", jstr("dos"));
        t.add("id", jstr(id));
    }
    t.add("device", jstr(device));
    t.add("unit", jstr("sectors"));
    if (gpt) {
        t.add("firstlba", jnum(copy->header.first_usable_lba));
        t.add("lastlba", jnum(copy->header.last_usable_lba));
    }
    t.add("sectorsize", jnum(drive_sector_bytes(exam.geometry)));
    jarr parts;
    if (gpt) {
        for (const gpt_entry_s& e : d.entries) {
            jobj p;
            p.add("node", jstr(node_name(device, e.number)));
            p.add("start", jnum(e.first_lba));
            p.add("size", jnum(e.last_lba >= e.first_lba ? e.last_lba - e.first_lba + 1 : 0));
            p.add("type", jstr(guid_text(e.type_guid)));
            p.add("uuid", jstr(guid_text(e.unique_guid)));
            std::string name = gpt_name_text(e);
            if (!name.empty())
                p.add("name", jstr(name));
            std::string attrs;
            attribute_names_sfdisk(e.attributes, &attrs);
            if (!attrs.empty())
                p.add("attrs", jstr(attrs));
            parts.add(p.str());
        }
    } else {
        for (const dos_partition_s& e : dos) {
            jobj p;
            char type[8];
            snprintf(type, sizeof type, "%x", e.type);
            p.add("node", jstr(node_name(device, e.number)));
            p.add("start", jnum(e.start));
            p.add("size", jnum(e.size));
            p.add("type", jstr(type));
            if (e.bootable)
                p.add("bootable", "true");
            parts.add(p.str());
        }
    }
    t.add("partitions", parts.str());
    return t.str();
}

// The closing verdict: the last line of the report that gives one, with the counts.
std::string verdict_json(const std::vector<std::string>& lines, int errors, int warnings) {
    std::string text;
    for (const std::string& line : lines)
        if (starts_with(line, "Good: the disk's partition tables") ||
            starts_with(line, "The disk's partition tables have"))
            text = line;
    bool damaged = false;
    for (const std::string& line : lines) damaged = damaged || starts_with(line, ">>>>");
    jobj v;
    v.add("errors", jnum(static_cast<unsigned>(errors)));
    v.add("warnings", jnum(static_cast<unsigned>(warnings)));
    v.add("good", jbool(errors == 0 && warnings == 0 && !damaged));
    v.add("damaged", jbool(damaged || errors > 0));
    if (text.empty())
        text = errors == 0 && warnings == 0 && !damaged
                   ? "Good: the disk's partition tables pass every check."
                   : "The disk's partition tables have " + std::to_string(errors) + " error" +
                         (errors == 1 ? "" : "s") + " and " + std::to_string(warnings) +
                         " warning" + (warnings == 1 ? "" : "s") + ".";
    v.add("text", jstr(text));
    return v.str();
}

// What -S/-F saved and what -T compared, from the report's lines about them.
std::string files_json(const json_files_s& files, const std::vector<std::string>& lines,
                       int exit_code) {
    jobj o;
    if (files.save_name != nullptr) {
        jobj s;
        s.add("file", jstr(files.save_name));
        s.add("fixed", jbool(files.fixed));
        jarr said;
        for (const std::string& line : lines)
            if (line.find(files.save_escaped) != std::string::npos ||
                ((starts_with(line, "Primary GPT") || starts_with(line, "Backup GPT")) &&
                 line.back() != ':') ||
                starts_with(line, "(GPT did not require"))
                said.add(jstr(line));
        s.add("written", jbool(exit_code == 0));
        s.add("lines", said.str());
        o.add("save", s.str());
    } else {
        o.add("save", "null");
    }
    if (files.load_name != nullptr) {
        jobj c;
        c.add("file", jstr(files.load_name));
        bool identical = false, differs = false;
        jarr diffs;
        for (const std::string& line : lines) {
            if (line == "Loaded partition data is identical to drive.")
                identical = true;
            else if (line == "Loaded partition data is NOT identical to drive.")
                differs = true;
            else if (differs)
                diffs.add(jstr(line));
        }
        c.add("identical", identical && !differs ? "true" : differs ? "false" : "null");
        c.add("differences", diffs.str());
        o.add("compare", c.str());
    } else {
        o.add("compare", "null");
    }
    return o.body;
}

// ---- The search -----------------------------------------------------------------------------

const char* search_role_name(search_role role) {
    switch (role) {
        case search_role::primary:
            return "primary";
        case search_role::extended:
            return "extended";
        case search_role::logical:
            return "logical";
        case search_role::gpt_partition:
            return "gpt_partition";
    }
    return "primary";
}

std::string text_or_null(const std::string& text) {
    return text.empty() ? "null" : jstr(text);
}

// One candidate of the search: where it lies, what it holds, what speaks for it, and its place
// in the proposal or why it has none.
std::string candidate_json(const search_candidate_s& c, bool gpt_disk) {
    jobj o;
    o.add("start", jnum(c.start));
    o.add("end", jnum(c.start + (c.sectors != 0 ? c.sectors - 1 : 0)));
    o.add("sectors", jnum(c.sectors));
    o.add("role", jstr(search_role_name(c.role)));
    o.add("mbr_slot", c.mbr_slot < 0 ? "null" : jnum(static_cast<unsigned>(c.mbr_slot)));
    bool mbr_typed = !gpt_disk || c.mbr_type != 0;
    o.add("mbr_type", mbr_typed ? jstr(hex_of(c.mbr_type, 2)) : "null");
    o.add("gpt_type", text_or_null(c.gpt_type));
    o.add("contents", text_or_null(c.name));
    o.add("evidence", jstr(c.evidence));
    o.add("size_source", jstr(c.size_source));
    jarr alternatives;
    for (const std::string& a : c.alternatives) alternatives.add(jstr(a));
    o.add("alternatives", alternatives.str());
    o.add("in_table", jbool(c.in_table));
    o.add("orphan_ebr", jbool(c.orphan_ebr));
    o.add("fs_primary", jbool(c.fs_primary));
    o.add("fs_confirmed", jbool(c.fs_confirmed));
    o.add("fs_backup", jbool(c.fs_backup));
    o.add("hidden_sectors", jbool(c.hidden_sectors));
    o.add("size_is_bound", jbool(c.size_is_bound));
    o.add("score", std::to_string(c.score));
    o.add("reason", text_or_null(c.left_out));
    return o.str();
}

// The sectors of the proposal that -S saves: the MBR and EBRs in chain order with their four
// entries, or the GPT's sectors by their role.
std::string proposal_sectors_json(const search_result_s& r) {
    jarr sectors;
    bool first = true;
    for (const saved_sector_s* s = r.sectors; s != nullptr; s = s->next, first = false) {
        jobj o;
        o.add("lba", jnum(s->logical_sect));
        o.add("what", jstr(first ? "MBR" : "EBR"));
        jarr entries;
        for (int slot = 0; slot < 4; slot++) {
            const partrec_s& p = s->table.part[slot];
            jobj e;
            e.add("slot", jnum(static_cast<unsigned>(slot)));
            e.add("boot_indicator", jstr(hex_of(p.boot_ind, 2)));
            e.add("type", jstr(hex_of(p.sys_ind, 2)));
            e.add("relative_sectors", jnum(get_relative_sect(&p)));
            e.add("sectors", jnum(get_number_of_sect(&p)));
            entries.add(e.str());
        }
        o.add("entries", entries.str());
        sectors.add(o.str());
    }
    for (const gpt_sector_s& g : r.gpt) {
        if (g.role == gpt_role_mbr_c && r.sectors != nullptr)
            continue;
        jobj o;
        o.add("lba", jnum(g.lba));
        o.add("what", jstr(gpt_role_name(g.role)));
        o.add("index", jnum(g.index));
        sectors.add(o.str());
    }
    return sectors.str();
}

// --search: what the search found and proposes, and what it read.
std::string search_json(const examination_s& exam) {
    const search_result_s& r = exam.search;
    jobj o;
    o.add("deep", jbool(exam.search_request.deep));
    jarr notes;
    for (const std::string& n : r.notes) notes.add(jstr(n));
    o.add("notes", notes.str());
    o.add("proposal", jstr(r.gpt_restored ? "gpt_restored" : r.gpt_disk ? "gpt_new" : "mbr"));
    o.add("nothing_lost", jbool(r.nothing_lost));
    jarr proposed, left_out;
    for (const search_candidate_s& c : r.proposed) proposed.add(candidate_json(c, r.gpt_disk));
    for (const search_candidate_s& c : r.left_out) left_out.add(candidate_json(c, r.gpt_disk));
    o.add("proposed", proposed.str());
    o.add("left_out", left_out.str());
    o.add("sectors", proposal_sectors_json(r));
    o.add("sectors_read", jnum(r.sectors_read));
    o.add("read_calls", jnum(r.read_calls));
    o.add("read_errors", jnum(r.read_errors));
    o.add("spots", jnum(r.spots));
    return o.str();
}

}  // namespace

void print_json_report(FILE* out, int16_t drive, const examination_s& exam,
                       const std::string& report, const json_files_s& files, int exit_code) {
    std::vector<std::string> lines = lines_of(report);
    std::string device = drive_path(drive);
    jobj doc;
    doc.add("tabulynx_report", jnum(1));
    doc.add("version", jstr(version));
    doc.add("complete", "true");
    jobj dr;
    dr.add("number", jstr(hex_of(static_cast<uint16_t>(drive), 2)));
    dr.add("device", jstr(device));
    dr.add("sectors", jnum(drive_sector_count(exam.geometry)));
    dr.add("size_reported", jbool(drive_size_reported(exam.geometry) != 0));
    dr.add("sector_size", jnum(drive_sector_bytes(exam.geometry)));
    dr.add("bytes", jnum(drive_sector_count(exam.geometry) * drive_sector_bytes(exam.geometry)));
    dr.add("bios_geometry", geometry_json(exam.geometry));
    // The findings of the report's lines: the geometry's, before the first table, and the
    // chain's, table by table.
    not_chain_s not_chain;
    const gpt_disk_s& d = exam.gpt.disk;
    for (const gpt_findings_t* list : {&d.primary.findings, &d.backup.findings, &d.comparison,
                                       &d.entry_findings, &exam.gpt.judgement.findings})
        for (const gpt_finding_s& f : *list) not_chain.texts.push_back(f.text);
    if (files.save_name != nullptr)
        not_chain.names.push_back(files.save_escaped);
    if (files.load_name != nullptr)
        not_chain.names.push_back(escaped_text(files.load_name));
    std::vector<std::string> geometry_texts;
    std::vector<const char*> severities, geometry_severities;
    std::vector<std::vector<std::string>> found =
        chain_findings(lines, not_chain, &severities, exam.table_lbas.size(), &geometry_texts,
                       &geometry_severities);
    jarr all, geometry_findings;
    for (size_t i = 0; i < geometry_texts.size(); i++) {
        std::string f = finding(code_of(geometry_texts[i], GEOMETRY_CODES, "geometry.other"),
                                geometry_severities[i], geometry_texts[i], "geometry");
        geometry_findings.add(f);
        all.add(f);
    }
    dr.add("findings", geometry_findings.str());
    doc.add("drive", dr.str());
    std::vector<dos_partition_s> dos;
    doc.add("tables", tables_json(exam, found, severities, &dos, &all));
    bool gpt_present = exam.gpt.examined && exam.gpt.disk.present;
    doc.add("gpt", gpt_present ? gpt_json(exam.gpt, &all) : "null");
    // The counts of the closing verdict: the errors and warnings among the tables' findings.
    int errors = 0, warnings = 0;
    for (size_t at = 0; (at = all.body.find("\"severity\":\"", at)) != std::string::npos;) {
        at += 12;
        errors += all.body.compare(at, 6, "error\"") == 0 ? 1 : 0;
        warnings += all.body.compare(at, 8, "warning\"") == 0 ? 1 : 0;
    }
    // The geometry's findings are the BIOS's, not the tables': the verdict leaves them out.
    for (const char* severity : geometry_severities) {
        errors -= strcmp(severity, "error") == 0 ? 1 : 0;
        warnings -= strcmp(severity, "warning") == 0 ? 1 : 0;
    }
    doc.add("findings", all.str());
    doc.add("verdict", verdict_json(lines, errors, warnings));
    std::string file_members = files_json(files, lines, exit_code);
    if (!file_members.empty())
        doc.body += "," + file_members;
    doc.add("search", exam.searched ? search_json(exam) : "null");
    doc.add("exit_code", jnum(static_cast<unsigned>(exit_code)));
    doc.add("partitiontable",
            partitiontable_json(exam, device, dos, exam.gpt.examined ? exam.gpt.mbr : nullptr));
    fprintf(out, "%s\n", doc.str().c_str());
}

void print_json_failure(FILE* out, const std::string& report, int exit_code) {
    jarr said;
    for (const std::string& line : lines_of(report))
        if (starts_with(line, "ERROR") || starts_with(line, "Error"))
            said.add(jstr(line));
    jobj doc;
    doc.add("tabulynx_report", jnum(1));
    doc.add("version", jstr(version));
    doc.add("complete", "false");
    doc.add("errors", said.str());
    doc.add("exit_code", jnum(static_cast<unsigned>(exit_code)));
    fprintf(out, "%s\n", doc.str().c_str());
}
