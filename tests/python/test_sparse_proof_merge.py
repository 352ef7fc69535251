"""compile_sparse_proof ("KYVENPF" proofs of a program through a run of
graphs) and merge_relative_interfaces (durable folds of "KYVENRI" shards in
a content-addressed store)."""

import hashlib
import os
import signal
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
    assert names[names.index("compile_sparse_proof"):][:5] == [
        "compile_sparse_proof", "compile_relative_interface", "merge_relative_interfaces",
        "verify_program_trace", "fixed_cohomology"]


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
