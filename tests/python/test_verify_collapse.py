"""Collapse certificates from the main command, checked by `kyven verify-collapse`."""

import random
import re
import struct

import pytest

from conftest import DATA, named
from kyven_tda import _core


def run(capfd, *args):
    status = _core.run_cli(["kyven", *map(str, args)])
    out, err = capfd.readouterr()
    return status, out, err


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """A small point cloud and a sparse graph with ties, written once."""
    folder = tmp_path_factory.mktemp("inputs")
    rng = random.Random(13)
    points = folder / "cloud.pts"
    points.write_text("".join(f"{rng.randint(0, 6)} {rng.randint(0, 6)}\n" for _ in range(40)))
    triplets = folder / "graph.txt"
    lines = [f"{i} {j} {rng.randint(1, 4) / 4}\n"
             for i in range(60) for j in range(i + 1, 60) if rng.random() < 0.25]
    triplets.write_text("".join(lines))
    return {"cloud": points, "graph": triplets,
            "matrix": DATA / "random16.lower_distance_matrix",
            "o3": DATA / "o3_1024.pts"}


INPUTS = named([
    ("lower_distance", "matrix", []),
    ("lower_distance_threshold", "matrix", ["--threshold", "70"]),
    ("point_cloud_dense", "cloud", []),
    ("point_cloud_threshold", "o3", ["--threshold", "1.4"]),
    ("sparse", "graph", ["--format", "sparse"]),
    ("sparse_threshold", "graph", ["--format", "sparse", "--threshold", "0.5"]),
])

SCHEDULES = named([
    ("serial", [], 1, "complete fixed point"),
    ("ordered", ["--collapse-schedule", "ordered", "--threads", "2"], 1, "complete fixed point"),
    ("rounds", ["--collapse-schedule", "rounds", "--threads", "2"], 2, "complete fixed point"),
    ("adaptive", ["--collapse-schedule", "adaptive"], 3, "complete fixed point"),
    ("adaptive_budget", ["--collapse-schedule", "adaptive", "--collapse-work-limit", "30"], 3,
     "budget-limited partial collapse"),
])


@pytest.mark.parametrize("schedule,version,completeness", SCHEDULES)
@pytest.mark.parametrize("name,options", INPUTS)
def test_every_certificate_verifies_from_the_shell(capfd, tmp_path, inputs, name, options,
                                                  schedule, version, completeness):
    source = inputs[name]
    certificate = tmp_path / "collapse.bin"
    status, _, err = run(capfd, source, *options, "--collapse-edges", *schedule,
                         "--collapse-certificate", certificate)
    assert status == 0, err
    removed = int(re.search(r"collapse: kept \d+ of \d+ edges, removed (\d+)", err).group(1))
    assert f"collapse artifact: wrote {certificate.stat().st_size} bytes to {certificate}\n" in err

    threads = ["--threads", "3"] if "--threads" not in schedule else []
    status, out, err = run(capfd, "verify-collapse", source, certificate, *options, *threads)
    assert (status, err) == (0, "")
    assert out == (f"verified collapse artifact: algorithm version {version}, {completeness}, "
                   f"{removed} removals\n")


@pytest.fixture
def made(capfd, tmp_path, inputs):
    """A lower-distance input cut at 70 and its serial certificate."""
    certificate = tmp_path / "collapse.bin"
    status, _, err = run(capfd, inputs["matrix"], "--threshold", "70", "--collapse-edges",
                         "--collapse-certificate", certificate)
    assert status == 0, err
    return inputs["matrix"], certificate


def first_segment_offset(data):
    """Where the first witness segment of the first step starts."""
    at = 17
    at += 9 if data[at] else 1                      # requested threshold
    at += 32                                        # terminal level and three counts
    at += 9 if data[at] else 1                      # work limit
    at += 8 + 64                                    # work, two digests
    steps, edges = struct.unpack_from(">QQ", data, at)
    assert steps > 0
    return at + 16 + 24 * edges + 41


def test_a_bad_step_is_one_line(capfd, tmp_path, made):
    source, certificate = made
    data = bytearray(certificate.read_bytes())
    step = first_segment_offset(data) - 41
    u, v = struct.unpack_from(">QQ", data, step)
    # The witness lies outside both bindings: the artifact still decodes.
    struct.pack_into(">Q", data, step + 49, u)
    tampered = tmp_path / "tampered.bin"
    tampered.write_bytes(bytes(data))
    status, out, err = run(capfd, "verify-collapse", source, tampered, "--threshold", "70")
    assert (status, out) == (1, "")
    assert err == (f"kyven: invalid input: certificate step 0: apex {u} is an endpoint of edge "
                   f"({u}, {v})\n")


@pytest.mark.parametrize("content,message", named([
    ("foreign", b"KYVENXYZ" + bytes(200), "collapse artifact: wrong magic bytes"),
    ("truncated", None, "collapse artifact: truncated at byte 99 while reading 32 bytes"),
]))
def test_a_bad_artifact_fails_before_the_input_is_opened(capfd, tmp_path, made, content, message):
    artifact = tmp_path / "bad.bin"
    artifact.write_bytes(content if content is not None else made[1].read_bytes()[:100])
    status, out, err = run(capfd, "verify-collapse", "/nonexistent/input.txt", artifact)
    assert (status, out) == (1, "")
    assert err == f"kyven: invalid input: {message}\n"


@pytest.mark.parametrize("options,message", named([
    ("negative_threshold", ["--threshold=-1"],
     "invalid input: certificate: requested threshold -1 is negative"),
    ("nan_threshold", ["--threshold", "NaN"], "invalid input: certificate: requested threshold is NaN"),
    ("other_threshold", ["--threshold", "60"],
     "invalid input: certificate: input graph does not match the artifact binding"),
    ("no_threshold", [], "invalid input: certificate: input graph does not match the artifact binding"),
]))
def test_another_input_setting_fails(capfd, made, options, message):
    source, certificate = made
    status, out, err = run(capfd, "verify-collapse", source, certificate, *options)
    assert (status, out) == (1, "")
    assert err == f"kyven: {message}\n"


def test_sparse_input_is_never_inferred(capfd, tmp_path, inputs):
    certificate = tmp_path / "collapse.bin"
    status, _, err = run(capfd, inputs["graph"], "--format", "sparse", "--collapse-edges",
                         "--collapse-certificate", certificate)
    assert status == 0, err
    # Read as a lower-distance matrix, the triplets fail.
    status, out, err = run(capfd, "verify-collapse", inputs["graph"], certificate)
    assert (status, out) == (1, "")
    assert err.startswith("kyven: ") and err.count("\n") == 1


def test_artifact_byte_limit(capfd, made):
    source, certificate = made
    size = certificate.stat().st_size
    status, out, err = run(capfd, "verify-collapse", source, certificate, "--threshold", "70",
                           "--max-artifact-bytes", size - 1)
    assert (status, out) == (1, "")
    assert err == (f"kyven: invalid input: collapse artifact has {size} bytes, above the limit "
                   f"{size - 1}\n")
    status, _, err = run(capfd, "verify-collapse", source, certificate, "--threshold", "70",
                         "--max-artifact-bytes", size)
    assert (status, err) == (0, "")


def test_help_and_usage(capfd):
    status, out, err = run(capfd, "verify-collapse", "--help")
    assert (status, err) == (0, "")
    assert "Verify a collapse artifact against its input" in out
    assert "kyven verify-collapse" in out
    assert "Collapse artifact written by --collapse-certificate" in out
    status, out, err = run(capfd, "verify-collapse", "only-input.txt")
    assert (status, out) == (2, "")
    assert "kyven verify-collapse" in err
