#include "fuzz_common.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"

// In ptable_diagnostics.cpp: clears the flag that the head-number question keeps for a run.
void fuzz_reset_diagnostics();

namespace fuzz {

namespace {

FILE* real_stderr = stderr;
jmp_buf* guard_jump = nullptr;
volatile int guard_exit_code = -1;

[[noreturn]] void jump_back(int code) {
    guard_exit_code = code;
    longjmp(*guard_jump, 1);
}

const size_t PAGE_BYTES = 4096;

}  // namespace

void silence_output() {
    real_stderr = stderr;
    const char* show = getenv("TABULYNX_FUZZ_SHOW_OUTPUT");
    if (show != nullptr && strcmp(show, "1") == 0)
        return;
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;
    fflush(stdout);
    dup2(null_fd, 1);
    close(null_fd);
    // The questions go to stderr; the fuzzer and the sanitizers keep writing to descriptor 2.
    FILE* quiet = fopen("/dev/null", "w");
    if (quiet != nullptr)
        stderr = quiet;
}

FILE* log_stream() {
    return real_stderr;
}

void fail(const char* what, const std::string& detail) {
    fflush(stdout);
    fprintf(real_stderr, "\n==tabulynx fuzz== %s\n%s\n", what, detail.c_str());
    fflush(real_stderr);
    abort();
}

void free_lists() {
    for (saved_sector_s** list : {&save_sectors, &loaded_sectors}) {
        while (*list != nullptr) {
            saved_sector_s* next = (*list)->next;
            free(*list);
            *list = next;
        }
    }
}

void reset_state() {
    if (save_sectors != nullptr || loaded_sectors != nullptr)
        fail("lists left over from the last run");
    verbose = debugmode = fixit = writeit = false_c;
    savefilename = loadfilename = nullptr;
    savefile = loadfile = nullptr;

    int13h8_maxsector = 63;
    int13h8_maxhead = int13h8_maxtrack = unadjusted_int13h8_maxtrack = int13h8_highDHbits = 0;
    Grew_NumCyl_By1 = Didnt_Grow_NumCyl_By1 = false_c;
    Int4xVect = DPT_ptr = 0;
    DPT_numcyl = DPT_numheads = DPT_numsec = 0;
    extended_BIOS = false_c;
    int13h48_maxtrack = int13h48_disksize = 0;
    int13h48_maxhead = int13h48_maxsector = 0;

    partition_logical_sect = start_of_first_extended = 0;
    pt = nullptr;
    partition_table_bad = 0;
    biggest_head = biggest_sector = biggest_track = 0;
    extended_head = extended_sector = extended_track = 0;
    extended_relative_sect = 0;
    num_partitions = num_boot_indicators_seen = 0;
    table_entry_start_LBA = 0;
    dont_save_more = false_c;
    memset(question, 0, sizeof question);
    fuzz_reset_diagnostics();
}

int run_guarded(void (*fn)(void*), void* arg) {
    jmp_buf jump;
    guard_jump = &jump;
    guard_exit_code = -1;
    fatal_exit_hook = jump_back;
    if (setjmp(jump) == 0)
        fn(arg);
    fatal_exit_hook = nullptr;
    guard_jump = nullptr;
    return guard_exit_code;
}

bool map_disk(memory_disk* disk, uint64_t bytes_total) {
    uint64_t image_pages = (bytes_total + PAGE_BYTES - 1) / PAGE_BYTES;
    size_t mapping_bytes = static_cast<size_t>((image_pages + 2) * PAGE_BYTES);
    void* m =
        mmap(nullptr, mapping_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED)
        return false;
    uint8_t* image = static_cast<uint8_t*>(m) + PAGE_BYTES;
    if (image_pages > 0 && mprotect(image, static_cast<size_t>(image_pages * PAGE_BYTES),
                                    PROT_READ | PROT_WRITE) != 0) {
        munmap(m, mapping_bytes);
        return false;
    }
    disk->mapping = m;
    disk->mapping_bytes = mapping_bytes;
    // The image ends where the guard page begins, so even a partial page has nothing after it.
    disk->bytes = image + image_pages * PAGE_BYTES - bytes_total;
    disk->bytes_total = bytes_total;
    return true;
}

void seal_disk(memory_disk* disk) {
    uint8_t* first_page = static_cast<uint8_t*>(disk->mapping) + PAGE_BYTES;
    size_t image_bytes = disk->mapping_bytes - 2 * PAGE_BYTES;
    if (image_bytes > 0 && mprotect(first_page, image_bytes, PROT_READ) != 0)
        fail("cannot make the disk image read-only");
}

void unmap_disk(memory_disk* disk) {
    if (disk->mapping != nullptr)
        munmap(disk->mapping, disk->mapping_bytes);
    *disk = memory_disk();
}

FILE* open_written(written_file* f) {
    f->text = nullptr;
    f->length = 0;
    f->stream = open_memstream(&f->text, &f->length);
    return f->stream;
}

std::string close_written(written_file* f) {
    if (f->stream != nullptr)
        fclose(f->stream);
    std::string text = f->text != nullptr ? std::string(f->text, f->length) : std::string();
    free(f->text);
    *f = written_file();
    return text;
}

FILE* open_read(read_file* f, const std::string& text) {
    f->copy = static_cast<char*>(malloc(text.size() + 1));
    memcpy(f->copy, text.data(), text.size());
    f->copy[text.size()] = '\0';
    // fmemopen refuses an empty buffer; an empty file reads the same from /dev/null.
    f->stream = text.empty() ? fopen("/dev/null", "r") : fmemopen(f->copy, text.size(), "r");
    return f->stream;
}

void close_read(read_file* f) {
    if (f->stream != nullptr)
        fclose(f->stream);
    free(f->copy);
    *f = read_file();
}

}  // namespace fuzz
