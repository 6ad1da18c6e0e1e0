// Calls every kernel and interp1d on every size edge with heap buffers of
// exactly the length each argument needs, so that a build with
// AddressSanitizer reports any read or write outside an argument, and
// UndefinedBehaviorSanitizer any signed overflow or other undefined
// operation in the index arithmetic. No Python is involved: this links the
// kernel sources directly.
//
// Besides memory safety it checks what the kernels promise for degenerate
// sizes: every output element that must be written is written (outputs are
// pre-filled with a marker), and nothing is written for sizes below one.
// Exit status 0 means no finding; the sanitizers abort on their own.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../../kernels/gas.hpp"
#include "../../numerics/interpolation.hpp"

namespace {

using std::int32_t;

constexpr int32_t int_min = std::numeric_limits<int32_t>::min();
constexpr int32_t int_max = std::numeric_limits<int32_t>::max();

// A marker that no kernel computes from the inputs below.
const double marker = -123456.75;

int failures = 0;
long calls = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "kernel_edges: %s\n", what.c_str());
    ++failures;
}

// A malloc'ed array of exactly `count` elements (a zero-size allocation for
// count <= 0, so any access at all is out of bounds).
template <class T>
class Buffer {
public:
    explicit Buffer(long count) : count_(count > 0 ? count : 0) {
        data_ = static_cast<T*>(std::malloc(sizeof(T) * static_cast<std::size_t>(count_)));
        if (data_ == nullptr && count_ > 0) std::abort();
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(data_); }
    T* data() { return data_; }
    long size() const { return count_; }
    T& operator[](long i) { return data_[i]; }

private:
    long count_;
    T* data_;
};

using Doubles = Buffer<double>;
using Ints = Buffer<int32_t>;

// Input values. `pattern` selects a family: ordinary positive values,
// zeros, negatives, NaN and infinities, so that every arithmetic path runs.
void fill_values(Doubles& b, int pattern, double base) {
    for (long i = 0; i < b.size(); ++i) {
        const double k = static_cast<double>(i);
        switch (pattern) {
            case 0: b[i] = base + 0.5 * k; break;
            case 1: b[i] = 0.0; break;
            case 2: b[i] = (i % 2 ? -1.0 : 1.0) * (base + k); break;
            case 3: b[i] = i % 3 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                      : (i % 3 == 1 ? std::numeric_limits<double>::infinity() : -0.0); break;
            default: b[i] = std::ldexp(1.0, static_cast<int>(i % 7) * 150 - 500); break;
        }
    }
}

// Radii: increasing (pattern 0) or any of the other families.
void fill_radii(Doubles& b, int pattern, double offset) {
    if (pattern == 0) {
        for (long i = 0; i < b.size(); ++i) b[i] = 1.0 + offset + static_cast<double>(i);
    } else {
        fill_values(b, pattern, 1.0 + offset);
    }
}

void fill_marker(Doubles& b) {
    for (long i = 0; i < b.size(); ++i) b[i] = marker;
}

// Every element of `b` must have been written.
void expect_written(Doubles& b, const char* kernel, const char* name, int32_t n) {
    for (long i = 0; i < b.size(); ++i) {
        if (std::memcmp(&b[i], &marker, sizeof(double)) == 0) {
            fail(std::string(kernel) + ": " + name + "[" + std::to_string(i) + "] not written for n=" +
                 std::to_string(n));
            return;
        }
    }
}

// Cell count k as a buffer length, and interface count k + 1.
long cells(int32_t n) { return n > 0 ? n : 0; }
long interfaces(int32_t n) { return n >= 0 ? static_cast<long>(n) + 1 : 0; }

constexpr int patterns = 5;

// Sizes handed to the kernels: every small edge, odd and even counts for
// the two-lane loops, and the most negative sizes (nothing may be touched).
const int32_t sizes[] = {int_min, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17};

// Element-wise kernels with `inputs` cell arrays and one cell output.
using Unary = void (*)(const double*, double*, const int32_t*);
using Binary = void (*)(const double*, const double*, double*, const int32_t*);
using Ternary = void (*)(const double*, const double*, const double*, double*, const int32_t*);

void run_unary(const char* name, Unary k) {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles in(cells(n)), out(cells(n));
            fill_values(in, p, 1.5);
            fill_marker(out);
            k(in.data(), out.data(), &n);
            ++calls;
            expect_written(out, name, "out", n);
        }
}

void run_binary(const char* name, Binary k) {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles a(cells(n)), b(cells(n)), out(cells(n));
            fill_values(a, p, 1.5);
            fill_values(b, (p + 1) % patterns, 2.5);
            fill_marker(out);
            k(a.data(), b.data(), out.data(), &n);
            ++calls;
            expect_written(out, name, "out", n);
        }
}

void run_ternary(const char* name, Ternary k) {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles a(cells(n)), b(cells(n)), c(cells(n)), out(cells(n));
            fill_values(a, p, 1.5);
            fill_values(b, (p + 1) % patterns, 2.5);
            fill_values(c, (p + 2) % patterns, 0.25);
            fill_marker(out);
            k(a.data(), b.data(), c.data(), out.data(), &n);
            ++calls;
            expect_written(out, name, "out", n);
        }
}

void run_t_pass() {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles r(cells(n)), t(cells(n));
            fill_radii(r, p, 0.0);
            fill_marker(t);
            const double l = p == 1 ? 0.0 : 3.8e33;
            t_pass_(&l, r.data(), t.data(), &n);
            ++calls;
            expect_written(t, "t_pass", "t", n);
        }
}

void run_interp1d() {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles xi(interfaces(n)), x(cells(n)), y(cells(n)), yi(interfaces(n));
            fill_radii(xi, p, 0.0);
            fill_radii(x, p, 0.5);
            fill_values(y, p, 3.0);
            fill_marker(yi);
            gas_f_interp1d(xi.data(), x.data(), y.data(), yi.data(), &n);
            ++calls;
            if (n >= 1) expect_written(yi, "interp1d", "yi", n);
        }
}

// Kernels of the shape (cell, cell, r, ri) -> out with an interface input.
using WithInterfaces = void (*)(const double*, const double*, const double*, const double*, double*,
                                const int32_t*);

void run_with_interfaces(const char* name, WithInterfaces k, bool interface_output) {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles a(cells(n)), b(cells(n)), r(cells(n)), ri(interfaces(n));
            Doubles out(interface_output ? interfaces(n) : cells(n));
            fill_values(a, p, 1.5);
            fill_values(b, (p + 3) % patterns, 2.5);
            fill_radii(r, p, 0.5);
            fill_radii(ri, p, 0.0);
            fill_marker(out);
            k(a.data(), b.data(), r.data(), ri.data(), out.data(), &n);
            ++calls;
            expect_written(out, name, "out", n);
        }
}

void run_v_rad() {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles a(cells(n)), b(cells(n)), eta(cells(n)), om(cells(n)), r(cells(n)), vv(cells(n)),
                vtor(cells(n)), v(cells(n));
            fill_values(a, p, 1.0);
            fill_values(b, (p + 1) % patterns, 0.5);
            fill_values(eta, (p + 2) % patterns, -1e-3);
            fill_values(om, (p + 3) % patterns, 2e-7);
            fill_radii(r, p, 0.0);
            fill_values(vv, (p + 4) % patterns, -10.0);
            fill_values(vtor, p, 3.0);
            fill_marker(v);
            v_rad_(a.data(), b.data(), eta.data(), om.data(), r.data(), vv.data(), vtor.data(), v.data(), &n);
            ++calls;
            expect_written(v, "v_rad", "v", n);
        }
}

void run_s_hyd() {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles f(interfaces(n)), ri(interfaces(n)), out(cells(n));
            fill_values(f, p, -2.0);
            fill_radii(ri, p, 0.0);
            fill_marker(out);
            s_hyd_(f.data(), ri.data(), out.data(), &n);
            ++calls;
            expect_written(out, "s_hyd", "shyd", n);
        }
}

void run_timestep() {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles s(cells(n)), sigma(cells(n)), floor(cells(n));
            fill_values(s, (p + 2) % patterns, -1.0);
            fill_values(sigma, p, 5.0);
            fill_values(floor, (p + 1) % patterns, 1e-10);
            double dt = marker;
            timestep_(s.data(), sigma.data(), floor.data(), &dt, &n);
            ++calls;
            if (dt == marker) fail("timestep: dt not written for n=" + std::to_string(n));
        }
}

void run_jac_abc() {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles area(cells(n)), nu(cells(n)), r(cells(n)), ri(interfaces(n)), v(cells(n));
            Doubles a(cells(n)), b(cells(n)), c(cells(n));
            fill_values(area, p, 10.0);
            fill_values(nu, (p + 1) % patterns, 1e15);
            fill_radii(r, p, 0.5);
            fill_radii(ri, p, 0.0);
            fill_values(v, (p + 2) % patterns, -3.0);
            fill_marker(a);
            fill_marker(b);
            fill_marker(c);
            jac_abc_(area.data(), nu.data(), r.data(), ri.data(), v.data(), a.data(), b.data(), c.data(), &n);
            ++calls;
            expect_written(a, "jac_abc", "a", n);
            expect_written(b, "jac_abc", "b", n);
            expect_written(c, "jac_abc", "c", n);
        }
}

void run_implicit_boundaries() {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles f(interfaces(n)), ri(interfaces(n)), sigma(cells(n)), old(cells(n)), ret(4);
            fill_values(f, p, 1.0);
            fill_radii(ri, p, 0.0);
            fill_values(sigma, (p + 1) % patterns, 2.0);
            fill_values(old, p, 2.0);
            fill_marker(ret);
            const double dt = p == 1 ? 0.0 : 1e3;
            implicit_boundaries_(&dt, f.data(), ri.data(), sigma.data(), old.data(), ret.data(), &n);
            ++calls;
            expect_written(ret, "implicit_boundaries", "ret", n);
        }
}

void run_modified_rhs() {
    for (int32_t n : sizes)
        for (int p = 0; p < patterns; ++p) {
            Doubles rhs(cells(n)), s(cells(n)), r(cells(n));
            fill_values(rhs, p, 1.0);
            fill_values(s, (p + 3) % patterns, 0.1);
            fill_marker(r);
            const double dt = 0.5;
            modified_rhs_(&dt, rhs.data(), s.data(), r.data(), &n);
            ++calls;
            expect_written(r, "modified_rhs", "r", n);
        }
}

// Offsets of every kind: in range, negative, beyond nd, decreasing, and
// the 32-bit extremes. The kernel must clip each column to 0..nd.
void run_modified_jacobian() {
    const int32_t entry_counts[] = {int_min, -1, 0, 1, 2, 3, 4, 7};
    const int32_t column_counts[] = {int_min, -1, 0, 1, 2, 3, 5};
    const int32_t offsets[] = {int_min, int_min + 1, -7, -1, 0, 1, 2, 3, 4, 8, int_max - 1, int_max};
    const int32_t rows[] = {int_min, -1, 0, 1, 2, int_max};
    constexpr int noffsets = sizeof(offsets) / sizeof(offsets[0]);
    for (int32_t nd : entry_counts)
        for (int32_t nc : column_counts) {
            // Several offset patterns per shape: ascending valid ones, each
            // out-of-range value in each position, and pseudo-random mixes.
            for (int variant = 0; variant < 2 + 2 * noffsets; ++variant) {
                Doubles dat(cells(nd)), a(cells(nd));
                Ints ind(cells(nd)), indptr(interfaces(nc));
                fill_values(dat, variant % patterns, 1.0);
                for (long p = 0; p < ind.size(); ++p) ind[p] = rows[(p + variant) % 6];
                for (long j = 0; j < indptr.size(); ++j) {
                    if (variant == 0) {
                        indptr[j] = static_cast<int32_t>(std::min<long>(j, cells(nd)));
                    } else if (variant == 1) {
                        indptr[j] = static_cast<int32_t>(indptr.size() - 1 - j);
                    } else if (variant < 2 + noffsets) {
                        // One bad offset at position variant % size, valid elsewhere.
                        const long bad = (variant - 2) % indptr.size();
                        indptr[j] = j == bad ? offsets[variant - 2] : static_cast<int32_t>(std::min<long>(j, cells(nd)));
                    } else {
                        indptr[j] = offsets[(j * 5 + variant) % noffsets];
                    }
                }
                fill_marker(a);
                const double dt = variant % 3 == 0 ? 0.0 : 1.5;
                modified_jacobian_(&dt, dat.data(), ind.data(), indptr.data(), a.data(), &nd, &nc);
                ++calls;
                expect_written(a, "modified_jacobian", "a", nd);
            }
        }
}

}  // namespace

int main() {
    run_unary("mfp_midplane", mfp_midplane_);
    run_binary("cs_isothermal", cs_isothermal_);
    run_binary("hp", hp_);
    run_binary("n_midplane", n_midplane_);
    run_binary("p_midplane", p_midplane_);
    run_binary("rho_midplane", rho_midplane_);
    run_binary("s_tot", s_tot_);
    run_binary("enforce_floor", enforce_floor_);
    run_ternary("viscosity", viscosity_);
    run_t_pass();
    run_interp1d();
    run_with_interfaces("eta_midplane", eta_midplane_, false);
    run_with_interfaces("v_visc", v_visc_, false);
    run_with_interfaces("fi", fi_, true);
    run_v_rad();
    run_s_hyd();
    run_timestep();
    run_jac_abc();
    run_implicit_boundaries();
    run_modified_rhs();
    run_modified_jacobian();
    std::printf("kernel_edges: %ld kernel calls, %d findings\n", calls, failures);
    return failures == 0 ? 0 : 1;
}
