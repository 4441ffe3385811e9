#!/usr/bin/env bash
# Builds the Python module with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, with libFuzzer's coverage instrumentation, and
# fuzzes it with atheris for a bounded time.
#
#   vextil-py/fuzz/run.sh            # 75 seconds (what CI runs)
#   vextil-py/fuzz/run.sh 1800       # a longer local run
#   vextil-py/fuzz/run.sh 0 FILE...  # run the target on saved inputs only
#
# The interpreter is not instrumented, so one shared library made here from
# clang's runtimes (the sanitizers and libFuzzer) is preloaded: it must
# intercept malloc before anything else, and atheris uses the libFuzzer it
# finds loaded, which then also sees the module's coverage counters.
# PYTHONMALLOC=malloc sends Python's objects through that malloc as well.
# Leak detection stays off: the interpreter leaves memory allocated at exit.
#
# The working corpus lives in the build directory, so repeated local runs
# build on each other. A finding fails the script and leaves the input in
# <build>/artifacts/; `run.sh 0 <file>` reproduces it.
#
# Environment: PYTHON (an interpreter >= 3.12 for the venv; default: the one
# that .ci/find-python prints), VEXTIL_FUZZ_PY_BUILD_DIR (default
# build/fuzz-py), VEXTIL_JOBS (default 3), CXX_CLANG.
set -euo pipefail

SECONDS_TO_RUN=${1:-75}
shift || true
# Saved inputs named relative to the caller's directory; the run happens in
# the build directory.
args=()
for arg in "$@"; do
  if [ -e "$arg" ]; then args+=("$(realpath "$arg")"); else args+=("$arg"); fi
done
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${VEXTIL_FUZZ_PY_BUILD_DIR:-$ROOT/build/fuzz-py}
JOBS=${VEXTIL_JOBS:-3}

CXX_CLANG=$(bash "$ROOT/.ci/find-clang")

PYTHON=${PYTHON:-$(bash "$ROOT/.ci/find-python")}
venv="$BUILD/venv"
# A venv that another interpreter made, and the build configured for it,
# would build the module for that one: both are made again.
version() { "$1" -c 'import sys; print(sys.version)' 2>/dev/null || true; }
if [ "$(version "$venv/bin/python")" != "$(version "$PYTHON")" ]; then
  rm -rf "$venv" "$BUILD/CMakeCache.txt" "$BUILD"/vextil-py/vextil*.so
  "$PYTHON" -m venv "$venv"
fi
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check atheris

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$CXX_CLANG" -DVEXTIL_SANITIZE=ON -DVEXTIL_BUILD_PYTHON=ON \
  -DVEXTIL_BUILD_TESTS=OFF -DVEXTIL_WERROR=ON -DPython_EXECUTABLE="$venv/bin/python" \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -isystem $ROOT/vextil/fuzz/compat" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target vextil_py

# The preloaded runtime: clang's ASan (which carries UBSan's handlers) and
# libFuzzer without its main, as one shared library. ASan's pre-init part
# cannot go into a shared library; preloading does its work instead.
runtime_dir=$("$CXX_CLANG" -print-runtime-dir)
preload="$BUILD/sanitizers_with_fuzzer.so"
if [ ! -f "$preload" ]; then
  scratch=$(mktemp -d)
  cp "$runtime_dir/libclang_rt.asan-x86_64.a" "$scratch/asan.a"
  ar d "$scratch/asan.a" asan_preinit.cpp.o
  "$CXX_CLANG" -shared -o "$preload.tmp" -Wl,--whole-archive "$scratch/asan.a" \
    "$runtime_dir/libclang_rt.asan_cxx-x86_64.a" "$runtime_dir/libclang_rt.fuzzer_no_main-x86_64.a" \
    -Wl,--no-whole-archive -lstdc++ -lpthread -ldl -lrt -lm
  mv "$preload.tmp" "$preload"
  rm -rf "$scratch"
fi

module_dir=$(dirname "$(find "$BUILD/vextil-py" -maxdepth 1 -name 'vextil*.so' -print -quit)")
work="$BUILD/corpus"
mkdir -p "$work" "$BUILD/artifacts"
log="$BUILD/module_fuzz.log"

# Run from the build directory so that the source tree's vextil/ directory
# (the engine) cannot be taken for the module.
cd "$BUILD"
export LD_PRELOAD="$preload"
export PYTHONMALLOC=malloc
export PYTHONPATH="$module_dir:$HERE"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$venv/bin/python" -c 'import vextil, sys; sys.exit(0 if vextil.__file__.startswith(sys.argv[1]) else 1)' "$module_dir" \
  || { echo "error: the instrumented module is not the one imported" >&2; exit 1; }

if [ "$SECONDS_TO_RUN" = 0 ]; then
  exec "$venv/bin/python" "$HERE/module_fuzz.py" "${args[@]}"
fi

printf '\n=== fuzzing the module for %ss\n' "$SECONDS_TO_RUN"
# -timeout: one input that runs for seconds is a hang worth reporting.
# -rss_limit_mb: the interpreter under ASan is large, but not this large.
if "$venv/bin/python" "$HERE/module_fuzz.py" "$work" "$HERE/corpus" \
     -max_total_time="$SECONDS_TO_RUN" -timeout=20 -rss_limit_mb=4096 -max_len=2048 \
     -dict="$ROOT/vextil/fuzz/expression.dict" -print_final_stats=1 \
     -artifact_prefix="$BUILD/artifacts/module_fuzz-" "${args[@]}" >"$log" 2>&1; then
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -2 || true
  echo "module fuzzing: no findings"
else
  echo "FINDING in module_fuzz; log: $log" >&2
  tail -60 "$log" >&2
  exit 1
fi
