"""The Vietoris-Rips functions: roads into the library, check order, results."""

import itertools
import math
import random
import sys
import threading
import time

import numpy as np
import pytest

from conftest import DATA, lower_matrix, named, read_intervals, same_barcode
from kyven_tda import _core

INF = math.inf
TRIANGLE = [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.0)]
# A 3 x 4 rectangle: every distance (3, 4, 5) is exact in any evaluation order.
RECTANGLE = [[0.0, 0.0], [3.0, 0.0], [3.0, 4.0], [0.0, 4.0]]
RECTANGLE_BARS = [(0, 0.0, 3.0), (0, 0.0, 3.0), (0, 0.0, 4.0), (0, 0.0, INF), (1, 4.0, 5.0)]
# Points on a line with distinct gaps: exact distances, and a different
# minimum spanning tree if the condensed order were misread.
LINE = [[0.0], [1.0], [3.0], [7.0], [15.0]]


def pdist(points):
    return [math.dist(p, q) for p, q in itertools.combinations(points, 2)]


def canonical(bars):
    return sorted(bars, key=lambda bar: (bar[0], bar[1], bar[2]))


# Library refusals come back as ValueError with the error's display text.


@pytest.mark.parametrize("triplets,message", named([
    ("vertex_out_of_range", [(0, 5, 1.0)],
     "invalid input: triplet 0: vertex out of range (0, 5) for n = 3"),
    ("self_distance", [(0, 1, 1.0), (2, 2, 1.0)],
     "invalid input: triplet 1: self-distance for vertex 2"),
    ("negative_distance", [(0, 1, -1.0)],
     "invalid distance: triplet 0: distance must be finite and non-negative, got -1"),
    ("nan_distance", [(0, 1, math.nan)],
     "invalid distance: triplet 0: distance must be finite and non-negative, got NaN"),
    ("conflicting_pair", [(0, 1, 1.0), (1, 0, 2.0)],
     "invalid input: conflicting distances for pair (0, 1): 1 vs 2"),
]))
def test_sparse_graph_refusals(triplets, message):
    with pytest.raises(ValueError) as caught:
        _core.rips_sparse(3, triplets)
    assert str(caught.value) == message


def large_graph():
    # Over 32768 triplets, so the graph is built on the call's pool when
    # there is one; lengths from a small set make ties and repeated pairs.
    rng = random.Random(11)
    triplets = [(rng.randrange(400), rng.randrange(400), rng.choice([0.5, 1.0, 1.5, 2.0]))
                for _ in range(40000)]
    seen = {}
    graph = []
    for i, j, d in triplets:
        if i != j and seen.setdefault((min(i, j), max(i, j)), d) == d:
            graph.append((i, j, d))
    return graph


def test_large_sparse_graph_at_every_thread_count():
    graph = large_graph()
    assert len(graph) > 32768
    bars = _core.rips_sparse(400, graph, max_dim=1, threshold=0.5)
    assert bars
    for threads in (2, 8):
        assert _core.rips_sparse(400, graph, max_dim=1, threshold=0.5, threads=threads) == bars


@pytest.mark.parametrize("fault,message", named([
    ("conflict", lambda g: g + [(g[30000][1], g[30000][0], 9.0)],
     "conflicting distances for pair"),
    ("out_of_range", lambda g: g[:33000] + [(3, 400, 1.0)] + g[33000:],
     "triplet 33000: vertex out of range (3, 400) for n = 400"),
]))
def test_large_sparse_graph_refused_alike_at_every_thread_count(fault, message):
    graph = fault(large_graph())
    shown = set()
    for threads in (1, 4):
        with pytest.raises(ValueError) as caught:
            _core.rips_sparse(400, graph, threads=threads)
        shown.add(str(caught.value))
    assert len(shown) == 1 and message in shown.pop()


def test_sparse_vertex_count_limit():
    with pytest.raises(ValueError) as caught:
        _core.rips_sparse(2**32, [])
    assert str(caught.value) == (
        "invalid input: sparse matrix holds at most 4294967295 points, got 4294967296")


def length_error(m):
    return ("ValueError", f"invalid input: condensed length {m} is not n(n-1)/2 for any n")


@pytest.mark.parametrize("m", [2, 4, 5, 7, 9, 11])
def test_condensed_lengths_refused(m, call_outcome):
    assert call_outcome(_core.rips_condensed, [1.0] * m) == length_error(m)


@pytest.mark.parametrize("m", [0, 1, 3, 6, 10])
def test_condensed_lengths_accepted(m, call_outcome):
    assert call_outcome(_core.rips_condensed, [1.0] * m) != length_error(m)


def lower_index(n, k):
    """Where the k-th pdist entry sits in the lower triangle."""
    pairs = list(itertools.combinations(range(n), 2))
    j, e = pairs[k]
    return e * (e - 1) // 2 + j


@pytest.mark.parametrize("k", range(10))
def test_condensed_data_is_read_in_pdist_order(k):
    # The library names a bad entry by its lower-triangle index.
    data = [1.0] * 10
    data[k] = math.nan
    with pytest.raises(ValueError) as caught:
        _core.rips_condensed(data)
    assert str(caught.value) == f"invalid distance: NaN at condensed index {lower_index(5, k)}"


def test_points_refusal():
    with pytest.raises(ValueError) as caught:
        _core.rips_points([[0.0], [0.0, 1.0]])
    assert str(caught.value) == "invalid input: inconsistent point dimensions: 1 vs 2"


FAR_APART = [[1e308, 1e308], [-1e308, -1e308]]


# Two finite points whose distance no float holds: they used to come apart as
# two essential classes; now the pair is refused wherever it would be an edge,
# and below an infinite threshold it rightly stays apart.
@pytest.mark.parametrize("threshold", [None, math.inf])
def test_points_whose_distance_overflows_are_refused(threshold):
    with pytest.raises(ValueError) as caught:
        _core.rips_points(FAR_APART, threshold=threshold)
    assert str(caught.value) == "invalid input: non-finite distance between points 0 and 1"
    assert _core.rips_points(FAR_APART, threshold=1e300) == [(0, 0.0, math.inf)] * 2


# What is reported first: conversions, then (points) the options and the
# points, or (condensed data, triplets) the data and the options, then the run.
@pytest.mark.parametrize("function,args,kwargs,expected", named([
    ("points_options_before_points", "rips_points", ([[0.0], [0.0, 1.0]],),
     {"factorization": "x"}, ("ValueError", "factorization must be auto, off, or force, not x")),
    ("points_conversion_before_points", "rips_points", ([[0.0], [0.0, 1.0]],),
     {"factorization": 1}, ("TypeError", "'int' object is not an instance of 'str'")),
    ("points_before_modulus", "rips_points", ([[0.0], [0.0, 1.0]],), {"modulus": 4},
     ("ValueError", "invalid input: inconsistent point dimensions: 1 vs 2")),
    ("condensed_length_before_options", "rips_condensed", ([1.0, 2.0],), {"factorization": "x"},
     length_error(2)),
    ("condensed_entry_before_options", "rips_condensed", ([1.0, -2.0, 3.0],),
     {"collapse_schedule": "x"},
     ("ValueError", "invalid distance: negative entry -2 at condensed index 1")),
    ("condensed_options_before_modulus", "rips_condensed", ([1.0, 2.0, 3.0],),
     {"collapse_schedule": "x", "modulus": 4},
     ("ValueError", "collapse_schedule must be serial, ordered, rounds, or adaptive, not x")),
    ("sparse_triplet_before_options", "rips_sparse", (3, [(0, 3, 1.0)]), {"factorization": "x"},
     ("ValueError", "invalid input: triplet 0: vertex out of range (0, 3) for n = 3")),
    ("sparse_options_before_modulus", "rips_sparse", (3, [(0, 1, 1.0)]),
     {"factorization": "x", "modulus": 4},
     ("ValueError", "factorization must be auto, off, or force, not x")),
    ("sparse_conversion_before_triplets", "rips_sparse", (3, [(0, 3, 1.0)]), {"collapse_edges": 0},
     ("TypeError", "'int' object is not an instance of 'bool'")),
]))
def test_check_order(function, args, kwargs, expected, call_outcome):
    assert call_outcome(getattr(_core, function), *args, **kwargs) == expected


@pytest.mark.parametrize("threshold,shown", named([
    ("minus_one", -1.0, "-1"), ("nan", math.nan, "NaN"), ("minus_half", -0.5, "-0.5"),
]))
@pytest.mark.parametrize("function,args", named([
    ("points", "rips_points", ([[0.0], [1.0]],)),
    ("condensed", "rips_condensed", ([1.0],)),
    ("sparse", "rips_sparse", (2, [(0, 1, 1.0)])),
]))
def test_negative_threshold(function, args, threshold, shown):
    with pytest.raises(ValueError) as caught:
        getattr(_core, function)(*args, threshold=threshold)
    assert str(caught.value) == f"invalid input: threshold must be non-negative, got {shown}"


# NumPy arrays are taken wherever a sequence is.


def test_numpy_arrays_convert_like_lists(call_outcome):
    points = np.array(RECTANGLE)
    plain = call_outcome(_core.rips_points, RECTANGLE)
    for array in [points, points.astype(np.float32), np.asfortranarray(points),
                  np.repeat(points, 2, axis=0)[::2], points.astype(np.int64), list(points)]:
        assert call_outcome(_core.rips_points, array) == plain
    data = pdist(RECTANGLE)
    plain = call_outcome(_core.rips_condensed, data)
    for array in [np.array(data), np.array(data, dtype=np.float32), np.repeat(np.array(data), 2)[::2],
                  np.array(data).astype(">f8"), memoryview(np.array(data))]:
        assert call_outcome(_core.rips_condensed, array) == plain


class Uniterable(np.ndarray):
    """An array that fails as soon as anything iterates or indexes it."""

    def __iter__(self):
        raise AssertionError("iterated")

    def __getitem__(self, index):
        raise AssertionError("indexed")


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_contiguous_float_arrays_are_read_as_buffers(dtype, call_outcome):
    points = np.array(RECTANGLE, dtype=dtype)
    assert call_outcome(_core.rips_points, points.view(Uniterable)) == call_outcome(
        _core.rips_points, RECTANGLE)
    data = np.array(pdist(RECTANGLE), dtype=dtype)
    assert call_outcome(_core.rips_condensed, data.view(Uniterable)) == call_outcome(
        _core.rips_condensed, data.tolist())
    # Other layouts are read item by item.
    with pytest.raises(AssertionError, match="iterated"):
        _core.rips_points(np.asfortranarray(points).view(Uniterable))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_numpy_float_values_are_exact(dtype):
    data = np.array([0.1, -0.1, 0.3], dtype=dtype)
    with pytest.raises(ValueError) as caught:
        _core.rips_condensed(data)
    assert str(caught.value) == (
        f"invalid distance: negative entry {float(data[1])!r} at condensed index 1")
    points = np.array([[0.0, 1.0], [np.nan, 2.0]], dtype=dtype)
    with pytest.raises(ValueError) as caught:
        _core.rips_points(points)
    assert str(caught.value) == "invalid input: non-finite coordinate"


def test_numpy_rows_of_width_zero(call_outcome):
    assert call_outcome(_core.rips_points, np.empty((3, 0))) == call_outcome(
        _core.rips_points, [[], [], []])


def test_numpy_shapes_that_are_not_rows():
    with pytest.raises(TypeError) as caught:
        _core.rips_points(np.zeros(4))
    assert str(caught.value) == "'float64' object is not an instance of 'Sequence'"
    assert caught.value.__notes__ == ["while processing 'points'"]


# Results: these need the engine.


def test_triangle_graph():
    bars = _core.rips_sparse(3, TRIANGLE)
    assert bars == [(0, 0.0, 1.0), (0, 0.0, 1.0), (0, 0.0, INF)]
    assert all(type(d) is int and type(b) is float and type(e) is float for d, b, e in bars)


def test_rectangle():
    assert _core.rips_points(RECTANGLE) == RECTANGLE_BARS
    assert _core.rips_condensed(pdist(RECTANGLE)) == RECTANGLE_BARS
    triplets = [(i, j, d) for (i, j), d in zip(itertools.combinations(range(4), 2),
                                                pdist(RECTANGLE))]
    assert _core.rips_sparse(4, triplets) == RECTANGLE_BARS


@pytest.mark.parametrize("points", named([
    ("rectangle", RECTANGLE), ("line", LINE),
    ("right_triangle", [[0.0, 0.0], [1.0, 0.0], [0.0, 2.0]]),
]))
def test_condensed_in_pdist_order_equals_points(points):
    assert _core.rips_condensed(pdist(points)) == _core.rips_points(points)


def test_empty_condensed_vector_is_one_point():
    assert _core.rips_condensed([]) == [(0, 0.0, INF)]


def test_float32_points_equal_their_float64_values():
    rng = np.random.default_rng(7)
    points = rng.random((40, 3), dtype=np.float32)
    assert _core.rips_points(points, max_dim=2) == _core.rips_points(
        points.astype(np.float64), max_dim=2)


def test_bars_come_in_canonical_order():
    rng = random.Random(3)
    points = [[rng.random(), rng.random()] for _ in range(30)]
    bars = _core.rips_points(points, max_dim=2)
    assert bars == canonical(bars)
    assert bars == _core.rips_points(points, max_dim=2, threads=4)


COLLAPSE_OPTIONS = named([
    ("serial", dict(collapse_schedule="serial")),
    ("ordered", dict(collapse_schedule="ordered")),
    ("rounds", dict(collapse_schedule="rounds")),
    ("adaptive_h1", dict(collapse_schedule="adaptive", collapse_objective="h1")),
    ("adaptive_h2", dict(collapse_schedule="adaptive", collapse_objective="h2")),
    ("adaptive_budget", dict(collapse_schedule="adaptive", collapse_work_limit=25)),
])


@pytest.mark.parametrize("options", COLLAPSE_OPTIONS)
def test_collapse_keeps_the_bars(options):
    # Points on a small grid (many ties), through every road that collapses:
    # a thresholded point cloud, the dense matrix, and a graph.
    rng = random.Random(5)
    points = [[rng.randrange(4), rng.randrange(4), rng.randrange(3)] for _ in range(24)]
    triplets = [(i, j, math.dist(points[i], points[j]))
                for i, j in itertools.combinations(range(len(points)), 2)
                if math.dist(points[i], points[j]) <= 2.5]
    for threads in (0, 1, 4):
        run = dict(max_dim=2, threads=threads)
        assert (_core.rips_points(points, threshold=2.0, collapse_edges=True, **options, **run)
                == _core.rips_points(points, threshold=2.0, **run))
        assert (_core.rips_condensed(pdist(points), collapse_edges=True, modulus=3, **options,
                                     **run)
                == _core.rips_condensed(pdist(points), modulus=3, **run))
        assert (_core.rips_sparse(len(points), triplets, collapse_edges=True, **options, **run)
                == _core.rips_sparse(len(points), triplets, **run))


@pytest.mark.parametrize("options", COLLAPSE_OPTIONS)
def test_collapse_checks_the_threshold(options):
    for threshold in (-1.0, math.nan):
        with pytest.raises(ValueError, match="threshold must be non-negative, got"):
            _core.rips_sparse(2, [(0, 1, 1.0)], threshold=threshold, collapse_edges=True,
                              **options)
        with pytest.raises(ValueError, match="threshold must be non-negative, got"):
            _core.rips_points([[0.0], [1.0]], threshold=threshold, collapse_edges=True,
                              **options)


def ticks_while_running(function, *args, **kwargs):
    """How often this thread ran while another thread made the call, and the
    call's outcome.

    With the switch interval this long, the calling thread gives the
    interpreter lock away only by releasing it itself; each tick here hands
    it back at once. A call that kept the lock throughout leaves no tick.
    """
    started = threading.Event()
    done = threading.Event()
    outcomes = []

    def call():
        started.set()
        try:
            outcomes.append(function(*args, **kwargs))
        except Exception as error:  # noqa: BLE001
            outcomes.append((type(error).__name__, str(error)))
        finally:
            done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=call)
        worker.start()
        started.wait()
        ticks = 0
        while not done.is_set():
            ticks += 1
            time.sleep(0)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    return ticks, outcomes[0]


def test_other_threads_run_while_data_is_checked(call_outcome):
    # Reordering and checking a large condensed vector runs without the lock;
    # the threshold leaves the run itself nothing to do.
    n = 5000
    data = np.ones(n * (n - 1) // 2)
    ticks, outcome = ticks_while_running(_core.rips_condensed, data, max_dim=0, threshold=0.0)
    assert ticks >= 10
    assert outcome == call_outcome(_core.rips_condensed, data, max_dim=0, threshold=0.0)


def test_other_threads_run_during_a_computation():
    points = np.random.default_rng(11).random((200, 3))
    ticks, bars = ticks_while_running(_core.rips_points, points, max_dim=2)
    assert ticks >= 10
    assert isinstance(bars, list) and bars == canonical(bars)
    assert [bar for bar in bars if bar[0] == 0][-1] == (0, 0.0, INF)


# The shared real inputs against their reference barcodes.


def reference(name):
    return read_intervals((DATA / "reference" / name).read_text())


def test_sphere_in_every_input_form():
    pdist_order, square = lower_matrix(DATA / "sphere_3_192.lower_distance_matrix")
    expected = reference("sphere_3_192.dim2.txt")
    condensed = _core.rips_condensed(np.array(pdist_order), max_dim=2, threads=4)
    assert same_barcode(condensed, expected, 2)
    radius = min(max(row) for row in square)
    triplets = [(i, j, square[i][j]) for i in range(len(square)) for j in range(i + 1, len(square))]
    assert _core.rips_sparse(len(square), triplets, max_dim=2, threshold=radius,
                             factorization="auto") == condensed


def test_point_cloud_with_a_threshold():
    points = np.loadtxt(DATA / "o3_1024.pts")
    expected = reference("o3_1024.dim2.threshold1.8.txt")
    bars = _core.rips_points(points, max_dim=2, threshold=1.8, threads=2)
    assert same_barcode(bars, expected, 2)
    assert _core.rips_points(points.tolist(), max_dim=2, threshold=1.8) == bars
    for schedule in ("serial", "rounds"):
        assert _core.rips_points(points, max_dim=2, threshold=1.8, threads=2, collapse_edges=True,
                                 collapse_schedule=schedule) == bars


def test_random16_as_sixteen_points():
    # The file is the lower triangle of 16 points: 120 distances.
    pdist_order, square = lower_matrix(DATA / "random16.lower_distance_matrix")
    assert len(square) == 16
    bars = _core.rips_condensed(pdist_order, max_dim=7)
    assert same_barcode(bars, reference("random16.dim7.txt"), 7)


@pytest.mark.parametrize("modulus,name", [(2, "projective_plane.dim2.mod2.txt"),
                                          (3, "projective_plane.dim2.mod3.txt")])
def test_projective_plane_over_two_fields(modulus, name):
    pdist_order, _ = lower_matrix(DATA / "projective_plane.lower_distance_matrix")
    bars = _core.rips_condensed(pdist_order, max_dim=2, modulus=modulus)
    assert same_barcode(bars, reference(name), 2)
    for schedule in ("serial", "ordered", "rounds", "adaptive"):
        assert _core.rips_condensed(pdist_order, max_dim=2, modulus=modulus, threads=2,
                                    collapse_edges=True, collapse_schedule=schedule) == bars
