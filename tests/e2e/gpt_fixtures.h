// Fixtures of the GPT end-to-end tests: a 6 MiB disk made by sgdisk in a scratch folder, the
// tool run on it as drive 80h, sgdisk's own verdict and list of it, damage done by shell
// commands, and the little-endian fields and CRC-32 with which a test patches its headers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace gpt_e2e {

// Runs the command in a group (so that its own redirections hold), with sbin on the path.
inline int shell(const std::string& command) {
    return e2e::quiet_shell("PATH=$PATH:/sbin:/usr/sbin; { " + command + "; }");
}

inline bool have(const char* tool) {
    return shell(std::string("command -v ") + tool) == 0;
}

// The 6 MiB disk (12288 sectors): primary array at LBAs 2-33, usable 34-12254, backup array
// 12255-12286, backup header 12287; four partitions, EFI system partition at 2048-4095.
const char* const FOUR_PARTITIONS =
    " -U 11111111-2222-4333-8444-555555555555"
    " -n1:2048:4095 -t1:ef00 -c1:EFI -n2:4096:6143 -t2:8300 -c2:root"
    " -n3:6144:8191 -t3:8200 -c3:swap -n4:8192:12254 -t4:0700 -c4:data";
const uint64_t LAST_LBA = 12287;

// The CRC-32 of IEEE 802.3 (as the GPT uses it), bit by bit.
inline uint32_t crc32_of(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline void put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put64(std::vector<uint8_t>* b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; i++) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sets a GPT header's CRC (offset 16) again over its own size (offset 12).
inline void reseal_header(std::vector<uint8_t>* h) {
    put32(h, 16, 0);
    put32(h, 16, crc32_of(h->data(), le32(*h, 12)));
}

// A test on image_, a 6 MiB disk that sgdisk lays out with the given options; skipped where
// sgdisk is not installed.
class sgdisk_disk : public testing::Test {
   protected:
    explicit sgdisk_disk(const char* layout) : layout_(layout) {}

    void SetUp() override {
        if (!have("sgdisk"))
            GTEST_SKIP() << "sgdisk is not installed (gdisk)";
        image_ = dir_.file("disk.img");
        ASSERT_EQ(shell("truncate -s 6M '" + image_ + "' && sgdisk" + std::string(layout_) + " '" +
                        image_ + "' >/dev/null"),
                  0);
    }

    // "tabulynx 80 args..." on image_ as drive 80h, or on the machine file of that name in the
    // scratch folder, answering questions from input.
    e2e::run_result run(const std::vector<std::string>& args, const std::string& input = "",
                        const std::string& machine = "") {
        e2e::run_options o;
        if (machine.empty())
            o.env["TABULYNX_DRIVE_80"] = image_;
        else
            o.env["TABULYNX_MACHINE"] = dir_.file(machine);
        o.input = input;
        o.cwd = dir_.path();
        std::vector<std::string> all = {"80"};
        all.insert(all.end(), args.begin(), args.end());
        return e2e::run_tabulynx(all, o);
    }

    // Runs the shell command with each IMG in it naming the image.
    void damage(const std::string& command) {
        std::string c = command;
        for (size_t at; (at = c.find("IMG")) != std::string::npos;)
            c.replace(at, 3, "'" + image_ + "'");
        ASSERT_EQ(shell(c), 0) << c;
    }

    // sgdisk -v's words on the image; true when it finds no problem.
    bool sgdisk_finds_no_problem(std::string* said) {
        std::string out = dir_.file("verify.txt");
        shell("sgdisk -v '" + image_ + "' > '" + out + "' 2>&1");
        *said = e2e::read_file(out);
        return said->find("No problems found.") != std::string::npos;
    }

    // sgdisk -p's list of the partitions (from the line "Number  Start"), which names each.
    std::string partitions() {
        std::string out = dir_.file("print.txt");
        shell("sgdisk -p '" + image_ + "' > '" + out + "' 2>&1");
        std::string p = e2e::read_file(out);
        size_t at = p.find("Number  Start");
        return at == std::string::npos ? p : p.substr(at);
    }

    // Sets the 64-bit field at offset of the GPT header at lba, and the header's CRC again.
    void set_header_field(uint64_t lba, size_t offset, uint64_t value) {
        std::vector<uint8_t> h = e2e::get_sector(image_, lba);
        put64(&h, offset, value);
        reseal_header(&h);
        e2e::put_sector(image_, lba, h);
    }

    // A sparse copy of the image in the scratch folder, by that name.
    std::string copy_of_image(const std::string& name) {
        std::string path = dir_.file(name);
        EXPECT_EQ(shell("cp --sparse=always '" + image_ + "' '" + path + "'"), 0);
        return path;
    }

    e2e::temp_dir dir_;
    std::string image_;

   private:
    const char* layout_;
};

}  // namespace gpt_e2e
