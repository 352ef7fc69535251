"""One call, one run: an atlas compiled from Python or from the command line
builds at most one worker pool, solves its graph once and collapses it at
most once, however many of its steps read the graph, cross-check the engine
or certify the result. The counts are the calling thread's, read from the
extension through ctypes before and after the call."""

import ctypes
import math

import pytest

from conftest import named
from kyven_tda import _core

COUNTS = ctypes.CDLL(_core.__file__).kyven_call_counts
COUNTS.argtypes = [ctypes.POINTER(ctypes.c_uint64)]
COUNTS.restype = None


def counts():
    values = (ctypes.c_uint64 * 3)()
    COUNTS(values)
    return tuple(values)


def made_by(call):
    """(pools, solves, collapses) the call made on this thread."""
    before = counts()
    call()
    return tuple(after - first for after, first in zip(counts(), before))


# Points of a wobbly circle, every pair within 0.5 listed: one long H1 bar.
def circle():
    n = 40
    points = []
    for i in range(n):
        angle = 2 * math.pi * i / n
        radius = 1.0 + 0.05 * ((i * 7) % 5)
        points.append((radius * math.cos(angle), radius * math.sin(angle)))
    triplets = []
    for i in range(n):
        for j in range(i):
            d = math.dist(points[i], points[j])
            if d < 0.5:
                triplets.append((i, j, d))
    return n, triplets


@pytest.mark.parametrize("collapse, expected", named([
    ("engine", False, (1, 1, 0)),
    ("collapse", True, (1, 1, 1)),
]))
def test_compile_sparse_atlas(collapse, expected):
    n, triplets = circle()
    assert made_by(lambda: _core.compile_sparse_atlas(
        n, triplets, threads=3, collapse_edges=collapse)) == expected


@pytest.mark.parametrize("options, expected", named([
    ("engine", [], (1, 1, 0)),
    ("collapse", ["--collapse-edges"], (1, 1, 1)),
]))
def test_run_cli_atlas(tmp_path, options, expected):
    n, triplets = circle()
    graph = tmp_path / "g.txt"
    graph.write_text("".join(f"{i} {j} {d!r}\n" for i, j, d in triplets))
    argv = ["kyven", str(graph), "--format", "sparse", "--threads", "3",
            "--atlas", str(tmp_path / "g.atl"), *options]
    statuses = []
    assert made_by(lambda: statuses.append(_core.run_cli(argv))) == expected
    assert statuses == [0]
