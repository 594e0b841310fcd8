// Fuzz target: the partition data file reader (-T, -W).
//
// Input: four bytes that set the scene, then the file itself. Byte 0: bit 0 -D (the reader
// traces what it parses), bit 1 the rewritten file gets the -F header, bits 4-7 the low four
// bits of the current maximum cylinder; byte 1: the maximum sector (bits 0-5); byte 2: the
// maximum head; byte 3: the maximum cylinder's upper eight bits.
//
// Besides the sanitizers, it checks that whatever the reader accepts, the writer writes
// again in a form that the reader loads back to the same list, address and byte for byte,
// and to the same GPT sectors (places, roles and bytes).
#include <string>

#include "fuzz_common.h"
#include "geometry/geometry.h"
#include "pdfile/pdfile.h"
#include "ptable/ptable.h"
#include "session/session.h"

namespace {

const size_t HEADER_BYTES = 4;

struct read_args {
    FILE* in;
    const geometry_s* geometry;
    saved_sector_s** list;
    file_gpt_s* gpt;
    boolean_t loaded;
};

void read_into(void* arg) {
    read_args* a = static_cast<read_args*>(arg);
    a->loaded = read_partition_data(a->in, *a->geometry, a->list, a->gpt);
}

bool same_gpt(const file_gpt_s& a, const file_gpt_s& b) {
    if (a.sectors.size() != b.sectors.size())
        return false;
    for (size_t i = 0; i < a.sectors.size(); i++)
        if (a.sectors[i].lba != b.sectors[i].lba || a.sectors[i].role != b.sectors[i].role ||
            a.sectors[i].index != b.sectors[i].index || a.sectors[i].bytes != b.sectors[i].bytes)
            return false;
    return true;
}

// Loads text into list and gpt; -1 when the reader returned (loaded tells how), else the exit
// code.
int load(const geometry_s& geometry, const std::string& text, saved_sector_s** list,
         file_gpt_s* gpt, boolean_t* loaded) {
    fuzz::read_file in;
    read_args a = {fuzz::open_read(&in, text), &geometry, list, gpt, false_c};
    int code = fuzz::run_guarded(read_into, &a);
    fuzz::close_read(&in);
    *loaded = a.loaded;
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t header[HEADER_BYTES] = {};
    for (size_t i = 0; i < HEADER_BYTES && i < size; i++) header[i] = data[i];
    std::string text;
    if (size > HEADER_BYTES)
        text.assign(reinterpret_cast<const char*>(data) + HEADER_BYTES, size - HEADER_BYTES);

    reset_options();
    debugmode = to_boolean((header[0] & 1) != 0);
    geometry_s geometry;
    geometry.int13h8_maxsector = static_cast<int16_t>(header[1] & 63);
    geometry.int13h8_maxhead = header[2];
    geometry.int13h8_maxtrack = static_cast<int16_t>(header[3] * 16 + (header[0] >> 4));

    saved_sector_s* loaded_sectors = nullptr;
    file_gpt_s loaded_gpt;
    boolean_t loaded = false_c;
    int code = load(geometry, text, &loaded_sectors, &loaded_gpt, &loaded);
    if (code != -1)
        fuzz::fail("the reader ended the run", "exit " + std::to_string(code));
    if (loaded && loaded_sectors == nullptr && loaded_gpt.sectors.empty())
        fuzz::fail("a file without sectors was loaded");

    if (loaded) {
        boolean_t fixed = to_boolean((header[0] & 2) != 0);
        fuzz::written_file out;
        pdfile_s save;
        save.name = "fuzz.sav";
        save.file = fuzz::open_written(&out);
        // A file's entries are placed as a fresh walk's cursor places them: no extended
        // partition seen yet.
        write_partition_data(save, fixed, geometry, 0, 0x80, loaded_sectors, &loaded_gpt.sectors);
        std::string rewritten = fuzz::close_written(&out);

        saved_sector_s* again = nullptr;
        file_gpt_s gpt_again;
        boolean_t loaded_again = false_c;
        code = load(geometry, rewritten, &again, &gpt_again, &loaded_again);
        bool same =
            compare_partition_data(loaded_sectors, again) == 0 && same_gpt(loaded_gpt, gpt_again);
        free_sectors(&again);
        if (code != -1 || !loaded_again)
            fuzz::fail("the rewritten file does not load", rewritten);
        if (!same)
            fuzz::fail("the rewritten file loads otherwise", rewritten);
    }
    free_sectors(&loaded_sectors);
    return 0;
}
