"""The kyven main command, through run_cli and the installed program."""

import os
import re
import subprocess
import sys

import pytest

from conftest import DATA, lower_matrix, named, read_intervals, same_barcode
from kyven_tda import _core

TRIANGLE = "\n1\n2,3\n"  # d(1,0)=1, d(2,0)=2, d(2,1)=3


def run(capfd, *args):
    status = _core.run_cli(["kyven", *map(str, args)])
    out, err = capfd.readouterr()
    return status, out, err


@pytest.fixture
def triangle(tmp_path):
    path = tmp_path / "triangle.lower_distance_matrix"
    path.write_text(TRIANGLE)
    return path


def test_interval_and_csv_forms(capfd, triangle):
    status, out, err = run(capfd, triangle, "--dim", "2")
    assert status == 0
    assert out == ("persistence intervals in dim 0:\n [0,1)\n [0,2)\n [0, )\n"
                   "persistence intervals in dim 1:\n"
                   "persistence intervals in dim 2:\n")
    assert err == "3 points, threshold 2 (enclosing radius)\n"
    status, out, err = run(capfd, triangle, "--output", "csv", "--threshold=3")
    assert status == 0
    assert out == "dim,birth,death\n0,0,1\n0,0,2\n0,0,inf\n"
    assert err == "3 points, threshold 3\n"


def test_single_vertex_prints_only_dimension_zero(capfd, tmp_path):
    path = tmp_path / "one.csv"
    path.write_text("0.5,1.5\n")
    status, out, _ = run(capfd, path, "--dim", "3")
    assert status == 0
    assert out == "persistence intervals in dim 0:\n [0, )\n"


def test_formats_and_progress_lines(capfd, tmp_path):
    points = tmp_path / "square.PTS"
    points.write_text("0 0\n1 0\n1 1\n0 1\n")
    status, out, err = run(capfd, points)
    assert status == 0
    assert err == "4 points, threshold 1.4142135623730951 (enclosing radius)\n"
    assert "persistence intervals in dim 1:\n" in out
    status, out, err = run(capfd, points, "--threshold", "1.5")
    assert err == "4 points, 6 edges, threshold 1.5, KdTree point construction\n"
    status, _, err = run(capfd, points, "--threshold", "inf")
    assert err == "4 points, 6 edges, threshold inf, Exhaustive point construction\n"
    triplets = tmp_path / "graph.txt"
    triplets.write_text("0 1 1\n1 2 1\n2 3 1\n3 0 1\n0 2 5\n1 3 5\n")
    status, out, err = run(capfd, triplets, "--format", "sparse", "--threshold", "2")
    assert status == 0
    assert err == "4 points, 6 edges, threshold 2\n"
    assert out.endswith("persistence intervals in dim 1:\n [1, )\n")
    status, _, err = run(capfd, triplets, "--format", "sparse")
    assert err == "4 points, 6 edges, no threshold (all listed edges)\n"
    # Without --format the triplet file is read as a matrix: its 18 numbers
    # are no lower triangle.
    status, _, err = run(capfd, triplets)
    assert (status, err) == (1, "kyven: invalid input: condensed length 18 is not n(n-1)/2 for any n\n")


def test_threads_and_switches_do_not_change_the_diagram(capfd):
    path = DATA / "projective_plane.lower_distance_matrix"
    _, expected, _ = run(capfd, path, "--dim", "2")
    for extra in (["--threads", "0"], ["--threads", "4"], ["--engine", "sparse"],
                  ["--dense-storage", "square"], ["--factorization", "force", "--engine", "sparse"],
                  ["--no-emergent-pairs", "--no-apparent-pairs", "--no-clearing",
                   "--no-adjacency-rows"]):
        status, out, _ = run(capfd, path, "--dim", "2", *extra)
        assert status == 0, extra
        assert out == expected, extra


@pytest.mark.parametrize("name,reference,dim,args", named([
    ("sphere_3_192_dim2", "sphere_3_192.lower_distance_matrix", "sphere_3_192.dim2.txt", 2, []),
    ("o3_1024_dim2_threshold1_8", "o3_1024.pts", "o3_1024.dim2.threshold1.8.txt", 2,
     ["--threshold", "1.8"]),
    ("random16_dim7", "random16.lower_distance_matrix", "random16.dim7.txt", 7, []),
    ("projective_plane_dim2_mod2", "projective_plane.lower_distance_matrix",
     "projective_plane.dim2.mod2.txt", 2, []),
    ("projective_plane_dim2_mod3", "projective_plane.lower_distance_matrix",
     "projective_plane.dim2.mod3.txt", 2, ["--modulus", "3"]),
]))
def test_real_inputs_match_their_reference_barcodes(capfd, name, reference, dim, args):
    status, out, _ = run(capfd, DATA / name, "--threads", "2", "--dim", str(dim), *args)
    assert status == 0
    expected = read_intervals((DATA / "reference" / reference).read_text())
    assert same_barcode(read_intervals(out), expected, dim)


COLLAPSE_STATISTICS = re.compile(
    r"collapse: kept (\d+) of (\d+) edges, removed (\d+), (\d+) (passes|rounds)\n"
    r"collapse detail: \d+ edge tests, \d+ witness segments, max common neighborhood \d+\n"
    r"(collapse adaptive: (complete fixed point|budget-limited partial collapse), \d+ work units, "
    r"\d+ score evaluations\n)?")


@pytest.mark.parametrize("args,word,adaptive", named([
    ("serial", [], "passes", None),
    ("ordered", ["--collapse-schedule", "ordered", "--threads", "3"], "passes", None),
    ("rounds", ["--collapse-schedule", "rounds", "--threads", "2"], "rounds", None),
    ("adaptive", ["--collapse-schedule", "adaptive"], "passes", "complete fixed point"),
    ("adaptive_budget", ["--collapse-schedule", "adaptive", "--collapse-work-limit", "40",
                         "--collapse-objective", "h1"],
     "passes", "budget-limited partial collapse"),
]))
def test_collapse_statistics_before_the_unchanged_diagram(capfd, args, word, adaptive):
    for name, extra in (("projective_plane.lower_distance_matrix", ["--dim", "2"]),
                        ("o3_1024.pts", ["--threshold", "1.8"])):
        _, expected, _ = run(capfd, DATA / name, *extra)
        status, out, err = run(capfd, DATA / name, *extra, "--collapse-edges", *args)
        assert status == 0, err
        assert out == expected
        progress, rest = err.split("\n", 1)
        match = COLLAPSE_STATISTICS.fullmatch(rest)
        assert match, err
        kept, total, removed = (int(match.group(k)) for k in (1, 2, 3))
        assert kept + removed == total
        assert removed > 0 or adaptive == "budget-limited partial collapse"
        assert match.group(5) == word
        assert match.group(7) == adaptive


def test_collapse_certificate_is_written_after_the_statistics(capfd, triangle, tmp_path):
    target = tmp_path / "c.bin"
    status, out, err = run(capfd, triangle, "--collapse-edges", "--collapse-certificate", target)
    assert status == 0
    assert out.startswith("persistence intervals in dim 0:")
    assert err == ("3 points, threshold 2 (enclosing radius)\n"
                   "collapse: kept 2 of 2 edges, removed 0, 1 passes\n"
                   "collapse detail: 2 edge tests, 0 witness segments, max common neighborhood 0\n"
                   f"collapse artifact: wrote 187 bytes to {target}\n")
    data = target.read_bytes()
    assert len(data) == 187 and data[:8] == b"KYVENCOL"
    assert sorted(tmp_path.iterdir()) == sorted([triangle, target])


@pytest.mark.parametrize("args,message", named([
    ("schedule_without_collapse", ["--collapse-schedule", "serial"],
     "--collapse-schedule requires --collapse-edges"),
    ("certificate_without_collapse", ["--collapse-certificate", "c.bin"],
     "--collapse-certificate requires --collapse-edges"),
    ("work_limit_without_adaptive", ["--collapse-edges", "--collapse-work-limit", "5"],
     "--collapse-objective and --collapse-work-limit require --collapse-schedule adaptive"),
    ("objective_under_ordered",
     ["--collapse-edges", "--collapse-schedule", "ordered", "--collapse-objective", "h1"],
     "--collapse-objective and --collapse-work-limit require --collapse-schedule adaptive"),
    ("atlas_and_program", ["--atlas", "a", "--program", "p", "--dim", "0"],
     "--atlas and --program cannot be used together"),
    ("representatives_at_dim0", ["--representatives", "r.json", "--dim", "0"],
     "--representatives, --atlas, and --program require --dim of at least 1"),
    ("atlas_at_dim2", ["--atlas", "a", "--dim", "2"], "--atlas and --program require --dim 1"),
]))
def test_combination_checks_come_before_any_read(capfd, args, message):
    # The input does not exist: the checks must fail first.
    status, out, err = run(capfd, "/nonexistent/input.txt", *args)
    assert status == 1
    assert out == ""
    assert err == f"kyven: invalid input: {message}\n"


@pytest.mark.parametrize("args,expected", named([
    ("missing_file", ["/nonexistent/x.txt"],
     "kyven: io error: /nonexistent/x.txt: No such file or directory (os error 2)\n"),
    ("modulus_not_prime", ["{triangle}", "--modulus", "4"],
     "kyven: invalid input: modulus must be a prime below 32768, got 4\n"),
    ("negative_threshold", ["{triangle}", "--threshold=-1"],
     "kyven: invalid input: threshold must be non-negative, got -1\n"),
    ("collapse_negative_threshold", ["{triangle}", "--collapse-edges", "--threshold=-1"],
     "kyven: invalid input: threshold must be non-negative, got -1\n"),
]))
def test_failures_are_one_line_with_status_one(capfd, triangle, args, expected):
    args = [str(triangle) if a == "{triangle}" else a for a in args]
    status, out, err = run(capfd, *args)
    assert status == 1
    assert out == ""
    assert err.endswith(expected)
    assert err.count("kyven: ") == 1


def test_parse_errors_name_the_line(capfd, tmp_path):
    path = tmp_path / "bad.pts"
    path.write_text("# comment\n1 2\n1 x\n")
    status, out, err = run(capfd, path)
    assert status == 1
    assert err == f'kyven: invalid input: {path}:3: not a number: "x"\n'


@pytest.mark.parametrize("args,fragment", named([
    ("no_input", [], "the following required arguments were not provided"),
    ("extra_positional", ["a", "b"], "unexpected argument 'b' found"),
    ("unknown_option", ["a", "--bogus"], "unexpected argument '--bogus' found"),
    ("threshold_value_looks_like_option", ["a", "--threshold", "-1"], "--threshold"),
    ("bad_dim", ["a", "--dim", "x"], "invalid digit found in string"),
    ("engine_case_matters", ["a", "--engine", "Dense"], "tip: a similar value exists: 'dense'"),
    ("dim_twice", ["a", "--dim", "1", "--dim", "2"], "cannot be used multiple times"),
    ("modulus_below_range", ["a", "--modulus=-1"], "-1 is not in 0..=4294967295"),
]))
def test_usage_errors_exit_with_two(capfd, args, fragment):
    status, out, err = run(capfd, *args)
    assert status == 2
    assert out == ""
    assert fragment in err


def test_help_and_version(capfd):
    status, out, err = run(capfd, "--help")
    assert (status, err) == (0, "")
    assert "Vietoris-Rips persistent homology over a prime field" in out
    assert out.rstrip().endswith("kyven verify-intervention ARTIFACT [options]")
    assert "--no-clearing" not in out
    status, out, err = run(capfd, "--version")
    assert (status, err) == (0, "")
    assert out == f"kyven 0.8.0 ({_core.GIT_HASH}, release)\n"


def test_installed_program_and_module_entry(tmp_path):
    path = tmp_path / "triangle.lower_distance_matrix"
    path.write_text(TRIANGLE)
    kyven = os.path.join(os.path.dirname(sys.executable), "kyven")
    for command in ([kyven], [sys.executable, "-m", "kyven_tda"]):
        done = subprocess.run([*command, str(path), "--output", "csv"], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert done.stdout == "dim,birth,death\n0,0,1\n0,0,2\n0,0,inf\n"
        usage = subprocess.run([*command, str(path), "extra"], capture_output=True, text=True)
        assert usage.returncode == 2
        assert re.search(r"unexpected argument 'extra'", usage.stderr)


def imported_modules(*command):
    """The modules an interpreter running command imports, by -X importtime."""
    done = subprocess.run([sys.executable, "-X", "importtime", *command], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    names = {line.rsplit("|", 1)[-1].strip() for line in done.stderr.splitlines()
             if line.startswith("import time:")}
    return names - {"imported package"}


def test_installed_program_imports_only_the_package(triangle):
    # A small run's start-up is the interpreter's own plus the package's:
    # the program imports nothing else on the way (no `re`, no `threading`).
    kyven = os.path.join(os.path.dirname(sys.executable), "kyven")
    interpreter = imported_modules("-c", "pass")
    program = imported_modules(kyven, str(triangle), "--output", "csv")
    assert program - interpreter == {"kyven_tda", "kyven_tda._core", "kyven_tda.__main__"}


# A call from a thread started without `threading` (which the program never
# imported): it runs as the main thread's would, and its result is the one
# the main thread gets.
OFF_THE_MAIN_THREAD = """
import _thread, sys, time
from kyven_tda import _core
assert "threading" not in sys.modules
done = []
def call():
    done.append(_core.run_cli(["kyven", *sys.argv[1:]]))
_thread.start_new_thread(call, ())
while not done:
    time.sleep(0.01)
assert "threading" not in sys.modules
sys.exit(done[0])
"""


@pytest.mark.parametrize("threads", ["1", "3"])
def test_run_on_a_thread_the_program_started_without_threading(threads):
    args = [str(DATA / "o3_1024.pts"), "--threshold", "1.8", "--dim", "2", "--output", "csv",
            "--threads", threads]
    on_thread = subprocess.run([sys.executable, "-c", OFF_THE_MAIN_THREAD, *args],
                               capture_output=True, text=True, timeout=300)
    on_main = subprocess.run([sys.executable, "-m", "kyven_tda", *args], capture_output=True,
                             text=True, timeout=300)
    assert on_main.returncode == 0, on_main.stderr
    assert (on_thread.returncode, on_thread.stderr) == (0, on_main.stderr)
    assert on_thread.stdout == on_main.stdout


def test_points_whose_distance_overflows_name_their_lines(capfd, tmp_path):
    far = tmp_path / "far.pts"
    far.write_text("1e308 1e308\n# the other one\n-1e308 -1e308\n")
    for args in ([], ["--threshold", "inf"]):
        status, out, err = run(capfd, far, *args)
        assert status == 1
        assert out == ""
        assert err == f"kyven: invalid input: {far}:3: non-finite distance to the point on line 1\n"


# --- class records: kyven --representatives ---

DOCUMENT_KEYS = [
    ["format", "spaces"],
    ["id", "birth", "death", "essential", "multiplicity", "basis"],
    ["id", "index", "modulus", "scale", "terms", "provenance"],
    ["schema", "active_graph_digest", "class_digest", "interval", "birth", "death", "modulus",
     "scale"],
]


def read_document(path):
    """The document with every object's keys checked to be in record order."""
    import json

    def in_order(pairs):
        keys = [key for key, _ in pairs]
        assert keys in DOCUMENT_KEYS, keys
        return dict(pairs)

    return json.loads(path.read_text(), object_pairs_hook=in_order)


def document_records(document):
    """The document as the records of the _classes functions."""
    assert document["format"] == "kyven-h1-class-spaces-v2"
    records = []
    for space in document["spaces"]:
        assert space["multiplicity"] == len(space["basis"])
        assert space["essential"] == (space["death"] is None)
        for k, basis in enumerate(space["basis"]):
            provenance = basis["provenance"]
            assert basis["index"] == k
            assert provenance["schema"] == "kyven-persistent-class-source-v1"
            assert provenance["interval"] == [1, space["birth"], space["death"]]
            assert (provenance["birth"], provenance["death"]) == (space["birth"], space["death"])
            assert (provenance["modulus"], provenance["scale"]) == (basis["modulus"], basis["scale"])
            records.append((space["id"], basis["id"], basis["index"], space["birth"], space["death"],
                            basis["modulus"], basis["scale"], [tuple(t) for t in basis["terms"]],
                            provenance["active_graph_digest"], provenance["class_digest"]))
    return records


def read_points(path):
    return [[float(x) for x in line.replace(",", " ").split()]
            for line in path.read_text().splitlines() if line.strip()]


SQUARE_GRAPH = "0 1 1\n1 2 1\n2 3 1\n3 0 1\n0 2 5\n4 5 2\n5 6 2\n6 7 2\n4 7 2\n"
RECTANGLE_POINTS = "0 0\n3 0\n3 4\n0 4\n"


@pytest.mark.parametrize("make,args,expected", named([
    ("lower_distance", lambda tmp: DATA / "random16.lower_distance_matrix", ["--dim", "2"],
     lambda path: _core.rips_condensed_classes(lower_matrix(path)[0], max_dim=2)),
    ("lower_distance_threshold_mod3", lambda tmp: DATA / "random16.lower_distance_matrix",
     ["--threshold", "70", "--modulus", "3"],
     lambda path: _core.rips_condensed_classes(lower_matrix(path)[0], threshold=70.0, modulus=3)),
    ("point_cloud", lambda tmp: write(tmp / "rectangle.xyz", RECTANGLE_POINTS), [],
     lambda path: _core.rips_points_classes(read_points(path))),
    ("point_cloud_threshold", lambda tmp: DATA / "o3_1024.pts", ["--threshold", "1.8"],
     lambda path: _core.rips_points_classes(read_points(path), threshold=1.8)),
    ("sparse", lambda tmp: write(tmp / "graph.txt", SQUARE_GRAPH), ["--format", "sparse"],
     lambda path: _core.rips_sparse_classes(8, [(int(i), int(j), float(d)) for i, j, d in
                                                (line.split() for line in SQUARE_GRAPH.splitlines())])),
    ("sparse_threshold", lambda tmp: write(tmp / "graph.txt", SQUARE_GRAPH),
     ["--format", "sparse", "--threshold", "1.5", "--threads", "3"],
     lambda path: _core.rips_sparse_classes(8, [(int(i), int(j), float(d)) for i, j, d in
                                                (line.split() for line in SQUARE_GRAPH.splitlines())],
                                            threshold=1.5)),
]))
def test_representatives_on_every_input_form(capfd, tmp_path, make, args, expected):
    path = make(tmp_path)
    document = tmp_path / "classes.json"
    _, plain_out, plain_err = run(capfd, path, *args)
    status, out, err = run(capfd, path, *args, "--representatives", document)
    assert status == 0, err
    assert out == plain_out
    bars, records = expected(path)
    top = 2 if "--dim" in args else 1
    assert read_intervals(out) == sorted(bar for bar in bars if bar[0] <= top)
    assert err == plain_err + f"H1 representatives: wrote {len(records)} classes to {document}\n"
    assert records
    assert document_records(read_document(document)) == records


def write(path, text):
    path.write_text(text)
    return path


def random_graph_text(seed, n, density):
    import random
    rng = random.Random(seed)
    return "".join(f"{i} {j} {rng.randint(1, 4)}\n" for i in range(n) for j in range(i + 1, n)
                   if j == n - 1 or rng.random() < density)


def sparse_classes(path, **kwargs):
    triplets = [(int(i), int(j), float(d)) for i, j, d in
                (line.split() for line in path.read_text().splitlines())]
    return _core.rips_sparse_classes(1 + max(max(i, j) for i, j, _ in triplets), triplets, **kwargs)


@pytest.mark.parametrize("make,args,schedule,expected", named([
    ("lower_distance_serial", lambda tmp: DATA / "random16.lower_distance_matrix", ["--dim", "2"],
     [], lambda path: _core.rips_condensed_classes(lower_matrix(path)[0], max_dim=2,
                                                    collapse_edges=True)),
    ("lower_distance_threshold_rounds", lambda tmp: DATA / "random16.lower_distance_matrix",
     ["--threshold", "70", "--modulus", "3"], ["--collapse-schedule", "rounds", "--threads", "2"],
     lambda path: _core.rips_condensed_classes(lower_matrix(path)[0], threshold=70.0, modulus=3,
                                               collapse_edges=True, collapse_schedule="rounds")),
    ("point_cloud_threshold_ordered", lambda tmp: DATA / "o3_1024.pts", ["--threshold", "1.8"],
     ["--collapse-schedule", "ordered", "--threads", "3"],
     lambda path: _core.rips_points_classes(read_points(path), threshold=1.8, collapse_edges=True)),
    ("sparse_adaptive_budget", lambda tmp: write(tmp / "graph.txt", random_graph_text(3, 18, 0.5)),
     ["--format", "sparse", "--modulus", "5"],
     ["--collapse-schedule", "adaptive", "--collapse-work-limit", "40", "--collapse-objective", "h1"],
     lambda path: sparse_classes(path, modulus=5, collapse_edges=True, collapse_schedule="adaptive",
                                 collapse_work_limit=40, collapse_objective="h1")),
    ("sparse_threshold_adaptive", lambda tmp: write(tmp / "graph.txt", random_graph_text(4, 18, 0.6)),
     ["--format", "sparse", "--threshold", "3"], ["--collapse-schedule", "adaptive"],
     lambda path: sparse_classes(path, threshold=3.0, collapse_edges=True,
                                 collapse_schedule="adaptive")),
]))
def test_representatives_through_a_collapse(capfd, tmp_path, make, args, schedule, expected):
    path = make(tmp_path)
    document = tmp_path / "classes.json"
    certificate = tmp_path / "collapse.bin"
    _, plain_out, plain_err = run(capfd, path, *args)
    status, out, err = run(capfd, path, *args, "--collapse-edges", *schedule,
                           "--collapse-certificate", certificate, "--representatives", document)
    assert status == 0, err
    assert out == plain_out
    # Statistics, certificate, class records, then the diagram.
    assert err.startswith(plain_err)
    statistics = COLLAPSE_STATISTICS.match(err, len(plain_err))
    assert statistics, err
    bars, records = expected(path)
    assert err[statistics.end():] == (
        f"collapse artifact: wrote {certificate.stat().st_size} bytes to {certificate}\n"
        f"H1 representatives: wrote {len(records)} classes to {document}\n")
    assert records
    assert document_records(read_document(document)) == records

    pairs = list(zip(args[::2], args[1::2]))
    options = [x for pair in pairs if pair[0] not in ("--dim", "--modulus") for x in pair]
    status, out, err = run(capfd, "verify-collapse", path, certificate, *options)
    assert (status, err) == (0, ""), err
    assert out.startswith("verified collapse artifact: ")


def test_representatives_without_classes(capfd, tmp_path):
    document = tmp_path / "none.json"
    status, _, err = run(capfd, write(tmp_path / "line.pts", "0\n1\n3\n"), "--representatives",
                         document)
    assert status == 0
    assert err.endswith(f"H1 representatives: wrote 0 classes to {document}\n")
    assert document.read_text() == '{\n  "format": "kyven-h1-class-spaces-v2",\n  "spaces": []\n}\n'


def test_representatives_are_the_same_at_any_thread_count(capfd, tmp_path):
    documents = []
    for threads in ("1", "4"):
        document = tmp_path / f"classes{threads}.json"
        status, _, _ = run(capfd, DATA / "sphere_3_192.lower_distance_matrix", "--threads", threads,
                           "--representatives", document)
        assert status == 0
        documents.append(document.read_bytes())
    assert documents[0] == documents[1]
    assert documents[0].count(b'"index": 0') > 10


@pytest.mark.parametrize("args,message", named([
    ("modulus", ["--modulus", "4"],
     "kyven: invalid input: modulus must be a prime below 32768, got 4\n"),
]))
def test_failed_runs_leave_the_document_alone(capfd, tmp_path, args, message):
    document = write(tmp_path / "classes.json", "old")
    status, out, err = run(capfd, write(tmp_path / "graph.txt", SQUARE_GRAPH), "--format", "sparse",
                           "--representatives", document, *args)
    assert (status, out) == (1, "")
    # Refused before the input is read: no progress line.
    assert err == message
    assert document.read_text() == "old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["classes.json", "graph.txt"]


def test_a_failed_publish_leaves_no_file(capfd, tmp_path):
    document = tmp_path / "missing" / "classes.json"
    status, out, err = run(capfd, write(tmp_path / "graph.txt", SQUARE_GRAPH), "--format", "sparse",
                           "--representatives", document)
    assert (status, out) == (1, "")
    assert err.splitlines()[-1].startswith(f"kyven: io error: cannot create output file {document}: ")
    assert "H1 representatives" not in err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["graph.txt"]


def test_the_document_name_is_shown_escaped(capfd, tmp_path):
    document = tmp_path / "odd\nname.json"
    status, _, err = run(capfd, write(tmp_path / "graph.txt", SQUARE_GRAPH), "--format", "sparse",
                         "--representatives", document)
    assert status == 0
    assert err.endswith(f"H1 representatives: wrote 2 classes to {tmp_path}/odd\\nname.json\n")
    assert document.exists()


def test_a_program_run_reads_its_input_first_and_writes_nothing_when_it_is_missing(capfd, tmp_path):
    status, out, err = run(capfd, "/nonexistent/input.txt", "--program", tmp_path / "p.bin",
                           "--representatives", tmp_path / "r.json")
    assert (status, out) == (1, "")
    assert err.startswith("kyven: io error: ") and err.count("\n") == 1, err
    assert list(tmp_path.iterdir()) == []
