// tabulynx-map: draws a saved partition data file as a picture of the disk (SVG or PNG).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "map/map.h"
#include "pdfile/pdfile.h"
#include "session/session.h"
#include "types.h"

#ifndef TABULYNX_BUILD_VERSION
// Stands in when the build passes no version of its own, so --version still has a string to print.
#define TABULYNX_BUILD_VERSION "unknown"
#endif

namespace {

// These statuses must stay at zero or above: read_arguments hands them back as final, and keeps -1
// for "carry on". EXIT_DRAWN also ends --help and --version, where no picture is drawn.
const int EXIT_DRAWN = 0;
const int EXIT_FAILED = 1;  // the file was refused or could not be read, the picture not written
const int EXIT_USAGE = 2;

void print_usage() {
    static const char* const lines[] = {
        "Usage:",
        "   tabulynx-map FILE -o PICTURE",
        "   (FILE is a partition data file saved by tabulynx -S or -F; PICTURE ends in",
        "    .svg or .png, which chooses the format)",
        "",
        "Draws the disk that the file's tables describe, under the geometry of the file's",
        "header and as large as the drive's size the file records (TotalSectors): a bar of",
        "the disk scaled by sector with every partition, extended partition, gap, overlap",
        "and table sector, the cylinder-1024 line and the 2 TiB line; below it one cell",
        "per table in chain order; and a legend that names every overlap (a table sector",
        "inside a partition too), every entry past the disk's end and every entry whose",
        "C/H/S disagrees with its LBA or is a placeholder.",
        "A file saved from a GPT disk draws its GPT too: each partition labelled with its",
        "number, type name and name, the headers and arrays as ticks, the protective EEh",
        "entry as an outline and a hybrid MBR's entries beside the partitions they mirror;",
        "without TotalSectors the disk is as large as the GPT header says.",
        "",
        "   tabulynx-map --help       this text",
        "   tabulynx-map --version    the version",
        "",
        "Exit codes: 0 drawn; 1 the file was refused or could not be read, or the picture",
        "could not be written; 2 usage.",
    };
    for (const char* line : lines) printf("%s\n", line);
}

// Returns EXIT_USAGE so that a caller can print and leave in one statement. With a null arg the
// quotes vanish along with the text; with "-x" the line ends in '-x', escaped before it reaches
// the terminal.
int usage_error(const char* what, const char* arg) {
    printf("ERROR: %s%s%s%s\n", what, arg != nullptr ? " '" : "",
           arg != nullptr ? escaped_text(arg).c_str() : "", arg != nullptr ? "'" : "");
    printf("Run 'tabulynx-map --help' for the usage.\n");
    return EXIT_USAGE;
}

// Both pointers borrow from argv and own nothing. Null means "not given yet", which is how a
// second file or a second picture is noticed.
struct arguments_s {
    const char* data_path = nullptr;
    const char* picture_path = nullptr;
};

// Reads the command line; -1 when it is good, else the exit status (after its message).
int read_arguments(int argc, char** argv, arguments_s* args) {
    // Set by "--": from then on each argument is a file name, even one that starts with a dash.
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // Arguments are judged from left to right, so "--help --bad" prints the help and returns
        // 0, while "--bad --help" stops at the unknown option with 2.
        if (!options_end && (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0)) {
            print_usage();
            return EXIT_DRAWN;
        }
        if (!options_end && strcmp(arg, "--version") == 0) {
            printf("tabulynx-map %s (Tabulynx v.%s)\n", TABULYNX_BUILD_VERSION, version);
            return EXIT_DRAWN;
        }
        if (!options_end && strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (!options_end && strncmp(arg, "-o", 2) == 0) {
            // Must be tested before the general dash case, which would refuse -o as unknown.
            // "-omap.svg" yields "map.svg" by skipping two characters; "-o map.svg" takes the next
            // argument whatever it looks like, and ++i keeps the loop from reading it again as the
            // data file.
            if (args->picture_path != nullptr)
                return usage_error("more than one picture named", nullptr);
            if (arg[2] != '\0')
                args->picture_path = arg + 2;
            else if (i + 1 < argc)
                args->picture_path = argv[++i];
            else
                return usage_error("-o needs the picture's file name", nullptr);
        } else if (!options_end && arg[0] == '-' && arg[1] != '\0') {
            return usage_error("unknown option", arg);
        } else {
            // A lone "-" also lands here and is an ordinary file name, not standard input.
            if (args->data_path != nullptr)
                return usage_error("more than one partition data file named", nullptr);
            args->data_path = arg;
        }
    }
    // Checked only after the loop, since the file and the picture may come in either order.
    if (args->data_path == nullptr)
        return usage_error("no partition data file named", nullptr);
    if (args->picture_path == nullptr)
        return usage_error("no picture named (-o map.svg or -o map.png)", nullptr);
    // Settled before the data file is opened, so an unusable picture name is a usage error and
    // costs no reading.
    if (picture_format_of(args->picture_path) == picture_format_t::unknown)
        return usage_error("the picture's name ends neither in .svg nor in .png:",
                           args->picture_path);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    arguments_s args;
    int status = read_arguments(argc, argv, &args);
    // Zero counts as finished too, after --help or --version, hence >= and not >.
    if (status >= 0)
        return status;

    FILE* data_file = fopen(args.data_path, "r");
    if (data_file == nullptr) {
        printf("ERROR: could not read '%s': %s\n", escaped_text(args.data_path).c_str(),
               strerror(errno));
        return EXIT_FAILED;
    }
    // This call and the loader below read from the same stream, so it stays open until both are
    // done.
    uint64_t recorded_sectors = map_read_recorded_size(data_file);
    geometry_s file_geometry;
    saved_sector_s* loaded_sectors = nullptr;
    file_gpt_s loaded_gpt;
    boolean_t loaded = read_partition_data_in_its_geometry(data_file, &loaded_sectors,
                                                           &file_geometry, &loaded_gpt);
    fclose(data_file);
    // Adds no message of its own, only the exit status.
    if (!loaded)
        return EXIT_FAILED;

    map_model_s model;
    map_build_model(file_geometry, loaded_sectors, recorded_sectors, &model, &loaded_gpt);
    // The model is still read by map_lay_out after this, so it must not keep pointers into the
    // sector list.
    free_sectors(&loaded_sectors);
    // The escaped title passed below is a temporary that dies when the call ends, so whatever the
    // layout keeps of it has to be a copy.
    map_layout_s layout;
    // The file's name titles the picture as the terminal would show it: escaped.
    map_lay_out(model, escaped_text(args.data_path).c_str(), &layout);
    std::string error;
    if (!map_draw(layout, args.picture_path, error)) {
        printf("ERROR: could not write '%s': %s\n", escaped_text(args.picture_path).c_str(),
               escaped_text(error).c_str());
        return EXIT_FAILED;
    }
    return EXIT_DRAWN;
}
