/* Calls every exported kernel through gas_f.h, the way a compiled program
 * would, without Python.
 *
 * Usage: caller INPUT OUTPUT. INPUT holds, as raw little-endian values:
 * int32 nr, nd, nc; eight cell arrays c0..c7 (nr doubles each); the interface
 * radii ri and fluxes f (nr + 1 each); one double s; dat (nd doubles), ind
 * (nd int32) and indptr (nc + 1 int32). OUTPUT receives, as raw doubles, the
 * thirteen constants, the outputs of the calls below in order, and
 * cs_isothermal(c0, c1) again after k_b has been doubled from here. Every
 * output starts zero-filled, as the Python functions hand them over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gas_f.h"

static FILE *in, *out;

static void *take(size_t count, size_t size) {
    /* One extra element: a zero-length read still gets a valid pointer. */
    void *data = calloc(count + 1, size);
    if (data == NULL || fread(data, size, count, in) != count) {
        fprintf(stderr, "caller: short input\n");
        exit(2);
    }
    return data;
}

static double *zeros(double *buffer, size_t count) {
    memset(buffer, 0, (count + 1) * sizeof *buffer);
    return buffer;
}

static void put(const double *data, size_t count) { fwrite(data, sizeof *data, count, out); }

int main(int argc, char **argv) {
    if (argc != 3 || (in = fopen(argv[1], "rb")) == NULL || (out = fopen(argv[2], "wb")) == NULL) {
        fprintf(stderr, "usage: caller INPUT OUTPUT\n");
        return 2;
    }
    const int32_t *sizes = take(3, sizeof(int32_t));
    const int32_t nr = sizes[0], nd = sizes[1], nc = sizes[2];
    const size_t cells = (size_t)nr, faces = cells + 1, entries = (size_t)nd;
    const double *c[8];
    for (int i = 0; i < 8; ++i) c[i] = take(cells, sizeof(double));
    const double *ri = take(faces, sizeof(double)), *f = take(faces, sizeof(double));
    const double *s = take(1, sizeof(double));
    const double *dat = take(entries, sizeof(double));
    const int32_t *ind = take(entries, sizeof(int32_t)), *indptr = take((size_t)nc + 1, sizeof(int32_t));
    const double *r = c[2];
    /* Large enough for every output: nr + 1, 3 * nr, nd and 4 elements. */
    const size_t largest = 3 * faces + entries + 4;
    double *o = calloc(largest + 1, sizeof *o);
    if (o == NULL) return 2;

    const double constants[] = {
        __constants_MOD_au,    __constants_MOD_g,     __constants_MOD_k_b,      __constants_MOD_m_p,
        __constants_MOD_m_earth, __constants_MOD_m_jup, __constants_MOD_m_sun,  __constants_MOD_pi,
        __constants_MOD_twopi, __constants_MOD_r_sun, __constants_MOD_sigma_h2, __constants_MOD_sigma_sb,
        __constants_MOD_year,
    };
    put(constants, 13);

    cs_isothermal_(c[0], c[1], zeros(o, cells), &nr), put(o, cells);
    hp_(c[0], c[1], zeros(o, cells), &nr), put(o, cells);
    mfp_midplane_(c[0], zeros(o, cells), &nr), put(o, cells);
    n_midplane_(c[0], c[1], zeros(o, cells), &nr), put(o, cells);
    p_midplane_(c[0], c[1], zeros(o, cells), &nr), put(o, cells);
    rho_midplane_(c[0], c[1], zeros(o, cells), &nr), put(o, cells);
    t_pass_(s, r, zeros(o, cells), &nr), put(o, cells);
    viscosity_(c[0], c[1], c[3], zeros(o, cells), &nr), put(o, cells);
    eta_midplane_(c[0], c[1], r, ri, zeros(o, cells), &nr), put(o, cells);
    v_visc_(c[0], c[1], r, ri, zeros(o, cells), &nr), put(o, cells);
    v_rad_(c[0], c[1], c[3], c[4], r, c[5], c[6], zeros(o, cells), &nr), put(o, cells);
    fi_(c[0], c[7], r, ri, zeros(o, faces), &nr), put(o, faces);
    s_hyd_(f, ri, zeros(o, cells), &nr), put(o, cells);
    s_tot_(c[0], c[1], zeros(o, cells), &nr), put(o, cells);
    enforce_floor_(c[0], c[1], zeros(o, cells), &nr), put(o, cells);
    timestep_(c[7], c[0], c[1], zeros(o, 1), &nr), put(o, 1);
    zeros(o, 3 * cells);
    jac_abc_(c[0], c[1], r, ri, c[7], o, o + cells, o + 2 * cells, &nr), put(o, 3 * cells);
    implicit_boundaries_(s, f, ri, c[0], c[1], zeros(o, 4), &nr), put(o, 4);
    modified_jacobian_(s, dat, ind, indptr, zeros(o, entries), &nd, &nc), put(o, entries);
    modified_rhs_(s, c[0], c[1], zeros(o, cells), &nr), put(o, cells);
    __interpolation_MOD_interp1d(ri, r, c[0], zeros(o, faces), &nr), put(o, faces);

    __constants_MOD_k_b = 2.0 * __constants_MOD_k_b;
    cs_isothermal_(c[0], c[1], zeros(o, cells), &nr), put(o, cells);
    return fclose(out) == 0 ? 0 : 1;
}
