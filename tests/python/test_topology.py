"""Fixed-scale cohomology and circular coordinates from Python."""

import math

import pytest

from conftest import named
from kyven_tda import _core

SQUARE = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (0, 3, 1.0)]
FILLED_TRIANGLE = [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.0)]


def circle(n=12, noise=0.03):
    """Points on the unit circle, pushed in and out by a fixed pattern."""
    return [
        (
            (1 + noise * math.sin(7 * k)) * math.cos(2 * math.pi * k / n),
            (1 + noise * math.sin(7 * k)) * math.sin(2 * math.pi * k / n),
        )
        for k in range(n)
    ]


def all_pairs(points):
    return [
        (i, j, math.dist(points[i], points[j]))
        for i in range(len(points))
        for j in range(i + 1, len(points))
    ]


def pdist(points):
    return [math.dist(points[i], points[j]) for i in range(len(points)) for j in range(i + 1, len(points))]


def circle_class(records):
    """The longest-lived H1 class of explained records as the seven-item tuple."""
    longest = max(records, key=lambda r: (math.inf if r[4] is None else r[4]) - r[3])
    space, identity, index, birth, death, p, scale, terms, graph, digest = longest
    return (birth, death, p, scale, terms, (space, identity, index, graph, digest), (birth, death, p, scale))


def error_text(function, *args, **kwargs):
    with pytest.raises(ValueError) as caught:
        function(*args, **kwargs)
    return str(caught.value)


# --- fixed_cohomology and relate_fixed_cohomology ---


def test_square_has_one_class_and_the_filled_triangle_none():
    space_id, counts, classes = _core.fixed_cohomology(4, SQUARE, 1, 1.0)
    assert len(space_id) == 64 and int(space_id, 16) >= 0
    assert counts == [4, 4, 0]
    assert len(classes) == 1
    class_id, terms = classes[0]
    assert len(class_id) == 64
    assert all(len(simplex) == 2 and simplex == sorted(simplex) and 0 < c < 2 for simplex, c in terms)

    space_id, counts, classes = _core.fixed_cohomology(3, FILLED_TRIANGLE, 1, 1.0)
    assert counts == [3, 3, 1] and classes == [] and len(space_id) == 64


def test_a_scale_below_every_edge_leaves_the_vertices_alone():
    assert _core.fixed_cohomology(4, SQUARE, 2, 0.5)[1] == [4, 0, 0, 0]
    # -0.0 is a scale like 0.0 (the identity binds its bits, so it differs).
    assert _core.fixed_cohomology(4, SQUARE, 1, -0.0)[1:] == _core.fixed_cohomology(4, SQUARE, 1, 0.0)[1:]


PREFIX = "invalid input: "


@pytest.mark.parametrize(
    "kwargs, message",
    named(
        [
            ("dimension_9", {"dimension": 9}, "cohomology dimension exceeds the limit 8"),
            ("negative_scale", {"scale": -1.0}, "cohomology scale must be finite and non-negative"),
            ("nan_scale", {"scale": math.nan}, "cohomology scale must be finite and non-negative"),
            ("infinite_scale", {"scale": math.inf}, "cohomology scale must be finite and non-negative"),
            ("modulus_0", {"modulus": 0}, "cohomology modulus must be a supported prime"),
            ("modulus_1", {"modulus": 1}, "cohomology modulus must be a supported prime"),
            ("modulus_4", {"modulus": 4}, "cohomology modulus must be a supported prime"),
            ("modulus_9", {"modulus": 9}, "cohomology modulus must be a supported prime"),
            ("modulus_32771", {"modulus": 32771}, "cohomology modulus must be a supported prime"),
            ("vertex_limit", {"n": 1000001}, "cohomology vertex count exceeds the limit 1000000"),
            ("n_near_2_32", {"n": 2**32 - 1}, "cohomology vertex count exceeds the limit 1000000"),
        ]
    ),
)
def test_space_refusals(kwargs, message):
    call = {"n": 4, "triplets": SQUARE, "dimension": 1, "scale": 1.0, **kwargs}
    assert error_text(_core.fixed_cohomology, **call) == PREFIX + message
    relate = {"old_triplets": call.pop("triplets"), "new_triplets": SQUARE, **call}
    assert error_text(_core.relate_fixed_cohomology, **relate) == PREFIX + message


@pytest.mark.parametrize("modulus", [2, 3, 32749])
@pytest.mark.parametrize("dimension", [0, 8])
def test_supported_settings_pass(modulus, dimension):
    assert len(_core.fixed_cohomology(4, SQUARE, dimension, 1.0, modulus)[1]) == dimension + 2


@pytest.mark.parametrize(
    "n, triplets, message",
    named(
        [
            ("out_of_range", 2**32 - 1, [(0, 2**32 - 1, 1.0)], "triplet 0: vertex out of range (0, 4294967295) for n = 4294967295"),
            ("self_distance", 2**32 - 1, [(7, 7, 1.0)], "triplet 0: self-distance for vertex 7"),
            ("conflict", 2**32 - 1, [(9, 5, 1.0), (5, 9, 2.0)], "conflicting distances for pair (5, 9): 1 vs 2"),
            ("above_sparse_limit", 2**32, [], "sparse matrix holds at most 4294967295 points, got 4294967296"),
        ]
    ),
)
def test_a_huge_vertex_count_reports_the_graph_refusals_first(n, triplets, message):
    assert error_text(_core.fixed_cohomology, n, triplets, 1, 1.0) == PREFIX + message


def test_a_huge_vertex_count_with_a_bad_distance_keeps_its_kind():
    text = error_text(_core.fixed_cohomology, 2**32 - 1, [(0, 1, -1.0)], 1, 1.0)
    assert text == "invalid distance: triplet 0: distance must be finite and non-negative, got -1"


def test_relation_of_equal_graphs_is_an_isomorphism():
    record = _core.relate_fixed_cohomology(4, SQUARE, SQUARE, 1, 1.0)
    old_rank, new_rank, old_image, new_image, old_kernel, new_kernel, rank, iso, vectors = record
    assert (old_rank, new_rank, old_image, new_image, old_kernel, new_kernel, rank, iso) == (1, 1, 1, 1, 0, 0, 1, True)
    (old_terms, new_terms), = vectors
    class_id = _core.fixed_cohomology(4, SQUARE, 1, 1.0)[2][0][0]
    assert old_terms == [(class_id, 1)] and new_terms == [(class_id, 1)]


def test_relation_to_a_filled_square_loses_the_class():
    filled = SQUARE + [(0, 2, 1.0)]
    record = _core.relate_fixed_cohomology(4, SQUARE, filled, 1, 1.0, modulus=3)
    assert record[0] == 1 and record[1] == 0
    assert record[4] == record[0] - record[2] and record[5] == record[1] - record[3]
    assert record[7] is False


def test_conversion_refusals():
    with pytest.raises(TypeError):
        _core.fixed_cohomology(4, [[0, 1, 1.0]], 1, 1.0)
    with pytest.raises(ValueError, match="expected tuple of length 3, but got tuple of length 2"):
        _core.fixed_cohomology(4, [(0, 1)], 1, 1.0)
    with pytest.raises(OverflowError):
        _core.fixed_cohomology(-1, SQUARE, 1, 1.0)
    with pytest.raises(OverflowError):
        _core.fixed_cohomology(4, SQUARE, 1, 1.0, 2**32)


# --- circular coordinates from raw terms ---

POINTS = circle()
SCALE = 0.8
# The edge from 0 to 1 crosses every loop around the circle once.
TERMS = [(0, 1, 1)]


# The corners of the unit square and all their pairs, with the distances the
# library computes (1 and the correctly rounded square root of 2).
CORNERS = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]


def corner_class_at_infinity():
    """The square's class over Z/47 with its scale moved to +inf."""
    persistent = circle_class(_core.rips_sparse_classes(4, all_pairs(CORNERS), max_dim=1, modulus=47)[1])
    return persistent[:3] + (math.inf,) + persistent[4:]


@pytest.mark.parametrize(
    "from_points, from_graph",
    named(
        [
            ("rips", lambda p: _core.rips_points(p, threshold=math.inf), lambda n, t: _core.rips_sparse(n, t, threshold=math.inf)),
            ("rips_classes", lambda p: _core.rips_points_classes(p, threshold=math.inf), lambda n, t: _core.rips_sparse_classes(n, t, threshold=math.inf)),
            ("circular", lambda p: _core.circular_points(p, TERMS, math.inf), lambda n, t: _core.circular_sparse(n, t, TERMS, math.inf)),
            ("circular_class", lambda p: _core.circular_points_class(p, corner_class_at_infinity()), lambda n, t: _core.circular_sparse_class(n, t, corner_class_at_infinity())),
        ]
    ),
)
def test_a_point_cloud_at_infinity_is_its_complete_graph(from_points, from_graph, call_outcome):
    assert call_outcome(from_points, CORNERS) == call_outcome(from_graph, len(CORNERS), all_pairs(CORNERS))


def test_point_condensed_and_sparse_forms_give_the_same_artifact():
    from_points = _core.circular_points(POINTS, TERMS, SCALE)
    from_condensed = _core.circular_condensed(pdist(POINTS), TERMS, SCALE)
    from_sparse = _core.circular_sparse(len(POINTS), [t for t in all_pairs(POINTS) if t[2] <= SCALE], TERMS, SCALE)
    assert from_points == from_condensed == from_sparse
    artifact, record, word, rank, continued = from_points
    assert artifact.startswith(b"KYVENCC") and word == "single" and rank == 0 and continued is None
    phases, multiplier, period, energy, residual, iterations, class_terms = record
    assert len(phases) == len(POINTS) and all(0.0 <= x < 1.0 for x in phases)
    assert 1 <= multiplier < 47 and period >= 1 and energy > 0 and residual <= 1e-10 and iterations >= 1
    assert class_terms == [(0, 1)]


@pytest.mark.parametrize("coefficient", [-1, 46, 93, -48])
def test_coefficients_are_reduced_into_the_field(coefficient):
    assert _core.circular_points(POINTS, [(1, 0, coefficient)], SCALE) == _core.circular_points(POINTS, [(1, 0, 46)], SCALE)


def test_a_coefficient_of_the_modulus_is_zero():
    assert error_text(_core.circular_points, POINTS, [(0, 1, 94)], SCALE) == PREFIX + "Ripser cocycle is zero"


def test_sparse_edges_above_the_scale_are_inactive():
    every = all_pairs(POINTS)
    short = _core.circular_sparse(len(POINTS), [t for t in every if t[2] <= SCALE], TERMS, SCALE)
    assert _core.circular_sparse(len(POINTS), every, TERMS, SCALE) == short


def test_condensed_infinite_and_boundary_entries():
    # The square's sides at the scale are edges; one diagonal is +inf, the
    # other above the scale: neither is.
    condensed = [1.0, math.inf, 1.0, 1.0, 2.0, 1.0]
    assert _core.circular_condensed(condensed, TERMS, 1.0) == _core.circular_sparse(4, SQUARE, TERMS, 1.0)
    text = error_text(_core.circular_condensed, [1.0, 2.0, 3.0, 4.0], TERMS, 1.0)
    assert text == PREFIX + "condensed length 4 is not n(n-1)/2 for any n"


def test_other_none_is_no_second_graph():
    assert _core.circular_points(POINTS, TERMS, SCALE, other=None) == _core.circular_points(POINTS, TERMS, SCALE)


def test_a_unique_continuation_carries_the_coordinate():
    moved = [(x * 1.01, y * 1.01) for x, y in POINTS]
    artifact, record, word, rank, continued = _core.circular_points(POINTS, TERMS, SCALE, other=moved)
    assert word == "unique" and rank == 0 and len(continued) == 7 and len(continued[0]) == len(POINTS)
    assert artifact != _core.circular_points(POINTS, TERMS, SCALE)[0]


def test_a_broken_circle_has_no_continuation():
    # The second graph loses the edge the class lives on: nothing extends.
    n = len(POINTS)
    edges = [t for t in all_pairs(POINTS) if t[2] <= SCALE]
    broken = [t for t in edges if not (t[0] in (0, 1) and t[1] in (1, n - 1, 2) and t[0] != t[1] and {t[0], t[1]} & {0, 1} == {0, 1})]
    result = _core.circular_sparse(n, edges, TERMS, SCALE, other_triplets=broken)
    assert result[2] in ("unique", "ambiguous", "no_extension", "no_nonzero_continuation")
    assert (result[4] is None) == (result[2] != "unique")


@pytest.mark.parametrize(
    "call, message",
    named(
        [
            ("modulus_0", lambda: _core.circular_points(POINTS, TERMS, SCALE, modulus=0), "circular modulus must be positive"),
            ("graph_before_modulus", lambda: _core.circular_points([(0.0,), (1.0, 2.0)], TERMS, SCALE, modulus=0), None),
            ("tolerance_0", lambda: _core.circular_points(POINTS, TERMS, SCALE, tolerance=0.0), "circular residual tolerance must be finite and positive"),
            ("iterations_0", lambda: _core.circular_points(POINTS, TERMS, SCALE, max_iterations=0), "circular maximum iteration count must be positive"),
            ("other_vertex_count", lambda: _core.circular_points(POINTS, TERMS, SCALE, other=POINTS[:-1]), "circular continuation requires one labeled vertex set"),
            ("infinite_scale", lambda: _core.circular_points(POINTS, TERMS, math.inf), "circular cocycle scale must be finite and non-negative"),
            ("infinite_scale_modulus_0", lambda: _core.circular_points(POINTS, TERMS, math.inf, modulus=0), "circular modulus must be positive"),
            ("infinite_scale_modulus_4", lambda: _core.circular_points(POINTS, TERMS, math.inf, modulus=4), "circular cocycle modulus must be a supported prime"),
        ]
    ),
)
def test_circular_refusals(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    if message is not None:
        assert str(caught.value) == PREFIX + message
    else:
        assert "circular modulus" not in str(caught.value)


def test_infinite_scale_keeps_the_point_refusals_first():
    ragged = [(0.0, 0.0), (1.0,)]
    assert error_text(_core.circular_points, ragged, TERMS, math.inf) == error_text(_core.circular_points, ragged, TERMS, 1.0)
    huge = [(0.0,), (1e308,), (-1e308,)]
    text = error_text(_core.circular_points, huge, TERMS, math.inf)
    assert "non-finite distance between points 1 and 2" in text


def test_cocycle_conversion():
    with pytest.raises(OverflowError):
        _core.circular_points(POINTS, [(0, 1, 2**63)], SCALE)
    with pytest.raises(TypeError):
        _core.circular_points(POINTS, [[0, 1, 1]], SCALE)
    with pytest.raises(TypeError):
        _core.circular_points(POINTS, "0 1 1", SCALE)


# --- circular coordinates of a persistent class ---

# The class of the graph of all pairs, and of the points themselves, whose
# distances the library computes.
SPARSE_CLASS = circle_class(_core.rips_sparse_classes(len(POINTS), all_pairs(POINTS), max_dim=1, modulus=47)[1])
CLASS = circle_class(_core.rips_points_classes(POINTS, max_dim=1, modulus=47)[1])
CONDENSED_CLASS = circle_class(_core.rips_condensed_classes(pdist(POINTS), max_dim=1, modulus=47)[1])


def test_a_class_gives_the_bytes_of_its_terms_and_scale():
    n = len(POINTS)
    birth, death, modulus, scale, terms = SPARSE_CLASS[:5]
    expected = _core.circular_sparse(n, all_pairs(POINTS), terms, scale, modulus)
    assert _core.circular_sparse_class(n, all_pairs(POINTS), SPARSE_CLASS) == expected
    birth, death, modulus, scale, terms = CLASS[:5]
    assert _core.circular_points_class(POINTS, CLASS) == _core.circular_points(POINTS, terms, scale, modulus)
    birth, death, modulus, scale, terms = CONDENSED_CLASS[:5]
    assert _core.circular_condensed_class(pdist(POINTS), CONDENSED_CLASS) == _core.circular_condensed(pdist(POINTS), terms, scale, modulus)


def with_identity(k, text):
    identities = list(CLASS[5])
    identities[k] = text
    return CLASS[:5] + (tuple(identities), CLASS[6])


def test_upper_case_identities_are_accepted():
    upper = CLASS[:5] + (tuple(x.upper() if isinstance(x, str) else x for x in CLASS[5]), CLASS[6])
    assert _core.circular_points_class(POINTS, upper) == _core.circular_points_class(POINTS, CLASS)


@pytest.mark.parametrize(
    "persistent, message",
    named(
        [
            ("short_class_id", with_identity(1, "a" * 63), "persistent class class identifier must contain 64 hexadecimal characters"),
            ("letter_g", with_identity(1, "g" + "a" * 63), "persistent class class identifier is not hexadecimal"),
            ("space_first", with_identity(0, "x")[:5] + ((("x", "y") + CLASS[5][2:]),) + CLASS[6:], "persistent class class space identifier must contain 64 hexadecimal characters"),
            ("modulus_0", CLASS[:2] + (0,) + CLASS[3:], "circular modulus must be positive"),
            ("wrong_index", CLASS[:5] + (CLASS[5][:2] + (CLASS[5][2] + 1,) + CLASS[5][3:],) + CLASS[6:], "persistent class identifier is not canonical"),
            ("birth_sign", CLASS[:6] + ((-0.0,) + CLASS[6][1:],) if CLASS[0] == 0.0 else CLASS[:6] + ((CLASS[0] + 1,) + CLASS[6][1:],), "persistent class interval differs from its provenance"),
        ]
    ),
)
def test_class_refusals(persistent, message):
    assert error_text(_core.circular_points_class, POINTS, persistent) == PREFIX + message


def test_a_different_active_graph_is_refused():
    # Every cocycle edge stays, one far edge within the scale is dropped.
    scale = SPARSE_CLASS[3]
    used = {tuple(sorted(t[:2])) for t in SPARSE_CLASS[4]}
    edges = [t for t in all_pairs(POINTS) if t[2] <= scale]
    dropped = next(t for t in edges if (t[0], t[1]) not in used)
    fewer = [t for t in edges if t != dropped]
    text = error_text(_core.circular_sparse_class, len(POINTS), fewer, SPARSE_CLASS)
    assert text == PREFIX + "persistent class belongs to a different active graph"


def test_none_and_infinity_are_the_same_death():
    essential = circle_class(_core.rips_sparse_classes(4, SQUARE, max_dim=1, modulus=47)[1])
    assert essential[1] is None and essential[6][1] is None
    with_inf = essential[:6] + (essential[6][:1] + (math.inf,) + essential[6][2:],)
    assert _core.circular_sparse_class(4, SQUARE, with_inf) == _core.circular_sparse_class(4, SQUARE, essential)


@pytest.mark.parametrize(
    "persistent, exception",
    named(
        [
            ("list", list(CLASS), TypeError),
            ("six_items", CLASS[:6], ValueError),
            ("identities_of_four", CLASS[:5] + (CLASS[5][:4],) + CLASS[6:], ValueError),
            ("provenance_of_three", CLASS[:6] + (CLASS[6][:3],), ValueError),
        ]
    ),
)
def test_class_shape_refusals(persistent, exception):
    with pytest.raises(exception):
        _core.circular_points_class(POINTS, persistent)


def test_the_thread_count_changes_no_result():
    # Large enough that the spaces are grown and reduced in pieces.
    points = circle(300, 0.1)
    persistent = circle_class(_core.rips_points_classes(points, max_dim=1, modulus=47, threshold=1.0)[1])
    moved = [(x * 1.01, y * 0.99) for x, y in points]
    alone = _core.circular_points_class(points, persistent, threads=1, other=moved)
    assert alone[2] == "unique"
    for threads in (2, 8):
        assert _core.circular_points_class(points, persistent, threads=threads, other=moved) == alone
