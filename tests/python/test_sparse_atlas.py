"""SparseAtlas, compile_sparse_atlas and load_sparse_atlas: a graph's atlas
kept between calls, its evaluations at new weights, the events that end its
region, its all-or-nothing updates and its "KYVENATL" bytes."""

import numpy as np
import pytest

from conftest import DATA, named
from kyven_tda import _core

# A square 0-1-2-3 with distinct sides and diagonals: one H1 class born with
# the side 0-3 (1.3) and killed by the diagonal 0-2 (2.0).
SQUARE = [(0, 1, 1.0), (1, 2, 1.1), (2, 3, 1.2), (0, 3, 1.3), (0, 2, 2.0), (1, 3, 2.1)]


def weights(changes, graph=SQUARE):
    """The graph with some edges at new weights, {(u, v): d}."""
    return [(u, v, changes.get((u, v), d)) for u, v, d in graph]


@pytest.fixture
def square():
    return _core.compile_sparse_atlas(4, SQUARE)


def test_the_class_and_its_members(square):
    assert type(square) is _core.SparseAtlas
    assert _core.SparseAtlas.__doc__ == "Compiled sparse graph atlas with `KYVENATL` bytes."
    with pytest.raises(TypeError):
        _core.SparseAtlas()
    members = {
        "result": ("($self)", "Evaluate the graph most recently supplied to this object."),
        "evaluate": ("($self, n, triplets)", "Evaluate weights inside the current region without reduction."),
        "events": ("($self, n, triplets)", "Return every event that prevents reuse at new weights."),
        "update": ("($self, n, triplets)", "Reuse this atlas or compile a new proof-carrying region."),
    }
    for name, (signature, doc) in members.items():
        method = getattr(_core.SparseAtlas, name)
        assert (method.__text_signature__, method.__doc__) == (signature, doc)
    assert _core.SparseAtlas.artifact.__doc__ == "Canonical `KYVENATL` bytes for the current compiled region."
    with pytest.raises(AttributeError):
        square.artifact = b""
    assert _core.load_sparse_atlas.__text_signature__ == "(n, triplets, artifact)"
    assert _core.compile_sparse_atlas.__text_signature__ == (
        '(n, triplets, threshold=None, modulus=2, threads=1, factorization="off", collapse_edges=False, '
        'collapse_schedule="serial", collapse_objective="h2", collapse_work_limit=None)')
    names = _core.__all__
    assert names[names.index("compile_sparse_atlas"):][:3] == [
        "compile_sparse_atlas", "load_sparse_atlas", "compile_sparse_index"]
    assert names[names.index("compile_points_atlas"):][:3] == ["compile_points_atlas", "SparseAtlas", "SparseIndex"]


def test_result(square):
    bars, spaces, gradients = square.result()
    assert bars == [(0, 0.0, 1.0), (0, 0.0, 1.1), (0, 0.0, 1.2), (0, 0.0, float("inf")), (1, 1.3, 2.0)]
    [(lineage, group, birth, death, [record], pairs)] = spaces
    assert (birth, death) == (1.3, 2.0)
    assert record[:7] == (group, record[1], 0, 1.3, 2.0, 2, record[6])
    assert pairs == [([0, 3], 1.3, ([0, 1, 2], 2.0))]
    assert gradients == [(lineage, ("edge", [(0, 3)]), ("edge", [(0, 2)]))]


# --- events ---

EVENTS = [
    ("same_graph", 4, SQUARE, []),
    ("same_order", 4, weights({(0, 1): 0.9, (0, 2): 2.05}), []),
    ("repeated_triplet", 4, SQUARE + [(1, 3, 2.1)], []),
    ("one_more_vertex", 5, SQUARE, [("vertex_set_changed", None, None, 4.0, 5.0, None, None)]),
    ("edge_removed", 4, SQUARE[:-1], [("edge_set_changed", (1, 3), None, 2.1, None, None, None)]),
    ("order_swap", 4, weights({(0, 1): 1.15}),
     [("order_swap", (0, 1), (1, 2), 1.0, 1.15, 1.1, 1.1)]),
]


@pytest.mark.parametrize("n, graph, expected", named(EVENTS))
def test_events(square, n, graph, expected):
    assert square.events(n, graph) == expected


def test_an_added_edge_has_no_old_weight():
    path = SQUARE[:-1]
    atlas = _core.compile_sparse_atlas(4, path)
    assert atlas.events(4, SQUARE) == [("edge_set_changed", (1, 3), None, None, 2.1, None, None)]


def test_threshold_events():
    atlas = _core.compile_sparse_atlas(4, SQUARE, threshold=1.25)
    assert atlas.events(4, weights({(2, 3): 1.3})) == [
        ("threshold_crossing", (2, 3), None, 1.2, 1.3, None, None),
        ("equality_merge", (2, 3), (0, 3), 1.2, 1.3, 1.3, 1.3),
    ]


# --- evaluate ---

def test_evaluate_inside_the_region_changes_nothing(square):
    before = square.result()
    graph = weights({(0, 1): 0.9, (0, 3): 1.25, (0, 2): 2.05})
    bars, spaces, _ = square.evaluate(4, graph)
    assert bars == _core.rips_sparse(4, graph)
    assert (spaces[0][2], spaces[0][3]) == (1.25, 2.05)
    assert spaces[0][0] == before[1][0][0]
    assert square.result() == before


@pytest.mark.parametrize("n, graph, kind", named([
    ("order_swap", 4, weights({(0, 1): 1.15}), "OrderSwap"),
    ("vertex_set", 5, SQUARE, "VertexSetChanged"),
    ("edge_set", 4, SQUARE[:-1], "EdgeSetChanged"),
]))
def test_evaluate_outside_the_region_names_the_first_event(square, n, graph, kind):
    with pytest.raises(ValueError, match=rf"^invalid input: atlas validity region ended at {kind}$"):
        square.evaluate(n, graph)


# Two squares of the same weights: one class space of two classes.
TWO_SQUARES = SQUARE + [(u + 4, v + 4, d) for u, v, d in SQUARE]
BOTH_MOVED = {(0, 3): 1.25, (4, 7): 1.25, (0, 2): 2.05, (4, 6): 2.05}


def evaluated(n, graph, threshold, changes):
    """An evaluation at new weights, and the same by a reused update of
    another atlas of the graph, whose records are made apart."""
    moved = weights(changes, graph)
    atlas = _core.compile_sparse_atlas(n, graph, threshold=threshold)
    tag, _, by_update = _core.compile_sparse_atlas(n, graph, threshold=threshold).update(n, moved)
    assert tag == "reused"
    return atlas, moved, by_update


@pytest.mark.parametrize("n, graph, threshold, changes", named([
    ("one_class", 4, SQUARE, None, {(0, 3): 1.25}),
    ("space_of_two_classes", 8, TWO_SQUARES, None, BOTH_MOVED),
    ("essential_classes", 8, TWO_SQUARES, 1.5, {(0, 3): 1.25, (4, 7): 1.25}),
    ("classes_at_other_weights", 8, TWO_SQUARES, None, {(0, 1): 0.5, (4, 5): 0.5}),
]))
def test_evaluate_gives_the_records_of_an_update(n, graph, threshold, changes):
    atlas, moved, by_update = evaluated(n, graph, threshold, changes)
    # The first evaluation makes the records' shared parts, the second reads them.
    assert atlas.evaluate(n, moved) == by_update
    assert atlas.evaluate(n, moved) == by_update
    assert by_update[0] == _core.rips_sparse(n, moved, threshold=threshold)


def test_a_changed_result_changes_no_other():
    atlas, moved, by_update = evaluated(8, TWO_SQUARES, 1.5, BOTH_MOVED)
    first = atlas.evaluate(8, moved)
    _, group, _, _, records, pairs = first[1][0]
    records[0][7].append((9, 9, 9))
    pairs[0][0].append(99)
    first[2][0][1][1].clear()
    records.clear()
    first[1].clear()
    assert atlas.evaluate(8, moved) == by_update
    assert atlas.result() == _core.compile_sparse_atlas(8, TWO_SQUARES, threshold=1.5).result()


# Two squares apart, one class space each: new weights on one square leave
# the other's interval as it was.
APART = SQUARE + [(u + 4, v + 4, d + 2) for u, v, d in SQUARE]
APART_STEPS = [weights({(4, 7): 3.35}, APART), weights({(0, 3): 1.25}, APART), APART,
               weights({(0, 3): 1.25, (4, 7): 3.35}, APART), weights({(0, 3): 1.25}, APART)]


def test_each_result_is_that_of_a_fresh_atlas_whatever_came_before():
    """A result takes the identities and objects of the values that kept
    their bits from the result before it; it shows what a fresh atlas shows."""
    atlas = _core.compile_sparse_atlas(8, APART)
    fresh = [_core.compile_sparse_atlas(8, APART).evaluate(8, graph) for graph in APART_STEPS]
    assert fresh[0][1][0][:4] == atlas.result()[1][0][:4]
    assert fresh[0][1][1][1] != atlas.result()[1][1][1]
    for graph, expected in zip(APART_STEPS, fresh):
        assert atlas.evaluate(8, graph) == expected
    for graph, expected in zip(APART_STEPS, fresh):
        assert atlas.update(8, graph) == ("reused", [], expected)
        assert atlas.result() == expected


def test_evaluate_after_a_recompiling_update_reads_the_new_atlas(square):
    square.evaluate(4, SQUARE)
    assert square.update(8, TWO_SQUARES)[0] == "recomputed"
    moved = weights(BOTH_MOVED, TWO_SQUARES)
    assert square.evaluate(8, moved) == _core.compile_sparse_atlas(8, TWO_SQUARES).evaluate(8, moved)
    assert square.result() == _core.compile_sparse_atlas(8, TWO_SQUARES).result()


@pytest.mark.parametrize("enabled", [True, False])
def test_evaluate_leaves_the_collector_as_it_found_it(square, enabled):
    import gc
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        square.evaluate(4, SQUARE)
        square.result()
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()


# --- update ---

def test_update_with_the_compiled_graph_is_reused(square):
    before = square.result()
    assert square.update(4, SQUARE) == ("reused", [], before)


def test_update_inside_the_region_keeps_the_atlas_and_the_new_graph(square):
    graph = weights({(0, 3): 1.25})
    expected = square.evaluate(4, graph)
    assert square.update(4, graph) == ("reused", [], expected)
    assert square.result() == expected


def test_update_with_one_more_vertex_recomputes(square):
    tag, events, result = square.update(5, SQUARE)
    assert (tag, events) == ("recomputed", [("vertex_set_changed", None, None, 4.0, 5.0, None, None)])
    assert result == _core.compile_sparse_atlas(5, SQUARE).result()
    assert square.result() == result
    assert sum(1 for bar in result[0] if bar[0] == 0) == 5


def test_update_across_an_event_reports_it_against_the_old_atlas(square):
    graph = weights({(0, 1): 1.15})
    tag, events, result = square.update(4, graph)
    assert tag == "recomputed"
    assert events == [("order_swap", (0, 1), (1, 2), 1.0, 1.15, 1.1, 1.1)]
    assert result == _core.compile_sparse_atlas(4, graph).result()
    # The new region starts at the new weights.
    assert square.events(4, graph) == []


@pytest.mark.parametrize("n, graph, error, message", named([
    # The graph holds, the compile refuses it.
    ("compile_fails", 5_000_000, SQUARE, ValueError,
     r"^atlas artifact: .*simplex index space overflows u64"),
    ("graph_fails", 4, SQUARE + [(0, 7, 1.0)], ValueError, r"^invalid input: triplet 6: vertex out of range"),
    ("conversion_fails", 4, SQUARE + [(0, 1)], ValueError, "expected tuple of length 3"),
    ("str_graph", 4, "0 1 1.0", TypeError, "str"),
]))
def test_a_failed_update_changes_nothing(square, n, graph, error, message):
    before, data = square.result(), square.artifact
    with pytest.raises(error, match=message):
        square.update(n, graph)
    assert (square.result(), square.artifact) == (before, data)
    assert square.events(4, SQUARE) == []
    # The borrow was given back.
    assert square.update(4, SQUARE)[0] == "reused"


# --- compile ---

@pytest.mark.parametrize("args, kwargs, error, message", named([
    ("settings_without_collapse", (4, SQUARE), {"collapse_schedule": "rounds"}, ValueError,
     r"^collapse settings require collapse_edges=True$"),
    ("objective_without_adaptive", (4, SQUARE), {"collapse_edges": True, "collapse_objective": "h1"},
     ValueError, r"^collapse_objective and collapse_work_limit require collapse_schedule='adaptive'$"),
    ("options_before_the_graph", (4, [(0, 9, 1.0)]), {"factorization": "on"}, ValueError,
     r"^factorization must be auto, off, or force, not on$"),
    ("bad_graph", (4, [(0, 0, 1.0)]), {}, ValueError, r"^invalid input: triplet 0: self-distance for vertex 0$"),
    ("negative_threshold", (4, SQUARE), {"threshold": -1.0}, ValueError,
     r"^atlas artifact: invalid input: threshold must be non-negative, got -1$"),
    ("even_modulus", (4, SQUARE), {"modulus": 4}, ValueError,
     r"^atlas artifact: invalid input: modulus must be a prime below 32768, got 4$"),
    ("missing_triplets", (4,), {}, TypeError, "missing 1 required positional argument: 'triplets'"),
]))
def test_compile_refusals(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        _core.compile_sparse_atlas(*args, **kwargs)


def test_options_reach_the_atlas():
    default = _core.compile_sparse_atlas(4, SQUARE).result()
    assert _core.compile_sparse_atlas(4, SQUARE, threads=0).result() == default
    collapsed = _core.compile_sparse_atlas(4, SQUARE, collapse_edges=True)
    assert collapsed.result() == default
    assert _core.compile_sparse_atlas(4, SQUARE, modulus=5).result()[1][0][4][0][5] == 5
    below = _core.compile_sparse_atlas(4, SQUARE, threshold=1.25).result()
    assert below == ([(0, 0.0, 1.0), (0, 0.0, 1.1), (0, 0.0, 1.2), (0, 0.0, float("inf"))], [], [])


def test_results_do_not_depend_on_the_thread_count():
    points = np.loadtxt(DATA / "o3_1024.pts")[:300]
    graph = [(i, j, float(np.linalg.norm(points[i] - points[j])))
             for i in range(len(points)) for j in range(i + 1, len(points))
             if np.linalg.norm(points[i] - points[j]) <= 1.0]
    one = _core.compile_sparse_atlas(len(points), graph, threads=1)
    eight = _core.compile_sparse_atlas(len(points), graph, threads=8)
    assert one.result() == eight.result()
    moved = [(i, j, d * 1.001) for i, j, d in graph]
    assert one.events(len(points), moved) == eight.events(len(points), moved)
    assert one.update(len(points), moved) == eight.update(len(points), moved)


# --- artifact ---

def run(capfd, *args):
    status = _core.run_cli(["kyven", *map(str, args)])
    out, err = capfd.readouterr()
    return status, out, err


@pytest.mark.parametrize("options, flags", named([
    ("default", {}, []),
    ("threshold_mod3", {"threshold": 1.25, "modulus": 3}, ["--threshold", "1.25", "--modulus", "3"]),
    ("collapse", {"collapse_edges": True}, ["--collapse-edges"]),
]))
def test_artifact_bytes_load_back_and_match_the_command(capfd, tmp_path, options, flags):
    atlas = _core.compile_sparse_atlas(4, SQUARE, **options)
    data = atlas.artifact
    assert type(data) is bytes and data.startswith(b"KYVENATL")
    assert atlas.artifact == data
    for given in (data, bytearray(data), list(data)):
        loaded = _core.load_sparse_atlas(4, SQUARE, given)
        assert loaded.result() == atlas.result()
        assert loaded.artifact == data

    graph = tmp_path / "graph.txt"
    graph.write_text("".join(f"{u} {v} {d!r}\n" for u, v, d in SQUARE))
    written = tmp_path / "atlas.bin"
    status, _, err = run(capfd, graph, "--format", "sparse", *flags, "--atlas", written)
    assert status == 0, err
    assert written.read_bytes() == data
    status, out, err = run(capfd, "verify-atlas", graph, written, "--format", "sparse")
    assert (status, err) == (0, "")
    bars, spaces, _ = atlas.result()
    assert out.startswith(f"verified persistence atlas: Z/{options.get('modulus', 2)}, "
                          f"{len(bars)} bars, {len(spaces)} H1 class spaces")


def test_a_loaded_atlas_keeps_the_stored_field_and_threshold():
    data = _core.compile_sparse_atlas(4, SQUARE, threshold=2.05, modulus=3).artifact
    loaded = _core.load_sparse_atlas(4, SQUARE, data)
    graph = weights({(0, 1): 1.15, (1, 3): 2.0})
    tag, _, result = loaded.update(4, graph)
    assert tag == "recomputed"
    assert result == _core.compile_sparse_atlas(4, graph, threshold=2.05, modulus=3).result()
    assert loaded.artifact == _core.compile_sparse_atlas(4, graph, threshold=2.05, modulus=3).artifact


def test_update_carries_the_artifact_of_the_new_region(square):
    graph = weights({(0, 1): 1.15})
    before = square.artifact
    square.update(4, weights({(0, 3): 1.25}))
    assert square.artifact == before
    square.update(4, graph)
    assert square.artifact == _core.compile_sparse_atlas(4, graph).artifact != before


def load_refusals():
    data = _core.compile_sparse_atlas(4, SQUARE).artifact
    return named([
        ("other_weights", 4, weights({(0, 1): 0.9}), data, ValueError, r"^atlas artifact: "),
        ("other_edges", 4, SQUARE[:-1], data, ValueError, r"^atlas artifact: "),
        ("other_vertex_count", 5, SQUARE, data, ValueError, r"^atlas artifact: "),
        ("cut_short", 4, SQUARE, data[:40], ValueError,
         r"^atlas artifact: truncated at byte \d+ while reading \d+ bytes$"),
        ("trailing_byte", 4, SQUARE, data + b"\0", ValueError, r"^atlas artifact: "),
        ("empty", 4, SQUARE, b"", ValueError, r"^atlas artifact: "),
        ("other_magic", 4, SQUARE, b"KYVENATX" + data[8:], ValueError, r"^atlas artifact: "),
        ("bad_graph", 4, [(0, 0, 1.0)], data, ValueError, r"^invalid input: triplet 0: self-distance"),
        ("str_artifact", 4, SQUARE, data.decode("latin-1"), TypeError, "str"),
        ("byte_over_255", 4, SQUARE, [256], OverflowError, "out of range"),
        ("negative_byte", 4, SQUARE, [-1], OverflowError, "out of range"),
        ("missing_artifact", 4, SQUARE, None, TypeError, "artifact"),
    ])


@pytest.mark.parametrize("n, graph, data, error, message", load_refusals())
def test_load_refusals(n, graph, data, error, message):
    args = (n, graph) if data is None else (n, graph, data)
    with pytest.raises(error, match=message):
        _core.load_sparse_atlas(*args)

