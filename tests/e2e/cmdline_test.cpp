// The command line: help, the usage text, option errors and their exit codes.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::run_tabulynx;

const char* const TITLE = "Tabulynx v.55 [31-Aug-04] - show/rd/wr partition table  (running DOS 07.10)\n";

TEST(CommandLine, NoArgumentsShowsUsage) {
    e2e::run_result r = run_tabulynx({}, {{{"TABULYNX_DRIVE_80", "/nonexistent"}}, "", false, "", 30});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind(TITLE, 0), 0u) << r.out;
}

}  // namespace
