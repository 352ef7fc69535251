"""The collapse portfolio: kyven collapse-portfolio and compile_collapse_portfolio."""

import hashlib
import random
import struct

import pytest

from conftest import named
from kyven_tda import _core

U64_MAX = 2**64 - 1
PREFIX = "invalid input: collapse portfolio: "


def random_triplets(seed, n=12, density=0.6, values=3):
    rng = random.Random(seed)
    return [(i, j, float(rng.randint(1, values)))
            for i in range(n) for j in range(i + 1, n) if rng.random() < density]


TRIPLETS = random_triplets(7)
N = 12
# No edge of a square has a common neighbour: every schedule keeps all four.
SQUARE = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (0, 3, 1.0)]


def text_of(triplets):
    return "".join(f"{i} {j} {d}\n" for i, j, d in triplets)


@pytest.fixture
def graph_file(tmp_path):
    path = tmp_path / "graph.txt"
    path.write_text(text_of(TRIPLETS))
    return path


def run(capfd, *args):
    status = _core.run_cli(["kyven", *map(str, args)])
    out, err = capfd.readouterr()
    return status, out, err


def read_portfolio(data):
    """Our own reader of the format: header, entries and the digest."""
    assert hashlib.sha256(data[:-32]).digest() == data[-32:]
    assert data[:8] == b"KYVENPOR"
    assert struct.unpack(">H", data[8:10])[0] == 1
    at = 10
    score_tag = data[at]
    at += 1
    dimension = None
    if score_tag == 2:
        dimension, = struct.unpack_from(">Q", data, at)
        at += 8
    count, selected = struct.unpack_from(">QQ", data, at)
    at += 16
    entries = []
    for _ in range(count):
        tag = data[at]
        at += 1
        parameter = None
        if tag == 2:
            parameter, = struct.unpack_from(">Q", data, at)
            at += 8
        elif tag in (3, 4):
            present = data[at]
            at += 1
            if present:
                parameter, = struct.unpack_from(">Q", data, at)
                at += 8
        length, = struct.unpack_from(">Q", data, at)
        at += 8
        score = list(struct.unpack_from(f">{length}Q", data, at))
        at += 8 * length
        size, = struct.unpack_from(">Q", data, at)
        at += 8
        nested = data[at:at + size]
        at += size
        entries.append((tag, parameter, score, nested))
    assert at == len(data) - 32
    return score_tag, dimension, selected, entries


def report_lines(result):
    data, selected, entries = result
    lines = [f"candidate {k}: {name}, simplex counts [{', '.join(map(str, score))}], {edges} surviving edges"
             for k, (name, score, edges) in enumerate(entries)]
    lines.append(f"selected candidate {selected} ({entries[selected][0]}) and wrote {len(data)} bytes")
    return lines


# --- kyven collapse-portfolio ---


def test_default_candidates_write_what_the_function_returns(capfd, graph_file, tmp_path):
    output = tmp_path / "portfolio.kpor"
    status, out, err = run(capfd, "collapse-portfolio", graph_file, output)
    assert (status, err) == (0, "")
    result = _core.compile_collapse_portfolio(N, TRIPLETS)
    assert output.read_bytes() == result[0]
    assert out.splitlines() == report_lines(result)
    assert [name for name, _, _ in result[2]] == ["serial", "rounds", "adaptive"]


def test_every_nested_certificate_verifies(capfd, graph_file, tmp_path):
    data, selected, entries = _core.compile_collapse_portfolio(N, TRIPLETS, max_dim=2, threshold=2.0)
    score_tag, dimension, read_selected, read_entries = read_portfolio(data)
    assert (score_tag, dimension, read_selected) == (2, 2, selected)
    assert [(tag, parameter) for tag, parameter, _, _ in read_entries] == [(1, None), (2, 4), (3, None)]
    for k, (_, _, score, nested) in enumerate(read_entries):
        assert score == entries[k][1]
        assert len(score) == 3 and score[0] == entries[k][2]
        path = tmp_path / f"candidate{k}.kcol"
        path.write_bytes(nested)
        status, out, err = run(capfd, "verify-collapse", graph_file, path, "--format", "sparse", "--threshold", "2")
        assert (status, err) == (0, ""), err
        assert out.startswith("verified collapse artifact: algorithm version ")


def test_candidates_run_in_the_order_given(capfd, graph_file, tmp_path):
    output = tmp_path / "out"
    status, out, _ = run(capfd, "collapse-portfolio", graph_file, output,
                         "--candidate", "adaptive", "--candidate", "serial", "--adaptive-objective", "h2")
    assert status == 0
    lines = out.splitlines()
    assert len(lines) == 3
    assert lines[0].startswith("candidate 0: adaptive, ")
    assert lines[1].startswith("candidate 1: serial, ")
    _, _, _, entries = read_portfolio(output.read_bytes())
    assert [tag for tag, _, _, _ in entries] == [4, 1]


@pytest.mark.parametrize("arguments", named([
    ("serial_in_one_list", ["--candidate", "serial,adaptive,serial"]),
    ("rounds_in_two_options", ["--candidate", "rounds", "--candidate", "serial,rounds"]),
    ("adaptive_twice", ["--candidate", "adaptive,adaptive", "--adaptive-work-limit", "5"]),
]))
def test_a_repeated_name_fails(capfd, graph_file, tmp_path, arguments):
    output = tmp_path / "out"
    status, out, err = run(capfd, "collapse-portfolio", graph_file, output, *arguments)
    assert (status, out) == (1, "")
    assert err == f"kyven: {PREFIX}portfolio contains a duplicate candidate\n"
    assert not output.exists()


@pytest.mark.parametrize("arguments, status, message", named([
    ("rounds_in_the_default_list", ["--threads", "0"], 1,
     f"kyven: {PREFIX}rounds candidate needs at least one worker\n"),
    ("serial_and_adaptive_only", ["--threads", "0", "--candidate", "serial,adaptive"], 0, ""),
    ("empty_name", ["--candidate", "serial,,adaptive"], 2, None),
    ("unknown_name", ["--candidate", "ordered"], 2, None),
    ("unknown_score", ["--score", "Edges"], 2, None),
    # The score vectors alone could never fit the artifact: refused before
    # any candidate runs, where d + 1 would wrap.
    ("largest_dimension", ["--dim", str(U64_MAX)], 1, f"kyven: {PREFIX}portfolio exceeds its byte limit\n"),
    ("dimension_beyond_the_byte_limit", ["--dim", "1000000", "--max-artifact-bytes", "24000000"], 1,
     f"kyven: {PREFIX}portfolio exceeds its byte limit\n"),
    ("clique_limit", ["--max-cliques", "3"], 1,
     f"kyven: {PREFIX}portfolio clique count exceeds its candidate limit\n"),
    ("negative_threshold", ["--threshold=-1"], 1, "kyven: invalid input: threshold must be non-negative, got -1\n"),
]))
def test_statuses(capfd, graph_file, tmp_path, arguments, status, message):
    output = tmp_path / "out"
    got, out, err = run(capfd, "collapse-portfolio", graph_file, output, *arguments)
    assert got == status
    if message is not None:
        assert err == message
    assert output.exists() == (status == 0)
    if status != 0:
        assert out == ""


def test_edges_scores_are_surviving_edges(capfd, graph_file, tmp_path):
    outputs = []
    for dim in (1, 3):
        output = tmp_path / f"edges{dim}"
        status, out, _ = run(capfd, "collapse-portfolio", graph_file, output, "--score", "edges", "--dim", dim)
        assert status == 0
        for line in out.splitlines()[:-1]:
            counts = line.split("simplex counts [")[1].split("]")[0]
            surviving = line.split("], ")[1].split(" surviving")[0]
            assert counts == surviving
        outputs.append(output.read_bytes())
    # Without columns the dimension plays no part.
    assert outputs[0] == outputs[1]
    assert read_portfolio(outputs[0])[:2] == (1, None)


def test_byte_limit_at_the_exact_size(capfd, graph_file, tmp_path):
    size = len(_core.compile_collapse_portfolio(N, TRIPLETS)[0])
    output = tmp_path / "out"
    status, _, _ = run(capfd, "collapse-portfolio", graph_file, output, "--max-artifact-bytes", size)
    assert status == 0 and len(output.read_bytes()) == size
    output.write_bytes(b"before")
    status, out, err = run(capfd, "collapse-portfolio", graph_file, output, "--max-artifact-bytes", size - 1)
    assert (status, out) == (1, "")
    assert err == f"kyven: {PREFIX}portfolio exceeds its byte limit\n"
    assert output.read_bytes() == b"before"


def test_equal_scores_select_the_earliest(capfd, tmp_path):
    path = tmp_path / "square.txt"
    path.write_text(text_of(SQUARE))
    status, out, _ = run(capfd, "collapse-portfolio", path, tmp_path / "out", "--candidate", "adaptive,rounds,serial")
    assert status == 0
    assert out.splitlines()[-1].startswith("selected candidate 0 (adaptive) and wrote ")


# --- compile_collapse_portfolio ---


def test_result_shape():
    data, selected, entries = _core.compile_collapse_portfolio(N, TRIPLETS, score="edges")
    assert isinstance(data, bytes) and data[:8] == b"KYVENPOR"
    assert [name for name, _, _ in entries] == ["serial", "rounds", "adaptive"]
    assert 0 <= selected < 3
    for _, score, edges in entries:
        assert score == [edges]
    scores = [score for _, score, _ in entries]
    assert scores[selected] == min(scores) and scores.index(min(scores)) == selected


def test_equal_scores_keep_serial():
    _, selected, entries = _core.compile_collapse_portfolio(4, SQUARE)
    assert selected == 0
    assert [score for _, score, _ in entries] == [[4, 0]] * 3


def test_threshold_none_is_no_threshold():
    assert _core.compile_collapse_portfolio(N, TRIPLETS, threshold=None) == _core.compile_collapse_portfolio(N, TRIPLETS)


def test_worker_count_changes_only_the_recorded_count():
    one = read_portfolio(_core.compile_collapse_portfolio(N, TRIPLETS, threads=1)[0])
    three = read_portfolio(_core.compile_collapse_portfolio(N, TRIPLETS, threads=3)[0])
    assert [entry[1] for entry in one[3]] == [None, 1, None]
    assert [entry[1] for entry in three[3]] == [None, 3, None]
    assert one[2] == three[2]
    assert [entry[2:] for entry in one[3]] == [entry[2:] for entry in three[3]]


@pytest.mark.parametrize("arguments, kind, message", named([
    ("graph_before_score", dict(n=2, triplets=[(0, 5, 1.0)], score="nope"), ValueError, None),
    ("objective_after_graph", dict(adaptive_objective="h3"), ValueError,
     "collapse_objective must be h1 or h2, not h3"),
    ("objective_before_score", dict(adaptive_objective="h3", score="Edges"), ValueError,
     "collapse_objective must be h1 or h2, not h3"),
    ("capitalised_score", dict(score="Edges"), ValueError, "score must be edges or columns, not Edges"),
    ("score_with_a_blank", dict(score="edges "), ValueError, "score must be edges or columns, not edges "),
    ("no_workers", dict(threads=0), ValueError, PREFIX + "rounds candidate needs at least one worker"),
    ("largest_dimension", dict(max_dim=U64_MAX), ValueError, PREFIX + "portfolio exceeds its byte limit"),
    ("workers_before_dimension", dict(max_dim=U64_MAX, threads=0), ValueError,
     PREFIX + "rounds candidate needs at least one worker"),
    # No check of its own: the rounds candidate's pool refuses it when it runs.
    ("more_workers_than_a_pool_takes", dict(threads=5000), ValueError,
     "io error: thread pool: cannot start 5000 worker threads; the limit is 4096"),
    ("score_not_a_str", dict(score=1), TypeError, None),
    ("triplets_as_str", dict(triplets="0 1 1"), TypeError, None),
    ("negative_vertex_count", dict(n=-1), OverflowError, None),
    ("short_triplet", dict(triplets=[(0, 1)]), ValueError, "expected tuple of length 3, but got tuple of length 2"),
]))
def test_checks_in_order(arguments, kind, message):
    call = dict(n=N, triplets=TRIPLETS)
    call.update(arguments)
    with pytest.raises(kind) as raised:
        _core.compile_collapse_portfolio(**call)
    if message is not None:
        assert str(raised.value).startswith(message)
    if arguments.get("score") == "nope":
        assert "score" not in str(raised.value)


def test_one_worker_is_accepted():
    _, _, entries = _core.compile_collapse_portfolio(N, TRIPLETS, threads=1)
    assert len(entries) == 3
