// Placeholder virtual PC: no drives, no keys. Replaced by the real platform.
#include <cstdlib>

#include "platform/platform.h"

// The services here answer at once with fixed results and keep no state: far pointers are null,
// int 13h fails with status 01h and carry set, and parsing a machine file fails with one message.
// Starting and configuring do nothing, and each key read is 'N', so no caller waits.
far_ptr_t platform_far_ptr(void*, uint32_t) { return 0; }
uint8_t* platform_resolve(far_ptr_t, uint32_t) { return nullptr; }
void platform_int13h(bios_regs_t& r) {
    set_ah(r, DISK_RET_EPARAM);
    r.carry = true;
}
uint8_t platform_peek_byte(far_ptr_t) { return 0; }
uint16_t platform_peek_word(far_ptr_t) { return 0; }
far_ptr_t platform_peek_far_ptr(far_ptr_t) { return 0; }
void platform_dos_version(uint8_t* major, uint8_t* minor) {
    *major = 7;
    *minor = 10;
}
bool platform_stdout_is_stderr() { return false; }
bool platform_key_waiting() { return false; }
int platform_read_key() { return 'N'; }
void platform_start() {}
bool platform_parse_machine(const std::string&, machine_config_t&, std::string& error) {
    error = "not built";
    return false;
}
void platform_configure(const machine_config_t&) {}
uint64_t platform_sectors_read() { return 0; }
uint64_t platform_sectors_written() { return 0; }
