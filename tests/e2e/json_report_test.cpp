// --json: the document validates against doc/tabulynx-report.schema.json on the example disks
// and on images made by sfdisk and sgdisk, healthy and damaged; its partitiontable holds what
// sfdisk --json prints for the same image in every field both have; texts from the disk and
// the drive's name stay valid JSON whatever bytes they hold; -W is refused; with --search the
// document holds the search's candidates and proposal, and -S saves the proposal as usual.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string SCHEMA = std::string(TABULYNX_SOURCE_DIR) + "/doc/tabulynx-report.schema.json";
const std::string CHECK = std::string(TABULYNX_SOURCE_DIR) + "/tests/e2e/json_check.py";

// Runs the checker on the document in dir (and sfdisk's, when given); its faults, empty when
// none.
std::string check(const std::string& dir, const std::string& doc, const std::string& sfdisk = "") {
    std::string out = dir + "/check.out";
    std::string cmd = "python3 '" + CHECK + "' '" + SCHEMA + "' '" + doc + "'" +
                      (sfdisk.empty() ? "" : " '" + sfdisk + "'") + " > '" + out + "' 2>&1";
    int rc = system(cmd.c_str());
    std::string said = e2e::read_file(out);
    return rc == 0 ? "" : said.empty() ? "checker failed" : said;
}

e2e::run_result run_json(const std::string& dir, const std::vector<std::string>& args,
                         const std::string& machine_or_image, bool machine) {
    e2e::run_options o;
    o.cwd = dir;
    o.env[machine ? "TABULYNX_MACHINE" : "TABULYNX_DRIVE_80"] = machine_or_image;
    return e2e::run_tabulynx(args, o);
}

int shell_in(const std::string& dir, const std::string& script) {
    return e2e::quiet_shell("cd '" + dir + "' && export PATH=/usr/sbin:/sbin:$PATH && ( " + script +
                            " )");
}

// Every example machine: a complete document where its image is there (the build makes the
// sample disk, and the GPT disk with sgdisk), else the short one of a drive that cannot be
// read; both validate, and give the run's own exit code.
TEST(JsonReport, ExampleDisksValidate) {
    std::string examples = std::string(TABULYNX_SOURCE_DIR) + "/examples";
    int complete = 0;
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        std::string machine = entry.path().filename().string();
        if (entry.path().extension() != ".toml")
            continue;
        e2e::temp_dir dir;
        e2e::run_result r = run_json(examples, {"80", "--json"}, machine, true);
        e2e::write_file(dir.path() + "/doc.json", r.out);
        EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json"), "") << machine;
        EXPECT_NE(r.out.find("\"exit_code\":" + std::to_string(r.code)), std::string::npos)
            << machine;
        complete += r.out.find("\"complete\":true") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(complete, 1);  // the sample disk at least
}

// A chain whose second table lost its signature: the table's findings name it, and the
// verdict calls the tables damaged.
TEST(JsonReport, DamagedChainFindings) {
    e2e::temp_dir dir;
    ASSERT_EQ(shell_in(dir.path(),
                       "truncate -s 64M disk.img && printf 'label: dos\\n,16M,c,*\\n,,E\\n,8M,83\\n"
                       ",,82\\n' | sfdisk -q disk.img && dd if=/dev/zero of=disk.img bs=1 "
                       "seek=$((34816*512+510)) count=2 conv=notrunc status=none"),
              0);
    e2e::write_file(dir.path() + "/disk.toml",
                    "[drive.80]\nimage = \"disk.img\"\ngeometry = \"255/63\"\n");
    e2e::run_result r = run_json(dir.path(), {"80", "--json"}, "disk.toml", true);
    e2e::write_file(dir.path() + "/doc.json", r.out);
    EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json"), "");
    size_t table2 = r.out.find(
        "{\"number\":2,\"lba\":34816,\"read_status\":0,\"signature\":\"0000\","
        "\"signature_valid\":false");
    ASSERT_NE(table2, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"code\":\"chain.signature\",\"severity\":\"error\",\"where\":\"chain\"",
                         table2),
              std::string::npos);
    EXPECT_NE(r.out.find("\"damaged\":true"), std::string::npos);
}

struct made_disk {
    const char* name;
    const char* script;  // makes disk.img in the run's directory
};

// Every field of sfdisk --json's partitiontable, on images of both labels.
const made_disk MADE[] = {
    {"sfdisk_dos_logical",
     "truncate -s 64M disk.img && printf 'label: dos\\n,16M,c,*\\n,,E\\n,8M,83\\n,,82\\n' | "
     "sfdisk -q disk.img"},
    {"sfdisk_dos_primary_only",
     "truncate -s 32M disk.img && printf 'label: dos\\nlabel-id: 0x12345678\\n,8M,83\\n,8M,7\\n' | "
     "sfdisk -q disk.img"},
    {"sfdisk_gpt",
     "truncate -s 64M disk.img && printf 'label: gpt\\nsize=8M, type=U, name=\"EFI system\"\\n"
     "size=16M, type=L\\n' | sfdisk -q disk.img"},
    {"sgdisk_gpt_names_attrs",
     "truncate -s 64M disk.img && sgdisk -n1:2048:+8M -t1:ef00 -c1:EFI -n2:0:+16M -t2:8300 "
     "-c2:'root \"fs\" a\\b' -A2:set:2 -A1:set:0 -A1:set:60 -A1:set:63 -n3:0:0 -t3:8200 disk.img"},
};

TEST(JsonReport, PartitiontableIsSfdisks) {
    for (const made_disk& d : MADE) {
        e2e::temp_dir dir;
        ASSERT_EQ(shell_in(dir.path(), d.script), 0) << d.name;
        ASSERT_EQ(shell_in(dir.path(), "sfdisk --json disk.img > sfdisk.json"), 0) << d.name;
        for (bool machine : {false, true}) {
            if (machine)
                e2e::write_file(dir.path() + "/disk.toml",
                                "[drive.80]\nimage = \"disk.img\"\ngeometry = \"255/63\"\n");
            e2e::run_result r =
                run_json(dir.path(), {"80", "--json"}, machine ? "disk.toml" : "disk.img", machine);
            e2e::write_file(dir.path() + "/doc.json", r.out);
            EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json", dir.path() + "/sfdisk.json"), "")
                << d.name << (machine ? " (255/63)" : " (alone)");
            EXPECT_NE(r.out.find("\"exit_code\":" + std::to_string(r.code) + ","),
                      std::string::npos)
                << d.name;
        }
    }
}

// A damaged GPT: the primary header zeroed. The document still validates, names the fault by
// its code, and gives the exit code the run returns; the partitions come from the backup.
TEST(JsonReport, DamagedGptValidatesWithCodes) {
    e2e::temp_dir dir;
    ASSERT_EQ(
        shell_in(dir.path(),
                 "truncate -s 32M disk.img && sgdisk -n1:2048:+8M -t1:8300 disk.img && "
                 "sfdisk --json disk.img > sfdisk.json && "
                 "dd if=/dev/zero of=disk.img bs=512 seek=1 count=1 conv=notrunc status=none"),
        0);
    e2e::run_result r = run_json(dir.path(), {"80", "--json"}, "disk.img", false);
    e2e::write_file(dir.path() + "/doc.json", r.out);
    EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json", dir.path() + "/sfdisk.json"), "");
    EXPECT_NE(r.out.find("\"code\":\"gpt.header_missing\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"source\":\"backup\""), std::string::npos);
    EXPECT_NE(r.out.find("\"damaged\":true"), std::string::npos);
    EXPECT_NE(r.out.find("\"exit_code\":" + std::to_string(r.code) + ","), std::string::npos);
}

// The code of each GPT finding names its kind, whatever words the finding's line shares with
// others: a backup header and array that differ from the primary's (their CRCs set again), and
// a backup header that names the primary's entry array as its own.
TEST(JsonReport, GptFindingCodesNameTheirKind) {
    const std::string helpers = R"(
import struct, zlib
f = open('disk.img', 'r+b')
last = 65535
def rd(lba, n=1):
    f.seek(lba * 512); return bytearray(f.read(512 * n))
def wr(lba, b):
    f.seek(lba * 512); f.write(b)
def header_crc(h):
    struct.pack_into('<I', h, 16, 0); struct.pack_into('<I', h, 16, zlib.crc32(bytes(h[:92])))
h = rd(last)
)";
    struct gpt_case {
        const char* what;
        const char* damage;  // python on h, the backup header, written back after
        const char* codes;   // the document's gpt.* and mbr.* codes, sorted
    };
    const gpt_case cases[] = {
        {"backup first usable LBA", "struct.pack_into('<Q', h, 40, 40)\n",
         "gpt.backup_field_differs"},
        {"backup entry changed",
         "a = rd(65503, 32)\na[56] ^= 1\nwr(65503, a)\n"
         "struct.pack_into('<I', h, 88, zlib.crc32(bytes(a)))\n",
         "gpt.backup_entries_differ gpt.backup_field_differs"},
        {"backup names the primary's array", "struct.pack_into('<Q', h, 72, 2)\n",
         "gpt.array_shared"},
    };
    for (const gpt_case& c : cases) {
        e2e::temp_dir dir;
        e2e::write_file(dir.path() + "/damage.py",
                        helpers + c.damage + "header_crc(h)\nwr(last, h)\nf.close()\n");
        ASSERT_EQ(shell_in(dir.path(),
                           "truncate -s 32M disk.img && sgdisk -n1:2048:+8M -n2:0:+8M disk.img && "
                           "python3 damage.py"),
                  0)
            << c.what;
        e2e::run_result r = run_json(dir.path(), {"80", "--json"}, "disk.img", false);
        e2e::write_file(dir.path() + "/doc.json", r.out);
        EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json"), "") << c.what;
        ASSERT_EQ(shell_in(dir.path(),
                           "python3 -c 'import json\n"
                           "d = json.load(open(\"doc.json\"))\n"
                           "print(\" \".join(sorted(f[\"code\"] for f in d[\"findings\"] "
                           "if f[\"code\"].startswith((\"gpt.\", \"mbr.\")))))' > "
                           "codes.txt"),
                  0);
        EXPECT_EQ(e2e::read_file(dir.path() + "/codes.txt"), std::string(c.codes) + "\n") << c.what;
    }
}

// A GPT name with control characters and a lone surrogate, CRCs set again, and an image whose
// name holds an invalid UTF-8 byte: the document is valid UTF-8 JSON and validates.
TEST(JsonReport, HostileTextsStayValidJson) {
    e2e::temp_dir dir;
    const char* patch = R"(
import struct, zlib
f = open('disk.img', 'r+b')
def rd(lba, n=1):
    f.seek(lba * 512); return bytearray(f.read(512 * n))
def wr(lba, b):
    f.seek(lba * 512); f.write(b)
name = 'A\x07B\x1b'.encode('utf-16-le') + struct.pack('<H', 0xD800) + '\u202e"\\'.encode('utf-16-le')
for hdr_lba in (1, 65535):
    h = rd(hdr_lba)
    arr_lba, = struct.unpack_from('<Q', h, 72)
    a = rd(arr_lba, 32)
    a[56:128] = (name + bytes(72))[:72]
    wr(arr_lba, a)
    struct.pack_into('<I', h, 88, zlib.crc32(bytes(a)))
    struct.pack_into('<I', h, 16, 0)
    struct.pack_into('<I', h, 16, zlib.crc32(bytes(h[:92])))
    wr(hdr_lba, h)
)";
    e2e::write_file(dir.path() + "/patch.py", patch);
    ASSERT_EQ(
        shell_in(
            dir.path(),
            std::string("truncate -s 32M disk.img && sgdisk -n1:2048:+8M "
                        "-t1:8300 disk.img && ") +
                "python3 patch.py && sgdisk -v disk.img | grep -q 'No problems' "
                "&& mv disk.img \"$(printf 'd\\377\\001\\300\\257\\360\\237\\230\\200.img')\""),
        0);
    e2e::run_result r =
        run_json(dir.path(), {"80", "--json"}, "d\xff\x01\xc0\xaf\xf0\x9f\x98\x80.img", false);
    e2e::write_file(dir.path() + "/doc.json", r.out);
    EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json"), "") << r.out;
    EXPECT_NE(r.out.find("\"source\":\"primary\""), std::string::npos);
    // The name decoded: the controls as JSON escapes, the lone surrogate as U+FFFD, then
    // U+202E, the quote and the backslash escaped; as the report shows it beside.
    EXPECT_NE(r.out.find("\"name\":\"A\\u0007B\\u001b\xEF\xBF\xBD\xE2\x80\xAE\\\"\\\\\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"name_shown\":\"A\\\\x07B\\\\x1B\\\\uD800\\\\u202E\\\"\\\\\\\\\""),
              std::string::npos);
    // The image's name: the invalid byte and the overlong sequence as the text \xHH, the
    // control as a JSON escape, the four-byte character as it is.
    EXPECT_NE(r.out.find("\"device\":\"d\\\\xFF\\u0001\\\\xC0\\\\xAF\xF0\x9F\x98\x80.img\""),
              std::string::npos)
        << r.out;
    for (char c : r.out) EXPECT_FALSE(c >= 0 && c < 0x20 && c != '\n') << static_cast<int>(c);
}

// -W and --summary are refused with one line of JSON and exit code 1, before any question.
TEST(JsonReport, RefusedWithWriteBackAndSummary) {
    e2e::temp_dir dir;
    e2e::make_image(dir.path() + "/disk.img", 20480);
    e2e::write_file(dir.path() + "/t.txt", "");
    for (const char* option : {"-Wt.txt", "--summary"}) {
        e2e::run_result r = run_json(dir.path(), {"80", option, "--json"}, "disk.img", false);
        EXPECT_EQ(r.code, 1) << option;
        EXPECT_EQ(e2e::lines_of(r.out).size(), 1u) << option << r.out;
        e2e::write_file(dir.path() + "/doc.json", r.out);
        EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json"), "") << option;
        EXPECT_NE(r.out.find("\"complete\":false"), std::string::npos) << option;
    }
}

// -S and -T: what was saved and what was compared are in the document.
TEST(JsonReport, SaveAndCompareAreReported) {
    e2e::temp_dir dir;
    ASSERT_EQ(shell_in(dir.path(), "truncate -s 32M disk.img && sgdisk -n1:2048:+8M disk.img"), 0);
    e2e::run_options o;
    o.cwd = dir.path();
    o.env["TABULYNX_DRIVE_80"] = "disk.img";
    o.input = "Y\n";
    e2e::run_result saved = e2e::run_tabulynx({"80", "-Ssaved.txt", "--json"}, o);
    EXPECT_EQ(saved.code, 0) << saved.out;
    EXPECT_NE(saved.out.find("\"save\":{\"file\":\"saved.txt\",\"fixed\":false,\"written\":true"),
              std::string::npos)
        << saved.out;
    e2e::write_file(dir.path() + "/doc.json", saved.out);
    EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json"), "");
    e2e::run_result compared = e2e::run_tabulynx({"80", "-Tsaved.txt", "--json"}, o);
    EXPECT_NE(compared.out.find("\"compare\":{\"file\":\"saved.txt\",\"identical\":true"),
              std::string::npos)
        << compared.out;
}

// --search: a disk made by sfdisk (two primaries, an extended with one logical drive, their
// filesystems made by mkfs) whose MBR was then zeroed. The document validates, its search
// member proposes the partitions the truth recorded with sfdisk -d before the damage (start,
// size, type, role), with what speaks for each and the sectors of the proposal (the MBR and
// the EBR); with -S the proposal is saved as a run without --json saves it.
TEST(JsonReport, SearchOfZeroedMbr) {
    e2e::temp_dir dir;
    ASSERT_EQ(shell_in(dir.path(), R"(
part() {
  local start=$1 n=$2; shift 2
  rm -f part.img; truncate -s $((n*512)) part.img
  "$@" part.img >/dev/null 2>&1
  dd if=part.img of=disk.img bs=1M seek=$((start*512)) oflag=seek_bytes conv=notrunc,sparse status=none
  rm -f part.img
}
truncate -s 64M disk.img
printf 'label: dos\nstart=2048, size=32768, type=83\nstart=34816, size=40960, type=c\nstart=77824, type=5\nstart=79872, size=20480, type=82\n' | sfdisk -q disk.img
part 2048 32768 mkfs.ext4 -q -F
part 34816 40960 mkfs.vfat -F 32
part 79872 20480 mkswap
sfdisk -d disk.img | sed -n 's/^disk.img\([0-9]*\) : start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\)$/\1 \2 \3 \4/p' |
  while read n start size type; do
    role=primary; [ "$type" = 5 ] && role=extended; [ "$n" -ge 5 ] && role=logical
    printf '%s %s %02X %s\n' "$start" "$size" "0x$type" "$role"
  done > truth.txt
dd if=/dev/zero of=disk.img bs=512 count=1 conv=notrunc status=none
)"),
              0);
    std::string truth = e2e::read_file(dir.path() + "/truth.txt");
    ASSERT_EQ(e2e::lines_of(truth).size(), 4u) << truth;

    e2e::run_options o;
    o.cwd = dir.path();
    o.env["TABULYNX_DRIVE_80"] = "disk.img";
    o.input = "N\n";
    e2e::run_result r = e2e::run_tabulynx({"80", "--search", "--json", "-Sjson.txt"}, o);
    EXPECT_EQ(r.code, 0) << r.err;
    e2e::write_file(dir.path() + "/doc.json", r.out);
    EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json"), "");
    ASSERT_EQ(shell_in(dir.path(), R"(python3 -c '
import json
d = json.load(open("doc.json"))
s = d["search"]
for c in s["proposed"]:
    print(c["start"], c["sectors"], c["mbr_type"], c["role"])
print("left out", len(s["left_out"]), "proposal", s["proposal"], "deep", s["deep"])
for c in s["proposed"]:
    print(c["contents"], bool(c["evidence"]), bool(c["size_source"]), c["reason"])
for x in s["sectors"]:
    print(x["lba"], x["what"], " ".join("%s:%d+%d" % (e["type"], e["relative_sectors"], e["sectors"]) for e in x["entries"]))
print("read", s["sectors_read"] > 0, s["read_calls"] > 0, s["spots"] > 0, s["read_errors"])
print("save", d["save"]["file"], d["save"]["written"])
' > got.txt)"),
              0);
    EXPECT_EQ(e2e::read_file(dir.path() + "/got.txt"),
              truth +
                  "left out 0 proposal mbr deep False\n"
                  "ext4 True True None\n"
                  "FAT32 True True None\n"
                  "extended True True None\n"
                  "Linux swap True True None\n"
                  "0 MBR 83:2048+32768 0C:34816+40960 05:77824+53248 00:0+0\n"
                  "77824 EBR 82:2048+20480 00:0+0 00:0+0 00:0+0\n"
                  "read True True True 0\n"
                  "save json.txt True\n");

    // The same search without --json saves the same proposal, byte for byte.
    e2e::run_result plain = e2e::run_tabulynx({"80", "--search", "-Splain.txt"}, o);
    EXPECT_EQ(plain.code, 0) << plain.out;
    std::string saved = e2e::read_file(dir.path() + "/json.txt");
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(saved, e2e::read_file(dir.path() + "/plain.txt"));
}

// --search on an sgdisk-made GPT disk whose MBR, primary header and primary entry array were
// zeroed: the search restores the GPT from the backup. The proposal holds the partitions the
// truth recorded with sfdisk -d before the damage, and its sectors are the protective MBR, the
// primary header and array rebuilt, and the backup's array and header.
TEST(JsonReport, SearchOfLostPrimaryGpt) {
    e2e::temp_dir dir;
    ASSERT_EQ(shell_in(dir.path(), R"(
truncate -s 32M disk.img
sgdisk -n1:2048:+8M -t1:8300 -n2:0:+8M -t2:8200 disk.img >/dev/null
sfdisk -d disk.img | sed -n 's/^disk.img[0-9]* : start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9A-F-]*\),.*/\1 \2 \3/p' > truth.txt
dd if=/dev/zero of=disk.img bs=512 count=34 conv=notrunc status=none
)"),
              0);
    std::string truth = e2e::read_file(dir.path() + "/truth.txt");
    ASSERT_EQ(e2e::lines_of(truth).size(), 2u) << truth;
    e2e::run_result r = run_json(dir.path(), {"80", "--search", "--json"}, "disk.img", false);
    EXPECT_EQ(r.code, 0) << r.err;
    e2e::write_file(dir.path() + "/doc.json", r.out);
    EXPECT_EQ(check(dir.path(), dir.path() + "/doc.json"), "");
    ASSERT_EQ(shell_in(dir.path(), R"(python3 -c '
import json
s = json.load(open("doc.json"))["search"]
for c in s["proposed"]:
    print(c["start"], c["sectors"], c["gpt_type"])
print(s["proposal"], len(s["left_out"]), [c["role"] for c in s["proposed"]])
runs = []
for x in s["sectors"]:
    if runs and runs[-1][0] == x["what"] and runs[-1][2] + 1 == x["lba"]:
        runs[-1][2] = x["lba"]
    else:
        runs.append([x["what"], x["lba"], x["lba"]])
print("; ".join("%s %d-%d" % tuple(run) for run in runs))
mbr = s["sectors"][0]["entries"][0]
print(mbr["type"], mbr["relative_sectors"], mbr["sectors"])
' > got.txt)"),
              0);
    EXPECT_EQ(e2e::read_file(dir.path() + "/got.txt"),
              truth +
                  "gpt_restored 0 ['gpt_partition', 'gpt_partition']\n"
                  "MBR 0-0; primary header 1-1; primary entry array 2-33; "
                  "backup entry array 65503-65534; backup header 65535-65535\n"
                  "EE 1 65535\n");
}

}  // namespace
