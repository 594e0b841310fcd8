// The command line: title, help, the drive number, the options and their files.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "disk/disk.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "pc/pc.h"
#include "session/session.h"

// The drive number used when the first argument does not begin with a hexadecimal number:
// it is no drive, so the examination rejects it.
static const int16_t NO_DRIVE_NUMBER = 0x7FFF;

static void print_usage() {
    static const char* const lines[] = {
        "",
        "Usage:",
        "   tabulynx nn [options]",
        "   (where nn is the hexadecimal drive number:",
        "    00 for A:, 01 for B:, 80 for C:, 81 for 2nd hard drive)",
        "",
        "Where [options] can be omitted or one of these experimental options:",
        "   -V          (verbose, dumps key sectors in hex, too, including boot sectors)",
        "   -Sfilename  (where filename is file to which partition info will be Saved)",
        "   -Ffilename  (same as -S, but data is Fixed-up for current drive geometry)",
        "   -Wfilename  (where filename is partition info file to Write to HDD) !DANGER!",
        "   -Tfilename  (where filename is partition info file to Test (compare to HDD)",
        "   --search    (searches for lost partitions and proposes tables; with -S the",
        "                proposal is saved, to be compared with -T and written with -W)",
        "   --search=deep  (the same, reading every sector; --from=LBA --to=LBA bound it)",
        "   --summary   (prints a summary in place of the report: the partitions with their",
        "                sizes, the free space, one line per fault, and the verdict)",
        "   --json      (the examination as one JSON document on standard output, in the",
        "                form of doc/tabulynx-report.schema.json; not with -W)",
        "",
        "Example (to display C: partition data):",
        "   tabulynx 80 |more",
        "Example (to display tabulynx's help screen):",
        "   tabulynx |more",
        "",
        "Tabulynx DISPLAYS hard disk drive partition tables.  If you are daring, you",
        "can also use it to EDIT partition tables, by first saving the table to a",
        "human-readable text file via the -S option, then editing the saved text file",
        "with any text editor, then writing the modified partition table to the hard",
        "disk drive with the -W option.  However, I make NO WARRANTY that doing so won't",
        "do something horrible.  So use this tool (especially the -W option!) AT YOUR",
        "OWN RISK!  Also, note that it DOES NOT fully support drives larger than 137 GB.",
    };
    for (const char* line : lines) printf("%s\n", line);
}

// Whether the first n characters of a and b are the same but for the case of ASCII letters
// (a string ending before n must end in both).
static bool same_ignoring_case(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        int ca = tolower(static_cast<unsigned char>(a[i]));
        int cb = tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
    return true;
}

static bool equal_ignoring_case(const char* a, const char* b) {
    return same_ignoring_case(a, b, strlen(b) + 1);
}

static int invalid_option() {
    printf("ERROR: invalid option.  Run without parameters for help.\n");
    return 1;
}

static bool is_help_request(const char* arg) {
    return ((arg[0] == '-' || arg[0] == '/') && arg[1] == '?') ||
           equal_ignoring_case(arg, "--help") || strcmp(arg, "-h") == 0;
}

#ifndef TABULYNX_BUILD_VERSION
#define TABULYNX_BUILD_VERSION "unknown"
#endif

// One line: this build's version and the program's own version text.
static void print_version() {
    printf("tabulynx %s (Tabulynx v.%s)\n", TABULYNX_BUILD_VERSION, version);
}

// The load file must be a regular file: a pipe or a device is refused at once, never
// waited for.
static int take_load_file(const char* arg) {
    if (loadfilename != nullptr || arg[2] == '\0')
        return invalid_option();
    loadfilename = arg + 2;
    std::string why;
    loadfile = pc_open_regular_file(loadfilename, &why);
    if (loadfile == nullptr) {
        if (why.empty())
            printf("ERROR: could not read '%s'\n", escaped_text(loadfilename).c_str());
        else
            printf("ERROR: could not read '%s': %s\n", escaped_text(loadfilename).c_str(),
                   why.c_str());
        return 1;
    }
    return 0;
}

// Whether the option names a load file (-T, -W), as take_option takes it.
static bool is_load_option(const char* arg) {
    return same_ignoring_case(arg, "-T", 2) || strncmp(arg, "-W", 2) == 0;
}

// The load file that the options after the save file will take: the first -T or -W with a
// name (a second one is refused when it is reached).
static const char* later_load_file(int argc, char** argv) {
    for (int argn = 2; argn < argc; argn++)
        if (is_load_option(argv[argn]) && argv[argn][2] != '\0')
            return argv[argn] + 2;
    return nullptr;
}

// The save file's name; the load file must not be that file, or the edited file would be
// replaced by the save meant to go beside it. Nothing is created until every option is read
// and the file is known to be none of the drives' (open_save_file).
static int take_save_file(const char* arg, int argc, char** argv) {
    if (savefilename == nullptr && arg[2] != '\0') {
        const char* load = loadfilename != nullptr ? loadfilename : later_load_file(argc, argv);
        if (load != nullptr && pc_same_file(arg + 2, load)) {
            printf("ERROR: the save file '%s' and the load file '%s' are the same file.\n",
                   escaped_text(arg + 2).c_str(), escaped_text(load).c_str());
            return 1;
        }
    }
    if (savefilename != nullptr || arg[2] == '\0')
        return invalid_option();
    savefilename = arg + 2;
    return 0;
}

// Before the examination: the save file must be a regular file or a new one, and no file a
// drive reads (its image, a segment, an extent, a backing file, the device itself), or the
// save would destroy what it saves. Then its temporary file is created beside it (the file of
// that name stays as it was until the save is complete). 0 when done, else the exit status.
static int open_save_file() {
    std::string refusal;
    if (!pc_save_file_allowed(savefilename, &refusal)) {
        printf(
            "ERROR: the save file '%s' is refused: %s; a save file is a regular file or a new "
            "one, never a file a drive is read from or a device.\n",
            escaped_text(savefilename).c_str(), escaped_text(refusal).c_str());
        return 1;
    }
    int err = begin_save_file();
    if (err != 0) {
        printf("ERROR: could not create '%s': %s\n", escaped_text(savefilename).c_str(),
               strerror(err));
        return 1;
    }
    return 0;
}

// The search's long options (--search, --search=deep, --from=LBA, --to=LBA): true when arg is
// one, with status 0 when accepted, else the exit status.
static bool take_search_option(const char* arg, search_request_s* request, bool* asked,
                               int* status) {
    *status = 0;
    if (strncmp(arg, "--", 2) != 0)
        return false;
    if (strcmp(arg, "--search") == 0 || strcmp(arg, "--search=deep") == 0) {
        if (*asked)
            *status = invalid_option();
        *asked = true;
        request->deep = strcmp(arg, "--search=deep") == 0;
        return true;
    }
    bool from = strncmp(arg, "--from=", 7) == 0, to = strncmp(arg, "--to=", 5) == 0;
    if (!from && !to)
        return false;
    const char* digits = arg + (from ? 7 : 5);
    char* end = nullptr;
    errno = 0;
    unsigned long long lba = strtoull(digits, &end, 10);
    std::optional<uint64_t>& bound = from ? request->from : request->to;
    if (!isdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' || errno != 0 || bound) {
        printf("ERROR: %s needs one decimal sector number (LBA).\n", from ? "--from" : "--to");
        *status = 1;
        return true;
    }
    bound = lba;
    return true;
}

// What the search cannot be asked with: it saves a proposal (-S) to be reviewed; comparing
// and writing it are later runs.
static int check_search_options(bool asked, const search_request_s& request) {
    if (!asked) {
        if (request.from || request.to) {
            printf("ERROR: --from and --to bound the deep search; give --search=deep too.\n");
            return 1;
        }
        return 0;
    }
    if ((request.from || request.to) && !request.deep) {
        printf("ERROR: --from and --to bound the deep search; give --search=deep too.\n");
        return 1;
    }
    if (request.from && request.to && *request.from > *request.to) {
        printf("ERROR: --from=%llu lies after --to=%llu.\n",
               static_cast<unsigned long long>(*request.from),
               static_cast<unsigned long long>(*request.to));
        return 1;
    }
    if (loadfile != nullptr || fixit) {
        printf(
            "ERROR: --search saves its proposal with -S; compare it (-T) and write it (-W) in a "
            "later run.\n");
        return 1;
    }
    return 0;
}

// One option; 0 when accepted, else the exit status.
static int take_option(const char* arg, int argc, char** argv) {
    if (same_ignoring_case(arg, "-T", 2))
        return take_load_file(arg);
    if (strncmp(arg, "-W", 2) == 0) {
        writeit = true_c;
        return take_load_file(arg);
    }
    if (strncmp(arg, "-w", 2) == 0) {
        printf("ERROR: \"-W\" option can't be lower-case.\n");
        return invalid_option();
    }
    if (same_ignoring_case(arg, "-S", 2))
        return take_save_file(arg, argc, argv);
    if (strncmp(arg, "-F", 2) == 0) {
        fixit = true_c;
        return take_save_file(arg, argc, argv);
    }
    if (equal_ignoring_case(arg, "-V")) {
        verbose = true_c;
        return 0;
    }
    if (equal_ignoring_case(arg, "-D")) {
        debugmode = true_c;
        return 0;
    }
    if (strcmp(arg, "--summary") == 0 && !summary_asked) {
        summary_asked = true_c;
        return 0;
    }
    return invalid_option();
}

// --json is not given with -W (its questions and their display need the terminal and the
// report) nor with --summary.
static int check_json_options(bool json) {
    if (!json)
        return 0;
    if (writeit) {
        printf(
            "ERROR: --json is not given with -W: the write-back's questions need the terminal "
            "and the report; compare with -T --json, write with -W alone.\n");
        return 1;
    }
    if (summary_asked) {
        printf("ERROR: --json is not given with --summary: each replaces the report.\n");
        return 1;
    }
    return 0;
}

// A run with --json that ends before the document: the report captured so far gives the
// error lines of a short document in its place.
static void end_json_on_fatal_exit(int code) {
    if (!pc_stdout_captured())
        return;
    std::string report = pc_end_stdout_capture();
    print_json_failure(stdout, report, code);
    fflush(stdout);
}

static int run_tabulynx(int argc, char** argv);

int tabulynx_main(int argc, char** argv) {
    // Asked before anything else: the version needs no machine, and prints nothing but itself.
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        print_version();
        return 0;
    }
    // --json: everything the run prints to standard output goes into a capture from here, and
    // the document replaces it; a run that ends on the way (an option refused, a drive that
    // cannot be examined) prints a short document with its error lines instead.
    bool json = false;
    for (int argn = 2; argn < argc; argn++) json = json || strcmp(argv[argn], "--json") == 0;
    if (json) {
        if (!pc_begin_stdout_capture()) {
            printf("ERROR: --json: no temporary file for the report: %s\n", strerror(errno));
            return 1;
        }
        fatal_exit_hook = end_json_on_fatal_exit;
    }
    int status = run_tabulynx(argc, argv);
    fatal_exit_hook = nullptr;
    if (pc_stdout_captured())
        print_json_failure(stdout, pc_end_stdout_capture(), status);
    return status;
}

static int run_tabulynx(int argc, char** argv) {
    if (!machine_start())
        fatal_exit(1);

    uint8_t dos_major, dos_minor;
    dos_get_version(&dos_major, &dos_minor);
    printf("Tabulynx v.%s - show/rd/wr partition table  (running DOS %02d.%02d)\n", version,
           dos_major, dos_minor);
    printf(
        "Reads the drive through the PC BIOS; writes only what you confirm, sector by sector.\n");

    if (argc > 1 && is_help_request(argv[1]))
        argc = 1;
    if (argc < 2) {
        print_usage();
        return 1;
    }

    unsigned int number;
    int16_t drive = NO_DRIVE_NUMBER;
    if (sscanf(argv[1], "%x", &number) == 1)
        drive = static_cast<int16_t>(number);

    search_request_s search;
    bool search_asked = false;
    bool json = false;
    for (int argn = 2; argn < argc; argn++) {
        int status = 0;
        if (strcmp(argv[argn], "--json") == 0) {
            json = true;
            continue;
        }
        if (!take_search_option(argv[argn], &search, &search_asked, &status))
            status = take_option(argv[argn], argc, argv);
        if (status != 0)
            return status;
        if (drive < 0x80) {
            printf("ERROR: Diskettes have no partition table.\n");
            return 1;
        }
    }

    int status = check_search_options(search_asked, search);
    if (status != 0)
        return status;
    status = check_json_options(json);
    if (status != 0)
        return status;
    search.progress = pc_stderr_is_terminal();
    if (savefilename != nullptr) {
        status = open_save_file();
        if (status != 0)
            return status;
    }

    examination_s exam;
    examine_drive(drive, session_options(), &exam, search_asked ? &search : nullptr);

    // An examination that ended before its save (a diskette's) leaves the old file as it was.
    end_save_file(false_c);
    int exit_code = run_failed ? 1 : 0;
    // --json: the report was printed into the capture; the document replaces it.
    if (json) {
        std::string report = pc_end_stdout_capture();
        json_files_s files;
        examine_options_s options = session_options();
        if (options.save.name != nullptr) {
            files.save_name = options.save.name;
            files.save_escaped = escaped_text(options.save.name);
            files.fixed = options.fix != 0;
        }
        files.load_name = options.load.name;
        print_json_report(stdout, drive, exam, report, files, exit_code);
    }
    end_examination(&exam);
    return exit_code;
}
