#!/usr/bin/env bash
# Builds a venv under build/, installs the module (a Release build), jmespath
# and matplotlib into it, and runs the comparison. Extra arguments go to
# bench/compare.py (e.g. --repeat 11). The same venv then runs the other
# module benchmarks, e.g. the cost of the searching built-ins on adversarial
# needles: build/bench-venv/bin/python bench/substring_search.py
#
# PYTHON selects the interpreter, BENCH_VENV the venv (default
# build/bench-venv), so that two interpreters keep two venvs side by side:
#   PYTHON=/root/.pyenv/versions/3.13.0/bin/python3 BENCH_VENV=build/bench-venv-3.13 bash bench/run.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The first interpreter >= 3.12 that actually runs (a pyenv shim may exist on
# the PATH without a version behind it).
python="${PYTHON:-}"
if [ -z "$python" ]; then
  for cand in python3.12 python3.13 /root/.pyenv/versions/3.1[2-9]*/bin/python3 python3; do
    if "$cand" -c 'import sys; sys.exit(sys.version_info < (3, 12))' 2>/dev/null; then
      python=$cand
      break
    fi
  done
fi
[ -n "$python" ] || { echo "error: no Python 3.12 or later found; set PYTHON" >&2; exit 1; }
venv="${BENCH_VENV:-$root/build/bench-venv}"
case "$venv" in /*) ;; *) venv="$PWD/$venv" ;; esac
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
# A venv made earlier by another interpreter than the one asked for would
# silently time that one.
version() { "$1" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])'; }
if [ -n "${PYTHON:-}" ] && [ "$(version "$venv/bin/python")" != "$(version "$python")" ]; then
  echo "error: $venv runs Python $(version "$venv/bin/python"), not $(version "$python"); set BENCH_VENV" >&2
  exit 1
fi
"$venv/bin/pip" install -q -r "$root/bench/requirements.txt"
# A kept build directory, one per venv, makes a second run rebuild only what
# changed.
"$venv/bin/pip" install -q "scikit-build-core>=0.10"
"$venv/bin/pip" install -q --no-build-isolation -C build-dir="$venv-module" "$root"
exec "$venv/bin/python" "$root/bench/compare.py" "$@"
