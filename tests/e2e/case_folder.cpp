/*
 * Turns one case folder into a list of files to copy and a list of problems, and touches nothing
 * on disk but to read it. Folders are listed with entries_of, control files are read as lines, and
 * each line is checked against the fixed forms its file allows. Checking goes on after a fault, so
 * one call reports several. The names accepted from `files` are gathered first, because the checks
 * on stray files, machine names and images steps depend on them.
 */
#include "case_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "harness.h"

namespace e2e {

namespace {

// A name listed here is accepted without being declared, and can't be declared in `files`. The
// folder after/ is not here, so plan_case tests for it by name.
const std::set<std::string> CONTROL_FILES = {
    "args",         "stdin",  "env",         "files",  "machine", "images", "program",
    "merge_stderr", "stdout", "stdout_part", "stderr", "exit",    "same",   "absent"};

// stat follows symbolic links, so a link to a folder counts as one; a path that can't be read
// gives false.
bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The test for empty is needed because all_of is true of an empty range.
bool valid_test_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// A name of a file in the run's directory itself.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Splits at runs of white space, so a blank line gives no words and callers must check the size
// before indexing.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// An absent control file reads like an empty one, which lets plan_case loop over optional files
// without testing for them.
std::string text_of(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    return file_exists(path) ? read_file(path) : "";
}

// The problems of one images line; declared: the case's own files.
void check_image_step(const std::string& line, const std::set<std::string>& declared,
                      std::vector<std::string>& problems) {
    std::vector<std::string> w = words_of(line);
    auto bad = [&](const std::string& why) { problems.push_back("images: " + line + ": " + why); };
    // Both early returns matter: w[0] and w[1] are read below, and every step form starts with a
    // plain NAME.
    if (w.size() < 2)
        return bad("a name and what to make");
    if (!plain_name(w[0]))
        return bad("the name must be a file name of the run's directory");
    const std::string& what = w[1];
    // Digits only: "2048" passes, while "-1", "0x10" and "" do not.
    auto number = [](const std::string& s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A number in second place is itself the step: "disk.img 100" makes an image of 100 sectors.
    if (number(what)) {
        if (w.size() > 3 || (w.size() == 3 && !number(w[2])))
            bad("NAME SECTORS [BYTES]");
    } else if (what == "fifo") {
        if (w.size() != 2)
            bad("NAME fifo");
    } else if (what == "symlink") {
        if (w.size() != 3)
            bad("NAME symlink TARGET");
    } else if (what == "sgdisk") {
        if (w.size() < 3)
            bad("NAME sgdisk ARG...");
        // '@' is refused because this check sees the line before @DIR@ is replaced:
        // "--backup=@DIR@x" holds no '/' yet, but would become a path outside the run's directory.
        for (size_t i = 2; i < w.size(); i++)
            if (w[i].find_first_of("/@") != std::string::npos ||
                w[i].find("..") != std::string::npos)
                bad("a tool's argument may name no path: " + w[i]);
    } else if (what == "sfdisk") {
        if (w.size() != 3 || !declared.count(w[2]))
            bad("NAME sfdisk SCRIPT, SCRIPT a file the case declares in files");
    } else if (what == "zero") {
        if (w.size() < 3 || w.size() > 4 || !number(w[2]) || (w.size() == 4 && !number(w[3])))
            bad("NAME zero LBA [COUNT]");
    } else if (what == "copy") {
        if (w.size() != 3 || !plain_name(w[2]))
            bad("NAME copy FROM, FROM a file of the run's directory");
    } else {
        bad("unknown step '" + what + "'");
    }
}

}  // namespace

// A folder that can't be opened gives an empty list, so a case without after/ needs no special
// handling. With directories false, whatever is not a folder is listed, not just regular files.
std::vector<std::string> entries_of(const std::string& dir, bool directories) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            struct stat st;
            // stat also fails on a dangling link, which is then left out of both kinds of listing.
            if (name == "." || name == ".." || stat((dir + "/" + name).c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode) == directories)
                names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the cases and problems in the same order on every
    // machine.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> find_cases(const std::string& root) {
    std::vector<std::string> cases;
    for (const std::string& top : entries_of(root, true)) {
        std::string path = root + "/" + top;
        // One file is enough to make the folder a case, and its subfolders are then not searched;
        // otherwise its after/ would be taken for a case.
        if (!entries_of(path, false).empty()) {
            cases.push_back(top);  // a case directly under the root
            continue;
        }
        for (const std::string& c : entries_of(path, true)) cases.push_back(top + "/" + c);
    }
    return cases;
}

std::string case_test_name(const std::string& relative) {
    std::string name = relative;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

case_plan plan_case(const std::string& root, const std::string& relative,
                    const std::string& machines) {
    case_plan plan;
    std::vector<std::string>& problems = plan.problems;
    const std::string folder = root + "/" + relative;
    {
        // Each part is checked by itself, as '/' is no valid character: "topic/bad-name" gives one
        // problem, for "bad-name".
        std::istringstream parts(relative);
        for (std::string part; std::getline(parts, part, '/');)
            if (!valid_test_name(part))
                problems.push_back("folder name '" + part +
                                   "': letters, digits and underscores only");
    }
    for (const std::string& sub : entries_of(folder, true))
        if (sub != "after")
            problems.push_back("unknown folder '" + sub + "' (only after/ is known)");
    for (const std::string& name : entries_of(folder + "/after", true))
        problems.push_back("after/" + name + ": a folder (after/ holds files)");

    // declared holds the accepted names from `files`; destinations also takes those from
    // `machine`, so that no two copies land on the same name in the run's directory.
    std::set<std::string> declared, destinations;
    // The insert comes last in the chain, so a refused name never enters declared.
    for (const std::string& name : lines_of(text_of(folder, "files"))) {
        if (!plain_name(name) || CONTROL_FILES.count(name) || name == "after")
            problems.push_back("files: '" + name + "' cannot be a case's own file");
        else if (!file_exists(folder + "/" + name) || is_directory(folder + "/" + name))
            problems.push_back("files: '" + name + "' is not in the folder");
        else if (!declared.insert(name).second)
            problems.push_back("files: '" + name + "' is listed twice");
        else {
            plan.copies.push_back({folder + "/" + name, name});
            destinations.insert(name);
        }
    }
    for (const std::string& name : entries_of(folder, false))
        if (!CONTROL_FILES.count(name) && !declared.count(name))
            problems.push_back("unknown file '" + name +
                               "': neither a control file nor declared in files");

    for (const std::string& line : lines_of(text_of(folder, "machine"))) {
        std::vector<std::string> w = words_of(line);
        // With a single word, w.back() is w[0] and the file keeps its name; "hd_only.toml m.toml"
        // copies it as m.toml.
        if (w.empty() || w.size() > 2 || !plain_name(w[0]) || !plain_name(w.back())) {
            problems.push_back("machine: " + line + ": SHARED [NAME], both file names");
            continue;
        }
        std::string from = machines + "/" + w[0];
        if (!file_exists(from) || is_directory(from)) {
            problems.push_back("machine: no shared machine file '" + w[0] + "' in " + machines);
            continue;
        }
        if (!destinations.insert(w.back()).second) {
            problems.push_back("machine: '" + w.back() + "' is copied twice");
            continue;
        }
        plan.copies.push_back({from, w.back()});
    }

    for (const std::string& line : lines_of(text_of(folder, "images")))
        check_image_step(line, declared, problems);
    for (const std::string& line : lines_of(text_of(folder, "same")))
        if (words_of(line).size() != 2)
            problems.push_back("same: " + line + ": NAME OTHER");

    // Every copied file must be named by the run: its arguments, environment, images, or
    // another copied file (a machine file naming a saved file or an image).
    std::string naming =
        text_of(folder, "args") + text_of(folder, "env") + text_of(folder, "images");
    // A plain substring search, so "@DIR@/x.txt" in args names x.txt. A file's mention of itself
    // does not count, and the others are read from their source, since nothing has been copied
    // yet.
    for (const case_copy& c : plan.copies) {
        bool named = naming.find(c.to) != std::string::npos;
        for (const case_copy& other : plan.copies)
            if (!named && other.to != c.to)
                named = read_file(other.from).find(c.to) != std::string::npos;
        if (!named)
            problems.push_back("'" + c.to +
                               "' is copied but nothing names it (args, env, images or another "
                               "copied file): a left-over?");
    }
    return plan;
}

}  // namespace e2e
