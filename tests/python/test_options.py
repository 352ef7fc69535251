"""Run options: texts, combinations and the order of their checks."""

import pytest

from kyven_tda import _core

TRIANGLE = [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.0)]

FACTORIZATION = "factorization must be auto, off, or force, not {}"
SCHEDULE = "collapse_schedule must be serial, ordered, rounds, or adaptive, not {}"
NEEDS_COLLAPSE = "collapse settings require collapse_edges=True"
NEEDS_ADAPTIVE = "collapse_objective and collapse_work_limit require collapse_schedule='adaptive'"
OBJECTIVE = "collapse_objective must be h1 or h2, not {}"

OPTION_MESSAGES = (FACTORIZATION.format(""), SCHEDULE.format(""), NEEDS_COLLAPSE,
                   NEEDS_ADAPTIVE, OBJECTIVE.format(""))

REFUSED = [
    ({"factorization": "Off"}, FACTORIZATION.format("Off")),
    ({"factorization": " off"}, FACTORIZATION.format(" off")),
    ({"factorization": "of"}, FACTORIZATION.format("of")),
    ({"factorization": ""}, FACTORIZATION.format("")),
    ({"factorization": "bad", "collapse_schedule": "bad"}, FACTORIZATION.format("bad")),
    ({"collapse_schedule": "Serial"}, SCHEDULE.format("Serial")),
    ({"collapse_schedule": "bad", "collapse_edges": True}, SCHEDULE.format("bad")),
    ({"collapse_schedule": "bad", "collapse_objective": "h9"}, SCHEDULE.format("bad")),
    ({"collapse_schedule": "ordered"}, NEEDS_COLLAPSE),
    ({"collapse_schedule": "adaptive"}, NEEDS_COLLAPSE),
    ({"collapse_objective": "h1"}, NEEDS_COLLAPSE),
    ({"collapse_objective": "h3"}, NEEDS_COLLAPSE),
    ({"collapse_work_limit": 0}, NEEDS_COLLAPSE),
    ({"collapse_edges": True, "collapse_work_limit": 10}, NEEDS_ADAPTIVE),
    ({"collapse_edges": True, "collapse_schedule": "ordered", "collapse_objective": "h1"},
     NEEDS_ADAPTIVE),
    ({"collapse_edges": True, "collapse_schedule": "rounds", "collapse_objective": "h3"},
     NEEDS_ADAPTIVE),
    ({"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "h3"},
     OBJECTIVE.format("h3")),
    ({"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "H1"},
     OBJECTIVE.format("H1")),
    ({"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "h1 "},
     OBJECTIVE.format("h1 ")),
]


@pytest.mark.parametrize("options,message", REFUSED)
@pytest.mark.parametrize("function", ["points", "condensed", "sparse"])
def test_refused_options(function, options, message):
    call = {
        "points": lambda: _core.rips_points([[0.0], [1.0]], **options),
        "condensed": lambda: _core.rips_condensed([1.0], **options),
        "sparse": lambda: _core.rips_sparse(3, TRIANGLE, **options),
    }[function]
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value) == message
    assert not getattr(caught.value, "__notes__", None)


ACCEPTED = [
    {},
    {"factorization": "auto"},
    {"factorization": "force"},
    {"collapse_edges": True},
    {"collapse_edges": True, "collapse_schedule": "ordered"},
    {"collapse_edges": True, "collapse_schedule": "rounds"},
    {"collapse_edges": True, "collapse_schedule": "adaptive"},
    {"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "h1",
     "collapse_work_limit": 0},
    {"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "h2",
     "collapse_work_limit": 2**64 - 1},
]


@pytest.mark.parametrize("options", ACCEPTED)
def test_accepted_options_reach_the_library(options, call_outcome):
    result = call_outcome(_core.rips_sparse, 3, TRIANGLE, **options)
    if isinstance(result, tuple):
        assert not result[1].startswith(OPTION_MESSAGES), result


def test_the_library_checks_the_modulus():
    # The options let any modulus through; the run refuses it.
    with pytest.raises(ValueError) as caught:
        _core.rips_sparse(3, TRIANGLE, modulus=4)
    assert str(caught.value) == "invalid input: modulus must be a prime below 32768, got 4"


@pytest.mark.parametrize("function,args", [
    ("rips_points", ([[0.0], [1.0]],)),
    ("rips_condensed", ([1.0],)),
    ("rips_sparse", (3, TRIANGLE)),
])
def test_zero_threads_run_as_one(function, args, call_outcome):
    one = call_outcome(getattr(_core, function), *args, threads=1)
    assert call_outcome(getattr(_core, function), *args, threads=0) == one


@pytest.mark.parametrize("function,args", [
    ("rips_points", ([[0.0], [1.0], [3.0]],)),
    ("rips_points", ([[0.0], [1.0], [3.0]], 1, 2.0)),
    ("rips_condensed", ([1.0, 3.0, 2.0],)),
    ("rips_sparse", (3, TRIANGLE)),
])
def test_a_huge_thread_count_is_refused_cleanly(function, args):
    # A worker pool that cannot be had is an error, not a million threads.
    with pytest.raises(ValueError) as caught:
        getattr(_core, function)(*args, threads=10**6)
    assert str(caught.value).startswith("io error: thread pool: ")
