"""Ctrl-C during a long run: every command ends at once with one line and the
shell's interrupt status, publishes no file and prints nothing more; a Python
call raises KeyboardInterrupt at once. A Ctrl-C that comes after the last
output leaves the run's success."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import DATA, named
from kyven_tda import _core

# Runs for many minutes uninterrupted, in every step of the computation.
LONG = [str(DATA / "o3_4096.pts"), "--threshold", "2.0", "--dim", "3"]

PYTHON_CHILD = textwrap.dedent("""
    import sys
    from kyven_tda import _core

    points = [[float(x) for x in line.split()] for line in open(sys.argv[1])]
    print("ready", flush=True)
    try:
        _core.rips_points(points, max_dim=3, threshold=2.0, threads=int(sys.argv[2]))
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


def default_sigint():
    # Run as a background job of a script, or under nohup, the tests have
    # SIGINT ignored, and so would every child; Python installs its own
    # handler only where SIGINT is at its default.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class Children:
    """Starts children with SIGINT at its default and kills every one still
    running when the block ends, however it ends: a failed or timed-out test
    leaves no run behind."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **kwargs}
        child = subprocess.Popen(args, text=True, preexec_fn=default_sigint, **streams)
        self.started.append(child)
        return child

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        for child in self.started:
            if child.poll() is None:
                child.kill()
            child.communicate()
        return False


@pytest.fixture
def children():
    with Children() as started:
        yield started


def interrupt(child, ready, settle):
    """Waits for the child's ready line on the given stream (none: for the
    child to get going), lets the run get going, sends SIGINT and collects the
    child's output."""
    line = None
    if ready is not None:
        line = ready.readline()
        assert line, "the child ended before it was ready"
    time.sleep(settle)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=120)
    return line, out, err


def kyven(*args):
    return [sys.executable, "-m", "kyven_tda", *map(str, args)]


@pytest.mark.parametrize("threads", ["1", "4"])
def test_command_line_ends_with_one_line_and_status_130(children, threads):
    child = children.start(kyven(*LONG, "--threads", threads))
    # The progress line comes once the input is read and its graph built.
    progress, out, err = interrupt(child, child.stderr, 0.5)
    assert progress.startswith("4096 points")
    assert child.returncode == 130, err
    assert out == ""
    assert err == "kyven: interrupted\n"


@pytest.mark.parametrize("threads", ["1", "4"])
def test_python_call_raises_keyboard_interrupt(children, threads):
    child = children.start([sys.executable, "-c", PYTHON_CHILD, LONG[0], threads])
    ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n"
    assert err == ""


def test_children_start_with_sigint_at_its_default():
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        with Children() as started:
            child = started.start([sys.executable, "-c", "import signal; print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)"])
            out, _ = child.communicate(timeout=60)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert out == "True\n"


def test_children_are_killed_when_the_test_fails():
    with pytest.raises(RuntimeError):
        with Children() as started:
            child = started.start([sys.executable, "-c", "import time; time.sleep(600)"])
            raise RuntimeError("the test failed")
    assert child.returncode == -signal.SIGKILL


# --- every command ---

POINTS = DATA / "o3_4096.pts"


def pairs_within(points, scale):
    """The triplet lines of the pairs of points within scale."""
    import numpy

    lines = []
    for i in range(len(points)):
        d = numpy.sqrt(((points[i + 1:] - points[i]) ** 2).sum(axis=1))
        lines += [f"{i} {i + 1 + j} {float(d[j])!r}\n" for j in numpy.nonzero(d <= scale)[0]]
    return "".join(lines)


# A noisy circle of 1500 points, its pairs within 0.3, on a grid of 10 scales
# by 7 minimum degrees: its bifiltration's flag complex alone takes seconds.
CIRCLE_POINTS = 1500
CIRCLE_SCALES = [0.03 * (k + 1) for k in range(10)]
CIRCLE_DEGREES = [60, 50, 40, 30, 20, 10, 0]


@pytest.fixture(scope="module")
def long_inputs(tmp_path_factory):
    """The inputs of long runs of every command: the pairs of o3_4096.pts
    within 1.4 as a triplet graph, its class record at 1.2 over Z/47, its
    collapse certificate at 1.4, the pairs of the noisy circle, and the
    program of o3_1024.pts at 1.8."""
    import numpy

    directory = tmp_path_factory.mktemp("long")
    graph = directory / "graph.txt"
    graph.write_text(pairs_within(numpy.loadtxt(POINTS), 1.4))
    angles = 2 * numpy.pi * numpy.arange(CIRCLE_POINTS) / CIRCLE_POINTS
    noise = numpy.random.default_rng(7).normal(0.0, 0.15, (CIRCLE_POINTS, 2))
    circle = directory / "circle.txt"
    circle.write_text(pairs_within(numpy.stack([numpy.cos(angles), numpy.sin(angles)], axis=1) + noise, 0.3))
    # The trajectory of kinetic_trajectory, and its clique held still as one
    # state graph: every coverage state holds its slow boundary check.
    n, edges = kinetic_trajectory()
    trajectory = directory / "trajectory.txt"
    trajectory.write_text("".join(f"{u} {v} {a!r} {b!r}\n" for u, v, a, b in edges))
    clique = directory / "clique.txt"
    clique.write_text("".join(f"{u} {v} {a!r}\n" for u, v, a, b in edges if u < 60 and v < 60))
    record = directory / "classes.json"
    certificate = directory / "collapse.bin"
    program = directory / "program.prg"
    for args in ([POINTS, "--threshold", "1.2", "--modulus", "47", "--representatives", record],
                 [POINTS, "--threshold", "1.4", "--collapse-edges", "--collapse-certificate", certificate],
                 [DATA / "o3_1024.pts", "--threshold", "1.8", "--program", program]):
        done = subprocess.run(kyven(*args), capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
    return {"graph": graph, "record": record, "certificate": certificate, "circle": circle,
            "program": program, "trajectory": trajectory, "clique": clique,
            "space": first_finite_space()}


def first_finite_space():
    """The index and the middle of the bar of the first finite class space of
    the program of o3_1024.pts at 1.8: its intervention takes minutes."""
    import numpy

    points = numpy.loadtxt(DATA / "o3_1024.pts")
    triplets = [(int(u), int(v), float(d)) for u, v, d in
                (line.split() for line in pairs_within(points, 1.8).splitlines())]
    program = _core.compile_sparse_program(len(points), triplets, threshold=1.8)
    for index, space in enumerate(program.result()[1]):
        if space[2] is not None:
            return index, (space[1] + space[2]) / 2
    raise AssertionError("no finite class space")


def circle_grid():
    return [word for scale in CIRCLE_SCALES for word in ("--scale", scale)] + \
        [word for degree in CIRCLE_DEGREES for word in ("--minimum-degree", degree)]


COMMANDS = [
    ("main_rounds_one_thread", True, lambda i, o: [POINTS, "--threshold", "1.4", "--dim", "3", "--collapse-edges", "--collapse-schedule", "rounds", "--threads", "1", "--collapse-certificate", o / "c.bin"]),
    ("main_adaptive", True, lambda i, o: [POINTS, "--threshold", "1.4", "--dim", "3", "--collapse-edges", "--collapse-schedule", "adaptive", "--collapse-certificate", o / "c.bin"]),
    ("main_atlas", True, lambda i, o: [POINTS, "--threshold", "1.4", "--atlas", o / "a.bin"]),
    ("main_atlas_one_thread", True, lambda i, o: [POINTS, "--threshold", "1.1", "--atlas", o / "a.bin", "--threads", 1]),
    ("main_atlas_four_threads", True, lambda i, o: [POINTS, "--threshold", "1.1", "--atlas", o / "a.bin", "--threads", 4]),
    ("main_program", True, lambda i, o: [POINTS, "--threshold", "1.4", "--program", o / "p.bin", "--representatives", o / "r.json"]),
    ("verify_program", False, lambda i, o: ["verify-program", DATA / "o3_1024.pts", i["program"]]),
    ("prove", False, lambda i, o: ["prove", i["graph"], o / "out.kpf", i["graph"], "--format", "sparse"]),
    ("index", False, lambda i, o: ["index", i["graph"], o / "out.kip", "--update", i["graph"], "--record", o / "out.rec", "--format", "sparse"]),
    ("verify_collapse", False, lambda i, o: ["verify-collapse", POINTS, i["certificate"], "--threshold", "1.4"]),
    ("cohomology", False, lambda i, o: ["cohomology", POINTS, POINTS, "--at", "1.4", "--homology-dim", "1", "--modulus", "47"]),
    ("circular", False, lambda i, o: ["circular", POINTS, i["record"], o / "out.cc", "--class", 2463, 0, "--continue-to", POINTS, "--threads", 8, "--phases", o / "phases.txt"]),
    ("collapse_portfolio", False, lambda i, o: ["collapse-portfolio", i["graph"], o / "out.por"]),
    ("interface", False, lambda i, o: ["interface", DATA / "o3_1024.pts", o / "out.kri", "--threshold", "1.8"]),
    ("bipersistence", False, lambda i, o: ["bipersistence", i["graph"], o / "out.kbp", "--format", "sparse", "--scale", 1.2, "--scale", 1.4, "--minimum-degree", 0, "--report", o / "report.json"]),
    ("bipersistence_flag_complex_one_thread", False, lambda i, o: ["bipersistence", i["circle"], o / "out.kbp", "--format", "sparse", *circle_grid(), "--threads", 1]),
    ("intervene_cohomology", False, lambda i, o: ["intervene-cohomology", i["graph"], o / "out.ci", "--format", "sparse", "--at", 1.4, "--homology-dim", 1, "--target", 0, "--modulus", 47, "--max-edits", 0]),
    ("plan_links", False, lambda i, o: ["plan-links", o / "out.ci", "--scenario", i["graph"], "--scenario", i["graph"], "--target", 0, "--target", 1, "--vertices", 4096, "--at", 1.4, "--homology-dim", 1, "--modulus", 47, "--max-edits", 0]),
    ("cover", False, lambda i, o: ["cover", o / "out.bin", *["--state", i["clique"]] * 1000, "--vertices", 60, "--broadcast-radius", 1, "--sensing-radius", 1, "--fence", "0,1,2", "--base", ",".join(map(str, range(60))), "--max-activations", 0]),
    ("cover_affine", False, lambda i, o: ["cover-affine", i["trajectory"], o / "out.bin", "--vertices", 561, "--start", 0, "--end", 1, "--broadcast-radius", 1, "--sensing-radius", 1, "--fence", "0,1,2", "--base", ",".join(map(str, range(60))), "--max-activations", 0]),
    ("synthesize", False, lambda i, o: ["synthesize", o / "out.dv", "--state", i["graph"], "--vertices", 4096, "--at", 1.4, "--homology-dim", 1, "--modulus", 47, "--max-edits", 0]),
    ("synthesize_kinetic", False, lambda i, o: ["synthesize-kinetic", i["trajectory"], o / "out.dv", "--vertices", kinetic_trajectory()[0], "--start", 0, "--end", 1, "--at", 1, "--max-edits", 0]),
    ("intervene", False, lambda i, o: ["intervene", DATA / "o3_1024.pts", i["program"], o / "out.int", "--space", i["space"][0], "--before", repr(i["space"][1])]),
    ("bipersistence_flag_complex_four_threads", False, lambda i, o: ["bipersistence", i["circle"], o / "out.kbp", "--format", "sparse", *circle_grid(), "--threads", 4]),
]


@pytest.mark.parametrize("progress, args", named(COMMANDS))
def test_every_command_ends_with_one_line_and_no_file(children, long_inputs, tmp_path, progress, args):
    child = children.start(kyven(*args(long_inputs, tmp_path)))
    _, out, err = interrupt(child, child.stderr if progress else None, 0.5)
    assert child.returncode == 130, err
    assert out == ""
    assert err.endswith("kyven: interrupted\n")
    assert "wrote" not in err
    assert list(tmp_path.iterdir()) == []


def test_ctrl_c_after_the_last_output_leaves_success(children, tmp_path):
    """The command's last write waits on a full pipe, its file already out;
    the Ctrl-C that comes then changes nothing."""
    graph, rows, output = tmp_path / "g.txt", tmp_path / "rows.txt", tmp_path / "out.cc"
    graph.write_text("0 1 1\n1 2 1\n2 3 1\n0 3 1\n")
    rows.write_text("0 1 1\n")
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    filled = 0
    try:
        while True:
            filled += os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    child = children.start(kyven("circular", graph, rows, output, "--at", "1", "--format", "sparse"), stdout=write_end)
    os.close(write_end)
    deadline = time.monotonic() + 120
    while not output.exists() and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    assert output.exists()
    time.sleep(0.2)
    child.send_signal(signal.SIGINT)
    written = b""
    with os.fdopen(read_end, "rb") as stream:
        while chunk := stream.read(65536):
            written += chunk
    err = child.stderr.read()
    child.wait(timeout=120)
    assert child.returncode == 0, err
    assert err == ""
    assert written[filled:].decode().startswith("wrote 1 circular states, 1 coordinates, and ")


# --- kinetic zigzags ---

# A clique of 60 vertices at fixed weights below the scale 1 and a star of 500
# edges that cross it one after another: 1001 nodes, each with the H1 space
# of the clique's complex, some twenty seconds in all.
def kinetic_trajectory():
    k, moving = 60, 500
    static = [(i, j, 0.5 * (i * k + j) / (k * k), 0.0) for i in range(k) for j in range(i + 1, k)]
    star = [(k, k + 1 + s, 0.6, 0.4 * (moving + 1) / (s + 1)) for s in range(moving)]
    return k + moving + 1, static + star


KINETIC_CHILD = textwrap.dedent("""
    import sys
    from kyven_tda import _core
    sys.path.insert(0, sys.argv[1])
    from test_interrupt import kinetic_trajectory

    n, edges = kinetic_trajectory()
    print("ready", flush=True)
    try:
        if sys.argv[2] == "zigzag":
            _core.kinetic_zigzag(n, edges, 0.0, 1.0, 1, 1.0)
        elif sys.argv[2] == "affine":
            _core.synthesize_affine_cohomology(n, edges, 0.0, 1.0, [], 1, 1.0, 0, 0)
        else:
            # Every sampled graph of the schedule as a state of its own.
            states = [[(u, v, a + b * t) for u, v, a, b in edges] for t in (0.0, 0.25, 0.5, 0.75, 1.0)]
            _core.synthesize_fixed_cohomology(n, states * 40, [], 2, 1.0, 0, 0)
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


@pytest.mark.parametrize("call", ["zigzag", "affine", "fixed"])
def test_kinetic_zigzag_raises_keyboard_interrupt(children, call):
    child = children.start([sys.executable, "-c", KINETIC_CHILD, os.path.dirname(__file__), call])
    ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n"
    assert err == ""


def test_kyven_kinetic_ends_with_status_130_and_no_file(children, tmp_path):
    n, edges = kinetic_trajectory()
    path = tmp_path / "trajectory.txt"
    path.write_text("".join(f"{u} {v} {a!r} {b!r}\n" for u, v, a, b in edges))
    output = tmp_path / "out.zz"
    child = children.start(kyven("kinetic", path, "--vertices", n, "--start", 0, "--end", 1, "--at", 1,
                                 "--homology-dim", 1, "--zigzag", output))
    # The event lines come before the cohomology is computed.
    first, out, err = interrupt(child, child.stdout, 1.0)
    assert first == "certified 500 isolated events and 0 persistent ties on [0, 1]\n"
    assert child.returncode == 130, err
    assert err == "kyven: interrupted\n"
    assert out.endswith(": threshold (60, 560)\n") and "H1" not in out
    assert list(tmp_path.iterdir()) == [path]


# --- point atlases ---

# Compiling the atlas of o3_4096.pts at 2.0 takes half a minute uninterrupted.
POINT_ATLAS_CHILD = textwrap.dedent("""
    import sys
    from kyven_tda import _core

    points = [[float(x) for x in line.split()] for line in open(sys.argv[1])]
    atlas = _core.compile_points_atlas(points[:64], 2.0)
    print("ready", flush=True)
    try:
        if sys.argv[2] == "compile":
            _core.compile_points_atlas(points, 2.0, threads=int(sys.argv[3]))
        else:
            atlas.update(points)
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    # The interrupted call gave its borrow back.
    print(atlas.update(points[:64])[0])
""")


@pytest.mark.parametrize("call, threads", [("compile", "1"), ("compile", "4"), ("update", "1")])
def test_point_atlas_calls_raise_keyboard_interrupt(children, call, threads):
    child = children.start([sys.executable, "-c", POINT_ATLAS_CHILD, str(POINTS), call, threads])
    ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\nreused\n"
    assert err == ""


SPARSE_ATLAS_CHILD = textwrap.dedent("""
    import sys
    from kyven_tda import _core

    triplets = [(int(i), int(j), float(d)) for i, j, d in (line.split() for line in open(sys.argv[1]))]
    print("ready", flush=True)
    try:
        _core.compile_sparse_atlas(4096, triplets, threads=int(sys.argv[2]))
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


@pytest.mark.parametrize("threads", ["1", "4"])
def test_compile_sparse_atlas_raises_keyboard_interrupt(children, long_inputs, threads):
    child = children.start([sys.executable, "-c", SPARSE_ATLAS_CHILD, str(long_inputs["graph"]), threads])
    ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n"
    assert err == ""


# --- relative interfaces ---

# The pairs of o3_1024.pts within 1.8: some seconds of certificate work.
RELATIVE_CHILD = textwrap.dedent("""
    import math, sys
    from kyven_tda import _core

    points = [[float(x) for x in line.split()] for line in open(sys.argv[1])]
    triplets = [(i, j, math.dist(points[i], points[j])) for i in range(len(points))
                for j in range(i + 1, len(points)) if math.dist(points[i], points[j]) <= 1.8]
    print("ready", flush=True)
    try:
        _core.compile_relative_interface(len(points), triplets)
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


def test_compile_relative_interface_raises_keyboard_interrupt(children):
    child = children.start([sys.executable, "-c", RELATIVE_CHILD, str(DATA / "o3_1024.pts")])
    ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n"
    assert err == ""


# --- bipersistence ---

# A noisy circle of 300 points with 60 outliers, its pairs within 0.5 on a
# grid of 12 scales and 10 minimum degrees: seconds for the module, again for
# each replay of its artifact.
BIPERSISTENCE_CHILD = textwrap.dedent("""
    import math, random, sys
    from kyven_tda import _core

    call = sys.argv[1]
    # The interrupted build needs an input that takes seconds; the others
    # build their module before they are ready, so a smaller one serves them.
    circle = 600 if call == "factory" else 300
    rng = random.Random(7)
    points = [(math.cos(2 * math.pi * k / circle) + rng.gauss(0, 0.05),
               math.sin(2 * math.pi * k / circle) + rng.gauss(0, 0.05)) for k in range(circle)]
    points += [(rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5)) for _ in range(circle // 5)]
    edges = [(i, j, math.dist(points[i], points[j])) for i in range(len(points))
             for j in range(i + 1, len(points)) if math.dist(points[i], points[j]) <= 0.5]
    grid = dict(scales=[0.15 + 0.35 * k / 11 for k in range(12)], minimum_degrees=list(range(18, -1, -2)))
    if call != "factory":
        module = _core.degree_rips_bipersistence(len(points), edges, **grid)
        loaded = _core.load_bipersistence_artifact(module.artifact)
    print("ready", flush=True)
    try:
        if call == "factory":
            _core.degree_rips_bipersistence(len(points), edges, **grid)
        elif call == "artifact":
            while True:
                module.artifact
        else:
            while True:
                loaded.verify()
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    if call == "artifact":
        # The interrupted read gave its borrow back: a recording may start.
        module.record_rectangle((0, 0), (0, 0))
        print(module.artifact_summary[4])
    elif call == "verify":
        print(loaded.summary[0])
""")


@pytest.mark.parametrize("call, after", [("factory", ""), ("artifact", "1\n"), ("verify", "360\n")])
def test_bipersistence_calls_raise_keyboard_interrupt(children, call, after):
    child = children.start([sys.executable, "-c", BIPERSISTENCE_CHILD, call])
    ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n" + after
    assert err == ""


# The circle's module: its flag complex alone takes seconds.
DEGREE_RIPS_CHILD = textwrap.dedent("""
    import json, sys
    from kyven_tda import _core

    edges = [(int(i), int(j), float(d)) for i, j, d in (line.split() for line in open(sys.argv[1]))]
    grid = json.loads(sys.argv[2])
    print("ready", flush=True)
    try:
        _core.degree_rips_bipersistence(int(sys.argv[3]), edges, **grid)
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


def test_degree_rips_bipersistence_raises_keyboard_interrupt_in_its_flag_complex(children, long_inputs):
    import json

    grid = json.dumps({"scales": CIRCLE_SCALES, "minimum_degrees": CIRCLE_DEGREES})
    child = children.start([sys.executable, "-c", DEGREE_RIPS_CHILD, str(long_inputs["circle"]), grid,
                            str(CIRCLE_POINTS)])
    ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n"
    assert err == ""


# --- an interrupt before the work ---

# A long argument converted item by item (a bytes object is read as a
# sequence of its bytes) holds the interpreter lock, so a Ctrl-C that comes
# then cannot run its handler before the conversion ends; the call raises it
# all the same instead of going on with its work (which refuses this
# artifact, so a lost interrupt shows as ValueError).
CONVERSION_CHILD = textwrap.dedent("""
    import sys
    from kyven_tda import _core

    artifact = b"KYVENATL" + bytes(40_000_000)
    calls = {
        "load_sparse_atlas": lambda: _core.load_sparse_atlas(0, [], artifact),
        "load_bipersistence_artifact": lambda: _core.load_bipersistence_artifact(artifact),
    }
    print("ready", flush=True)
    try:
        calls[sys.argv[1]]()
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    except ValueError:
        print("ValueError")
""")


@pytest.mark.parametrize("call", ["load_sparse_atlas", "load_bipersistence_artifact"])
def test_an_interrupt_during_the_arguments_conversion_is_raised(children, call):
    child = children.start([sys.executable, "-c", CONVERSION_CHILD, call])
    ready, out, err = interrupt(child, child.stdout, 0.2)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n"
    assert err == ""


# --- lifetime interventions ---

INTERVENE_CHILD = textwrap.dedent("""
    import sys
    from kyven_tda import _core
    sys.path.insert(0, sys.argv[1])
    from test_interrupt import DATA, pairs_within
    import numpy

    points = numpy.loadtxt(DATA / "o3_1024.pts")
    triplets = [(int(u), int(v), float(d)) for u, v, d in
                (line.split() for line in pairs_within(points, 1.8).splitlines())]
    program = _core.compile_sparse_program(len(points), triplets, threshold=1.8)
    space = next(k for k, s in enumerate(program.result()[1]) if s[2] is not None)
    bar = program.result()[1][space]
    print("ready", flush=True)
    try:
        program.intervene(space, (bar[1] + bar[2]) / 2, 1)
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    # The interrupted call gave its borrow back.
    print(len(program.result()[1]) > 0)
""")


def test_intervene_raises_keyboard_interrupt(children):
    child = children.start([sys.executable, "-c", INTERVENE_CHILD, os.path.dirname(__file__)])
    ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\nTrue\n"
    assert err == ""
