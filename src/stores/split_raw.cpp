// The split raw backend: a raw image cut into segment files (disk.001, disk.002, ... or
// the names split(1) gives, disk.aa, disk.ab, ...), the first named and the rest found by
// their names beside it, or all of them named by the machine file; libsmraw reads them. Writes go
// to the segment files themselves, a sector that straddles two to both; the library writes nothing.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libsmraw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "stores/backend.h"

namespace {

struct segment_t {
    std::string path;
    uint64_t start_bytes = 0;  // where it begins in the image
    uint64_t size_bytes = 0;
    int read_fd = -1;  // opened at attach: what is locked, and what is reopened for writing
    int fd = -1;       // opened for writing at the first write
    bool locked = false;
};

struct split_state_t {
    libsmraw_handle_t* handle = nullptr;
    std::vector<segment_t> segments;
};

std::string reason(libsmraw_error_t** e) {
    char text[4096] = "";
    if (*e != nullptr) {
        libsmraw_error_backtrace_sprint(*e, text, sizeof text);
        libsmraw_error_free(e);
    }
    return one_line_reason(text);
}

const size_t SEGMENTS_MAX = 100000;

// The part of a split image's segment name that counts: the suffix after the last '.', of at
// least two characters, all decimal digits or all lower-case letters, after a stem that is not
// empty. Empty for a name that has none.
std::string segment_suffix(const std::string& base) {
    size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0 || base.size() - dot - 1 < 2)
        return "";
    std::string tail = base.substr(dot + 1);
    bool digits = tail.find_first_not_of("0123456789") == std::string::npos;
    bool letters = tail.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    return digits || letters ? tail : "";
}

// Whether a suffix names the first segment of a set: zeros ending in 0 or 1 (disk.000,
// disk.001, disk.00, as imaging tools and split -d write them), or letters all 'a' (disk.aa,
// disk.aaa, as split(1) writes them).
bool first_suffix(const std::string& tail) {
    if (tail.empty())
        return false;
    if (isdigit(static_cast<unsigned char>(tail[0]))) {
        std::string lead = tail.substr(0, tail.size() - 1);
        return lead.find_first_not_of('0') == std::string::npos &&
               (tail.back() == '0' || tail.back() == '1');
    }
    return tail.find_first_not_of('a') == std::string::npos;
}

// The suffixes that may follow one, in the order they are tried: the next of the same width
// (none after the last, "zz" or "99"), and the one split(1) widens to when the next begins
// with the last symbol and no file has that next name ("yz" -> "zaaa", "89" -> "9000").
std::vector<std::string> next_suffixes(const std::string& tail) {
    bool digits = isdigit(static_cast<unsigned char>(tail[0]));
    char first = digits ? '0' : 'a', last = digits ? '9' : 'z';
    std::string next = tail;
    size_t i = next.size();
    while (i > 0) {
        i--;
        if (next[i] != last) {
            next[i]++;
            break;
        }
        next[i] = first;
        if (i == 0)
            return {};
    }
    std::vector<std::string> out = {next};
    size_t lasts = next.find_first_not_of(last);
    if (lasts != std::string::npos && lasts > 0)
        out.push_back(next.substr(0, lasts) + std::string(next.size() - lasts + 2, first));
    return out;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The segment files of the drive: the image and the segments the machine file gives, or, for
// an image named as a first segment is (above), it and the files named as the segments after
// it, up to the first that is missing. Any other name (disk1.bin, sda: one that merely ends
// in a digit or a letter) is a set of one file. False, with the reason, for a name ending in 1
// beside the same name ending in 0 (disk.001 beside disk.000): the set begins there, and the
// file named is its second segment.
bool find_segments(const store_config_t& cfg, std::vector<std::string>* names, std::string* why) {
    names->push_back(cfg.path);
    if (!cfg.segments.empty()) {
        names->insert(names->end(), cfg.segments.begin(), cfg.segments.end());
        return true;
    }
    size_t slash = cfg.path.rfind('/');
    std::string base = slash == std::string::npos ? cfg.path : cfg.path.substr(slash + 1);
    std::string tail = segment_suffix(base);
    if (!first_suffix(tail))
        return true;
    std::string stem = cfg.path.substr(0, cfg.path.size() - tail.size());
    if (tail.back() == '1') {
        std::string zero = stem + tail.substr(0, tail.size() - 1) + "0";
        if (exists(zero)) {
            *why = cfg.path + ": the second segment of the split image that begins with " + zero +
                   "; attach that one (or give format = \"raw\" to read this file alone)";
            return false;
        }
    }
    while (names->size() < SEGMENTS_MAX) {
        bool found = false;
        for (const std::string& next : next_suffixes(tail)) {
            if (exists(stem + next)) {
                tail = next;
                names->push_back(stem + next);
                found = true;
                break;
            }
        }
        if (!found)
            break;
    }
    return true;
}

// The suffix length of a first segment's name, for the check of a gap; 0 for another name.
size_t first_segment_tail(const std::string& base) {
    std::string tail = segment_suffix(base);
    return first_suffix(tail) ? tail.size() : 0;
}

bool same_class(char a, char b) {
    return (isdigit(static_cast<unsigned char>(a)) && isdigit(static_cast<unsigned char>(b))) ||
           (islower(static_cast<unsigned char>(a)) && islower(static_cast<unsigned char>(b)));
}

// The names are followed up to the first segment that is missing: a file named as a later
// segment beside the ones found means that one in between is missing, and the image is not
// read as a shorter one. False with the reason.
bool segments_without_gap(const std::string& path, const std::vector<std::string>& names,
                          std::string* why) {
    const std::string& first = names.front();
    size_t slash = first.rfind('/');
    std::string dir = slash == std::string::npos ? "." : first.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? first : first.substr(slash + 1);
    size_t tail = first_segment_tail(base);
    if (tail == 0)
        return true;
    std::string stem = base.substr(0, base.size() - tail);
    const std::string& last = names.back();
    std::string last_base =
        last.substr(last.rfind('/') == std::string::npos ? 0 : last.rfind('/') + 1);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return true;
    std::string beyond;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() != base.size() || name.compare(0, stem.size(), stem) != 0 ||
            name <= last_base)
            continue;
        bool alike = true;
        for (size_t i = stem.size(); i < name.size() && alike; i++)
            alike = same_class(name[i], base[i]);
        if (alike && (beyond.empty() || name < beyond))
            beyond = name;
    }
    closedir(d);
    if (beyond.empty())
        return true;
    *why = path + ": a segment is missing after " + last_base + " (" + beyond + " lies beyond it)";
    return false;
}

void free_state(split_state_t* state) {
    libsmraw_error_t* e = nullptr;
    if (state->handle) {
        libsmraw_handle_close(state->handle, &e);
        if (e)
            libsmraw_error_free(&e);
        libsmraw_handle_free(&state->handle, &e);
        if (e)
            libsmraw_error_free(&e);
    }
    for (segment_t& s : state->segments) {
        if (s.fd >= 0)
            close(s.fd);
        if (s.read_fd >= 0)
            close(s.read_fd);
    }
    delete state;
}

// Opens each segment for reading, in order, into the state with its place in the whole, and
// adds their sizes into sum. False, with the reason in why, at one that cannot be opened or
// is no regular file.
bool open_segments(backing_store_t* store, const std::vector<std::string>& names, bool explicit_set,
                   split_state_t* state, uint64_t* sum, std::string* why) {
    for (size_t i = 0; i < names.size(); i++) {
        struct stat st;
        // Segments found by their names lie beside the first; the ones a machine file names
        // may lie anywhere, as its image may.
        if (explicit_set) {
            if (stat(names[i].c_str(), &st) != 0) {
                *why = names[i] + ": " + strerror(errno);
                return false;
            } else if (!S_ISREG(st.st_mode)) {
                *why = names[i] + ": not a regular file";
                return false;
            }
        } else if (!openable_part(store->path, names[i], why, true)) {
            return false;
        }
        segment_t s;
        s.read_fd = open(names[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (s.read_fd < 0 || fstat(s.read_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *why = names[i] + ": " + (s.read_fd < 0 ? strerror(errno) : "not a regular file");
            if (s.read_fd >= 0)
                close(s.read_fd);
            return false;
        }
        s.path = names[i];
        add_store_file(store, names[i],
                       "segment " + std::to_string(i + 1) + " of " + std::to_string(names.size()));
        s.start_bytes = *sum;
        s.size_bytes = static_cast<uint64_t>(st.st_size);
        *sum += s.size_bytes;
        state->segments.push_back(s);
    }
    return true;
}

// Opens the segments by name through libsmraw; opened says whether its handle was opened.
// False, with the reason in why, when it cannot be made or opened.
bool open_handle(const backing_store_t* store, std::vector<std::string>& names,
                 split_state_t* state, bool* opened, std::string* why) {
    libsmraw_error_t* e = nullptr;
    if (libsmraw_handle_initialize(&state->handle, &e) != 1) {
        *why = store->path + ": " + reason(&e);
        return false;
    }
    std::vector<char*> list;
    for (std::string& n : names) list.push_back(&n[0]);
    *opened = libsmraw_handle_open(state->handle, list.data(), static_cast<int>(list.size()),
                                   LIBSMRAW_OPEN_READ, &e) == 1;
    if (!*opened) {
        *why = store->path + ": " + reason(&e);
        return false;
    }
    return true;
}

// libsmraw opens the segments by name: they must still be the files opened here, which
// writes go to. False, with the reason in why, when one is not.
bool segments_still_held(const split_state_t* state, std::string* why) {
    for (size_t i = 0; i < state->segments.size(); i++) {
        const segment_t& seg = state->segments[i];
        struct stat named, held;
        if (stat(seg.path.c_str(), &named) != 0 || fstat(seg.read_fd, &held) != 0 ||
            named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            *why = seg.path + ": the file changed while it was opened; refused";
            return false;
        }
    }
    return true;
}

bool split_raw_attach(backing_store_t* store, const store_source_t& source, std::string* why) {
    int fd = source.fd;
    split_state_t* state = new split_state_t;
    libsmraw_error_t* e = nullptr;
    std::vector<std::string> names;
    bool explicit_set = !source.cfg.segments.empty();
    bool ok = find_segments(source.cfg, &names, why);
    uint64_t sum = 0;
    bool opened = false;
    ok = ok && (explicit_set || segments_without_gap(store->path, names, why));
    ok = ok && open_segments(store, names, explicit_set, state, &sum, why);
    ok = ok && open_handle(store, names, state, &opened, why);
    ok = ok && segments_still_held(state, why);
    size64_t media_bytes = 0;
    if (ok && libsmraw_handle_get_media_size(state->handle, &media_bytes, &e) != 1) {
        *why = store->path + ": " + reason(&e);
        ok = false;
    }
    // Writes find their segment by the sizes of the files: they must be what is read.
    if (ok && media_bytes != sum) {
        *why = store->path + ": the segments hold " + std::to_string(sum) +
               " bytes, libsmraw reads " + std::to_string(media_bytes);
        ok = false;
    }
    if (!ok) {
        if (!opened && state->handle) {
            libsmraw_handle_free(&state->handle, &e);
            if (e)
                libsmraw_error_free(&e);
        }
        free_state(state);
        close(fd);
        return false;
    }
    store->fd = fd;
    store->sector_bytes = source.cfg.sector_bytes;
    store->total_sectors = media_bytes / store->sector_bytes;
    store->container = state;
    return true;
}

uint8_t split_raw_read_sector(backing_store_t* store, uint64_t lba, uint8_t* buffer) {
    split_state_t* state = static_cast<split_state_t*>(store->container);
    libsmraw_error_t* e = nullptr;
    ssize_t n =
        libsmraw_handle_read_buffer_at_offset(state->handle, buffer, store->sector_bytes,
                                              static_cast<off64_t>(lba * store->sector_bytes), &e);
    if (n == static_cast<ssize_t>(store->sector_bytes))
        return DISK_RET_SUCCESS;
    store->error = store->path + ": read of sector " + std::to_string(lba) + ": " +
                   (e ? reason(&e) : std::string("a short read"));
    return DISK_RET_EBADTRACK;
}

// Each piece of the sector reaches its segment's device before success is told.
uint8_t split_raw_write_sector(backing_store_t* store, uint64_t lba, const uint8_t* buffer) {
    split_state_t* state = static_cast<split_state_t*>(store->container);
    uint64_t offset = lba * store->sector_bytes;
    uint64_t end = offset + store->sector_bytes;
    for (segment_t& s : state->segments) {
        uint64_t s_end = s.start_bytes + s.size_bytes;
        if (s_end <= offset || s.start_bytes >= end)
            continue;
        uint64_t from = offset > s.start_bytes ? offset : s.start_bytes;
        uint64_t to = end < s_end ? end : s_end;
        size_t count = static_cast<size_t>(to - from);
        if (s.fd < 0 ||
            pwrite(s.fd, buffer + (from - offset), count,
                   static_cast<off_t>(from - s.start_bytes)) != static_cast<ssize_t>(count) ||
            fdatasync(s.fd) != 0)
            return DISK_RET_EWRITEFAULT;
    }
    return DISK_RET_SUCCESS;
}

// Locks every segment (flock), as an image file is locked, until the write-back ends.
bool split_raw_lock(backing_store_t* store, std::string* why) {
    split_state_t* state = static_cast<split_state_t*>(store->container);
    for (segment_t& s : state->segments) {
        if (s.locked)
            continue;
        if (flock(s.read_fd, LOCK_EX | LOCK_NB) != 0) {
            *why = errno == EWOULDBLOCK
                       ? s.path +
                             " is locked by another program (flock); nothing is "
                             "written while it holds it"
                       : s.path + ": cannot lock it for writing: " + strerror(errno);
            return false;
        }
        s.locked = true;
    }
    return true;
}

// Reopens every segment that was read for writing (the file read, whatever its name names
// now), and locks them.
bool split_raw_make_writable(backing_store_t* store, uint8_t* status, std::string* why) {
    split_state_t* state = static_cast<split_state_t*>(store->container);
    for (segment_t& s : state->segments) {
        if (s.fd < 0) {
            int fd = reopen_for_writing(s.read_fd, s.path, 0, status, why);
            if (fd < 0)
                return false;
            s.fd = fd;
        }
    }
    if (!split_raw_lock(store, why)) {
        *status = DISK_RET_ENOTREADY;
        return false;
    }
    return true;
}

void split_raw_end_writes(backing_store_t* store, kernel_sync_t*) {
    split_state_t* state = static_cast<split_state_t*>(store->container);
    for (segment_t& s : state->segments) {
        if (s.locked)
            flock(s.read_fd, LOCK_UN);
        s.locked = false;
    }
}

void split_raw_detach(backing_store_t* store) {
    if (store->container)
        free_state(static_cast<split_state_t*>(store->container));
    store->container = nullptr;
}

}  // namespace

int split_raw_segment_count(const store_config_t& cfg) {
    std::vector<std::string> names;
    std::string why;
    // A later segment named as a first is a split image, which its attach refuses.
    if (!find_segments(cfg, &names, &why))
        return 2;
    // A first segment whose next one is missing is still a split image, which its attach
    // refuses.
    if (names.size() == 1 && !segments_without_gap(cfg.path, names, &why))
        return 2;
    return static_cast<int>(names.size());
}

// Split raw is raw content whose further segments lie beside it, so it has no signature of
// its own: automatic finds it by the segments.
extern const store_backend_t split_raw_backend = [] {
    store_backend_t b;
    b.format = store_format_t::split;
    b.key = "split";
    b.title = "split raw";
    b.checks_first_sector = true;
    b.attach = split_raw_attach;
    b.detach = split_raw_detach;
    b.read_sector = split_raw_read_sector;
    b.write_sector = split_raw_write_sector;
    b.make_writable = split_raw_make_writable;
    b.lock = split_raw_lock;
    b.end_writes = split_raw_end_writes;
    return b;
}();
