// The saved-sector lists: appending in order, owned copies, and the comparison.
#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_test;

// The buffer is refilled between the first two calls, so node 0 still holding pattern 1 proves
// that save_sect copies the bytes and does not keep the pointer. Its arguments run logical sector,
// head, cylinder, sector: the third call passes 1, 2, 3 and the node must show head 1, track 2,
// sect 3.
TEST(SavedSectorList, AppendsCopiesInCallOrder) {
    reset_state();
    saved_sector_s* list = nullptr;
    sector_t buffer = patterned_sector(1);
    save_sect(&list, 0, 0, 0, 1, buffer.data());
    ASSERT_NE(list, nullptr);
    buffer = patterned_sector(2);  // the caller reuses its buffer at once
    save_sect(&list, 16065, 0, 1, 1, buffer.data());
    save_sect(&list, 32130, 1, 2, 3, buffer.data());

    std::vector<const saved_sector_s*> nodes = nodes_of(list);
    // A fatal check, because the indexing below would run past the vector if fewer nodes came
    // back.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(bytes_of(nodes[0]), patterned_sector(1));
    EXPECT_EQ(bytes_of(nodes[1]), patterned_sector(2));
    EXPECT_EQ(nodes[0]->logical_sect, 0u);
    EXPECT_EQ(nodes[1]->logical_sect, 16065u);
    EXPECT_EQ(nodes[2]->logical_sect, 32130u);
    EXPECT_EQ(nodes[2]->head, 1);
    EXPECT_EQ(nodes[2]->track, 2);
    EXPECT_EQ(nodes[2]->sect, 3);
    EXPECT_EQ(nodes[2]->next, nullptr);
    free_list(list);
}

// A list of nodes at the given logical sectors, each with its patterned bytes; freed with
// the object.
struct test_list {
    // The LBA also seeds the bytes, so equal LBAs give equal nodes. With head 0 and sector 1, LBA
    // 1008 becomes cylinder 1008 / 1008 = 1.
    explicit test_list(const std::vector<uint32_t>& lbas) {
        for (uint32_t lba : lbas) {
            sector_t s = patterned_sector(static_cast<int>(lba));
            save_sect(&head, lba, 0, static_cast<int16_t>(lba / 1008), 1, s.data());
        }
    }
    ~test_list() { free_list(head); }
    // The object owns its nodes; a copy would free them a second time.
    test_list(const test_list&) = delete;
    test_list& operator=(const test_list&) = delete;
    // Set to null before the constructor body runs, although declared last, so the first save_sect
    // starts a new list and an empty vector leaves it null.
    saved_sector_s* head = nullptr;
};

int16_t compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    test_list list_a(a), list_b(b);
    return compare_partition_data(list_a.head, list_b.head);
}

// The result tells a difference, not an order: the longer list gives 1 on either side.
TEST(SavedSectorList, ComparesLengthsAndNodes) {
    reset_state();
    EXPECT_EQ(compare({}, {}), 0);
    EXPECT_EQ(compare({0}, {}), 1);
    EXPECT_EQ(compare({}, {0}), 1);
    EXPECT_EQ(compare({0, 1008}, {0, 1008}), 0);
    EXPECT_EQ(compare({0, 1008}, {0}), 1);
    EXPECT_EQ(compare({0}, {0, 1008}), 1);
}

TEST(SavedSectorList, EveryMemberButNextCounts) {
    reset_state();
    struct {
        const char* what;
        std::function<void(saved_sector_s*)> change;
    } cases[] = {
        {"logical_sect", [](saved_sector_s* n) { n->logical_sect++; }},
        {"head", [](saved_sector_s* n) { n->head++; }},
        {"track", [](saved_sector_s* n) { n->track++; }},
        {"sect", [](saved_sector_s* n) { n->sect++; }},
        {"first byte", [](saved_sector_s* n) { n->bufr[0] ^= 1; }},
        {"boot code byte", [](saved_sector_s* n) { n->bufr[445] ^= 0x80; }},
        {"signature byte", [](saved_sector_s* n) { n->bufr[511] ^= 0xFF; }},
    };
    // Fresh lists for each case, so that one changed member is the sole difference.
    for (auto& k : cases) {
        test_list a({0, 1008}), b({0, 1008});
        // The change goes into the second node, which a comparison that looked at the first node
        // alone would miss.
        k.change(b.head->next);
        EXPECT_EQ(compare_partition_data(a.head, b.head), 1) << k.what;
    }
}

}  // namespace
