// The search for lost partitions on images made by the real tools (sfdisk, sgdisk, mkfs.*,
// mkswap, pvcreate, cryptsetup, wipefs, dd): the truth recorded with sfdisk -d before the
// damage, the proposal's table checked against it partition by partition (start, end and
// role), then the saved proposal written back with -W and sfdisk -d compared with the truth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "harness.h"

namespace {

// The helpers every image script may use. part IMG START SECTORS CMD...: a filesystem made
// by CMD on a file of the partition's size, copied into the image at START, sparse.
const char PREAMBLE[] = R"(set -euo pipefail
export PATH=/usr/sbin:/sbin:$PATH
part() {
  local img=$1 start=$2 n=$3; shift 3
  rm -f part.img; truncate -s $((n*512)) part.img
  "$@" part.img >/dev/null 2>&1
  dd if=part.img of="$img" bs=1M seek=$((start*512)) oflag=seek_bytes conv=notrunc,sparse status=none
  rm -f part.img
}
pv() {
  local dev; dev=$(losetup -f --show "$1"); pvcreate -q -y -ff "$dev" >/dev/null 2>&1 || { losetup -d "$dev"; return 1; }
  losetup -d "$dev"
}
zero() { dd if=/dev/zero of="$1" bs=512 seek="$2" count="$3" conv=notrunc status=none; }
printf 'k' > key
luks1() { cryptsetup luksFormat -q --type luks1 --iter-time 1 --key-file key "$1"; }
luks2() { cryptsetup luksFormat -q --type luks2 --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file key "$1"; }
)";

// One partition of the truth: its start, its size, whether it is a logical drive.
struct truth_part {
    uint64_t start = 0, size = 0;
    std::string type;
    bool logical = false;
    bool extended = false;
};

// The partitions of an sfdisk -d dump.
std::vector<truth_part> parse_sfdisk(const std::string& dump) {
    std::vector<truth_part> parts;
    for (const std::string& line : e2e::lines_of(dump)) {
        size_t colon = line.find(" : start=");
        if (colon == std::string::npos)
            continue;
        truth_part p;
        unsigned long long start = 0, size = 0;
        char type[64] = {};
        if (sscanf(line.c_str() + colon, " : start= %llu, size= %llu, type=%63[^, \n]", &start,
                   &size, type) != 3)
            continue;
        p.start = start;
        p.size = size;
        p.type = type;
        size_t n = colon;
        while (n > 0 && isdigit(static_cast<unsigned char>(line[n - 1]))) n--;
        p.logical = std::stoi(line.substr(n, colon - n)) >= 5;
        p.extended = p.type == "5" || p.type == "f" || p.type == "85";
        parts.push_back(p);
    }
    return parts;
}

// One row of the proposal's table in the report.
struct proposed_row {
    std::string role;
    uint64_t start = 0, end = 0;
};

std::vector<proposed_row> parse_proposal(const std::string& out) {
    std::vector<proposed_row> rows;
    bool in_table = false;
    for (const std::string& line : e2e::lines_of(out)) {
        if (line.rfind("Proposal (", 0) == 0) {
            in_table = true;
            continue;
        }
        if (!in_table)
            continue;
        if (line.rfind("Left out:", 0) == 0 || line.rfind("The search read", 0) == 0)
            break;
        int nr = 0;
        char role[32] = {};
        unsigned long long start = 0, end = 0;
        if (sscanf(line.c_str(), " %d %31s %llu %llu", &nr, role, &start, &end) == 4)
            rows.push_back({role, start, end});
    }
    return rows;
}

// sfdisk -d without the lines that name the image's path, and without the disk signature
// when the damage took it.
std::string dump_of(const std::string& dir, bool keep_label_id) {
    std::string path = dir + "/dump.txt";
    e2e::quiet_shell("(cd '" + dir + "' && PATH=/usr/sbin:/sbin:$PATH sfdisk -d d.img > dump.txt)");
    std::string text;
    for (const std::string& line : e2e::lines_of(e2e::read_file(path))) {
        if (line.rfind("device:", 0) == 0 || (!keep_label_id && line.rfind("label-id:", 0) == 0))
            continue;
        text += line + "\n";
    }
    return text;
}

std::string sgdisk_of(const std::string& dir) {
    e2e::quiet_shell("(cd '" + dir + "' && PATH=/usr/sbin:/sbin:$PATH sgdisk -p d.img > gpt.txt)");
    return e2e::read_file(dir + "/gpt.txt");
}

struct search_case {
    const char* name;
    const char* tools;           // every tool the script needs (the case is skipped without one)
    bool needs_root;             // pvcreate needs a loop device
    const char* build;           // makes d.img, the truth's layout
    const char* damage;          // what is lost
    bool gpt;                    // compare sgdisk -p (and the image byte for byte when restored)
    bool keep_label_id;          // the damage left the disk signature
    bool deep;                   // what must be told apart lies where only the deep search looks
    const char* left_out;        // a text the report must have among the left-out candidates
    bool rows_only = false;      // only the partitions' places and types compare (new GUIDs, or
                                 // a disk enlarged since)
    bool bios_geometry = false;  // attached alone: the geometry the BIOS gives the image
};

const search_case CASES[] = {
    {"ZeroedMbrFourPrimaries", "sfdisk mkfs.vfat mkfs.ext4 mkswap mkntfs", false,
     R"(truncate -s 64M d.img
printf 'label: dos\nstart=2048,size=32768,type=c\nstart=34816,size=24576,type=83\nstart=59392,size=16384,type=82\nstart=75776,size=40960,type=7\n' | sfdisk -q d.img
part d.img 2048 32768 mkfs.vfat -F 32 -h 2048
part d.img 34816 24576 mkfs.ext4 -q -F
part d.img 59392 16384 mkswap
part d.img 75776 40960 mkntfs -q -F -Q -p 75776 -H 255 -S 63
)",
     "zero d.img 0 1", false, false, false, nullptr},
    {"ChainMissingFirstMiddleLastEbr", "sfdisk mkfs.vfat mkfs.ext4 mkfs.ext3 mkfs.ext2 mkswap",
     false,
     R"(truncate -s 96M d.img
printf 'label: dos\nstart=2048,size=16384,type=83\nstart=18432,type=5\nstart=20480,size=12288,type=e\nstart=34816,size=12288,type=83\nstart=49152,size=12288,type=82\nstart=63488,size=12288,type=83\nstart=77824,size=12288,type=83\n' | sfdisk -q d.img
part d.img 2048 16384 mkfs.ext4 -q -F
part d.img 20480 12288 mkfs.vfat -F 16 -s 1 -h 20480
part d.img 34816 12288 mkfs.ext4 -q -F
part d.img 49152 12288 mkswap
part d.img 63488 12288 mkfs.ext3 -q -F
part d.img 77824 12288 mkfs.ext2 -q -F
)",
     // The EBRs lie 2048 sectors before their logical drives: the first, the third, the last.
     "zero d.img 18432 1; zero d.img 47104 1; zero d.img 75776 1", false, true, false, nullptr},
    {"DosEraCylinderAligned", "sfdisk mkfs.vfat mkfs.ext2", false,
     R"(truncate -s $((16065*8*512)) d.img
printf 'label: dos\nstart=63,size=32067,type=4\nstart=32130,size=96390,type=5\nstart=32193,size=32067,type=6\nstart=64323,size=64197,type=83\n' | sfdisk -q d.img
part d.img 63 32067 mkfs.vfat -F 16 -h 63
part d.img 32193 32067 mkfs.vfat -F 16 -h 32193
part d.img 64323 64197 mkfs.ext2 -q -F
)",
     "zero d.img 0 1", false, false, false, nullptr},
    // A DOS disk attached alone: the BIOS gives it 16 heads, and the cylinders that the boot
    // sectors' BPB records (255 heads of 63 sectors, as DOS's FORMAT wrote them) are where the
    // partitions after a free cylinder are found.
    {"DosEraUnderItsBpbGeometry", "sfdisk mkfs.vfat mkfs.ext2", false,
     R"(truncate -s $((16065*8*512)) d.img
printf 'label: dos\nstart=63,size=32067,type=4\nstart=48195,size=32130,type=4\nstart=96390,size=32130,type=83\n' | sfdisk -q d.img
part d.img 63 32067 mkfs.vfat -F 16 -h 63 -g 255/63
part d.img 48195 32130 mkfs.vfat -F 16 -h 48195 -g 255/63
part d.img 96390 32130 mkfs.ext2 -q -F
)",
     "zero d.img 0 1", false, false, false, nullptr, false, true},
    {"OlderLayoutBeneathNewer", "sfdisk mkfs.vfat mkfs.ext4", false,
     R"(truncate -s 96M d.img
printf 'label: dos\nstart=2048,size=40960,type=83\nstart=43008,size=40960,type=83\n' | sfdisk -q d.img
part d.img 2048 40960 mkfs.ext4 -q -F
part d.img 43008 40960 mkfs.ext4 -q -F
printf 'label: dos\nstart=2048,size=122880,type=c\n' | sfdisk -q --wipe never d.img
zero d.img 2048 2048
part d.img 2048 122880 mkfs.vfat -F 32 -h 2048
)",
     "zero d.img 0 1", false, false, true, "inside FAT32"},
    {"ContainersAndLargeFilesystems", "sfdisk mkfs.xfs mkfs.btrfs cryptsetup pvcreate losetup",
     true,
     R"(truncate -s 1100M d.img
printf 'label: dos\nstart=2048,size=655360,type=83\nstart=657408,size=262144,type=83\nstart=919552,type=5\nstart=921600,size=65536,type=8e\nstart=989184,size=65536,type=83\nstart=1056768,size=65536,type=83\nstart=1124352,size=65536,type=83\n' | sfdisk -q d.img
part d.img 2048 655360 mkfs.xfs -q -f
part d.img 657408 262144 mkfs.btrfs -q -f
truncate -s $((65536*512)) lvm.img; pv lvm.img; dd if=lvm.img of=d.img bs=1M seek=$((921600*512)) oflag=seek_bytes conv=notrunc,sparse status=none; rm lvm.img
part d.img 989184 65536 luks1
part d.img 1056768 65536 luks2
part d.img 1124352 65536 mkfs.ext4 -q -F
)",
     "zero d.img 0 1", false, false, false, nullptr},
    {"LargeFilesystemsAndLuksBehindZeroedMbr", "sfdisk mkfs.xfs mkfs.btrfs cryptsetup", false,
     R"(truncate -s 520M d.img
printf 'label: dos\nstart=2048,size=655360,type=83\nstart=657408,size=262144,type=83\nstart=919552,size=65536,type=83\nstart=985088,type=83\n' | sfdisk -q d.img
part d.img 2048 655360 mkfs.xfs -q -f
part d.img 657408 262144 mkfs.btrfs -q -f
part d.img 919552 65536 luks1
part d.img 985088 79872 luks2
)",
     // A LUKS header gives no size: the first reaches the next partition, the last the end.
     "zero d.img 0 1", false, false, false, nullptr},
    {"OnlyBackupsSurvive", "sfdisk mkfs.vfat mkfs.ext4 mkntfs", false,
     R"(truncate -s 64M d.img
printf 'label: dos\nstart=2048,size=32768,type=c\nstart=34816,size=32768,type=83\nstart=67584,size=40960,type=7\n' | sfdisk -q d.img
part d.img 2048 32768 mkfs.vfat -F 32 -h 2048
part d.img 34816 32768 mkfs.ext4 -q -F -b 1024
part d.img 67584 40960 mkntfs -q -F -Q -p 67584 -H 255 -S 63
)",
     // The MBR, each boot sector and the ext4 primary superblock are gone.
     "zero d.img 0 1; zero d.img 2048 1; zero d.img 34818 2; zero d.img 67584 1", false, false,
     false, nullptr},
    {"DiskAndFatImagesInsideExt4", "sfdisk mkfs.vfat mkfs.ext4", false,
     R"(truncate -s 64M d.img
printf 'label: dos\nstart=2048,size=98304,type=83\n' | sfdisk -q d.img
mkdir -p files; truncate -s 8M files/fat.img; mkfs.vfat -F 16 -s 1 files/fat.img >/dev/null
truncate -s 12M files/vm.img
printf 'label: dos\nstart=2048,type=6\n' | sfdisk -q files/vm.img
part files/vm.img 2048 22528 mkfs.vfat -F 16 -s 1 -h 2048
part d.img 2048 98304 mkfs.ext4 -q -F -d files
)",
     "zero d.img 0 1", false, false, true, "not a partition"},
    {"GptErasedByWipefs", "sgdisk sfdisk wipefs mkfs.vfat mkfs.ext4 mkswap cryptsetup", false,
     R"(truncate -s 96M d.img
sgdisk -n1:2048:+16M -t1:EF00 -n2:0:+16M -t2:8300 -n3:0:+8M -t3:8200 -n4:0:+16M -t4:8309 -n5:0:+8M -t5:0C01 -n6:0:0 -t6:8300 d.img >/dev/null
part d.img 2048 32768 mkfs.vfat -F 32 -h 2048
part d.img 34816 32768 mkfs.ext4 -q -F
part d.img 67584 16384 mkswap
part d.img 83968 32768 luks2
part d.img 133120 63488 mkfs.ext4 -q -F
)",
     "wipefs -a -f -q d.img", true, true, false, nullptr},
    {"GptOnlyBackupLeft", "sgdisk sfdisk mkfs.vfat mkfs.ext4", false,
     R"(truncate -s 64M d.img
sgdisk -n1:2048:+16M -t1:EF00 -n2:0:+16M -t2:0C01 -n3:0:0 -t3:8300 d.img >/dev/null
part d.img 2048 32768 mkfs.vfat -F 32 -h 2048
part d.img 67584 63455 mkfs.ext4 -q -F
)",
     "zero d.img 0 34", true, false, false, nullptr},
    {"GptBothHeadersLost", "sgdisk sfdisk mkfs.vfat mkfs.ext4 mkswap", false,
     R"(truncate -s 64M d.img
sgdisk -n1:2048:+16M -t1:0700 -n2:0:+16M -t2:8300 -n3:0:+8M -t3:8200 -n4:0:+16M -t4:8300 d.img >/dev/null
part d.img 2048 32768 mkfs.vfat -F 32 -h 2048
part d.img 34816 32768 mkfs.ext4 -q -F
part d.img 67584 16384 mkswap
part d.img 83968 32768 mkfs.ext4 -q -F
)",
     // Both headers are gone; the protective MBR and the arrays are there, but unchecked.
     "zero d.img 1 1; zero d.img 131071 1", true, false, false, nullptr, true},
    {"GptEnlargedPrimaryLost", "sgdisk sfdisk mkfs.ext4", false,
     R"(truncate -s 64M d.img
sgdisk -n1:2048:+16M -t1:8300 -n2:0:+16M -t2:8200 -n3:0:0 -t3:8300 d.img >/dev/null
part d.img 2048 32768 mkfs.ext4 -q -F
)",
     // The disk grew by 32 MiB; the primary header and array are gone, the backup is at the
     // old end, where the protective entry's size still points.
     "truncate -s 96M d.img; zero d.img 1 33", true, true, false, nullptr, true},
};

size_t count_lines(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : e2e::lines_of(text)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class SearchTools : public testing::TestWithParam<search_case> {};

bool have_tools(const std::string& tools, std::string* missing) {
    std::istringstream in(tools);
    std::string tool;
    while (in >> tool)
        if (e2e::quiet_shell("PATH=/usr/sbin:/sbin:$PATH command -v " + tool) != 0) {
            *missing = tool;
            return false;
        }
    return true;
}

TEST_P(SearchTools, ProposesTheTruthAndWritesItBack) {
    const search_case& c = GetParam();
    std::string missing;
    if (!have_tools(c.tools, &missing))
        GTEST_SKIP() << missing << " is not installed";
    if (c.needs_root && geteuid() != 0)
        GTEST_SKIP() << "needs root (a loop device for pvcreate)";
    e2e::temp_dir dir;
    e2e::write_file(dir.file("build.sh"), std::string(PREAMBLE) + c.build);
    ASSERT_EQ(e2e::quiet_shell("cd '" + dir.path() + "' && bash build.sh"), 0) << c.name;
    std::string truth = dump_of(dir.path(), c.keep_label_id);
    std::string truth_gpt = c.gpt ? sgdisk_of(dir.path()) : "";
    e2e::quiet_shell("cd '" + dir.path() + "' && cp --sparse=always d.img truth.img");
    e2e::write_file(dir.file("d.toml"), std::string("[drive.80]\nimage = \"d.img\"\n") +
                                            (c.bios_geometry ? "" : "geometry = \"255/63\"\n"));
    e2e::run_options options;
    options.env["TABULYNX_MACHINE"] = dir.file("d.toml");
    options.cwd = dir.path();
    options.timeout_seconds = 120;
    // Before the damage the search finds nothing that the tables do not already say.
    e2e::run_result before = e2e::run_tabulynx({"80", "--search"}, options);
    EXPECT_NE(before.out.find("Good: the drive's tables already hold this proposal; nothing is "
                              "lost.\n"),
              std::string::npos)
        << before.out;
    e2e::write_file(dir.file("damage.sh"), std::string(PREAMBLE) + c.damage + "\n");
    ASSERT_EQ(e2e::quiet_shell("cd '" + dir.path() + "' && bash damage.sh"), 0);
    ASSERT_NE(dump_of(dir.path(), c.keep_label_id), truth) << "the damage changed nothing";

    std::vector<truth_part> parts;
    for (const truth_part& p : parse_sfdisk(truth)) parts.push_back(p);
    // The quick search and the deep one: the deep one loses nothing the quick one found.
    e2e::run_result r;
    for (bool deep : {false, true}) {
        std::string mode = deep ? "--search=deep" : "--search";
        r = e2e::run_tabulynx({"80", mode, deep ? "-Sdeep.txt" : "-Squick.txt"}, options);
        ASSERT_EQ(r.code, 0) << r.out;
        if (!deep && c.deep)
            continue;  // what must be told apart lies away from the quick scan's spots
        // Each partition of the truth, at its exact sectors and in its role.
        std::vector<proposed_row> rows = parse_proposal(r.out);
        ASSERT_EQ(rows.size(), parts.size()) << mode << "\n" << r.out;
        for (size_t i = 0; i < parts.size(); i++) {
            EXPECT_EQ(rows[i].start, parts[i].start) << mode << " partition " << i + 1 << "\n"
                                                     << r.out;
            EXPECT_EQ(rows[i].end, parts[i].start + parts[i].size - 1)
                << mode << " partition " << i + 1 << "\n"
                << r.out;
            std::string role = c.gpt               ? "GPT"
                               : parts[i].extended ? "extended"
                               : parts[i].logical  ? "logical"
                                                   : "primary";
            EXPECT_EQ(rows[i].role, role) << mode << " partition " << i + 1 << "\n" << r.out;
        }
        if (deep && c.left_out != nullptr) {
            size_t at = r.out.find("Left out:");
            ASSERT_NE(at, std::string::npos) << r.out;
            EXPECT_NE(r.out.find(c.left_out, at), std::string::npos) << r.out;
        }
    }

    // The saved proposal's commentary: per entry, the evidence and the size's source.
    std::string saved = e2e::read_file(dir.file(c.deep ? "deep.txt" : "quick.txt"));
    size_t partitions = 0;
    for (const truth_part& p : parts) partitions += p.extended ? 0 : 1;
    EXPECT_EQ(count_lines(saved, ";     evidence: "), partitions) << saved;
    EXPECT_EQ(count_lines(saved, ";     size from: "), partitions) << saved;

    // The saved proposal, compared and written back with the usual questions.
    e2e::run_options answers = options;
    answers.input = std::string(64, 'Y');
    const std::string file = c.deep ? "deep.txt" : "quick.txt";
    e2e::quiet_shell("cd '" + dir.path() + "' && cp --sparse=always d.img damaged.img");
    r = e2e::run_tabulynx({"80", "-W" + file}, answers);
    ASSERT_EQ(r.code, 0) << r.out;
    if (c.rows_only) {
        std::vector<truth_part> now = parse_sfdisk(dump_of(dir.path(), false));
        ASSERT_EQ(now.size(), parts.size());
        for (size_t i = 0; i < parts.size(); i++) {
            EXPECT_EQ(now[i].start, parts[i].start);
            EXPECT_EQ(now[i].size, parts[i].size);
            EXPECT_EQ(now[i].type, parts[i].type);
        }
    } else {
        EXPECT_EQ(dump_of(dir.path(), c.keep_label_id), truth);
    }
    if (c.gpt && !c.rows_only) {
        EXPECT_EQ(sgdisk_of(dir.path()), truth_gpt);
        if (c.keep_label_id) {  // the surviving GPT restored byte for byte
            EXPECT_TRUE(e2e::same_contents(dir.file("d.img"), dir.file("truth.img")));
        }
    }
    r = e2e::run_tabulynx({"80", "-T" + file}, options);
    EXPECT_NE(r.out.find("Loaded partition data is identical to drive."), std::string::npos)
        << r.out;

    // The write-back's undo file puts the damaged disk back as it was.
    e2e::quiet_shell("(cd '" + dir.path() + "' && ls " + file + ".undo-80-*.txt > undo.txt)");
    std::vector<std::string> undo = e2e::lines_of(e2e::read_file(dir.file("undo.txt")));
    ASSERT_EQ(undo.size(), 1u);
    r = e2e::run_tabulynx({"80", "-W" + undo[0]}, answers);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(e2e::same_contents(dir.file("d.img"), dir.file("damaged.img")));
}

INSTANTIATE_TEST_SUITE_P(Images, SearchTools, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<search_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A drive of 4096-byte sectors (its tables made by sfdisk on a loop device of that block
// size): the search works in the drive's sectors, and -W of its proposal gives sfdisk the
// truth again.
TEST(SearchTools4K, ZeroedMbrOfLargeSectors) {
    std::string missing;
    if (!have_tools("sfdisk mkfs.ext4 losetup", &missing))
        GTEST_SKIP() << missing << " is not installed";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (a loop device of 4096-byte blocks for sfdisk)";
    e2e::temp_dir dir;
    const std::string sfdisk_d =
        "L=$(losetup -f --show -b 4096 k.img) && { sfdisk -d $L | grep ' : start=' | sed "
        "'s/^[^:]*://' > $OUT; losetup -d $L; }";
    e2e::write_file(dir.file("build.sh"),
                    std::string(PREAMBLE) +
                        "truncate -s 64M k.img\n"
                        "L=$(losetup -f --show -b 4096 k.img)\n"
                        "printf 'label: dos\\nstart=256,size=4096,type=83\\nstart=4352,size=8192,"
                        "type=82\\n' | sfdisk -q --no-reread $L || true\n"
                        "losetup -d $L\n"
                        "mkfs.ext4 -q -F -b 4096 -E offset=$((256*4096)) k.img 4096\n"
                        "dd if=/dev/zero of=swap.img bs=4096 count=8192 status=none\n"
                        "mkswap -p 4096 swap.img >/dev/null 2>&1\n"
                        "dd if=swap.img of=k.img bs=4096 seek=4352 conv=notrunc,sparse "
                        "status=none\n"
                        "OUT=truth.txt; " +
                        sfdisk_d + "\n");
    ASSERT_EQ(e2e::quiet_shell("cd '" + dir.path() + "' && bash build.sh"), 0);
    std::string truth = e2e::read_file(dir.file("truth.txt"));
    ASSERT_EQ(e2e::lines_of(truth).size(), 2u) << truth;
    ASSERT_EQ(e2e::quiet_shell("cd '" + dir.path() +
                               "' && dd if=/dev/zero of=k.img bs=4096 count=1 conv=notrunc"),
              0);
    e2e::write_file(dir.file("k.toml"), "[drive.80]\nimage = \"k.img\"\nsector_size = 4096\n");
    e2e::run_options options;
    options.env["TABULYNX_MACHINE"] = dir.file("k.toml");
    options.cwd = dir.path();
    e2e::run_result r = e2e::run_tabulynx({"80", "--search", "-Sk.txt"}, options);
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<proposed_row> rows = parse_proposal(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0].start, 256u);
    EXPECT_EQ(rows[0].end, 4351u);
    EXPECT_EQ(rows[1].start, 4352u);
    EXPECT_EQ(rows[1].end, 12543u);
    e2e::run_options answers = options;
    answers.input = std::string(16, 'Y');
    r = e2e::run_tabulynx({"80", "-Wk.txt"}, answers);
    ASSERT_EQ(r.code, 0) << r.out;
    e2e::write_file(dir.file("after.sh"), std::string(PREAMBLE) + "OUT=after.txt; " + sfdisk_d);
    ASSERT_EQ(e2e::quiet_shell("cd '" + dir.path() + "' && bash after.sh"), 0);
    EXPECT_EQ(e2e::read_file(dir.file("after.txt")), truth);
}

}  // namespace
