"""Wall time of the kinetic Python functions against `kyven kinetic` on one
trajectory file: `affine_events` with the cohomology events and
`kinetic_zigzag` make the same library calls as the command with `--zigzag`,
whose time against those calls in C++ `bench_kinetic_bench --only command`
gives.

    build/bench/bench/bench_kinetic_bench --only command --write /tmp/circle.txt
    .venv/bin/python bench/kinetic_python.py /tmp/circle.txt 1000 0.01

Arguments: the trajectory file, its vertex count and the scale; the
cohomology is of degree 1 over Z/2 on [0, 1]. Medians of three runs.
"""

import os
import sys
import tempfile

from kyven_tda import _core
from timing import median_seconds


def main():
    path, n, scale = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    with open(path) as lines:
        edges = [(int(u), int(v), float(a), float(b)) for u, v, a, b in (line.split() for line in lines)]

    def python():
        _core.affine_events(n, edges, 0.0, 1.0, scale, 1)
        _core.kinetic_zigzag(n, edges, 0.0, 1.0, 1, scale)

    with tempfile.TemporaryDirectory() as directory:
        output = os.path.join(directory, "out.zz")
        arguments = ["kyven", "kinetic", path, "--vertices", str(n), "--start", "0", "--end", "1",
                     "--at", repr(scale), "--homology-dim", "1", "--zigzag", output]
        stdout = os.dup(1)
        with open(os.devnull, "w") as null:
            os.dup2(null.fileno(), 1)
            try:
                command = median_seconds(lambda: _core.run_cli(arguments))
            finally:
                os.dup2(stdout, 1)
                os.close(stdout)
    functions = median_seconds(python)
    print(f"{len(edges)} edges: kyven kinetic {command:.3f} s, affine_events + kinetic_zigzag "
          f"{functions:.3f} s ({functions / command:.2f} × the command)")


if __name__ == "__main__":
    main()
