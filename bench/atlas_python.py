"""Wall time of the atlas classes: `SparseAtlas.evaluate` at new weights
against `compile_sparse_atlas` on the same graph, with the conversion of the
arguments and the graph build (a `rips_sparse` call refused after both) and
`result` (the evaluation and its records without any argument) timed apart;
then
`PointAtlas.evaluate` inside the radius against `compile_points_atlas`.

    .venv/bin/python bench/atlas_python.py tests/data/o3_1024.pts 1.8

Arguments: a point file and the scale; the graph holds the pairs within the
scale, evaluated with every weight halved (no event without a threshold).
Medians of three runs.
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
    halved = [(i, j, d / 2) for i, j, d in graph]

    compile_time = median_seconds(lambda: _core.compile_sparse_atlas(n, graph))
    atlas = _core.compile_sparse_atlas(n, graph)
    evaluate_time = median_seconds(lambda: atlas.evaluate(n, halved))

    def conversion():
        # The factorization word is refused only after the arguments were
        # converted and the graph built.
        try:
            _core.rips_sparse(n, halved, factorization="none")
        except ValueError:
            pass

    conversion_time = median_seconds(conversion)
    result_time = median_seconds(atlas.result)
    print(f"{n} points, {len(graph)} edges: compile_sparse_atlas {compile_time:.3f} s, "
          f"evaluate {evaluate_time:.3f} s ({compile_time / evaluate_time:.0f} times cheaper); "
          f"conversion and graph {conversion_time:.3f} s, result {result_time:.3f} s")

    threshold = scale / 2
    point_compile = median_seconds(lambda: _core.compile_points_atlas(points, threshold))
    cloud = _core.compile_points_atlas(points, threshold)
    radius = cloud.coordinate_radius
    moved = [[x + radius / 4 for x in p[:1]] + p[1:] for p in points]
    point_evaluate = median_seconds(lambda: cloud.evaluate(moved))
    print(f"points at {threshold}: compile_points_atlas {point_compile:.3f} s, evaluate "
          f"{point_evaluate:.3f} s ({point_compile / point_evaluate:.0f} times cheaper), "
          f"radius {radius:.3g}")


if __name__ == "__main__":
    main()
