#!/usr/bin/env bash
# Builds a venv under build/, installs the module (a Release build), jmespath
# and matplotlib into it, and runs the comparison. Extra arguments go to
# bench/compare.py (e.g. --repeat 11). The plot goes to
# build/how_cost_grows.png, so that a run leaves the work tree as it was;
# --update-figure (or BENCH_UPDATE_FIGURE=1) redraws the README's tracked
# bench/how_cost_grows.png instead. The same venv then runs the other module
# benchmarks, e.g. the cost of the searching built-ins on adversarial
# needles: build/bench-venv/bin/python bench/substring_search.py
#
# PYTHON selects the interpreter (default: the one that .ci/find-python
# prints), BENCH_VENV the venv (default build/bench-venv), so that two
# interpreters keep two venvs side by side:
#   PYTHON=/root/.pyenv/versions/3.13.0/bin/python3 BENCH_VENV=build/bench-venv-3.13 bash bench/run.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python="${PYTHON:-$(bash "$root/.ci/find-python")}"
args=("$@")
if [ "${BENCH_UPDATE_FIGURE:-0}" = 1 ]; then args+=(--update-figure); fi
venv="${BENCH_VENV:-$root/build/bench-venv}"
case "$venv" in /*) ;; *) venv="$PWD/$venv" ;; esac
# A venv made earlier by another interpreter than the one asked for would
# silently time that one: the default venv is made again, a venv named by
# BENCH_VENV is refused.
version() { "$1" -c 'import sys; print(sys.version)' 2>/dev/null || true; }
if [ -e "$venv" ] && [ "$(version "$venv/bin/python")" != "$(version "$python")" ]; then
  if [ -n "${BENCH_VENV:-}" ]; then
    echo "error: $venv was made by another interpreter than $python; set PYTHON to that one, or BENCH_VENV to another venv" >&2
    exit 1
  fi
  echo "note: $venv was made by another interpreter; making it again for $python" >&2
  rm -rf "$venv" "$venv-module"
fi
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/pip" install -q -r "$root/bench/requirements.txt"
# A kept build directory, one per venv, makes a second run rebuild only what
# changed.
"$venv/bin/pip" install -q "scikit-build-core>=0.10"
"$venv/bin/pip" install -q --no-build-isolation -C build-dir="$venv-module" "$root"
exec "$venv/bin/python" "$root/bench/compare.py" ${args[@]+"${args[@]}"}
