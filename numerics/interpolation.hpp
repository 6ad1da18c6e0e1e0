// Linear interpolation from cell centres to cell interfaces.
//
// Interface i (0-based, 0..n) of a grid of n centres:
//   inner interfaces 1..n-1 lie on the segment from centre i-1 to centre i
//   and are reached from its left end; interface 0 extrapolates from centre
//   0 with the first slope, interface n from centre n-1 with the last slope.
// Every kernel that needs interface values uses these same inline formulas,
// so they get exactly the doubles that interp1d returns, without heap
// scratch (a slope recomputed where it is needed is the same double).
//
// With a single centre (n == 1) there is no segment: both interfaces take
// the value of that centre (constant extension).
#pragma once

#include <cstdint>

#include "exported.hpp"

namespace gas_f::interpolation {

// Slope of the segment between centres j and j+1.
template <class Y>
inline double slope(const double* x, Y y, std::int32_t j) {
    return (y(j + 1) - y(j)) / (x[j + 1] - x[j]);
}

// Interface i, 1 <= i <= n-1.
template <class Y>
inline double inner(const double* xi, const double* x, Y y, std::int32_t i) {
    return ((xi[i] - x[i - 1]) * slope(x, y, i - 1)) + y(i - 1);
}

// Interface 0 (n >= 2).
template <class Y>
inline double first(const double* xi, const double* x, Y y) {
    return ((xi[0] - x[0]) * slope(x, y, 0)) + y(0);
}

// Interface n (n >= 2): from the last centre, not from centre n-2.
template <class Y>
inline double last(const double* xi, const double* x, Y y, std::int32_t n) {
    return ((xi[n] - x[n - 1]) * slope(x, y, n - 2)) + y(n - 1);
}

// Centre values held in a window of an array: y[j - base] is centre j.
struct WindowValues {
    const double* y;
    std::int32_t base;
    double operator()(std::int32_t j) const { return y[j - base]; }
};

// Values at interfaces lo..hi (0 <= lo <= hi <= n, n >= 1) into
// out[0..hi-lo], with first(), inner() and last() over centre values whose
// window y must cover the centres those interfaces read; a single centre
// gives its own value at both interfaces. The inner loop runs over plain
// arrays, so the compiler can take it two lanes at a time (each element
// keeps its double).
inline void interfaces(const double* __restrict xi, const double* __restrict x, const double* __restrict y,
                       std::int32_t ybase, std::int32_t n, std::int32_t lo, std::int32_t hi,
                       double* __restrict out) {
    const WindowValues values{y, ybase};
    if (n == 1) {
        for (std::int32_t i = lo; i <= hi; ++i) out[i - lo] = values(0);
        return;
    }
    std::int32_t i = lo;
    if (i == 0) {
        out[0] = first(xi, x, values);
        i = 1;
    }
    const std::int32_t inner_end = hi < n ? hi : n - 1;
    for (; i <= inner_end; ++i) out[i - lo] = inner(xi, x, values, i);
    if (hi == n) out[n - lo] = last(xi, x, values, n);
}

// Cells per block of the kernels that stage interface values on the stack.
inline constexpr std::int32_t block_cells = 256;

}  // namespace gas_f::interpolation

extern "C" {
// yi(0..n) from y(0..n-1) at centres x(0..n-1); nothing is written for n <= 0.
GAS_F_EXPORT void gas_f_interp1d(const double* xi, const double* x, const double* y, double* yi,
                                 const std::int32_t* n) __asm__("__interpolation_MOD_interp1d");
}
