// The element-wise kernels are compiled twice, for AVX2 (four lanes) and
// for the baseline's two-lane SSE2, and the loader binds each exported
// symbol to the AVX2 version where the processor and the operating system
// support it (an indirect function, resolved once when the module loads).
// Four lanes match NumPy's own dispatched loops in cache; AVX-512 gains
// nothing over them here (a division's throughput per element is the same)
// and loses a few percent once the arrays stream from memory. Every
// operation in these loops is correctly rounded and none may be contracted
// into a fused multiply-add (the build forbids it), so both versions give
// the same doubles: only the number of lanes per instruction differs.
#pragma once

// A build may define GAS_F_ANY_VECTOR_WIDTH itself (empty: baseline only;
// or one target attribute) to compare the versions with each other.
#ifndef GAS_F_ANY_VECTOR_WIDTH
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define GAS_F_ANY_VECTOR_WIDTH __attribute__((target_clones("avx2", "default")))
#endif
#endif
#endif

#ifndef GAS_F_ANY_VECTOR_WIDTH
#define GAS_F_ANY_VECTOR_WIDTH
#endif

// The loops of these kernels take two vectors per iteration, as NumPy's own
// loops do: the second pair of loads issues before the first result is
// stored, which keeps more memory requests in flight once the arrays stream
// from the shared cache or from memory (2 to 3% faster there, the same in
// the core's cache). Unrolling changes no element's operations.
#define GAS_F_TWO_VECTORS_PER_STEP _Pragma("GCC unroll 2")
