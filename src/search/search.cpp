// The search's order (surviving structures, the quick scan, the deep scan, the resolution,
// the proposal), its report, and the proposal saved as a partition data file.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pdfile/pdfile.h"
#include "search/internal.h"

using namespace search;

// Runs the search stages in a fixed order over one heap-allocated state_s, then turns the result
// into text: a report for the reader and a partition data file for a later load. Every stage gets
// the same state, so what the survivors and scans leave there is what resolve and build_proposal
// work from. The two output functions only read the finished result. It owns a sector list, so
// end_search comes after the last of them.
void run_search(const geometry_s& geometry, int16_t drive, const search_request_s& request,
                search_result_s* result) {
    std::unique_ptr<state_s> s(new state_s());
    open_drive(&s->d, geometry, drive);
    read_survivors(s.get());
    quick_scan(s.get());
    if (request.deep)
        deep_scan(s.get(), request);
    resolve(s.get(), result);
    build_proposal(s.get(), result);
    // Notes and counters are copied last, so that whatever the later stages add to the state is
    // included.
    result->notes = s->notes;
    result->sectors_read = s->d.sectors_read;
    result->read_calls = s->d.read_calls;
    result->read_errors = s->d.bad.size();
    result->spots = s->spots.size();
}

static const char* role_name(search_role role) {
    switch (role) {
        case search_role::primary:
            return "primary";
        case search_role::extended:
            return "extended";
        case search_role::logical:
            return "logical";
        case search_role::gpt_partition:
            return "GPT";
    }
    // The switch has no default, so a compiler can warn of a role left out; this return serves a
    // value outside the enum.
    return "?";
}

void print_search_report(FILE* out, const geometry_s& geometry, const search_result_s& result) {
    uint32_t sb = drive_sector_bytes(geometry);
    fprintf(out, "\nSearch for lost partitions\n");
    for (const std::string& note : result.notes) fprintf(out, "  %s\n", note.c_str());
    // gpt_restored is tested first: with gpt_disk set as well, a restored GPT would otherwise be
    // reported as made anew.
    fprintf(out, "Proposal (%s):\n",
            result.gpt_restored ? "the GPT restored"
            : result.gpt_disk   ? "a GPT made anew"
                                : "MBR, and the logical drives in their chain");
    if (result.proposed.empty()) {
        fprintf(out, "  (no partition found)\n");
    } else {
        fprintf(out, "  %-2s %-8s %12s %12s %11s %-5s %s\n", "Nr", "Role", "Start LBA", "End LBA",
                "Size", "Type", "Holds");
        int n = 0;
        for (const search_candidate_s& c : result.proposed) {
            std::string type = result.gpt_disk ? "GPT" : format("%02Xh", c.mbr_type);
            // The end is inclusive: a start of 2048 with 204800 sectors prints 206847.
            fprintf(out, "  %2d %-8s %12llu %12llu %11s %-5s %s\n", ++n, role_name(c.role),
                    static_cast<unsigned long long>(c.start),
                    static_cast<unsigned long long>(c.start + c.sectors - 1),
                    size_text(c.sectors, sb).c_str(), type.c_str(),
                    c.name.empty() ? "?" : c.name.c_str());
            fprintf(out, "       evidence: %s\n", c.evidence.c_str());
            fprintf(out, "       size from: %s\n", c.size_source.c_str());
        }
    }
    if (!result.left_out.empty()) {
        fprintf(out, "Left out:\n");
        // An extent here can be 0, as for a GPT entry whose last LBA lies below its first; the end
        // is then printed equal to the start instead of one below it.
        for (const search_candidate_s& c : result.left_out)
            fprintf(out, "  %s at LBAs %llu-%llu (%s): %s\n       evidence: %s\n",
                    c.name.empty() ? "?" : c.name.c_str(), static_cast<unsigned long long>(c.start),
                    static_cast<unsigned long long>(c.start + (c.sectors ? c.sectors - 1 : 0)),
                    size_text(c.sectors, sb).c_str(), c.left_out.c_str(), c.evidence.c_str());
    }
    fprintf(out, "The search read %llu sectors (%s) in %llu calls, at %llu spots",
            static_cast<unsigned long long>(result.sectors_read),
            size_text(result.sectors_read, sb).c_str(),
            static_cast<unsigned long long>(result.read_calls),
            static_cast<unsigned long long>(result.spots));
    if (result.read_errors > 0)
        fprintf(out, "; %llu sector%s could not be read and %s passed over",
                static_cast<unsigned long long>(result.read_errors),
                result.read_errors == 1 ? "" : "s", result.read_errors == 1 ? "was" : "were");
    fprintf(out, ".\n");
    if (result.nothing_lost)
        fprintf(out, "Good: the drive's tables already hold this proposal; nothing is lost.\n");
}

// The plain data file goes to a temporary file first and is then copied line by line, because the
// commentary has to be slipped in between blocks that write_partition_file writes in one go. The
// caller keeps ownership of out.
int write_search_proposal(FILE* out, const geometry_s& geometry, int16_t drive,
                          const search_result_s& result) {
    FILE* tmp = tmpfile();
    // A failure that leaves errno at 0 still has to give a nonzero result, hence the -1.
    if (tmp == nullptr)
        return errno != 0 ? errno : -1;
    int rc = write_partition_file(tmp, geometry, result.start_of_first_extended, drive,
                                  result.sectors, false_c, &result.gpt);
    // Nothing has reached out yet, so a failure here leaves it untouched.
    if (rc != 0) {
        fclose(tmp);
        return rc;
    }
    // A stream must be repositioned between writing and reading; rewind also flushes what was
    // written.
    rewind(tmp);
    // The commentary goes before each sector's block, where the reader passes over it.
    char line[512];
    bool first_block = true;
    while (fgets(line, sizeof line, tmp) != nullptr) {
        if (strncmp(line, "sector=", 7) == 0) {
            // The number starts after the seven characters of "sector=", and strtoull stops at the
            // first character that is no digit.
            unsigned long long lba = strtoull(line + 7, nullptr, 10);
            if (first_block) {
                fprintf(
                    out,
                    "; The proposal of tabulynx --search: review it (-T) before -W writes it.\n");
                first_block = false;
            }
            // Commentary is matched by LBA, not by position, so a block without any is copied as
            // it is.
            for (const auto& c : result.commentary)
                if (c.first == lba)
                    for (const std::string& l : c.second) fprintf(out, "%s\n", l.c_str());
        }
        fputs(line, out);
    }
    fclose(tmp);
    // The results of the writes above are not looked at one by one; ferror reports an earlier
    // failure, and fflush brings out one still waiting in the buffer.
    if (fflush(out) != 0 || ferror(out))
        return errno != 0 ? errno : -1;
    return 0;
}

void end_search(search_result_s* result) {
    free_sectors(&result->sectors);
}
