// The saved-sector lists: the drive's table sectors and the sectors of a load file, their
// comparison, and their end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ptable/ptable.h"
#include "session/session.h"

static const size_t SECTOR_BYTES = 512;
static const size_t BOOT_CODE_BYTES = PARTTABLE_OFFSET;

static_assert(sizeof(parttable_s) == SECTOR_BYTES - BOOT_CODE_BYTES,
              "the table portion runs to the end of the sector");

static const uint8_t ZERO_BOOT_CODE[BOOT_CODE_BYTES] = {};

static bool is_zero_code(const uint8_t* code) {
    return memcmp(code, ZERO_BOOT_CODE, BOOT_CODE_BYTES) == 0;
}

static bool same_boot_code(const uint8_t* a, const uint8_t* b) {
    if (a == b)
        return true;
    if (a == nullptr)
        return is_zero_code(b);
    if (b == nullptr)
        return is_zero_code(a);
    return memcmp(a, b, BOOT_CODE_BYTES) == 0;
}

void save_sect(saved_sector_s** sectorlist, uint32_t logical_sect, int16_t head, int16_t track,
               int16_t sect, const uint8_t* bufr) {
    saved_sector_s* tail = *sectorlist;
    if (tail != nullptr) {
        if (tail->last != nullptr)
            tail = tail->last;
        while (tail->next != nullptr) tail = tail->next;
    }

    // The boot code is kept in the node only when it is not all zeros and not the same as
    // the previous node's; then it follows the node in the same allocation.
    bool zero_code = is_zero_code(bufr);
    bool shared_code = !zero_code && tail != nullptr && tail->boot_code != nullptr &&
                       memcmp(tail->boot_code, bufr, BOOT_CODE_BYTES) == 0;
    bool own_code = !zero_code && !shared_code;
    size_t size = sizeof(saved_sector_s) + (own_code ? BOOT_CODE_BYTES : 0);
    saved_sector_s* node = static_cast<saved_sector_s*>(malloc(size));
    if (node == nullptr) {
        printf("ERROR: Out of memory.\n");
        fatal_exit(3);
    }
    node->logical_sect = logical_sect;
    node->head = head;
    node->track = track;
    node->sect = sect;
    memcpy(&node->table, bufr + BOOT_CODE_BYTES, sizeof node->table);
    if (own_code) {
        uint8_t* code = reinterpret_cast<uint8_t*>(node + 1);
        memcpy(code, bufr, BOOT_CODE_BYTES);
        node->boot_code = code;
    } else {
        node->boot_code = shared_code ? tail->boot_code : nullptr;
    }
    node->next = nullptr;
    node->last = nullptr;

    if (tail == nullptr) {
        *sectorlist = node;
    } else {
        tail->next = node;
    }
    (*sectorlist)->last = node;
}

void saved_sector_bytes(const saved_sector_s* node, uint8_t bufr[512]) {
    if (node->boot_code != nullptr)
        memcpy(bufr, node->boot_code, BOOT_CODE_BYTES);
    else
        memset(bufr, 0, BOOT_CODE_BYTES);
    memcpy(bufr + BOOT_CODE_BYTES, &node->table, sizeof node->table);
}

int16_t compare_partition_data(const saved_sector_s* sectlist1, const saved_sector_s* sectlist2) {
    while (sectlist1 != nullptr || sectlist2 != nullptr) {
        if (sectlist1 == nullptr || sectlist2 == nullptr)
            return 1;
        if (sectlist1->logical_sect != sectlist2->logical_sect ||
            sectlist1->head != sectlist2->head || sectlist1->track != sectlist2->track ||
            sectlist1->sect != sectlist2->sect ||
            memcmp(&sectlist1->table, &sectlist2->table, sizeof sectlist1->table) != 0 ||
            !same_boot_code(sectlist1->boot_code, sectlist2->boot_code))
            return 1;
        sectlist1 = sectlist1->next;
        sectlist2 = sectlist2->next;
    }
    return 0;
}

void free_sectors(saved_sector_s** sectorlist) {
    saved_sector_s* node = *sectorlist;
    while (node != nullptr) {
        saved_sector_s* next = node->next;
        free(node);
        node = next;
    }
    *sectorlist = nullptr;
}
