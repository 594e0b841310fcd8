// holecmp: compares two files, or two directory trees, byte for byte, fast on sparse disk
// images.
//
//   holecmp FILE1 FILE2      exit 0: same contents; 1: different (one line says where); 2: trouble
//   holecmp -r DIR1 DIR2     the same for every entry below the two directories: one line per
//                            difference (only in one of them, other type, other permission
//                            bits, other symlink target, other contents); exit 1 if any
//
// cmp reads every byte, holes included, and the images tabulynx is compared on are mostly hole
// (a chain of 16,000 logical drives is a 131 GB file with 64 MB of data): cmp takes half a
// minute per 8 GB. holecmp asks the file system where each file has data (lseek SEEK_DATA /
// SEEK_HOLE) and skips the ranges that are a hole in both files, which read as zeros in both.
// Everything else is read and compared, so the answer is the same as cmp's. On a file system
// without SEEK_DATA the whole file counts as data.
//
// Built by CMake (the holecmp target, next to tabulynx in the build tree), for
// tools/compare-builds and tools/compare-e2e.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const off_t CHUNK = 1 << 20;

struct trouble {
    std::string what;
};

// The first offset at or after pos where the file has data; end if there is none.
off_t next_data(int fd, off_t pos, off_t end) {
    off_t d = lseek(fd, pos, SEEK_DATA);
    if (d < 0)
        return errno == ENXIO ? end : pos;  // ENXIO: only hole from pos on
    return std::min(d, end);
}

// The first offset at or after pos where the file has a hole (its size counts as one).
off_t next_hole(int fd, off_t pos, off_t end) {
    off_t h = lseek(fd, pos, SEEK_HOLE);
    if (h < 0)
        return end;
    return std::min(h, end);
}

bool read_at(int fd, char* buf, size_t n, off_t pos) {
    while (n > 0) {
        ssize_t r = pread(fd, buf, n, pos);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        buf += r;
        n -= static_cast<size_t>(r);
        pos += r;
    }
    return true;
}

// Compares the contents of two regular files. Empty result: the same; otherwise where they
// first differ.
std::string compare_contents(const std::string& a, const std::string& b) {
    int fa = open(a.c_str(), O_RDONLY);
    if (fa < 0)
        throw trouble{a + ": " + strerror(errno)};
    int fb = open(b.c_str(), O_RDONLY);
    if (fb < 0) {
        close(fa);
        throw trouble{b + ": " + strerror(errno)};
    }
    struct stat sa, sb;
    fstat(fa, &sa);
    fstat(fb, &sb);
    const off_t n = std::min(sa.st_size, sb.st_size);
    std::vector<char> ba(CHUNK), bb(CHUNK);
    std::string result;
    off_t pos = 0;
    while (pos < n && result.empty()) {
        off_t da = next_data(fa, pos, n), db = next_data(fb, pos, n);
        off_t d = std::min(da, db);
        if (d > pos) {  // a hole in both up to d
            pos = d;
            continue;
        }
        // At least one of them has data at pos: compare up to where that data ends.
        off_t until = pos;
        if (da == pos)
            until = std::max(until, next_hole(fa, pos, n));
        if (db == pos)
            until = std::max(until, next_hole(fb, pos, n));
        if (until <= pos)
            until = pos + CHUNK;
        off_t end = std::min({pos + CHUNK, until, n});
        size_t len = static_cast<size_t>(end - pos);
        if (!read_at(fa, ba.data(), len, pos) || !read_at(fb, bb.data(), len, pos)) {
            close(fa);
            close(fb);
            throw trouble{a + " or " + b + ": read error"};
        }
        if (memcmp(ba.data(), bb.data(), len) != 0) {
            size_t k = 0;
            while (ba[k] == bb[k]) k++;
            off_t at = pos + static_cast<off_t>(k);
            char text[160];
            snprintf(text, sizeof text,
                     "first difference at byte %lld (0x%llX, sector %lld): %02X vs %02X",
                     static_cast<long long>(at), static_cast<unsigned long long>(at),
                     static_cast<long long>(at / 512), static_cast<unsigned char>(ba[k]),
                     static_cast<unsigned char>(bb[k]));
            result = text;
        }
        pos = end;
    }
    if (result.empty() && sa.st_size != sb.st_size) {
        char text[160];
        snprintf(text, sizeof text, "sizes differ: %lld vs %lld bytes (the same up to %lld)",
                 static_cast<long long>(sa.st_size), static_cast<long long>(sb.st_size),
                 static_cast<long long>(n));
        result = text;
    }
    close(fa);
    close(fb);
    return result;
}

// Every entry below dir, by path relative to it (sorted), with its lstat.
void list_tree(const std::string& dir, const std::string& rel,
               std::map<std::string, struct stat>& out) {
    std::string path = rel.empty() ? dir : dir + "/" + rel;
    DIR* d = opendir(path.c_str());
    if (!d)
        throw trouble{path + ": " + strerror(errno)};
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : names) {
        std::string r = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat((dir + "/" + r).c_str(), &st) != 0)
            throw trouble{dir + "/" + r + ": " + strerror(errno)};
        out[r] = st;
        if (S_ISDIR(st.st_mode))
            list_tree(dir, r, out);
    }
}

const char* type_name(mode_t m) {
    if (S_ISREG(m))
        return "file";
    if (S_ISDIR(m))
        return "directory";
    if (S_ISLNK(m))
        return "symlink";
    if (S_ISFIFO(m))
        return "fifo";
    if (S_ISSOCK(m))
        return "socket";
    return "device";
}

std::string link_target(const std::string& path) {
    std::vector<char> buf(4096);
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    return n < 0 ? std::string() : std::string(buf.data(), static_cast<size_t>(n));
}

// Compares two trees; prints one line per difference and returns their number.
int compare_trees(const std::string& a, const std::string& b) {
    std::map<std::string, struct stat> ta, tb;
    list_tree(a, "", ta);
    list_tree(b, "", tb);
    int differences = 0;
    auto report = [&](const std::string& text) {
        printf("%s\n", text.c_str());
        differences++;
    };
    for (const auto& [rel, sa] : ta) {
        auto it = tb.find(rel);
        if (it == tb.end()) {
            report("only in " + a + ": " + rel + " (" + type_name(sa.st_mode) + ")");
            continue;
        }
        const struct stat& sb = it->second;
        if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) {
            report(rel + ": " + type_name(sa.st_mode) + " vs " + type_name(sb.st_mode));
            continue;
        }
        if (!S_ISLNK(sa.st_mode) && (sa.st_mode & 07777) != (sb.st_mode & 07777)) {
            char text[64];
            snprintf(text, sizeof text, ": permissions %04o vs %04o", sa.st_mode & 07777,
                     sb.st_mode & 07777);
            report(rel + text);
        }
        if (S_ISLNK(sa.st_mode)) {
            std::string la = link_target(a + "/" + rel), lb = link_target(b + "/" + rel);
            if (la != lb)
                report(rel + ": symlink to " + la + " vs " + lb);
        } else if (S_ISREG(sa.st_mode)) {
            std::string d = compare_contents(a + "/" + rel, b + "/" + rel);
            if (!d.empty())
                report(rel + ": " + d);
        }
    }
    for (const auto& [rel, sb] : tb)
        if (!ta.count(rel))
            report("only in " + b + ": " + rel + " (" + type_name(sb.st_mode) + ")");
    return differences;
}

int usage() {
    fprintf(stderr, "usage: holecmp FILE1 FILE2\n       holecmp -r DIR1 DIR2\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && strcmp(argv[1], "-r") == 0)
            return compare_trees(argv[2], argv[3]) ? 1 : 0;
        if (argc != 3)
            return usage();
        std::string d = compare_contents(argv[1], argv[2]);
        if (d.empty())
            return 0;
        printf("%s %s differ: %s\n", argv[1], argv[2], d.c_str());
        return 1;
    } catch (const trouble& t) {
        fprintf(stderr, "holecmp: %s\n", t.what.c_str());
        return 2;
    }
}
