"""`kyven merge-interfaces` killed at any moment: the store keeps what it
published, and the same command run again ends with the outputs of a run
that was never stopped."""

import signal
import subprocess
import sys
import time

import pytest

from conftest import DATA


def kyven(*args, **kwargs):
    return subprocess.run([sys.executable, "-m", "kyven_tda", *map(str, args)],
                          capture_output=True, text=True, timeout=300, **kwargs)


@pytest.fixture(scope="module")
def shards(tmp_path_factory):
    """Three interface certificates of o3_1024.pts's pairs within 1.7, each
    on vertex 0 and a third of the others, vertex 0 protected: together
    about a second of folding."""
    import numpy

    directory = tmp_path_factory.mktemp("shards")
    points = numpy.loadtxt(DATA / "o3_1024.pts")
    made = []
    for k in range(3):
        vertices = numpy.array([0] + list(range(1 + 341 * k, 1 + 341 * (k + 1))))
        lines = []
        for a, u in enumerate(vertices):
            d = numpy.sqrt(((points[vertices[a + 1:]] - points[u]) ** 2).sum(axis=1))
            lines += [f"{u} {vertices[a + 1 + b]} {float(d[b])!r}\n" for b in numpy.nonzero(d <= 1.7)[0]]
        graph = directory / f"g{k}.txt"
        graph.write_text("".join(lines))
        shard = directory / f"s{k}.kri"
        done = kyven("interface", graph, shard, "--format", "sparse", "--protect", 0)
        assert done.returncode == 0, done.stderr
        made.append(shard)
    return made


def merge_words(store, out, shards):
    return ["merge-interfaces", store, out / "m.kdm", out / "r.kri", *shards,
            "--separator", 0, "--protect", 0]


@pytest.mark.parametrize("delay", [0.2, 0.4, 0.6, 0.8])
def test_a_killed_merge_run_again_gives_the_same_outputs(tmp_path, shards, delay):
    clean = tmp_path / "clean"
    clean.mkdir()
    done = kyven(*merge_words(tmp_path / "clean-store", clean, shards))
    assert done.returncode == 0, done.stderr
    assert "0 reused folds, 2 computed folds" in done.stdout

    out = tmp_path / "out"
    out.mkdir()
    words = merge_words(tmp_path / "store", out, shards)
    child = subprocess.Popen([sys.executable, "-m", "kyven_tda", *map(str, words)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    child.send_signal(signal.SIGKILL)
    child.wait(timeout=60)
    again = kyven(*words)
    assert again.returncode == 0, again.stderr
    assert again.stderr == ""
    assert again.stdout.split(" with ")[0] == done.stdout.split(" with ")[0]
    for name in ("m.kdm", "r.kri"):
        assert (out / name).read_bytes() == (clean / name).read_bytes(), name
