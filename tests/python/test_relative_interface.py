"""Relative interface certificates from Python (compile_relative_interface)
and from the shell (kyven interface): the same "KYVENRI" bytes, bars and
counts either way."""

import hashlib
import math
import random
import struct
import subprocess
import sys
import textwrap

import pytest

from conftest import DATA, named, ticks_during
from kyven_tda import _core

compile_relative = _core.compile_relative_interface
INF = math.inf

TRIANGLE = [(0, 1, 1.0), (1, 2, 2.0), (0, 2, 3.0)]
HEXAGON = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (3, 4, 1.0), (4, 5, 1.0), (0, 5, 1.0)]
PREFIX = "reduction certificate: "


class Walk:
    """A reader of the "KYVENRI" layout that also keeps, apart, the bytes the
    stored digest is taken over."""

    def __init__(self, data):
        self.data = data
        self.at = 0
        self.digested = bytearray(b"kyven-relative-interface-v1")

    def take(self, size, digest):
        piece = self.data[self.at:self.at + size]
        assert len(piece) == size, "truncated"
        self.at += size
        if digest:
            self.digested += piece
        return piece

    def u64(self, digest):
        return struct.unpack(">Q", self.take(8, digest))[0]

    def u32(self, digest):
        return struct.unpack(">I", self.take(4, digest))[0]

    def cells(self, dimension, digest):
        """A cell block; its list count is not part of the digest stream."""
        assert self.u64(False) == dimension + 2
        total = 0
        for _ in range(dimension + 2):
            count = self.u64(digest)
            total += count
            for _ in range(count):
                self.take(8 * self.u64(digest), digest)  # key
                self.u64(digest)  # grade
                for _ in range(self.u64(digest)):
                    self.take(8 * self.u64(digest), digest)  # face key
                    self.u32(digest)
        return total


def parse_kyvenri(data):
    """(dimension, modulus, protected, counts, bars) of an encoding; checks its
    stored digest against the content it binds."""
    walk = Walk(data)
    assert walk.take(8, False) == b"KYVENRI\0"
    assert struct.unpack(">HB", walk.take(3, False)) == (1, 1)
    dimension = walk.u64(True)
    modulus = walk.u32(True)
    protected = [walk.u64(True) for _ in range(walk.u64(True))]
    input_cells = walk.cells(dimension, False)
    cancellations = walk.u64(False)
    for _ in range(cancellations):
        walk.take(8 * walk.u64(False), False)
        walk.take(8 * walk.u64(False), False)
        walk.u32(False)
    retained = walk.cells(dimension, True)
    assert walk.u64(False) == dimension + 1
    for _ in range(dimension + 1):
        for _ in range(walk.u64(True)):
            for _ in range(walk.u64(True)):
                walk.u64(True)
                walk.u32(True)
    bars = []
    for _ in range(walk.u64(True)):
        bar_dimension = walk.u64(True)
        birth, death = struct.unpack(">dd", walk.take(16, True))
        bars.append((bar_dimension, birth, death))
    stored = walk.take(32, False)
    assert walk.at == len(data)
    assert hashlib.sha256(bytes(walk.digested)).digest() == stored
    return dimension, modulus, protected, (input_cells, cancellations, retained), bars


def random_graph(seed, n=14, edges=40):
    rng = random.Random(seed)
    pairs = {}
    while len(pairs) < edges:
        i, j = rng.sample(range(n), 2)
        pairs.setdefault((min(i, j), max(i, j)), rng.choice([0.5, 1.0, 1.5, 2.0, rng.random() * 3]))
    return n, [(i, j, d) for (i, j), d in pairs.items()]


def test_triangle_bars_counts_and_layout():
    data, bars, counts = compile_relative(3, TRIANGLE)
    assert bars == [(0, 0.0, 1.0), (0, 0.0, 2.0), (0, 0.0, INF)]
    assert counts == (7, 1, 5)
    assert parse_kyvenri(data) == (1, 2, [], counts, bars)


def test_protected_omitted_is_empty_and_calls_repeat_exactly():
    assert compile_relative(3, TRIANGLE) == compile_relative(3, TRIANGLE, [])
    assert compile_relative(6, HEXAGON, protected=[3, 0]) == compile_relative(6, HEXAGON, [3, 0])
    data, bars, counts = compile_relative(6, HEXAGON, protected=[3, 0], max_dim=2, modulus=3)
    assert parse_kyvenri(data)[:4] == (2, 3, [0, 3], counts)


@pytest.mark.parametrize("seed", range(6))
def test_bars_are_those_of_rips_sparse(seed):
    n, triplets = random_graph(seed)
    for threshold in (None, 1.2):
        for modulus in (2, 5):
            data, bars, counts = compile_relative(n, triplets, [seed % n], max_dim=1,
                                                  threshold=threshold, modulus=modulus)
            assert bars == sorted(_core.rips_sparse(n, triplets, max_dim=1, threshold=threshold,
                                                    modulus=modulus))
            assert parse_kyvenri(data)[3:] == (counts, bars)


@pytest.mark.parametrize("args,kwargs,error,text", named([
    ("vertex_not_below_n", (3, [(0, 3, 1.0)]), {}, ValueError,
     "invalid input: triplet 0: vertex out of range (0, 3) for n = 3"),
    ("modulus_four", (3, TRIANGLE), {"modulus": 4}, ValueError,
     PREFIX + "relative interface dimension or coefficient field is invalid"),
    ("max_dim_nine", (3, TRIANGLE), {"max_dim": 9}, ValueError,
     PREFIX + "relative interface dimension or coefficient field is invalid"),
    ("max_dim_max", (3, TRIANGLE), {"max_dim": 2**64 - 1}, ValueError,
     PREFIX + "relative interface dimension or coefficient field is invalid"),
    ("duplicate_protected", (6, HEXAGON), {"protected": [5, 2, 5]}, ValueError,
     PREFIX + "protected vertex list contains a duplicate"),
    ("protected_outside", (6, HEXAGON), {"protected": [6]}, ValueError,
     PREFIX + "protected vertex is outside the interface scope"),
    ("negative_threshold", (3, TRIANGLE), {"threshold": -1.0}, ValueError,
     PREFIX + "relative interface threshold must be non-negative"),
    ("protected_str", (3, TRIANGLE), {"protected": "01"}, TypeError, None),
    ("triplets_str", (3, "012"), {}, TypeError, None),
    ("two_tuple_triplet", (3, [(0, 1)]), {}, ValueError, None),
    ("negative_protected", (3, TRIANGLE), {"protected": [-1]}, OverflowError, None),
    ("modulus_above_32_bits", (3, TRIANGLE), {"modulus": 2**32}, OverflowError, None),
]))
def test_refusals(args, kwargs, error, text):
    with pytest.raises(error) as caught:
        compile_relative(*args, **kwargs)
    if text is not None:
        assert str(caught.value) == text
    else:
        assert not str(caught.value).startswith(PREFIX)


def test_vertex_out_of_range_fails_before_the_certificate_is_judged():
    # The modulus alone would be refused by the certificate build.
    with pytest.raises(ValueError, match="vertex out of range"):
        compile_relative(3, [(0, 3, 1.0)], modulus=4)


def test_another_thread_runs_during_a_call():
    n, triplets = random_graph(7, n=40, edges=500)
    assert ticks_during(lambda: compile_relative(n, triplets, max_dim=2)) > 0


# --- kyven interface ---

def run(capfd, *args):
    status = _core.run_cli(["kyven", "interface", *map(str, args)])
    out, err = capfd.readouterr()
    return status, out, err


def sparse_file(path, triplets):
    path.write_text("".join(f"{i} {j} {d!r}\n" for i, j, d in triplets))
    return path


def test_command_publishes_the_functions_bytes(capfd, tmp_path):
    graph = sparse_file(tmp_path / "t.txt", TRIANGLE)
    data, _, (cells, cancellations, retained) = compile_relative(3, TRIANGLE)
    status, out, err = run(capfd, graph, tmp_path / "t.kri", "--format", "sparse")
    assert (status, err) == (0, "")
    assert (tmp_path / "t.kri").read_bytes() == data
    assert out == (f"wrote relative interface through dimension 1 with {cells} input cells, "
                   f"{cancellations} cancellations, {retained} retained cells, "
                   f"and {len(data)} bytes\n")


def test_command_threads_and_a_matrix_at_a_threshold(capfd, tmp_path):
    n, triplets = random_graph(3, n=10, edges=45)
    square = [[0.0] * n for _ in range(n)]
    for i, j, d in triplets:
        square[i][j] = square[j][i] = d
    matrix = tmp_path / "m.ldm"
    matrix.write_text("".join(" ".join(repr(square[i][j]) for j in range(i)) + "\n"
                              for i in range(n)))
    graph = sparse_file(tmp_path / "g.txt", [t for t in triplets if t[2] <= 1.5])
    expected = compile_relative(n, [t for t in triplets if t[2] <= 1.5], [1], threshold=1.5)[0]
    for threads in ("1", "8"):
        for source, fmt in ((matrix, "lower-distance"), (graph, "sparse")):
            output = tmp_path / f"{source.stem}{threads}.kri"
            status, _, err = run(capfd, source, output, "--format", fmt, "--threshold", "1.5",
                                 "--protect", "1", "--threads", threads)
            assert status == 0, err
            assert output.read_bytes() == expected


def test_command_duplicate_protect_is_one_line_and_no_file(capfd, tmp_path):
    graph = sparse_file(tmp_path / "h.txt", HEXAGON)
    status, out, err = run(capfd, graph, tmp_path / "h.kri", "--format", "sparse",
                           "--protect", "5", "--protect", "2", "--protect", "5")
    assert (status, out) == (1, "")
    assert err == ("kyven: invalid input: reduction certificate: protected vertex list contains "
                   "a duplicate\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["h.txt"]


@pytest.mark.parametrize("args", named([
    ("no_output", ["g.txt"]),
    ("dim_twice", ["g.txt", "o.kri", "--dim", "1", "--dim", "2"]),
    ("field_name", ["g.txt", "o.kri", "--protected", "1"]),
    ("negative_modulus", ["g.txt", "o.kri", "--modulus", "-1"]),
    ("threshold_word", ["g.txt", "o.kri", "--threshold", "x"]),
]))
def test_command_usage_errors(capfd, tmp_path, args):
    sparse_file(tmp_path / "g.txt", TRIANGLE)
    status, out, err = run(capfd, *[tmp_path / a if a.startswith(("g.", "o.")) else a
                                    for a in args])
    assert (status, out) == (2, "")
    assert err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["g.txt"]


def test_command_help(capfd):
    status, out, err = run(capfd, "--help")
    assert (status, err) == (0, "")
    assert out.startswith("Build a checked filtered chain core relative to protected vertices\n")
    assert "Check the result with: kyven-check CERTIFICATE" in out


# --- limits and interrupts, in child processes ---

OUT_OF_MEMORY = "io error: Cannot allocate memory (os error 12)"

# The pairs of o3_1024.pts within 1.8: a certificate of some seconds.
LARGE_PREFIX = textwrap.dedent("""
    import math, resource, sys
    from kyven_tda import _core

    points = [[float(x) for x in line.split()] for line in open(sys.argv[1])]
    triplets = [(i, j, math.dist(points[i], points[j])) for i in range(len(points))
                for j in range(i + 1, len(points)) if math.dist(points[i], points[j]) <= 1.8]
    with open(sys.argv[2], "w") as out:
        out.write("".join(f"{i} {j} {d!r}\\n" for i, j, d in triplets))
""")

MEMORY_CHILD = {
    "python": LARGE_PREFIX + textwrap.dedent("""
        with open("/proc/self/status") as status:
            vm = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + 16 * 2**20, resource.RLIM_INFINITY))
        try:
            _core.compile_relative_interface(len(points), triplets, max_dim=2)
        except (MemoryError, ValueError) as error:
            print(f"{type(error).__name__}: {error}")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print("alive")
    """),
    "command_line": LARGE_PREFIX + textwrap.dedent("""
        del triplets, points
        with open("/proc/self/status") as status:
            vm = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + 16 * 2**20, resource.RLIM_INFINITY))
        sys.exit(_core.run_cli(["kyven", "interface", sys.argv[2], sys.argv[3], "--format",
                                "sparse", "--dim", "2"]))
    """),
}


def memory_gate(text):
    # The gate's error as the library gives it, or as the certificate family
    # words it when one of its own structures (the flag complex) meets it.
    text = text.removeprefix("reduction certificate: ")
    return text.startswith("invalid input: ") and "bytes of memory available" in text


@pytest.mark.parametrize("road", sorted(MEMORY_CHILD))
def test_out_of_memory_ends_cleanly(road, tmp_path):
    output = tmp_path / "out.kri"
    child = subprocess.run([sys.executable, "-c", MEMORY_CHILD[road], str(DATA / "o3_1024.pts"),
                            str(tmp_path / "g.txt"), str(output)],
                           capture_output=True, text=True, timeout=300)
    if road == "python":
        assert child.returncode == 0, child.stderr
        message, alive = child.stdout.splitlines()
        assert alive == "alive"
        assert message == "MemoryError: " + OUT_OF_MEMORY or (
            message.startswith("ValueError: ") and memory_gate(message[len("ValueError: "):])), message
    else:
        assert child.returncode == 1, child.stderr
        assert child.stdout == ""
        message = child.stderr.removeprefix("kyven: ").rstrip("\n")
        assert child.stderr.startswith("kyven: ") and (
            message == OUT_OF_MEMORY or memory_gate(message)), child.stderr
        assert not output.exists()
