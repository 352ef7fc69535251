"""intervene_fixed_cohomology and the two commands that write the same
"KYVENCI" artifact: results, refusals in their order, the command's bytes
equal to the function's, and calls that end cleanly when interrupted or out
of memory."""

import hashlib
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import named
from kyven_tda import _core

# A square within the scale 1; its diagonal 0-2 sits above it at 5.
SQUARE = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (0, 3, 1.0), (0, 2, 5.0)]
HEXAGON = [(k, (k + 1) % 6, 1.0) for k in range(6)]


def intervene(scenarios, candidates, max_edits, n=6, dimension=1, scale=1.0, **options):
    return _core.intervene_fixed_cohomology(n, scenarios, candidates, dimension, scale, max_edits,
                                            **options)


def test_the_cheapest_diagonal_fills_the_square():
    result = intervene([(SQUARE, 0)], [(2, 0, 3), (3, 1, 2), (5, 4, 1)], 2)
    artifact, status, edits, lower, upper, calls, nodes, hits, blockers, before, after = result
    assert status == "optimal"
    assert edits == [(1, 3, 2)]
    assert (lower, upper) == (2, 2)
    assert 1 <= calls <= 1000000 and 1 <= nodes <= 1000000 and hits >= 0
    assert blockers == [[0, 1]]
    assert (before, after) == ([1], [0])
    assert artifact[:11] == b"KYVENCI\0\0\2\1"
    tag = b"kyven-cohomology-intervention-v2"
    assert artifact[-32:] == hashlib.sha256(tag + artifact[:-32]).digest()


def test_every_scenario_must_lose_its_class():
    result = intervene([(SQUARE, 0), (HEXAGON, 0)], [(2, 4, 1), (0, 2, 3), (1, 3, 2), (0, 4, 1)], 4)
    assert result[1:5] == ("optimal", [(0, 2, 3), (0, 4, 1), (2, 4, 1)], 5, 5)
    assert result[9:] == ([1, 1], [0, 0])


def test_infeasible_has_no_edits_no_bounds_and_unchanged_ranks():
    result = intervene([(HEXAGON, 0)], [(0, 2, 1)], 1)
    assert result[1:5] == ("infeasible", [], None, None)
    assert result[10] == result[9] == [1]


def test_a_stopped_search_is_a_result():
    result = intervene([(SQUARE, 0)], [(1, 3, 2)], 1, oracle_limit=1)
    assert result[1:6] == ("search incomplete", [], 0, None, 1)


def test_an_edge_above_the_scale_is_a_candidate_and_a_lone_reversed_one_is_reoriented():
    result = intervene([(SQUARE, 0)], [(2, 0, 7)], 1)
    assert result[2] == [(0, 2, 7)]


def test_sixty_four_scenarios_pass_the_count():
    assert intervene([(SQUARE, 0)] * 64, [], 0)[1] == "infeasible"


CHECK = "invalid input: cohomology intervention "

REFUSALS = [
    ("no_scenario", dict(scenarios=[], candidates=[], max_edits=0), CHECK + "scenario count is invalid"),
    ("sixty_five_scenarios", dict(scenarios=[(SQUARE, 0)] * 65, candidates=[], max_edits=0),
     CHECK + "scenario count is invalid"),
    ("repeated_edge", dict(scenarios=[(SQUARE, 0)], candidates=[(1, 2, 5), (2, 1, 7)], max_edits=1),
     "candidates repeat an edge"),
    ("zero_cost", dict(scenarios=[(SQUARE, 0)], candidates=[(1, 3, 0)], max_edits=1),
     CHECK + "candidate list is not canonical"),
    ("loop", dict(scenarios=[(SQUARE, 0)], candidates=[(3, 3, 1)], max_edits=1),
     CHECK + "candidate list is not canonical"),
    ("endpoint_at_n", dict(scenarios=[(SQUARE, 0)], candidates=[(3, 6, 1)], max_edits=1),
     CHECK + "candidate list is not canonical"),
    ("active_candidate", dict(scenarios=[(HEXAGON, 0), (SQUARE, 0)], candidates=[(1, 0, 1)], max_edits=1),
     CHECK + "candidate is active in a scenario"),
    ("one_edit_too_many", dict(scenarios=[(SQUARE, 0)], candidates=[(1, 3, 1)], max_edits=2),
     CHECK + "edit limit exceeds the candidate count"),
    ("oracle_limit_zero", dict(scenarios=[(SQUARE, 0)], candidates=[], max_edits=0, oracle_limit=0),
     CHECK + "search limits are invalid"),
    ("oracle_limit_above_ten_million",
     dict(scenarios=[(SQUARE, 0)], candidates=[], max_edits=0, oracle_limit=10000001),
     CHECK + "search limits are invalid"),
    ("node_limit_above_ten_million",
     dict(scenarios=[(SQUARE, 0)], candidates=[], max_edits=0, node_limit=10000001),
     CHECK + "search limits are invalid"),
    ("target_at_the_rank", dict(scenarios=[(SQUARE, 1)], candidates=[], max_edits=0),
     CHECK + "target basis is out of range"),
    ("dimension_nine", dict(scenarios=[(SQUARE, 0)], candidates=[], max_edits=0, dimension=9),
     "invalid input: cohomology dimension exceeds the limit 8"),
    ("modulus_four", dict(scenarios=[(SQUARE, 0)], candidates=[], max_edits=0, modulus=4),
     "invalid input: cohomology modulus must be a supported prime"),
    ("negative_scale", dict(scenarios=[(SQUARE, 0)], candidates=[], max_edits=0, scale=-1.0),
     CHECK + "scale must be finite and non-negative"),
    ("scale_before_the_repeat",
     dict(scenarios=[(SQUARE, 0)], candidates=[(1, 2, 5), (2, 1, 7)], max_edits=0, scale=float("nan")),
     CHECK + "scale must be finite and non-negative"),
]


@pytest.mark.parametrize("kwargs, message", named(REFUSALS))
def test_refusals(kwargs, message):
    with pytest.raises(ValueError) as raised:
        intervene(**kwargs)
    assert str(raised.value) == message


# Above a million vertices no graph is built: the triplets' own refusals,
# each scenario's scale, the repeated candidates, then the count.
HUGE = 2**31

HUGE_REFUSALS = [
    ("count_last", dict(scenarios=[([(0, 1, 1.0)], 0)], candidates=[], max_edits=0),
     CHECK + "vertex count exceeds its limit"),
    ("repeat_before_the_count",
     dict(scenarios=[([(0, 1, 1.0)], 0)], candidates=[(1, 2, 5), (2, 1, 7)], max_edits=0),
     "candidates repeat an edge"),
    ("scale_before_the_repeat",
     dict(scenarios=[([(0, 1, 1.0)], 0)], candidates=[(1, 2, 5), (2, 1, 7)], max_edits=0, scale=-1.0),
     CHECK + "scale must be finite and non-negative"),
    ("triplets_before_their_scale",
     dict(scenarios=[([(0, 1, -1.0)], 0), ([(0, 1, 1.0)], 0)], candidates=[], max_edits=0, scale=-1.0),
     None),
    ("beyond_thirty_two_bits", dict(scenarios=[([(0, 1, 1.0)], 0)], candidates=[], max_edits=0, n=2**32),
     "invalid input: sparse matrix holds at most 4294967295 points, got 4294967296"),
]


@pytest.mark.parametrize("kwargs, message", named(HUGE_REFUSALS))
def test_a_huge_vertex_count_builds_no_graph(kwargs, message):
    kwargs = {"n": HUGE, **kwargs}
    with pytest.raises(ValueError) as raised:
        intervene(**kwargs)
    if message is None:
        # The first scenario's negative distance, before its scale.
        assert "scale" not in str(raised.value) and "cohomology" not in str(raised.value)
    else:
        assert str(raised.value) == message


CONVERSIONS = [
    ("scenario_not_a_tuple", dict(scenarios=[[SQUARE, 0]]), TypeError),
    ("scenario_of_three", dict(scenarios=[(SQUARE, 0, 1)]), ValueError),
    ("candidate_of_two", dict(candidates=[(1, 3)]), ValueError),
    ("candidates_as_a_string", dict(candidates="abc"), TypeError),
    ("negative_cost", dict(candidates=[(1, 3, -1)]), OverflowError),
    ("modulus_too_wide", dict(modulus=2**32), OverflowError),
]


@pytest.mark.parametrize("kwargs, kind", named(CONVERSIONS))
def test_conversion_refusals(kwargs, kind):
    arguments = {"scenarios": [(SQUARE, 0)], "candidates": [], "max_edits": 0, **kwargs}
    with pytest.raises(kind):
        intervene(**arguments)


def kyven(*args):
    return [sys.executable, "-m", "kyven_tda", *map(str, args)]


def write_graph(path, triplets):
    path.write_text("".join(f"{i} {j} {d!r}\n" for i, j, d in triplets))
    return path


def test_intervene_cohomology_writes_the_functions_bytes(tmp_path):
    graph = write_graph(tmp_path / "square.txt", SQUARE)
    output = tmp_path / "out.ci"
    done = subprocess.run(kyven("intervene-cohomology", graph, output, "--format", "sparse", "--at", 1,
                                "--homology-dim", 1, "--target", 0, "--candidate", 2, 0, 3,
                                "--candidate", 3, 1, 2, "--max-edits", 2),
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    result = _core.intervene_fixed_cohomology(4, [(SQUARE[:4], 0)], [(0, 2, 3), (1, 3, 2)], 1, 1.0, 2)
    assert output.read_bytes() == result[0]
    assert done.stdout == (f"certified H1 intervention: optimal, 1 edits, {result[5]} oracle calls, "
                           f"cost bounds Some(2) to Some(2), wrote {len(result[0])} bytes\n")
    assert done.stderr == ""


def test_plan_links_writes_the_functions_bytes(tmp_path):
    square = write_graph(tmp_path / "square.txt", SQUARE)
    hexagon = write_graph(tmp_path / "hexagon.txt", HEXAGON)
    output = tmp_path / "plan.ci"
    candidates = [(2, 4, 1), (0, 2, 3), (1, 3, 2), (0, 4, 1)]
    words = [word for c in candidates for word in ("--candidate", *c)]
    done = subprocess.run(kyven("plan-links", output, "--scenario", square, "--scenario", hexagon,
                                "--target", 0, "--target", 0, "--vertices", 8, "--at", 1,
                                "--homology-dim", 1, "--max-edits", 4, *words),
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    result = _core.intervene_fixed_cohomology(8, [(SQUARE, 0), (HEXAGON, 0)], candidates, 1, 1.0, 4)
    assert output.read_bytes() == result[0]
    assert done.stdout == (f"certified H1 link plan across 2 scenarios: optimal, 3 links, cost bounds "
                           f"Some(5) to Some(5), {result[5]} oracle calls, wrote {len(result[0])} bytes\n")


def test_run_cli_runs_both_commands_in_process(tmp_path):
    graph = write_graph(tmp_path / "square.txt", SQUARE)
    status = _core.run_cli(["kyven", "plan-links", str(tmp_path / "p.ci"), "--scenario", str(graph),
                            "--target", "0", "--vertices", "4", "--at", "1", "--homology-dim", "1",
                            "--max-edits", "0"])
    assert status == 0
    assert (tmp_path / "p.ci").read_bytes() == intervene([(SQUARE, 0)], [], 0, n=4)[0]


# --- interrupted and out of memory ---

# The H1 space over Z/47 of o3_4096.pts: its reduction takes about a second at
# 1.4 and three at 1.7 (the space is empty, so the call then refuses its target).
LONG_CHILD_PREFIX = textwrap.dedent("""
    import resource, sys
    from kyven_tda import _core

    triplets = []
    for line in open(sys.argv[1]):
        i, j, d = line.split()
        triplets.append((int(i), int(j), float(d)))
""")

INTERRUPT_CHILD = LONG_CHILD_PREFIX + textwrap.dedent("""
    print("ready", flush=True)
    try:
        _core.intervene_fixed_cohomology(4096, [(triplets, 0)], [], 1, 1.7, 0, modulus=47)
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


def test_the_function_raises_keyboard_interrupt(longer_graph):
    from test_interrupt import Children, interrupt

    with Children() as children:
        child = children.start([sys.executable, "-c", INTERRUPT_CHILD, str(longer_graph)])
        ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n"


MEMORY_CHILD = LONG_CHILD_PREFIX + textwrap.dedent("""
    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 16 * 2**20, resource.RLIM_INFINITY))
    if sys.argv[2] == "python":
        try:
            _core.intervene_fixed_cohomology(4096, [(triplets, 0)], [], 1, 1.4, 0, modulus=47)
            print("finished")
        except (MemoryError, ValueError) as error:
            print(f"{type(error).__name__}: {error}")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print("alive")
    else:
        sys.exit(_core.run_cli(["kyven", "intervene-cohomology", sys.argv[1], sys.argv[3], "--format",
                                "sparse", "--at", "1.4", "--homology-dim", "1", "--target", "0",
                                "--max-edits", "0", "--modulus", "47"]))
""")


@pytest.mark.parametrize("road", ["python", "command_line"])
def test_out_of_memory_ends_cleanly(long_graph, tmp_path, road):
    from test_failures import assert_command_out_of_memory, assert_function_out_of_memory

    output = tmp_path / "out.ci"
    child = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(long_graph), road, str(output)],
                           capture_output=True, text=True, timeout=300)
    if road == "python":
        assert_function_out_of_memory(child)
    else:
        assert_command_out_of_memory(child)
        assert not output.exists()


def graph_within(tmp_path_factory, scale):
    import numpy

    from test_interrupt import POINTS, pairs_within

    path = tmp_path_factory.mktemp("intervention") / "graph.txt"
    path.write_text(pairs_within(numpy.loadtxt(POINTS), scale))
    return path


@pytest.fixture(scope="module")
def long_graph(tmp_path_factory):
    return graph_within(tmp_path_factory, 1.4)


# Long enough that the interrupt lands inside the call.
@pytest.fixture(scope="module")
def longer_graph(tmp_path_factory):
    return graph_within(tmp_path_factory, 1.7)
