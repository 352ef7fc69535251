"""Finite H1 lifetime interventions from Python: `SparseProgram.intervene`
and `verify_intervention`, and the same artifacts through `kyven intervene`
and `kyven verify-intervention`."""

import pytest

from kyven_tda import _core

# A square of unit edges with diagonals 2 and 3: one class [1, 2).
SQUARE = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (0, 3, 1.0), (0, 2, 2.0), (1, 3, 3.0)]
# A class [7, 11) whose destroyer side lowered to 8.2 breaks a guard: repaired.
REPAIRED = [(0, 2, 4.0), (0, 4, 6.0), (0, 5, 3.0), (1, 2, 4.0), (1, 4, 12.0), (1, 5, 7.0),
            (2, 3, 7.0), (2, 4, 10.0), (2, 5, 11.0), (3, 5, 11.0), (4, 5, 8.0)]
# The pentagon's chord 0-2 kills only half of it: the plan misses.
PENTAGON = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (3, 4, 1.0), (0, 4, 1.0), (0, 2, 2.0),
            (2, 4, 2.0), (0, 3, 2.5), (1, 3, 2.5), (1, 4, 2.5)]


def space_index(program, birth, death):
    spaces = program.result()[1]
    for index, space in enumerate(spaces):
        if space[1] == birth and space[2] == death:
            return index
    raise AssertionError(f"no space [{birth}, {death}) in {spaces}")


@pytest.mark.parametrize("name, n, triplets, bar, before, status, edits", [
    ("square", 4, SQUARE, (1.0, 2.0), 1.5, "optimal", [((0, 2), 2.0, 1.5)]),
    ("repaired", 6, REPAIRED, (7.0, 11.0), 8.2, "bounded_gap", None),
    ("missed", 5, PENTAGON, (1.0, 2.0), 1.5, "budget_limited", []),
])
def test_intervene_and_verify_agree(name, n, triplets, bar, before, status, edits):
    program = _core.compile_sparse_program(n, triplets)
    record = program.intervene(space_index(program, *bar), before, 1)
    assert len(record) == 7
    assert record[0] == status
    assert len(record[1]) == 64
    if status == "budget_limited":
        assert record[2:] == (0.0, None, [], None, None)
        return
    cost = bar[1] - before
    assert record[3] == cost
    assert record[2] == (cost if status == "optimal" else 0.0)
    if edits is not None:
        assert record[4] == edits
    assert record[5] is not None and isinstance(record[6], bytes)
    for form in (record[6], bytearray(record[6]), list(record[6])):
        checked = _core.verify_intervention(form)
        assert checked[:5] == record[:5]
        assert checked[5] == record[5]
        assert checked[6] is None


def test_budget_zero_is_the_budget_limited_record():
    program = _core.compile_sparse_program(4, SQUARE)
    space_id = program.result()[1][0][0]
    assert program.intervene(0, 1.5, 0) == ("budget_limited", space_id, 0.0, None, [], None, None)


@pytest.mark.parametrize("space, before, message", [
    (1, 1.5, "H1 class-space index 1 is out of range for 1 spaces"),
    (0, 2.0, "invalid input: target scale must lie strictly inside (1, 2)"),
    (0, float("nan"), "invalid input: intervention target scale must be non-negative and finite, got NaN"),
])
def test_intervene_refusals(space, before, message):
    program = _core.compile_sparse_program(4, SQUARE)
    with pytest.raises(ValueError) as raised:
        program.intervene(space, before, 1)
    assert str(raised.value) == message


def test_verify_intervention_refuses_other_bytes():
    trace = _core.compile_sparse_program_trace(4, SQUARE, [])
    with pytest.raises(ValueError) as raised:
        _core.verify_intervention(trace)
    assert str(raised.value) == "intervention artifact: wrong magic bytes"
    with pytest.raises(TypeError):
        _core.verify_intervention("KYVENINT")


def test_command_and_python_artifacts_verify_both_ways(tmp_path, capfd):
    graph = tmp_path / "square.txt"
    graph.write_text("".join(f"{u} {v} {d!r}\n" for u, v, d in SQUARE))
    program_file, output = tmp_path / "square.prg", tmp_path / "square.int"
    assert _core.run_cli(["kyven", str(graph), "--format", "sparse", "--program", str(program_file)]) == 0
    assert _core.run_cli(["kyven", "intervene", str(graph), str(program_file), str(output), "--format",
                          "sparse", "--space", "0", "--before", "1.5"]) == 0
    capfd.readouterr()
    record = _core.verify_intervention(output.read_bytes())
    assert record[0] == "optimal"
    python_bytes = _core.compile_sparse_program(4, SQUARE).intervene(0, 1.5, 1)[6]
    from_python = tmp_path / "python.int"
    from_python.write_bytes(python_bytes)
    assert _core.run_cli(["kyven", "verify-intervention", str(from_python)]) == 0
    out, err = capfd.readouterr()
    assert out == "verified H1 intervention: Optimal, 1 edits, lower bound 0.5, upper bound 0.5\n"
    assert err == ""
