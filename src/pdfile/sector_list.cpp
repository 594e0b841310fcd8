// The saved-sector lists: the drive's table sectors and the sectors of a load file, and their
// comparison.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdfile/pdfile.h"

// Keeps table sectors in singly linked lists of heap nodes, appended in the order they are saved,
// so that two lists can be compared node by node.
saved_sector_s* save_sectors = nullptr;
saved_sector_s* loaded_sectors = nullptr;

// Copies the sector's bytes into a new node, so the caller may reuse bufr. The head at sectorlist
// must be null or a valid list.
void save_sect(saved_sector_s** sectorlist, uint32_t logical_sect, int16_t head, int16_t track,
               int16_t sect, const uint8_t* bufr) {
    saved_sector_s* node = static_cast<saved_sector_s*>(malloc(sizeof(saved_sector_s)));
    if (node == nullptr) {
        printf("ERROR: Out of memory.\n");
        fatal_exit(3);
    }
    node->logical_sect = logical_sect;
    node->head = head;
    node->track = track;
    node->sect = sect;
    memcpy(node->bufr, bufr, sizeof node->bufr);
    node->next = nullptr;

    if (*sectorlist == nullptr) {
        *sectorlist = node;
        return;
    }
    saved_sector_s* tail = *sectorlist;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = node;
}

// Returns 0 when both lists hold the same nodes in the same order, else 1; two empty lists are
// equal.
int16_t compare_partition_data(const saved_sector_s* sectlist1, const saved_sector_s* sectlist2) {
    while (sectlist1 != nullptr || sectlist2 != nullptr) {
        // One list ended first: two nodes against three differ on the third pass.
        if (sectlist1 == nullptr || sectlist2 == nullptr)
            return 1;
        if (sectlist1->logical_sect != sectlist2->logical_sect ||
            sectlist1->head != sectlist2->head || sectlist1->track != sectlist2->track ||
            sectlist1->sect != sectlist2->sect ||
            memcmp(sectlist1->bufr, sectlist2->bufr, sizeof sectlist1->bufr) != 0)
            return 1;
        sectlist1 = sectlist1->next;
        sectlist2 = sectlist2->next;
    }
    return 0;
}
