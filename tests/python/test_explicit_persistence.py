import hashlib
import math
import random
import struct

import pytest

from kyven_tda import _core
from conftest import named, ticks_during

compile_explicit = _core.compile_explicit_persistence
INF = math.inf


def triangle(grade=2.0):
    """A hollow triangle filled at `grade`, listed from the top down."""
    return [((0, 1, 2), grade), ((1, 2), 1.0), ((0, 2), 1.0), ((0, 1), 0.5),
            ((2,), 0.0), ((1,), 0.0), ((0,), 0.0)]


def test_result_items_and_the_artifact_digest():
    data, bars, simplices, columns = compile_explicit(triangle(), max_dim=1, modulus=3)
    assert bars == [(0, 0.0, 0.5), (0, 0.0, 1.0), (0, 0.0, INF), (1, 1.0, 2.0)]
    assert simplices == [3, 3, 1]
    assert columns == [3, 1]
    assert data[:8] == b"KYVENEXP"
    assert struct.unpack(">HBQI", data[8:23]) == (1, 1, 1, 3)
    assert data[-32:] == hashlib.sha256(data[:-32]).digest()
    assert compile_explicit(triangle(), 1, 3)[0] == data


def test_vertices_only_still_get_every_list():
    data, bars, simplices, columns = compile_explicit([([4], 0.0), ([1], 0.5)])
    assert bars == [(0, 0.0, INF), (0, 0.5, INF)]
    assert simplices == [2, 0, 0]
    assert columns == [0, 0]


def test_simplices_above_the_range_are_checked_but_not_counted():
    _, bars, simplices, columns = compile_explicit(triangle(), max_dim=0)
    assert simplices == [3, 3]
    assert columns == [3]
    assert bars == [(0, 0.0, 0.5), (0, 0.0, 1.0), (0, 0.0, INF)]
    with pytest.raises(ValueError, match=r"^filtered complex: face \[1, 2\] appears after"):
        compile_explicit(triangle(0.5), max_dim=0)


def test_negative_zero_is_zero():
    _, bars, _, _ = compile_explicit([([0], -0.0)])
    assert math.copysign(1.0, bars[0][1]) == 1.0


@pytest.mark.parametrize("simplices,max_dim,modulus,error,text", named([
    ("empty_simplex", [([0], 0.0), ([], 1.0)], 1, 2, ValueError,
     "an explicit simplex cannot be empty"),
    ("negative_grade", [([0], -1e-300)], 1, 2, ValueError,
     "filtered complex: a scalar grade must be finite and non-negative"),
    ("nan_grade", [([0], math.nan)], 1, 2, ValueError,
     "filtered complex: a scalar grade must be finite and non-negative"),
    ("infinite_grade", [([0], INF)], 1, 2, ValueError,
     "filtered complex: a scalar grade must be finite and non-negative"),
    ("reversed_edge", [([0], 0.0), ([1], 0.0), ([1, 0], 1.0)], 1, 2, ValueError,
     "filtered complex: simplex [1, 0] does not have a canonical vertex key"),
    ("repeated_vertex", [([0], 0.0), ([0, 0], 1.0)], 1, 2, ValueError,
     "filtered complex: simplex [0, 0] does not have a canonical vertex key"),
    ("unknown_label_sorts_first", [([0], 0.0), ([1], 0.0), ([1, 0], 1.0), ([0, 5], 1.0)], 1, 2,
     ValueError, "filtered complex: simplex [0, 5] uses an unknown vertex label"),
    ("duplicate_vertex", [([3], 0.0), ([3], 1.0)], 1, 2, ValueError,
     "filtered complex: simplex [3] occurs more than once"),
    ("face_after_coface", [([0], 1.0), ([1], 1.0), ([0, 1], 0.5)], 1, 2, ValueError,
     "filtered complex: face [1] appears after its coface [0, 1]"),
    ("missing_faces", [([0], 0.0), ([1], 0.0), ([2], 0.0), ([0, 1], 1.0), ([0, 1, 2], 1.0)],
     1, 2, ValueError, "filtered complex: simplex [0, 1, 2] is missing the face [1, 2]"),
    ("max_dim_nine", [([0], 0.0)], 9, 2, ValueError,
     "reduction certificate: explicit complex does not cover the requested homology dimensions"),
    ("max_dim_huge", [([0], 0.0)], 2**64 - 1, 2, ValueError,
     "reduction certificate: explicit complex does not cover the requested homology dimensions"),
    ("modulus_four", [([0], 0.0)], 1, 4, ValueError,
     "reduction certificate: explicit certificate modulus must be a prime below 32768"),
    ("grade_not_number", [([0], "x")], 1, 2, TypeError, None),
    ("item_list", [[[0], 0.0]], 1, 2, TypeError, None),
    ("simplices_str", "ab", 1, 2, TypeError, None),
    ("vertices_not_integers", [([0.5], 0.0)], 1, 2, TypeError, None),
    ("item_three_long", [([0], 0.0, 1)], 1, 2, ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    ("negative_label", [([-1], 0.0)], 1, 2, OverflowError, None),
    ("negative_max_dim", [([0], 0.0)], -1, 2, OverflowError, None),
    ("modulus_too_large", [([0], 0.0)], 1, 2**32, OverflowError, None),
]))
def test_refusals(simplices, max_dim, modulus, error, text):
    with pytest.raises(error) as raised:
        compile_explicit(simplices, max_dim, modulus)
    if text is not None:
        assert str(raised.value) == text


def test_failure_order_follows_the_steps():
    # Grouping meets the simplices in input order; the first failing one wins,
    # and it comes before every complex and certificate check.
    with pytest.raises(ValueError, match="^an explicit simplex cannot be empty$"):
        compile_explicit([([], 0.0), ([0], -1.0)])
    with pytest.raises(ValueError, match="^filtered complex: a scalar grade"):
        compile_explicit([([0], -1.0), ([], 0.0)])
    with pytest.raises(ValueError, match="^filtered complex: simplex \\[1, 0\\] does not"):
        compile_explicit([([0], 0.0), ([1, 0], 0.0)], max_dim=9, modulus=4)
    with pytest.raises(ValueError, match="^reduction certificate: explicit complex does not"):
        compile_explicit([([0], 0.0)], max_dim=9, modulus=4)


@pytest.mark.parametrize("modulus", [2, 3, 32749])
def test_flag_complex_has_the_bars_of_rips_sparse(modulus):
    rng = random.Random(modulus)
    n = 9
    edges = [(i, j, float(rng.choice([0.5, 1.0, 1.5, 2.0])))
             for i in range(n) for j in range(i + 1, n) if rng.random() < 0.6]
    weight = {(i, j): d for i, j, d in edges}
    simplices = [((v,), 0.0) for v in range(n)]
    layer = [((v,), 0.0) for v in range(n)]
    for _ in range(3):
        grown = []
        for key, grade in layer:
            for h in range(key[-1] + 1, n):
                if all((u, h) in weight for u in key):
                    grown.append((key + (h,), max([grade] + [weight[(u, h)] for u in key])))
        simplices += grown
        layer = grown
    rng.shuffle(simplices)
    _, bars, _, _ = compile_explicit(simplices, max_dim=2, modulus=modulus)
    assert bars == _core.rips_sparse(n, edges, max_dim=2, modulus=modulus)


def test_another_thread_runs_during_a_call():
    n = 40
    simplices = [((v,), 0.0) for v in range(n)]
    simplices += [((i, j), float(j - i)) for i in range(n) for j in range(i + 1, n)]
    simplices += [((i, j, k), float(k - i)) for i in range(n) for j in range(i + 1, n)
                  for k in range(j + 1, n)]
    assert ticks_during(lambda: compile_explicit(simplices, max_dim=1)) > 0
