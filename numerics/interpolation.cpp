/*
 * Interpolates one whole grid by delegating to the shared inline formulas.
 */
#include "interpolation.hpp"

extern "C" void gas_f_interp1d(const double* xi, const double* x, const double* y, double* yi,
                               const std::int32_t* n_) {
    const std::int32_t n = *n_;
    if (n <= 0) return;
    // Interfaces run 0..n inclusive, so n = 3 writes yi[0..3].
    gas_f::interpolation::interfaces(xi, x, y, 0, n, 0, n, yi);
}
