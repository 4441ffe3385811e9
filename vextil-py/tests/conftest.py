import os
import subprocess
import sys
import textwrap

import pytest

import vextil


def run_isolated(source: str, timeout: float = 120.0) -> subprocess.CompletedProcess:
    """Runs `source` in a fresh interpreter that imports the same vextil, so
    that a crash or a hang cannot take the test runner down with it."""
    env = dict(os.environ)
    module_dir = os.path.dirname(vextil.__file__)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )


@pytest.fixture
def isolated():
    return run_isolated
