/*
 * Carries out one examination from start to finish: it builds the image in memory, sets up the
 * virtual PC, the keys and the options, calls examine_drive under run_guarded, collects the
 * results and takes everything down again. The PC and the option flags are global, so runs must
 * follow one another and not overlap. Because run_guarded also returns after a fatal exit, the
 * clean-up is reached either way.
 */
#include "examine_run.h"

#include <cstring>

#include "driver/driver.h"
#include "fuzz_common.h"
#include "pc/pc.h"
#include "ptable/ptable.h"
#include "session/session.h"
#include "stores/stores.h"

namespace fuzz {

namespace {

// Bundles the arguments of examine_drive, since run_guarded passes a single pointer. The pointers
// refer to locals of run_examination.
struct examine_args {
    int16_t drive;
    const examine_options_s* options;
    examination_s* exam;
};

void examine(void* arg) {
    examine_args* a = static_cast<examine_args*>(arg);
    examine_drive(a->drive, *a->options, a->exam);
}

// Gives the final call of pc_feed_keys a valid pointer to go with its count of zero.
const uint8_t NO_KEYS[1] = {0};

}  // namespace

run_result run_examination(const examine_plan& s, bool save, bool load,
                           const std::string& load_text, bool write_back) {
    memory_image_t disk;
    uint64_t image_bytes = image_bytes_of(s);
    if (!store_map_memory_image(&disk, image_bytes))
        fail("cannot map the disk image");
    uint32_t sector_bytes = sector_bytes_of(s);
    for (const sector_record& r : s.sectors) {
        uint64_t at = static_cast<uint64_t>(r.lba) * sector_bytes;
        // Only records wholly inside the image are copied, and of two with the same LBA the later
        // wins. With 4096-byte sectors, LBA 2 fills bytes 8192 to 8703 and leaves the rest of that
        // sector zero.
        if (at + 512 <= image_bytes)
            memcpy(disk.bytes + at, r.bytes.data(), 512);
    }
    // Without -W nothing may change the drive.
    if (!(load && write_back) && !store_seal_memory_image(&disk))
        fail("cannot make the disk image read-only");

    reset_options();
    pc_configure(machine_of(s, disk.bytes, disk.bytes_total));
    pc_feed_keys(reinterpret_cast<const uint8_t*>(s.keys.data()), s.keys.size());
    verbose = to_boolean(s.verbose);
    debugmode = to_boolean(s.debug);
    examine_options_s options;
    options.fix = to_boolean(save && s.fix);
    // The same condition that leaves the image unsealed above; if the two differed, a permitted
    // write would hit read-only memory.
    options.write = to_boolean(load && write_back);
    written_file out;
    read_file in;
    if (save) {
        options.save.name = "fuzz.sav";
        options.save.file = open_written(&out);
    }
    if (load) {
        options.load.name = "fuzz.txt";
        options.load.file = open_read(&in, load_text);
    }

    run_result r;
    // The counter is read before and after, so that only this run's writes are reported.
    uint64_t written_before = pc_sectors_written();
    // A fresh examination for each input; its lists are freed below, however the run ended.
    examination_s exam;
    examine_args args = {drive_number_of(s), &options, &exam};
    r.exit_code = run_guarded(examine, &args);
    fflush(stdout);
    r.sectors_written = pc_sectors_written() - written_before;
    // The lists must be examined before end_examination frees them.
    const walk_s& walk = exam.walk;
    r.saved_any = walk.save_sectors != nullptr;
    r.loaded_any = walk.loaded_sectors != nullptr;
    r.lists_identical = compare_partition_data(walk.save_sectors, walk.loaded_sectors) == 0;
    if (save)
        r.saved = close_written(&out);
    if (load)
        close_read(&in);
    end_examination(&exam);

    // Nothing may keep pointing at the image once it is gone.
    pc_feed_keys(NO_KEYS, 0);
    pc_configure(machine_config_t());
    store_unmap_memory_image(&disk);
    return r;
}

}  // namespace fuzz
