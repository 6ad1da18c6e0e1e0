#!/usr/bin/env bash
# Builds one wheel against NumPy 2 (C-API target 1.23) and runs the test
# suite against it with the oldest NumPy that has a wheel for this Python
# (1.23.2 for Python 3.11) and with the newest NumPy.
#
# Usage: .ci/numpy_compat.sh [pytest arguments...]
#   OLD_NUMPY / OLD_SCIPY override the pinned old versions.
#   NUMPY_COMPAT=oldest runs only the oldest (CI: the newest is the main run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

OLD_NUMPY=${OLD_NUMPY:-1.23.2}
# The first SciPy with Python 3.11 wheels that still accepts NumPy 1.23.
OLD_SCIPY=${OLD_SCIPY:-1.9.3}

work=$(mktemp -d "${TMPDIR:-/tmp}/gas_f-numpy-compat.XXXXXX")
trap 'rm -rf "$work"' EXIT

start=$SECONDS
python3 -m pip wheel --quiet --no-deps -w "$work/dist" "$root"
wheel=$(ls "$work"/dist/gas_f-*.whl)
echo "numpy_compat: built $(basename "$wheel") in $((SECONDS - start)) s"

run_suite() {
    local label=$1
    shift
    local venv="$work/venv-$label"
    python3 -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check \
        "$wheel" pytest hypothesis psutil mypy matplotlib tqdm "$@"
    # Run from outside the source tree so that the installed module is the
    # one imported, never a build directory.
    local found
    found=$(cd "$work" && "$venv/bin/python" -c \
        'import gas_f, numpy; print(numpy.__version__, gas_f.__file__)')
    echo "numpy_compat[$label]: numpy ${found% *}, module ${found#* }"
    case ${found#* } in
        "$venv"/*) ;;
        *) echo "numpy_compat[$label]: gas_f imported from outside the venv" >&2; return 1 ;;
    esac
    (cd "$work" && "$venv/bin/python" -m pytest -q -o cache_dir="$work/pytest-cache-$label" \
        --rootdir="$root" -c "$root/pyproject.toml" "${PYTEST_ARGS[@]}")
}

PYTEST_ARGS=("$@")
if [ ${#PYTEST_ARGS[@]} -eq 0 ]; then
    PYTEST_ARGS=("$root/tests")
fi

t0=$SECONDS
run_suite oldest "numpy==$OLD_NUMPY" "scipy==$OLD_SCIPY"
echo "numpy_compat[oldest]: passed in $((SECONDS - t0)) s"
if [ "${NUMPY_COMPAT:-}" != "oldest" ]; then
    t0=$SECONDS
    run_suite newest numpy scipy
    echo "numpy_compat[newest]: passed in $((SECONDS - t0)) s"
fi
echo "numpy_compat: total $((SECONDS - start)) s"
