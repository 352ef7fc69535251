"""kyven cohomology and kyven circular, through run_cli."""

import copy
import json
import math

import pytest

from conftest import named
from kyven_tda import _core

SQUARE = "0 1 1\n1 2 1\n2 3 1\n0 3 1\n"
FILLED_TRIANGLE = "0 1 1\n1 2 1\n0 2 1\n"
SQUARE_AND_PENDANT = SQUARE + "3 4 1\n"


def run(capfd, *args):
    status = _core.run_cli(["kyven", *map(str, args)])
    out, err = capfd.readouterr()
    return status, out, err


@pytest.fixture
def graphs(tmp_path):
    paths = {}
    for name, text in [("square", SQUARE), ("triangle", FILLED_TRIANGLE), ("pendant", SQUARE_AND_PENDANT)]:
        paths[name] = tmp_path / f"{name}.txt"
        paths[name].write_text(text)
    return paths


def triplets(text):
    return [(int(u), int(v), float(d)) for u, v, d in (line.split() for line in text.splitlines())]


# --- kyven cohomology ---


def test_square_report_agrees_with_the_python_function(capfd, graphs):
    status, out, err = run(capfd, "cohomology", graphs["square"], "--at", "1", "--homology-dim", "1", "--format", "sparse", "--modulus", "47")
    assert status == 0 and err == ""
    space_id, _, classes = _core.fixed_cohomology(4, triplets(SQUARE), 1, 1.0, 47)
    (class_id, terms), = classes
    shown = ", ".join(f"[{', '.join(map(str, simplex))}]:{c}" for simplex, c in terms)
    assert out == f"H1 at 1 over Z/47 has rank 1 and space id {space_id}\nbasis 0 {class_id} [{shown}]\n"


def test_relation_line_agrees_with_the_python_function(capfd, graphs):
    status, out, _ = run(capfd, "cohomology", graphs["square"], graphs["square"], "--at", "1", "--homology-dim", "1", "--format", "sparse")
    record = _core.relate_fixed_cohomology(4, triplets(SQUARE), triplets(SQUARE), 1, 1.0)
    assert status == 0
    assert out.splitlines()[-1] == (
        f"relation rank {record[6]} from image ranks {record[2]} and {record[3]}, "
        f"kernel ranks {record[4]} and {record[5]}; isomorphism true"
    )


def test_rank_zero_spaces(capfd, graphs):
    status, out, _ = run(capfd, "cohomology", graphs["triangle"], graphs["triangle"], "--at", "1.0", "--homology-dim", "1", "--format", "sparse")
    lines = out.splitlines()
    assert status == 0 and len(lines) == 2
    assert lines[0].startswith("H1 at 1 over Z/2 has rank 0 and space id ")
    assert lines[1] == "relation rank 0 from image ranks 0 and 0, kernel ranks 0 and 0; isomorphism true"


def test_other_on_another_vertex_set_leaves_the_space_printed(capfd, graphs):
    status, out, err = run(capfd, "cohomology", graphs["square"], graphs["pendant"], "--at", "0.25", "--homology-dim", "0", "--format", "sparse")
    assert status == 1
    assert out.startswith("H0 at 0.25 over Z/2 has rank 4 ")
    assert err == "kyven: invalid input: cohomology relation requires one vertex set, dimension, scale, and field\n"


@pytest.mark.parametrize(
    "extra, message",
    named(
        [
            ("modulus_1", ["--modulus", "1"], "cohomology modulus must be a supported prime"),
            ("modulus_4", ["--modulus", "4"], "cohomology modulus must be a supported prime"),
            ("modulus_32767", ["--modulus", "32767"], "cohomology modulus must be a supported prime"),
            ("modulus_32771", ["--modulus", "32771"], "cohomology modulus must be a supported prime"),
            ("dimension_9", ["--homology-dim", "9"], "cohomology dimension exceeds the limit 8"),
            ("infinite_scale", ["--at", "inf"], "cohomology scale must be finite and non-negative"),
            ("negative_scale", ["--at=-1"], "cohomology scale must be finite and non-negative"),
        ]
    ),
)
def test_cohomology_failures_before_the_read(capfd, graphs, extra, message):
    base = {"--at": "1", "--homology-dim": "1"}
    args = [graphs["square"], "--format", "sparse"]
    for key, value in base.items():
        if not any(e.startswith(key) for e in extra):
            args += [key, value]
    status, out, err = run(capfd, "cohomology", *args, *extra)
    assert (status, out, err) == (1, "", f"kyven: invalid input: {message}\n")
    # The request is refused before the input is read: one that cannot be
    # read is not reported.
    status, out, err = run(capfd, "cohomology", graphs["square"].with_name("missing"), *args[1:], *extra)
    assert (status, out, err) == (1, "", f"kyven: invalid input: {message}\n")


def test_largest_prime_and_zero_threads_are_accepted(capfd, graphs):
    status, out, _ = run(capfd, "cohomology", graphs["square"], "--at", "1", "--homology-dim", "8", "--modulus", "32749", "--threads", "0", "--format", "sparse")
    assert status == 0 and out.startswith("H8 at 1 over Z/32749 has rank 0")


@pytest.mark.parametrize(
    "args",
    named(
        [
            ("cohomology_without_at", ["cohomology", "g", "--homology-dim", "1"]),
            ("cohomology_without_dimension", ["cohomology", "g", "--at", "1"]),
            ("cohomology_at_twice", ["cohomology", "g", "--at", "1", "--at", "1", "--homology-dim", "1"]),
            ("cohomology_modulus_too_wide", ["cohomology", "g", "--at", "1", "--homology-dim", "1", "--modulus", "4294967296"]),
            ("circular_class_one_value", ["circular", "g", "c", "o", "--class", "2"]),
            ("circular_continued_phases_alone", ["circular", "g", "c", "o", "--continued-phases", "p"]),
            ("circular_at_twice", ["circular", "g", "c", "o", "--at", "1", "--at", "1"]),
            ("circular_negative_modulus", ["circular", "g", "c", "o", "--modulus=-1"]),
        ]
    ),
)
def test_usage_errors(capfd, args):
    status, out, err = run(capfd, *args)
    assert status == 2 and out == "" and err.startswith("error: ")


def test_continued_phases_parse_with_continue_to(capfd, tmp_path):
    status, _, err = run(capfd, "circular", tmp_path / "g", "c", "o", "--at", "1", "--continue-to", "g2", "--continued-phases", "p")
    assert status == 1 and err.startswith("kyven: ")


# --- kyven circular ---


def circle(n=16):
    return [
        ((1 + 0.03 * math.sin(7 * k)) * math.cos(2 * math.pi * k / n), (1 + 0.03 * math.sin(7 * k)) * math.sin(2 * math.pi * k / n))
        for k in range(n)
    ]


POINTS = circle()


@pytest.fixture
def circle_run(tmp_path, capfd):
    """The noisy circle's points file and its class record document."""
    points = tmp_path / "circle.csv"
    points.write_text("".join(f"{x!r},{y!r}\n" for x, y in POINTS))
    record = tmp_path / "classes.json"
    status, _, _ = run(capfd, points, "--modulus", "47", "--representatives", record)
    assert status == 0
    document = json.loads(record.read_text())
    # The longest-lived space first.
    spaces = document["spaces"]
    position = max(range(len(spaces)), key=lambda k: (math.inf if spaces[k]["death"] is None else spaces[k]["death"]) - spaces[k]["birth"])
    return points, record, document, position


def class_tuple(space, basis):
    p = basis["provenance"]
    return (
        space["birth"], space["death"], basis["modulus"], basis["scale"], [tuple(t) for t in basis["terms"]],
        (space["id"], basis["id"], basis["index"], p["active_graph_digest"], p["class_digest"]),
        (p["birth"], p["death"], p["modulus"], p["scale"]),
    )


def test_class_record_end_to_end(circle_run, tmp_path, capfd):
    points, record, document, position = circle_run
    output, phases = tmp_path / "out.cc", tmp_path / "phases.txt"
    status, out, err = run(capfd, "circular", points, record, output, "--class", position, 0, "--phases", phases)
    assert (status, err) == (0, "")
    assert out.startswith("wrote 1 circular states, 1 coordinates, and ")
    assert out.endswith(f" active edges to {output}\n")
    space = document["spaces"][position]
    expected, coordinate, *_ = _core.circular_points_class(POINTS, class_tuple(space, space["basis"][0]))
    assert output.read_bytes() == expected
    lines = phases.read_text().splitlines()
    assert [int(line.split()[0]) for line in lines] == list(range(len(POINTS)))
    assert [float(line.split()[1]) for line in lines] == coordinate[0]


def test_raw_rows_give_the_bytes_of_the_python_function(circle_run, tmp_path, capfd):
    points, _, _, _ = circle_run
    rows = tmp_path / "rows.txt"
    rows.write_text("1 0 -1\n")
    output = tmp_path / "out.cc"
    status, out, _ = run(capfd, "circular", points, rows, output, "--at", "0.5")
    assert status == 0
    assert output.read_bytes() == _core.circular_points(POINTS, [(1, 0, -1)], 0.5)[0]


def test_continuation_reports_its_kind(circle_run, tmp_path, capfd):
    points, _, _, _ = circle_run
    rows = tmp_path / "rows.txt"
    rows.write_text("0 1 1\n")
    output, continued = tmp_path / "out.cc", tmp_path / "continued.txt"
    status, out, err = run(capfd, "circular", points, rows, output, "--at", "0.5", "--continue-to", points, "--continued-phases", continued)
    assert status == 0
    assert err == "circular continuation: Unique, ambiguity rank 0\n"
    assert out.startswith("wrote 2 circular states, 2 coordinates, and ")
    artifact, _, word, _, record = _core.circular_points(POINTS, [(0, 1, 1)], 0.5, other=POINTS)
    assert output.read_bytes() == artifact and word == "unique"
    assert [float(line.split()[1]) for line in continued.read_text().splitlines()] == record[0]


def mutated(document, position, change):
    document = copy.deepcopy(document)
    change(document, document["spaces"][position], document["spaces"][position]["basis"][0])
    return document


def set_in(mapping, key, value):
    mapping[key] = value


CASES = [
    ("format", lambda d, s, b: set_in(d, "format", "kyven-h1-class-spaces-v1"), [], "persistent class record format must be kyven-h1-class-spaces-v2"),
    ("essential", lambda d, s, b: set_in(s, "essential", not s["essential"]), [], "persistent class space has inconsistent essential status"),
    ("multiplicity", lambda d, s, b: set_in(s, "multiplicity", s["multiplicity"] + 1), [], "persistent class space multiplicity differs from its basis"),
    ("declared_index", lambda d, s, b: set_in(b, "index", 5), [], "persistent class basis position 0 declares index 5"),
    ("no_provenance", lambda d, s, b: set_in(b, "provenance", None), [], "selected persistent class has no scalar source provenance"),
    ("schema", lambda d, s, b: set_in(b["provenance"], "schema", "other"), [], "persistent class provenance differs from its class record"),
    ("provenance_modulus", lambda d, s, b: set_in(b["provenance"], "modulus", 3), [], "persistent class provenance differs from its class record"),
    ("upper_case_digest", lambda d, s, b: set_in(b["provenance"], "class_digest", b["provenance"]["class_digest"].upper()), [], "persistent class class digest must be 64 lowercase hexadecimal digits"),
    ("space_id", lambda d, s, b: set_in(s, "id", "0"), [], "persistent class class space id must be 64 lowercase hexadecimal digits"),
    ("at_differs", lambda d, s, b: None, ["--at", "0.123"], "--at differs from the selected persistent class scale"),
    ("modulus_differs", lambda d, s, b: None, ["--modulus", "3"], "--modulus differs from the selected persistent class field"),
    ("two_classes", lambda d, s, b: None, ["--class", "0", "0"], "--class needs one class-space position and one basis position"),
]


@pytest.mark.parametrize("change, extra, message", named(CASES))
def test_class_record_refusals(circle_run, tmp_path, capfd, change, extra, message):
    points, _, document, position = circle_run
    record = tmp_path / "mutated.json"
    record.write_text(json.dumps(mutated(document, position, change)))
    output = tmp_path / "out.cc"
    status, out, err = run(capfd, "circular", points, record, output, "--class", position, 0, *extra)
    assert (status, out, err) == (1, "", f"kyven: invalid input: {message}\n")
    assert not output.exists()


@pytest.mark.parametrize(
    "space, basis, message",
    named([("space_outside", 99, 0, "persistent class space index 99 is outside 0..{spaces}"), ("basis_outside", None, 7, "persistent class basis index 7 is outside 0..{basis}")]),
)
def test_positions_outside_the_document(circle_run, tmp_path, capfd, space, basis, message):
    points, record, document, position = circle_run
    space = position if space is None else space
    status, _, err = run(capfd, "circular", points, record, tmp_path / "o", "--class", space, basis)
    expected = message.format(spaces=len(document["spaces"]), basis=len(document["spaces"][position]["basis"]))
    assert (status, err) == (1, f"kyven: invalid input: {expected}\n")


def test_extra_field_and_raw_rows_are_invalid_json(circle_run, tmp_path, capfd):
    points, _, document, position = circle_run
    for text in [json.dumps({**document, "extra": 1}), "0 1 1\n"]:
        record = tmp_path / "bad.json"
        record.write_text(text)
        status, _, err = run(capfd, "circular", points, record, tmp_path / "o", "--class", position, 0)
        assert status == 1 and err.startswith(f"kyven: invalid input: persistent class record {record} is invalid JSON: ")


def test_raw_rows_need_at_before_reading(tmp_path, capfd):
    status, out, err = run(capfd, "circular", tmp_path / "missing", tmp_path / "missing", tmp_path / "o")
    assert (status, out, err) == (1, "", "kyven: invalid input: raw circular cocycle rows require --at\n")


def test_modulus_2_rows_are_refused_by_the_lifting(circle_run, tmp_path, capfd):
    points, _, _, _ = circle_run
    rows = tmp_path / "rows.txt"
    rows.write_text("0 1 1\n")
    status, _, err = run(capfd, "circular", points, rows, tmp_path / "o", "--at", "0.5", "--modulus", "2")
    assert status == 1 and "automatic circular lifting requires an odd prime" in err


def test_point_cloud_at_infinity_fails_at_once(circle_run, tmp_path, capfd):
    points, _, _, _ = circle_run
    rows = tmp_path / "rows.txt"
    rows.write_text("0 1 1\n")
    status, _, err = run(capfd, "circular", points, rows, tmp_path / "o", "--at", "inf")
    assert (status, err) == (1, "kyven: invalid input: circular cocycle scale must be finite and non-negative\n")
    status, _, err = run(capfd, "cohomology", points, "--at", "inf", "--homology-dim", "1")
    assert (status, err) == (1, "kyven: invalid input: cohomology scale must be finite and non-negative\n")


def test_a_failed_continuation_publishes_no_phases(circle_run, tmp_path, capfd):
    points, _, _, _ = circle_run
    rows = tmp_path / "rows.txt"
    rows.write_text("0 1 1\n")
    phases, output = tmp_path / "phases.txt", tmp_path / "out.cc"
    phases.write_text("earlier")
    status, _, err = run(capfd, "circular", points, rows, output, "--at", "0.5", "--phases", phases, "--continue-to", tmp_path / "missing.csv")
    assert status == 1 and err.startswith("kyven: io error: ")
    assert phases.read_text() == "earlier"
    assert not output.exists()
