// Files the program writes whole or not at all (an undo file, a save file), the check that a
// save file is none of the drives' files, and files it reads that must be regular files (a
// load file).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/internal.h"

namespace {

const int NAME_TRIES = 1000;

// The temporary file of the replacement in progress, for a signal that ends the process.
char replacement_in_progress[PATH_MAX];

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// "name-2.txt" for "name.txt" (the extension after the last '.' of the last component).
std::string numbered(const std::string& name, int n) {
    if (n < 2)
        return name;
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = name.size();
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

// Gives the temporary file the name without replacing a file that has it.
int place_without_replacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on an existing name as well.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    unlink(from.c_str());
    return 0;
}

int sync_folder(const std::string& path) {
    int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    // Folders of some file systems cannot be synced; the file itself is.
    return err == EINVAL ? 0 : err;
}

}  // namespace

int pc_create_new_file(const std::string& name, pc_new_file_t* file) {
    *file = pc_new_file_t();
    std::string pattern = name + ".tmp-XXXXXX";
    int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The permissions a file created by name would have.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        int err = errno;
        close(fd);
        unlink(pattern.c_str());
        return err;
    }
    file->f = f;
    file->temporary = pattern;
    return 0;
}

int pc_place_new_file(pc_new_file_t* file, const std::string& name, std::string* placed) {
    int err = 0;
    if (fflush(file->f) != 0 || fsync(fileno(file->f)) != 0)
        err = errno;
    if (fclose(file->f) != 0 && err == 0)
        err = errno;
    file->f = nullptr;
    for (int n = 1; err == 0 && n <= NAME_TRIES; n++) {
        std::string candidate = numbered(name, n);
        err = place_without_replacing(file->temporary, candidate);
        if (err == 0) {
            *placed = candidate;
            file->temporary.clear();
            return sync_folder(candidate);
        }
        if (err == EEXIST)
            err = n == NAME_TRIES ? EEXIST : 0;
    }
    pc_discard_new_file(file);
    return err;
}

void pc_discard_new_file(pc_new_file_t* file) {
    if (file->temporary == replacement_in_progress)
        replacement_in_progress[0] = '\0';
    if (file->f != nullptr)
        fclose(file->f);
    file->f = nullptr;
    if (!file->temporary.empty())
        unlink(file->temporary.c_str());
    file->temporary.clear();
}

int pc_create_replacement_file(const std::string& name, pc_new_file_t* file) {
    std::string target = name;
    struct stat st;
    char resolved[PATH_MAX];
    // A link to a file: the file is replaced, the link left as it is. A link to nothing is
    // replaced by the file.
    if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        realpath(name.c_str(), resolved) != nullptr)
        target = resolved;
    int err = pc_create_new_file(target, file);
    if (err != 0)
        return err;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        fchmod(fileno(file->f), st.st_mode & 07777);
    file->target = target;
    if (file->temporary.size() < sizeof replacement_in_progress)
        memcpy(replacement_in_progress, file->temporary.c_str(), file->temporary.size() + 1);
    return 0;
}

void remove_replacement_in_progress() {
    if (replacement_in_progress[0] != '\0')
        unlink(replacement_in_progress);
    replacement_in_progress[0] = '\0';
}

int pc_replace_with_new_file(pc_new_file_t* file) {
    int err = 0;
    if (fflush(file->f) != 0 || fsync(fileno(file->f)) != 0)
        err = errno;
    if (fclose(file->f) != 0 && err == 0)
        err = errno;
    file->f = nullptr;
    if (err == 0 && rename(file->temporary.c_str(), file->target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        pc_discard_new_file(file);
        return err;
    }
    replacement_in_progress[0] = '\0';
    file->temporary.clear();
    return sync_folder(file->target);
}

namespace {

// What a file that is not a regular file is, for the refusal of a save file.
const char* kind_of(const struct stat& st) {
    if (S_ISBLK(st.st_mode))
        return "a block device";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO (named pipe)";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    return "not a regular file";
}

bool same_as(const struct stat& st, const store_file_t& f) {
    if (f.block_device)
        return S_ISBLK(st.st_mode) && static_cast<uint64_t>(st.st_rdev) == f.device_number;
    return static_cast<uint64_t>(st.st_dev) == f.device &&
           static_cast<uint64_t>(st.st_ino) == f.inode;
}

bool same_as_stream(const struct stat& st, int fd) {
    struct stat stream;
    return fstat(fd, &stream) == 0 && S_ISREG(stream.st_mode) && S_ISREG(st.st_mode) &&
           stream.st_dev == st.st_dev && stream.st_ino == st.st_ino;
}

}  // namespace

bool pc_save_file_allowed(const char* path, std::string* refusal) {
    struct stat lst, st;
    // A name not taken (or a link to nothing) is a new file; one that cannot be looked at is
    // refused when it is created, with the reason.
    if (lstat(path, &lst) != 0 || stat(path, &st) != 0)
        return true;
    std::string it = S_ISLNK(lst.st_mode) ? "it is a link to " : "it is ";
    ensure_drives_attached();
    for (int n = 0; n < 256; n++) {
        vdrive_t& d = drive_slot(static_cast<uint8_t>(n));
        if (!d.attached || !d.usable)
            continue;
        for (const store_file_t& f : store_files(d.store)) {
            if (!same_as(st, f))
                continue;
            *refusal = it + drive_name(static_cast<uint8_t>(n)) + "'s " + f.role;
            if (f.path != path)
                *refusal += " (" + f.path + ")";
            return false;
        }
    }
    if (same_as_stream(st, 1) || same_as_stream(st, 2)) {
        *refusal = it + "the file that standard " +
                   (same_as_stream(st, 1) ? "output (the report)" : "error") + " is written to";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *refusal = it + kind_of(st);
        char resolved[PATH_MAX];
        if (S_ISLNK(lst.st_mode) && realpath(path, resolved) != nullptr)
            *refusal += std::string(" (") + resolved + ")";
        return false;
    }
    return true;
}

std::vector<store_file_t> pc_drive_files(uint8_t drive) {
    ensure_drives_attached();
    vdrive_t& d = drive_slot(drive);
    if (!d.attached || !d.usable)
        return {};
    return store_files(d.store);
}

FILE* pc_open_regular_file(const char* path, std::string* why) {
    why->clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // A folder opens, and its first read says what it is; anything else but a regular file
    // (a pipe, a device, a socket) could make a read wait forever or never end.
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        *why = "not a regular file";
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "r");
    if (f == nullptr) {
        *why = strerror(errno);
        close(fd);
    }
    return f;
}
