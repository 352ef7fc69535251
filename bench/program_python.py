"""Wall time of `SparseProgram` from Python against the library work it
wraps, all in one run: `update` on a reused move (one atom's edges divided by
1.001) against `update_many` of the same single move (the same library step)
and against `evaluate` of that move (the read inside the regions, no capture);
the conversion of the triplets (a `rips_sparse` call refused after the
conversion and the graph build) against the `update` that takes them; and the
cost of the `artifact` and `proof` attributes and of `result`.

    .venv/bin/python bench/program_python.py tests/data/o3_1024.pts 1.4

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
    compile_time = median_seconds(lambda: _core.compile_sparse_program(n, graph))
    program = _core.compile_sparse_program(n, graph)
    atom = max(program.atoms(), key=lambda record: len(record[2]))
    touched = set(atom[2])
    reused = [(i, j, d / 1.001 if (i, j) in touched else d) for i, j, d in graph]

    # Each move starts from a freshly compiled object. Class
    # correspondences (and so fork, which always computes them) cost minutes
    # at this size and are left out.
    def timed(step):
        objects = iter([_core.compile_sparse_program(n, graph) for _ in range(3)])
        return median_seconds(lambda: step(next(objects)))

    update_time = timed(lambda p: p.update(n, reused, correspondence=False))
    many_time = timed(lambda p: p.update_many(n, [reused], correspondence=False))
    evaluate_time = median_seconds(lambda: program.evaluate(n, reused))

    def conversion():
        try:
            _core.rips_sparse(n, reused, factorization="none")
        except ValueError:
            pass

    conversion_time = median_seconds(conversion)
    result_time = median_seconds(program.result)
    artifact_time = median_seconds(lambda: program.artifact)
    proof_time = median_seconds(lambda: program.proof)
    kind = program.update(n, reused, correspondence=False)[0]
    print(f"{n} points, {len(graph)} edges, {program.summary()[0]} atoms: compile {compile_time:.3f} s; "
          f"update ({kind}) {update_time:.3f} s, "
          f"update_many of one {many_time:.3f} s (update/update_many {update_time / many_time:.2f}), "
          f"evaluate {evaluate_time:.3f} s; conversion and graph {conversion_time:.3f} s "
          f"({conversion_time / update_time:.2f} of update); result {result_time:.3f} s, "
          f"artifact {artifact_time:.3f} s ({len(program.artifact)} bytes), "
          f"proof {proof_time:.3f} s ({len(program.proof)} bytes)")


if __name__ == "__main__":
    main()
