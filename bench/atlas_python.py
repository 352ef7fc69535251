"""Wall time of the atlas classes: `SparseAtlas.evaluate` at new weights
against `compile_sparse_atlas` and against `rips_sparse` on the same new
weights, with the conversion of the arguments and the graph build (a
`rips_sparse` call refused after both) and `result` (the evaluation and its
records without any argument) timed apart; then, for a point file,
`PointAtlas.evaluate` inside the radius against `compile_points_atlas`.

    .venv/bin/python bench/atlas_python.py tests/data/o3_1024.pts 1.8
    .venv/bin/python bench/atlas_python.py gnp 1000 0.02
    .venv/bin/python bench/atlas_python.py points tests/data/o3_4096.pts 0.9

Arguments: a point file and the scale (the graph holds the pairs within the
scale), or "gnp", n and p: the random graph G(n, p) with weights uniform in
[0, 1) (seeded, the same graph every run). Either graph is evaluated with
every weight halved (no event without a threshold), again and again (each
result takes the identities of the one before) and alternately with every
weight quartered (no value kept from call to call); "points", a point file
and a threshold time the point atlas alone, against `rips_points` at the
moved points. Medians of three runs.
"""

import math
import random
import sys

from kyven_tda import _core
from timing import median_seconds


def random_graph(n, p, seed=67):
    """G(n, p) with uniform weights, the same for the same arguments."""
    draw = random.Random(seed)
    return [(i, j, draw.random()) for i in range(n) for j in range(i + 1, n) if draw.random() < p]


def sparse_steps(label, n, graph):
    halved = [(i, j, d / 2) for i, j, d in graph]
    compile_time = median_seconds(lambda: _core.compile_sparse_atlas(n, graph))
    atlas = _core.compile_sparse_atlas(n, graph)
    quartered = [(i, j, d / 4) for i, j, d in graph]
    evaluate_time = median_seconds(lambda: atlas.evaluate(n, halved), repeat=7)
    # Every value moves between two calls: nothing is taken from the result
    # before.
    weightings = iter([halved, quartered] * 4)
    moving_time = median_seconds(lambda: atlas.evaluate(n, next(weightings)), repeat=7)
    rips_time = median_seconds(lambda: _core.rips_sparse(n, halved), repeat=7)
    classes_time = median_seconds(lambda: _core.rips_sparse_classes(n, graph))

    def conversion():
        # The factorization word is refused only after the arguments were
        # converted and the graph built.
        try:
            _core.rips_sparse(n, halved, factorization="none")
        except ValueError:
            pass

    conversion_time = median_seconds(conversion)
    result_time = median_seconds(atlas.result)
    spaces = len(atlas.result()[1])
    print(f"{label}: {n} vertices, {len(graph)} edges, {spaces} H1 spaces: "
          f"compile_sparse_atlas {compile_time:.4f} s ({compile_time / classes_time:.1f} times "
          f"rips_sparse_classes {classes_time:.4f} s), evaluate {evaluate_time:.4f} s "
          f"({compile_time / evaluate_time:.0f} times cheaper than compile, "
          f"{rips_time / evaluate_time:.2f} times than rips_sparse {rips_time:.4f} s), "
          f"at weights new to every call {moving_time:.4f} s ({rips_time / moving_time:.2f} times "
          f"cheaper than rips_sparse); "
          f"conversion and graph {conversion_time:.4f} s, result {result_time:.4f} s")


def point_steps(points, scale):
    threshold = scale / 2
    point_compile = median_seconds(lambda: _core.compile_points_atlas(points, threshold))
    cloud = _core.compile_points_atlas(points, threshold)
    radius = cloud.coordinate_radius
    moved = [[x + radius / 4 for x in p[:1]] + p[1:] for p in points]
    point_evaluate = median_seconds(lambda: cloud.evaluate(moved))
    rips_time = median_seconds(lambda: _core.rips_points(moved, threshold=threshold))
    update_time = median_seconds(lambda: cloud.update(moved))
    print(f"points at {threshold}: compile_points_atlas {point_compile:.3f} s, evaluate "
          f"{point_evaluate:.4f} s ({point_compile / point_evaluate:.0f} times cheaper, "
          f"{point_evaluate / rips_time:.2f} of rips_points {rips_time:.4f} s), reused update "
          f"{update_time:.4f} s ({point_compile / update_time:.0f} times cheaper than the compile), "
          f"radius {radius:.3g}")


def main():
    if sys.argv[1] == "points":
        path, threshold = sys.argv[2], float(sys.argv[3])
        with open(path) as lines:
            points = [[float(x) for x in line.split()] for line in lines if line.strip()]
        point_steps(points, 2 * threshold)
        return
    if sys.argv[1] == "gnp":
        n, p = int(sys.argv[2]), float(sys.argv[3])
        sparse_steps(f"G({n}, {p})", n, random_graph(n, p))
        return
    path, scale = sys.argv[1], float(sys.argv[2])
    with open(path) as lines:
        points = [[float(x) for x in line.split()] for line in lines if line.strip()]
    n = len(points)
    graph = [(i, j, math.dist(points[i], points[j])) for i in range(n) for j in range(i + 1, n)
             if math.dist(points[i], points[j]) <= scale]
    sparse_steps(path, n, graph)
    point_steps(points, scale)


if __name__ == "__main__":
    main()
