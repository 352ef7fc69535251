"""Argument binding and conversion of the module functions."""

import numpy as np
import pytest

from conftest import named
from kyven_tda import _core

POINTS = [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]
TRIANGLE = [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.0)]


# Python functions of the same parameter lists: the module's call-shape
# errors must read exactly as the interpreter's own for these.
def rips_points(points, max_dim=1, threshold=None, modulus=2, threads=1, factorization="off",
                collapse_edges=False, collapse_schedule="serial", collapse_objective="h2",
                collapse_work_limit=None):
    pass


def rips_sparse(n, triplets, max_dim=1, threshold=None, modulus=2, threads=1,
                factorization="off", collapse_edges=False, collapse_schedule="serial",
                collapse_objective="h2", collapse_work_limit=None):
    pass


def run_cli(argv):
    pass


CALL_SHAPES = named([
    ("points_missing", "rips_points", (), {},
     "rips_points() missing 1 required positional argument: 'points'"),
    ("sparse_missing_both", "rips_sparse", (), {},
     "rips_sparse() missing 2 required positional arguments: 'n' and 'triplets'"),
    ("sparse_missing_n", "rips_sparse", (), {"triplets": []},
     "rips_sparse() missing 1 required positional argument: 'n'"),
    ("sparse_missing_both_with_keyword", "rips_sparse", (), {"max_dim": 1},
     "rips_sparse() missing 2 required positional arguments: 'n' and 'triplets'"),
    ("unknown_keyword", "rips_points", (POINTS,), {"dim": 1},
     "rips_points() got an unexpected keyword argument 'dim'"),
    ("keyword_case_matters", "rips_points", (POINTS,), {"Max_dim": 1},
     "rips_points() got an unexpected keyword argument 'Max_dim'"),
    ("positional_and_keyword_n", "rips_sparse", (3, TRIANGLE), {"n": 3},
     "rips_sparse() got multiple values for argument 'n'"),
    ("positional_and_keyword_max_dim", "rips_points", (POINTS, 1), {"max_dim": 1},
     "rips_points() got multiple values for argument 'max_dim'"),
    ("points_too_many_positionals", "rips_points", (POINTS,) + (1,) * 10, {},
     "rips_points() takes from 1 to 10 positional arguments but 11 were given"),
    ("sparse_too_many_positionals", "rips_sparse", (3, TRIANGLE) + (1,) * 10, {},
     "rips_sparse() takes from 2 to 11 positional arguments but 12 were given"),
    ("run_cli_too_many_positionals", "run_cli", ([], []), {},
     "run_cli() takes 1 positional argument but 2 were given"),
    ("run_cli_missing_argv", "run_cli", (), {},
     "run_cli() missing 1 required positional argument: 'argv'"),
    ("run_cli_unknown_keyword", "run_cli", (), {"args": []},
     "run_cli() got an unexpected keyword argument 'args'"),
    # A keyword problem is reported before a count problem, as the interpreter does.
    ("keyword_problem_before_count", "rips_points", (POINTS,) + (1,) * 10, {"points": POINTS},
     "rips_points() got multiple values for argument 'points'"),
])


@pytest.mark.parametrize("name,args,kwargs,message", CALL_SHAPES)
def test_call_shape_errors_read_as_the_interpreters(name, args, kwargs, message):
    with pytest.raises(TypeError) as ours:
        getattr(_core, name)(*args, **kwargs)
    assert str(ours.value) == message
    assert not getattr(ours.value, "__notes__", None)
    with pytest.raises(TypeError) as reference:
        globals()[name](*args, **kwargs)
    assert str(reference.value) == message


class NotAFloat:
    pass


class Sized:
    """A sequence whose length is a lie: the length only sizes the buffer."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        return self.length

    def __getitem__(self, index):
        return self.items[index]


CONVERSION_ERRORS = named([
    # Sequences.
    ("points_str", "rips_points", ("abc",), {}, TypeError, "Can't extract `str` to `Vec`",
     "points"),
    ("point_str", "rips_points", (["abc"],), {}, TypeError, "Can't extract `str` to `Vec`",
     "points"),
    ("second_point_str", "rips_points", ([[0.0], "1"],), {}, TypeError,
     "Can't extract `str` to `Vec`", "points"),
    ("points_int", "rips_points", (5,), {}, TypeError,
     "'int' object is not an instance of 'Sequence'", "points"),
    ("point_float", "rips_points", ([1.0, 2.0],), {}, TypeError,
     "'float' object is not an instance of 'Sequence'", "points"),
    ("points_set", "rips_points", ({(0.0,)},), {}, TypeError,
     "'set' object is not an instance of 'Sequence'", "points"),
    ("coordinate_str", "rips_points", ([[0.0, "x"]],), {}, TypeError,
     "must be real number, not str", "points"),
    ("coordinate_object", "rips_points", ([[0.0, NotAFloat()]],), {}, TypeError,
     "must be real number, not NotAFloat", "points"),
    ("data_str", "rips_condensed", ("0.5",), {}, TypeError, "Can't extract `str` to `Vec`", "data"),
    ("data_none", "rips_condensed", (None,), {}, TypeError,
     "'NoneType' object is not an instance of 'Sequence'", "data"),
    ("data_dict", "rips_condensed", ({"a": 1.0},), {}, TypeError,
     "'dict' object is not an instance of 'Sequence'", "data"),
    ("entry_none", "rips_condensed", ([None],), {}, TypeError, "must be real number, not NoneType",
     "data"),
    ("entry_overflow", "rips_condensed", ([10**400],), {}, OverflowError,
     "int too large to convert to float", "data"),
    # Complex numbers are no real numbers, whatever their imaginary part, in a
    # list or in a NumPy array, where they once lost it quietly.
    ("complex_coordinate", "rips_points", ([[1 + 2j, 0.0]],), {}, TypeError,
     "must be real number, not complex", "points"),
    ("complex_points_array", "rips_points", (np.array([[1 + 2j, 0], [3, 0]]),), {}, TypeError,
     "must be real number, not complex", "points"),
    ("complex64_points_array", "rips_points", (np.zeros((2, 2), dtype=np.complex64),), {},
     TypeError, "must be real number, not complex", "points"),
    ("complex_array_rows", "rips_points", ([np.array([1j, 0]), np.array([0, 1])],), {},
     TypeError, "must be real number, not complex", "points"),
    ("strided_complex_array", "rips_points", (np.zeros((3, 4), dtype=complex)[:, ::2],), {},
     TypeError, "must be real number, not complex", "points"),
    ("complex_data_array", "rips_condensed", (np.array([1 + 0j]),), {}, TypeError,
     "must be real number, not complex", "data"),
    ("numpy_complex_entry", "rips_condensed", ([np.complex64(1)],), {}, TypeError,
     "must be real number, not complex", "data"),
    ("numpy_complex_distance", "rips_sparse", (3, [(0, 1, np.complex128(1))]), {}, TypeError,
     "must be real number, not complex", "triplets"),
    # Triplets.
    ("triplets_str", "rips_sparse", (3, "abc"), {}, TypeError, "Can't extract `str` to `Vec`",
     "triplets"),
    ("triplet_list", "rips_sparse", (3, [[0, 1, 1.0]]), {}, TypeError,
     "'list' object is not an instance of 'tuple'", "triplets"),
    ("triplet_of_two", "rips_sparse", (3, [(0, 1)]), {}, ValueError,
     "expected tuple of length 3, but got tuple of length 2", "triplets"),
    ("triplet_of_four", "rips_sparse", (3, [(0, 1, 1.0, 2.0)]), {}, ValueError,
     "expected tuple of length 3, but got tuple of length 4", "triplets"),
    ("negative_vertex", "rips_sparse", (3, [(-1, 1, 1.0)]), {}, OverflowError,
     "can't convert negative int to unsigned", "triplets"),
    ("float_vertex", "rips_sparse", (3, [(0.0, 1, 1.0)]), {}, TypeError,
     "'float' object cannot be interpreted as an integer", "triplets"),
    ("distance_str", "rips_sparse", (3, [(0, 1, "1.0")]), {}, TypeError,
     "must be real number, not str", "triplets"),
    # Unsigned integers.
    ("n_negative", "rips_sparse", (-1, TRIANGLE), {}, OverflowError,
     "can't convert negative int to unsigned", "n"),
    ("n_too_big", "rips_sparse", (2**64, TRIANGLE), {}, OverflowError, "int too big to convert",
     "n"),
    ("n_float", "rips_sparse", (3.0, TRIANGLE), {}, TypeError,
     "'float' object cannot be interpreted as an integer", "n"),
    ("max_dim_none", "rips_points", (POINTS,), {"max_dim": None}, TypeError,
     "'NoneType' object cannot be interpreted as an integer", "max_dim"),
    ("threads_negative", "rips_points", (POINTS,), {"threads": -1}, OverflowError,
     "can't convert negative int to unsigned", "threads"),
    ("work_limit_negative", "rips_points", (POINTS,), {"collapse_work_limit": -1}, OverflowError,
     "can't convert negative int to unsigned", "collapse_work_limit"),
    ("modulus_negative", "rips_points", (POINTS,), {"modulus": -1}, OverflowError,
     "out of range integral type conversion attempted", "modulus"),
    ("modulus_2_to_32", "rips_points", (POINTS,), {"modulus": 2**32}, OverflowError,
     "out of range integral type conversion attempted", "modulus"),
    ("modulus_2_to_70", "rips_points", (POINTS,), {"modulus": 2**70}, OverflowError,
     "out of range integral type conversion attempted", "modulus"),
    ("modulus_str", "rips_points", (POINTS,), {"modulus": "2"}, TypeError,
     "'str' object cannot be interpreted as an integer", "modulus"),
    # Floats.
    ("threshold_str", "rips_points", (POINTS,), {"threshold": "1.0"}, TypeError,
     "must be real number, not str", "threshold"),
    ("threshold_numpy_complex", "rips_points", (POINTS,), {"threshold": np.clongdouble(1)},
     TypeError, "must be real number, not complex", "threshold"),
    # Switches and texts.
    ("collapse_edges_int", "rips_points", (POINTS,), {"collapse_edges": 1}, TypeError,
     "'int' object is not an instance of 'bool'", "collapse_edges"),
    ("collapse_edges_none", "rips_points", (POINTS,), {"collapse_edges": None}, TypeError,
     "'NoneType' object is not an instance of 'bool'", "collapse_edges"),
    ("collapse_edges_numpy_int", "rips_points", (POINTS,), {"collapse_edges": np.int64(1)},
     TypeError, "'int64' object is not an instance of 'bool'", "collapse_edges"),
    ("factorization_none", "rips_points", (POINTS,), {"factorization": None}, TypeError,
     "'NoneType' object is not an instance of 'str'", "factorization"),
    ("schedule_bytes", "rips_points", (POINTS,), {"collapse_schedule": b"serial"}, TypeError,
     "'bytes' object is not an instance of 'str'", "collapse_schedule"),
    ("objective_surrogate", "rips_points", (POINTS,), {"collapse_objective": "h\ud800"},
     UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed",
     "collapse_objective"),
    # Arguments are converted in parameter order, whatever order the call gives them in.
    ("points_before_later_keywords", "rips_points", ("abc",), {"collapse_edges": 1, "max_dim": -1},
     TypeError, "Can't extract `str` to `Vec`", "points"),
    ("max_dim_before_collapse_edges", "rips_points", (POINTS,),
     {"collapse_edges": 1, "max_dim": -1}, OverflowError, "can't convert negative int to unsigned",
     "max_dim"),
])


@pytest.mark.parametrize("name,args,kwargs,kind,message,parameter", CONVERSION_ERRORS)
def test_conversion_errors(name, args, kwargs, kind, message, parameter):
    with pytest.raises(BaseException) as caught:
        getattr(_core, name)(*args, **kwargs)
    assert type(caught.value) is kind
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


def test_a_lying_length_only_sizes_the_buffer(call_outcome):
    honest = call_outcome(_core.rips_condensed, [1.0, 2.0, 3.0])
    assert call_outcome(_core.rips_condensed, Sized([1.0, 2.0, 3.0], 10**15)) == honest
    assert call_outcome(_core.rips_condensed, Sized([1.0, 2.0, 3.0], 0)) == honest


@pytest.mark.parametrize("flag", named([
    ("python_true", True), ("python_false", False), ("numpy_true", np.True_),
    ("numpy_false", np.False_), ("numpy_bool_true", np.bool_(True)),
]))
def test_switches_take_true_false_and_numpy_booleans(flag, call_outcome):
    plain = call_outcome(_core.rips_sparse, 3, TRIANGLE, collapse_edges=bool(flag))
    assert call_outcome(_core.rips_sparse, 3, TRIANGLE, collapse_edges=flag) == plain


@pytest.mark.parametrize("option", ["threshold", "collapse_work_limit"])
def test_none_is_an_absent_option(option, call_outcome):
    omitted = call_outcome(_core.rips_sparse, 3, TRIANGLE)
    assert call_outcome(_core.rips_sparse, 3, TRIANGLE, **{option: None}) == omitted


def test_numbers_convert_as_the_interpreter_converts_them(call_outcome):
    plain = call_outcome(_core.rips_sparse, 3, TRIANGLE, max_dim=1, threshold=2.0)
    converted = call_outcome(
        _core.rips_sparse, np.uint8(3),
        [(np.int64(0), 1, np.float32(1.0)), (1, 2, 1), (0, 2, np.float64(1.0))],
        max_dim=np.int32(1), threshold=2)
    assert converted == plain
    assert call_outcome(_core.rips_sparse, 3, tuple(TRIANGLE), max_dim=1, threshold=2.0) == plain
