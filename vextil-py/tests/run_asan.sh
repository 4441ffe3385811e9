#!/usr/bin/env bash
# Builds the Python module with AddressSanitizer + UndefinedBehaviorSanitizer
# and runs the module's pytest suite against it.
#
# The interpreter itself is not instrumented, so the ASan runtime has to be
# preloaded: it must be the first library in the process to intercept malloc.
# PYTHONMALLOC=malloc sends Python's own objects through that malloc too, so a
# use after free of a Python object shows up instead of landing in a pymalloc
# arena that ASan cannot see into. Leak detection stays off: the interpreter
# deliberately leaves memory allocated at exit.
#
# Usage: vextil-py/tests/run_asan.sh [pytest arguments...]
# Environment: PYTHON (an interpreter >= 3.12 with what
# vextil-py/tests/requirements.txt lists; default: a venv under build/ made by
# this script from the interpreter that .ci/find-python prints),
# VEXTIL_ASAN_BUILD_DIR (default build/asan-py), VEXTIL_JOBS (default 2).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${VEXTIL_ASAN_BUILD_DIR:-$ROOT/build/asan-py}
JOBS=${VEXTIL_JOBS:-2}

if [ -z "${PYTHON:-}" ]; then
  base=$(bash "$ROOT/.ci/find-python")
  venv="$ROOT/build/venv-asan"
  # A venv that another interpreter made (an older run, another version found
  # now), and the build configured for it, would build and test against that
  # one: both are made again.
  version() { "$1" -c 'import sys; print(sys.version)' 2>/dev/null || true; }
  if [ "$(version "$venv/bin/python")" != "$(version "$base")" ]; then
    rm -rf "$venv" "$BUILD/CMakeCache.txt" "$BUILD"/vextil-py/vextil*.so
    "$base" -m venv "$venv"
  fi
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check \
    -r "$ROOT/vextil-py/tests/requirements.txt"
  # As .ci/run does: RE2's binding built against the system's libre2.
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
    --no-binary google-re2 google-re2==0.2.20220601
  PYTHON="$venv/bin/python"
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVEXTIL_SANITIZE=ON -DVEXTIL_BUILD_PYTHON=ON -DVEXTIL_BUILD_TESTS=OFF \
  -DPython_EXECUTABLE="$PYTHON" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target vextil_py

module_dir=$(dirname "$(find "$BUILD/vextil-py" -maxdepth 1 -name 'vextil*.so' -print -quit)")
asan_runtime=$(gcc -print-file-name=libasan.so)
[ -f "$asan_runtime" ] || { echo "error: no ASan runtime at $asan_runtime" >&2; exit 1; }

# Run from the build directory so that the source tree's vextil/ directory
# (the engine) cannot be taken for the module.
cd "$BUILD"
export LD_PRELOAD="$asan_runtime"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export PYTHONMALLOC=malloc
export PYTHONPATH="$module_dir${PYTHONPATH:+:$PYTHONPATH}"
"$PYTHON" -c 'import vextil, sys; sys.exit(0 if vextil.__file__.startswith(sys.argv[1]) else 1)' "$module_dir" \
  || { echo "error: the sanitized module is not the one imported" >&2; exit 1; }
exec "$PYTHON" -m pytest -q -p no:cacheprovider "$ROOT/vextil-py/tests" "$@"
