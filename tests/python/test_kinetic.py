"""Kinetic persistence for users: kyven kinetic, affine_events and
kinetic_zigzag."""

import math
import struct

import pytest

from conftest import named
from kyven_tda import _core

# Edge 0-1 stays at 1, edge 1-2 grows as 2t: they swap at t = 0.5, and 1-2
# crosses the scale 0.25 at t = 0.125.
TWO_EDGES = "0 1 1 0\n1 2 0 2\n"
# A square whose closing edge 0-3 grows as 2t and leaves the scale 1 at
# t = 0.5; the three other edges are tied at 0.
SQUARE = "0 1 0 0\n1 2 0 0\n2 3 0 0\n0 3 0 2\n"
ONE_THIRD = "0 1 1 0\n1 2 0 3\n"


def edges(text):
    return [(int(u), int(v), float(a), float(b)) for u, v, a, b in (line.split() for line in text.splitlines())]


def run(capfd, *args):
    status = _core.run_cli(["kyven", "kinetic", *map(str, args)])
    out, err = capfd.readouterr()
    return status, out, err


def trajectory(tmp_path, text, name="edges.txt"):
    path = tmp_path / name
    path.write_text(text)
    return path


def shown(x):
    """The command line's float form for floats whose repr is positional."""
    text = repr(x)
    return text[:-2] if text.endswith(".0") else text


def summary(events, ties, start="0", end="1"):
    return f"certified {events} isolated events and {ties} persistent ties on [{start}, {end}]\n"


# --- kyven kinetic ---

ONE_THIRD_LINE = f"event {1 / 3!r} in [{1 / 3!r}, {math.nextafter(1 / 3, 1)!r}]: order (0, 1) with (1, 2)\n"

COMMAND_CASES = [
    ("zero_vertices", "# comments only\n\n   # and blanks\n", ["--vertices", 0], 0,
     summary(0, 0), ""),
    ("two_edges", TWO_EDGES, ["--vertices", 3], 0,
     summary(1, 0) + "event 0.5 in [0.5, 0.5]: order (0, 1) with (1, 2)\n", ""),
    ("two_edges_at_a_scale", TWO_EDGES, ["--vertices", 3, "--at", 0.25], 0,
     summary(2, 0) + "event 0.125 in [0.125, 0.125]: threshold (1, 2)\n"
     "event 0.5 in [0.5, 0.5]: order (0, 1) with (1, 2)\n", ""),
    ("crossing_and_swap_at_one_time", TWO_EDGES, ["--vertices", 3, "--at", 1], 0,
     summary(1, 0) + "event 0.5 in [0.5, 0.5]: threshold (1, 2), order (0, 1) with (1, 2)\n", ""),
    ("ties", "0 1 1 1\n1 2 1 1\n0 2 1 1\n", ["--vertices", 3], 0, summary(0, 3), ""),
    ("meeting_at_start_and_end", "0 1 0 1\n1 2 0 2\n2 3 2 0\n", ["--vertices", 4], 0,
     summary(0, 0), ""),
    ("one_third", ONE_THIRD, ["--vertices", 3], 0, summary(1, 0) + ONE_THIRD_LINE, ""),
    ("negative_start", "0 1 1 0\n1 2 1 2\n", ["--vertices", 3, "--start=-0.25", "--end", 0.75], 0,
     summary(1, 0, "-0.25", "0.75") + "event 0 in [0, 0]: order (0, 1) with (1, 2)\n", ""),
    ("equal_times", TWO_EDGES, ["--vertices", 3, "--start", 1, "--end", 1], 1,
     "", "kyven: invalid input: kinetic times must be finite with start below end\n"),
    ("loop", "0 0 1 0\n", ["--vertices", 3], 1, "", "kyven: invalid input: kinetic edge endpoints are invalid\n"),
    ("endpoint_at_vertex_count", "0 3 1 0\n", ["--vertices", 3], 1,
     "", "kyven: invalid input: kinetic edge endpoints are invalid\n"),
    ("reversed_repeat", "0 1 1 0\n1 0 2 0\n", ["--vertices", 2], 1,
     "", "kyven: invalid input: kinetic trajectory repeats an edge\n"),
    ("negative_weight", "0 1 1 -2\n", ["--vertices", 2], 1,
     "", "kyven: invalid input: kinetic edge weight must stay finite and non-negative\n"),
    ("bad_line", "0 1 1\n", ["--vertices", 2], 1,
     "", "kyven: invalid input: trajectory line 1 needs u, v, intercept, and velocity\n"),
    ("bad_scale", TWO_EDGES, ["--vertices", 3, "--at=-1"], 1,
     "", "kyven: invalid input: kinetic threshold must be finite and non-negative\n"),
    # The options of the class relations are judged before the file is read,
    # with events to come or none.
    ("modulus_4", TWO_EDGES, ["--vertices", 3, "--at", 0.5, "--homology-dim", 1, "--modulus", 4], 1,
     "", "kyven: invalid input: cohomology modulus must be a supported prime\n"),
    ("modulus_4_without_events", "0 1 1 0\n", ["--vertices", 2, "--at", 0.5, "--homology-dim", 1, "--modulus", 4], 1,
     "", "kyven: invalid input: cohomology modulus must be a supported prime\n"),
    ("dimension_above_limit", SQUARE, ["--vertices", 4, "--at", 1, "--homology-dim", 9], 1,
     "", "kyven: invalid input: cohomology dimension exceeds the limit 8\n"),
    ("square_cohomology", SQUARE, ["--vertices", 4, "--at", 1, "--homology-dim", 1], 0,
     summary(1, 3) + "event 0.5 in [0.5, 0.5]: threshold (0, 3)\nH1 event 0.5: rank 1 to 0, relation rank 1\n", ""),
]


@pytest.mark.parametrize("text, args, status, out, err", named(COMMAND_CASES))
def test_command_cases(capfd, tmp_path, text, args, status, out, err):
    path = trajectory(tmp_path, text)
    args = [*args] + ([] if any(str(a).startswith("--start") for a in args) else ["--start", 0, "--end", 1])
    assert run(capfd, path, *args) == (status, out, err)


@pytest.mark.parametrize("args, missing", named([
    ("dimension_without_scale", ["--homology-dim", 1], ["--at <T>"]),
    ("zigzag_without_dimension", ["--at", 1, "--zigzag", "z.bin"], ["--homology-dim <D>"]),
    ("zigzag_alone", ["--zigzag", "z.bin"], ["--at <T>", "--homology-dim <D>"]),
    ("no_vertices", [], ["--vertices <N>"]),
]))
def test_usage_errors_name_the_missing_option(capfd, tmp_path, args, missing):
    path = trajectory(tmp_path, TWO_EDGES)
    vertices = [] if missing == ["--vertices <N>"] else ["--vertices", 3]
    status, out, err = run(capfd, path, *vertices, "--start", 0, "--end", 1, *args)
    assert status == 2 and out == ""
    assert "the following required arguments were not provided:" in err
    for option in missing:
        assert f"\n  {option}" in err
    assert not (tmp_path / "z.bin").exists()


def test_help_and_version(capfd):
    status, out, err = run(capfd, "--help")
    assert status == 0 and err == ""
    assert out.startswith("Certify events in an affine edge-weight trajectory")
    assert "--max-artifact-bytes <BYTES>" in out
    status, out, _ = run(capfd, "--version")
    assert status == 0 and out.startswith("kyven kinetic ")


def test_events_agree_with_affine_events(capfd, tmp_path):
    text = "0 1 1 -0.5\n1 2 0 1\n0 2 0.25 0.5\n2 3 0.75 0\n1 3 0.3 0.3\n"
    status, out, _ = run(capfd, trajectory(tmp_path, text), "--vertices", 4, "--start", 0, "--end", 1,
                         "--at", 0.5, "--homology-dim", 0)
    events, changes, ties = _core.affine_events(4, edges(text), 0.0, 1.0, 0.5, 0)
    kind_text = {"threshold": "threshold ({}, {})", "order": "order ({}, {}) with ({}, {})"}
    expected = summary(len(events), ties)
    for time, lower, upper, labels in events:
        kinds = ", ".join(kind_text[label.split(":")[0]].format(*label.split(":")[1:]) for label in labels)
        expected += f"event {shown(time)} in [{shown(lower)}, {shown(upper)}]: {kinds}\n"
    for time, before, after, relation in changes:
        expected += f"H0 event {shown(time)}: rank {before} to {after}, relation rank {relation}\n"
    assert status == 0 and len(events) > 3
    assert out == expected


def test_zigzag_file_equals_kinetic_zigzag(capfd, tmp_path):
    output = tmp_path / "square.zz"
    status, out, err = run(capfd, trajectory(tmp_path, SQUARE), "--vertices", 4, "--start", 0, "--end", 1,
                           "--at", 1, "--homology-dim", 1, "--zigzag", output)
    artifact, _, _, nodes, arrows, intervals, _ = _core.kinetic_zigzag(4, edges(SQUARE), 0.0, 1.0, 1, 1.0)
    assert status == 0 and err == ""
    assert output.read_bytes() == artifact
    copies = sum(interval[3] for interval in intervals)
    lines = out.splitlines(keepends=True)
    assert lines[-1 - len(intervals)] == (
        f"wrote H1 kinetic zigzag with {len(nodes)} nodes, {len(arrows)} arrows, {len(intervals)} "
        f"interval spaces, {copies} interval copies, and {len(artifact)} bytes\n")
    assert lines[-len(intervals):] == [
        f"zigzag [{first}..={last}] multiplicity {multiplicity} id {identity}\n"
        for identity, first, last, multiplicity in intervals]
    assert intervals == [(intervals[0][0], 0, 1, 1)]


def test_byte_limits(capfd, tmp_path):
    path = trajectory(tmp_path, SQUARE)
    size = path.stat().st_size
    output = tmp_path / "square.zz"
    base = [path, "--vertices", 4, "--start", 0, "--end", 1, "--at", 1, "--homology-dim", 1, "--zigzag", output]
    status, out, err = run(capfd, *base, "--max-artifact-bytes", size - 1)
    assert (status, out) == (1, "")
    assert err.startswith("kyven: invalid input: ") and f"has {size} bytes, above the limit {size - 1}" in err
    status, out, err = run(capfd, *base, "--max-artifact-bytes", size)
    assert status == 1
    assert out == summary(1, 3) + "event 0.5 in [0.5, 0.5]: threshold (0, 3)\nH1 event 0.5: rank 1 to 0, relation rank 1\n"
    assert err == "kyven: invalid input: kinetic zigzag artifact exceeds its byte limit\n"
    assert list(tmp_path.iterdir()) == [path]


def test_an_output_over_the_input_is_refused(capfd, tmp_path):
    path = trajectory(tmp_path, SQUARE)
    status, _, err = run(capfd, path, "--vertices", 4, "--start", 0, "--end", 1, "--at", 1,
                         "--homology-dim", 1, "--zigzag", path)
    assert status == 2 and "is the same file as" in err
    assert path.read_text() == SQUARE


# --- affine_events ---


def test_registered_after_the_cohomology_functions():
    names = _core.__all__
    assert names[names.index("relate_fixed_cohomology") + 1:][:2] == ["affine_events", "kinetic_zigzag"]


def test_dimension_requires_a_threshold_before_any_check():
    with pytest.raises(ValueError, match=r"^dimension requires a fixed threshold$"):
        _core.affine_events(2, [(0, 0, 1.0, 0.0)], 1.0, 0.0, dimension=1)


EVENT_CASES = [
    ("swap", edges(TWO_EDGES), None, ([(0.5, 0.5, 0.5, ["order:0:1:1:2"])], [], 0)),
    ("reversed_endpoints", [(1, 0, 1.0, 0.0), (2, 1, 0.0, 2.0)], None, ([(0.5, 0.5, 0.5, ["order:0:1:1:2"])], [], 0)),
    ("crossing_first", edges(TWO_EDGES), 1.0, ([(0.5, 0.5, 0.5, ["threshold:1:2", "order:0:1:1:2"])], [], 0)),
    ("static_edge_never_crosses", [(0, 1, 0.5, 0.0)], 0.5, ([], [], 0)),
    ("threshold_reached_at_the_ends", [(0, 1, 0.0, 1.0)], 1.0, ([], [], 0)),
    ("three_ties", [(0, 1, 1.0, 1.0), (1, 2, 1.0, 1.0), (0, 2, 1.0, 1.0)], None, ([], [], 3)),
    ("zero_weight_passes", [(0, 1, 1.0, -1.0)], None, ([], [], 0)),
    ("one_third", edges(ONE_THIRD), None, ([(1 / 3, 1 / 3, math.nextafter(1 / 3, 1), ["order:0:1:1:2"])], [], 0)),
]


@pytest.mark.parametrize("given, threshold, expected", named(EVENT_CASES))
def test_affine_events(given, threshold, expected):
    assert _core.affine_events(3, given, 0.0, 1.0, threshold) == expected


def test_cohomology_events_and_the_unused_modulus():
    assert _core.affine_events(4, edges(SQUARE), 0.0, 1.0, 1.0, 1) == (
        [(0.5, 0.5, 0.5, ["threshold:0:3"])], [(0.5, 1, 0, 1)], 3)
    assert _core.affine_events(4, edges(SQUARE), 0.0, 1.0, 1.0, modulus=4294967295)[1] == []
    with pytest.raises(OverflowError):
        _core.affine_events(4, edges(SQUARE), 0.0, 1.0, 1.0, modulus=2**32)


@pytest.mark.parametrize("args, error, message", named([
    ("str_edges", (2, "0 1 1 0", 0.0, 1.0), TypeError, None),
    ("list_edge", (2, [[0, 1, 1.0, 0.0]], 0.0, 1.0), TypeError, None),
    ("short_edge", (2, [(0, 1, 1.0)], 0.0, 1.0), ValueError, "expected tuple of length 4, but got tuple of length 3"),
    ("negative_vertex", (2, [(-1, 1, 1.0, 0.0)], 0.0, 1.0), OverflowError, None),
    ("equal_times", (2, [], 1.0, 1.0), ValueError, "invalid input: kinetic times must be finite with start below end"),
    ("nan_end", (2, [], 0.0, math.nan), ValueError, "invalid input: kinetic times must be finite with start below end"),
    ("loop", (2, [(1, 1, 1.0, 0.0)], 0.0, 1.0), ValueError, "invalid input: kinetic edge endpoints are invalid"),
    ("endpoint_at_n", (2, [(0, 2, 1.0, 0.0)], 0.0, 1.0), ValueError, "invalid input: kinetic edge endpoints are invalid"),
    ("infinite_velocity", (2, [(0, 1, 1.0, math.inf)], 0.0, 1.0), ValueError, "invalid input: kinetic coefficients must be finite"),
    ("negative_at_end", (2, [(0, 1, 1.0, -2.0)], 0.0, 1.0), ValueError, "invalid input: kinetic edge weight must stay finite and non-negative"),
    ("repeat", (2, [(0, 1, 1.0, 0.0), (1, 0, 2.0, 0.0)], 0.0, 1.0), ValueError, "invalid input: kinetic trajectory repeats an edge"),
    ("negative_threshold", (2, [], 0.0, 1.0, -1.0), ValueError, "invalid input: kinetic threshold must be finite and non-negative"),
    ("huge_vertex_count", (2**63, [(0, 1, 0.0, 2.0)], 0.0, 1.0, 1.0, 1), ValueError, "invalid input: "),
]))
def test_affine_events_failures(args, error, message):
    with pytest.raises(error) as raised:
        _core.affine_events(*args)
    if message is not None:
        assert str(raised.value).startswith(message)


# --- kinetic_zigzag ---


def claims_of(artifact, node_count, interval_count):
    """The node, arrow, rank-table and interval fields at the end of a
    KYVENZZ artifact, read backwards from its 32-byte digest."""
    payload = artifact[:-32]
    end = len(payload)

    def take(count):
        nonlocal end
        values = struct.unpack(f">{count}Q", payload[end - 8 * count:end])
        end -= 8 * count
        return list(values)

    claims = take(1 + 3 * interval_count)
    ranks = take(1 + node_count * node_count)
    arrows = take(node_count)
    node_edges = take(1 + node_count)
    node_ranks = take(1 + node_count)
    assert [claims[0], ranks[0], arrows[0], node_edges[0], node_ranks[0]] == [
        interval_count, node_count * node_count, node_count - 1, node_count, node_count]
    triples = [tuple(claims[1 + 3 * k:4 + 3 * k]) for k in range(interval_count)]
    return node_ranks[1:], node_edges[1:], arrows[1:], ranks[1:], triples


def test_zigzag_records_equal_the_artifact():
    # The closing edge enters the scale at 0.5, overtakes the chord at 8/15
    # and the chord leaves the scale at 0.6.
    given = [(0, 1, 0.0, 0.0), (1, 2, 0.0, 0.0), (2, 3, 0.0, 0.0), (0, 3, 2.0, -2.0), (0, 2, 0.4, 1.0)]
    artifact, module_id, ties, nodes, arrows, intervals, ranks = _core.kinetic_zigzag(4, given, 0.0, 1.0, 1, 1.0, 3)
    assert artifact.startswith(b"KYVENZZ") and len(module_id) == 64 and ties == 3
    node_ranks, node_edges, arrow_ranks, table, triples = claims_of(artifact, len(nodes), len(intervals))
    assert [node[2] for node in nodes] == node_ranks and [node[3] for node in nodes] == node_edges
    assert [arrow[1] for arrow in arrows] == arrow_ranks
    assert ranks == table and triples == [interval[1:] for interval in intervals]
    assert [node[0] for node in nodes] == ["open", "event"] * (len(nodes) // 2) + ["open"]
    assert [arrow[0] for arrow in arrows] == ["backward", "forward"] * (len(arrows) // 2)
    assert len(nodes) == 7 and all(len(node[4]) == 64 for node in nodes)
    times = [node[1] for node in nodes]
    assert times == sorted(times) and times[1] == 0.5
    assert all(ranks[i * 7 + j] == 0 for i in range(7) for j in range(i))


def test_zigzag_without_events_is_one_open_node():
    artifact, _, ties, nodes, arrows, intervals, ranks = _core.kinetic_zigzag(4, edges(SQUARE)[:3] + [(0, 3, 0.5, 0.0)], 0.0, 2.0, 1, 1.0)
    assert ties == 3 and arrows == []
    (kind, time, rank, active, _), = nodes
    assert (kind, time, rank, active) == ("open", 1.0, 1, 4)
    assert ranks == [1] and [interval[1:] for interval in intervals] == [(0, 0, 1)]


def crossings(count):
    """A star whose count edges cross the scale 1 one after another inside
    (0, 1), without order swaps: every weight starts at 0."""
    return [(0, k, 0.0, (count + 1) / k) for k in range(1, count + 1)]


def test_1024_events_pass_and_1025_fail():
    _, _, _, nodes, arrows, _, ranks = _core.kinetic_zigzag(1026, crossings(1024), 0.0, 1.0, 1, 1.0)
    assert len(nodes) == 2049 and len(arrows) == 2048 and len(ranks) == 2049 * 2049
    with pytest.raises(ValueError, match=r"^invalid input: zigzag node count must be in 1\.\.=2049$"):
        _core.kinetic_zigzag(1026, crossings(1025), 0.0, 1.0, 1, 1.0)


@pytest.mark.parametrize("args, message", named([
    ("negative_scale", (3, edges(TWO_EDGES), 0.0, 1.0, 1, -1.0), "invalid input: kinetic zigzag scale must be finite and non-negative"),
    ("modulus_4", (3, edges(TWO_EDGES), 0.0, 1.0, 1, 0.5, 4), "invalid input: cohomology modulus must be a supported prime"),
    ("equal_times", (3, edges(TWO_EDGES), 1.0, 1.0, 1, 0.5), "invalid input: kinetic times must be finite with start below end"),
]))
def test_kinetic_zigzag_failures(args, message):
    with pytest.raises(ValueError) as raised:
        _core.kinetic_zigzag(*args)
    assert str(raised.value) == message


def test_kinetic_zigzag_requires_dimension_and_scale():
    with pytest.raises(TypeError):
        _core.kinetic_zigzag(3, edges(TWO_EDGES), 0.0, 1.0, 1)
