// Placeholder for the head-number truncation probe.
#include "geometry/geometry.h"

void check_for_headnum_truncation(int16_t) {}
