"""synthesize_fixed_cohomology, synthesize_affine_cohomology and the two
commands that write the same "DUVEVUZU" artifact: results, refusals in their
order, the commands' bytes equal to the functions', and calls that end
cleanly out of memory."""

import hashlib
import subprocess
import sys
import textwrap

import pytest

from conftest import named
from kyven_tda import _core

# A square within the scale 1; its diagonal 0-2 sits above it at 5.
SQUARE = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (0, 3, 1.0), (0, 2, 5.0)]
HEXAGON = [(k, (k + 1) % 6, 1.0) for k in range(6)]
PATH = [(0, 1, 1.0), (1, 2, 1.0)]
# Three squares sharing vertex 0: H1 of rank 3.
THREE_SQUARES = [(a, b, 1.0) for base in (1, 4, 7)
                 for a, b in ((0, base), (base, base + 1), (base + 1, base + 2), (0, base + 2))]
# A square whose diagonal 0-2 falls through the scale 1 at time 0.5.
CLOSING_SQUARE = [(0, 1, 0.5, 0.0), (1, 2, 0.5, 0.0), (2, 3, 0.5, 0.0), (0, 3, 0.5, 0.0), (0, 2, 2.0, -2.0)]


def fixed(states, candidates, max_edits, n=10, dimension=1, scale=1.0, max_rank=0, **options):
    return _core.synthesize_fixed_cohomology(n, states, candidates, dimension, scale, max_rank,
                                             max_edits, **options)


def affine(edges, candidates, max_edits, n=4, start=0.0, end=1.0, dimension=1, scale=1.0, max_rank=0,
           **options):
    return _core.synthesize_affine_cohomology(n, edges, start, end, candidates, dimension, scale,
                                              max_rank, max_edits, **options)


def test_the_cheapest_diagonals_bring_the_rank_down():
    result = fixed([PATH, THREE_SQUARES], [(9, 7, 4), (0, 2, 1), (6, 4, 2)], 3, max_rank=1)
    artifact, status, chosen, lower, upper, calls, nodes, proof_nodes, checks, before, after = result
    assert status == "optimal"
    assert chosen == [(0, 2, 1), (4, 6, 2)]
    assert (lower, upper) == (3, 3)
    assert calls >= 1 and nodes >= 1 and proof_nodes >= 1 and checks >= 1
    assert (before, after) == ([3], [1])
    assert artifact[:11] == b"DUVEVUZU\0\1\1"
    assert artifact[-32:] == hashlib.sha256(b"kyven-synthesis-artifact-v1" + artifact[:-32]).digest()


def test_nothing_constrained_looks_at_no_candidate():
    result = fixed([PATH], [(1, 2, 5), (2, 1, 7), (3, 3, 0)], 0)
    assert result[1:] == ("optimal", [], 0, 0, 1, result[6], 1, 0, [], [])
    assert fixed([], [(1, 2, 5), (2, 1, 7)], 0)[1] == "optimal"


def test_infeasible_and_incomplete_answers():
    assert fixed([HEXAGON], [(0, 2, 1)], 1)[1:5] == ("infeasible", [], None, None)
    assert fixed([SQUARE], [(0, 2, 1)], 0)[7:9] == (1, 1)
    stopped = fixed([THREE_SQUARES], [(0, 2, 1), (4, 6, 2), (7, 9, 4)], 3, oracle_limit=1)
    assert stopped[1] == "search incomplete" and stopped[7:9] == (0, 0)


REFUSALS = [
    ("repeated_edge", dict(states=[SQUARE], candidates=[(1, 2, 5), (2, 1, 7)]), "candidates repeat an edge"),
    ("oracle_limit_zero", dict(states=[SQUARE], candidates=[], oracle_limit=0),
     "invalid input: synthesis actions, edit bound, or work limits are invalid"),
    ("node_limit_zero", dict(states=[SQUARE], candidates=[], node_limit=0),
     "invalid input: synthesis actions, edit bound, or work limits are invalid"),
    ("loop", dict(states=[SQUARE], candidates=[(3, 3, 1)]),
     "invalid input: synthesis actions, edit bound, or work limits are invalid"),
    ("endpoint_at_n", dict(states=[SQUARE], candidates=[(3, 10, 1)]),
     "invalid input: synthesis actions, edit bound, or work limits are invalid"),
    ("zero_cost", dict(states=[SQUARE], candidates=[(0, 2, 0)]),
     "invalid input: synthesis actions, edit bound, or work limits are invalid"),
    ("too_many_candidates", dict(states=[SQUARE], candidates=[(0, k, 1) for k in range(1, 16386)], n=16390),
     "invalid input: synthesis actions, edit bound, or work limits are invalid"),
    ("modulus", dict(states=[SQUARE], candidates=[], modulus=4), "invalid input: cohomology modulus must be a supported prime"),
    ("scale", dict(states=[SQUARE], candidates=[], scale=float("inf")),
     "invalid input: cohomology scale must be finite and non-negative"),
    ("vertex_cap", dict(states=[SQUARE], candidates=[], n=2000000),
     "invalid input: cohomology vertex count exceeds the limit 1000000"),
]


@pytest.mark.parametrize("arguments, message", named(REFUSALS))
def test_fixed_refusals(arguments, message):
    arguments = dict(arguments)
    states, candidates = arguments.pop("states"), arguments.pop("candidates")
    with pytest.raises(ValueError) as raised:
        fixed(states, candidates, 1, **arguments)
    assert str(raised.value) == message


def test_conversion_errors_come_before_anything_runs():
    with pytest.raises(TypeError):
        fixed("not states", [], 0)
    with pytest.raises(ValueError):
        fixed([SQUARE], [(0, 2)], 0)
    with pytest.raises(OverflowError):
        fixed([SQUARE], [(0, 2, -1)], 0)


def test_affine_answers_and_refusals():
    result = affine(CLOSING_SQUARE, [(3, 1, 2)], 1)
    assert result[1:5] == ("optimal", [(1, 3, 2)], 2, 2)
    assert all(rank == 1 for rank in result[9]) and all(rank == 0 for rank in result[10])
    dropped = affine(CLOSING_SQUARE, [(1, 2, 5), (2, 1, 9)], 0, max_rank=1)
    assert dropped[1:5] == ("optimal", [], 0, 0) and dropped[9] == []
    with pytest.raises(ValueError, match="^invalid input: kinetic edge endpoints are invalid$"):
        affine(CLOSING_SQUARE, [], 0, n=3)
    with pytest.raises(ValueError, match="^candidates repeat an edge$"):
        affine(CLOSING_SQUARE, [(1, 3, 2), (3, 1, 2)], 1)


# --- the commands write the functions' bytes ---

def write_graph(path, triplets):
    path.write_text("".join(f"{i} {j} {d!r}\n" for i, j, d in triplets))
    return path


def kyven(*args):
    return [sys.executable, "-m", "kyven_tda", *map(str, args)]


def test_synthesize_writes_the_functions_bytes(tmp_path):
    a, b = write_graph(tmp_path / "a.txt", PATH), write_graph(tmp_path / "b.txt", THREE_SQUARES)
    output = tmp_path / "out.dv"
    done = subprocess.run(kyven("synthesize", output, "--state", a, "--state", b, "--vertices", 10, "--at", 1,
                                "--homology-dim", 1, "--max-rank", 1, "--candidate", 9, 7, 4, "--candidate",
                                0, 2, 1, "--candidate", 6, 4, 2, "--max-edits", 3),
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    result = fixed([PATH, THREE_SQUARES], [(9, 7, 4), (0, 2, 1), (6, 4, 2)], 3, max_rank=1)
    assert output.read_bytes() == result[0]
    assert done.stdout == (f"certified H1 synthesis across 1 of 2 constrained states: optimal, 2 actions, "
                           f"cost bounds Some(3) to Some(3), {result[5]} producer topology calls, "
                           f"{result[8]} proof topology checks, wrote {len(result[0])} bytes\n")


def test_synthesize_kinetic_writes_the_functions_bytes(tmp_path):
    trajectory = tmp_path / "t.txt"
    trajectory.write_text("".join(f"{u} {v} {a!r} {b!r}\n" for u, v, a, b in CLOSING_SQUARE))
    output = tmp_path / "out.dv"
    done = subprocess.run(kyven("synthesize-kinetic", trajectory, output, "--vertices", 4, "--start", 0,
                                "--end", 1, "--at", 1, "--candidate", 3, 1, 2, "--max-edits", 1),
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    result = affine(CLOSING_SQUARE, [(3, 1, 2)], 1)
    assert output.read_bytes() == result[0]
    assert done.stdout.startswith(f"certified H1 all-time Rips rank plan across {len(result[9])} constrained "
                                  f"critical states: optimal, 1 actions, cost bounds Some(2) to Some(2), ")


# --- out of memory ---

LONG_CHILD = textwrap.dedent("""
    import resource, sys
    from kyven_tda import _core

    triplets = []
    for line in open(sys.argv[1]):
        i, j, d = line.split()
        triplets.append((int(i), int(j), float(d)))
    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 16 * 2**20, resource.RLIM_INFINITY))
    if sys.argv[2] == "python":
        try:
            _core.synthesize_fixed_cohomology(4096, [triplets], [], 1, 1.4, 0, 0, modulus=47)
            print("finished")
        except (MemoryError, ValueError) as error:
            print(f"{type(error).__name__}: {error}")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print("alive")
    else:
        sys.exit(_core.run_cli(["kyven", "synthesize", sys.argv[3], "--state", sys.argv[1], "--vertices",
                                "4096", "--at", "1.4", "--homology-dim", "1", "--max-edits", "0",
                                "--modulus", "47"]))
""")


@pytest.mark.parametrize("road", ["python", "command_line"])
def test_out_of_memory_ends_cleanly(long_graph, tmp_path, road):
    from test_failures import GATE, OUT_OF_MEMORY

    output = tmp_path / "out.dv"
    child = subprocess.run([sys.executable, "-c", LONG_CHILD, str(long_graph), road, str(output)],
                           capture_output=True, text=True, timeout=300)
    if road == "python":
        assert child.returncode == 0, child.stderr
        message, alive = child.stdout.splitlines(keepends=True)
        assert alive == "alive\n"
        assert message == "MemoryError: " + OUT_OF_MEMORY or (
            message.startswith("ValueError: ") and GATE.fullmatch(message[len("ValueError: "):])), message
    else:
        assert child.returncode == 1, child.stderr
        message = child.stderr[len("kyven: "):]
        assert child.stderr.startswith("kyven: ") and (message == OUT_OF_MEMORY or GATE.fullmatch(message)), \
            child.stderr
        assert not output.exists()


@pytest.fixture(scope="module")
def long_graph(tmp_path_factory):
    import numpy

    from test_interrupt import POINTS, pairs_within

    path = tmp_path_factory.mktemp("synthesis") / "graph.txt"
    path.write_text(pairs_within(numpy.loadtxt(POINTS), 1.4))
    return path
