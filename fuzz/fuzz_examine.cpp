// Fuzz target: the whole examination of a drive held in memory, from its geometry to the
// write-back, with the options and the answers to the questions taken from the input
// (layout in examine_input.h).
//
// Besides the sanitizers, it checks what the tool promises whatever the drive holds:
// - nothing is written to the drive without -W (the image is read-only then), and no more
//   sectors than the user confirmed with Y (one Y goes to the question for the whole file);
// - transfers stay inside the image (guard pages around it fault at once);
// - a run ends by returning or with exit code 1 or 2;
// - with a second run asked for, the same drive, options and answers give the same saved
//   file again, and that file, loaded with -T, is identical to the drive (without -F, nothing
//   of it is written back).
#include <string>

#include "examine_input.h"
#include "examine_run.h"
#include "fuzz_common.h"

namespace {

using fuzz::examine_plan;
using fuzz::run_result;

int yes_keys(const std::string& keys) {
    int n = 0;
    for (char c : keys) n += (c == 'Y' || c == 'y');
    return n;
}

std::string describe(const run_result& r) {
    return "exit " + std::to_string(r.exit_code) + ", " + std::to_string(r.sectors_written) +
           " sectors written, saved file:\n" + r.saved;
}

// The exit codes a run can end with: 1 and 2 for the fatal conditions of the drive and the
// BIOS; 3 (out of memory) cannot happen with the few nodes a small image gives.
void check_exit(const run_result& r) {
    if (r.exit_code != -1 && r.exit_code != 1 && r.exit_code != 2)
        fuzz::fail("the run ended with an unexpected exit code", describe(r));
}

void check_writes(const examine_plan& s, bool write_back, const run_result& r) {
    check_exit(r);
    if (r.sectors_written == 0)
        return;
    if (!write_back)
        fuzz::fail("a sector was written without -W", describe(r));
    int confirmed = yes_keys(s.keys) - 1;
    if (static_cast<int64_t>(r.sectors_written) > confirmed)
        fuzz::fail("more sectors written than the user confirmed", describe(r));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    examine_plan s = fuzz::decode_examine(data, size);
    bool save = s.save || s.fix;
    bool write_back = s.write_back && s.load_text;
    run_result first = fuzz::run_examination(s, save, s.load_text, s.text, write_back);
    check_writes(s, write_back, first);

    if (s.round_trip && save && first.exit_code == -1) {
        run_result second = fuzz::run_examination(s, true, true, first.saved, s.write_back);
        check_writes(s, s.write_back, second);
        if (second.exit_code != -1)
            fuzz::fail("the second run ended otherwise", describe(second));
        if (second.saved != first.saved)
            fuzz::fail("the same run saved another file",
                       "first:\n" + first.saved + "\nsecond:\n" + second.saved);
        if (first.saved_any && !(second.loaded_any && second.lists_identical))
            fuzz::fail("the saved file does not test identical to the drive", describe(second));
        // With -F beside -W the file is compared with the drive as read, not as -F fixed it:
        // a file that -F changed is rightly written where the user confirms it.
        if (second.sectors_written != 0 && !s.fix)
            fuzz::fail("an identical file was written back");
    }
    return 0;
}
