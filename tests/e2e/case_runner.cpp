// The end-to-end cases kept as folders (tests/e2e/cases/NAME/): one run of a program of the
// build each, whose output, exit code and written files are compared with the files beside it.
//
// A case folder, named with letters, digits and underscores only (it is the test's name), holds:
//   args          the arguments, one a line (empty or absent: none)
//   stdin         the keys typed, byte for byte (absent: none, at once end of file)
//   env           NAME=VALUE lines added to the environment (besides PATH and LANG=C)
//   images        the images to make before the run, one a line: "NAME SECTORS [BYTES]" (a
//                 sparse image of so many sectors of 512 or BYTES bytes, all zeros), "NAME
//                 fifo" (a named pipe) or "NAME symlink TARGET" (a symbolic link)
//   program       the program run: tabulynx (absent: tabulynx), tabulynx-map or ask_probe
//   merge_stderr  present: standard error goes to the same pipe as standard output
//   stdout        the expected standard output
//   stdout_part   "geometry": only the geometry report is compared with stdout, from the
//                 drive line to the sectors-per-cylinder line (to the end in a run that ends
//                 with another code than 0)
//   stderr        the expected standard error
//   exit          the expected exit code
//   after/NAME    the contents the file NAME must have after the run
//   absent        the files that must not be there after the run, one a line
// Every other file (machine files, saved partition files) is copied into the run's directory,
// a fresh temporary directory that is the program's working directory. In args, env and the
// expected files, @DIR@ stands for that directory's path. Of stdout, stderr, exit and after,
// what is absent is not compared.
//
// The folders are found when the test program starts; the build relinks it when a case file
// comes, goes or changes, and CTest lists the cases again then.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string CASES_DIR = TABULYNX_SOURCE_DIR "/tests/e2e/cases";

// The files of a case folder that describe the run rather than being copied into it.
const std::set<std::string> CONTROL_FILES = {"args",    "stdin",        "env",    "images",
                                             "program", "merge_stderr", "stdout", "stdout_part",
                                             "stderr",  "exit",         "after",  "absent"};

std::vector<std::string> entries_of(const std::string& dir, bool directories) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            struct stat st;
            if (name == "." || name == ".." || stat((dir + "/" + name).c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode) == directories)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The report from the drive line on: up to the sectors-per-cylinder line when the run goes
// on to the tables, else everything to the end.
std::string geometry_part(const std::string& out, int code) {
    size_t from = out.find("Drive #");
    if (from == std::string::npos)
        return "(no drive line) " + out;
    if (code != 0)
        return out.substr(from);
    const std::string last = " sectors per cylinder\n\n";
    size_t to = out.find(last, from);
    if (to == std::string::npos)
        return out.substr(from);
    return out.substr(from, to + last.size() - from);
}

class Case : public testing::TestWithParam<std::string> {
   protected:
    std::string source(const std::string& name) const {
        return CASES_DIR + "/" + GetParam() + "/" + name;
    }
    bool has(const std::string& name) const { return e2e::file_exists(source(name)); }
    // A file of the case with @DIR@ made the run's directory.
    std::string expected(const std::string& name) const {
        return replace_all(e2e::read_file(source(name)), "@DIR@", dir_.path());
    }

    e2e::temp_dir dir_;
};

TEST_P(Case, RunsAsExpected) {
    const std::string folder = CASES_DIR + "/" + GetParam();
    for (const std::string& name : entries_of(folder, false))
        if (!CONTROL_FILES.count(name))
            e2e::write_file(dir_.file(name), e2e::read_file(folder + "/" + name));
    for (const std::string& line : e2e::lines_of(has("images") ? expected("images") : "")) {
        size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << "images: " << line;
        std::string name = line.substr(0, blank), what = line.substr(blank + 1);
        if (what == "fifo")
            ASSERT_EQ(mkfifo(dir_.file(name).c_str(), 0600), 0) << name;
        else if (what.compare(0, 8, "symlink ") == 0)
            ASSERT_EQ(symlink(what.substr(8).c_str(), dir_.file(name).c_str()), 0) << name;
        else
            e2e::make_image(dir_.file(name), std::stoull(what),
                            what.find(' ') == std::string::npos
                                ? 512
                                : static_cast<uint32_t>(std::stoul(what.substr(what.find(' ')))));
    }

    e2e::run_options options;
    options.cwd = dir_.path();
    for (const std::string& line : e2e::lines_of(has("env") ? expected("env") : "")) {
        size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << "env: " << line;
        options.env[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (has("stdin"))
        options.input = e2e::read_file(source("stdin"));
    options.merge_stderr = has("merge_stderr");
    std::vector<std::string> args = e2e::lines_of(has("args") ? expected("args") : "");
    std::string program = has("program") ? e2e::lines_of(expected("program")).at(0) : "tabulynx";
    std::string binary = program == "tabulynx"       ? TABULYNX_BIN
                         : program == "tabulynx-map" ? TABULYNX_MAP_BIN
                         : program == "ask_probe"    ? ASK_PROBE_BIN
                                                     : "";
    ASSERT_NE(binary, "") << "program: " << program;
    if (program == "tabulynx-map")
        options.timeout_seconds = 60;  // a long chain drawn in a sanitizer build

    e2e::run_result r = e2e::run_program(binary, args, options);
    EXPECT_FALSE(r.timed_out);
    if (has("exit")) {
        EXPECT_EQ(r.code, std::stoi(expected("exit")));
    }
    std::string part = has("stdout_part") ? e2e::lines_of(expected("stdout_part")).at(0) : "";
    ASSERT_TRUE(part == "" || part == "geometry") << "stdout_part: " << part;
    if (has("stdout")) {
        EXPECT_EQ(part == "geometry" ? geometry_part(r.out, r.code) : r.out, expected("stdout"));
    }
    if (has("stderr")) {
        EXPECT_EQ(r.err, expected("stderr"));
    }
    for (const std::string& name : entries_of(source("after"), false))
        EXPECT_EQ(e2e::read_file(dir_.file(name)), expected("after/" + name)) << name;
    for (const std::string& name : e2e::lines_of(has("absent") ? expected("absent") : ""))
        EXPECT_FALSE(e2e::file_exists(dir_.file(name))) << name;
}

std::string case_name(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(Folders, Case, testing::ValuesIn(entries_of(CASES_DIR, true)), case_name);

}  // namespace
