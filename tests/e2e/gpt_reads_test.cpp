// How the built program reads a GPT disk: each entry array in as few BIOS calls as the EBIOS
// allows (127 sectors and 64 KiB a call), each call one -D dump, the sectors read no more than
// the MBR, the two headers and the two arrays; and no library loaded for the type names.
// Disks made by sgdisk (512-byte sectors) and by fdisk -b 4096 (4 KiB sectors, in a machine
// file of that sector size).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpt_fixtures.h"
#include "harness.h"

namespace {

using e2e::run_options;
using e2e::run_result;
using e2e::temp_dir;

using gpt_e2e::have;
using gpt_e2e::shell;

// The heading lines of the -D dumps, in order.
std::vector<std::string> dump_headings(const std::string& out) {
    const std::string begin = "---------- begin dbg dmp ----------\n";
    std::vector<std::string> headings;
    for (size_t at = out.find(begin); at != std::string::npos; at = out.find(begin, at)) {
        at += begin.size();
        headings.push_back(out.substr(at, out.find('\n', at) - at));
    }
    return headings;
}

// The "LBA n:" lines inside the dump whose heading is given.
std::vector<std::string> lba_lines_of(const std::string& out, const std::string& heading) {
    std::vector<std::string> lines;
    size_t at = out.find(heading + "\n");
    if (at == std::string::npos)
        return lines;
    size_t end = out.find("----------- end dbg dmp -----------\n", at);
    for (at = out.find("\nLBA ", at); at != std::string::npos && at < end;
         at = out.find("\nLBA ", at + 1))
        lines.push_back(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
    return lines;
}

std::vector<std::string> lba_range(uint64_t first, uint64_t count) {
    std::vector<std::string> lines;
    for (uint64_t k = 0; k < count; k++) lines.push_back("LBA " + std::to_string(first + k) + ":");
    return lines;
}

class GptReads : public testing::Test {
   protected:
    temp_dir dir_;
};

TEST_F(GptReads, EachArrayInTheFewestCallsEachCallOneDump) {
    const struct {
        const char* what;
        const char* tool;
        std::string make;       // IMAGE stands for the image
        uint32_t sector_bytes;  // of the drive, in its machine file
        std::vector<std::string> headings;
        std::string sectors_read;  // TABULYNX_COUNT_SECTORS's line
        std::string long_call;     // a heading whose dump names every sector of its call
        uint64_t long_first, long_count;
    } cases[] = {
        // 6 MiB: 12288 sectors; the arrays of 32 sectors at LBAs 2-33 and 12255-12286.
        {"sgdisk, 128 entries of 512-byte sectors",
         "sgdisk",
         "truncate -s 6M IMAGE && sgdisk -n1:2048:4095 -t1:ef00 -n2:4096:0 IMAGE",
         512,
         {"my_disk_rd(80,0,0,1):", "my_disk_read_lba(80,1):", "my_disk_read_lba(80,2,32):",
          "my_disk_read_lba(80,12287):", "my_disk_read_lba(80,12255,32):"},
         "tabulynx: sectors read 67, written 0",
         "my_disk_read_lba(80,2,32):",
         2,
         32},
        // 512 entries: arrays of 128 sectors, at LBAs 2-129 and 12159-12286: 127 and 1.
        {"sgdisk, 512 entries of 512-byte sectors",
         "sgdisk",
         "truncate -s 6M IMAGE && sgdisk -S 512 -n1:2048:4095 -t1:ef00 IMAGE",
         512,
         {"my_disk_rd(80,0,0,1):", "my_disk_read_lba(80,1):", "my_disk_read_lba(80,2,127):",
          "my_disk_read_lba(80,129):", "my_disk_read_lba(80,12287):",
          "my_disk_read_lba(80,12159,127):", "my_disk_read_lba(80,12286):"},
         "tabulynx: sectors read 259, written 0",
         "my_disk_read_lba(80,12159,127):",
         12159,
         127},
        // 64 MiB of 4 KiB sectors: 16384; 128 entries are 4 sectors, at 2-5 and 16379-16382.
        {"fdisk, 128 entries of 4 KiB sectors",
         "fdisk",
         "truncate -s 64M IMAGE && printf 'g\\nn\\n1\\n\\n+8M\\nw\\n' | fdisk -b 4096 IMAGE",
         4096,
         {"my_disk_rd(80,0,0,1):", "my_disk_read_lba(80,1):", "my_disk_read_lba(80,2,4):",
          "my_disk_read_lba(80,16383):", "my_disk_read_lba(80,16379,4):"},
         "tabulynx: sectors read 11, written 0",
         "my_disk_read_lba(80,16379,4):",
         16379,
         4},
        // 1024 entries of 4 KiB sectors: 32 sectors, 128 KiB: two calls of 64 KiB each.
        {"fdisk, 1024 entries of 4 KiB sectors",
         "fdisk",
         "truncate -s 64M IMAGE && printf 'g\\nx\\nl\\n1024\\nr\\nn\\n1\\n\\n+8M\\nw\\n' | fdisk "
         "-b "
         "4096 IMAGE",
         4096,
         {"my_disk_rd(80,0,0,1):", "my_disk_read_lba(80,1):", "my_disk_read_lba(80,2,16):",
          "my_disk_read_lba(80,18,16):", "my_disk_read_lba(80,16383):",
          "my_disk_read_lba(80,16351,16):", "my_disk_read_lba(80,16367,16):"},
         "tabulynx: sectors read 67, written 0",
         "my_disk_read_lba(80,18,16):",
         18,
         16},
    };
    int serial = 0;
    for (const auto& c : cases) {
        if (!have(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed (tools/install-deps installs it)";
            continue;
        }
        std::string image = dir_.file("disk" + std::to_string(++serial) + ".img");
        std::string make = c.make;
        for (size_t at = make.find("IMAGE"); at != std::string::npos; at = make.find("IMAGE"))
            make.replace(at, 5, "'" + image + "'");
        ASSERT_EQ(shell(make + " >/dev/null 2>&1"), 0) << make;
        std::string machine = dir_.file("m" + std::to_string(serial) + ".toml");
        e2e::write_file(machine, "[drive.80]\nimage = \"" + image +
                                     "\"\nsector_size = " + std::to_string(c.sector_bytes) + "\n");
        run_options o;
        o.env["TABULYNX_MACHINE"] = machine;
        o.env["TABULYNX_COUNT_SECTORS"] = "1";
        run_result r = e2e::run_tabulynx({"80", "-D"}, o);
        EXPECT_EQ(r.code, 0) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("Good: the GUID partition table passes every check.\n"),
                  std::string::npos)
            << c.what << "\n"
            << r.out;
        EXPECT_EQ(dump_headings(r.out), c.headings) << c.what;
        EXPECT_EQ(lba_lines_of(r.out, c.long_call), lba_range(c.long_first, c.long_count))
            << c.what;
        EXPECT_EQ(r.err, c.sectors_read + "\n") << c.what;

        // Without -D the same sectors, and the same report but for the dumps.
        run_result plain = e2e::run_tabulynx({"80"}, o);
        EXPECT_EQ(plain.err, c.sectors_read + "\n") << c.what;
        EXPECT_NE(plain.out.find("GUID Partition Table (GPT)"), std::string::npos) << c.what;
    }
}

// The type names are built in: a run on a GPT disk opens no library for them, as strace sees
// the files it opens.
TEST_F(GptReads, NamesTypesWithoutLoadingALibrary) {
    for (const char* tool : {"sgdisk", "strace"}) {
        if (!have(tool)) {
            ADD_FAILURE() << tool << " is not installed (tools/install-deps installs it)";
            return;
        }
    }
    std::string image = dir_.file("disk.img");
    ASSERT_EQ(shell("truncate -s 6M '" + image +
                    "' && sgdisk -n1:2048:4095 -t1:ef00 -n2:4096:0 "
                    "-t2:8300 '" +
                    image + "' >/dev/null"),
              0);
    std::string trace = dir_.file("trace");
    run_options o;
    o.env["TABULYNX_DRIVE_80"] = image;
    run_result r = e2e::run_program(
        "/usr/bin/env",
        // A sanitizer build's leak check cannot run under ptrace; the rest of it still does.
        {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", "strace", "-f", "-qq", "-e",
         "trace=open,openat", "-o", trace, TABULYNX_BIN, "80"},
        o);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("#1  type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B='EFI System'\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("#2  type=0FC63DAF-8483-4772-8E79-3D69D8477DE4='Linux filesystem'\n"),
              std::string::npos)
        << r.out;
    std::string opened = e2e::read_file(trace);
    size_t image_opened = opened.find("\"" + image + "\"");
    ASSERT_NE(image_opened, std::string::npos) << "no trace of the opens:\n" << opened;
    EXPECT_EQ(opened.find("libfdisk"), std::string::npos) << opened;
    // What the program loads at start-up is the build's choice (a static PIE loads nothing, a
    // sanitizer build its runtimes); once the drive is open, nothing more.
    EXPECT_EQ(opened.find(".so", image_opened), std::string::npos) << opened;
}

}  // namespace
