// The saved-sector lists: appending in order, owned copies, and the comparison.
#include "pdfile_fixtures.h"

namespace {

using namespace pdfile_test;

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
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(bytes_of(nodes[0]), patterned_sector(1));
    EXPECT_EQ(bytes_of(nodes[1]), patterned_sector(2));
    EXPECT_EQ(bytes_of(nodes[2]), patterned_sector(2));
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
    explicit test_list(const std::vector<uint32_t>& lbas) {
        for (uint32_t lba : lbas) {
            sector_t s = patterned_sector(static_cast<int>(lba));
            save_sect(&head, lba, 0, static_cast<int16_t>(lba / 1008), 1, s.data());
        }
    }
    ~test_list() { free_list(head); }
    test_list(const test_list&) = delete;
    test_list& operator=(const test_list&) = delete;
    saved_sector_s* head = nullptr;
};

int16_t compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    test_list list_a(a), list_b(b);
    return compare_partition_data(list_a.head, list_b.head);
}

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
        {"entry byte", [](saved_sector_s* n) { n->table.part[2].sys_ind ^= 1; }},
        {"signature byte", [](saved_sector_s* n) { n->table.AA55H[1] ^= 0xFF; }},
    };
    for (auto& k : cases) {
        test_list a({0, 1008}), b({0, 1008});
        k.change(b.head->next);
        EXPECT_EQ(compare_partition_data(a.head, b.head), 1) << k.what;
    }
}

// Two lists of three sectors each, the second list's last sector changed at one byte.
int16_t compare_with_changed_byte(const sector_t& first, const sector_t& second, size_t at,
                                  uint8_t flip) {
    saved_sector_s *a = nullptr, *b = nullptr;
    sector_t changed_copy = second;
    changed_copy[at] ^= flip;
    const sector_t& changed = changed_copy;
    for (const sector_t* s : {&first, &second, &second}) save_sect(&a, 0, 0, 0, 1, s->data());
    for (const sector_t* s : {&first, &second, &changed}) save_sect(&b, 0, 0, 0, 1, s->data());
    int16_t result = compare_partition_data(a, b);
    free_list(a);
    free_list(b);
    return result;
}

// Boot code is held once where neighbouring sectors share it, and not at all where it is
// zero; every byte of it still counts.
TEST(SavedSectorList, EveryBootCodeByteCounts) {
    reset_state();
    sector_t coded = patterned_sector(5);
    sector_t zero_code = patterned_sector(9);
    std::fill(zero_code.begin(), zero_code.begin() + 446, 0);
    for (size_t at : {size_t{0}, size_t{200}, size_t{445}, size_t{446}, size_t{511}}) {
        EXPECT_EQ(compare_with_changed_byte(coded, coded, at, 0x01), 1)
            << "shared code, byte " << at;
        EXPECT_EQ(compare_with_changed_byte(coded, zero_code, at, 0x80), 1)
            << "zero code, byte " << at;
        EXPECT_EQ(compare_with_changed_byte(zero_code, coded, at, 0x10), 1)
            << "own code, byte " << at;
    }
    EXPECT_EQ(compare_with_changed_byte(coded, zero_code, 0, 0), 0);
}

// Whatever the boot code is, and whatever the sectors around it, each node gives back the
// 512 bytes it was given.
TEST(SavedSectorList, GivesBackEverySectorWhole) {
    reset_state();
    sector_t zero_code = patterned_sector(3);
    std::fill(zero_code.begin(), zero_code.begin() + 446, 0);
    sector_t one_byte = zero_code;
    one_byte[445] = 0xE9;
    std::vector<sector_t> sectors = {patterned_sector(1),
                                     patterned_sector(1),
                                     zero_code,
                                     patterned_sector(1),
                                     one_byte,
                                     one_byte,
                                     patterned_sector(2),
                                     sector_t(512, 0),
                                     patterned_sector(2)};
    saved_sector_s* list = nullptr;
    for (size_t i = 0; i < sectors.size(); i++)
        save_sect(&list, static_cast<uint32_t>(i), 0, 0, 1, sectors[i].data());
    std::vector<const saved_sector_s*> nodes = nodes_of(list);
    ASSERT_EQ(nodes.size(), sectors.size());
    for (size_t i = 0; i < sectors.size(); i++) EXPECT_EQ(bytes_of(nodes[i]), sectors[i]) << i;
    free_list(list);
}

// Appending keeps the order over a long list, and a list appended to after another list
// was started goes on at its own end.
TEST(SavedSectorList, LongListsKeepTheirOrder) {
    reset_state();
    saved_sector_s *a = nullptr, *b = nullptr;
    sector_t s = patterned_sector(0);
    for (uint32_t i = 0; i < 3000; i++) {
        s[446] = static_cast<uint8_t>(i);
        save_sect(i % 3 == 0 ? &b : &a, i, 0, 0, 1, s.data());
    }
    std::vector<const saved_sector_s*> na = nodes_of(a), nb = nodes_of(b);
    ASSERT_EQ(na.size(), 2000u);
    ASSERT_EQ(nb.size(), 1000u);
    for (uint32_t k = 0; k < 2000; k++) EXPECT_EQ(na[k]->logical_sect, k + k / 2 + 1) << k;
    for (uint32_t k = 0; k < 1000; k++) EXPECT_EQ(nb[k]->logical_sect, 3 * k) << k;
    EXPECT_EQ(na.back()->next, nullptr);
    free_list(a);
    free_list(b);
}

}  // namespace
