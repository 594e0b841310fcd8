// The machine at start-up: its drives from a machine file, from TABULYNX_DRIVE_xx, or the
// host's own disks, checked before anything else happens, and the virtual PC configured with
// them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "pc/pc.h"
#include "stores/stores.h"
#include "types.h"

namespace {

// Builds the list of drives and hands it to platform_configure, then starts the console.
// machine_start reads the machine file first, then lets the environment replace an image or add a
// drive, and searches the host only when neither gave anything. Drives that were given pass
// check_formats and then check_diskettes, and the first failure prints its line and ends the start
// before the platform is configured. Drives found on the host skip both checks.
drive_config_t* find_drive(machine_config_t& m, uint8_t number) {
    for (drive_config_t& d : m.drives)
        if (d.number == number)
            return &d;
    return nullptr;
}

// The host's whole disks in the order DOS would number them.
std::vector<std::string> host_disks() {
    // The order matters: rank uses the index of the matching prefix as the first sort key, so sda
    // comes before nvme0n1.
    static const char* const prefixes[] = {"sd", "hd", "vd", "xvd", "nvme", "mmcblk"};
    std::vector<std::string> names;
    DIR* dir = opendir("/sys/block");
    if (!dir)
        return names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        bool wanted = false;
        for (const char* p : prefixes)
            if (name.compare(0, strlen(p), p) == 0)
                wanted = true;
        // The search starts past the n of the prefix itself: nvme0n1 has another at index 5 and
        // stays, while the bare controller nvme0 has none and is dropped.
        if (name.compare(0, 4, "nvme") == 0 && name.find('n', 4) == std::string::npos)
            wanted = false;
        if (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos)
            wanted = false;
        if (wanted)
            names.push_back(name);
    }
    closedir(dir);
    auto rank = [](const std::string& n) {
        for (size_t i = 0; i < sizeof prefixes / sizeof prefixes[0]; i++)
            if (n.compare(0, strlen(prefixes[i]), prefixes[i]) == 0)
                return i;
        return sizeof prefixes / sizeof prefixes[0];
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        // Shorter names go first because plain text order would put sdaa before sdb.
        if (a.size() != b.size())
            return a.size() < b.size();
        return a < b;
    });
    return names;
}

// Tells what is wrong with the machine, as the one line of a start-up that fails.
// The message is escaped already (escaped_text) where its keys, values or paths came from the
// machine file or the environment.
bool refuse_machine(const std::string& message) {
    fprintf(stderr, "tabulynx: %s\n", message.c_str());
    return false;
}

// A diskette image must have one of the sizes the BIOS knows, unless its geometry is given.
// False after telling why when one has not.
bool check_diskettes(const machine_config_t& m, const std::string& machine_path) {
    for (const drive_config_t& d : m.drives) {
        if (d.number >= 0x80 || d.has_geometry)
            continue;
        char variable[32];
        snprintf(variable, sizeof variable, "TABULYNX_DRIVE_%02X", d.number);
        const char* from_env = getenv(variable);
        std::string source = from_env && *from_env ? std::string(variable) : machine_path;
        struct stat st;
        if (stat(d.image.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        uint64_t bytes = static_cast<uint64_t>(st.st_size);
        if (!store_media_bytes(pc_store_config(d), &bytes))
            continue;
        if (!pc_diskette_size_known(bytes)) {
            char text[256];
            snprintf(text, sizeof text,
                     "%s: %lld bytes is no diskette format (360K, 720K, 1.2M, 1.44M, 2.88M); "
                     "give its geometry",
                     d.image.c_str(), static_cast<long long>(bytes));
            return refuse_machine(escaped_text(source + ": " + text));
        }
    }
    return true;
}

// A drive's format key must agree with its image's content. False after telling why when
// one does not.
bool check_formats(const machine_config_t& m, const std::string& machine_path) {
    for (const drive_config_t& d : m.drives) {
        std::string fault;
        if (!store_check_format(pc_store_config(d), &fault)) {
            char key[32];
            snprintf(key, sizeof key, "drive.%02X.format", d.number);
            return refuse_machine(escaped_text(machine_path + ": " + key + ": " + fault));
        }
    }
    return true;
}

void tell_sector_counts() {
    fprintf(stderr, "tabulynx: sectors read %llu, written %llu\n",
            static_cast<unsigned long long>(pc_sectors_read()),
            static_cast<unsigned long long>(pc_sectors_written()));
}

}  // namespace

bool machine_start() {
    machine_config_t m;
    bool given = false;
    std::string source;
    if (const char* path = getenv("TABULYNX_MACHINE"); path && *path) {
        std::string error;
        if (!machine_parse_file(path, m, error))
            return refuse_machine(error);
        given = true;
        source = path;
    }
    static const uint8_t numbers[] = {0x00, 0x01, 0x02, 0x03, 0x80, 0x81,
                                      0x82, 0x83, 0x84, 0x85, 0x86, 0x87};
    for (uint8_t n : numbers) {
        char variable[32];
        snprintf(variable, sizeof variable, "TABULYNX_DRIVE_%02X", n);
        const char* image = getenv(variable);
        if (!image || !*image)
            continue;
        given = true;
        if (drive_config_t* existing = find_drive(m, n)) {
            // Another image: the segments the machine file gave belong to the one it replaces.
            existing->image = image;
            existing->segments.clear();
        } else {
            drive_config_t d;
            d.number = n;
            d.image = image;
            m.drives.push_back(d);
        }
    }
    if (given) {
        if (!check_formats(m, source) || !check_diskettes(m, source))
            return false;
    } else {
        uint8_t number = 0x80;
        for (const std::string& name : host_disks()) {
            if (number > 0x87)
                break;
            drive_config_t d;
            d.number = number++;
            d.image = "/dev/" + name;
            m.drives.push_back(d);
        }
        for (uint8_t n = 0; n < 2; n++) {
            std::string fd = "/dev/fd" + std::to_string(n);
            struct stat st;
            if (stat(fd.c_str(), &st) != 0)
                continue;
            drive_config_t d;
            d.number = n;
            d.image = fd;
            m.drives.push_back(d);
        }
    }
    pc_configure(m);
    pc_start_console();
    if (const char* count = getenv("TABULYNX_COUNT_SECTORS"); count && strcmp(count, "1") == 0)
        atexit(tell_sector_counts);
    return true;
}
