"""SparseProgram, compile_sparse_program, load_sparse_program and
compile_sparse_program_trace with verify_program_trace: a program kept between
calls, its reads, its all-or-nothing moves to new graphs, its forks, and its
artifact, trace and proof bytes."""

import threading

import pytest

from conftest import named
from kyven_tda import _core

# Two squares with their diagonals sharing vertex 3, and a pendant edge 6-7:
# three blocks, two of them cyclic, each with one H1 class.
LEFT = [(0, 1, 1.0), (1, 2, 1.1), (2, 3, 1.2), (0, 3, 1.3), (0, 2, 2.0), (1, 3, 2.1)]
RIGHT = [(3, 4, 1.0), (4, 5, 1.5), (5, 6, 1.6), (3, 6, 1.7), (3, 5, 2.5), (4, 6, 2.6)]
GRAPH = LEFT + RIGHT + [(6, 7, 0.5)]
N = 8


def weights(changes, graph=GRAPH):
    """The graph with some edges at new weights, {(u, v): d}."""
    return [(u, v, changes.get((u, v), d)) for u, v, d in graph]


# Moves of the graph: the same weights, one cycle edge of the left block a
# little longer (the block's order kept), the left diagonal shorter than a
# side (its order changed), and one vertex more.
SAME = GRAPH
NUDGED = weights({(0, 3): 1.35})
REORDERED = weights({(0, 2): 1.05})
GROWN = GRAPH + [(7, 8, 0.25)]


@pytest.fixture
def program():
    return _core.compile_sparse_program(N, GRAPH)


def state(program):
    """What a failed change must leave as it was."""
    return program.result(), program.artifact, program.summary(), program.atoms()


def test_the_class_and_its_members(program):
    assert type(program) is _core.SparseProgram
    assert _core.SparseProgram.__doc__ == "Compositional sparse persistence with checked local updates."
    with pytest.raises(TypeError):
        _core.SparseProgram()
    members = {
        "result": ("($self)", "Exact diagram and canonical H1 class spaces at the current graph."),
        "summary": ("($self)", "Structural program size and result-sensitive guard count."),
        "atoms": ("($self)", "Articulation-separated atoms in stable program order."),
        "evaluate": ("($self, n, triplets)", "Evaluate a graph inside every touched result-sensitive region."),
        "update": ("($self, n, triplets, correspondence=True)",
                   "Reuse valid atoms, rebuild invalid atoms, or recompile after topology changes."),
        "update_many": ("($self, n, updates, correspondence=True)", "Apply an ordered update batch atomically."),
        "fork": ("($self, n, alternatives)", "Advance independent alternatives without changing this program."),
        "intervene": ("($self, space, before, budget)", "Certify one restricted finite H1 lifetime intervention."),
    }
    for name, (signature, doc) in members.items():
        method = getattr(_core.SparseProgram, name)
        assert (method.__text_signature__, method.__doc__) == (signature, doc)
    assert _core.SparseProgram.artifact.__doc__ == "Canonical `KYVENPRG` bytes for the current checked program."
    assert _core.SparseProgram.proof.__doc__ == "Canonical `KYVENPF` bytes for the current checked state."
    functions = {
        "compile_sparse_program": "(n, triplets, threshold=None, modulus=2, threads=1)",
        "load_sparse_program": "(n, triplets, artifact)",
        "compile_sparse_program_trace": "(n, initial, updates, threshold=None, modulus=2, threads=1)",
        "verify_program_trace": "(artifact)",
    }
    for name, signature in functions.items():
        function = getattr(_core, name)
        assert (function.__text_signature__, function.__doc__) == (signature, None)


def test_result_is_the_diagram_of_the_graph(program):
    bars, spaces = program.result()
    assert bars == _core.rips_sparse(N, GRAPH)
    assert [(birth, death) for _, birth, death, _, _ in spaces] == [(1.3, 2.0), (1.7, 2.5)]
    for identity, birth, death, classes, pairs in spaces:
        assert len(identity) == 64 and int(identity, 16) >= 0
        assert [record[0] for record in classes] == [identity]
        assert len(pairs) == 1


def test_summary_and_atoms_agree(program):
    summary = program.summary()
    atoms = program.atoms()
    assert [type(value) for value in summary] == [int] * 6 + [bool] + [int] * 2
    assert summary[0] == len(atoms) == 3
    assert summary[1] == sum(1 for atom in atoms if atom[4]) == 2
    # Vertices 3 and 6 lie in two blocks each.
    assert summary[2] == 2
    assert summary[6] is True
    assert summary[7] == 6
    assert [atom[0] for atom in atoms] == list(range(len(atoms)))
    by_vertices = {tuple(atom[1]): atom for atom in atoms}
    left = by_vertices[(0, 1, 2, 3)]
    assert sorted(left[2]) == sorted((u, v) for u, v, _ in LEFT)
    assert left[3] == [3]
    assert by_vertices[(6, 7)][2:] == ([(6, 7)], [6], False)


def conversion_cases():
    return named([
        ("modulus_4", lambda: _core.compile_sparse_program(N, GRAPH, modulus=4), ValueError, "program artifact: "),
        ("negative_threshold", lambda: _core.compile_sparse_program(N, GRAPH, threshold=-1.0),
         ValueError, "program artifact: "),
        ("str_triplets", lambda: _core.compile_sparse_program(N, "0 1 1.0"), TypeError, ""),
        ("list_triplet", lambda: _core.compile_sparse_program(N, [[0, 1, 1.0]]), TypeError, ""),
        ("pair_triplet", lambda: _core.compile_sparse_program(N, [(0, 1)]), ValueError,
         "expected tuple of length 3, but got tuple of length 2"),
        ("negative_n", lambda: _core.compile_sparse_program(-1, GRAPH), OverflowError, ""),
        ("wide_modulus", lambda: _core.compile_sparse_program(N, GRAPH, modulus=2**32), OverflowError, ""),
        ("vertex_out_of_range", lambda: _core.compile_sparse_program(4, GRAPH), ValueError,
         "invalid input: triplet 6: vertex out of range (3, 4) for n = 4"),
        ("str_artifact", lambda: _core.load_sparse_program(N, GRAPH, "KYVENPRG"), TypeError, ""),
        ("artifact_item_256", lambda: _core.load_sparse_program(N, GRAPH, [256]), OverflowError, ""),
        ("wrong_magic", lambda: _core.load_sparse_program(N, GRAPH, b"KYVENXXX" + bytes(64)), ValueError,
         "program artifact: wrong magic bytes"),
        ("trace_str_updates", lambda: _core.compile_sparse_program_trace(N, GRAPH, "x"), TypeError, ""),
        ("trace_modulus_4", lambda: _core.compile_sparse_program_trace(N, GRAPH, [], modulus=4), ValueError,
         "program trace: program artifact: "),
        ("trace_bad_third_update", lambda: _core.compile_sparse_program_trace(
            N, GRAPH, [GRAPH, GRAPH, [(0, 0, 1.0)]]), ValueError, "invalid input: triplet 0: self-distance"),
        ("verify_garbage", lambda: _core.verify_program_trace(b"KYVENINT" + bytes(64)), ValueError,
         "program trace: wrong magic bytes"),
        ("verify_str", lambda: _core.verify_program_trace("KYVENDLT"), TypeError, ""),
    ])


@pytest.mark.parametrize("call, error, text", conversion_cases())
def test_refusals(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(text)


def test_threads_do_not_change_the_program():
    one = _core.compile_sparse_program(N, GRAPH, threads=1)
    for threads in [0, 8]:
        other = _core.compile_sparse_program(N, GRAPH, threads=threads)
        assert state(other) == state(one)


@pytest.mark.parametrize("form", [bytes, bytearray, list])
def test_artifact_loads_back(program, form):
    loaded = _core.load_sparse_program(N, GRAPH, form(program.artifact))
    assert type(loaded) is _core.SparseProgram
    assert loaded.result() == program.result()
    assert loaded.artifact == program.artifact
    assert program.artifact.startswith(b"KYVENPRG")


def test_artifact_of_other_weights_is_refused(program):
    with pytest.raises(ValueError, match="^program artifact: complete input graph binding does not match$"):
        _core.load_sparse_program(N, NUDGED, program.artifact)


def test_evaluate_inside_and_outside_the_regions(program):
    bars, counters = program.evaluate(N, GRAPH)
    assert bars == program.result()[0]
    assert len(counters) == 10 and counters[3:] == (0,) * 7 and counters[0] > 0
    before = state(program)
    with pytest.raises(ValueError, match="^invalid input: persistence program topology ended at EdgeSetChanged$"):
        program.evaluate(N, GRAPH + [(0, 7, 3.0)])
    assert state(program) == before


def test_update_kinds(program):
    record = program.update(N, SAME)
    assert record[0] == "reused" and record[1] == []
    record = program.update(N + 1, GROWN)
    assert record[0] == "recompiled"
    assert record[1][0][0] == "vertex_set_changed"
    assert record[5] == program.result()
    assert program.result()[0] == _core.rips_sparse(N + 1, GROWN)


@pytest.mark.parametrize("graph", [NUDGED, REORDERED, GROWN], ids=["nudged", "reordered", "grown"])
def test_update_leaves_a_consistent_object(program, graph):
    n = N + 1 if graph is GROWN else N
    record = program.update(n, graph)
    kind, changes, continuations, correspondences, work, result = record
    assert kind in ("reused", "repaired", "recompiled")
    assert result == program.result()
    assert result[0] == _core.rips_sparse(n, graph)
    assert len(work) == 10
    # The artifact describes the moved program: it loads against the new
    # graph, to the same result.
    assert _core.load_sparse_program(n, graph, program.artifact).result() == result
    for kind_text, old, new, transports in continuations:
        assert kind_text in ("isomorphism", "split", "merge", "mixing", "birth", "death", "ambiguous")


def test_correspondences_only_when_asked():
    asked = _core.compile_sparse_program(N, GRAPH).update(N, NUDGED)
    skipped = _core.compile_sparse_program(N, GRAPH).update(N, NUDGED, correspondence=False)
    assert skipped[3] == []
    assert asked[3] != []
    assert asked[:3] + asked[4:] == skipped[:3] + skipped[4:]
    with pytest.raises(TypeError):
        _core.compile_sparse_program(N, GRAPH).update(N, NUDGED, correspondence=1)


def test_update_many_equals_updates_one_by_one(program):
    steps = [NUDGED, REORDERED, GRAPH]
    one_by_one = _core.compile_sparse_program(N, GRAPH)
    expected = [one_by_one.update(N, graph) for graph in steps]
    assert program.update_many(N, steps) == expected
    assert state(program) == state(one_by_one)
    assert program.update_many(N, []) == []
    assert state(program) == state(one_by_one)


def failing_batches():
    # A graph that fails to build, last or after one that builds.
    return named([
        ("bad_last_triplet", N, [NUDGED, REORDERED, [(0, 1, float("nan"))]], "invalid distance: triplet 0"),
        ("bad_second_triplet", N, [NUDGED, weights({}, GRAPH + [(6, 9, 1.0)])],
         "invalid input: triplet 13: vertex out of range (6, 9) for n = 8"),
    ])


@pytest.mark.parametrize("n, updates, text", failing_batches())
def test_failed_update_many_changes_nothing(program, n, updates, text):
    before = state(program)
    with pytest.raises(ValueError) as raised:
        program.update_many(n, updates)
    assert str(raised.value).startswith(text)
    assert state(program) == before


@pytest.mark.parametrize("move", ["update", "update_many"])
def test_a_refused_capture_changes_nothing(program, move):
    # The program moves to a graph of more vertices than an artifact admits;
    # its capture is refused after the move succeeded.
    big = 1000001
    before = state(program)
    with pytest.raises(ValueError, match="^program artifact: 1000001 vertices exceed the limit 1000000$"):
        if move == "update":
            program.update(big, GRAPH)
        else:
            program.update_many(big, [GRAPH, NUDGED])
    assert state(program) == before
    # The object is still usable.
    assert program.update(N, NUDGED)[5] == program.result()


def test_fork(program):
    before = state(program)
    alternatives = [NUDGED, weights({(6, 7): 0.75})]
    forked = program.fork(N, alternatives)
    assert state(program) == before
    assert len(forked) == 2
    for (record, child), graph in zip(forked, alternatives):
        assert type(child) is _core.SparseProgram
        assert record[5] == child.result()
        separate = _core.compile_sparse_program(N, GRAPH)
        assert separate.update(N, graph) == record
        assert state(child) == state(separate)
    # The children are independent of their parent and of each other.
    forked[0][1].update(N, REORDERED)
    assert state(program) == before
    assert state(forked[1][1]) != state(forked[0][1])
    assert program.fork(N, []) == []


def test_fork_agrees_across_threads():
    one = _core.compile_sparse_program(N, GRAPH, threads=1).fork(N, [NUDGED, REORDERED, SAME])
    eight = _core.compile_sparse_program(N, GRAPH, threads=8).fork(N, [NUDGED, REORDERED, SAME])
    assert [record for record, _ in one] == [record for record, _ in eight]
    assert [child.artifact for _, child in one] == [child.artifact for _, child in eight]


def test_trace_verifies_with_its_counts():
    updates = [SAME, NUDGED, REORDERED, GRAPH]
    trace = _core.compile_sparse_program_trace(N, GRAPH, updates)
    assert trace.startswith(b"KYVENDLT")
    steps, reused, repaired, recompiled = _core.verify_program_trace(trace)
    assert steps == len(updates) and reused + repaired + recompiled == steps and reused >= 1
    # The counts follow the kinds of the same moves made one by one.
    program = _core.compile_sparse_program(N, GRAPH)
    kinds = [program.update(N, graph)[0] for graph in updates]
    assert (reused, repaired, recompiled) == tuple(kinds.count(k) for k in ("reused", "repaired", "recompiled"))
    for form in (bytearray, list):
        assert _core.verify_program_trace(form(trace)) == (steps, reused, repaired, recompiled)
    assert _core.compile_sparse_program_trace(N, GRAPH, updates, threads=8) == trace


def test_a_damaged_trace_is_refused():
    trace = bytearray(_core.compile_sparse_program_trace(N, GRAPH, [NUDGED]))
    trace[len(trace) // 2] ^= 1
    with pytest.raises(ValueError, match="^program trace: "):
        _core.verify_program_trace(trace)


def test_proof_follows_the_state(program):
    first = program.proof
    assert first.startswith(b"KYVENPF")
    assert first == _core.compile_sparse_proof(N, GRAPH, [])
    program.update(N, NUDGED)
    assert program.proof != first
    program.update(N, GRAPH)
    assert program.proof == first


def test_a_read_during_an_update_is_refused_at_once():
    # A recompile of a few thousand vertices runs long enough for the other
    # thread to meet it.
    n = 3000
    ring = [(i, (i + 1) % n, 1.0 + (i % 7) * 0.01) for i in range(n)]
    chords = [(i, (i + 2) % n, 1.5 + (i % 5) * 0.01) for i in range(0, n, 2)]
    program = _core.compile_sparse_program(n, ring)
    started = threading.Event()
    errors = []

    def move():
        started.set()
        program.update(n, ring + chords)

    mover = threading.Thread(target=move)
    mover.start()
    started.wait()
    while mover.is_alive():
        try:
            program.summary()
        except RuntimeError as error:
            errors.append(str(error))
            break
    mover.join()
    assert errors == ["Already mutably borrowed"]
    # The borrow is given back.
    assert program.summary()[0] >= 1


def test_two_forks_run_together(program):
    results = [None, None]

    def fork(k):
        results[k] = [record for record, _ in program.fork(N, [NUDGED, REORDERED])]

    threads = [threading.Thread(target=fork, args=(k,)) for k in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results[0] == results[1] is not None
