/* Loads gas_f's shared object at run time, the way a plugin host would, and
 * calls cs_isothermal_ on one cell.
 *
 * Usage: loader MODULE [LIBPYTHON]. With LIBPYTHON, that library is loaded
 * first with RTLD_GLOBAL, which gives the module the Python runtime symbols
 * it refers to. Prints the sound speed for mu = 2, t = 3 as a hexadecimal
 * float, or the loader's error on standard error (exit status 1).
 */
#include <dlfcn.h>
#include <stdio.h>

#include "gas_f.h"

typedef void kernel(const double *, const double *, double *, const int32_t *);

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: loader MODULE [LIBPYTHON]\n");
        return 2;
    }
    if (argc == 3 && dlopen(argv[2], RTLD_NOW | RTLD_GLOBAL) == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    kernel *cs_isothermal;
    /* The POSIX way to turn dlsym's object pointer into a function pointer. */
    *(void **)&cs_isothermal = dlsym(module, "cs_isothermal_");
    if (cs_isothermal == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const double mu = 2.0, t = 3.0;
    const int32_t one = 1;
    double cs = 0.0;
    cs_isothermal(&mu, &t, &cs, &one);
    printf("%a\n", cs);
    return 0;
}
