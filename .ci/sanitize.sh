#!/usr/bin/env bash
# Memory-safety check of the kernels: builds tests/sanitizer/kernel_edges.cpp
# with the kernel sources under AddressSanitizer and
# UndefinedBehaviorSanitizer, at -O1 and at -O3 (the vectorised loops of the
# release build), and runs it. Any finding aborts with a non-zero status.
#
# Usage: .ci/sanitize.sh [--python]
#   --python  also builds the extension with -Dsanitize=true in
#             builddir-asan and runs the wrapper fuzz, leak, large-size and
#             output-content and memory-safety tests with the sanitizer
#             runtime preloaded (their child interpreters inherit it;
#             slower; not needed for CI).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
CXX=${CXX:-g++}

out=$(mktemp -d "${TMPDIR:-/tmp}/gas_f-sanitize.XXXXXX")
trap 'rm -rf "$out"' EXIT

flags=(-std=c++17 -g -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=all -ffp-contract=off -fno-math-errno -Wall -Wextra)
libs=()
# The release build's two-lane power function, when the C library has it.
if echo 'int main(){}' | "$CXX" -x c++ - -lmvec -o "$out/probe" 2>/dev/null; then
    flags+=(-DGAS_F_HAVE_LIBMVEC=1)
    libs+=(-lmvec)
fi
sources=(numerics/constants.cpp numerics/interpolation.cpp kernels/gas.cpp tests/sanitizer/kernel_edges.cpp)

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

start=$SECONDS
# Compile every source at both levels in parallel, then link and run.
pids=()
for opt in -O1 -O3; do
    for src in "${sources[@]}"; do
        obj="$out/$(basename "$src" .cpp)$opt.o"
        "$CXX" "${flags[@]}" "$opt" -c "$src" -o "$obj" &
        pids+=($!)
    done
done
for pid in "${pids[@]}"; do wait "$pid"; done
for opt in -O1 -O3; do
    "$CXX" "${flags[@]}" "$opt" "$out"/*"$opt".o "${libs[@]}" -o "$out/kernel_edges$opt"
    echo "sanitize ($opt): $("$out/kernel_edges$opt")"
done

if [ "${1:-}" = "--python" ]; then
    builddir="$root/builddir-asan"
    if [ ! -f "$builddir/build.ninja" ]; then
        meson setup "$builddir" -Dsanitize=true -Dbuildtype=debugoptimized >/dev/null
    fi
    ninja -C "$builddir" >/dev/null
    # CPython itself is not built with the sanitizer: its allocations at
    # exit are not leaks of ours, so leak detection is off for this run.
    # The sanitizer's quarantine keeps freed memory resident, so the
    # resident-size check does not apply here (tracemalloc's still does).
    LD_PRELOAD="$("$CXX" -print-file-name=libasan.so):$("$CXX" -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 PYTHONPATH="$builddir" \
        python3 -m pytest -q -p no:cacheprovider -k "not resident_size" \
        tests/test_fuzz_wrappers.py tests/test_leaks.py tests/test_large_sizes.py tests/test_output_contents.py \
        tests/test_memory_safety.py
fi
echo "sanitize: no findings in $((SECONDS - start)) s"
