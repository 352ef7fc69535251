"""synthesize_finite_coverage, synthesize_geometric_coverage and
synthesize_affine_coverage: their results, their refusals in order, their
conversions, the bytes the command line writes for the same problem, and
Ctrl-C and exhausted memory in children."""

import math
import struct
import subprocess
import sys
import textwrap

import pytest

from conftest import named
from kyven_tda import _core
from test_interrupt import children, interrupt, kinetic_trajectory  # noqa: F401 (a fixture)

finite = _core.synthesize_finite_coverage
geometric = _core.synthesize_geometric_coverage
affine = _core.synthesize_affine_coverage

# A square of side 2 around sensor 4 at its centre: within radius 2 the
# sides and the spokes. With 4 on, the spoke triangles fill the square.
ROOT2 = math.sqrt(2.0)
SQUARE = [(0, 1, 2.0), (1, 2, 2.0), (2, 3, 2.0), (0, 3, 2.0), (0, 4, ROOT2), (1, 4, ROOT2),
          (2, 4, ROOT2), (3, 4, ROOT2), (0, 2, 2 * ROOT2), (1, 3, 2 * ROOT2)]
POINTS = [(0.0, 0.0), (2.0, 0.0), (2.0, 2.0), (0.0, 2.0), (1.0, 1.0)]
FENCE = [0, 1, 2, 3]

# The same square with every weight still, the diagonal 0-2 shrinking into
# reach at t = 1.
TRAJECTORY = [(u, v, d, 0.0) for u, v, d in SQUARE[:8]] + [(0, 2, 3.0, -1.0)]


def plan(states=1, candidates=((4, 3, None),), base=(), failable=(), budget=0, cap=1, fence=FENCE,
         **options):
    """The finite function's arguments after n and the states."""
    return dict(fence=list(fence), base=list(base), failable=list(failable), candidates=list(candidates),
                broadcast_radius=2.0, sensing_radius=2.0, failure_budget=budget,
                max_activations=cap, **options)


def run_finite(states=1, **kwargs):
    return finite(5, [SQUARE] * states, **plan(**kwargs))


# --- results ---

@pytest.mark.parametrize("kwargs, status, chosen, bounds, states", named([
    ("centre_switched_on", {}, "optimal", [(4, 3, [0])], (3, 3), 1),
    ("none_means_every_state", {"states": 3}, "optimal", [(4, 3, [0, 1, 2])], (3, 3), 3),
    ("given_states_sorted_without_repeats", {"states": 3, "candidates": [(4, 3, [2, 0, 2, 1])]},
     "optimal", [(4, 3, [0, 1, 2])], (3, 3), 3),
    ("base_alone_covers", {"base": [4, 1, 4], "candidates": []}, "optimal", [], (0, 0), 1),
    ("nothing_to_switch_on", {"candidates": []}, "infeasible", [], (None, None), 1),
    ("a_state_without_support", {"states": 2, "candidates": [(4, 3, [1])]}, "infeasible", [],
     (None, None), 2),
]))
def test_finite_results(kwargs, status, chosen, bounds, states):
    result = run_finite(**kwargs)
    assert len(result) == 12
    assert result[0][:8] == b"DURIZERI"
    assert result[1] == status
    assert result[2] == chosen
    assert (result[3], result[4]) == bounds
    assert result[11] == states
    assert all(type(result[k]) is int for k in (5, 6, 7, 8, 9))


def test_the_plan_evaluation_counts_one_check_per_state_and_failure_set():
    result = run_finite(states=2, failable=[4], budget=0)
    # One check per state; the witness is the four spoke triangles.
    assert result[9] == 2
    assert result[10] == 4


def test_a_search_limit_is_no_failure():
    # Three candidates the oracle must try, one call allowed.
    centre_less = [t for t in SQUARE if 4 not in t[:2]] + [(0, 5, ROOT2), (1, 5, ROOT2), (2, 5, ROOT2),
                                                            (3, 5, ROOT2)]
    result = finite(6, [centre_less], **plan(candidates=[(5, 2, None), (4, 1, None)], cap=2,
                                             oracle_limit=1))
    assert result[1] == "search incomplete"


def durizeri_of(kyvengeo):
    """The nested artifact: after the magic, version, codec, state count and
    point lists, a length and the bytes."""
    at = 8 + 2 + 1
    (states,) = struct.unpack_from(">Q", kyvengeo, at)
    at += 8
    points = []
    for _ in range(states):
        (count,) = struct.unpack_from(">Q", kyvengeo, at)
        at += 8
        points.append([struct.unpack_from(">dd", kyvengeo, at + 16 * k) for k in range(count)])
        at += 16 * count
    (length,) = struct.unpack_from(">Q", kyvengeo, at)
    at += 8
    assert len(kyvengeo) == at + length + 32
    return points, kyvengeo[at:at + length]


def test_geometric_binds_the_finite_artifact():
    bound = geometric(5, [SQUARE], [POINTS], **plan())
    alone = run_finite()
    assert bound[0][:8] == b"KYVENGEO"
    assert bound[1:] == alone[1:]
    points, nested = durizeri_of(bound[0])
    assert points == [POINTS]
    assert nested == alone[0]


def test_a_negative_zero_is_written_as_zero():
    turned = [(-0.0, 0.0), (2.0, -0.0)] + POINTS[2:]
    points, _ = durizeri_of(geometric(5, [SQUARE], [turned], **plan())[0])
    assert all(struct.pack(">d", c) != struct.pack(">d", -0.0) for point in points[0] for c in point)


def test_affine_states_are_the_critical_graphs():
    result = affine(5, TRAJECTORY, 0.0, 2.0, **plan(base=[4], candidates=[]))
    assert result[1] == "optimal"
    assert result[11] > 1
    assert result[0][:8] == b"DURIZERI"


# --- the command line writes the same bytes ---

def test_the_commands_write_the_functions_bytes(tmp_path):
    state = tmp_path / "state.txt"
    state.write_text("".join(f"{i} {j} {d!r}\n" for i, j, d in SQUARE))
    points = tmp_path / "points.txt"
    points.write_text("".join(f"{x!r} {y!r}\n" for x, y in POINTS))
    trajectory = tmp_path / "t.txt"
    trajectory.write_text("".join(f"{u} {v} {a!r} {b!r}\n" for u, v, a, b in TRAJECTORY))
    common = ["--vertices", 5, "--broadcast-radius", 2, "--sensing-radius", 2, "--fence", "0,1,2,3",
              "--max-activations", 1, "--candidate", 4, 3, "all"]
    a, b, c = tmp_path / "a", tmp_path / "b", tmp_path / "c"
    cases = [
        (a, ["cover", a, "--state", state, *common], run_finite()[0]),
        (b, ["cover", b, "--state", state, "--coordinates", points, *common],
         geometric(5, [SQUARE], [POINTS], **plan())[0]),
        (c, ["cover-affine", trajectory, c, "--start", 0, "--end", 2, *common],
         affine(5, TRAJECTORY, 0.0, 2.0, **plan())[0]),
    ]
    for output, words, expected in cases:
        assert _core.run_cli(["kyven", *map(str, words)]) == 0
        assert output.read_bytes() == expected


# --- refusals ---

def invalid(message):
    return ("ValueError", "invalid input: " + message)


RADII = invalid("coverage radii must be finite and positive")
FENCE_SHORT = invalid("coverage fence requires at least three vertices")
STATE = invalid("coverage state has an invalid radius or base vertex")
SCOPE = invalid("coverage specification has an invalid scope, fence, or failure model")
ACTIONS = invalid("coverage actions exceed their limit or are not canonical activations")
REPEAT = ("ValueError", "coverage candidates repeat a sensor vertex")
OUTSIDE = invalid("coverage geometry: geometry places a sensor outside the fence polygon")


def refusal(call):
    try:
        call()
    except Exception as error:  # noqa: BLE001
        return (type(error).__name__, str(error))
    return "accepted"


def with_plan(n=5, states=None, **changes):
    arguments = plan()
    arguments.update(changes)
    return lambda: finite(n, [SQUARE] if states is None else states, **arguments)


@pytest.mark.parametrize("call, expected", named([
    ("radii_before_the_fence", with_plan(fence=[0, 1], sensing_radius=math.inf), RADII),
    ("radii_rule", with_plan(sensing_radius=1.1),
     invalid("coverage radii violate 3 * sensing_radius^2 >= broadcast_radius^2")),
    ("fence_before_the_graphs", with_plan(fence=[0, 1], states=[[(0, 9, 1.0)]]), FENCE_SHORT),
    ("graph_before_its_state", with_plan(base=[7], states=[[(0, 9, 1.0)]]),
     invalid("triplet 0: vertex out of range (0, 9) for n = 5")),
    ("bad_distance", with_plan(states=[[(0, 1, -1.0)]]),
     ("ValueError", "invalid distance: triplet 0: distance must be finite and non-negative, got -1")),
    ("base_above_n", with_plan(base=[7]), STATE),
    ("no_states", with_plan(states=[]), SCOPE),
    ("budget_above_the_failables", with_plan(failable=[4, 4], failure_budget=2), SCOPE),
    ("failable_fence", with_plan(failable=[0], failure_budget=0), SCOPE),
    ("failable_above_n", with_plan(failable=[5]), SCOPE),
    ("repeat_before_the_action_checks", with_plan(candidates=[(9, 0, []), (9, 1, None)]), REPEAT),
    ("cost_zero", with_plan(candidates=[(4, 0, None)]), ACTIONS),
    ("empty_state_list", with_plan(candidates=[(4, 1, [])]), ACTIONS),
    ("state_beyond_the_states", with_plan(candidates=[(4, 1, [1])]), ACTIONS),
    ("candidate_above_n", with_plan(candidates=[(5, 1, None)]), ACTIONS),
    ("oracle_limit_zero", with_plan(oracle_limit=0),
     invalid("coverage synthesis search limits must be positive")),
    ("node_limit_zero", with_plan(node_limit=0),
     invalid("coverage synthesis search limits must be positive")),
    ("modulus_four", with_plan(modulus=4), invalid("coverage modulus must be a supported prime")),
    # A far vertex count builds no graph: each state still gets its own
    # refusals, then the instance refuses the count.
    ("far_count", with_plan(n=2**32 - 1), SCOPE),
    ("far_count_bad_triplet", with_plan(n=2**32 - 1, states=[SQUARE, [(1, 1, 1.0)]]),
     invalid("triplet 0: self-distance for vertex 1")),
    ("far_count_bad_base", with_plan(n=2**32 - 1, base=[2**32]), STATE),
    ("just_over_the_cap", with_plan(n=10**6 + 1), SCOPE),
    ("beyond_the_sparse_matrix", with_plan(n=2**32),
     invalid("sparse matrix holds at most 4294967295 points, got 4294967296")),
    # The geometric function: the candidates before the coordinates, then
    # their finiteness, then the geometry.
    ("repeat_before_the_coordinates",
     lambda: geometric(5, [SQUARE], [[(math.nan, 0.0)]], **plan(candidates=[(4, 1, None)] * 2)), REPEAT),
    ("coordinates_finite", lambda: geometric(5, [SQUARE], [[(math.inf, 0.0)]], **plan()),
     invalid("coverage geometry: planar coordinates must be finite")),
    ("coordinates_per_state", lambda: geometric(5, [SQUARE], [POINTS, POINTS], **plan()),
     invalid("coverage geometry: geometry state or vertex count is empty, mismatched, or over its limit")),
    ("sensor_outside", lambda: geometric(5, [SQUARE], [POINTS[:4] + [(1.0, 3.0)]], **plan()), OUTSIDE),
    ("geometry_before_the_search", lambda: geometric(5, [SQUARE], [POINTS[:4] + [(1.0, 3.0)]],
                                                     **plan(oracle_limit=0)), OUTSIDE),
    # The affine function: the schedule first.
    ("schedule_first", lambda: affine(5, TRAJECTORY, 1.0, 1.0, **plan(fence=[0, 1])),
     invalid("kinetic times must be finite with start below end")),
    ("affine_endpoint", lambda: affine(4, TRAJECTORY, 0.0, 2.0, **plan()),
     invalid("kinetic edge endpoints are invalid")),
    ("affine_fence", lambda: affine(5, TRAJECTORY, 0.0, 2.0, **plan(fence=[0, 1])), FENCE_SHORT),
    ("affine_repeat", lambda: affine(5, TRAJECTORY, 0.0, 2.0, **plan(candidates=[(4, 1, None)] * 2)), REPEAT),
]))
def test_refusals_in_order(call, expected):
    assert refusal(call) == expected


@pytest.mark.parametrize("call, error", named([
    ("string_states", lambda: finite(5, "abc", **plan()), TypeError),
    ("list_triplet", lambda: finite(5, [[[0, 1, 1.0]]], **plan()), TypeError),
    ("short_triplet", lambda: finite(5, [[(0, 1)]], **plan()), ValueError),
    ("negative_n", lambda: finite(-1, [SQUARE], **plan()), OverflowError),
    ("list_candidate", lambda: finite(5, [SQUARE], **plan(candidates=[[4, 3, None]])), TypeError),
    ("short_candidate", lambda: finite(5, [SQUARE], **plan(candidates=[(4, 3)])), ValueError),
    ("negative_cost", lambda: finite(5, [SQUARE], **plan(candidates=[(4, -3, None)])), OverflowError),
    ("string_candidate_states", lambda: finite(5, [SQUARE], **plan(candidates=[(4, 3, "01")])), TypeError),
    ("wide_modulus", lambda: finite(5, [SQUARE], **plan(modulus=2**32)), OverflowError),
    ("list_point", lambda: geometric(5, [SQUARE], [[[0.0, 0.0]]], **plan()), TypeError),
    ("short_edge", lambda: affine(5, [(0, 1, 1.0)], 0.0, 1.0, **plan()), ValueError),
    ("missing_argument", lambda: finite(5, [SQUARE]), TypeError),
]))
def test_conversions_fail_before_any_work(call, error):
    with pytest.raises(error):
        call()


def test_keywords_and_defaults():
    assert finite(n=5, states=[SQUARE], **plan()) == finite(5, [SQUARE], **plan(), modulus=2,
                                                           oracle_limit=2000000, node_limit=2000000)


# --- children ---

# Past the action cap the library refuses the candidates' number; writing
# every state of every candidate first would take two gigabytes.
BEYOND_THE_CAP = textwrap.dedent("""
    import math, resource
    from kyven_tda import _core

    r = math.sqrt(2.0)
    square = [(0, 1, 2.0), (1, 2, 2.0), (2, 3, 2.0), (0, 3, 2.0)]
    candidates = [(10 + v, 1, None) for v in range(65537)]
    states = [square] * 4096
    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 512 * 2**20, resource.RLIM_INFINITY))
    try:
        _core.synthesize_finite_coverage(70000, states, [0, 1, 2, 3], [], [], candidates, 2.0, 2.0, 0, 1)
    except (MemoryError, ValueError) as error:
        print(f"{type(error).__name__}: {error}")
""")


def test_candidates_beyond_the_cap_are_refused_without_their_lists():
    done = subprocess.run([sys.executable, "-c", BEYOND_THE_CAP], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ("ValueError: invalid input: coverage actions exceed their limit or are not "
                           "canonical activations\n")


def long_coverage():
    """The kinetic trajectory of test_interrupt with its clique of 60 always
    on: its boundary check is the slow part, in each of the ~1000 critical
    graphs of the star crossing it one edge after another."""
    n, edges = kinetic_trajectory()
    return n, edges, list(range(60))


INTERRUPTED = textwrap.dedent("""
    import sys
    from kyven_tda import _core
    sys.path.insert(0, sys.argv[1])
    from test_coverage_synthesis import long_coverage

    n, edges, base = long_coverage()
    print("ready", flush=True)
    try:
        _core.synthesize_affine_coverage(n, edges, 0.0, 1.0, [0, 1, 2], base, [], [], 1.0, 1.0, 0, 0)
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


def test_ctrl_c_raises_keyboard_interrupt(children):
    import os

    child = children.start([sys.executable, "-c", INTERRUPTED, os.path.dirname(__file__)])
    ready, out, err = interrupt(child, child.stdout, 1.5)
    assert ready == "ready\n"
    assert out == "KeyboardInterrupt\n"
    assert child.returncode == 0, err
    assert err == ""


# The long problem under an address space a little above what the process
# holds: the call ends with MemoryError or the memory gate's error, and the
# command with status 1, one line and no file.
CAPPED = textwrap.dedent("""
    import os, resource, sys
    from kyven_tda import _core
    sys.path.insert(0, sys.argv[1])
    from test_coverage_synthesis import long_coverage

    n, edges, base = long_coverage()
    path = os.path.join(sys.argv[2], "t.txt")
    with open(path, "w") as out:
        out.writelines(f"{u} {v} {a!r} {b!r}\\n" for u, v, a, b in edges)
    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 24 * 2**20, resource.RLIM_INFINITY))
    try:
        _core.synthesize_affine_coverage(n, edges, 0.0, 1.0, [0, 1, 2], base, [], [], 1.0, 1.0, 0, 0)
        print("finished")
    except (MemoryError, ValueError) as error:
        print(type(error).__name__)
    status = _core.run_cli(["kyven", "cover-affine", path, os.path.join(sys.argv[2], "out.bin"),
                            "--vertices", str(n), "--start", "0", "--end", "1", "--broadcast-radius", "1",
                            "--sensing-radius", "1", "--fence", "0,1,2", "--base", ",".join(map(str, base)),
                            "--max-activations", "0"])
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(status, sorted(os.listdir(sys.argv[2])))
""")


def test_exhausted_memory_is_an_error_and_no_file(tmp_path):
    import os

    done = subprocess.run([sys.executable, "-c", CAPPED, os.path.dirname(__file__), str(tmp_path)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] in ("MemoryError", "ValueError")
    assert lines[1] == "1 ['t.txt']"
    assert done.stderr.startswith("kyven: ") and done.stderr.count("\n") == 1
