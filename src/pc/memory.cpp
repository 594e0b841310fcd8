// Real-mode memory and the far pointers that reach the program's own buffers.
#include <sys/mman.h>

#include <cstring>

#include "pc/internal.h"

namespace {

const uint32_t REAL_MODE_BYTES = 0x100000;

// The program's buffers are reached through a ring of segments of their own, above the
// real-mode memory the BIOS tables use.
const uint16_t BUFFER_SEGMENT_BASE = 0xD000;
const unsigned BUFFER_SLOTS = 256;

struct buffer_slot_t {
    uint8_t* host;
    uint32_t length_bytes;
};

// The megabyte of real-mode memory, mapped once and untouched until used: only the pages of
// the vector table and the parameter tables ever take memory.
uint8_t* memory() {
    static uint8_t* bytes = nullptr;
    if (bytes == nullptr) {
        void* p = mmap(nullptr, REAL_MODE_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            static uint8_t fallback[REAL_MODE_BYTES];
            p = fallback;
        }
        bytes = static_cast<uint8_t*>(p);
    }
    return bytes;
}

buffer_slot_t slots[BUFFER_SLOTS];
unsigned next_slot = 0;

// Whether the memory has been handed out since it was mapped or last cleared: a fresh mapping
// is zeros already, and clearing it costs a run a flush of the processor's page tables.
bool memory_handed_out = false;

}  // namespace

uint8_t* real_mode_memory() {
    memory_handed_out = true;
    return memory();
}

// Dropping the pages of a private anonymous mapping zeroes them without touching them.
void clear_real_mode_memory() {
    if (!memory_handed_out)
        return;
    uint8_t* bytes = memory();
    if (madvise(bytes, REAL_MODE_BYTES, MADV_DONTNEED) != 0)
        memset(bytes, 0, REAL_MODE_BYTES);
    memory_handed_out = false;
}

// Every call takes the next slot of the ring, so the few far pointers of one BIOS call are
// always its newest slots and none is given to another buffer while the call uses it. (A
// buffer matched to the slot it had long ago could lose it to the next buffer when the ring
// came round to that slot: an EBIOS packet then named the data buffer, and a read or a write
// went astray.)
far_ptr_t pc_far_ptr(void* host, uint32_t length_bytes) {
    uint8_t* p = static_cast<uint8_t*>(host);
    unsigned i = next_slot;
    next_slot = (next_slot + 1) % BUFFER_SLOTS;
    slots[i] = {p, length_bytes};
    return make_far_ptr(static_cast<uint16_t>(BUFFER_SEGMENT_BASE + i), 0);
}

uint8_t* pc_resolve(far_ptr_t p, uint32_t length_bytes) {
    uint16_t seg = far_seg(p), off = far_off(p);
    if (seg >= BUFFER_SEGMENT_BASE && seg < BUFFER_SEGMENT_BASE + BUFFER_SLOTS) {
        const buffer_slot_t& slot = slots[seg - BUFFER_SEGMENT_BASE];
        if (slot.host == nullptr || static_cast<uint64_t>(off) + length_bytes > slot.length_bytes)
            return nullptr;
        return slot.host + off;
    }
    uint32_t linear = static_cast<uint32_t>(seg) * 16 + off;
    if (static_cast<uint64_t>(linear) + length_bytes > REAL_MODE_BYTES)
        return nullptr;
    return real_mode_memory() + linear;
}

uint8_t pc_peek_byte(far_ptr_t p) {
    ensure_drives_attached();
    const uint8_t* b = pc_resolve(p, 1);
    return b ? *b : 0xFF;
}

uint16_t pc_peek_word(far_ptr_t p) {
    return static_cast<uint16_t>(pc_peek_byte(p) |
                                 (pc_peek_byte(make_far_ptr(far_seg(p), far_off(p) + 1)) << 8));
}

far_ptr_t pc_peek_far_ptr(far_ptr_t p) {
    uint16_t off = pc_peek_word(p);
    uint16_t seg = pc_peek_word(make_far_ptr(far_seg(p), far_off(p) + 2));
    return make_far_ptr(seg, off);
}
