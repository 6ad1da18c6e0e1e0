// The gas-disk kernels. Each formula is evaluated in the order and grouping
// of its definition (the build forbids contraction into fused multiply-adds);
// element-wise loops are left to the compiler's vectorisation, four lanes
// wide where the processor has AVX2 and two otherwise (vector_width.hpp),
// which keeps every element's double.
#include "gas.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../numerics/constants.hpp"
#include "../numerics/interpolation.hpp"
#include "vector_pow.hpp"
#include "vector_width.hpp"

namespace {

namespace ip = gas_f::interpolation;
using std::int32_t;

// Positive and negative part of an interface velocity. A signed zero gives
// +0 for both; a NaN passes into both, so the fluxes or rows that use it
// come out NaN instead of silently dropping the bad velocity. Written as a
// single negated comparison each, so that loops over them vectorise.
inline double positive_part(double v) { return !(v <= 0.0) ? v : 0.0; }
inline double negative_part(double v) { return !(v >= 0.0) ? v : 0.0; }

inline std::int32_t min32(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
inline std::int32_t max32(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

constexpr std::int32_t B = ip::block_cells;

}  // namespace

extern "C" {

// ---------------------------------------------------------------- structure

GAS_F_ANY_VECTOR_WIDTH
void cs_isothermal_(const double* mu, const double* t, double* cs, const int32_t* nr) {
    const int32_t n = *nr;
    const double k_b = gas_f_constant_k_b;
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) cs[k] = std::sqrt((t[k] * k_b) / mu[k]);
}

GAS_F_ANY_VECTOR_WIDTH
void hp_(const double* cs, const double* omegak, double* h_p, const int32_t* nr) {
    const int32_t n = *nr;
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) h_p[k] = cs[k] / omegak[k];
}

GAS_F_ANY_VECTOR_WIDTH
void mfp_midplane_(const double* n_, double* mfp, const int32_t* nr) {
    const int32_t n = *nr;
    const double c = 1.4142135623730951 * gas_f_constant_sigma_h2;  // sqrt(2) times the cross-section
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) mfp[k] = 1.0 / (n_[k] * c);
}

GAS_F_ANY_VECTOR_WIDTH
void n_midplane_(const double* mu, const double* rho, double* n_, const int32_t* nr) {
    const int32_t n = *nr;
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) n_[k] = rho[k] / mu[k];
}

GAS_F_ANY_VECTOR_WIDTH
void p_midplane_(const double* cs, const double* rho, double* p, const int32_t* nr) {
    const int32_t n = *nr;
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) p[k] = (cs[k] * cs[k]) * rho[k];
}

GAS_F_ANY_VECTOR_WIDTH
void rho_midplane_(const double* hp, const double* sigma, double* rho, const int32_t* nr) {
    const int32_t n = *nr;
    const double pi = gas_f_constant_pi;
    const double c = std::sqrt(pi + pi);
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) rho[k] = sigma[k] / (hp[k] * c);
}

// Where the two-lane power function is available every element goes
// through it, an odd last element with its radius in both lanes: each
// lane's result depends on that lane alone, so an element gets the same
// double wherever it stands and whatever the array's length. Scalar pow may
// differ from it in the last bit, so it serves only builds without it.
void t_pass_(const double* l, const double* r, double* t, const int32_t* nr) {
    const int32_t n = *nr;
    const double pi = gas_f_constant_pi;
    const double sigma_sb = gas_f_constant_sigma_sb;
    // 0.00625 = 0.05 / 8: a disk surface met by the starlight at the
    // grazing angle 0.05 absorbs that fraction of the flux l / (4 pi r^2)
    // and radiates it from its two faces, so sigma_sb t^4 = 0.05 l / (8 pi r^2).
    const double a = *l * 0.00625;
#if GAS_F_VECTOR_POW
    const __m128d va = _mm_set1_pd(a), vpi = _mm_set1_pd(pi), vsb = _mm_set1_pd(sigma_sb);
    const __m128d quarter = _mm_set1_pd(0.25);
    const auto pair = [&](__m128d rk) {
        const __m128d d = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(rk, rk), vpi), vsb);
        return _ZGVbN2vv_pow(_mm_div_pd(va, d), quarter);
    };
    int32_t k = 0;
    for (; k + 1 < n; k += 2) _mm_storeu_pd(t + k, pair(_mm_loadu_pd(r + k)));
    if (k < n) _mm_store_sd(t + k, pair(_mm_set1_pd(r[k])));
#else
    for (int32_t k = 0; k < n; ++k) t[k] = std::pow(a / (((r[k] * r[k]) * pi) * sigma_sb), 0.25);
#endif
}

GAS_F_ANY_VECTOR_WIDTH
void viscosity_(const double* alpha, const double* cs, const double* hp, double* nu, const int32_t* nr) {
    const int32_t n = *nr;
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) nu[k] = (alpha[k] * cs[k]) * hp[k];
}

// ------------------------------------------------ pressure gradient, velocities

// nr = 1: the single interface pair carries the constant extension of p, so
// the gradient is zero and eta is -0 for positive inputs.
void eta_midplane_(const double* hp, const double* p, const double* r, const double* ri, double* eta,
                   const int32_t* nr) {
    const int32_t n = *nr;
    if (n < 1) return;
    // Blocks of cells: their interface pressures on the stack, then eta.
    double p_i[B + 1];
    for (int32_t k0 = 0; k0 < n; k0 += B) {
        const int32_t k1 = min32(n, k0 + B);
        ip::interfaces(ri, r, p, 0, n, k0, k1, p_i);
        for (int32_t k = k0; k < k1; ++k) {
            const double dpdr = (p_i[k + 1 - k0] - p_i[k - k0]) / (ri[k + 1] - ri[k]);
            eta[k] = -((((hp[k] * hp[k]) * 0.5) / (p[k] * r[k])) * dpdr);
        }
    }
}

// nr < 3: there are not enough cells for the end-cell extrapolation, so
// every cell keeps the value of the common formula (for nr = 1 the gradient
// of the constant extension is zero).
void v_visc_(const double* sigma, const double* nu, const double* r, const double* ri, double* vvisc,
             const int32_t* nr) {
    const int32_t n = *nr;
    if (n < 1) return;
    // Blocks of cells: sqrt(r) and q = sigma nu sqrt(r) of the cells the
    // block's interfaces read, the interface values of q, then vvisc.
    double sqrt_r[B + 2], q[B + 2], q_i[B + 1];
    for (int32_t k0 = 0; k0 < n; k0 += B) {
        const int32_t k1 = min32(n, k0 + B);
        const int32_t c0 = max32(0, k0 - 1), c1 = min32(n, k1 + 1);
        for (int32_t c = c0; c < c1; ++c) {
            sqrt_r[c - c0] = std::sqrt(r[c]);
            q[c - c0] = (sigma[c] * nu[c]) * sqrt_r[c - c0];
        }
        ip::interfaces(ri, r, q, c0, n, k0, k1, q_i);
        for (int32_t k = k0; k < k1; ++k) {
            const double dqdr = (q_i[k + 1 - k0] - q_i[k - k0]) / (ri[k + 1] - ri[k]);
            vvisc[k] = -((dqdr * 3.0) / (sqrt_r[k - c0] * sigma[k]));
        }
    }
    if (n < 3) return;
    vvisc[0] = ((r[0] - r[1]) * (vvisc[2] - vvisc[1])) / (r[2] - r[1]) + vvisc[1];
    vvisc[n - 1] = ((r[n - 1] - r[n - 3]) * (vvisc[n - 2] - vvisc[n - 3])) / (r[n - 2] - r[n - 3]) + vvisc[n - 3];
}

GAS_F_ANY_VECTOR_WIDTH
void v_rad_(const double* a, const double* b, const double* eta, const double* omegak, const double* r,
            const double* vv, const double* vtor, double* v, const int32_t* nr) {
    const int32_t n = *nr;
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) {
        const double v_eta = ((eta[k] + eta[k]) * r[k]) * omegak[k];
        v[k] = ((v_eta * b[k]) + (vv[k] * a[k])) + vtor[k];
    }
}

// ------------------------------------------------ fluxes, sources, time step

// nr = 0: no cell holds mass, so the one interface carries no flux.
void fi_(const double* sigma, const double* v, const double* r, const double* ri, double* f_i,
         const int32_t* nr) {
    const int32_t n = *nr;
    if (n < 0) return;
    if (n == 0) {
        f_i[0] = 0.0;
        return;
    }
    // Boundary interfaces take the adjacent cell's velocity and only let
    // mass out: inward at interface 0, outward at interface n.
    f_i[0] = sigma[0] * negative_part(v[0]);
    const ip::WindowValues velocity{v, 0};
    for (int32_t i = 1; i < n; ++i) {
        const double v_i = ip::inner(ri, r, velocity, i);
        f_i[i] = (negative_part(v_i) * sigma[i]) + (positive_part(v_i) * sigma[i - 1]);
    }
    f_i[n] = sigma[n - 1] * positive_part(v[n - 1]);
}

GAS_F_ANY_VECTOR_WIDTH
void s_hyd_(const double* fi, const double* ri, double* shyd, const int32_t* nr) {
    const int32_t n = *nr;
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) {
        shyd[k] = ((fi[k] * ri[k] - fi[k + 1] * ri[k + 1]) * 2.0) / (ri[k + 1] * ri[k + 1] - ri[k] * ri[k]);
    }
}

GAS_F_ANY_VECTOR_WIDTH
void s_tot_(const double* s_ext, const double* s_hyd, double* s, const int32_t* nr) {
    const int32_t n = *nr;
    if (n < 1) return;
    s[0] = s_hyd[0];
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 1; k < n - 1; ++k) s[k] = s_hyd[k] + s_ext[k];
    s[n - 1] = s_hyd[n - 1];
}

// The floor replaces sigma only where sigma is strictly below it: a NaN
// sigma stays NaN, a NaN floor leaves sigma, and of two zeros sigma's is kept.
GAS_F_ANY_VECTOR_WIDTH
void enforce_floor_(const double* sigma, const double* sigmafloor, double* r, const int32_t* nr) {
    const int32_t n = *nr;
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 0; k < n; ++k) r[k] = sigma[k] < sigmafloor[k] ? sigmafloor[k] : sigma[k];
}

// Keeps the compiler from moving the computation of `value` into a branch
// (it is needed where it stands), so that the selects that follow compile
// to masks rather than to branches that mispredict on sources of mixed
// sign. Changes no value.
inline double computed_here(double value) {
#if defined(__GNUC__) && (defined(__SSE2__) || defined(__aarch64__))
    __asm__("" : "+x"(value));  // in a floating-point (vector) register, on both
#elif defined(__GNUC__)
    __asm__("" : "+g"(value));
#endif
    return value;
}

// The candidate is formed for every cell; a cell that does not count
// offers +inf instead, which never beats the limit (always finite), and an
// offer is taken only when strictly smaller: the same choices as testing
// first, NaN candidates and signed zeros included, without branches.
void timestep_(const double* s, const double* sigma, const double* sigmafloor, double* dt, const int32_t* nr) {
    const int32_t n = *nr;
    constexpr double none = std::numeric_limits<double>::infinity();
    // The step when no cell limits it: far longer than any evolution runs,
    // and finite, so that callers can take the minimum with other limits.
    double limit = 1e+100;
    for (int32_t k = 1; k + 1 < n; ++k) {
        const double candidate = computed_here(-(sigma[k] / s[k]));
        double offer = sigma[k] > sigmafloor[k] ? candidate : none;
        offer = s[k] < 0.0 ? offer : none;
        limit = offer < limit ? offer : limit;
    }
    *dt = limit;
}

// ------------------------------------------------------------ implicit update

void jac_abc_(const double* area, const double* nu, const double* r, const double* ri, const double* v,
              double* a, double* b, double* c, const int32_t* nr) {
    const int32_t n = *nr;
    if (n < 1) return;
    const double twopi = gas_f_constant_twopi;
    // Boundary rows carry no transport: zero times their scale, so that a
    // zero or non-finite area gives NaN there as in the interior rows.
    for (int32_t k : {int32_t{0}, n - 1}) {
        const double scale = twopi / area[k];
        a[k] = 0.0 * scale;
        b[k] = 0.0 * scale;
        c[k] = 0.0 * scale;
    }
    if (n < 3) return;
    // Blocks of interior rows k0..k1-1: the values of their interfaces
    // k0..k1 and of their cells k0-1..k1 on the stack, then the rows.
    double v_pos[B + 1], v_neg[B + 1], visc_i[B + 1], v_i[B + 1];
    double visc_c[B + 2], dr[B + 1];
    for (int32_t k0 = 1; k0 < n - 1; k0 += B) {
        const int32_t k1 = min32(n - 1, k0 + B);
        ip::interfaces(ri, r, v, 0, n, k0, k1, v_i);
        for (int32_t i = k0; i <= k1; ++i) {
            v_pos[i - k0] = positive_part(v_i[i - k0]);
            v_neg[i - k0] = negative_part(v_i[i - k0]);
            visc_i[i - k0] = std::sqrt(ri[i]) * 3.0;
        }
        const int32_t c0 = k0 - 1;
        for (int32_t k = c0; k <= k1; ++k) visc_c[k - c0] = nu[k] / std::sqrt(r[k]);
        for (int32_t k = c0; k < k1; ++k) dr[k - c0] = r[k + 1] - r[k];
        for (int32_t k = k0; k < k1; ++k) {
            const int32_t in = k - k0, out = in + 1;  // interfaces k and k+1
            const int32_t m = k - 1 - c0, o = k - c0, p = k + 1 - c0;  // cells k-1, k, k+1
            // Each diagonal is summed term by term starting from +0.0, in
            // this order: the start makes a row whose terms are all -0.0
            // come out +0.0, and the order fixes the rounding. Writing the
            // sums as one expression without the leading 0.0 changes the
            // sign of zero results, so keep the accumulation as it is.
            double ak = 0.0;
            ak = ak + v_pos[in] * r[k - 1];
            ak = ak + ((visc_c[m] * visc_i[in]) / dr[m]) * r[k - 1];
            double bk = 0.0;
            bk = bk - v_pos[out] * r[k];
            bk = bk + v_neg[in] * r[k];
            bk = bk - ((visc_i[in] * visc_c[o]) / dr[m]) * r[k];
            bk = bk - ((visc_c[o] * visc_i[out]) / dr[o]) * r[k];
            double ck = 0.0;
            ck = ck - v_neg[out] * r[k + 1];
            ck = ck + ((visc_i[out] * visc_c[p]) / dr[o]) * r[k + 1];
            const double scale = twopi / area[k];
            a[k] = ak * scale;
            b[k] = bk * scale;
            c[k] = ck * scale;
        }
    }
}

// nr < 1: there is no cell, so no rate and no flux: all four are zero.
void implicit_boundaries_(const double* dt, const double* fi, const double* ri, const double* sigma,
                          const double* sigmaold, double* ret, const int32_t* nr) {
    const int32_t n = *nr;
    if (n < 1) {
        ret[0] = ret[1] = ret[2] = ret[3] = 0.0;
        return;
    }
    // 1e-100 keeps the divisor non-zero for dt = 0 (an unchanged cell then
    // has the rate 0, not NaN); for any dt above about 1e-84 it is below
    // half a unit in the last place of dt, so the divisor is dt itself.
    const double d = *dt + 1e-100;
    const double rate_first = (sigma[0] - sigmaold[0]) / d;
    const double rate_last = (sigma[n - 1] - sigmaold[n - 1]) / d;
    ret[0] = rate_first;
    ret[1] = rate_last;
    ret[2] = ((ri[1] * ri[1] - ri[0] * ri[0]) * (rate_first * 0.5) + ri[1] * fi[1]) / ri[0];
    ret[3] = (ri[n - 1] * fi[n - 1] - (rate_last * 0.5) * (ri[n] * ri[n] - ri[n - 1] * ri[n - 1])) / ri[n];
}

// Column ranges are clipped to the nd stored entries, so offsets outside
// 0..nd never address memory; the Python wrapper rejects them beforehand.
void modified_jacobian_(const double* dt, const double* dat, const int32_t* ind, const int32_t* indptr,
                        double* a, const int32_t* nd, const int32_t* nc) {
    const int32_t entries = *nd, columns = *nc;
    const double step = *dt;
    for (int32_t p = 0; p < entries; ++p) a[p] = -(dat[p] * step);
    for (int32_t j = 0; j < columns; ++j) {
        const int32_t begin = indptr[j] < 0 ? 0 : indptr[j];
        const int32_t end = indptr[j + 1] > entries ? entries : indptr[j + 1];
        for (int32_t p = begin; p < end; ++p) {
            if (ind[p] == j) a[p] = a[p] + 1.0;
        }
    }
}

GAS_F_ANY_VECTOR_WIDTH
void modified_rhs_(const double* dt, const double* rhs, const double* s, double* r, const int32_t* nr) {
    const int32_t n = *nr;
    if (n < 1) return;
    const double step = *dt;
    r[0] = rhs[0];
    GAS_F_TWO_VECTORS_PER_STEP
    for (int32_t k = 1; k < n - 1; ++k) r[k] = step * s[k] + rhs[k];
    r[n - 1] = rhs[n - 1];
}

}  // extern "C"
