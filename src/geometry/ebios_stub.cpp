// Placeholder for the EBIOS probe and query.
#include "geometry/geometry.h"

boolean_t check_extensions_present_41h(int16_t) { return false_c; }
int16_t ebios_get_drive_parms(int16_t, uint32_t*, uint16_t*, uint16_t*, uint32_t*) { return 1; }
