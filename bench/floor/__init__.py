"""Builds and imports the hand-written C floor of the reference rule
(floor.c beside this file, the module `_vextil_floor`).

It is compiled afresh at every run with the running interpreter's own
compiler settings (sysconfig's CC, CFLAGS and CCSHARED, its include
directory, -O2) into build/bench-floor/ under the repository's root, one file
per interpreter (named with its EXT_SUFFIX), outside the source tree.
"""

import importlib.util
import os
import shlex
import shutil
import subprocess
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "floor.c")
BUILD_DIR = os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "bench-floor")


def config(name):
    return shlex.split(sysconfig.get_config_var(name) or "")


def load(build_dir=BUILD_DIR):
    """The module `_vextil_floor`, built and imported; None, after saying
    so, when the interpreter's C compiler is not found."""
    compiler = config("CC") or ["cc"]
    if shutil.which(compiler[0]) is None:
        print(f"no C compiler found ({compiler[0]}): the C floor is left out")
        return None
    os.makedirs(build_dir, exist_ok=True)
    target = os.path.join(build_dir, "_vextil_floor" + sysconfig.get_config_var("EXT_SUFFIX"))
    # Built beside the target and renamed over it, so that another run never
    # imports a half-written file.
    fd, partial = tempfile.mkstemp(suffix=".so", dir=build_dir)
    os.close(fd)
    try:
        command = [*compiler, *config("CFLAGS"), *config("CCSHARED"), "-O2",
                   "-I", sysconfig.get_paths()["include"], "-shared", SOURCE, "-o", partial]
        subprocess.run(command, check=True)
        os.replace(partial, target)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    spec = importlib.util.spec_from_file_location("_vextil_floor", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
