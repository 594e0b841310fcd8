// Placeholder for the parameter table, EBIOS and truncation-probe code.
#include "geometry/geometry.h"

boolean_t is_translated_DPT(far_ptr_t) { return false_c; }
void examine_DPT(int16_t) {}
boolean_t check_extensions_present_41h(int16_t) { return false_c; }
int16_t ebios_get_drive_parms(int16_t, uint32_t*, uint16_t*, uint16_t*, uint32_t*) { return 1; }
void check_for_headnum_truncation(int16_t) {}
