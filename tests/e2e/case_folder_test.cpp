// The case folders' own rules: a folder is read strictly, so that a misspelt control file or a
// left-over file fails the case instead of being copied and checking nothing. Each fault is
// planted in a copy of a real case; the last test runs the case runner itself (this test
// program, on a root of cases of its own) and checks that a planted file fails the run.
#include "case_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string CASES = TABULYNX_SOURCE_DIR "/tests/e2e/cases";
const std::string MACHINES = TABULYNX_SOURCE_DIR "/tests/e2e/machines";
// A case with a file of its own, a shared machine file, an images step and an after/ file.
const std::string MODEL = "cmdline/same_file_through_a_symlink";

class CaseFolders : public testing::Test {
   protected:
    void SetUp() override {
        root_ = dir_.path() + "/cases";
        folder_ = root_ + "/topic/model";
        ASSERT_EQ(
            e2e::quiet_shell("rm -rf '" + root_ + "' && mkdir -p '" + root_ + "/topic' && cp -r '" +
                             CASES + "/" + MODEL + "' '" + folder_ + "'"),
            0);
    }
    std::vector<std::string> problems() const {
        return e2e::plan_case(root_, "topic/model", MACHINES).problems;
    }
    void add(const std::string& name, const std::string& text) const {
        e2e::write_file(
            folder_ + "/" + name,
            (e2e::file_exists(folder_ + "/" + name) ? e2e::read_file(folder_ + "/" + name) : "") +
                text);
    }

    e2e::temp_dir dir_;
    std::string root_, folder_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

TEST_F(CaseFolders, TheModelCaseIsWellFormedAndCopiesItsFiles) {
    e2e::case_plan plan = e2e::plan_case(root_, "topic/model", MACHINES);
    EXPECT_EQ(joined(plan.problems), "");
    ASSERT_EQ(plan.copies.size(), 2u);
    EXPECT_EQ(plan.copies[0].to, "x.txt");
    EXPECT_EQ(plan.copies[0].from, folder_ + "/x.txt");
    EXPECT_EQ(plan.copies[1].to, "m.toml");
    EXPECT_EQ(plan.copies[1].from, MACHINES + "/hd_only.toml");
}

TEST_F(CaseFolders, EachPlantedFaultIsRefusedByName) {
    const struct {
        const char* file;
        const char* text;
        const char* problem;  // a part of the one problem it must give
    } faults[] = {
        {"stdot", "Drive #80H\n", "unknown file 'stdot'"},
        {"notes.txt", "kept by mistake\n", "unknown file 'notes.txt'"},
        {"files", "gone.txt\n", "files: 'gone.txt' is not in the folder"},
        {"files", "x.txt\n", "files: 'x.txt' is listed twice"},
        {"files", "stdout\n", "files: 'stdout' cannot be a case's own file"},
        {"machine", "no_such_machine.toml\n", "no shared machine file 'no_such_machine.toml'"},
        {"machine", "hd_and_diskette.toml m.toml\n", "'m.toml' is copied twice"},
        {"machine", "../hd_only.toml\n", "SHARED [NAME], both file names"},
        {"machine", "hd_and_diskette.toml\n",
         "'hd_and_diskette.toml' is copied but nothing names it"},
        {"images", "disk.img sgdisk -o --backup=/etc/x\n", "may name no path: --backup=/etc/x"},
        {"images", "disk.img sgdisk -o --backup=@DIR@x\n", "may name no path"},
        {"images", "disk.img sgdisk -o ../x\n", "may name no path: ../x"},
        {"images", "../disk.img 100\n", "the name must be a file name"},
        {"images", "disk.img sfdisk layout.txt\n", "SCRIPT a file the case declares"},
        {"images", "disk.img bash -c true\n", "unknown step 'bash'"},
        {"images", "disk.img zero x\n", "NAME zero LBA [COUNT]"},
        {"same", "disk.img\n", "same: disk.img: NAME OTHER"},
        {"after/sub/x", "", "after/sub: a folder"},
        {"old/x", "", "unknown folder 'old'"},
    };
    for (const auto& f : faults) {
        SetUp();  // a fresh copy for each fault
        std::string file = f.file;
        if (file.find('/') != std::string::npos) {
            ASSERT_EQ(e2e::quiet_shell("mkdir -p '" + folder_ + "/" +
                                       file.substr(0, file.rfind('/')) + "'"),
                      0);
        }
        add(file, f.text);
        std::vector<std::string> p = problems();
        ASSERT_EQ(p.size(), 1u) << f.file << " " << f.text << joined(p);
        EXPECT_NE(p[0].find(f.problem), std::string::npos) << p[0];
    }
}

TEST_F(CaseFolders, TopicsHoldCasesAndNamesMustMakeTestNames) {
    ASSERT_EQ(
        e2e::quiet_shell("mkdir -p '" + root_ + "/flat' '" + root_ + "/topic/bad-name' && " +
                         "touch '" + root_ + "/flat/args' '" + root_ + "/topic/bad-name/args'"),
        0);
    std::vector<std::string> cases = e2e::find_cases(root_);
    EXPECT_EQ(joined(cases), "flat\ntopic/bad-name\ntopic/model\n");
    EXPECT_EQ(e2e::case_test_name("topic/model"), "topic_model");
    EXPECT_EQ(e2e::case_test_name("flat"), "flat");
    EXPECT_EQ(joined(e2e::plan_case(root_, "flat", MACHINES).problems), "");
    EXPECT_NE(joined(e2e::plan_case(root_, "topic/bad-name", MACHINES).problems)
                  .find("folder name 'bad-name'"),
              std::string::npos);
}

// The runner: the model case passes on its own root, and fails once a file it does not
// declare lies beside it, naming the file.
TEST_F(CaseFolders, TheRunnerFailsOnAnUnknownFile) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    e2e::run_options o;
    o.env["TABULYNX_E2E_CASES"] = root_;
    o.timeout_seconds = 60;
    const std::vector<std::string> args = {"--gtest_filter=Folders/Case.*"};

    e2e::run_result clean = e2e::run_program(self, args, o);
    EXPECT_EQ(clean.code, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("[  PASSED  ] 1 test."), std::string::npos) << clean.out;

    add("stdot", "Drive #80H\n");
    e2e::run_result planted = e2e::run_program(self, args, o);
    EXPECT_NE(planted.code, 0) << planted.out;
    EXPECT_NE(planted.out.find("unknown file 'stdot'"), std::string::npos) << planted.out;
    EXPECT_NE(planted.out.find("[  FAILED  ] Folders/Case.RunsAsExpected/topic_model"),
              std::string::npos)
        << planted.out;
}

}  // namespace
