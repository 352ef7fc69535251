"""PointAtlas and compile_points_atlas: a point cloud's atlas kept between
calls, its evaluations inside the displacement radius, its updates, its
coordinate gradients, and the borrows of its objects."""

import inspect
import math
import threading
import time

import numpy as np
import pytest

from conftest import DATA, named
from kyven_tda import _core

# A quadrilateral with six distinct pairwise distances: the H1 class is born
# with the side 0-1 (1.2, along x only) and dies with the diagonal 1-3.
QUAD = [[0.0, 0.0], [1.2, 0.0], [1.25, 1.0], [0.1, 1.02]]
# A 3 x 4 rectangle: its sides tie, so its radius is 0.
RECTANGLE = [[0.0, 0.0], [3.0, 0.0], [3.0, 4.0], [0.0, 4.0]]


def distance(points, u, v):
    return math.dist(points[u], points[v])


def moved(points, index, dx, dy=0.0):
    points = [list(p) for p in points]
    points[index] = [points[index][0] + dx, points[index][1] + dy]
    return points


@pytest.fixture
def quad():
    return _core.compile_points_atlas(QUAD, 2.0)


# --- the class ---

def test_the_class_has_no_public_constructor(quad):
    assert type(quad) is _core.PointAtlas
    assert _core.PointAtlas.__module__ == "kyven_tda._core"
    assert _core.PointAtlas.__doc__ == "Compiled Euclidean point atlas with a conservative displacement radius."
    with pytest.raises(TypeError):
        _core.PointAtlas()
    with pytest.raises(TypeError):
        type(quad)()
    with pytest.raises(AttributeError):
        quad.coordinate_radius = 1.0
    with pytest.raises((AttributeError, TypeError)):
        _core.PointAtlas.extra = 1


MEMBERS = [
    ("result", "($self)", "Evaluate the point cloud most recently supplied to this object."),
    ("evaluate", "($self, points)", "Evaluate points inside the conservative displacement radius."),
    ("update", "($self, points)", "Reuse this point atlas or recompile after a radius event."),
    ("sensitivities", "($self)", "Analytic endpoint gradients with respect to point coordinates."),
]


@pytest.mark.parametrize("name, signature, doc", named([(m[0], *m) for m in MEMBERS]))
def test_member_signatures_and_docs(quad, name, signature, doc):
    method = getattr(_core.PointAtlas, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc
    assert list(inspect.signature(getattr(quad, name)).parameters) == (["points"] if "points" in signature else [])
    assert _core.PointAtlas.coordinate_radius.__doc__ == "Conservative per-point Euclidean displacement radius."


def test_compile_signature():
    assert _core.compile_points_atlas.__text_signature__ == (
        '(points, threshold, modulus=2, threads=1, factorization="off", collapse_edges=False, '
        'collapse_schedule="serial", collapse_objective="h2", collapse_work_limit=None)')
    assert _core.compile_points_atlas.__doc__ is None
    names = _core.__all__
    assert names.index("compile_points_atlas") < names.index("PointAtlas") < names.index("run_cli")


def test_member_argument_checks(quad):
    with pytest.raises(TypeError, match=r"result\(\) takes 0 positional arguments but 1 was given"):
        quad.result(QUAD)
    with pytest.raises(TypeError, match=r"evaluate\(\) missing 1 required positional argument: 'points'"):
        quad.evaluate()
    with pytest.raises(TypeError, match="unexpected keyword argument 'cloud'"):
        quad.update(cloud=QUAD)
    with pytest.raises(TypeError):
        quad.evaluate("0 0")
    assert quad.evaluate(points=QUAD) == quad.result()


# --- results ---

def test_result_shapes_and_gradients(quad):
    bars, spaces, gradients = quad.result()
    side, diagonal = distance(QUAD, 0, 1), distance(QUAD, 1, 3)
    assert [bar for bar in bars if bar[0] == 1] == [(1, side, diagonal)]
    assert sum(1 for bar in bars if bar[0] == 0) == 4
    [(lineage, group, birth, death, classes, pairs)] = spaces
    assert (birth, death) == (side, diagonal)
    assert len(lineage) == 64 and len(group) == 64 and lineage != group
    [(group_id, class_id, index, c_birth, c_death, modulus, scale, terms)] = classes
    assert (group_id, index, c_birth, c_death, modulus) == (group, 0, side, diagonal, 2)
    assert all(len(term) == 3 for term in terms) and terms
    [(birth_vertices, birth_value, (death_vertices, death_value))] = pairs
    assert (birth_vertices, birth_value, death_value) == ([0, 1], side, diagonal)
    assert len(death_vertices) == 3
    assert gradients == [(lineage, ("edge", [(0, 1)]), ("edge", [(1, 3)]))]


def test_sensitivities_list_only_the_coordinates_that_differ(quad):
    [(lineage, birth, death)] = quad.sensitivities()
    assert lineage == quad.result()[1][0][0]
    # The birth edge 0-1 runs along x: no entries for y.
    assert birth == ((0, 1), [(0, 0, -1.0), (1, 0, 1.0)])
    d = distance(QUAD, 1, 3)
    ex, ey = (QUAD[1][0] - QUAD[3][0]) / d, (QUAD[1][1] - QUAD[3][1]) / d
    assert death == ((1, 3), [(1, 0, ex), (3, 0, -ex), (1, 1, ey), (3, 1, -ey)])


def test_an_essential_death_has_no_coordinate_gradient():
    atlas = _core.compile_points_atlas(RECTANGLE, 4.5)
    # The diagonals (5) lie above 4.5; the birth edge 1-2 runs along y.
    [(lineage, birth, death)] = atlas.sensitivities()
    assert (birth, death) == (((1, 2), [(1, 1, -1.0), (2, 1, 1.0)]), None)
    assert atlas.result()[2] == [(lineage, ("edge", [(1, 2)]), ("essential", []))]


def test_evaluate_inside_the_radius_equals_a_new_compile(quad):
    radius = quad.coordinate_radius
    assert 0.0 < radius < 0.01
    points = moved(QUAD, 2, radius / 3, -radius / 3)
    evaluated = quad.evaluate(points)
    fresh = _core.compile_points_atlas(points, 2.0).result()
    assert evaluated[0] == fresh[0]
    assert [space[1:] for space in evaluated[1]] == [space[1:] for space in fresh[1]]
    # The lineage stays that of the compiled atlas; the result is unchanged.
    assert evaluated[1][0][0] == quad.result()[1][0][0]
    assert quad.result() == _core.compile_points_atlas(QUAD, 2.0).result()
    # NumPy arrays are clouds too.
    assert quad.evaluate(np.array(points)) == evaluated


# --- updates and refusals ---

def test_update_with_the_stored_points_is_reused(quad):
    radius = quad.coordinate_radius
    before = quad.result()
    assert quad.update(QUAD) == ("reused", before)
    assert quad.coordinate_radius == radius
    assert quad.result() == before


def test_update_beyond_the_radius_recomputes(quad):
    points = moved(QUAD, 2, 0.05)
    tag, result = quad.update(points)
    fresh = _core.compile_points_atlas(points, 2.0)
    assert tag == "recomputed"
    assert result == fresh.result()
    assert quad.result() == result
    assert quad.coordinate_radius == fresh.coordinate_radius
    assert quad.sensitivities() == fresh.sensitivities()


def test_update_inside_the_radius_reuses_and_keeps_the_new_points(quad):
    points = moved(QUAD, 0, quad.coordinate_radius / 2)
    tag, result = quad.update(points)
    assert tag == "reused"
    assert quad.result() == result == quad.evaluate(points)


def test_results_are_their_own_and_follow_a_recompiled_atlas(quad):
    first = quad.result()
    first[1][0][4][0][7].append((9, 9, 9))
    first[1][0][5][0][0].append(99)
    first[2][0][1][1].clear()
    assert quad.result() == _core.compile_points_atlas(QUAD, 2.0).result()
    # Two quadrilaterals far apart: two class spaces where there was one.
    two = QUAD + [[x + 10.0, y + 0.5] for x, y in QUAD]
    assert quad.update(two)[0] == "recomputed"
    fresh = _core.compile_points_atlas(two, 2.0)
    assert len(fresh.result()[1]) == 2
    assert quad.result() == fresh.result()
    inside = moved(two, 5, fresh.coordinate_radius / 3)
    assert quad.evaluate(inside) == fresh.evaluate(inside) == fresh.update(inside)[1]


def test_a_changed_point_count_recomputes_where_evaluate_refuses(quad):
    points = QUAD + [[5.0, 5.0]]
    with pytest.raises(ValueError, match=r"^invalid input: point count changed from 4 to 5$"):
        quad.evaluate(points)
    tag, (bars, _, _) = quad.update(points)
    assert tag == "recomputed"
    assert sum(1 for bar in bars if bar[0] == 0) == 5


EVALUATE_REFUSALS = [
    ("moved_by_the_radius", lambda r: moved(QUAD, 1, 0.0, 0.05),
     r"^invalid input: point displacement 0\.05\d* reaches atlas radius 0\.00\d+$"),
    ("non_finite", lambda r: moved(QUAD, 3, math.inf), r"^invalid input: point 3 has a non-finite coordinate$"),
    ("changed_dimension", lambda r: QUAD[:2] + [[1.25, 1.0, 0.0]] + QUAD[3:],
     r"^invalid input: point 2 changed dimension from 2 to 3$"),
]


@pytest.mark.parametrize("points, message", named(EVALUATE_REFUSALS))
def test_evaluate_refusals_leave_the_object_unchanged(quad, points, message):
    before = quad.result()
    with pytest.raises(ValueError, match=message):
        quad.evaluate(points(quad.coordinate_radius))
    assert quad.result() == before


def test_a_failed_update_leaves_the_object_unchanged(quad):
    before, radius = quad.result(), quad.coordinate_radius
    with pytest.raises(ValueError, match="non-finite coordinate"):
        quad.update(moved(QUAD, 3, math.nan))
    assert quad.result() == before and quad.coordinate_radius == radius


def test_a_zero_radius_accepts_only_the_stored_points():
    atlas = _core.compile_points_atlas(RECTANGLE, 4.5)
    assert atlas.coordinate_radius == 0.0
    assert atlas.evaluate(RECTANGLE) == atlas.result()
    nudged = moved(RECTANGLE, 0, 1e-12)
    with pytest.raises(ValueError, match=r"reaches atlas radius 0$"):
        atlas.evaluate(nudged)
    assert atlas.update(RECTANGLE)[0] == "reused"
    assert atlas.update(nudged)[0] == "recomputed"


COMPILE_REFUSALS = [
    ("negative_threshold", (QUAD, -1.0), {}, ValueError, "finite non-negative threshold"),
    ("infinite_threshold", (QUAD, math.inf), {}, ValueError, "finite non-negative threshold"),
    ("nan_threshold", (QUAD, math.nan), {}, ValueError, "finite non-negative threshold"),
    ("no_threshold", (QUAD,), {}, TypeError, "missing 1 required positional argument: 'threshold'"),
    ("settings_without_collapse", (QUAD, 2.0), {"collapse_schedule": "rounds"}, ValueError,
     r"^collapse settings require collapse_edges=True$"),
    ("objective_without_adaptive", (QUAD, 2.0), {"collapse_edges": True, "collapse_objective": "h1"},
     ValueError, r"^collapse_objective and collapse_work_limit require collapse_schedule='adaptive'$"),
    ("factorization_word", (QUAD, 2.0), {"factorization": "on"}, ValueError,
     r"^factorization must be auto, off, or force, not on$"),
    ("ragged_points", ([[0.0, 0.0], [1.0]], 2.0), {}, ValueError, "inconsistent point dimensions"),
    ("str_points", ("0 0", 2.0), {}, TypeError, "str"),
    ("negative_modulus", (QUAD, 2.0), {"modulus": -1}, OverflowError, "out of range"),
    ("even_modulus", (QUAD, 2.0), {"modulus": 4}, ValueError, "modulus must be a prime"),
]


@pytest.mark.parametrize("args, kwargs, error, message", named(COMPILE_REFUSALS))
def test_compile_refusals(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        _core.compile_points_atlas(*args, **kwargs)


def test_options_reach_the_atlas():
    zero_threads = _core.compile_points_atlas(QUAD, 2.0, threads=0)
    assert zero_threads.result() == _core.compile_points_atlas(QUAD, 2.0).result()
    collapsed = _core.compile_points_atlas(QUAD, 2.0, collapse_edges=True, collapse_schedule="adaptive",
                                           collapse_objective="h1")
    assert collapsed.result()[0] == zero_threads.result()[0]
    mod3 = _core.compile_points_atlas(QUAD, 2.0, modulus=3).result()
    assert mod3[1][0][4][0][5] == 3


# --- threads ---

@pytest.fixture(scope="module")
def cloud():
    return np.loadtxt(DATA / "o3_1024.pts")[:400].tolist()


def test_results_do_not_depend_on_the_thread_count(cloud):
    one = _core.compile_points_atlas(cloud, 1.0, threads=1)
    eight = _core.compile_points_atlas(cloud, 1.0, threads=8)
    assert one.result() == eight.result()
    assert one.sensitivities() == eight.sensitivities()
    assert one.coordinate_radius == eight.coordinate_radius
    shifted = [[x + 0.01 for x in p] for p in cloud]
    assert one.update(shifted) == eight.update(shifted)


# --- borrows ---

class Running:
    """Runs a call on a thread; `started` tells when it has its borrow."""

    def __init__(self, call):
        self.result = None
        self.error = None
        self.thread = threading.Thread(target=self.run, args=(call,))

    def run(self, call):
        try:
            self.result = call()
        except BaseException as error:  # noqa: BLE001
            self.error = error

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *failure):
        self.thread.join()
        return False

    def alive(self):
        return self.thread.is_alive()


def conflict(call):
    """The RuntimeError text of the call, or None when it ran."""
    try:
        call()
    except RuntimeError as error:
        return str(error)
    return None


@pytest.fixture(scope="module")
def big_cloud():
    return np.loadtxt(DATA / "o3_4096.pts").tolist()


def test_calls_during_an_update_raise_at_once(big_cloud):
    atlas = _core.compile_points_atlas(big_cloud[:64], 0.8)
    with Running(lambda: atlas.update(big_cloud)) as update:
        seen = None
        while update.alive() and seen is None:
            seen = conflict(lambda: atlas.coordinate_radius)
        assert seen == "Already mutably borrowed", "the update ended before a conflict was seen"
        for call in [atlas.result, atlas.sensitivities, lambda: atlas.evaluate(big_cloud[:64])]:
            started = time.monotonic()
            assert conflict(call) == "Already mutably borrowed"
            assert time.monotonic() - started < 0.5
        assert conflict(lambda: atlas.update(big_cloud[:64])) == "Already borrowed"
        assert update.alive()
    assert update.error is None and update.result[0] == "recomputed"
    # Every borrow is given back.
    assert atlas.update(big_cloud)[0] == "reused"


def test_an_update_during_shared_calls_raises_at_once(big_cloud):
    atlas = _core.compile_points_atlas(big_cloud, 0.8)
    with Running(lambda: [atlas.result() for _ in range(5)]) as reading:
        seen = None
        while reading.alive() and seen is None:
            # The borrow comes before the arguments: a free probe.
            try:
                atlas.update(None)
            except RuntimeError as error:
                seen = str(error)
            except TypeError:
                pass
        assert seen == "Already borrowed", "the reads ended before a conflict was seen"
        # Shared uses go together.
        assert atlas.coordinate_radius >= 0.0
        assert atlas.sensitivities() is not None
    assert reading.error is None
    assert atlas.update(big_cloud)[0] == "reused"


def test_failures_give_their_borrow_back(quad):
    with pytest.raises(ValueError):
        quad.update(QUAD[:3] + [[math.inf, 0.0]])
    with pytest.raises(TypeError):
        quad.update(3)
    with pytest.raises(TypeError):
        quad.update(QUAD, QUAD)
    with pytest.raises(ValueError):
        quad.evaluate(QUAD[:2])
    assert quad.update(QUAD)[0] == "reused"
    assert quad.result() is not None
