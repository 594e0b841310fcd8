/*
 * Builds a temporary drive whose Master Boot Record links to one further table, runs tabulynx on
 * it, and supplies the expected texts and helpers by which tests judge the outcome. The
 * constructor writes the image and then the machine file; run() hands the machine file over in an
 * environment variable and works in the same temporary directory, so relative names in the
 * arguments land where path() looks. Helpers that return a value record a failed expectation and
 * carry on, because the fatal assertions of GoogleTest need a void function.
 */
#include "pdfile_fixtures.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace pdfile_e2e {

bytes_t mbr_sector() {
    bytes_t s = e2e::table_sector({
        e2e::entry(0x80, {0, 1, 1}, 0x06, {19, 15, 63}, 63, 20 * 1008 - 63),
        e2e::entry(0x00, {20, 0, 1}, 0x05, {39, 15, 63}, TABLE2_LBA, 20 * 1008),
    });
    // The values run from FA down to BB (0xFA - 63), so none is zero and no two are alike. Table 2
    // leaves these bytes zero, which lets a test tell the two sectors apart by their first row.
    for (size_t i = 0; i < 64; i++) s[i] = static_cast<uint8_t>(0xFA - i);
    return s;
}

// The start of 63 counts from this table's own sector, while cylinder, head and sector are those
// of the whole drive: 20160 + 63 = 20223 is cylinder 20, head 1, sector 1.
bytes_t table2_sector() {
    return e2e::table_sector(
        {e2e::entry(0x00, {20, 1, 1}, 0x06, {39, 15, 63}, 63, 20 * 1008 - 63)});
}

// Has to change together with mbr_sector(): for example 81 4E 00 00 is 0x4E81 = 20097 in
// little-endian order, the size 20 * 1008 - 63 given there.
const char* const MBR_ENTRIES =
    "80  01 01 00  06  0F 3F 13  3F 00 00 00  81 4E 00 00\n"
    " BootInd=80  SysInd=06='FAT16'\n"
    "  begin: C=0 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=19 H=15 S=63  size=20097 (10 MB)  (size & CHS are consistent)\n"
    "00  00 01 14  05  0F 3F 27  C0 4E 00 00  C0 4E 00 00\n"
    " BootInd=00  SysInd=05='Extd'\n"
    "  begin: C=20 H=0 S=1  LBA=20160=00004EC0h  (CHS & LBA are consistent)\n"
    "    end: C=39 H=15 S=63  size=20160 (10 MB)  (size & CHS are consistent)\n"
    "00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
    "  (Unused partition table slot)\n"
    "00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
    "  (Unused partition table slot)\n";

const char* const TABLE2_ENTRIES =
    "00  01 01 14  06  0F 3F 27  3F 00 00 00  81 4E 00 00\n"
    " BootInd=00  SysInd=06='FAT16'\n"
    "  begin: C=20 H=1 S=1  LBA=63=0000003Fh  (CHS & LBA are consistent)\n"
    "    end: C=39 H=15 S=63  size=20097 (10 MB)  (size & CHS are consistent)\n"
    "00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
    "  (Unused partition table slot)\n"
    "00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
    "  (Unused partition table slot)\n"
    "00  00 00 00  00  00 00 00  00 00 00 00  00 00 00 00\n"
    "  (Unused partition table slot)\n";

drive_fixture::drive_fixture(const std::string& extra_drive_keys, const std::string& extra_toml) {
    e2e::make_image(image(), DRIVE_SECTORS);
    e2e::put_sector(image(), 0, mbr_sector());
    e2e::put_sector(image(), TABLE2_LBA, table2_sector());
    set_machine(extra_drive_keys, extra_toml);
}

void drive_fixture::set_machine(const std::string& extra_drive_keys,
                                const std::string& extra_toml) {
    // The parts are joined without a newline between them, so extra_drive_keys must end its own
    // last line before extra_toml can open another table.
    e2e::write_file(path("machine.toml"),
                    "[drive.80]\n"
                    "image = \"disk.img\"\n"
                    "dpt = \"none\"\n"
                    "cylinders_hidden = 0\n" +
                        extra_drive_keys + extra_toml);
}

e2e::run_result drive_fixture::run(const std::vector<std::string>& args,
                                   const std::string& keys) const {
    e2e::run_options options;
    options.env["TABULYNX_MACHINE"] = path("machine.toml");
    options.input = keys;
    options.cwd = dir_.path();
    return e2e::run_tabulynx(args, options);
}

std::vector<std::string> drive_fixture::files_starting(const std::string& prefix) const {
    std::vector<std::string> names;
    DIR* dir = opendir(dir_.path().c_str());
    if (dir == nullptr)
        return names;
    while (dirent* e = readdir(dir))
        if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0)
            names.push_back(e->d_name);
    closedir(dir);
    // readdir promises no order, so the names are sorted to give the same result on every file
    // system.
    std::sort(names.begin(), names.end());
    return names;
}

std::string undo_line(const std::string& name) {
    return "Undo file '" + name + "' holds the sectors as they are now (tabulynx 80 -W" + name +
           " puts them back).\n";
}

std::string the_undo_file(const drive_fixture& drive, const std::string& load_file) {
    // An undo file's own undo file begins with this prefix too, so call this before such a second
    // one exists or the count will be 2.
    std::vector<std::string> names = drive.files_starting(load_file + ".undo-80-");
    EXPECT_EQ(names.size(), 1u) << "undo files of " << load_file;
    if (names.size() != 1)
        return "";
    // load_file.undo-80-YYYYMMDD-HHMMSS.txt
    const std::string& name = names[0];
    // Only the length is compared; the digits of the sample name do not matter.
    EXPECT_EQ(name.size(), load_file.size() + std::string(".undo-80-20261223-181500.txt").size())
        << name;
    return name;
}

std::string with_sector(std::string image, uint64_t lba, const bytes_t& sector) {
    // The sector has to be 512 bytes long, or everything behind it would shift.
    image.replace(lba * 512, 512, std::string(sector.begin(), sector.end()));
    return image;
}

std::string from_marker(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at);
}

std::string replace_once(const std::string& text, const std::string& what, const std::string& by) {
    size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << "no '" << what << "' in the file";
    if (at == std::string::npos)
        return text;
    // A second occurrence fails the test, yet the first is still replaced below.
    EXPECT_EQ(text.find(what, at + 1), std::string::npos) << "'" << what << "' twice in the file";
    std::string result = text;
    result.replace(at, what.size(), by);
    return result;
}

std::string dos_lines(const std::string& text) {
    std::string dos;
    for (char c : text) {
        if (c == '\n')
            dos += '\r';
        dos += c;
    }
    return dos;
}

}  // namespace pdfile_e2e
