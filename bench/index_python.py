"""Wall time of `SparseIndex` from Python, all in one run: `update` on a
move of one listed edge against `fork` of the same move (the transition and
its record without installing) and against `update_many` of it; the
conversion of the triplets (a `rips_sparse` call refused after the conversion
and the graph build) against the `update` that takes them; and the cost of
`snapshot`, `interfaces` and `explain`.

    .venv/bin/python bench/index_python.py tests/data/o3_1024.pts 1.0

Arguments: a point file and the scale; the graph holds the pairs within the
scale. Medians of three runs.
"""

import math
import sys

from kyven_tda import _core
from timing import median_seconds


def main():
    path, scale = sys.argv[1], float(sys.argv[2])
    with open(path) as lines:
        points = [[float(x) for x in line.split()] for line in lines if line.strip()]
    n = len(points)
    graph = [(i, j, math.dist(points[i], points[j])) for i in range(n) for j in range(i + 1, n)
             if math.dist(points[i], points[j]) <= scale]
    compile_time = median_seconds(lambda: _core.compile_sparse_index(n, graph))
    index = _core.compile_sparse_index(n, graph)
    moved = list(graph)
    i, j, d = moved[len(moved) // 2]
    moved[len(moved) // 2] = (i, j, d * 0.999)

    def timed(step):
        objects = iter([index.fork(n, [graph])[0][1] for _ in range(3)])
        return median_seconds(lambda: step(next(objects)))

    update_time = timed(lambda x: x.update(n, moved, correspondence=False))
    many_time = timed(lambda x: x.update_many(n, [moved], correspondence=False))
    fork_time = median_seconds(lambda: index.fork(n, [moved]))

    def conversion():
        try:
            _core.rips_sparse(n, moved, factorization="none")
        except ValueError:
            pass

    conversion_time = median_seconds(conversion)
    snapshot_time = median_seconds(lambda: index.snapshot)
    interfaces_time = median_seconds(index.interfaces)
    explain_time = median_seconds(index.explain)
    kind = index.update(n, moved, correspondence=False)[0]
    print(f"{n} points, {len(graph)} edges, {index.summary()[0][0]} nodes: compile {compile_time:.3f} s; "
          f"update ({kind}) {update_time:.3f} s, update_many of one {many_time:.3f} s, "
          f"fork of one {fork_time:.3f} s (update/fork {update_time / fork_time:.2f}); "
          f"conversion and graph {conversion_time:.3f} s ({conversion_time / update_time:.2f} of update); "
          f"snapshot {snapshot_time:.3f} s ({len(index.snapshot)} bytes), interfaces {interfaces_time:.3f} s, "
          f"explain {explain_time:.3f} s")


if __name__ == "__main__":
    main()
