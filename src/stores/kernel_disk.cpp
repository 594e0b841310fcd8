// The kernel's view of a block device: its name and whole disk in sysfs, which of its
// partitions the host is using (mounts, swap, holders), and bringing the kernel's partitions
// in line with a table just written, as partx -u does: the new table read in user space by
// libblkid (which numbers logical drives as the kernel does), compared with the kernel's
// partitions in sysfs, and the differences applied with BLKPG.
#include <blkid.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/blkpg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stores/backend.h"

namespace {

// A partition as the kernel or a table has it, in 512-byte units (sysfs's and libblkid's).
struct partition_t {
    std::string name;  // the kernel's ("sda5"); for a table's, the name the kernel will give
    int partno = 0;
    uint64_t start = 0, size = 0;
    // Stays 0 for partitions read from a table; only those taken from sysfs and the store's own
    // device carry a number that uses_of can compare.
    uint64_t device_number = 0;
};

// Gives "" for a file that cannot be opened as well as for an empty one. Trailing newlines and
// blanks are stripped so that number_in can demand digits up to the very end.
std::string first_line_of(const std::string& path) {
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr)
        return "";
    char buf[512];
    std::string line;
    if (fgets(buf, sizeof buf, f) != nullptr)
        line = buf;
    fclose(f);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

// The value counts only when this returns true: "2048" gives 2048, while "12x" stores 12 and
// returns false because parsing stopped before the end.
bool number_in(const std::string& path, uint64_t* value) {
    std::string text = first_line_of(path);
    if (text.empty())
        return false;
    char* end = nullptr;
    *value = strtoull(text.c_str(), &end, 10);
    return *end == '\0';
}

// "8:17" as in sysfs's dev files.
bool device_number_in(const std::string& path, uint64_t* device_number) {
    unsigned ma = 0, mi = 0;
    // Both numbers must be there; otherwise the output is left as the caller set it.
    if (sscanf(first_line_of(path).c_str(), "%u:%u", &ma, &mi) != 2)
        return false;
    *device_number = makedev(ma, mi);
    return true;
}

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Skipping names that start with a dot drops "." and ".." too. A directory that cannot be opened
// looks like an empty one. The order is that of text, so "sda10" comes before "sda2".
std::vector<std::string> entries_of(const std::string& dir_path) {
    std::vector<std::string> names;
    DIR* dir = opendir(dir_path.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The kernel's partitions of a whole disk.
std::vector<partition_t> kernel_partitions(const std::string& disk) {
    std::vector<partition_t> parts;
    std::string dir = "/sys/class/block/" + disk;
    // Partitions are subdirectories of the disk's sysfs directory, mixed with its attributes. An
    // entry counts as one only if its partition, start and size files all hold numbers, so a
    // device without partitions gives an empty list.
    for (const std::string& name : entries_of(dir)) {
        std::string sub = dir + "/" + name;
        partition_t p;
        uint64_t partno = 0;
        if (!number_in(sub + "/partition", &partno) || !number_in(sub + "/start", &p.start) ||
            !number_in(sub + "/size", &p.size))
            continue;
        p.name = name;
        p.partno = static_cast<int>(partno);
        device_number_in(sub + "/dev", &p.device_number);
        parts.push_back(p);
    }
    return parts;
}

// The kernel's name of partition n of a disk: "sda5", or "loop0p5" after a digit.
std::string partition_name(const std::string& disk, int partno) {
    // Without the "p", partition 5 of loop0 would read "loop05". So "nvme0n1" and 2 give
    // "nvme0n1p2", while "sda" and 2 give "sda2".
    bool digit = !disk.empty() && disk.back() >= '0' && disk.back() <= '9';
    return disk + (digit ? "p" : "") + std::to_string(partno);
}

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// Undoes the octal escapes of /proc/self/mountinfo and /proc/swaps ("\040" for a blank).
std::string unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        // The bound makes sure that three characters follow the backslash; a backslash without
        // three octal digits is copied as it stands. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a
        // blank.
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
            is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Runs of separators give no empty fields, which matters for the padded columns of /proc/swaps.
// Split first and unescape afterwards: a blank inside a name is still "\040" here and does not cut
// it in two.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find_first_of(" \t\n", at);
        if (end == std::string::npos)
            end = line.size();
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// The newline stays on each line; fields_of takes it as a separator. A file that cannot be opened
// gives no lines, which the callers see as no uses.
std::vector<std::string> lines_of(const char* path) {
    std::vector<std::string> lines;
    FILE* f = fopen(path, "re");
    if (f == nullptr)
        return lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, f) != nullptr) lines.push_back(buf);
    fclose(f);
    return lines;
}

// Only absolute paths are looked up, so a mount source such as "tmpfs" is not taken for a file in
// the current directory. stat follows symbolic links, so a link under /dev matches the device it
// leads to.
bool names_device(const std::string& path, uint64_t device_number) {
    struct stat st;
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
           st.st_rdev == device_number;
}

// Where the host uses one device: its mount points, swap, and the devices built on it.
std::vector<std::string> uses_of(const partition_t& dev, const std::vector<std::string>& mounts,
                                 const std::vector<std::string>& swaps) {
    std::vector<std::string> uses;
    char numbers[32];
    snprintf(numbers, sizeof numbers, "%u:%u", major(dev.device_number), minor(dev.device_number));
    for (const std::string& line : mounts) {
        std::vector<std::string> f = fields_of(line);
        // A mountinfo line has a varying number of optional fields before a lone "-", then the
        // file system type and the source. In "36 35 8:17 / /mnt rw shared:1 - ext4 /dev/sdb1 rw"
        // the dash is field 7 and the source field 9; the device number is field 2 and the mount
        // point field 4. With no dash the index equals the field count and the line is skipped.
        size_t dash = std::find(f.begin(), f.end(), "-") - f.begin();
        if (f.size() < 5 || dash + 2 >= f.size())
            continue;
        // Some file systems, btrfs among them, show a device number of their own in field 2, so
        // the source is compared as well.
        if (f[2] == numbers || names_device(unescaped(f[dash + 2]), dev.device_number))
            uses.push_back("mounted on " + unescaped(f[4]));
    }
    // Starts at 1 because the first line of /proc/swaps is its heading.
    for (size_t i = 1; i < swaps.size(); i++) {
        std::vector<std::string> f = fields_of(swaps[i]);
        if (!f.empty() && names_device(unescaped(f[0]), dev.device_number))
            uses.push_back("used as swap");
    }
    // Holders are devices stacked on this one, such as device-mapper or RAID volumes; they keep it
    // busy without a mount of its own.
    for (const std::string& holder : entries_of("/sys/class/block/" + dev.name + "/holders"))
        uses.push_back("held by " + holder);
    return uses;
}

// The partitions of the table now on the disk, as libblkid reads them; false with the reason
// when it finds no table.
bool table_partitions(const backing_store_t& store, const std::string& disk,
                      std::vector<partition_t>* parts, std::string* error) {
    // A separate read-only descriptor for the probe, closed below; store.fd is not touched.
    int fd = open(store.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = store.path + ": " + strerror(errno);
        return false;
    }
    blkid_probe pr = blkid_new_probe();
    bool found = false;
    // Offset 0 and size 0 make libblkid probe the whole device.
    if (pr != nullptr && blkid_probe_set_device(pr, fd, 0, 0) == 0) {
        // Superblock probing is on by default and partition probing is off; only the table is
        // wanted here.
        blkid_probe_enable_superblocks(pr, 0);
        blkid_probe_enable_partitions(pr, 1);
        blkid_partlist list = blkid_probe_get_partitions(pr);
        if (list != nullptr && blkid_partlist_get_table(list) != nullptr) {
            // A table with no entries still counts as found. kernel_sync_partitions then gets an
            // empty list and asks the kernel to delete its partitions.
            found = true;
            // The kernel shows an extended partition as its first logical block or two.
            uint64_t extended_sectors = std::max<uint64_t>(store.sector_bytes / 512, 2);
            int n = blkid_partlist_numof_partitions(list);
            for (int i = 0; i < n; i++) {
                blkid_partition par = blkid_partlist_get_partition(list, i);
                partition_t p;
                p.partno = blkid_partition_get_partno(par);
                p.start = static_cast<uint64_t>(blkid_partition_get_start(par));
                p.size = static_cast<uint64_t>(blkid_partition_get_size(par));
                // The limit is max(512 / 512, 2) = 2 units with 512-byte sectors and max(4096 /
                // 512, 2) = 8 with 4096-byte ones. With its full size from the table, an unchanged
                // extended partition would differ from the kernel's and be resized for nothing.
                if (blkid_partition_is_extended(par))
                    p.size = std::min(p.size, extended_sectors);
                p.name = partition_name(disk, p.partno);
                parts->push_back(p);
            }
        }
    }
    // The reason is set in one place for a failed probe, a failed device setup and a missing table
    // alike.
    if (!found)
        *error = "libblkid finds no partition table on " + store.path;
    if (pr != nullptr)
        blkid_free_probe(pr);
    close(fd);
    return found;
}

// One BLKPG request for partition p; 0 or the error number.
int blkpg(int fd, int op, const partition_t& p) {
    struct blkpg_partition part;
    memset(&part, 0, sizeof part);
    // BLKPG takes bytes, not sectors: a start of 2048 becomes 1048576.
    part.start = static_cast<long long>(p.start * 512);
    part.length = static_cast<long long>(p.size * 512);
    part.pno = p.partno;
    struct blkpg_ioctl_arg arg;
    memset(&arg, 0, sizeof arg);
    arg.op = op;
    arg.datalen = sizeof part;
    arg.data = &part;
    return ioctl(fd, BLKPG, &arg) == 0 ? 0 : errno;
}

// The pointer leads into the vector given, so it holds only while that vector is not changed. Null
// means that no partition has this number.
const partition_t* find_partno(const std::vector<partition_t>& parts, int partno) {
    for (const partition_t& p : parts)
        if (p.partno == partno)
            return &p;
    return nullptr;
}

}  // namespace

bool kernel_block_name(uint64_t device_number, std::string* name, std::string* whole_disk) {
    char link[64];
    snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(device_number), minor(device_number));
    char resolved[PATH_MAX];
    // The sysfs link leads to the device's real directory, for example one ending in
    // block/sdb/sdb1. Its last part is the kernel's name, and for a partition the directory above
    // is the whole disk. On failure both outputs keep their old values.
    if (realpath(link, resolved) == nullptr)
        return false;
    std::string dir = resolved;
    *name = base_name(dir);
    whole_disk->clear();
    struct stat st;
    // Only a partition's directory has a "partition" file, so whole_disk stays empty for a device
    // that is itself a whole disk.
    if (stat((dir + "/partition").c_str(), &st) == 0)
        *whole_disk = base_name(dir.substr(0, dir.find_last_of('/')));
    return true;
}

// Gives one line of text for each device in use. An empty result can also mean that sysfs does not
// list the device.
std::vector<std::string> kernel_partitions_in_use(const backing_store_t& store) {
    std::vector<std::string> found;
    std::string name, whole_disk;
    if (!kernel_block_name(store.device_number, &name, &whole_disk))
        return found;
    partition_t itself;
    itself.name = name;
    itself.device_number = store.device_number;
    // The device itself is checked along with its partitions, since a file system or swap can lie
    // on it directly.
    std::vector<partition_t> devices = {itself};
    for (const partition_t& p : kernel_partitions(name)) devices.push_back(p);
    // Both files are read once, before the loop, so that the devices are all compared with the
    // same lists.
    std::vector<std::string> mounts = lines_of("/proc/self/mountinfo");
    std::vector<std::string> swaps = lines_of("/proc/swaps");
    for (const partition_t& dev : devices) {
        std::vector<std::string> uses = uses_of(dev, mounts, swaps);
        if (uses.empty())
            continue;
        std::string text = "/dev/" + dev.name + " is ";
        // Joins the uses into one sentence, such as "/dev/sda2 is mounted on /home, held by dm-0".
        for (size_t i = 0; i < uses.size(); i++) text += (i > 0 ? ", " : "") + uses[i];
        found.push_back(text);
    }
    return found;
}

// Works in two passes, first resizing and deleting, then adding, because the kernel refuses a
// partition that overlaps one it still has. A failed request does not stop the rest.
void kernel_sync_partitions(const backing_store_t& store, kernel_sync_t* sync) {
    sync->attempted = true;
    sync->device = store.path;
    std::string disk, whole_disk;
    if (!kernel_block_name(store.device_number, &disk, &whole_disk)) {
        sync->error = "the kernel does not list " + store.path + " in /sys/dev/block";
        return;
    }
    sync->device = "/dev/" + disk;
    std::vector<partition_t> wanted;
    if (!table_partitions(store, disk, &wanted, &sync->error))
        return;
    std::vector<partition_t> now = kernel_partitions(disk);
    std::vector<int> free_numbers;  // partitions gone from the kernel, to be added anew
    // Keeps the first failure only; later ones do not replace it.
    auto fail = [&](const char* what, const partition_t& p, int err) {
        if (sync->error.empty())
            sync->error = std::string("BLKPG ") + what + " /dev/" + p.name + ": " + strerror(err);
    };
    for (const partition_t& k : now) {
        // Partitions are matched by number. One with the same start and size is left alone, so a
        // mounted partition that did not change is not disturbed.
        const partition_t* w = find_partno(wanted, k.partno);
        if (w != nullptr && w->start == k.start && w->size == k.size)
            continue;
        // With the same start the partition is resized in place, which the kernel allows while it
        // is in use; a deletion would be refused then.
        if (w != nullptr && w->start == k.start) {
            if (int err = blkpg(store.fd, BLKPG_RESIZE_PARTITION, *w))
                fail("resizing", k, err);
            continue;
        }
        // Reached when the number is gone from the table or its start moved. A partition 2 moved
        // from 2048 to 4096 is deleted here and added again below.
        int err = blkpg(store.fd, BLKPG_DEL_PARTITION, k);
        // A partition in use stays as the kernel has it and is reported in kept rather than as an
        // error. Its number is not freed, so the second pass does not try to add it.
        if (err == EBUSY)
            sync->kept.push_back("/dev/" + k.name);
        else if (err != 0)
            fail("deleting", k, err);
        else
            free_numbers.push_back(k.partno);
    }
    for (const partition_t& w : wanted) {
        const partition_t* k = find_partno(now, w.partno);
        // now still lists the partitions as they were before the deletions, so a number found
        // there is free only if its deletion succeeded.
        bool freed =
            std::find(free_numbers.begin(), free_numbers.end(), w.partno) != free_numbers.end();
        if (k != nullptr && !freed)
            continue;
        if (int err = blkpg(store.fd, BLKPG_ADD_PARTITION, w))
            fail("adding", w, err);
    }
}

// The outputs are written only when the result is true.
bool store_partition_of(const backing_store_t& store, std::string* disk, int* number) {
    if (store.whole_disk.empty() || store.device_number == 0)
        return false;
    char path[96];
    snprintf(path, sizeof path, "/sys/dev/block/%u:%u/partition", major(store.device_number),
             minor(store.device_number));
    uint64_t partno = 0;
    // The upper limit keeps the number within an int, as the cast below needs.
    if (!number_in(path, &partno) || partno == 0 || partno > 0x7FFFFFFF)
        return false;
    *disk = store.whole_disk;
    *number = static_cast<int>(partno);
    return true;
}
