"""compile_sparse_proof ("KYVENPF" proofs of a program through a run of
graphs) and merge_relative_interfaces (durable folds of "KYVENRI" shards in
a content-addressed store)."""

import hashlib
import os
import signal
import struct
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import named
from kyven_tda import _core

LEFT = [(0, 1, 1.0), (1, 2, 1.1), (2, 3, 1.2), (0, 3, 1.3), (0, 2, 2.0), (1, 3, 2.1)]
RIGHT = [(3, 4, 1.0), (4, 5, 1.5), (5, 6, 1.6), (3, 6, 1.7), (3, 5, 2.5), (4, 6, 2.6)]
GRAPH = LEFT + RIGHT + [(6, 7, 0.5)]
N = 8
NUDGED = [(u, v, 1.35 if (u, v) == (0, 3) else d) for u, v, d in GRAPH]
REORDERED = [(u, v, 1.05 if (u, v) == (0, 2) else d) for u, v, d in GRAPH]


def test_signatures():
    assert _core.compile_sparse_proof.__text_signature__ == (
        "(n, initial, updates, threshold=None, modulus=2, threads=1)")
    assert _core.merge_relative_interfaces.__text_signature__ == "(artifacts, store, separator=..., protected=...)"
    names = _core.__all__
    assert names[names.index("compile_sparse_proof"):][:6] == [
        "compile_sparse_proof", "compile_relative_interface", "merge_relative_interfaces",
        "verify_program_trace", "verify_intervention", "fixed_cohomology"]


def proof_refusals():
    return named([
        ("str_initial", lambda: _core.compile_sparse_proof(N, "x", []), TypeError, None),
        ("str_update", lambda: _core.compile_sparse_proof(N, GRAPH, ["x"]), TypeError, None),
        ("pair_triplet", lambda: _core.compile_sparse_proof(N, GRAPH, [[(0, 1)]]), ValueError,
         "expected tuple of length 3, but got tuple of length 2"),
        ("vertex_out_of_range", lambda: _core.compile_sparse_proof(N, GRAPH, [GRAPH, [(0, 8, 1.0)]]), ValueError,
         "invalid input: triplet 0: vertex out of range (0, 8) for n = 8"),
        ("modulus_4", lambda: _core.compile_sparse_proof(N, GRAPH, [GRAPH], modulus=4), ValueError,
         "unified proof: invalid input: "),
        ("negative_threshold", lambda: _core.compile_sparse_proof(N, GRAPH, [], threshold=-1.0), ValueError,
         "unified proof: "),
    ])


@pytest.mark.parametrize("call, error, text", proof_refusals())
def test_proof_refusals(call, error, text):
    with pytest.raises(error) as raised:
        call()
    if text is not None:
        assert str(raised.value).startswith(text)


def test_proof_of_a_run():
    alone = _core.compile_sparse_proof(N, GRAPH, [])
    run = _core.compile_sparse_proof(N, GRAPH, [NUDGED, REORDERED])
    assert alone.startswith(b"KYVENPF") and run.startswith(b"KYVENPF")
    assert len(run) > len(alone)
    for threads in (0, 8):
        assert _core.compile_sparse_proof(N, GRAPH, [NUDGED, REORDERED], threads=threads) == run
    # A compiled program's own proof is the proof of a run without updates.
    assert _core.compile_sparse_program(N, GRAPH).proof == alone


def shard(k, count):
    """Shard k of count: vertices 0 and 1 (the separator, joined by an edge
    of weight 1) and three of its own, 2 + 3k .. 4 + 3k, on a cycle with a
    chord; every shard labels all 2 + 3 * count vertices."""
    a, b, c = 2 + 3 * k, 3 + 3 * k, 4 + 3 * k
    w = 1.0 + 0.1 * (k % 5)
    edges = [(0, 1, 1.0), (1, a, w), (a, b, w + 0.2), (b, c, w + 0.3), (0, c, w + 0.4), (1, b, w + 0.9)]
    data, _, _ = _core.compile_relative_interface(2 + 3 * count, edges, protected=[0, 1])
    return data


SHARDS = [shard(k, 3) for k in range(3)]


def merged(store, shards=SHARDS):
    return _core.merge_relative_interfaces(shards, str(store), [0, 1], [0, 1])


def test_merge_and_its_repeat(tmp_path):
    manifest, certificate, identity, counts = merged(tmp_path / "store")
    assert manifest.startswith(b"KYVENDM") and certificate.startswith(b"KYVENRI")
    assert identity == hashlib.sha256(certificate).hexdigest()
    assert counts[:3] == (3, 0, 2)
    # The first fold takes the first shard and the second, the second fold
    # the composed certificate and the third.
    assert counts[3] >= len(SHARDS[0]) + len(SHARDS[1])
    object_path = tmp_path / "store" / "objects" / identity[:2] / identity[2:]
    assert object_path.read_bytes() == certificate
    again = merged(tmp_path / "store")
    assert again[:3] == (manifest, certificate, identity)
    assert again[3] == (3, 3, 0, 0)
    # Another store, the same content.
    assert merged(tmp_path / "other")[:3] == (manifest, certificate, identity)


def test_merge_of_one_shard(tmp_path):
    manifest, certificate, identity, counts = merged(tmp_path / "store", SHARDS[:1])
    assert counts == (1, 0, 0, 0)
    assert identity == hashlib.sha256(SHARDS[0]).hexdigest()


def merge_refusals():
    return named([
        ("str_artifacts", lambda d: _core.merge_relative_interfaces("KYVENRI", str(d)), TypeError, None),
        ("str_artifact", lambda d: _core.merge_relative_interfaces(["KYVENRI"], str(d)), TypeError, None),
        ("store_not_str", lambda d: _core.merge_relative_interfaces(SHARDS, 5), TypeError, None),
        ("separator_str", lambda d: _core.merge_relative_interfaces(SHARDS, str(d), "01"), TypeError, None),
        ("no_shard", lambda d: _core.merge_relative_interfaces([], str(d)), ValueError,
         "distributed interface: distributed composition requires a shard"),
        ("not_a_certificate", lambda d: _core.merge_relative_interfaces([b"KYVENXX\0" + bytes(40)], str(d)),
         ValueError, "distributed interface: reduction certificate: "),
        ("separator_unprotected", lambda d: _core.merge_relative_interfaces(SHARDS, str(d), [0, 1, 2]),
         ValueError, "distributed interface: shard does not protect every common separator vertex"),
    ])


@pytest.mark.parametrize("call, error, text", merge_refusals())
def test_merge_refusals(tmp_path, call, error, text):
    with pytest.raises(error) as raised:
        call(tmp_path / "store")
    if text is not None:
        assert str(raised.value).startswith(text)


def test_a_store_under_a_regular_file_is_refused_before_writing(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_bytes(b"kept")
    with pytest.raises(ValueError) as raised:
        merged(blocker / "store")
    assert str(raised.value).startswith("distributed interface: create store: ")
    assert blocker.read_bytes() == b"kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file"]


KILLED_CHILD = textwrap.dedent("""
    import sys
    from kyven_tda import _core
    shards = [open(path, "rb").read() for path in sys.argv[2:]]
    print("ready", flush=True)
    while True:
        _core.merge_relative_interfaces(shards, sys.argv[1], [0, 1], [0, 1])
        print("merged", flush=True)
""")


@pytest.mark.parametrize("delay", [0.0, 0.05, 0.2])
def test_a_killed_merge_runs_again_to_the_same_bytes(tmp_path, delay):
    count = 24
    shards = [shard(k, count) for k in range(count)]
    reference = merged(tmp_path / "reference", shards)
    paths = []
    for k, data in enumerate(shards):
        paths.append(tmp_path / f"shard{k}")
        paths[-1].write_bytes(data)
    store = tmp_path / "store"
    child = subprocess.Popen([sys.executable, "-c", KILLED_CHILD, str(store), *map(str, paths)],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(delay)
        child.send_signal(signal.SIGKILL)
        child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    again = merged(store, shards)
    assert again[:3] == reference[:3]
    shards_count, reused, computed, _ = again[3]
    assert shards_count == count and reused + computed in (count - 1, count)


class ProofWalk:
    """A reader of the "KYVENPF" layout (big-endian fields) that checks every
    node's stored digest against its content with hashlib."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, size):
        piece = self.data[self.at:self.at + size]
        assert len(piece) == size, "truncated"
        self.at += size
        return piece

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def columns(self, count, digest):
        for _ in range(count):
            terms = self.take(8)
            digest.update(terms)
            for _ in range(struct.unpack(">Q", terms)[0]):
                digest.update(self.take(12))

    def node(self):
        stored = self.take(32)
        counts = [self.u64() for _ in range(4)]
        digest = hashlib.sha256(b"kyven-proof-atom-v1")
        digest.update(struct.pack(">Q", counts[0]))
        vertices = [self.u64() for _ in range(counts[0])]
        digest.update(b"".join(struct.pack(">Q", v) for v in vertices))
        digest.update(struct.pack(">Q", counts[1]))
        digest.update(self.take(16 * counts[1]))
        for count in counts[2:]:
            digest.update(struct.pack(">Q", count))
            self.columns(count, digest)
        assert digest.digest() == stored, "a node's digest does not bind its content"
        return stored, vertices

    def proof(self):
        assert self.take(8) == b"KYVENPF\0"
        assert struct.unpack(">HB", self.take(3)) == (1, 1)
        modulus = struct.unpack(">I", self.take(4))[0]
        threshold = struct.unpack(">d", self.take(8))[0] if self.take(1) == b"\1" else None
        node_count, snapshot_count = self.u64(), self.u64()
        nodes = dict(self.node() for _ in range(node_count))
        snapshots = []
        for _ in range(snapshot_count):
            n, edges, atoms, bars = (self.u64() for _ in range(4))
            graph = [struct.unpack(">QQd", self.take(24)) for _ in range(edges)]
            references = [self.take(32) for _ in range(atoms)]
            diagram = [struct.unpack(">Qdd", self.take(24)) for _ in range(bars)]
            snapshots.append((n, graph, references, diagram))
        assert self.at == len(self.data)
        return modulus, threshold, nodes, snapshots


def test_a_walker_checks_every_node_digest():
    modulus, threshold, nodes, snapshots = ProofWalk(
        _core.compile_sparse_proof(N, GRAPH, [NUDGED, REORDERED], threshold=2.4, modulus=3)).proof()
    assert (modulus, threshold) == (3, 2.4)
    assert len(snapshots) == 3
    for (n, graph, references, diagram), expected in zip(snapshots, [GRAPH, NUDGED, REORDERED]):
        assert n == N
        assert sorted(graph) == sorted(expected)
        # Every reference names a stored node; each node is stored once.
        assert set(references) <= set(nodes)
        assert [tuple(bar) for bar in diagram] == _core.rips_sparse(N, expected, threshold=2.4, modulus=3)
    # The state the first move keeps shares its untouched atom with the first.
    assert set(snapshots[0][2]) & set(snapshots[1][2])
