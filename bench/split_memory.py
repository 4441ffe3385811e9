"""Peak memory of evaluating `split` over a 20 MB text, in a fresh interpreter
per case so that an earlier peak cannot hide a later one.

Run: python bench/split_memory.py   (with vextil importable)
Prints the growth of the process's peak resident size during one eval, in MiB.
"""

import subprocess
import sys

CASES = ["len(split(s, ','))", "split(s, ',')"]

SCRIPT = """
import resource
from vextil import Exp
s = ','.join(['abcdefg'] * (20 * 2**20 // 8))
e = Exp({exp!r})
e.eval({{'s': 'a,b'}})
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
r = e.eval({{'s': s}})
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024)
"""


def main():
    print(f"Python {sys.version.split()[0]}; input 20 MiB, pieces of 7 bytes")
    for exp in CASES:
        out = subprocess.run([sys.executable, "-c", SCRIPT.format(exp=exp)],
                             capture_output=True, text=True, check=True)
        print(f"  Exp({exp!r}).eval: peak grows by {float(out.stdout):.0f} MiB")


if __name__ == "__main__":
    main()
