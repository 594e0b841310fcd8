/*
 * Builds the input for end-to-end runs of tabulynx and takes the results apart. Sector maps become
 * disk images, and a machine file names the image and its geometry. The program is then run with
 * that file's path in its environment, and its text output is trimmed, counted or cut into blocks.
 * Separately, the partitions of an image are read from its raw bytes or through sfdisk and parted,
 * giving expectations that do not depend on tabulynx.
 */
#include "walk_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace walk {

std::string write_machine(const e2e::temp_dir& dir, const std::string& image,
                          const machine_setup& setup) {
    std::ostringstream m;
    // The extra lines must come before any fault block: in TOML a key belongs to the last header
    // above it, so a later one would land in the fault, not in drive.80.
    m << "[drive.80]\n"
      << "image = \"" << image << "\"\n"
      << "geometry = \"" << setup.geometry << "\"\n"
      << "cylinders_hidden = " << setup.cylinders_hidden << "\n"
      << "ebios = " << (setup.ebios ? "true" : "false") << "\n"
      << "dpt = \"" << setup.dpt << "\"\n"
      << setup.extra << "\n";
    for (uint32_t lba : setup.faulty_lbas) {
        m << "[[drive.80.fault]]\n"
          << "lba = " << lba << "\n"
          << "op = \"read\"\n"
          << "status = 0x10\n";
    }
    std::string path = dir.file("machine.toml");
    e2e::write_file(path, m.str());
    return path;
}

e2e::run_result run_on(const std::string& machine, const std::vector<std::string>& args,
                       const std::string& input) {
    e2e::run_options o;
    o.env["TABULYNX_MACHINE"] = machine;
    o.input = input;
    o.timeout_seconds = 60;
    return e2e::run_tabulynx(args, o);
}

// The extern declaration in the header gives this const pointer external linkage; without it the
// name would be local to this file.
const char* const ALIGNED_NOTE =
    "Note: the partitions of this table begin on 1 MiB boundaries (multiples of 2048 sectors), "
    "as partitioning tools have laid out disks since about 2008; the cylinder-boundary checks "
    "do not apply.\n";

std::string walk_report(const std::string& out) {
    size_t at = out.find("Partition table on track 0,");
    return at == std::string::npos ? std::string() : out.substr(at);
}

void make_disk(const std::string& path, uint64_t sectors, const sector_map& content) {
    e2e::make_image(path, sectors);
    for (const auto& kv : content) e2e::put_sector(path, kv.first, kv.second);
}

// A cylinder has 16 * 63 = 1008 sectors, so five take 5040, and 5040 - 63 = 4977 remain after the
// table's track. Drive entries count from their own table, links from the extended partition's
// start at 5040: the link 10080 in the third table leads to 15120. The last table has no link,
// which ends the chain.
sector_map dos_chain() {
    using e2e::entry;
    sector_map m;
    std::vector<uint8_t> mbr = e2e::table_sector({
        entry(0x80, {0, 1, 1}, 0x06, {4, 15, 63}, 63, 4977),
        entry(0x00, {5, 0, 1}, 0x05, {19, 15, 63}, 5040, 15120),
    });
    mbr[0x1B8] = 0x12;
    mbr[0x1B9] = 0x34;
    mbr[0x1BA] = 0x56;
    mbr[0x1BB] = 0x78;
    m[0] = mbr;
    m[5040] = e2e::table_sector({
        entry(0x00, {5, 1, 1}, 0x06, {9, 15, 63}, 63, 4977),
        entry(0x00, {10, 0, 1}, 0x05, {14, 15, 63}, 5040, 5040),
    });
    m[10080] = e2e::table_sector({
        entry(0x00, {10, 1, 1}, 0x83, {14, 15, 63}, 63, 4977),
        entry(0x00, {15, 0, 1}, 0x05, {19, 15, 63}, 10080, 5040),
    });
    m[15120] = e2e::table_sector({
        entry(0x00, {15, 1, 1}, 0x0B, {19, 15, 63}, 63, 4977),
    });
    return m;
}

// Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// Widening before the shift keeps a top byte of 80h or more out of the sign bit of int.
static uint32_t le32_at(const std::vector<uint8_t>& s, size_t at) {
    return static_cast<uint32_t>(s[at]) | (static_cast<uint32_t>(s[at + 1]) << 8) |
           (static_cast<uint32_t>(s[at + 2]) << 16) | (static_cast<uint32_t>(s[at + 3]) << 24);
}

static bool is_link_type(uint8_t t) {
    return t == 0x05 || t == 0x0F || t == 0x85;
}

std::vector<uint64_t> chain_table_lbas(const std::string& image) {
    std::vector<uint64_t> tables = {0};
    std::vector<uint8_t> mbr = e2e::get_sector(image, 0);
    uint64_t extended_start = 0;
    for (int k = 0; k < 4; k++) {
        size_t e = 446 + 16 * k;
        // With several link entries the last one wins; with none the start stays 0 and only the
        // MBR is returned.
        if (is_link_type(mbr[e + 4]))
            extended_start = le32_at(mbr, e + 8);
    }
    uint64_t ebr = extended_start;
    // Each link counts from the start of the extended partition.
    for (int guard = 0; ebr != 0 && guard < 1000; guard++) {
        tables.push_back(ebr);
        std::vector<uint8_t> s = e2e::get_sector(image, ebr);
        uint64_t next = 0;
        for (int k = 0; k < 4; k++) {
            size_t e = 446 + 16 * k;
            // A link of relative sector 0 would lead back to the first extended table, so it
            // counts as no link.
            if (is_link_type(s[e + 4]) && le32_at(s, e + 8) != 0)
                next = extended_start + le32_at(s, e + 8);
        }
        ebr = next;
    }
    return tables;
}

bool shell(const std::string& command) {
    std::string c = command + " >/dev/null 2>&1";
    return system(c.c_str()) == 0;
}

static bool executable(const char* path) {
    return access(path, X_OK) == 0;
}

// Looks in the sbin directories directly, since a user's PATH often lacks them; the commands below
// prepend the same two.
bool have_sfdisk() {
    return executable("/usr/sbin/sfdisk") || executable("/sbin/sfdisk");
}
bool have_parted() {
    return executable("/usr/sbin/parted") || executable("/sbin/parted");
}

std::vector<tool_partition> sfdisk_partitions(const std::string& image) {
    std::string json_path = image + ".json";
    std::string cmd = "PATH=/usr/sbin:/sbin:$PATH sfdisk --json '" + image + "' > '" + json_path +
                      "' 2>/dev/null";
    if (system(cmd.c_str()) != 0)
        throw std::runtime_error("sfdisk --json failed on " + image);
    std::string json = e2e::read_file(json_path);
    std::vector<tool_partition> parts;
    // Excluding braces keeps a match inside one innermost object, and start, size and type must
    // follow in that order. The type must be plain lowercase hex, so a GPT type GUID with its
    // dashes does not match.
    std::regex one(
        R"re(\{[^{}]*"start":\s*(\d+),\s*"size":\s*(\d+),\s*"type":\s*"([0-9a-f]+)"[^{}]*\})re");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), one);
         it != std::sregex_iterator(); ++it) {
        tool_partition p;
        p.start = std::stoull((*it)[1]);
        p.size = std::stoull((*it)[2]);
        p.type = (*it)[3];
        parts.push_back(p);
    }
    return parts;
}

std::vector<tool_partition> parted_partitions(const std::string& image) {
    std::string out_path = image + ".parted";
    std::string cmd = "PATH=/usr/sbin:/sbin:$PATH parted -m -s '" + image + "' unit s print > '" +
                      out_path + "' 2>/dev/null";
    if (system(cmd.c_str()) != 0)
        throw std::runtime_error("parted print failed on " + image);
    std::vector<tool_partition> parts;
    for (const std::string& line : e2e::lines_of(e2e::read_file(out_path))) {
        unsigned number = 0;
        unsigned long long start = 0, end = 0, size = 0;
        // Only partition lines such as "1:63s:5039s:4977s:" fill all four fields; the header and
        // disk lines fail and are skipped.
        if (sscanf(line.c_str(), "%u:%llus:%llus:%llus:", &number, &start, &end, &size) == 4) {
            tool_partition p;
            p.start = start;
            p.size = size;
            parts.push_back(p);
        }
    }
    return parts;
}

// Text before the first heading is dropped, and a report without headings gives an empty list.
std::vector<std::string> table_blocks(const std::string& out) {
    const std::string heading = "Partition table on track ";
    std::vector<std::string> blocks;
    size_t at = out.find(heading);
    while (at != std::string::npos) {
        size_t next = out.find(heading, at + 1);
        blocks.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return blocks;
}

}  // namespace walk
