// --summary on disks made by sgdisk, sfdisk and parted, healthy and damaged: the table of
// partitions in disk order with the free space of 1 MiB or more, every finding the full report
// names, and the closing verdict, in place of the report. The rows expected are computed here
// from the layouts the tools were given. The two example disks fit in 25 lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using e2e::temp_dir;

bool have(const char* tool) {
    return e2e::quiet_shell(std::string("PATH=$PATH:/sbin:/usr/sbin command -v ") + tool) == 0;
}

int shell(const std::string& command) {
    return e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin; " + command);
}

run_result run_on(const std::string& image, std::vector<std::string> args,
                  const std::string& input = "") {
    run_options o;
    o.env["TABULYNX_DRIVE_80"] = image;
    o.input = input;
    args.insert(args.begin(), "80");
    return e2e::run_tabulynx(args, o);
}

const char* const TITLE =
    "Tabulynx v.55 [31-Aug-04] - show/rd/wr partition table  (running DOS 07.10)\n"
    "Reads the drive through the PC BIOS; writes only what you confirm, sector by sector.\n";
const char* const HEADING =
    "Number     First LBA     Last LBA      Sectors       Size  Type, name\n";
const char* const DISK_GOOD = "Good: the disk's partition tables pass every check.\n";
// What the BIOS of a drive without a machine file says of it in every full report: its EBIOS
// flags leave DMA boundaries to the caller, and its parameter table holds one cylinder more.
const char* const BIOS_FINDINGS =
    "Warning: DMA boundary errors are possible with this EBIOS.\n"
    "Note: The DPT shows one more cylinder than does Int13/Fn8.\n";

// One row: number (empty for free space), first and last LBA, the size as it must read, and
// the type and name column.
std::string row(const std::string& number, unsigned long long first, unsigned long long last,
                const char* size, const std::string& what) {
    char line[300];
    snprintf(line, sizeof line, "%-7s %12llu %12llu %12llu %10s  %s\n", number.c_str(), first, last,
             last - first + 1, size, what.c_str());
    return line;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every Error and Warning line of the full report is a line of the summary too.
void expect_findings_of_report(const std::string& report, const std::string& summary) {
    for (const std::string& line : lines_of(report)) {
        if (line.rfind("Error:", 0) == 0 || line.rfind("Warning:", 0) == 0) {
            EXPECT_NE(summary.find(line + "\n"), std::string::npos) << line << "\n" << summary;
        }
    }
}

class Summary : public testing::Test {
   protected:
    void SetUp() override { image_ = dir_.file("disk.img"); }
    bool make(const std::string& size, const std::string& command) {
        return shell("rm -f '" + image_ + "' && truncate -s " + size + " '" + image_ + "' && " +
                     command) == 0;
    }
    temp_dir dir_;
    std::string image_;
};

// The 6 MiB sgdisk disk (12288 sectors; usable LBAs 34-12254): four partitions, 2014 sectors
// free before the first (under 1 MiB, not listed) and none after.
const char* const SGDISK_LAYOUT =
    "sgdisk -n1:2048:4095 -t1:ef00 -c1:EFI -n2:4096:6143 -t2:8300 -c2:root"
    " -n3:6144:8191 -t3:8200 -c3:swap -n4:8192:12254 -t4:0700 -c4:data ";

std::string sgdisk_rows() {
    return row("1", 2048, 4095, "1.00 MiB", "EFI System  \"EFI\"") +
           row("2", 4096, 6143, "1.00 MiB", "Linux filesystem  \"root\"") +
           row("3", 6144, 8191, "1.00 MiB", "Linux swap  \"swap\"") +
           // 4063 sectors: 2080256 bytes, 1.98 MiB.
           row("4", 8192, 12254, "1.98 MiB", "Microsoft basic data  \"data\"");
}

TEST_F(Summary, HealthySgdiskDisk) {
    if (!have("sgdisk"))
        GTEST_SKIP() << "sgdisk is not installed";
    ASSERT_TRUE(make("6M", SGDISK_LAYOUT + std::string("'") + image_ + "'"));
    run_result r = run_on(image_, {"--summary"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(TITLE) +
                         "Disk: 12288 sectors of 512 bytes (6.00 MiB); GPT (from the primary "
                         "copy), protective MBR.\n" +
                         HEADING + sgdisk_rows() + BIOS_FINDINGS + DISK_GOOD);
    EXPECT_EQ(r.err, "");
}

// A sparse disk of 2000398934016 bytes (3907029168 sectors; usable 34-3907029134): sizes in
// MiB up to 1024 of them, and in TiB.
TEST_F(Summary, SizesInBinaryUnits) {
    if (!have("sgdisk"))
        GTEST_SKIP() << "sgdisk is not installed";
    ASSERT_TRUE(make("2000398934016", "sgdisk -n1:2048:2050047 -t1:8300 -n2:2050048:0 -t2:8300 '" +
                                          image_ + "' >/dev/null"));
    run_result r = run_on(image_, {"--summary"});
    EXPECT_EQ(r.code, 0);
    // 2048000 sectors: 1000 MiB; 3904979087 sectors: 1999349292544 bytes, 1.818 TiB.
    EXPECT_NE(r.out.find("Disk: 3907029168 sectors of 512 bytes (1.82 TiB); GPT (from the "
                         "primary copy), protective MBR.\n" +
                         std::string(HEADING) +
                         row("1", 2048, 2050047, "1000.0 MiB", "Linux filesystem  \"\"") +
                         row("2", 2050048, 3907029134ull, "1.82 TiB", "Linux filesystem  \"\"")),
              std::string::npos)
        << r.out;
}

// The primary header zeroed, then a hybrid MBR: the backup's partitions, the findings of the
// full report each in one line, and its verdict.
TEST_F(Summary, DamagedSgdiskDisks) {
    if (!have("sgdisk"))
        GTEST_SKIP() << "sgdisk is not installed";
    const struct {
        const char* what;
        const char* damage;  // IMG: the image
        const char* tables;
        std::string rows;
    } cases[] = {
        {"primary header zeroed", "dd if=/dev/zero of=IMG bs=512 seek=1 count=1 conv=notrunc",
         "GPT (from the backup copy), protective MBR", sgdisk_rows()},
        {"hybrid MBR", "sgdisk -h 1:2 IMG", "GPT (from the primary copy), hybrid MBR",
         row("1", 2048, 4095, "1.00 MiB", "EFI System  \"EFI\"  (hybrid MBR entry 2)") +
             row("2", 4096, 6143, "1.00 MiB", "Linux filesystem  \"root\"  (hybrid MBR entry 3)") +
             row("3", 6144, 8191, "1.00 MiB", "Linux swap  \"swap\"") +
             row("4", 8192, 12254, "1.98 MiB", "Microsoft basic data  \"data\"")},
        {"partition 2 moved over partition 3 in both arrays",
         "sgdisk -d 2 -n2:5120:7167 -t2:8300 -c2:root IMG",
         "GPT (from the primary copy), protective MBR",
         row("1", 2048, 4095, "1.00 MiB", "EFI System  \"EFI\"") +
             row("2", 5120, 7167, "1.00 MiB", "Linux filesystem  \"root\"") +
             row("3", 6144, 8191, "1.00 MiB", "Linux swap  \"swap\"") +
             row("4", 8192, 12254, "1.98 MiB", "Microsoft basic data  \"data\"")},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(make("6M", SGDISK_LAYOUT + std::string("'") + image_ + "'"));
        std::string damage = k.damage;
        damage.replace(damage.find("IMG"), 3, "'" + image_ + "'");
        int rc = shell(damage);
        if (rc != 0 && std::string(k.what).find("moved") != std::string::npos)
            continue;  // sgdisk refuses overlapping partitions: nothing to test
        ASSERT_EQ(rc, 0) << damage;
        run_result report = run_on(image_, {});
        run_result r = run_on(image_, {"--summary"});
        EXPECT_EQ(r.code, report.code) << k.what;
        std::string expected_start = std::string(TITLE) +
                                     "Disk: 12288 sectors of 512 bytes (6.00 MiB); " + k.tables +
                                     ".\n" + HEADING + k.rows;
        EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start) << k.what << "\n"
                                                                          << r.out;
        expect_findings_of_report(report.out, r.out);
        // The closing verdict: the full report's last line (and the banner before it on errors).
        std::vector<std::string> full = lines_of(report.out), summary = lines_of(r.out);
        ASSERT_FALSE(summary.empty());
        EXPECT_EQ(summary.back(), full.back()) << k.what;
    }
}

// A DOS disk by sfdisk with two logical drives: the chain's entries as table.slot in disk
// order, the free space after the last partition, the notes of the full report.
TEST_F(Summary, SfdiskDosDiskWithLogicalDrives) {
    if (!have("sfdisk"))
        GTEST_SKIP() << "sfdisk is not installed";
    // 40960 sectors: 1.1 at 2048-10239 (active), the extended 1.2 at 10240-30719, logical
    // drives at 12288-16383 and 18432-26623.
    ASSERT_TRUE(make("20M",
                     "printf 'label: dos\\nstart=2048,size=8192,type=83,bootable\\n"
                     "start=10240,size=20480,type=5\\nstart=12288,size=4096,type=82\\n"
                     "start=18432,size=8192,type=83\\n' | sfdisk -q '" +
                         image_ + "'"));
    run_result report = run_on(image_, {});
    run_result r = run_on(image_, {"--summary"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(
        r.out.find(HEADING + row("1.1", 2048, 10239, "4.00 MiB", "83h Linux ext2fs  (active)") +
                   row("1.2", 10240, 30719, "10.0 MiB", "05h Extd") +
                   row("2.1", 12288, 16383, "2.00 MiB", "82h Linux swap, Prime, or Solaris")),
        std::string::npos)
        << r.out;
    // The space after the last logical drive: 26624-30719 inside the extended partition
    // (4096 sectors), 30720-40959 after it (10240 sectors).
    EXPECT_NE(
        r.out.find(row("3.1", 18432, 26623, "4.00 MiB", "83h Linux ext2fs") +
                   row("", 26624, 30719, "2.00 MiB", "free space (in the extended partition)") +
                   row("", 30720, 40959, "5.00 MiB", "free space")),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n2.2 "), std::string::npos) << r.out;
    expect_findings_of_report(report.out, r.out);
    EXPECT_EQ(r.out.find("Partition table on track"), std::string::npos);
    EXPECT_LE(lines_of(r.out).size(), 25u) << r.out;
}

// The same disk with its third table (LBA 16384, the second logical drive's) zeroed: the chain
// ends there, the space it described is free, and the table's faults are named with its place.
TEST_F(Summary, SfdiskDosDiskWithAZeroedTable) {
    if (!have("sfdisk"))
        GTEST_SKIP() << "sfdisk is not installed";
    ASSERT_TRUE(make("20M",
                     "printf 'label: dos\\nstart=2048,size=8192,type=83,bootable\\n"
                     "start=10240,size=20480,type=5\\nstart=12288,size=4096,type=82\\n"
                     "start=18432,size=8192,type=83\\n' | sfdisk -q '" +
                         image_ + "' && dd if=/dev/zero of='" + image_ +
                         "' bs=512 seek=16384 count=1 conv=notrunc status=none"));
    run_result r = run_on(image_, {"--summary"});
    EXPECT_EQ(r.code, 0);
    // The link to table 3 stays (16384-26623); what follows the table sector up to the end of
    // the extended partition is free: 16385-30719, 14335 sectors, 7.00 MiB.
    EXPECT_NE(
        r.out.find(row("2.2", 16384, 26623, "5.00 MiB", "05h Extd") +
                   row("", 16385, 30719, "7.00 MiB", "free space (in the extended partition)") +
                   row("", 30720, 40959, "5.00 MiB", "free space")),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\n3.1 "), std::string::npos) << r.out;
    for (const char* line : {"Error: table 3 (LBA 16384): the table's signature is not AA55h.\n",
                             "Error: table 3 (LBA 16384) appears to be damaged.\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    std::vector<std::string> lines = lines_of(r.out);
    EXPECT_EQ(lines.back().rfind("The disk's partition tables have ", 0), 0u) << r.out;
    EXPECT_EQ(lines.back().find(" 0 errors"), std::string::npos) << r.out;
}

// parted's GPT on an 8 MiB disk (16384 sectors; usable 34-16350): the free run after the last
// partition, 10240-16350, 6111 sectors.
TEST_F(Summary, PartedGptDiskWithFreeSpace) {
    if (!have("parted"))
        GTEST_SKIP() << "parted is not installed";
    ASSERT_TRUE(make("8M", "parted -s -a none '" + image_ +
                               "' mklabel gpt mkpart EFI fat32 2048s 4095s set 1 esp on"
                               " mkpart root ext4 4096s 6143s mkpart data ntfs 8192s 10239s"));
    run_result r = run_on(image_, {"--summary"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(TITLE) +
                         "Disk: 16384 sectors of 512 bytes (8.00 MiB); GPT (from the primary "
                         "copy), protective MBR.\n" +
                         HEADING + row("1", 2048, 4095, "1.00 MiB", "EFI System  \"EFI\"") +
                         row("2", 4096, 6143, "1.00 MiB", "Linux filesystem  \"root\"") +
                         // 6144-8191: 2048 sectors, 1 MiB exactly: listed.
                         row("", 6144, 8191, "1.00 MiB", "free space") +
                         row("3", 8192, 10239, "1.00 MiB", "Microsoft basic data  \"data\"") +
                         // 6111 sectors: 3128832 bytes, 2.98 MiB.
                         row("", 10240, 16350, "2.98 MiB", "free space") + BIOS_FINDINGS +
                         DISK_GOOD);
}

// With -S the summary replaces the report, the save is made as without it, and the lines of
// the save stay on standard output after the summary.
TEST_F(Summary, WithSaveTheSummaryReplacesOnlyTheReport) {
    if (!have("sgdisk"))
        GTEST_SKIP() << "sgdisk is not installed";
    ASSERT_TRUE(make("6M", SGDISK_LAYOUT + std::string("'") + image_ + "'"));
    std::string saved = dir_.file("saved.txt"), plain = dir_.file("plain.txt");
    run_result r = run_on(image_, {"--summary", "-S" + saved});
    run_result p = run_on(image_, {"-S" + plain});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(e2e::read_file(saved), e2e::read_file(plain));
    EXPECT_EQ(r.out.find(std::string(TITLE) + "Disk: 12288 sectors"), 0u) << r.out;
    EXPECT_NE(r.out.find(HEADING + sgdisk_rows() + BIOS_FINDINGS + DISK_GOOD), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Partition table on track"), std::string::npos) << r.out;
}

// The two example disks in at most 25 lines, naming every partition the full report names.
TEST(SummaryExamples, FitInTwentyFiveLines) {
    for (const char* name : {"sample", "gpt"}) {
        std::string base = std::string(TABULYNX_SOURCE_DIR) + "/examples/" + name;
        if (!e2e::file_exists(base + ".img"))
            continue;  // the build did not make it (no sgdisk)
        run_options o;
        o.env["TABULYNX_MACHINE"] = base + ".toml";
        run_result r = e2e::run_tabulynx({"80", "--summary"}, o);
        EXPECT_EQ(r.code, 0) << name;
        EXPECT_LE(lines_of(r.out).size(), 25u) << name << "\n" << r.out;
        EXPECT_EQ(lines_of(r.out).back(), "Good: the disk's partition tables pass every check.")
            << name;
        if (std::string(name) == "sample") {
            // 4096575 + 4305420 = 8401995: the end of the extended partition.
            EXPECT_NE(r.out.find(row("1.1", 63, 4096574, "1.95 GiB", "0Bh FAT32  (active)")),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("\n3.1 "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Note: the MBR: the partition table uses only the cylinders"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_NE(r.out.find(row("4", 76548096, 134217694, "27.5 GiB",
                                     "Microsoft basic data  \"Windows data\"")),
                      std::string::npos)
                << r.out;
        }
    }
}

}  // namespace

namespace {

// A run that ends before the summary shows the report as far as it went, with the reason; a
// search's report and proposal follow the summary; a write-back's questions and the lines they
// depend on still reach standard error, and its display follows the summary on standard output.
TEST(SummaryRuns, EndedEarlySearchAndWriteBack) {
    if (!have("sfdisk"))
        GTEST_SKIP() << "sfdisk is not installed";
    temp_dir dir;
    std::string image = dir.file("d.img");
    ASSERT_EQ(shell("truncate -s 20M '" + image +
                    "' && printf 'label: dos\\nstart=2048,size=8192,type=83,bootable\\n' | sfdisk "
                    "-q '" +
                    image + "'"),
              0);
    // 10240-40959: 30720 sectors after the partition, 15.0 MiB.
    const std::string rows = std::string(HEADING) +
                             row("1.1", 2048, 10239, "4.00 MiB", "83h Linux ext2fs  (active)") +
                             row("", 10240, 40959, "15.0 MiB", "free space");

    run_options o;
    o.env["TABULYNX_DRIVE_80"] = image;
    run_result ended = e2e::run_tabulynx({"8F", "--summary"}, o);
    EXPECT_EQ(ended.code, 1);
    EXPECT_EQ(ended.out, std::string(TITLE) + "Drive #8FH\nERROR: invalid drive number.\n");

    run_result search = run_on(image, {"--summary", "--search"});
    EXPECT_EQ(search.code, 0);
    size_t summary_at = search.out.find(rows), proposal_at = search.out.find("Proposal (MBR");
    EXPECT_NE(summary_at, std::string::npos) << search.out;
    EXPECT_NE(proposal_at, std::string::npos) << search.out;
    EXPECT_LT(summary_at, proposal_at) << search.out;
    EXPECT_EQ(search.out.find("Partition table on track"), std::string::npos) << search.out;

    // The saved file with entry 1's type changed from 83h to 07h, written back.
    std::string saved = dir.file("s.txt");
    ASSERT_EQ(run_on(image, {"-S" + saved}).code, 0);
    ASSERT_EQ(shell("sed -i 's/^1BE  80 20 21 00 83 /1BE  80 20 21 00 07 /' '" + saved + "'"), 0);
    run_result w = run_on(image, {"--summary", "-W" + saved}, "Y\nY\n");
    EXPECT_EQ(w.code, 0) << w.out << w.err;
    EXPECT_EQ(w.out.find(std::string(TITLE) + "Disk: 40960 sectors"), 0u) << w.out;
    EXPECT_NE(w.out.find(rows), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("New partition data will be:"), std::string::npos) << w.out;
    EXPECT_NE(w.err.find("Changes at sector=0: entry 1 (1 byte)\n"), std::string::npos) << w.err;
    EXPECT_NE(w.err.find("Write new data to hard disk?"), std::string::npos) << w.err;
    EXPECT_NE(
        run_on(image, {"--summary"})
            .out.find(row("1.1", 2048, 10239, "4.00 MiB", "07h HPFS/NTFS/QNX/etc.  (active)")),
        std::string::npos);
}

}  // namespace
