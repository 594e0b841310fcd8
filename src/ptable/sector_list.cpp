// The saved-sector lists: the drive's table sectors and the sectors of a load file, their
// comparison, and their end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ptable/ptable.h"
#include "session/session.h"

// Keeps singly linked lists of captured 512-byte sectors, each split into a 446-byte boot code and
// a 66-byte table portion. Appending stores the boot code only when it is neither all zeros nor
// equal to the previous node's, so a node's code pointer may be null or lead into an earlier
// node's allocation. Rebuilding, comparing and reporting all read the pointer by that rule.
// Because of the sharing, a list is freed as a whole, never node by node.
static const size_t SECTOR_BYTES = 512;
static const size_t BOOT_CODE_BYTES = PARTTABLE_OFFSET;

static_assert(sizeof(parttable_s) == SECTOR_BYTES - BOOT_CODE_BYTES,
              "the table portion runs to the end of the sector");

static const uint8_t ZERO_BOOT_CODE[BOOT_CODE_BYTES] = {};

static bool is_zero_code(const uint8_t* code) {
    return memcmp(code, ZERO_BOOT_CODE, BOOT_CODE_BYTES) == 0;
}

// Compares by content, with null standing for 446 zero bytes. Equal pointers settle the case of
// two nulls and of two nodes sharing one copy.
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
    // The first node's last pointer leads straight to the end, so a long chain is not rescanned
    // for each append. The loop after it still finds the end if that pointer is null or behind.
    if (tail != nullptr) {
        if (tail->last != nullptr)
            tail = tail->last;
        while (tail->next != nullptr) tail = tail->next;
    }

    // The boot code is kept in the node only when it is not all zeros and not the same as
    // the previous node's; then it follows the node in the same allocation.
    bool zero_code = is_zero_code(bufr);
    // Only the immediate predecessor is compared: for boot codes A, A, zeros, A the second node
    // shares the first one's copy, the third holds null, and the fourth stores A again.
    bool shared_code = !zero_code && tail != nullptr && tail->boot_code != nullptr &&
                       memcmp(tail->boot_code, bufr, BOOT_CODE_BYTES) == 0;
    bool own_code = !zero_code && !shared_code;
    size_t size = sizeof(saved_sector_s) + (own_code ? BOOT_CODE_BYTES : 0);
    saved_sector_s* node = static_cast<saved_sector_s*>(malloc(size));
    // The lines below write through node at once, so this branch relies on fatal_exit not
    // returning.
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
        // The extra 446 bytes begin right after the struct, so freeing the node frees its code
        // too.
        uint8_t* code = reinterpret_cast<uint8_t*>(node + 1);
        memcpy(code, bufr, BOOT_CODE_BYTES);
        node->boot_code = code;
    } else {
        node->boot_code = shared_code ? tail->boot_code : nullptr;
    }
    node->next = nullptr;
    node->last = nullptr;

    // For an empty list the new node becomes the first and its last pointer then names itself; the
    // caller must therefore start with a null list pointer.
    if (tail == nullptr) {
        *sectorlist = node;
    } else {
        tail->next = node;
    }
    (*sectorlist)->last = node;
}

// Fills all 512 bytes, so the buffer needs no clearing beforehand.
void saved_sector_bytes(const saved_sector_s* node, uint8_t bufr[512]) {
    if (node->boot_code != nullptr)
        memcpy(bufr, node->boot_code, BOOT_CODE_BYTES);
    else
        memset(bufr, 0, BOOT_CODE_BYTES);
    memcpy(bufr + BOOT_CODE_BYTES, &node->table, sizeof node->table);
}

// Whether two nodes differ in their address or any of their 512 bytes.
static bool nodes_differ(const saved_sector_s* a, const saved_sector_s* b) {
    // Fields are compared one by one because the link and boot code pointers differ even between
    // equal sectors.
    return a->logical_sect != b->logical_sect || a->head != b->head || a->track != b->track ||
           a->sect != b->sect || memcmp(&a->table, &b->table, sizeof a->table) != 0 ||
           !same_boot_code(a->boot_code, b->boot_code);
}

// Sectors are paired by position, not by address, so the same sectors in another order count as
// different. Two empty lists are identical.
int16_t compare_partition_data(const saved_sector_s* sectlist1, const saved_sector_s* sectlist2) {
    while (sectlist1 != nullptr || sectlist2 != nullptr) {
        if (sectlist1 == nullptr || sectlist2 == nullptr)
            return 1;
        if (nodes_differ(sectlist1, sectlist2))
            return 1;
        sectlist1 = sectlist1->next;
        sectlist2 = sectlist2->next;
    }
    return 0;
}

// "sector=N (c=C, h=H, s=S)", as the sector line of a partition data file names it.
static void print_sector_address(const saved_sector_s* node) {
    printf("sector=%lu (c=%d, h=%d, s=%d)", static_cast<unsigned long>(node->logical_sect),
           node->track, node->head, node->sect);
}

static bool same_address(const saved_sector_s* a, const saved_sector_s* b) {
    return a->logical_sect == b->logical_sect && a->head == b->head && a->track == b->track &&
           a->sect == b->sect;
}

// What differs between two sectors at the same place, as "entry 2 (1CE), boot code": entries
// counted from 1, as the report and the write-back's lines count them.
static void print_what_differs(const saved_sector_s* a, const saved_sector_s* b) {
    const char* separator = "";
    if (!same_address(a, b)) {
        printf("address");
        separator = ", ";
    }
    // Counted before anything is listed, since the word "entry" or "entries" is printed first.
    int entries = 0;
    for (int pnum = 0; pnum < 4; pnum++)
        entries += memcmp(&a->table.part[pnum], &b->table.part[pnum], sizeof(partrec_s)) != 0;
    if (entries > 0) {
        printf("%s%s", separator, entries == 1 ? "entry" : "entries");
        const char* between = " ";
        for (int pnum = 0; pnum < 4; pnum++) {
            if (memcmp(&a->table.part[pnum], &b->table.part[pnum], sizeof(partrec_s)) == 0)
                continue;
            // The offset is the slot's place within the sector: slot index 3 gives 446 + 48 = 494,
            // printed as "4 (1EE)".
            printf("%s%d (%03X)", between, pnum + 1,
                   static_cast<unsigned>(PARTTABLE_OFFSET + 16 * pnum));
            between = ", ";
        }
        separator = ", ";
    }
    if (!same_boot_code(a->boot_code, b->boot_code)) {
        printf("%sboot code", separator);
        separator = ", ";
    }
    if (memcmp(a->table.AA55H, b->table.AA55H, sizeof a->table.AA55H) != 0)
        printf("%ssignature", separator);
}

void print_partition_data_differences(const saved_sector_s* file_sectors,
                                      const saved_sector_s* drive_sectors) {
    // Runs to the end of the longer list; one extra sector early in a list shifts every later
    // pair.
    for (; file_sectors != nullptr || drive_sectors != nullptr;) {
        if (drive_sectors == nullptr) {
            printf("  ");
            print_sector_address(file_sectors);
            printf(" is only in the file.\n");
        } else if (file_sectors == nullptr) {
            printf("  ");
            print_sector_address(drive_sectors);
            printf(" is only on the drive.\n");
        } else if (nodes_differ(file_sectors, drive_sectors)) {
            printf("  ");
            print_sector_address(file_sectors);
            printf(" of the file and ");
            print_sector_address(drive_sectors);
            printf(" of the drive differ: ");
            print_what_differs(file_sectors, drive_sectors);
            printf(".\n");
        }
        if (file_sectors != nullptr)
            file_sectors = file_sectors->next;
        if (drive_sectors != nullptr)
            drive_sectors = drive_sectors->next;
    }
}

void free_sectors(saved_sector_s** sectorlist) {
    saved_sector_s* node = *sectorlist;
    while (node != nullptr) {
        // The link must be read before the node holding it is freed.
        saved_sector_s* next = node->next;
        free(node);
        node = next;
    }
    *sectorlist = nullptr;
}
