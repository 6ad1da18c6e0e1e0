#!/usr/bin/env bash
# Memory-safety check of the kernels: builds the meson target kernel_edges
# (tests/sanitizer/kernel_edges.cpp with the kernel sources) with meson's
# AddressSanitizer and UndefinedBehaviorSanitizer build option, at -O1 and
# at -O3 (the vectorised loops of the release build), with the project's
# own compiler flags, and runs it. Any finding aborts with a non-zero status.
#
# Usage: .ci/sanitize.sh [--python]
#   --python  also builds the extension with the sanitizers in
#             builddir-sanitize and runs the wrapper fuzz, leak, large-size,
#             output-content, memory-safety and in-place input tests on it
#             (not on the editable install's build) with the sanitizer
#             runtime preloaded (their child interpreters inherit it;
#             slower; not needed for CI).
#
# meson, ninja and NumPy come from the checkout's .venv (made and given
# them if missing, as the README's commands make it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
CXX=${CXX:-c++}

venv="$root/.venv"
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
if ! "$venv/bin/python" -c 'import mesonbuild, ninja, numpy' 2>/dev/null; then
    "$venv/bin/python" -m pip install -q meson ninja 'numpy>=2.0,<2.5'
fi
export PATH="$venv/bin:$PATH"

out=$(mktemp -d "${TMPDIR:-/tmp}/gas_f-sanitize.XXXXXX")
trap 'rm -rf "$out"' EXIT

sanitized=(-Db_sanitize=address,undefined -Db_lundef=false -Db_ndebug=false)

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

start=$SECONDS
# Configure and build both levels in parallel, then run.
pids=()
for level in 1 3; do
    (meson setup "$out/O$level" "${sanitized[@]}" -Doptimization=$level -Ddebug=true >"$out/O$level.log" 2>&1 &&
        ninja -C "$out/O$level" kernel_edges >>"$out/O$level.log" 2>&1 || { cat "$out/O$level.log"; exit 1; }) &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
for level in 1 3; do
    echo "sanitize (-O$level): $("$out/O$level/kernel_edges")"
done

if [ "${1:-}" = "--python" ]; then
    builddir="$root/builddir-sanitize"
    if [ ! -f "$builddir/build.ninja" ]; then
        meson setup "$builddir" "${sanitized[@]}" -Dbuildtype=debugoptimized >/dev/null
    fi
    ninja -C "$builddir" >/dev/null
    # CPython itself is not built with the sanitizer: its allocations at
    # exit are not leaks of ours, so leak detection is off for this run.
    # The sanitizer's quarantine keeps freed memory resident, so the
    # resident-size check does not apply here (tracemalloc's still does).
    # An editable install's import hook comes before PYTHONPATH: told to
    # skip its build directories, the tests (and their children) import the
    # instrumented module, which is checked first.
    MESONPY_EDITABLE_SKIP=$(find "$root/build" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | paste -sd: -)
    export MESONPY_EDITABLE_SKIP
    LD_PRELOAD="$("$CXX" -print-file-name=libasan.so):$("$CXX" -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 PYTHONPATH="$builddir" \
        "$venv/bin/python" -c 'import sys, gas_f; sys.exit(not gas_f.__file__.startswith(sys.argv[1]))' "$builddir" ||
        { echo "sanitize: the tests would not import the instrumented module from $builddir"; exit 1; }
    LD_PRELOAD="$("$CXX" -print-file-name=libasan.so):$("$CXX" -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 PYTHONPATH="$builddir" \
        "$venv/bin/python" -m pytest -q -n 0 -p no:cacheprovider -k "not resident_size" \
        tests/test_fuzz_wrappers.py tests/test_leaks.py tests/test_large_sizes.py tests/test_output_contents.py \
        tests/test_memory_safety.py tests/test_in_place_inputs.py
fi
echo "sanitize: no findings in $((SECONDS - start)) s"
