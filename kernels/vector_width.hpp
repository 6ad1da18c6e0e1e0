// The element-wise kernels are compiled three times, for AVX-512, AVX2 and
// the baseline's two-lane SSE2, and the loader binds each exported symbol
// to the widest version that the processor and the operating system
// support (an indirect function, resolved once when the module loads).
// NumPy's own loops dispatch the same way, so on the same machine neither
// does more work per instruction than the other. Every operation in these
// loops is correctly rounded and none may be contracted into a fused
// multiply-add (the build forbids it), so all versions give the same
// doubles: only the number of lanes per instruction differs.
#pragma once

// A build may define GAS_F_ANY_VECTOR_WIDTH itself (empty: baseline only;
// or one target attribute) to compare the versions with each other.
#ifndef GAS_F_ANY_VECTOR_WIDTH
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define GAS_F_ANY_VECTOR_WIDTH __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#endif
#endif

#ifndef GAS_F_ANY_VECTOR_WIDTH
#define GAS_F_ANY_VECTOR_WIDTH
#endif
