#!/usr/bin/env bash
# Builds a venv under build/, installs the module (a Release build), jmespath
# and matplotlib into it, and runs the comparison. Extra arguments go to
# bench/compare.py (e.g. --repeat 11).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python="${PYTHON:-$(command -v python3.12 || echo /root/.pyenv/versions/3.12.1/bin/python3.12)}"
venv="$root/build/bench-venv"
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/pip" install -q -r "$root/bench/requirements.txt"
# A kept build directory makes a second run rebuild only what changed.
"$venv/bin/pip" install -q "scikit-build-core>=0.10"
"$venv/bin/pip" install -q --no-build-isolation -C build-dir="$root/build/bench-module" "$root"
exec "$venv/bin/python" "$root/bench/compare.py" "$@"
