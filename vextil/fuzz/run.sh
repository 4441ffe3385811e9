#!/usr/bin/env bash
# Builds the engine's fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time.
#
#   vextil/fuzz/run.sh            # 45 seconds per target (what CI runs)
#   vextil/fuzz/run.sh 1800       # a longer local run, 30 minutes per target
#   FUZZ_TARGETS="eval_fuzz" vextil/fuzz/run.sh 600
#
# Each target starts from its committed seed corpus under corpus/<target>/ and
# keeps what it learns in a working corpus inside the build directory, so a
# later local run continues from there; the committed seeds are never written.
# Exits non-zero when any target finds a crash, a leak, a timeout or an
# out-of-memory input; the input is kept in the build directory's artifacts/
# folder and its path is printed.
set -euo pipefail

SECONDS_PER_TARGET=${1:-45}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${VEXTIL_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
JOBS=${VEXTIL_JOBS:-3}

CXX_CLANG=$(bash "$ROOT/.ci/find-clang")

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$CXX_CLANG" -DVEXTIL_BUILD_FUZZ=ON -DVEXTIL_SANITIZE=ON \
  -DVEXTIL_BUILD_TESTS=OFF -DVEXTIL_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

targets=${FUZZ_TARGETS:-$(cd "$HERE" && ls ./*_fuzz.cc | sed 's|^\./||; s|\.cc$||')}
mkdir -p "$BUILD/artifacts"
failed=()
for target in $targets; do
  work="$BUILD/corpus/$target"
  mkdir -p "$work"
  printf '\n=== fuzzing %s for %ss\n' "$target" "$SECONDS_PER_TARGET"
  log="$BUILD/$target.log"
  extra=()
  case "$target" in
    parse_exp_fuzz | eval_fuzz) extra+=("-dict=$HERE/expression.dict") ;;
  esac
  # The targets that parse run on a small main-thread stack, as a Python
  # worker thread has, so that a walk that recurses too deep crashes here.
  stack_kib=unlimited
  case "$target" in
    parse_exp_fuzz | parse_path_fuzz | eval_fuzz) stack_kib=256 ;;
  esac
  # -timeout: one input that runs for seconds is a hang worth reporting.
  # -rss_limit_mb / -malloc_limit_mb: memory blow-ups are findings too.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     bash -c 'ulimit -s "$0" && exec "$@"' "$stack_kib" "$BUILD/vextil/fuzz/$target" "$work" "$HERE/corpus/$target" \
       -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2560 \
       -max_len=4096 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" \
       "${extra[@]}" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -2 || true
  else
    echo "FINDING in $target; log: $log" >&2
    tail -40 "$log" >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no findings"
