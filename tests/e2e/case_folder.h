// The end-to-end cases kept as folders: finding them, and reading one folder into the plan of
// its run, refusing any file the folder does not declare.
//
// The cases live under one root (tests/e2e/cases): a folder holding files is a case; a folder
// holding only folders is a topic, whose every folder is a case (TOPIC/CASE). A case's test
// name is TOPIC_CASE (or CASE for a case directly under the root), letters, digits and
// underscores only.
//
// A case folder holds only these control files, the folder after/ and the files it declares:
//   args          the arguments, one a line (empty or absent: none)
//   stdin         the keys typed, byte for byte (absent: none, at once end of file)
//   env           NAME=VALUE lines added to the environment (besides PATH and LANG=C)
//   files         the case's own files copied into the run's directory, one name a line
//   machine       shared machine files copied into the run's directory, one a line:
//                 "SHARED [NAME]", the file SHARED of the machines folder (tests/e2e/machines)
//                 under the name NAME (absent: SHARED)
//   images        the images to make before the run, one step a line, in order:
//                   NAME SECTORS [BYTES]  a sparse image of so many sectors of 512 (or BYTES)
//                                         bytes, all zeros
//                   NAME fifo             a named pipe
//                   NAME symlink TARGET   a symbolic link
//                   NAME sgdisk ARG...    sgdisk ARG... NAME, on an image made before
//                   NAME sfdisk SCRIPT    sfdisk NAME, the declared file SCRIPT its input
//                   NAME zero LBA [COUNT] COUNT (1) sectors of 512 bytes from LBA made zeros
//                   NAME copy FROM        NAME made a copy of the file FROM
//                 The tools run in the run's directory, without a shell; their arguments may
//                 name no path (no '/', "..", nor @DIR@) and every NAME is a plain file name,
//                 so a step reaches nothing outside the run's directory.
//   program       the program run: tabulynx (absent: tabulynx), tabulynx-map or ask_probe
//   merge_stderr  present: standard error goes to the same pipe as standard output
//   stdout        the expected standard output
//   stdout_part   "geometry": only the geometry report is compared with stdout, from the
//                 drive line to the sectors-per-cylinder line (to the end in a run that ends
//                 with another code than 0); "gpt": from the GPT report's first line
//                 ("GUID Partition Table (GPT), ...") to the end
//   stderr        the expected standard error
//   exit          the expected exit code
//   after/NAME    the contents the file NAME must have after the run; @STAMP@ in NAME stands
//                 for the time stamp of an undo file's name (YYYYMMDD-HHMMSS), and exactly one
//                 file must match
// Where an expected stdout, stderr or after/ file holds @STAMP@, every undo file's time stamp
// in what the run left (".undo-80-20270103-184500") is compared as @STAMP@.
//   same          "NAME OTHER" lines: the files NAME and OTHER of the run's directory must hold
//                 the same bytes after the run (holes counting as zeros; for images)
//   absent        the files that must not be there after the run, one a line
// Every file of `files` and `machine` must be named somewhere in args, env, images or another
// copied file: a file that nothing names is a left-over, and refused as one.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// One file copied into the run's directory.
struct case_copy {
    std::string from;  // its path in the source tree
    std::string to;    // its name in the run's directory
};

struct case_plan {
    std::vector<case_copy> copies;
    std::vector<std::string> problems;  // empty: the folder is well formed
};

// The cases under root, as paths relative to it ("geometry/hidden_last_cylinder", or "name"
// for a case directly under root), sorted; a folder name that cannot make a test name is
// listed all the same, and its case's plan refuses it.
std::vector<std::string> find_cases(const std::string& root);

// The test name of a case: its relative path with '/' made '_'.
std::string case_test_name(const std::string& relative);

// Reads the folder of a case (root/relative) into its plan; machines is the folder of the
// shared machine files.
case_plan plan_case(const std::string& root, const std::string& relative,
                    const std::string& machines);

// The files (or folders) directly in dir, sorted.
std::vector<std::string> entries_of(const std::string& dir, bool directories);

}  // namespace e2e
