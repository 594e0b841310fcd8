// Placeholder for the parameter table examination.
#include "geometry/geometry.h"

boolean_t is_translated_DPT(far_ptr_t) { return false_c; }
void examine_DPT(int16_t) {}
