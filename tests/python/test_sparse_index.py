"""SparseIndex and compile_sparse_index: a versioned interface tree kept
between calls, its reads, its transitions with their records and proofs
(update, patch, update_many, fork) and the comparison of two versions."""

import threading

import pytest

from conftest import named
from kyven_tda import _core

# Three squares with their diagonals in a chain, sharing vertices 3 and 6.
GRAPH = [
    (0, 1, 1.0), (1, 2, 1.1), (2, 3, 1.2), (0, 3, 1.3), (0, 2, 2.0), (1, 3, 2.1),
    (3, 4, 1.0), (4, 5, 1.5), (5, 6, 1.6), (3, 6, 1.7), (3, 5, 2.5), (4, 6, 2.6),
    (6, 7, 0.9), (7, 8, 1.4), (8, 9, 1.8), (6, 9, 1.9), (6, 8, 2.2), (7, 9, 2.3),
]
N = 10


def weights(changes, graph=GRAPH):
    return [(u, v, changes.get((u, v), d)) for u, v, d in graph]


NUDGED = weights({(0, 3): 1.35})
REORDERED = weights({(4, 6): 1.55})


@pytest.fixture
def index():
    return _core.compile_sparse_index(N, GRAPH, threshold=3.0)


def state(index):
    return index.version, index.result(), index.snapshot, index.summary(), index.interfaces()


def test_the_class_and_its_members(index):
    assert type(index) is _core.SparseIndex
    assert _core.SparseIndex.__doc__ == "Immutable persistence over filtered separator interfaces."
    with pytest.raises(TypeError):
        _core.SparseIndex()
    members = {
        "result": ("($self)", "Exact current diagram through the configured homology dimension."),
        "explain": ("($self)", "Compute canonical H1 class spaces on demand."),
        "summary": ("($self)", "Structural size of the compiled interface tree."),
        "interfaces": ("($self)", "Composed and materialized interfaces in deterministic preorder."),
        "update": ("($self, n, triplets, correspondence=True)", "Install an exact next version."),
        "patch": ("($self, edits, correspondence=True)",
                  "Apply an atomic active-topology patch inside the edge envelope."),
        "update_many": ("($self, n, updates, correspondence=True)", "Apply an ordered version batch atomically."),
        "fork": ("($self, n, alternatives)", "Advance independent alternatives without changing this version."),
        "diff": ("($self, other)", "Compare roots, sharing, and exact diagrams with another version."),
    }
    for name, (signature, doc) in members.items():
        method = getattr(_core.SparseIndex, name)
        assert (method.__text_signature__, method.__doc__) == (signature, doc)
    attributes = {
        "snapshot": "Canonical `KYVENIP` bytes for the current version.",
        "version": "Content identifier of the current root.",
        "max_dim": "Highest homology dimension maintained by this index.",
    }
    for name, doc in attributes.items():
        assert getattr(_core.SparseIndex, name).__doc__ == doc
    assert _core.compile_sparse_index.__text_signature__ == (
        '(n, triplets, max_dim=1, threshold=None, modulus=2, threads=1, '
        'separator_width=4, separator_search_limit=100000, leaf_vertices=4, interface_policy="relative")')


def refusal_cases():
    return named([
        ("policy_capital", dict(interface_policy="Relative"), ValueError,
         "interface_policy must be 'relative', 'compose', or 'materialize', got \"Relative\""),
        ("policy_blank", dict(interface_policy="relative "), ValueError,
         "interface_policy must be 'relative', 'compose', or 'materialize', got \"relative \""),
        ("policy_quote", dict(interface_policy='a"b\n'), ValueError,
         "interface_policy must be 'relative', 'compose', or 'materialize', got \"a\\\"b\\n\""),
        ("leaf_vertices_1", dict(leaf_vertices=1), ValueError, "invalid input: index leaf_vertices must be at least 2"),
        ("both_options_bad", dict(leaf_vertices=1, separator_search_limit=0), ValueError,
         "invalid input: index leaf_vertices must be at least 2"),
        ("search_limit_0", dict(separator_search_limit=0), ValueError,
         "invalid input: index separator_search_limit must be positive"),
        ("triplets_before_policy", dict(triplets=[(0, 0, 1.0)], interface_policy="x"), ValueError,
         "invalid input: triplet 0: self-distance for vertex 0"),
        ("threads_negative", dict(threads=-1), OverflowError, None),
        ("modulus_wide", dict(modulus=2**32), OverflowError, None),
        ("str_triplets", dict(triplets="0 1 1.0"), TypeError, None),
        ("pair_triplet", dict(triplets=[(0, 1)]), ValueError, "expected tuple of length 3, but got tuple of length 2"),
        ("policy_not_str", dict(interface_policy=0), TypeError, None),
    ])


@pytest.mark.parametrize("arguments, error, text", refusal_cases())
def test_compile_refusals(arguments, error, text):
    arguments = {"n": N, "triplets": GRAPH, **arguments}
    with pytest.raises(error) as raised:
        _core.compile_sparse_index(**arguments)
    if text is not None:
        assert str(raised.value) == text


@pytest.mark.parametrize("policy", ["relative", "compose", "materialize"])
def test_every_policy_gives_the_diagram(policy):
    index = _core.compile_sparse_index(N, GRAPH, interface_policy=policy, threshold=3.0, separator_width=0)
    assert index.result() == _core.rips_sparse(N, GRAPH, threshold=3.0)


def test_reads(index):
    assert index.result() == _core.rips_sparse(N, GRAPH, threshold=3.0)
    bars, spaces = index.explain()
    assert bars == index.result()
    assert len(spaces) == 3
    rows = index.interfaces()
    assert rows[0][0] == index.version and rows[0][1] == 0 and rows[0][4] == []
    assert len(rows) == index.summary()[0][0]
    for digest, depth, scope, separator, protected, edges, children, kind, columns, per_dim, relative in rows:
        assert kind in ("relative", "materialized", "disjoint", "zero_simplex", "zero_cone")
        if kind != "materialized":
            assert (columns, per_dim) == (0, [])
        else:
            assert columns == sum(per_dim)
        if kind != "relative":
            assert relative == (0, 0, 0)
    nodes, relative, (root, examined, complete) = index.summary()
    assert len(nodes) == 9 and len(relative) == 5
    assert type(root) is bool and type(complete) is bool


def test_max_dim_is_kept_as_given():
    index = _core.compile_sparse_index(3, [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.5)], max_dim=3)
    assert index.max_dim == 3
    assert {bar[0] for bar in index.explain()[0]} <= {0, 1}


def test_equal_inputs_give_equal_versions(index):
    other = _core.compile_sparse_index(N, GRAPH, threshold=3.0, threads=4)
    assert other.version == index.version
    assert other.snapshot == index.snapshot
    assert index.snapshot.startswith(b"KYVENIP")


def test_search_budget_runs_out():
    index = _core.compile_sparse_index(N, GRAPH, separator_search_limit=1)
    assert index.summary()[2][2] is False
    assert index.result() == _core.rips_sparse(N, GRAPH)


def test_update_with_the_same_graph(index):
    version = index.version
    record = index.update(N, GRAPH)
    kind, bars, removed, added, events, correspondences, work, root, delta, snapshot = record
    assert (kind, removed, added, events, correspondences) == ("unchanged", [], [], [], [])
    assert bars == index.result()
    assert root == version == index.version
    assert delta.startswith(b"KYVENDP") and snapshot is None
    assert len(work) == 10 and len(work[6]) == 5


def test_update_with_new_weights(index):
    before = index.result()
    record = index.update(N, REORDERED)
    kind, bars, removed, added, events, correspondences, work, root, delta, snapshot = record
    assert kind in ("repaired", "composed", "relative", "rebuilt")
    assert bars == index.result() == _core.rips_sparse(N, REORDERED, threshold=3.0)
    assert sorted(set(before) - set(bars)) == removed and sorted(set(bars) - set(before)) == added
    assert root == index.version
    assert delta.startswith(b"KYVENDP") and snapshot is None
    for label, digest, edge in events:
        assert label in ("threshold_crossing", "reduction_repaired", "reduction_rebuilt", "interface_composed",
                         "relative_core_rebuilt", "relative_core_composed")


def test_update_with_another_vertex_count(index):
    record = index.update(N + 1, GRAPH + [(9, 10, 0.5)])
    assert record[0] == "recompiled"
    assert record[4] == [("envelope_recompiled", None, None)]
    assert record[8] is None and record[9].startswith(b"KYVENIP")
    assert record[9] == index.snapshot


def test_correspondences_only_when_asked():
    asked = _core.compile_sparse_index(N, GRAPH, threshold=3.0).update(N, NUDGED)
    skipped = _core.compile_sparse_index(N, GRAPH, threshold=3.0).update(N, NUDGED, correspondence=False)
    assert skipped[5] == [] and asked[5] != []
    assert asked[:5] + asked[6:] == skipped[:5] + skipped[6:]


def patch_refusals():
    return named([
        ("capital_kind", [("SET", 0, 1, 1.0)], "patch kind must be set, activate, or deactivate, not SET"),
        ("set_without_value", [("set", 0, 1, None)], "set requires a value"),
        ("activate_without_value", [("activate", 0, 1, None)], "activate requires a value"),
        ("deactivate_with_value", [("deactivate", 0, 1, 2.0)], "deactivate does not accept a value"),
        ("good_then_bad", [("set", 0, 1, 1.05), ("unset", 1, 2, None)],
         "patch kind must be set, activate, or deactivate, not unset"),
        ("outside_envelope", [("set", 0, 9, 1.0)], "invalid input: index edit edge (0, 9) is outside the listed-edge envelope"),
        ("repeated_edge", [("set", 0, 1, 1.05), ("set", 1, 0, 1.06)], "invalid input: index edit repeats edge (0, 1)"),
    ])


@pytest.mark.parametrize("edits, text", patch_refusals())
def test_patch_refusals_change_nothing(index, edits, text):
    before = state(index)
    with pytest.raises(ValueError) as raised:
        index.patch(edits)
    assert str(raised.value) == text
    assert state(index) == before


def test_patch_edge_order_is_normalised(index):
    other = _core.compile_sparse_index(N, GRAPH, threshold=3.0)
    by_patch = index.patch([("set", 3, 1, 0.5)])
    by_update = other.update(N, weights({(1, 3): 0.5}))
    # A patch compares only its own edges; everything else is the update's.
    assert by_patch[6][0] == 1 and by_update[6][0] == len(GRAPH)
    assert by_patch[:6] + by_patch[7:] == by_update[:6] + by_update[7:]
    assert index.version == other.version


def test_patch_tuple_shape(index):
    with pytest.raises(ValueError, match="expected tuple of length 4, but got tuple of length 3"):
        index.patch([("set", 0, 1)])
    with pytest.raises(TypeError):
        index.patch("set")


def test_update_many(index):
    one_by_one = _core.compile_sparse_index(N, GRAPH, threshold=3.0)
    steps = [NUDGED, REORDERED, GRAPH]
    expected = [one_by_one.update(N, graph) for graph in steps]
    assert index.update_many(N, steps) == expected
    assert state(index) == state(one_by_one)
    assert index.update_many(N, []) == []
    assert state(index) == state(one_by_one)


@pytest.mark.parametrize("updates", [
    [NUDGED, [(0, 1, -1.0)], REORDERED],
    [NUDGED, REORDERED, [(0, 10, 1.0)]],
], ids=["bad_second", "bad_last"])
def test_failed_update_many_changes_nothing(index, updates):
    before = state(index)
    with pytest.raises(ValueError):
        index.update_many(N, updates)
    assert state(index) == before


def test_fork(index):
    before = state(index)
    forked = index.fork(N, [NUDGED, REORDERED])
    assert state(index) == before
    for (record, child), graph in zip(forked, [NUDGED, REORDERED]):
        assert type(child) is _core.SparseIndex
        assert record[7] == child.version != index.version
        assert record[5] == []
        separate = _core.compile_sparse_index(N, GRAPH, threshold=3.0)
        expected = separate.update(N, graph, correspondence=False)
        assert record == expected
        assert child.snapshot == separate.snapshot
    assert index.fork(N, []) == []


def test_fork_agrees_across_threads():
    one = _core.compile_sparse_index(N, GRAPH, threshold=3.0, threads=1).fork(N, [NUDGED, REORDERED])
    eight = _core.compile_sparse_index(N, GRAPH, threshold=3.0, threads=8).fork(N, [NUDGED, REORDERED])
    assert [record for record, _ in one] == [record for record, _ in eight]


def test_diff(index):
    nodes = index.summary()[0][0]
    assert index.diff(index) == (True, nodes, [], [])
    [(record, child)] = index.fork(N, [REORDERED])
    same, shared, removed, added = index.diff(child)
    assert same is True and 0 < shared < nodes
    assert (removed, added) == (record[2], record[3])
    assert child.diff(index) == (True, shared, added, removed)
    other = _core.compile_sparse_index(N + 1, GRAPH)
    assert index.diff(other)[0] is False
    with pytest.raises(TypeError):
        index.diff(5)
    with pytest.raises(TypeError):
        index.diff(_core.compile_sparse_program(N, GRAPH))


def test_a_read_during_an_update_is_refused_at_once():
    n = 3000
    ring = [(i, (i + 1) % n, 1.0 + (i % 7) * 0.01) for i in range(n)]
    index = _core.compile_sparse_index(n, ring)
    started = threading.Event()
    errors = []

    def move():
        started.set()
        index.update(n + 1, ring + [(n - 1, n, 1.0)])

    mover = threading.Thread(target=move)
    mover.start()
    started.wait()
    while mover.is_alive():
        try:
            index.summary()
        except RuntimeError as error:
            errors.append(str(error))
            break
    mover.join()
    assert errors == ["Already mutably borrowed"]
    assert index.summary()[0][0] >= 1
