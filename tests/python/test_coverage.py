"""check_relative_coverage: the exact relative coverage check of one planar
sensor network, its conversions, its refusals in their order and its
result; Ctrl-C and exhausted memory in children."""

import math
import os
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import named
from kyven_tda import _core
from test_interrupt import children, interrupt  # noqa: F401 (a fixture)

check = _core.check_relative_coverage

TRIANGLE = [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.0)]
SQUARE = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (0, 3, 1.0)]
DIAGONAL = SQUARE + [(0, 2, 1.0)]


@pytest.mark.parametrize("args, kwargs, expected", named([
    ("one_triangle", (3, TRIANGLE, [0, 1, 2], [2, 0, 1], 1.0, 1.0), {}, (True, [(0, 1, 2, 1)], 3, 1)),
    ("square_not_covered", (4, SQUARE, [0, 1, 2, 3], [0, 1, 2, 3], 1.0, 1.0), {}, (False, [], 4, 0)),
    ("square_with_diagonal", (4, DIAGONAL, [0, 1, 2, 3], [3, 2, 1, 0], 1.0, 1.0), {"modulus": 3},
     (True, [(0, 1, 2, 1), (0, 2, 3, 1)], 5, 2)),
    ("largest_prime", (3, TRIANGLE, [0, 1, 2], [0, 1, 2], 1.0, 1.0, 32749), {}, (True, [(0, 1, 2, 1)], 3, 1)),
    ("keywords", (), {"n": 3, "triplets": TRIANGLE, "active": [0, 1, 2], "fence": (0, 1, 2),
                      "broadcast_radius": 1.0, "sensing_radius": 0.6}, (True, [(0, 1, 2, 1)], 3, 1)),
    ("inactive_centre_hole", (5, SQUARE + [(v, 4, 0.5) for v in range(4)], [0, 1, 2, 3], [0, 1, 2, 3], 1.0, 1.0),
     {}, (False, [], 4, 0)),
    ("coefficient_minus_one", (5, SQUARE + [(v, 4, 0.5) for v in range(4)], [0, 1, 2, 3, 4], [0, 1, 2, 3], 1.0,
                               1.0, 3), {}, (True, [(0, 1, 4, 1), (0, 3, 4, 2), (1, 2, 4, 1), (2, 3, 4, 1)], 8, 4)),
]))
def test_results(args, kwargs, expected):
    result = check(*args, **kwargs)
    assert result == expected
    assert type(result[0]) is bool


def test_omitted_modulus_is_two():
    args = (5, SQUARE + [(v, 4, 0.5) for v in range(4)], [0, 1, 2, 3, 4], [0, 1, 2, 3], 1.0, 1.0)
    assert check(*args) == check(*args, modulus=2)


def invalid(message):
    return ("ValueError", "invalid input: " + message)


PRIME = invalid("coverage modulus must be a supported prime")
EMPTY = invalid("coverage graph exceeds its vertex limit or is empty")
RADII = invalid("coverage radii must be finite and positive")
RULE = invalid("coverage radii violate 3 * sensing_radius^2 >= broadcast_radius^2")
FENCE_SHORT = invalid("coverage fence requires at least three vertices")
NOT_CANONICAL = invalid("coverage active vertices are not canonical")


def refusal(args):
    try:
        check(*args)
    except Exception as error:  # noqa: BLE001
        return (type(error).__name__, str(error))
    return "accepted"


@pytest.mark.parametrize("args, expected", named([
    # The graph, then the fence, then the radii, then the check's own.
    ("graph_first", (3, [(0, 3, 1.0)], [2, 1], [0, 1], math.nan, 1.0, 4),
     invalid("triplet 0: vertex out of range (0, 3) for n = 3")),
    ("bad_distance", (3, [(0, 1, -1.0)], [0, 1, 2], [0, 1, 2], 1.0, 1.0),
     ("ValueError", "invalid distance: triplet 0: distance must be finite and non-negative, got -1")),
    ("fence_before_radii", (3, TRIANGLE, [2, 1], [0, 1], math.nan, 1.0, 4), FENCE_SHORT),
    ("repeat_before_radii", (3, TRIANGLE, [2, 1], [0, 1, 0], math.nan, 1.0, 4),
     invalid("coverage fence repeats a vertex")),
    ("radii_before_modulus", (3, TRIANGLE, [2, 1], [0, 1, 2], 0.0, 1.0, 4), RADII),
    ("negative_radius", (3, TRIANGLE, [0, 1, 2], [0, 1, 2], 1.0, -1.0), RADII),
    ("infinite_radius", (3, TRIANGLE, [0, 1, 2], [0, 1, 2], math.inf, 1.0), RADII),
    ("rule_before_modulus", (3, TRIANGLE, [2, 1], [0, 1, 2], 2.0, 1.0, 4), RULE),
    ("root_of_three", (3, TRIANGLE, [0, 1, 2], [0, 1, 2], 3.0, math.sqrt(3.0)), RULE),
    ("modulus_0", (3, TRIANGLE, [2, 1], [0, 1, 2], 1.0, 1.0, 0), PRIME),
    ("modulus_1", (3, TRIANGLE, [2, 1], [0, 1, 2], 1.0, 1.0, 1), PRIME),
    ("modulus_4", (3, TRIANGLE, [2, 1], [0, 1, 2], 1.0, 1.0, 4), PRIME),
    ("modulus_32771", (3, TRIANGLE, [2, 1], [0, 1, 2], 1.0, 1.0, 32771), PRIME),
    ("modulus_before_empty", (0, [], [], [0, 1, 2], 1.0, 1.0, 4), PRIME),
    ("no_vertices", (0, [], [], [0, 1, 2], 1.0, 1.0), EMPTY),
    ("unsorted_active", (4, DIAGONAL, [2, 1, 3, 0], [0, 1, 2], 1.0, 1.0), NOT_CANONICAL),
    ("repeated_active", (4, DIAGONAL, [0, 1, 1, 2], [0, 1, 2], 1.0, 1.0), NOT_CANONICAL),
    ("active_outside", (4, DIAGONAL, [0, 1, 2, 4], [0, 1, 2], 1.0, 1.0), NOT_CANONICAL),
    ("inactive_fence", (4, DIAGONAL, [0, 1, 2], [0, 2, 3], 1.0, 1.0),
     invalid("coverage fence contains an inactive vertex")),
    ("missing_fence_edge", (4, DIAGONAL, [0, 1, 2, 3], [0, 1, 3, 2], 1.0, 1.0),
     invalid("coverage graph omits a consecutive fence edge")),
    ("closing_edge_too_long", (3, [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.5)], [0, 1, 2], [0, 1, 2], 1.0, 1.0),
     invalid("coverage graph omits a consecutive fence edge")),
    # Above the vertex limit no graph is built, yet every earlier refusal
    # keeps its place; the largest count is refused at once.
    ("far_graph", (2**32 - 1, [(0, 1, 1.0)], [0, 1, 2], [0, 1, 2], 1.0, 1.0), EMPTY),
    ("far_graph_bad_triplet", (2**32 - 1, [(1, 1, 1.0)], [0], [0, 1], math.nan, 1.0, 4),
     invalid("triplet 0: self-distance for vertex 1")),
    ("far_graph_bad_fence", (2**32 - 1, [(0, 1, 1.0)], [0], [0, 1], math.nan, 1.0, 4), FENCE_SHORT),
    ("far_graph_bad_radii", (2**32 - 1, [(0, 1, 1.0)], [0], [0, 1, 2], math.nan, 1.0, 4), RADII),
    ("far_graph_bad_modulus", (2**32 - 1, [(0, 1, 1.0)], [0], [0, 1, 2], 1.0, 1.0, 4), PRIME),
    ("just_over_the_limit", (10**6 + 1, TRIANGLE, [0, 1, 2], [0, 1, 2], 1.0, 1.0), EMPTY),
    ("beyond_the_sparse_matrix", (2**32, [], [0], [0, 1], 1.0, 1.0),
     invalid("sparse matrix holds at most 4294967295 points, got 4294967296")),
]))
def test_refusals_in_order(args, expected):
    assert refusal(args) == expected


def test_the_vertex_limit_itself_is_accepted():
    assert check(10**6, TRIANGLE, [0, 1, 2], [0, 1, 2], 1.0, 1.0) == (True, [(0, 1, 2, 1)], 3, 1)


@pytest.mark.parametrize("args, error", named([
    ("string_triplets", (3, "abc", [0], [0, 1, 2], 1.0, 1.0), TypeError),
    ("list_triplet", (3, [[0, 1, 1.0]], [0], [0, 1, 2], 1.0, 1.0), TypeError),
    ("short_triplet", (3, [(0, 1)], [0], [0, 1, 2], 1.0, 1.0), ValueError),
    ("negative_n", (-1, [], [0], [0, 1, 2], 1.0, 1.0), OverflowError),
    ("negative_active", (3, [], [-1], [0, 1, 2], 1.0, 1.0), OverflowError),
    ("string_fence", (3, [], [0], "012", 1.0, 1.0), TypeError),
    ("wide_modulus", (3, [], [0], [0, 1, 2], 1.0, 1.0, 2**32), OverflowError),
    ("string_radius", (3, [], [0], [0, 1, 2], "1", 1.0), TypeError),
    ("missing_argument", (3, [], [0], [0, 1, 2], 1.0), TypeError),
]))
def test_conversions_fail_before_any_work(args, error):
    with pytest.raises(error):
        check(*args)


def test_a_short_tuple_names_its_length():
    with pytest.raises(ValueError, match=re.escape("expected tuple of length 3, but got tuple of length 2")):
        check(3, [(0, 1)], [0], [0, 1, 2], 1.0, 1.0)


# --- children ---

# A complete bipartite graph between even and odd sensors: no triangle, but
# every edge walks two long neighbour lists that never meet: about 2.5 s on
# an idle machine, the conversion of its 2.56 million triplets the first
# half second.
BIPARTITE = textwrap.dedent("""
    import sys
    from kyven_tda import _core

    m = 1600
    triplets = [(a, b, 1.0) for a in range(2 * m) for b in range(a + 1, 2 * m) if (a + b) % 2 == 1]
""")

INTERRUPTED = BIPARTITE + textwrap.dedent("""
    print("ready", flush=True)
    try:
        _core.check_relative_coverage(2 * m, triplets, list(range(2 * m)), [0, 1, 2, 3], 1.0, 1.0)
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


def test_ctrl_c_raises_keyboard_interrupt(children):
    child = children.start([sys.executable, "-c", INTERRUPTED])
    ready, out, err = interrupt(child, child.stdout, 1.5)
    assert ready == "ready\n"
    assert out == "KeyboardInterrupt\n"
    assert child.returncode == 0, err
    assert err == ""


# A jittered grid of 2025 sensors under an address space a little above what
# the process holds: the call ends with MemoryError, or the memory gate's
# error, and the process lives on.
CAPPED = textwrap.dedent("""
    import random, resource, sys
    from kyven_tda import _core

    side = 45
    rng = random.Random(1)
    points = [(x + rng.uniform(-0.1, 0.1), y + rng.uniform(-0.1, 0.1)) for y in range(side) for x in range(side)]
    triplets = []
    for u in range(side * side):
        for v in range(u + 1, min(side * side, u + 2 * side + 3)):
            d = ((points[u][0] - points[v][0]) ** 2 + (points[u][1] - points[v][1]) ** 2) ** 0.5
            if d <= 1.8:
                triplets.append((u, v, d))
    fence = (list(range(side - 1)) + [y * side + side - 1 for y in range(side - 1)]
             + [(side - 1) * side + x for x in range(side - 1, 0, -1)] + [y * side for y in range(side - 1, 0, -1)])
    active = list(range(side * side))
    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + int(sys.argv[1]) * 2**10, resource.RLIM_INFINITY))
    try:
        result = _core.check_relative_coverage(side * side, triplets, active, fence, 1.8, 1.1)
        print("finished", result[0])
    except (MemoryError, ValueError) as error:
        print(f"{type(error).__name__}: {error}")
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print("alive")
""")

GATE = re.compile(r"ValueError: invalid input: [a-z0-9 ]+ needs \d+ bytes, "
                  r"more than the \d+ bytes of memory available")


@pytest.mark.parametrize("headroom_kib", [256, 1024])
def test_exhausted_memory_is_a_memory_error(headroom_kib):
    child = subprocess.run([sys.executable, "-c", CAPPED, str(headroom_kib)], capture_output=True, text=True,
                           timeout=300)
    assert child.returncode == 0, child.stderr
    message, alive = child.stdout.splitlines()
    assert alive == "alive"
    assert message == "MemoryError: io error: Cannot allocate memory (os error 12)" or GATE.fullmatch(message), message
