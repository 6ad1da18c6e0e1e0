#include "interpolation.hpp"

extern "C" void gas_f_interp1d(const double* xi, const double* x, const double* y, double* yi,
                               const std::int32_t* n_) {
    namespace ip = gas_f::interpolation;
    const std::int32_t n = *n_;
    if (n <= 0) return;
    const ip::ArrayValues values{y};
    if (n == 1) {
        yi[0] = y[0];
        yi[1] = y[0];
        return;
    }
    yi[0] = ip::first(xi, x, values);
    for (std::int32_t i = 1; i < n; ++i) yi[i] = ip::inner(xi, x, values, i);
    yi[n] = ip::last(xi, x, values, n);
}
