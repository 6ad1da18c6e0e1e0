// Storage of the thirteen constants, initialised at load time (no code runs
// to set them). Writes from Python or compiled callers persist until the
// shared object is unloaded.
#include "constants.hpp"

extern "C" {
#define GAS_F_DEFINE_CONSTANT(name, value) double gas_f_constant_##name = value;
GAS_F_CONSTANTS(GAS_F_DEFINE_CONSTANT)
#undef GAS_F_DEFINE_CONSTANT
}
