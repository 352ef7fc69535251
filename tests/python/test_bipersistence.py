"""Bipersistence and BipersistenceArtifact: the degree-Rips H1 module of a
graph with its exact queries, the claims recorded in its KYVENBP artifact,
and the decoded artifact that verifies itself again."""

import inspect
import itertools
from collections import namedtuple

import pytest

from conftest import named, ticks_during
from kyven_tda import _core

build = _core.degree_rips_bipersistence
load = _core.load_bipersistence_artifact

# A square of weight 1 with its diagonal 0-2 at 2: the square's loop is born
# at scale 1 where every vertex has degree 2 and dies at scale 2, where the
# diagonal fills it. Default grid: scales 0, 1, 2; minimum degrees 3, 2, 1, 0.
SQUARE = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (3, 0, 1.0), (0, 2, 2.0)]
LOOP = {(1, 1), (1, 2), (1, 3)}
BASE, CLASS = (1, 1), [(0, 1)]
GRADES = [(s, d) for s in range(3) for d in range(4)]


def invalid(message):
    return ("ValueError", "invalid input: " + message)


def outcome(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001
        return (type(error).__name__, str(error))


@pytest.fixture
def square():
    return build(4, SQUARE)


# --- the classes, their signatures and registration ---

MEMBERS = {
    "map": ("($self, lower, upper)", "Return one exact map, including its canonical matrix columns."),
    "map_rank": ("($self, lower, upper)", "Return one exact map rank between comparable grades."),
    "rectangle_rank": ("($self, lower, upper)", "Return the generalized rank of a closed parameter rectangle."),
    "region_rank": ("($self, grades)", "Return the generalized rank of a connected finite region."),
    "class_atlas": ("($self, base, class)", "Compute the exact extension atlas of one nonzero canonical class."),
    "circular_family": ("($self, base, class, tolerance=1e-10, max_iterations=10000)",
                        "Compute checked circular coordinates for unique atlas extensions."),
    "record_rectangle": ("($self, lower, upper)", "Store one checked rectangle-rank claim in the artifact."),
    "record_region": ("($self, grades)", "Add one checked connected-region rank claim to the artifact."),
    "record_class_atlas": ("($self, base, class)",
                           "Store one checked class atlas in the artifact and return its record."),
    "record_circular_family": ("($self, base, class, tolerance=1e-10, max_iterations=10000)",
                               "Store checked circular data for a class atlas already in the artifact."),
}
PROPERTIES = {
    "modulus": "Return the prime coefficient modulus.",
    "scales": "Return scale values in ascending order.",
    "minimum_degrees": "Return minimum-degree levels in descending order.",
    "node_ranks": "Return `(scale_index, density_index, rank)` for every grid node.",
    "cover_maps": "Return every horizontal and vertical cover map.",
    "artifact": "Return canonical `KYVENBP` bytes for the current artifact.",
    "artifact_summary": "Return structural counts for the current artifact.",
}
ARTIFACT_PROPERTIES = {
    "bytes": "Return canonical artifact bytes.",
    "summary": "Return structural counts from the artifact.",
    "rectangles": "Return stored generalized rectangle-rank claims.",
    "regions": "Return stored generalized connected-region rank claims.",
    "class_atlases": "Return stored class-extension atlases.",
}


def test_classes_signatures_and_docs(square):
    names = _core.__all__
    assert names[12:16] == ["Bipersistence", "BipersistenceArtifact", "degree_rips_bipersistence",
                            "load_bipersistence_artifact"]
    assert type(square) is _core.Bipersistence
    assert _core.Bipersistence.__doc__ == "A complete finite degree-Rips H1 module with checked derived queries."
    assert _core.BipersistenceArtifact.__doc__ == "A decoded and independently verifiable `KYVENBP` artifact."
    for name, (signature, doc) in MEMBERS.items():
        member = getattr(_core.Bipersistence, name)
        assert (member.__text_signature__, member.__doc__) == (signature, doc)
    for name, doc in PROPERTIES.items():
        assert getattr(_core.Bipersistence, name).__doc__ == doc
    for name, doc in ARTIFACT_PROPERTIES.items():
        assert getattr(_core.BipersistenceArtifact, name).__doc__ == doc
    verify = _core.BipersistenceArtifact.verify
    assert (verify.__text_signature__, verify.__doc__) == (
        "($self)", "Verify the artifact by exact degree-Rips replay.")
    assert build.__text_signature__ == (
        "(n, triplets, threshold=None, modulus=47, *, scales=None, minimum_degrees=None)")
    assert build.__doc__ == "Build a checked finite degree-Rips H1 module from weighted sparse edges."
    assert load.__text_signature__ == "(bytes)"
    assert load.__doc__ == "Decode and verify `KYVENBP` bytes without rebuilding a Python module."
    kinds = {name: p.kind for name, p in inspect.signature(build).parameters.items()}
    assert kinds["scales"] is kinds["minimum_degrees"] is inspect.Parameter.KEYWORD_ONLY
    with pytest.raises(AttributeError):
        square.modulus = 3


@pytest.mark.parametrize("cls", [_core.Bipersistence, _core.BipersistenceArtifact])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match=rf"^cannot create 'kyven_tda._core.{cls.__name__}' instances$"):
        cls()


def test_the_grid_axes_are_keyword_only():
    assert outcome(lambda: build(4, SQUARE, None, 47, [0.0])) == (
        "TypeError", "degree_rips_bipersistence() takes from 2 to 4 positional arguments but 5 were given")


# --- the factory ---

def test_default_grid_ranks_and_cover_maps(square):
    assert square.modulus == 47
    assert square.scales == [0.0, 1.0, 2.0]
    assert square.minimum_degrees == [3, 2, 1, 0]
    assert square.node_ranks == [(s, d, int((s, d) in LOOP)) for s, d in GRADES]
    maps = square.cover_maps
    assert len(maps) == 2 * 4 + 3 * 3
    expected_pairs = []
    for s, d in GRADES:
        expected_pairs += [((s, d), (s + 1, d))] * (s < 2) + [((s, d), (s, d + 1))] * (d < 3)
    assert [(m[0], m[1]) for m in maps] == expected_pairs
    for lower, upper, rank, columns in maps:
        rank_upper = int(upper in LOOP)
        assert len(columns) == rank_upper
        assert rank == int(lower in LOOP and upper in LOOP)
    assert square.artifact_summary == (4, 5, 12, 17, 0, 0, 0, 0)


def test_a_declared_grid_takes_its_last_scale_as_threshold():
    module = build(4, SQUARE, scales=[0.5, 1.0], minimum_degrees=[2, 0])
    assert (module.scales, module.minimum_degrees) == ([0.5, 1.0], [2, 0])
    assert module.node_ranks == [(0, 0, 0), (0, 1, 0), (1, 0, 1), (1, 1, 1)]
    assert build(4, SQUARE, 1.0, scales=[0.5, 1.0], minimum_degrees=[2, 0]).node_ranks == module.node_ranks


BAD_TRIPLET = [(0, 0, 1.0)]
FACTORY_FAILURES = [
    ("only_scales", dict(n=4, triplets=SQUARE, scales=[1.0]),
     invalid("a declared grid needs both scales and minimum_degrees")),
    ("only_minimum_degrees", dict(n=4, triplets=SQUARE, minimum_degrees=[0]),
     invalid("a declared grid needs both scales and minimum_degrees")),
    ("graph_before_grid", dict(n=4, triplets=BAD_TRIPLET, scales=[1.0]),
     invalid("triplet 0: self-distance for vertex 0")),
    ("negative_weight", dict(n=4, triplets=[(0, 1, -1.0)]),
     ("ValueError", "invalid distance: triplet 0: distance must be finite and non-negative, got -1")),
    ("empty_scales", dict(n=4, triplets=SQUARE, scales=[], minimum_degrees=[0]),
     invalid("a degree-Rips grid needs at least one scale")),
    ("no_degree_zero", dict(n=4, triplets=SQUARE, scales=[1.0], minimum_degrees=[1]),
     invalid("a degree-Rips grid must include minimum degree zero")),
    ("threshold_not_last_scale", dict(n=4, triplets=SQUARE, threshold=2.0, scales=[1.0], minimum_degrees=[0]),
     invalid("a degree-Rips grid threshold must equal its last scale")),
    ("infinite_threshold", dict(n=4, triplets=SQUARE, threshold=float("inf")),
     invalid("degree-Rips threshold must be finite and non-negative")),
    ("negative_threshold", dict(n=4, triplets=SQUARE, threshold=-1.0),
     invalid("degree-Rips threshold must be finite and non-negative")),
    ("modulus_4", dict(n=4, triplets=SQUARE, modulus=4), invalid("cohomology modulus must be a supported prime")),
    ("modulus_too_wide", dict(n=4, triplets=SQUARE, modulus=2**32), ("OverflowError", None)),
    ("negative_n", dict(n=-1, triplets=SQUARE), ("OverflowError", None)),
    ("triplet_as_list", dict(n=4, triplets=[[0, 1, 1.0]]), ("TypeError", None)),
    ("triplets_as_str", dict(n=4, triplets="0 1 1"), ("TypeError", None)),
    # Above the vertex limit nothing is built by n; the refusals come in the
    # order of the road.
    ("n_2_32_minus_1", dict(n=2**32 - 1, triplets=SQUARE), invalid("degree-Rips vertex count exceeds its limit")),
    ("n_2_64_minus_1", dict(n=2**64 - 1, triplets=SQUARE),
     invalid(f"sparse matrix holds at most {2**32 - 1} points, got {2**64 - 1}")),
    ("n_2_32_minus_1_bad_triplet", dict(n=2**32 - 1, triplets=SQUARE + [(2**32 - 1, 0, 1.0)]),
     invalid(f"triplet 5: vertex out of range ({2**32 - 1}, 0) for n = {2**32 - 1}")),
    ("n_2_32_minus_1_half_grid", dict(n=2**32 - 1, triplets=SQUARE, scales=[1.0]),
     invalid("a declared grid needs both scales and minimum_degrees")),
    ("n_2_32_minus_1_empty_scales", dict(n=2**32 - 1, triplets=SQUARE, scales=[], minimum_degrees=[0]),
     invalid("a degree-Rips grid needs at least one scale")),
    ("n_2_32_minus_1_threshold", dict(n=2**32 - 1, triplets=SQUARE, threshold=float("nan")),
     invalid("degree-Rips threshold must be finite and non-negative")),
    ("n_2_32_minus_1_declared", dict(n=2**32 - 1, triplets=SQUARE, scales=[2.0], minimum_degrees=[0]),
     invalid("degree-Rips vertex count exceeds its limit")),
]


@pytest.mark.parametrize("arguments, expected", named(FACTORY_FAILURES))
def test_factory_failures(arguments, expected):
    got = outcome(lambda: build(**arguments))
    assert got[0] == expected[0]
    if expected[1] is not None:
        assert got[1] == expected[1]


# --- queries ---

def test_maps_between_equal_grades_are_identities(square):
    for s, d, rank in square.node_ranks:
        assert square.map((s, d), (s, d)) == ((s, d), (s, d), rank, [(i, [(i, 1)]) for i in range(rank)])
        assert square.map_rank((s, d), (s, d)) == rank


def test_maps_and_ranks(square):
    # The loop is one class along the density axis at scale 1 and dies at 2.
    assert square.map((1, 1), (1, 3)) == ((1, 1), (1, 3), 1, [(0, [(0, 1)])])
    assert square.map((1, 1), (2, 3)) == ((1, 1), (2, 3), 0, [])
    assert square.map((0, 0), (1, 2)) == ((0, 0), (1, 2), 0, [(0, [])])
    assert square.rectangle_rank((1, 1), (1, 3)) == 1
    assert square.rectangle_rank((1, 1), (2, 3)) == 0
    assert square.rectangle_rank((1, 2), (1, 2)) == 1
    for grades in itertools.permutations([(1, 1), (1, 2), (1, 3)]):
        assert square.region_rank(list(grades)) == 1
    assert square.region_rank(((1, 1), (2, 1))) == 0


QUERY_FAILURES = [
    ("incomparable", lambda m: m.map((0, 1), (1, 0)), invalid("bipersistence map grades are not comparable")),
    ("outside", lambda m: m.map((0, 0), (3, 0)), invalid("bipersistence grade is outside the finite parameter grid")),
    ("outside_before_order", lambda m: m.map_rank((0, 4), (0, 0)),
     invalid("bipersistence grade is outside the finite parameter grid")),
    ("swapped_corners", lambda m: m.rectangle_rank((1, 0), (0, 0)),
     invalid("a bipersistence rectangle needs comparable corners")),
    ("swapped_corners_before_grid", lambda m: m.rectangle_rank((9, 0), (0, 0)),
     invalid("a bipersistence rectangle needs comparable corners")),
    ("rectangle_outside", lambda m: m.rectangle_rank((0, 0), (0, 9)),
     invalid("bipersistence grade is outside the finite parameter grid")),
    ("empty_region", lambda m: m.region_rank([]), invalid("a bipersistence region needs at least one grade")),
    ("repeated_grade", lambda m: m.region_rank([(1, 1), (1, 1)]), invalid("bipersistence region grades must be distinct")),
    ("disconnected_region", lambda m: m.region_rank([(1, 0), (0, 1)]),
     invalid("a bipersistence region must have a connected comparability graph")),
    ("empty_class", lambda m: m.class_atlas(BASE, []), invalid("a bipersistence class atlas needs a nonzero base")),
    ("coefficient_0", lambda m: m.class_atlas(BASE, [(0, 0)]),
     invalid("bipersistence base class coordinates are not canonical")),
    ("coefficient_p", lambda m: m.class_atlas(BASE, [(0, 47)]),
     invalid("bipersistence base class coordinates are not canonical")),
    ("index_past_rank", lambda m: m.class_atlas(BASE, [(1, 1)]),
     invalid("bipersistence base class coordinates are not canonical")),
    ("indices_repeat", lambda m: m.class_atlas(BASE, [(0, 1), (0, 2)]),
     invalid("bipersistence base class coordinates are not canonical")),
    ("base_outside", lambda m: m.class_atlas((3, 0), CLASS),
     invalid("bipersistence grade is outside the finite parameter grid")),
    ("family_tolerance", lambda m: m.circular_family(BASE, CLASS, tolerance=0.0), ("ValueError", None)),
    # Conversions, before anything runs.
    ("grade_as_list", lambda m: m.map([0, 0], (0, 0)), ("TypeError", None)),
    ("grade_of_three", lambda m: m.map((0, 0, 0), (0, 0)),
     ("ValueError", "expected tuple of length 2, but got tuple of length 3")),
    ("negative_index", lambda m: m.map((-1, 0), (0, 0)), ("OverflowError", None)),
    ("class_as_str", lambda m: m.class_atlas(BASE, "01"), ("TypeError", None)),
    ("coefficient_too_wide", lambda m: m.class_atlas(BASE, [(0, 2**32)]), ("OverflowError", None)),
    ("grades_not_a_sequence", lambda m: m.region_rank(5), ("TypeError", None)),
]


@pytest.mark.parametrize("call, expected", named(QUERY_FAILURES))
def test_query_failures(square, call, expected):
    before = square.artifact
    got = outcome(lambda: call(square))
    assert got[0] == expected[0]
    if expected[1] is not None:
        assert got[1] == expected[1]
    assert square.artifact == before


def test_a_conversion_failure_names_its_parameter(square):
    with pytest.raises(TypeError) as raised:
        square.rectangle_rank((0, 0), [1, 1])
    assert raised.value.__notes__ == ["while processing 'upper'"]


def test_grades_may_be_tuple_subclasses_and_class_passes_by_keyword(square):
    Grade = namedtuple("Grade", "scale density")
    assert square.map_rank(Grade(1, 1), upper=Grade(1, 3)) == 1
    assert square.class_atlas(BASE, **{"class": CLASS}) == square.class_atlas(base=BASE, **{"class": CLASS})


def test_class_atlas(square):
    base, terms, extensions, regions = square.class_atlas(BASE, CLASS)
    assert (base, terms) == (BASE, CLASS)
    above = [g for g in GRADES if g[0] >= 1 and g[1] >= 1]
    assert [e[0] for e in extensions] == above
    assert extensions[0] == (BASE, "unique", CLASS, [])
    for grade, word, coefficients, ambiguity in extensions:
        if grade in LOOP:
            assert (word, len(coefficients), ambiguity) == ("unique", 1, [])
        else:
            assert (word, coefficients, ambiguity) == ("no_extension", [], [])
    assert regions == [(0, "unique", 0, [(1, 1), (1, 2), (1, 3)]),
                       (1, "no_extension", 0, [(2, 1), (2, 2), (2, 3)])]


def test_circular_family(square):
    base, terms, entries = square.circular_family(BASE, CLASS)
    assert (base, terms) == (BASE, CLASS)
    assert [(e[0], e[1]) for e in entries] == [(e[0], e[1]) for e in square.class_atlas(BASE, CLASS)[2]]
    for grade, word, coordinate in entries:
        if word != "unique":
            assert coordinate is None
            continue
        (space, modulus, scale, multiplier, class_terms, cocycle, lift, period, potential, phases,
         report) = coordinate
        assert len(space) == 64 and int(space, 16) >= 0
        assert (modulus, scale) == (47, 0.0)
        assert 1 <= multiplier < 47 and class_terms and period >= 1
        assert all(isinstance(edge, list) and edge[0] < edge[1] and 0 < c < 47 for edge, c in cocycle)
        assert len(potential) == len(phases) == 4
        # The square's harmonic phases go round the loop in quarter turns.
        steps = sorted(round((phases[b] - phases[a]) % 1.0, 9) for a, b in [(0, 1), (1, 2), (2, 3), (3, 0)])
        assert steps in ([0.25] * 4, [0.75] * 4)
        assert len(report) == 5 and report[3] >= 0 and report[4] == 1e-10


def test_modulus_2_breaks_only_circular_families():
    module = build(4, SQUARE, modulus=2)
    assert module.class_atlas(BASE, CLASS)[3][0] == (0, "unique", 0, [(1, 1), (1, 2), (1, 3)])
    message = invalid("automatic circular families require an odd prime modulus")
    assert outcome(lambda: module.circular_family(BASE, CLASS)) == message
    module.record_class_atlas(BASE, CLASS)
    assert outcome(lambda: module.record_circular_family(BASE, CLASS)) == message


# --- claims ---

def test_recording_keeps_one_claim_per_key(square):
    square.record_rectangle((1, 1), (1, 3))
    square.record_rectangle((1, 1), (1, 3))
    square.record_region([(1, 2), (1, 1)])
    square.record_region([(1, 1), (1, 2)])
    first = square.record_class_atlas(BASE, CLASS)
    assert first == square.class_atlas(BASE, CLASS)
    assert square.artifact_summary == (4, 5, 12, 17, 1, 1, 1, 0)
    assert square.record_class_atlas(BASE, CLASS) == first
    assert square.artifact_summary == (4, 5, 12, 17, 1, 1, 1, 0)
    assert square.artifact == square.artifact


FAILED_RECORDS = [
    ("swapped_corners", lambda m: m.record_rectangle((1, 3), (1, 1)),
     invalid("a bipersistence rectangle needs comparable corners")),
    ("region_outside", lambda m: m.record_region([(1, 1), (1, 4)]),
     invalid("bipersistence grade is outside the finite parameter grid")),
    ("region_disconnected", lambda m: m.record_region([(1, 0), (0, 1)]),
     invalid("a bipersistence region must have a connected comparability graph")),
    ("empty_class", lambda m: m.record_class_atlas(BASE, []),
     invalid("a bipersistence class atlas needs a nonzero base")),
    ("family_before_atlas", lambda m: m.record_circular_family(BASE, CLASS),
     invalid("record the class atlas before its circular family")),
    # The solve comes before the stored atlas is looked for.
    ("solver_before_atlas", lambda m: m.record_circular_family(BASE, CLASS, max_iterations=0), ("ValueError", None)),
    ("grade_as_list", lambda m: m.record_rectangle([1, 1], (1, 3)), ("TypeError", None)),
]


@pytest.mark.parametrize("call, expected", named(FAILED_RECORDS))
def test_a_failed_record_changes_nothing(square, call, expected):
    square.record_rectangle((1, 1), (1, 2))
    before = (square.artifact_summary, square.artifact)
    got = outcome(lambda: call(square))
    assert got[0] == expected[0]
    if expected[1] is not None:
        assert got[1] == expected[1]
    else:
        assert got[1] != invalid("record the class atlas before its circular family")[1]
    assert (square.artifact_summary, square.artifact) == before


def test_a_circular_family_after_its_atlas(square):
    square.record_class_atlas(BASE, CLASS)
    assert square.record_circular_family(BASE, CLASS) == square.circular_family(BASE, CLASS)
    assert square.artifact_summary == (4, 5, 12, 17, 0, 0, 1, 1)
    # The solver's settings are no part of the key: recording again with
    # others replaces the family.
    first = square.artifact
    square.record_circular_family(BASE, CLASS, tolerance=1e-9)
    assert square.artifact_summary == (4, 5, 12, 17, 0, 0, 1, 1)
    assert square.artifact != first and load(square.artifact).summary == square.artifact_summary


# --- artifacts ---

def recorded():
    module = build(4, SQUARE)
    module.record_rectangle((1, 2), (1, 3))
    module.record_rectangle((1, 1), (2, 3))
    module.record_region([(1, 3), (1, 1), (1, 2)])
    module.record_region([(0, 0)])
    atlas = module.record_class_atlas(BASE, CLASS)
    module.record_circular_family(BASE, CLASS)
    return module, atlas


def test_artifact_round_trip():
    module, atlas = recorded()
    data = module.artifact
    loaded = load(data)
    assert type(loaded) is _core.BipersistenceArtifact
    assert loaded.bytes == data
    assert loaded.summary == module.artifact_summary == (4, 5, 12, 17, 2, 2, 1, 1)
    assert loaded.rectangles == [((1, 1), (2, 3), 0), ((1, 2), (1, 3), 1)]
    assert loaded.regions == [([(0, 0)], 0), ([(1, 1), (1, 2), (1, 3)], 1)]
    assert loaded.class_atlases == [atlas]
    assert loaded.verify() is None
    assert load(bytearray(data)).bytes == data
    assert load(list(data)).summary == loaded.summary
    assert load(build(4, SQUARE).artifact).summary == (4, 5, 12, 17, 0, 0, 0, 0)


def test_artifact_failures():
    data = build(4, SQUARE).artifact
    assert outcome(lambda: load(data[:31])) == invalid("bipersistence artifact is truncated or exceeds its byte limit")
    assert outcome(lambda: load(b"")) == invalid("bipersistence artifact is truncated or exceeds its byte limit")
    for at in (0, 9, 10):  # the magic, the version, the codec
        changed = bytearray(data)
        changed[at] ^= 1
        assert outcome(lambda: load(bytes(changed))) == invalid("unsupported bipersistence artifact"), at
    assert outcome(lambda: load(data + b"\0")) == invalid("trailing bytes follow the bipersistence artifact")
    kind, message = outcome(lambda: load(data[:-1]))
    assert kind == "ValueError" and "truncated" in message
    assert outcome(lambda: load("KYVENBP"))[0] == "TypeError"
    assert outcome(lambda: load([0, 256]))[0] == "OverflowError"


def test_a_changed_byte_never_loads():
    """Every single-bit change of the payload (the stored ranks among it) is
    refused, by the reader, the replay or the digest."""
    module, _ = recorded()
    data = module.artifact
    refusals = set()
    for at in range(len(data) - 32):
        changed = bytearray(data)
        changed[at] ^= 0x01
        kind, message = outcome(lambda: load(bytes(changed)))
        assert kind == "ValueError", at
        refusals.add(message)
    assert invalid("a bipersistence rectangle rank differs from exact replay")[1] in refusals
    assert invalid("bipersistence artifact digest differs from its content")[1] in refusals


# --- borrows and the interpreter lock ---

class Reentrant:
    """An index that calls back into the object while it is converted."""

    def __init__(self, call):
        self.call = call
        self.seen = None

    def __index__(self):
        try:
            self.call()
        except RuntimeError as error:
            self.seen = str(error)
            raise
        return 1


BORROWS = [
    ("record_during_query", lambda m, r: m.map((r, 1), (1, 3)),
     lambda m: m.record_rectangle((1, 1), (1, 2)), "Already borrowed"),
    ("record_during_property_free_query", lambda m, r: m.class_atlas((r, 1), CLASS),
     lambda m: m.record_region([(1, 1)]), "Already borrowed"),
    ("query_during_record", lambda m, r: m.record_rectangle((r, 1), (1, 3)),
     lambda m: m.map_rank((1, 1), (1, 1)), "Already mutably borrowed"),
    ("property_during_record", lambda m, r: m.record_class_atlas((r, 1), CLASS),
     lambda m: m.artifact_summary, "Already mutably borrowed"),
    ("record_during_record", lambda m, r: m.record_region([(r, 1)]),
     lambda m: m.record_region([(1, 2)]), "Already borrowed"),
]


@pytest.mark.parametrize("outer, inner, message", named(BORROWS))
def test_a_call_back_into_the_object_raises_at_once(square, outer, inner, message):
    reentrant = Reentrant(lambda: inner(square))
    with pytest.raises(RuntimeError) as raised:
        outer(square, reentrant)
    assert raised.value.args == (message,)
    assert reentrant.seen == message
    # Every borrow was given back.
    square.record_rectangle((1, 1), (1, 3))
    assert square.artifact_summary[4] == 1


def test_shared_uses_go_together(square):
    reentrant = Reentrant(lambda: square.map((1, 1), (1, 3)))
    assert square.map_rank((reentrant, 1), (1, 3)) == 1 and reentrant.seen is None


def noisy_circle(count, outliers):
    """A seeded noisy circle of points with outliers, its pairs within 0.5
    on a grid of 12 scales and 10 minimum degrees."""
    import math
    import random

    rng = random.Random(7)
    points = [(math.cos(2 * math.pi * k / count) + rng.gauss(0, 0.05),
               math.sin(2 * math.pi * k / count) + rng.gauss(0, 0.05)) for k in range(count)]
    points += [(rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5)) for _ in range(outliers)]
    edges = [(i, j, math.dist(points[i], points[j])) for i in range(len(points))
             for j in range(i + 1, len(points)) if math.dist(points[i], points[j]) <= 0.5]
    grid = dict(scales=[0.15 + 0.35 * k / 11 for k in range(12)], minimum_degrees=list(range(18, -1, -2)))
    return len(points), edges, grid


def test_only_the_factories_let_other_threads_run():
    import sys

    n, edges, grid = noisy_circle(160, 30)
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        factory_ticks = ticks_during(lambda: build(n, edges, **grid))
        module = build(n, edges, **grid)
        base = next((s, d) for s, d, rank in module.node_ranks if rank)
        module.record_class_atlas(base, [(0, 1)])
        data = module.artifact
        load_ticks = ticks_during(lambda: load(data))
        loaded = load(data)
        # The members hold the lock: the other thread gets at most the moments
        # before the call begins and a switch or two inside it. The fewest of
        # five calls each, so that the moments the system keeps this thread
        # waiting (other tests load every core, sometimes for a few calls in a
        # row) are not read as the call letting go; on a loaded machine one
        # switch can still hand the other thread a whole time slice of the
        # system's, so the bound is a fifth of a factory's: a member that let
        # go for its work would count about as many as one.
        member_ticks = [min(ticks_during(member) for _ in range(5)) for member in (
            lambda: module.artifact, loaded.verify, lambda: loaded.bytes,
            lambda: module.record_class_atlas(base, [(0, 1)]))]
    finally:
        sys.setswitchinterval(previous)
    assert factory_ticks > 0 and load_ticks > 0
    assert max(member_ticks) < min(factory_ticks, load_ticks) / 5, (member_ticks, factory_ticks, load_ticks)


# --- the command and the classes ---

def test_the_command_writes_the_artifact_the_classes_record(tmp_path):
    # A declared grid, a rectangle, a region file, a basis class, a class
    # given as a cocycle (edges 0-1 and 1-2: twice the basis class, which the
    # cocycle on edge 0-1 alone gives) and the circular families of both.
    graph, region, cocycle = tmp_path / "square.txt", tmp_path / "region.txt", tmp_path / "cocycle.txt"
    graph.write_text("".join(f"{u} {v} {d}\n" for u, v, d in SQUARE))
    region.write_text("# the loop's column\n1 0\n\n1 1\n")
    cocycle.write_text("0 1 1\n1 2 1\n")
    out = tmp_path / "square.kbp"
    status = _core.run_cli(["kyven", "bipersistence", str(graph), str(out), "--format", "sparse",
                            "--scale", "0.5", "--scale", "1", "--scale", "2",
                            "--minimum-degree", "2", "--minimum-degree", "1", "--minimum-degree", "0",
                            "--rectangle", "1", "0", "1", "2", "--region", str(region),
                            "--class", "1", "0", "0", "--class-cocycle", "1", "0", str(cocycle),
                            "--circular"])
    assert status == 0
    written = load(out.read_bytes())
    assert written.verify() is None
    assert len(written.class_atlases) == 2

    module = build(4, SQUARE, scales=[0.5, 1.0, 2.0], minimum_degrees=[2, 1, 0])
    module.record_rectangle((1, 0), (1, 2))
    module.record_region([(1, 0), (1, 1)])
    for base, selected, *_ in written.class_atlases:
        module.record_class_atlas(base, selected)
        module.record_circular_family(base, selected)
    assert module.artifact == out.read_bytes()
    assert written.summary == module.artifact_summary == (4, 5, 9, 12, 1, 1, 2, 2)
    assert sorted(selected for _, selected, *_ in written.class_atlases) == [[(0, 1)], [(0, 2)]]
