"""The _classes functions: the same calls as their twins, and class records
whose identities, digests and cocycles are recomputed here from the input."""

import collections
import hashlib
import itertools
import math
import struct

import numpy as np
import pytest

from conftest import DATA, lower_matrix, named
from kyven_tda import _core

INF = math.inf
SQUARE = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (3, 0, 1.0)]
# A 3 x 4 rectangle: every distance (3, 4, 5) is exact in any evaluation order.
RECTANGLE = [[0.0, 0.0], [3.0, 0.0], [3.0, 4.0], [0.0, 4.0]]
TWINS = {"points": ("rips_points", "rips_points_classes"),
         "condensed": ("rips_condensed", "rips_condensed_classes"),
         "sparse": ("rips_sparse", "rips_sparse_classes")}


def outcome(function, *args, **kwargs):
    """The result, or (exception type, text with the function's own name
    generalised, notes)."""
    try:
        return function(*args, **kwargs)
    except Exception as error:  # noqa: BLE001
        text = str(error).replace("_classes()", "()")
        return (type(error).__name__, text, getattr(error, "__notes__", None))


# --- the library's view of an input: its edges and distances ---

def condensed_of(d):
    return [d[i][j] for i, j in itertools.combinations(range(len(d)), 2)]


def dense_edges(d, threshold=None):
    """Every pair within the working threshold: the given one, else the
    enclosing radius."""
    n = len(d)
    t = threshold if threshold is not None else min(
        (max(row) for row in d), default=0.0)
    return n, {(i, j): d[i][j] for i, j in itertools.combinations(range(n), 2) if d[i][j] <= t}


def sparse_edges(n, triplets):
    return n, {(min(i, j), max(i, j)): (0.0 if d == 0 else d) for i, j, d in triplets}


# --- identities and digests, byte for byte ---

def u64(x):
    return struct.pack(">Q", x)


def u32(x):
    return struct.pack(">I", x)


def f64(x):
    return struct.pack(">d", x)


def terms_bytes(terms):
    return b"".join(u64(u) + u64(v) + u32(c) for u, v, c in terms)


def group_id(birth, death, modulus, basis):
    data = b"kyven-h1-class-space-v1" + u64(1) + f64(birth) + f64(death) + u32(modulus)
    data += u64(len(basis))
    for scale, terms in basis:
        data += f64(scale) + u64(len(terms)) + terms_bytes(terms)
    return hashlib.sha256(data).hexdigest()


def class_id(group, index, scale, terms):
    data = b"kyven-h1-basis-class-v1" + bytes.fromhex(group) + u64(index) + f64(scale)
    return hashlib.sha256(data + terms_bytes(terms)).hexdigest()


def graph_digest(n, edges, scale):
    active = sorted((i, j, d) for (i, j), d in edges.items() if d <= scale)
    data = b"kyven-persistent-class-source-v1" + u64(n) + f64(scale) + u64(len(active))
    data += b"".join(u64(i) + u64(j) + f64(d) for i, j, d in active)
    return hashlib.sha256(data).hexdigest()


def check_cocycle(n, edges, modulus, scale, terms):
    """A canonical cocycle at its scale: active edges in strict order, first
    coefficient 1, closed on every active triangle, not a coboundary."""
    p = modulus
    assert terms and terms[0][2] == 1
    assert [(u, v) for u, v, _ in terms] == sorted({(u, v) for u, v, _ in terms})
    value = {}
    for u, v, c in terms:
        assert u < v and edges.get((u, v), INF) <= scale and 0 < c < p
        value[(u, v)] = c
    active = collections.defaultdict(set)
    for (i, j), d in edges.items():
        if d <= scale:
            active[i].add(j)
            active[j].add(i)

    def c(a, b):
        return value.get((a, b), 0) if a < b else (-value.get((b, a), 0)) % p

    for i in active:
        for j in active[i]:
            for k in active[i] & active[j]:
                if i < j < k:
                    assert (c(i, j) + c(j, k) + c(k, i)) % p == 0, (i, j, k)
    # A coboundary has potentials: look for a cycle where they disagree.
    potential = {}
    conflict = False
    for root in range(n):
        if root in potential:
            continue
        potential[root] = 0
        queue = collections.deque([root])
        while queue:
            x = queue.popleft()
            for y in sorted(active[x]):
                if y not in potential:
                    potential[y] = (potential[x] + c(x, y)) % p
                    queue.append(y)
                elif potential[y] != (potential[x] + c(x, y)) % p:
                    conflict = True
    assert conflict, "the cocycle is a vertex coboundary"


def check_records(bars, records, n, edges, modulus):
    """Every record recomputed from the input; one record per H1 bar."""
    assert len(records) == sum(1 for bar in bars if bar[0] == 1)
    spaces = collections.defaultdict(list)
    for record in records:
        assert len(record) == 10
        spaces[record[0]].append(record)
    for group, members in spaces.items():
        assert [r[2] for r in members] == list(range(len(members)))
        birth, death = members[0][3], members[0][4]
        assert all((r[3], r[4], r[5], r[6]) == (birth, death, modulus, members[0][6]) for r in members)
        ending = INF if death is None else death
        assert bars.count((1, birth, ending)) == len(members)
        assert group == group_id(birth, ending, modulus, [(r[6], r[7]) for r in members])
        for r in members:
            assert r[1] == class_id(group, r[2], r[6], r[7])
            assert r[9] == r[1]
            assert r[8] == graph_digest(n, edges, r[6])
            check_cocycle(n, edges, modulus, r[6], r[7])
            assert birth <= r[6] and (death is None or r[6] < death)


# --- the functions ---

def test_square_has_one_essential_class():
    bars, records = _core.rips_sparse_classes(4, SQUARE)
    assert bars == [(0, 0.0, 1.0)] * 3 + [(0, 0.0, INF), (1, 1.0, INF)]
    assert len(records) == 1
    assert records[0][3:8] == (1.0, None, 2, 1.0, [(2, 3, 1)])
    check_records(bars, records, *sparse_edges(4, SQUARE), 2)


def test_an_empty_input_has_no_classes():
    assert _core.rips_sparse_classes(0, []) == ([], [])
    assert _core.rips_condensed_classes([]) == ([(0, 0.0, INF)], [])


def test_equal_bars_share_one_space():
    two = SQUARE + [(4 + i, 4 + j, d) for i, j, d in SQUARE]
    bars, records = _core.rips_sparse_classes(8, two, modulus=5)
    assert [r[2] for r in records] == [0, 1]
    assert records[0][0] == records[1][0] and records[0][1] != records[1][1]
    check_records(bars, records, *sparse_edges(8, two), 5)


@pytest.mark.parametrize("kind,args", named([
    ("points", "points", (RECTANGLE,)),
    ("condensed", "condensed", ([3.0, 5.0, 4.0, 4.0, 5.0, 3.0],)),
    ("sparse", "sparse", (4, SQUARE)),
]))
def test_max_dim_zero_is_refused_where_the_twin_succeeds(kind, args):
    bars_only, with_classes = TWINS[kind]
    assert getattr(_core, bars_only)(*args, max_dim=0)
    with pytest.raises(ValueError) as caught:
        getattr(_core, with_classes)(*args, max_dim=0)
    assert str(caught.value) == "invalid input: H1 classes require max_dim of at least 1"


def random_condensed(seed, n, levels):
    rng = np.random.default_rng(seed)
    return [float(x) for x in rng.integers(1, levels + 1, n * (n - 1) // 2)]


def random_triplets(seed, n, levels, density):
    rng = np.random.default_rng(seed)
    return [(i, j, float(rng.integers(1, levels + 1)))
            for i, j in itertools.combinations(range(n), 2) if rng.random() < density]


def square_of(condensed, n):
    """The symmetric matrix of a pdist-ordered vector."""
    d = [[0.0] * n for _ in range(n)]
    for (i, j), x in zip(itertools.combinations(range(n), 2), condensed):
        d[i][j] = d[j][i] = x
    return d


# Inputs whose collapse removes edges that the lifted classes use.
COLLAPSE_INPUTS = named([
    ("condensed", "condensed", lambda: (random_condensed(3, 14, 5),), {}),
    ("condensed_threshold_mod3", "condensed", lambda: (random_condensed(4, 14, 5),),
     {"threshold": 4.0, "modulus": 3}),
    ("sparse", "sparse", lambda: (16, random_triplets(5, 16, 4, 0.5)), {"max_dim": 2}),
    ("sparse_threshold_mod5", "sparse", lambda: (16, random_triplets(6, 16, 4, 0.55)),
     {"threshold": 3.0, "modulus": 5}),
])
COLLAPSE_SCHEDULES = named([
    ("serial", {}),
    ("ordered_4_threads", {"collapse_schedule": "ordered", "threads": 4}),
    ("rounds_3_threads", {"collapse_schedule": "rounds", "threads": 3}),
    ("adaptive_h1", {"collapse_schedule": "adaptive", "collapse_objective": "h1"}),
    ("adaptive_budget", {"collapse_schedule": "adaptive", "collapse_work_limit": 25}),
])


@pytest.mark.parametrize("schedule", COLLAPSE_SCHEDULES)
@pytest.mark.parametrize("kind,make,kwargs", COLLAPSE_INPUTS)
def test_collapse_keeps_the_bars_and_lifts_the_classes(kind, make, kwargs, schedule):
    args = make()
    bars_only, with_classes = TWINS[kind]
    bars, records = getattr(_core, with_classes)(*args, collapse_edges=True, **schedule, **kwargs)
    assert bars == getattr(_core, bars_only)(*args, **kwargs)
    if kind == "sparse":
        n, edges = sparse_edges(*args)
    else:
        n = 14
        n, edges = dense_edges(square_of(args[0], n), kwargs.get("threshold"))
    # Identities, digests and cocycles recomputed on the input itself.
    check_records(bars, records, n, edges, kwargs.get("modulus", 2))
    assert records
    if schedule.get("collapse_schedule", "serial") in ("serial", "ordered"):
        assert records == getattr(_core, with_classes)(*args, collapse_edges=True, **kwargs)[1]


def test_collapse_runs_before_max_dim_zero_is_refused():
    with pytest.raises(ValueError) as caught:
        _core.rips_condensed_classes([1.0], max_dim=0, collapse_edges=True, threshold=-1.0)
    assert str(caught.value) == "invalid input: threshold must be non-negative, got -1"
    with pytest.raises(ValueError) as caught:
        _core.rips_sparse_classes(4, SQUARE, max_dim=0, collapse_edges=True, threshold=-1.0)
    assert str(caught.value) == "invalid input: H1 classes require max_dim of at least 1"


# Every failure of a twin is the failure of its _classes function, in the
# same order of checks, with the same notes.
SHARED_CALLS = named([
    ("points_missing", "points", (), {}),
    ("points_str", "points", ("abc",), {}),
    ("points_ragged", "points", ([[0.0], [0.0, 1.0]],), {"modulus": 4}),
    ("points_bad_option_first", "points", ([[0.0], [0.0, 1.0]],), {"factorization": "x"}),
    ("points_option_type", "points", (RECTANGLE,), {"factorization": 1}),
    ("points_negative_threshold", "points", (RECTANGLE,), {"threshold": -1.0}),
    ("points_modulus", "points", (RECTANGLE,), {"modulus": 4}),
    ("points_unknown_keyword", "points", (RECTANGLE,), {"dim": 1}),
    ("points_far_apart", "points", ([[1e308, 1e308], [-1e308, -1e308]],), {}),
    ("condensed_length", "condensed", ([1.0, 2.0],), {"factorization": "x"}),
    ("condensed_negative", "condensed", ([1.0, -2.0, 3.0],), {"collapse_schedule": "x"}),
    ("condensed_modulus", "condensed", ([1.0, 2.0, 3.0],), {"modulus": 9}),
    ("condensed_threads_overflow", "condensed", ([1.0],), {"threads": 2**64}),
    ("sparse_triplet", "sparse", (3, [(0, 3, 1.0)]), {"factorization": "x"}),
    ("sparse_triplet_list", "sparse", (3, [[0, 1, 1.0]]), {}),
    ("sparse_bool", "sparse", (3, [(0, 1, 1.0)]), {"collapse_edges": 0}),
    ("sparse_settings_without_collapse", "sparse", (3, []), {"collapse_schedule": "ordered"}),
    ("sparse_too_many", "sparse", (3, []) + (1,) * 10, {}),
])


@pytest.mark.parametrize("kind,args,kwargs", SHARED_CALLS)
def test_refusals_are_the_twins(kind, args, kwargs):
    bars_only, with_classes = TWINS[kind]
    expected = outcome(getattr(_core, bars_only), *args, **kwargs)
    assert isinstance(expected, tuple), "the call must fail"
    assert outcome(getattr(_core, with_classes), *args, **kwargs) == expected


def test_signatures_and_documentation_are_the_twins():
    for bars_only, with_classes in TWINS.values():
        twin, function = getattr(_core, bars_only), getattr(_core, with_classes)
        assert function.__name__ == with_classes
        assert function.__text_signature__ == twin.__text_signature__
        assert function.__doc__ == twin.__doc__


@pytest.mark.parametrize("name,kwargs", named([
    ("projective_plane_mod2", "projective_plane.lower_distance_matrix", {"max_dim": 2}),
    ("projective_plane_mod3", "projective_plane.lower_distance_matrix", {"max_dim": 2, "modulus": 3}),
    ("random16_dim3", "random16.lower_distance_matrix", {"max_dim": 3, "threads": 2}),
    ("random16_threshold", "random16.lower_distance_matrix", {"threshold": 60.0, "modulus": 7}),
    ("sphere_3_192", "sphere_3_192.lower_distance_matrix", {"threads": 4}),
]))
def test_real_matrices_bars_and_records(name, kwargs):
    data, d = lower_matrix(DATA / name)
    bars, records = _core.rips_condensed_classes(data, **kwargs)
    assert bars == _core.rips_condensed(data, **kwargs)
    n, edges = dense_edges(d, kwargs.get("threshold"))
    check_records(bars, records, n, edges, kwargs.get("modulus", 2))
    # The same classes at any thread count.
    assert _core.rips_condensed_classes(data, **{**kwargs, "threads": 1}) == (bars, records)


def test_point_cloud_bars_and_records():
    points = [[float(x) for x in line.split()]
              for line in (DATA / "o3_1024.pts").read_text().splitlines()]
    for kwargs in ({"threshold": 1.8}, {"threshold": 1.8, "threads": 4, "modulus": 3}):
        bars, records = _core.rips_points_classes(points, **kwargs)
        assert bars == _core.rips_points(points, **kwargs)
        assert len(records) == sum(1 for bar in bars if bar[0] == 1) > 100
        # numpy input converts like the lists.
    assert _core.rips_points_classes(np.array(points[:200]), threshold=1.8) == \
        _core.rips_points_classes(points[:200], threshold=1.8)


@pytest.mark.parametrize("threshold", [None, 4.5, 100.0])
def test_rectangle_in_every_input_form(threshold):
    d = [[math.dist(p, q) for q in RECTANGLE] for p in RECTANGLE]
    data = condensed_of(d)
    triplets = [(i, j, d[i][j]) for i, j in itertools.combinations(range(4), 2)]
    points = _core.rips_points_classes(RECTANGLE, threshold=threshold)
    condensed = _core.rips_condensed_classes(data, threshold=threshold)
    assert points == condensed
    check_records(*points, *dense_edges(d, threshold), 2)
    bars, records = points
    # Below 5 the diagonals are missing and the class never dies.
    death = INF if threshold == 4.5 else 5.0
    assert bars[-1] == (1, 4.0, death)
    assert records[0][3:5] == (4.0, None if death == INF else death)
    # As a graph, with every pair listed.
    sparse = _core.rips_sparse_classes(4, triplets, threshold=threshold)
    assert sparse[0] == bars
    check_records(*sparse, *sparse_edges(4, triplets), 2)


def test_a_graph_with_essential_and_finite_classes_over_z5():
    triplets = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (0, 3, 1.0), (0, 2, 2.0),
                (0, 4, 1.5), (4, 5, 1.5), (5, 6, 1.5), (0, 6, 1.5),
                (7, 8, 0.5), (8, 9, 0.5), (9, 7, 0.5)]
    graph = sparse_edges(10, triplets)
    bars, records = _core.rips_sparse_classes(10, triplets, modulus=5)
    assert [r[3:5] for r in records] == [(1.0, 2.0), (1.5, None)]
    # An essential class lives at the largest distance of the graph ...
    assert records[1][6] == 2.0
    check_records(bars, records, *graph, 5)
    # ... or at the threshold below it, where the first square stays open.
    bars, records = _core.rips_sparse_classes(10, triplets, modulus=5, threshold=1.75)
    assert [r[3:5] + (r[6],) for r in records] == [(1.0, None, 1.75), (1.5, None, 1.75)]
    check_records(bars, records, *graph, 5)
