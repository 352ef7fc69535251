"""Run options: texts, combinations and the order of their checks."""

import pytest

from conftest import named
from kyven_tda import _core

TRIANGLE = [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.0)]

FACTORIZATION = "factorization must be auto, off, or force, not {}"
SCHEDULE = "collapse_schedule must be serial, ordered, rounds, or adaptive, not {}"
NEEDS_COLLAPSE = "collapse settings require collapse_edges=True"
NEEDS_ADAPTIVE = "collapse_objective and collapse_work_limit require collapse_schedule='adaptive'"
OBJECTIVE = "collapse_objective must be h1 or h2, not {}"

OPTION_MESSAGES = (FACTORIZATION.format(""), SCHEDULE.format(""), NEEDS_COLLAPSE,
                   NEEDS_ADAPTIVE, OBJECTIVE.format(""))

REFUSED = named([
    ("factorization_case", {"factorization": "Off"}, FACTORIZATION.format("Off")),
    ("factorization_leading_space", {"factorization": " off"}, FACTORIZATION.format(" off")),
    ("factorization_prefix", {"factorization": "of"}, FACTORIZATION.format("of")),
    ("factorization_empty", {"factorization": ""}, FACTORIZATION.format("")),
    ("factorization_before_schedule", {"factorization": "bad", "collapse_schedule": "bad"},
     FACTORIZATION.format("bad")),
    ("schedule_case", {"collapse_schedule": "Serial"}, SCHEDULE.format("Serial")),
    ("schedule_before_collapse_check", {"collapse_schedule": "bad", "collapse_edges": True},
     SCHEDULE.format("bad")),
    ("schedule_before_objective", {"collapse_schedule": "bad", "collapse_objective": "h9"},
     SCHEDULE.format("bad")),
    ("ordered_without_collapse", {"collapse_schedule": "ordered"}, NEEDS_COLLAPSE),
    ("adaptive_without_collapse", {"collapse_schedule": "adaptive"}, NEEDS_COLLAPSE),
    ("objective_without_collapse", {"collapse_objective": "h1"}, NEEDS_COLLAPSE),
    ("bad_objective_without_collapse", {"collapse_objective": "h3"}, NEEDS_COLLAPSE),
    ("work_limit_without_collapse", {"collapse_work_limit": 0}, NEEDS_COLLAPSE),
    ("work_limit_without_adaptive", {"collapse_edges": True, "collapse_work_limit": 10},
     NEEDS_ADAPTIVE),
    ("objective_under_ordered",
     {"collapse_edges": True, "collapse_schedule": "ordered", "collapse_objective": "h1"},
     NEEDS_ADAPTIVE),
    ("bad_objective_under_rounds",
     {"collapse_edges": True, "collapse_schedule": "rounds", "collapse_objective": "h3"},
     NEEDS_ADAPTIVE),
    ("objective_h3",
     {"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "h3"},
     OBJECTIVE.format("h3")),
    ("objective_case",
     {"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "H1"},
     OBJECTIVE.format("H1")),
    ("objective_trailing_space",
     {"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "h1 "},
     OBJECTIVE.format("h1 ")),
])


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


ACCEPTED = named([
    ("defaults", {}),
    ("factorization_auto", {"factorization": "auto"}),
    ("factorization_force", {"factorization": "force"}),
    ("collapse_serial", {"collapse_edges": True}),
    ("collapse_ordered", {"collapse_edges": True, "collapse_schedule": "ordered"}),
    ("collapse_rounds", {"collapse_edges": True, "collapse_schedule": "rounds"}),
    ("collapse_adaptive", {"collapse_edges": True, "collapse_schedule": "adaptive"}),
    ("adaptive_h1_zero_limit",
     {"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "h1",
      "collapse_work_limit": 0}),
    ("adaptive_h2_max_limit",
     {"collapse_edges": True, "collapse_schedule": "adaptive", "collapse_objective": "h2",
      "collapse_work_limit": 2**64 - 1}),
])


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


@pytest.mark.parametrize("function,args", named([
    ("points", "rips_points", ([[0.0], [1.0]],)),
    ("condensed", "rips_condensed", ([1.0],)),
    ("sparse", "rips_sparse", (3, TRIANGLE)),
]))
def test_zero_threads_run_as_one(function, args, call_outcome):
    one = call_outcome(getattr(_core, function), *args, threads=1)
    assert call_outcome(getattr(_core, function), *args, threads=0) == one


@pytest.mark.parametrize("function,args", named([
    ("points", "rips_points", ([[0.0], [1.0], [3.0]],)),
    ("points_with_a_threshold", "rips_points", ([[0.0], [1.0], [3.0]], 1, 2.0)),
    ("condensed", "rips_condensed", ([1.0, 3.0, 2.0],)),
    ("sparse", "rips_sparse", (3, TRIANGLE)),
]))
def test_a_huge_thread_count_is_refused_cleanly(function, args):
    # A worker pool that cannot be had is an error, not a million threads.
    with pytest.raises(ValueError) as caught:
        getattr(_core, function)(*args, threads=10**6)
    assert str(caught.value).startswith("io error: thread pool: ")
