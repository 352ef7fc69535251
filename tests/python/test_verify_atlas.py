"""Atlases from the main command, checked by `kyven verify-atlas`, and
trajectories checked by `kyven verify-trajectory`."""

import re
import resource
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from conftest import DATA, named
from kyven_tda import _core
from test_cli import document_records, read_document, read_points

ROOT = Path(__file__).resolve().parents[2]
TRAJECTORIES = ROOT / "fuzz" / "corpus" / "trajectory_decode"


def run(capfd, *args):
    status = _core.run_cli(["kyven", *map(str, args)])
    out, err = capfd.readouterr()
    return status, out, err


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    graph = folder / "graph.txt"
    graph.write_text("0 1 1\n1 2 1\n2 3 1\n0 3 1\n0 2 2\n3 4 0.5\n4 5 0.5\n1 5 3\n3 5 4\n")
    rectangle = folder / "rectangle.xyz"
    rectangle.write_text("0 0\n3 0\n3 4\n0 4\n")
    return {"graph": graph, "rectangle": rectangle,
            "matrix": DATA / "random16.lower_distance_matrix", "o3": DATA / "o3_1024.pts"}


INPUTS = named([
    ("lower_distance", "matrix", []),
    ("lower_distance_threshold", "matrix", ["--threshold", "70"]),
    ("point_cloud_dense", "rectangle", []),
    ("point_cloud_threshold", "o3", ["--threshold", "1.4"]),
    ("point_cloud_infinite", "rectangle", ["--threshold", "inf"]),
    ("sparse", "graph", ["--format", "sparse"]),
    ("sparse_threshold_mod3", "graph", ["--format", "sparse", "--threshold", "3.5", "--modulus", "3"]),
])

EXTRAS = named([
    ("plain", []),
    ("collapse", ["--collapse-edges"]),
    ("representatives", ["--representatives"]),
])


@pytest.mark.parametrize("extra", EXTRAS)
@pytest.mark.parametrize("name,options", INPUTS)
def test_every_atlas_verifies_from_the_shell(capfd, tmp_path, inputs, name, options, extra):
    source = inputs[name]
    atlas = tmp_path / "atlas.bin"
    document = tmp_path / "classes.json"
    more = [document] if extra == ["--representatives"] else []
    _, plain_out, _ = run(capfd, source, *options)
    status, out, err = run(capfd, source, *options, *extra, *more, "--atlas", atlas)
    assert status == 0, err
    assert out == plain_out
    # Outputs in order: collapse statistics, class records, the atlas.
    assert err.endswith(f"persistence atlas: wrote {atlas.stat().st_size} bytes to {atlas}\n")
    if extra == ["--collapse-edges"]:
        assert err.index("collapse: kept") < err.index("persistence atlas:")
    if more:
        assert err.index("H1 representatives: wrote") < err.index("persistence atlas:")

    format_options = ["--format", "sparse"] if "sparse" in options else []
    status, out, err = run(capfd, "verify-atlas", source, atlas, *format_options)
    assert (status, err) == (0, "")
    match = re.fullmatch(r"verified persistence atlas: Z/(\d+), (\d+) bars, (\d+) H1 class spaces, "
                         r"(\d+) basis classes\n", out)
    assert match, out
    modulus = "3" if "--modulus" in options else "2"
    assert match.group(1) == modulus
    h1 = plain_out.split("persistence intervals in dim 1:\n")[1].count("[")
    assert int(match.group(4)) == h1
    if more:
        classes = len(document_records(read_document(document)))
        assert int(match.group(4)) == classes


@pytest.mark.parametrize("threshold", [[], ["--threshold", "1.4"]])
def test_points_give_the_classes_of_the_point_function(capfd, tmp_path, inputs, threshold):
    source = inputs["o3"] if threshold else inputs["rectangle"]
    document = tmp_path / "classes.json"
    status, _, err = run(capfd, source, *threshold, "--atlas", tmp_path / "a.bin",
                         "--representatives", document)
    assert status == 0, err
    keywords = {"threshold": float(threshold[1])} if threshold else {}
    _, records = _core.rips_points_classes(read_points(source), **keywords)
    assert document_records(read_document(document)) == records


def test_a_foreign_artifact_fails_before_a_missing_input(capfd, tmp_path):
    foreign = tmp_path / "foreign.bin"
    foreign.write_bytes(b"KYVENCOL" + bytes(64))
    status, out, err = run(capfd, "verify-atlas", "/nonexistent/input.txt", foreign)
    assert (status, out) == (1, "")
    assert err == "kyven: invalid input: atlas artifact: wrong magic bytes\n"


def test_a_changed_graph_or_byte_fails(capfd, tmp_path, inputs):
    atlas = tmp_path / "atlas.bin"
    status, _, err = run(capfd, inputs["graph"], "--format", "sparse", "--threshold", "3.5",
                         "--atlas", atlas)
    assert status == 0, err
    other = tmp_path / "other.txt"
    other.write_text(inputs["graph"].read_text().replace("3 5 4", "3 5 5"))
    status, out, err = run(capfd, "verify-atlas", other, atlas, "--format", "sparse")
    assert (status, out) == (1, "")
    assert err == "kyven: invalid input: atlas artifact: complete input graph binding does not match\n"
    data = bytearray(atlas.read_bytes())
    data[40] ^= 1
    atlas.write_bytes(bytes(data))
    status, out, err = run(capfd, "verify-atlas", inputs["graph"], atlas, "--format", "sparse")
    assert (status, out) == (1, "")
    assert err.startswith("kyven: invalid input: atlas artifact: ")


def test_the_artifact_byte_limit_is_read_first(capfd, tmp_path, inputs):
    atlas = tmp_path / "atlas.bin"
    assert run(capfd, inputs["graph"], "--format", "sparse", "--atlas", atlas)[0] == 0
    status, out, err = run(capfd, "verify-atlas", inputs["graph"], atlas, "--format", "sparse",
                           "--max-artifact-bytes", 100)
    assert (status, out) == (1, "")
    assert "persistence atlas" in err


def test_trajectories_replay(capfd):
    expected = {"no_steps": (0, 0), "one_reused_step": (1, 1), "reused_then_recomputed": (2, 1),
                "reused_recomputed_reused": (3, 2)}
    for name, (steps, reused) in expected.items():
        status, out, err = run(capfd, "verify-trajectory", TRAJECTORIES / name)
        assert (status, err) == (0, ""), name
        match = re.fullmatch(r"verified persistence trajectory: (\d+) steps, (\d+) reused, "
                             r"(\d+) region events\n", out)
        assert match and (int(match.group(1)), int(match.group(2))) == (steps, reused), out
        assert (int(match.group(3)) > 0) == (steps > reused)


def test_a_tampered_trajectory_fails(capfd, tmp_path):
    data = bytearray((TRAJECTORIES / "no_steps").read_bytes())
    data[0] ^= 0xFF
    path = tmp_path / "t.bin"
    path.write_bytes(bytes(data))
    status, out, err = run(capfd, "verify-trajectory", path)
    assert (status, out) == (1, "")
    assert err == "kyven: invalid input: trajectory artifact: wrong magic bytes\n"


@pytest.mark.parametrize("args,status,text", named([
    ("trajectory_without_artifact", ["verify-trajectory"], 2, "ARTIFACT"),
    ("plus_sign", ["verify-trajectory", "t.bin", "--max-artifact-bytes", "+4096"], 1,
     "persistence trajectory"),
    ("exponent", ["verify-trajectory", "t.bin", "--max-artifact-bytes", "1e9"], 2,
     "invalid digit found in string"),
    ("minus_one", ["verify-trajectory", "t.bin", "--max-artifact-bytes=-1"], 2,
     "invalid digit found in string"),
    ("two_to_the_64", ["verify-trajectory", "t.bin", "--max-artifact-bytes",
                       "18446744073709551616"], 2, "number too large to fit in target type"),
    ("largest", ["verify-trajectory", "t.bin", "--max-artifact-bytes",
                 "18446744073709551615"], 1, "persistence trajectory"),
    ("format_is_case_sensitive", ["verify-atlas", "g.txt", "a.bin", "--format", "Sparse"], 2,
     "Sparse"),
    ("trajectory_has_no_format", ["verify-trajectory", "t.bin", "--format", "sparse"], 2,
     "--format"),
    ("trajectory_has_no_threads", ["verify-trajectory", "t.bin", "--threads", "2"], 2,
     "--threads"),
    ("threads_twice", ["verify-atlas", "g.txt", "a.bin", "--threads", "1", "--threads", "2"], 2,
     "--threads"),
]))
def test_verify_options(capfd, tmp_path, monkeypatch, args, status, text):
    monkeypatch.chdir(tmp_path)
    got, out, err = run(capfd, *args)
    assert got == status, err
    assert text in err


def test_help_shows_the_tables(capfd):
    status, out, _ = run(capfd, "verify-atlas", "--help")
    assert status == 0
    assert "Verify a proof-carrying H0 and H1 atlas against its input" in out
    assert "Atlas written by --atlas" in out
    status, out, _ = run(capfd, "verify-trajectory", "--help")
    assert status == 0
    assert "Verify a self-contained persistence trajectory" in out


# The child caps its address space a little above what it holds, then asks
# for an atlas of a large input.
MEMORY_CHILD = textwrap.dedent("""
    import resource, sys
    from kyven_tda import _core

    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 2**26, resource.RLIM_INFINITY))
    sys.exit(_core.run_cli(["kyven", sys.argv[1], "--threshold", "1.4", "--atlas", sys.argv[2]]))
""")


def test_exhausted_memory_leaves_no_atlas(tmp_path):
    atlas = tmp_path / "atlas.bin"
    child = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(DATA / "o3_4096.pts"),
                            str(atlas)], capture_output=True, text=True, timeout=300)
    assert child.returncode == 1, child.stderr
    assert child.stderr.splitlines()[-1].startswith("kyven: "), child.stderr
    assert list(tmp_path.iterdir()) == []
