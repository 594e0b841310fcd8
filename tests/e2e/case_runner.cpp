// The end-to-end cases kept as folders (tests/e2e/cases/TOPIC/CASE/, or cases/CASE/): one run
// of a program of the build each, whose output, exit code and written files are compared with
// the files beside it. What a folder may hold is in case_folder.h; a folder holding a file it
// does not declare fails before anything runs.
//
// The files of `files` and `machine` are copied into the run's directory, a fresh temporary
// directory that is the program's working directory, then the steps of `images` make the
// images in it. In args, env, images and the expected files, @DIR@ stands for that directory's
// path. Of stdout, stderr, exit, after, same and absent, what is absent is not compared.
//
// The folders are found when the test program starts (TABULYNX_E2E_CASES names another root);
// the build relinks it when a case file comes, goes or changes, and CTest lists the cases
// again then.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "case_folder.h"
#include "harness.h"

namespace {

std::string cases_root() {
    const char* root = getenv("TABULYNX_E2E_CASES");
    return root && *root ? root : TABULYNX_SOURCE_DIR "/tests/e2e/cases";
}

const std::string MACHINES_DIR = TABULYNX_SOURCE_DIR "/tests/e2e/machines";

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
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

// The report from the GPT's first line ("GUID Partition Table (GPT), ...") to the end: the GPT,
// and what a save, comparison or write-back printed after it.
std::string gpt_part(const std::string& out) {
    size_t from = out.find("GUID Partition Table (GPT), ");
    if (from == std::string::npos)
        return "(no GPT report) " + out;
    return out.substr(from);
}

// Whether name is pattern with its @STAMP@ made the time stamp of an undo file's name
// (YYYYMMDD-HHMMSS).
bool matches_stamp(const std::string& pattern, const std::string& name) {
    const std::string stamp = "@STAMP@";
    size_t at = pattern.find(stamp);
    if (at == std::string::npos)
        return pattern == name;
    std::string head = pattern.substr(0, at), tail = pattern.substr(at + stamp.size());
    if (name.size() != head.size() + 15 + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    for (size_t i = 0; i < 15; i++) {
        char c = name[head.size() + i];
        if (i == 8 ? c != '-' : (c < '0' || c > '9'))
            return false;
    }
    return true;
}

// The text with the time stamp of every undo file's name (".undo-80-YYYYMMDD-HHMMSS") made
// @STAMP@, for comparing with an expected file that has @STAMP@ there.
std::string mask_stamps(const std::string& text) {
    static const std::regex stamp("(\\.undo-[0-9A-F]{2}-)[0-9]{8}-[0-9]{6}");
    return std::regex_replace(text, stamp, "$1@STAMP@");
}

// The actual text as it is compared with the expected one.
std::string as_compared(const std::string& actual, const std::string& expected) {
    return expected.find("@STAMP@") != std::string::npos ? mask_stamps(actual) : actual;
}

class Case : public testing::TestWithParam<std::string> {
   protected:
    std::string source(const std::string& name) const {
        return cases_root() + "/" + GetParam() + "/" + name;
    }
    bool has(const std::string& name) const { return e2e::file_exists(source(name)); }
    // A file of the case with @DIR@ made the run's directory.
    std::string expected(const std::string& name) const {
        return replace_all(e2e::read_file(source(name)), "@DIR@", dir_.path());
    }
    // Runs a tool of an images step in the run's directory; empty: it succeeded.
    std::string run_tool(const std::string& tool, const std::vector<std::string>& args,
                         const std::string& input) const {
        e2e::run_options o;
        o.cwd = dir_.path();
        o.input = input;
        e2e::run_result r = e2e::run_program(tool, args, o);
        if (r.code == 0 && !r.timed_out)
            return "";
        return tool + " exit " + std::to_string(r.code) + ":\n" + r.out + r.err;
    }
    // Makes the images, step by step (the steps were checked by plan_case).
    void make_images();

    e2e::temp_dir dir_;
};

void Case::make_images() {
    for (const std::string& line : e2e::lines_of(has("images") ? expected("images") : "")) {
        std::vector<std::string> w = words_of(line);
        const std::string name = w.at(0), what = w.at(1), path = dir_.file(name);
        if (what == "fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << name;
        } else if (what == "symlink") {
            ASSERT_EQ(symlink(w.at(2).c_str(), path.c_str()), 0) << name;
        } else if (what == "sgdisk" || what == "sfdisk") {
            std::string tool = what == "sgdisk" ? SGDISK_BIN : SFDISK_BIN;
            if (tool.empty())
                GTEST_SKIP() << what << " is not installed (tools/install-deps installs it)";
            std::vector<std::string> args;
            std::string input;
            if (what == "sgdisk") {
                args.assign(w.begin() + 2, w.end());
                args.push_back(name);
            } else {
                args = {"--quiet", name};
                input = expected(w.at(2));
            }
            std::string failed = run_tool(tool, args, input);
            ASSERT_EQ(failed, "") << "images: " << line;
        } else if (what == "zero") {
            uint64_t lba = std::stoull(w.at(2)), count = w.size() > 3 ? std::stoull(w[3]) : 1;
            ASSERT_TRUE(e2e::file_exists(path)) << "images: " << line;
            for (uint64_t i = 0; i < count; i++)
                e2e::put_sector(path, lba + i, std::vector<uint8_t>(512, 0));
        } else if (what == "copy") {
            ASSERT_TRUE(e2e::file_exists(dir_.file(w.at(2)))) << "images: " << line;
            std::string failed = run_tool("/bin/cp", {"--sparse=always", w[2], name}, "");
            ASSERT_EQ(failed, "") << "images: " << line;
        } else {
            e2e::make_image(path, std::stoull(what),
                            w.size() > 2 ? static_cast<uint32_t>(std::stoul(w[2])) : 512);
        }
    }
}

TEST_P(Case, RunsAsExpected) {
    e2e::case_plan plan = e2e::plan_case(cases_root(), GetParam(), MACHINES_DIR);
    std::string problems;
    for (const std::string& p : plan.problems) problems += "\n  " + p;
    ASSERT_TRUE(plan.problems.empty()) << "case folder " << GetParam() << ":" << problems;
    for (const e2e::case_copy& c : plan.copies)
        e2e::write_file(dir_.file(c.to), e2e::read_file(c.from));
    make_images();
    if (HasFatalFailure() || IsSkipped())
        return;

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
    ASSERT_TRUE(part == "" || part == "geometry" || part == "gpt") << "stdout_part: " << part;
    if (has("stdout")) {
        std::string want = expected("stdout");
        EXPECT_EQ(as_compared(part == "geometry" ? geometry_part(r.out, r.code)
                              : part == "gpt"    ? gpt_part(r.out)
                                                 : r.out,
                              want),
                  want);
    }
    if (has("stderr")) {
        std::string want = expected("stderr");
        EXPECT_EQ(as_compared(r.err, want), want);
    }
    // An after/ name with @STAMP@ stands for the one file of the run's directory that has a
    // time stamp there (an undo file).
    std::vector<std::string> left = e2e::entries_of(dir_.path(), false);
    for (const std::string& name : e2e::entries_of(source("after"), false)) {
        std::vector<std::string> found;
        for (const std::string& file : left)
            if (matches_stamp(name, file))
                found.push_back(file);
        if (name.find("@STAMP@") != std::string::npos && found.size() != 1) {
            ADD_FAILURE() << name << ": " << found.size() << " files match";
            continue;
        }
        std::string file = found.empty() ? name : found[0], want = expected("after/" + name);
        EXPECT_EQ(as_compared(e2e::read_file(dir_.file(file)), want), want) << file;
    }
    for (const std::string& line : e2e::lines_of(has("same") ? expected("same") : "")) {
        std::vector<std::string> w = words_of(line);
        EXPECT_TRUE(e2e::file_exists(dir_.file(w.at(0))) && e2e::file_exists(dir_.file(w.at(1))) &&
                    e2e::same_contents(dir_.file(w[0]), dir_.file(w[1])))
            << "same: " << line;
    }
    for (const std::string& name : e2e::lines_of(has("absent") ? expected("absent") : ""))
        EXPECT_FALSE(e2e::file_exists(dir_.file(name))) << name;
}

std::string case_name(const testing::TestParamInfo<std::string>& info) {
    return e2e::case_test_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Folders, Case, testing::ValuesIn(e2e::find_cases(cases_root())),
                         case_name);

}  // namespace
