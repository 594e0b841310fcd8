// The examination run twice in one process, in one examination record: what one run sets
// (the declined head-number question, the walk's counters, the geometry, the lists) must not
// reach the next, so the same drive and answers give the same report again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "pc/pc.h"
#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_test;

const char* const HEAD_QUESTION =
    "Adjust maximum head# from 63 to apparent max of 127 (work around OS/2 bug)?";

// 20/128/63 with fn 08h reporting DH 7Fh (maximum head 63, one extra bit) and a standard
// parameter table of 64 heads: the table's entry ends on head 127, so the walk asks whether
// to restore the upper head bits.
class ExamineTwice : public testing::Test {
   protected:
    void SetUp() override {
        reset_state();
        disk_.assign(20 * 128 * 63 * 512, 0);
        sector_t mbr(512, 0);
        put_bytes(mbr, 446,
                  {0x80, 0x01, 0x01, 0x00, 0x06, 0x7F, 0x3F, 0x13, 0x3F, 0x00, 0x00, 0x00, 0xC1,
                   0x75, 0x02, 0x00});
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        std::copy(mbr.begin(), mbr.end(), disk_.begin());
        drive_config_t d;
        d.number = 0x80;
        d.memory = disk_.data();
        d.memory_bytes = disk_.size();
        d.has_geometry = true;
        d.geometry_c = 20;
        d.geometry_h = 128;
        d.geometry_s = 63;
        d.cylinders_hidden = 0;
        d.ebios = false;
        d.dpt = dpt_kind_t::standard;
        d.has_dpt_bytes = true;
        const uint8_t table[16] = {0x14, 0x00, 0x40, 0x00, 0x00, 0xFF, 0xFF, 0x00,
                                   0xC8, 0x00, 0x00, 0x00, 0x14, 0x00, 0x3F, 0x00};
        std::copy(table, table + 16, d.dpt_bytes);
        d.fn08_dx = 0x7F01;
        machine_config_t m;
        m.drives.push_back(d);
        pc_configure(m);
    }
    void TearDown() override {
        pc_feed_keys(nullptr, 0);
        pc_configure(machine_config_t());
        end_examination(&exam_);
        reset_state();
    }

    // One examination with the keys given: its standard output and standard error together.
    std::string examine(const std::string& keys) {
        keys_ = keys;
        pc_feed_keys(reinterpret_cast<const uint8_t*>(keys_.data()), keys_.size());
        testing::internal::CaptureStderr();
        std::string out =
            captured_stdout([&] { examine_drive(0x80, examine_options_s(), &exam_); });
        return out + testing::internal::GetCapturedStderr();
    }

    examination_s exam_;  // every examination of the test, each filling it anew
    std::vector<uint8_t> disk_;
    std::string keys_;
};

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

TEST_F(ExamineTwice, TheSecondRunAsksAndReportsAsTheFirst) {
    // Declined: the head-number question, then the DOS box question.
    std::string first = examine("NN");
    ASSERT_GE(count_of(first, HEAD_QUESTION), 1) << first;
    EXPECT_EQ(count_of(first, "\"active\""), 0) << first;
    std::string second = examine("NN");
    EXPECT_EQ(second, first);
    // Accepted: the maximum head becomes 127 and the entry is consistent; then a decline again
    // is asked as in the first run.
    std::string accepted = examine("Y");
    EXPECT_EQ(count_of(accepted, "Error: biggest head#"), 0) << accepted;
    EXPECT_EQ(examine("NN"), first);
}

}  // namespace
