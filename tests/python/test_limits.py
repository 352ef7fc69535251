"""Limits judged as soon as they are known. A vertex count a computation
refuses builds nothing by it: a 13-byte file naming vertex 99999999, or
n = 10**8 with one triplet, would otherwise ask for gigabytes of rows before
the refusal. A degree-Rips grid the bipersistence module refuses is refused
before the bifiltration is built. Options that need no file are judged
before any input is read.

The memory cases run in a child whose address space is capped a few hundred
MiB above what it holds: an allocation by n fails there, so a road that
still allocates first answers with the memory gate instead of its refusal."""

import subprocess
import sys
import textwrap

import pytest

from conftest import named
from kyven_tda import _core

SQUARE = [(0, 1, 1.0), (1, 2, 1.1), (2, 3, 1.2), (0, 3, 1.3), (0, 2, 2.0), (1, 3, 2.1)]
FAR = 10**8

CAP = textwrap.dedent("""
    import resource, sys
    from kyven_tda import _core

    def capped():
        with open("/proc/self/status") as status:
            vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + 384 * 2**20, resource.RLIM_INFINITY))
""")


def capped_child(body, *args):
    """Runs body after CAP in a child; its completed process."""
    return subprocess.run([sys.executable, "-c", CAP + textwrap.dedent(body), *map(str, args)],
                          capture_output=True, text=True, timeout=300)


# --- the command line ---

def command_cases():
    return named([
        ("interface", ["interface", "{far}", "{out}", "--format", "sparse"],
         "reduction certificate: relative interface labels must be unique, ordered, and bounded"),
        ("atlas", ["{far}", "--format", "sparse", "--atlas", "{out}"],
         "atlas artifact: simplex index space overflows u64 for 100000000 points in dimension 1"),
        ("verify_atlas", ["verify-atlas", "{far}", "{artifact}", "--format", "sparse"],
         "atlas artifact: complete input graph binding does not match"),
        ("cohomology", ["cohomology", "{far}", "--at", "1", "--homology-dim", "1", "--format", "sparse"],
         "cohomology vertex count exceeds the limit 1000000"),
        ("circular", ["circular", "{far}", "{far}", "{out}", "--at", "1", "--format", "sparse"],
         "cohomology vertex count exceeds the limit 1000000"),
        ("bipersistence", ["bipersistence", "{far}", "{out}", "--format", "sparse"],
         "degree-Rips vertex count exceeds its limit"),
        ("collapse_portfolio", ["collapse-portfolio", "{far}", "{out}"],
         "collapse portfolio: vertex count exceeds the limit 10000000"),
        ("cover", ["cover", "{out}", "--state", "{far}", "--vertices", "100000000", "--broadcast-radius", "1",
                   "--sensing-radius", "1", "--fence", "0,1,2", "--max-activations", "0"],
         "coverage specification has an invalid scope, fence, or failure model"),
    ])


@pytest.mark.parametrize("words, message", command_cases())
@pytest.mark.parametrize("line, refusal", named([
    ("far_vertex", "0 99999999 1\n", None),
    # The triplets' own refusal comes first, as for a small vertex count.
    ("far_self_loop", "99999999 99999999 1\n", "triplet 0: self-distance for vertex 99999999"),
]))
def test_a_far_vertex_in_a_tiny_file_is_refused_before_its_rows(tmp_path, words, message, line, refusal):
    far = tmp_path / "far.txt"
    far.write_text(line)
    artifact = tmp_path / "square.atl"
    artifact.write_bytes(_core.compile_sparse_atlas(4, SQUARE).artifact)
    argv = ["kyven", *(w.format(far=far, out=tmp_path / "out.bin", artifact=artifact) for w in words)]
    child = capped_child("""
        capped()
        sys.exit(_core.run_cli(sys.argv[1:]))
    """, *argv)
    assert (child.returncode, child.stdout) == (1, ""), child.stderr
    assert child.stderr == f"kyven: invalid input: {refusal or message}\n"
    assert not (tmp_path / "out.bin").exists()


# --- Python ---

CALLS = {
    "compile_sparse_atlas": "_core.compile_sparse_atlas(n, triplets)",
    "compile_relative_interface": "_core.compile_relative_interface(n, triplets)",
    "load_sparse_atlas": "_core.load_sparse_atlas(n, triplets, _core.compile_sparse_atlas(4, SQUARE).artifact)",
    "evaluate": "atlas.evaluate(n, triplets)",
    "events": "atlas.events(n, triplets)",
    "update": "atlas.update(n, triplets)",
    "fixed_cohomology": "_core.fixed_cohomology(n, triplets, 1, 1.0)",
    "relate_fixed_cohomology": "_core.relate_fixed_cohomology(n, SQUARE, triplets, 1, 1.0)",
    "degree_rips_bipersistence": "_core.degree_rips_bipersistence(n, triplets)",
}


@pytest.mark.parametrize("call, expected", named([
    ("compile_sparse_atlas", "compile_sparse_atlas",
     "ValueError: atlas artifact: simplex index space overflows u64 for 100000000 points in dimension 1"),
    ("compile_relative_interface", "compile_relative_interface",
     "ValueError: reduction certificate: relative interface labels must be unique, ordered, and bounded"),
    ("load_sparse_atlas", "load_sparse_atlas",
     "ValueError: atlas artifact: complete input graph binding does not match"),
    ("evaluate", "evaluate", "ValueError: invalid input: atlas validity region ended at VertexSetChanged"),
    ("events", "events", "[('vertex_set_changed', None, None, 4.0, 100000000.0, None, None)]"),
    ("update", "update",
     "ValueError: atlas artifact: simplex index space overflows u64 for 100000000 points in dimension 1"),
    ("fixed_cohomology", "fixed_cohomology",
     "ValueError: invalid input: cohomology vertex count exceeds the limit 1000000"),
    ("relate_fixed_cohomology", "relate_fixed_cohomology",
     "ValueError: invalid input: cohomology vertex count exceeds the limit 1000000"),
    ("degree_rips_bipersistence", "degree_rips_bipersistence",
     "ValueError: invalid input: degree-Rips vertex count exceeds its limit"),
]))
@pytest.mark.parametrize("triplets, refusal", named([
    ("far_vertex", [(0, FAR - 1, 1.0)], None),
    ("far_self_loop", [(FAR - 1, FAR - 1, 1.0)], "ValueError: invalid input: triplet 0: self-distance for vertex 99999999"),
]))
def test_a_far_vertex_count_is_refused_before_its_rows(call, expected, triplets, refusal):
    child = capped_child(f"""
        SQUARE, n, triplets = {SQUARE!r}, {FAR}, {triplets!r}
        atlas = _core.compile_sparse_atlas(4, SQUARE)
        capped()
        try:
            print({CALLS[call]})
        except Exception as error:
            print(f"{{type(error).__name__}}: {{error}}")
    """)
    assert child.returncode == 0, child.stderr
    assert child.stdout == (refusal or expected) + "\n"


# --- the bipersistence grid ---

# k points of the unit square and their complete graph: one distinct weight
# per pair, so the default grid has k(k-1)/2 + 1 scales. The child draws the
# same points from the same seed.
CLOUD = textwrap.dedent("""
    import random

    def cloud(k=300, seed=5):
        rng = random.Random(seed)
        points = [(rng.random(), rng.random()) for _ in range(k)]
        edges = [(i, j, ((points[i][0] - points[j][0]) ** 2 + (points[i][1] - points[j][1]) ** 2) ** 0.5)
                 for i in range(k) for j in range(i + 1, k)]
        return points, edges
""")
exec(CLOUD)


NODES = "invalid input: bipersistence node count exceeds the limit 100000"


# The default grid of 300 points is far beyond the node limit, and its
# bifiltration alone takes gigabytes: built first, under the cap, it would
# end with the memory gate; refused as soon as the grid is known, the call
# ends at once.
def test_the_default_grid_of_a_cloud_is_refused_before_its_bifiltration():
    child = capped_child(CLOUD + textwrap.dedent("""
        edges = cloud()[1]
        capped()
        try:
            _core.degree_rips_bipersistence(300, edges)
        except ValueError as error:
            print(error)
    """))
    assert (child.returncode, child.stdout) == (0, NODES + "\n"), child.stderr


def test_the_command_refuses_the_default_grid_of_a_cloud_before_its_bifiltration(tmp_path):
    points = tmp_path / "cloud.pts"
    points.write_text("".join(f"{x!r} {y!r}\n" for x, y in cloud()[0]))
    child = capped_child("""
        capped()
        sys.exit(_core.run_cli(["kyven", "bipersistence", sys.argv[1], sys.argv[2]]))
    """, points, tmp_path / "out.kbp")
    assert (child.returncode, child.stdout, child.stderr) == (1, "", f"kyven: {NODES}\n")
    assert not (tmp_path / "out.kbp").exists()


# --- options before input ---

def run(capfd, *args):
    status = _core.run_cli(["kyven", *map(str, args)])
    out, err = capfd.readouterr()
    return status, out, err


KINETIC = ["--vertices", "3", "--start", "0", "--end", "1", "--at", "1"]


@pytest.mark.parametrize("words, message", named([
    ("interface_modulus", ["interface", "{missing}", "{out}", "--modulus", "4"],
     "reduction certificate: relative interface dimension or coefficient field is invalid"),
    ("interface_dimension", ["interface", "{missing}", "{out}", "--dim", "9"],
     "reduction certificate: relative interface dimension or coefficient field is invalid"),
    ("kinetic_modulus", ["kinetic", "{missing}", *KINETIC, "--homology-dim", "1", "--modulus", "4"],
     "cohomology modulus must be a supported prime"),
    ("kinetic_dimension", ["kinetic", "{missing}", *KINETIC, "--homology-dim", "9"],
     "cohomology dimension exceeds the limit 8"),
    ("bipersistence_modulus", ["bipersistence", "{missing}", "{out}", "--modulus", "4"],
     "cohomology modulus must be a supported prime"),
]))
def test_options_are_judged_before_any_input_is_read(capfd, tmp_path, words, message):
    argv = [w.format(missing=tmp_path / "missing.txt", out=tmp_path / "out.bin") for w in words]
    assert run(capfd, *argv) == (1, "", f"kyven: invalid input: {message}\n")
    assert list(tmp_path.iterdir()) == []
