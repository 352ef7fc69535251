import inspect
import re

import pytest

import kyven_tda
from kyven_tda import _core

# Every name of the module in registration order.
REGISTRATION_ORDER = [
    "rips_points", "rips_condensed", "rips_sparse",
    "rips_points_classes", "rips_condensed_classes", "rips_sparse_classes",
    "circular_points", "circular_condensed", "circular_sparse",
    "circular_points_class", "circular_condensed_class", "circular_sparse_class",
    "Bipersistence", "BipersistenceArtifact", "degree_rips_bipersistence",
    "load_bipersistence_artifact", "compile_sparse_atlas", "load_sparse_atlas",
    "compile_sparse_index", "compile_sparse_program", "load_sparse_program",
    "compile_sparse_program_trace", "compile_collapse_portfolio",
    "compile_explicit_persistence", "compile_sparse_proof", "compile_relative_interface",
    "merge_relative_interfaces", "verify_program_trace", "verify_intervention",
    "fixed_cohomology", "relate_fixed_cohomology", "affine_events", "kinetic_zigzag",
    "intervene_fixed_cohomology", "check_relative_coverage", "synthesize_finite_coverage",
    "synthesize_geometric_coverage", "synthesize_affine_coverage",
    "synthesize_fixed_cohomology", "synthesize_affine_cohomology",
    "compile_points_atlas", "SparseAtlas", "SparseIndex", "SparseProgram", "PointAtlas",
    "run_cli", "__version__", "GIT_HASH",
]

OPTIONS = ('max_dim=1, threshold=None, modulus=2, threads=1, factorization="off", '
           'collapse_edges=False, collapse_schedule="serial", collapse_objective="h2", '
           'collapse_work_limit=None')

TEXT_SIGNATURES = {
    "rips_points": f"(points, {OPTIONS})",
    "rips_condensed": f"(data, {OPTIONS})",
    "rips_sparse": f"(n, triplets, {OPTIONS})",
    "rips_points_classes": f"(points, {OPTIONS})",
    "rips_condensed_classes": f"(data, {OPTIONS})",
    "rips_sparse_classes": f"(n, triplets, {OPTIONS})",
    "compile_explicit_persistence": "(simplices, max_dim=1, modulus=2)",
    "compile_relative_interface": ("(n, triplets, protected=..., max_dim=1, threshold=None, "
                                   "modulus=2)"),
    "compile_collapse_portfolio": ('(n, triplets, max_dim=1, threshold=None, threads=4, '
                                   'score="columns", adaptive_objective="h1", '
                                   'adaptive_work_limit=None)'),
    "affine_events": "(n, edges, start, end, threshold=None, dimension=None, modulus=2)",
    "kinetic_zigzag": "(n, edges, start, end, dimension, scale, modulus=2)",
    "check_relative_coverage": ("(n, triplets, active, fence, broadcast_radius, sensing_radius, "
                                "modulus=2)"),
    "synthesize_finite_coverage": ("(n, states, fence, base, failable, candidates, broadcast_radius, "
                                   "sensing_radius, failure_budget, max_activations, modulus=2, "
                                   "oracle_limit=2000000, node_limit=2000000)"),
    "synthesize_geometric_coverage": ("(n, states, coordinates, fence, base, failable, candidates, "
                                      "broadcast_radius, sensing_radius, failure_budget, "
                                      "max_activations, modulus=2, oracle_limit=2000000, "
                                      "node_limit=2000000)"),
    "synthesize_affine_coverage": ("(n, edges, start, end, fence, base, failable, candidates, "
                                   "broadcast_radius, sensing_radius, failure_budget, max_activations, "
                                   "modulus=2, oracle_limit=2000000, node_limit=2000000)"),
    "intervene_fixed_cohomology": ("(n, scenarios, candidates, dimension, scale, max_edits, "
                                   "modulus=2, oracle_limit=1000000, node_limit=1000000)"),
    "synthesize_fixed_cohomology": ("(n, states, candidates, dimension, scale, max_rank, max_edits, "
                                    "modulus=2, oracle_limit=2000000, node_limit=2000000)"),
    "synthesize_affine_cohomology": ("(n, edges, start, end, candidates, dimension, scale, max_rank, "
                                     "max_edits, modulus=2, oracle_limit=2000000, node_limit=2000000)"),
    "run_cli": "(argv)",
}

CONDENSED_BODY = (
    "Reorder SciPy `pdist` data into the core lower-triangle layout.\n"
    "\n"
    "`pdist` emits the upper triangle row by row (d01, d02, ..., d12, ...).\n"
    "The constructor stores the lower triangle (d10, d20, d21, ...).\n"
    "The Python contract is the pdist layout."
)


def test_metadata_forms():
    assert _core.__version__ == "0.8.0"
    assert re.fullmatch(r"[0-9a-f]{12}", _core.GIT_HASH)
    assert kyven_tda.__version__ == _core.__version__


def test_module_documentation_is_empty():
    assert _core.__doc__ == ""


def test_all_follows_the_registration_order():
    names = _core.__all__
    assert len(names) == len(set(names))
    assert set(names) <= set(REGISTRATION_ORDER)
    assert [name for name in REGISTRATION_ORDER if name in names] == names
    assert names[-2:] == ["__version__", "GIT_HASH"]
    for name in ["rips_points", "rips_condensed", "rips_sparse", "rips_points_classes",
                 "rips_condensed_classes", "rips_sparse_classes", "run_cli"]:
        assert name in names
    for name in names:
        assert hasattr(_core, name)


def test_the_module_defines_no_exception_class():
    for name in dir(_core):
        value = getattr(_core, name)
        assert not (isinstance(value, type) and issubclass(value, BaseException)), name


@pytest.mark.parametrize("name", sorted(TEXT_SIGNATURES))
def test_text_signatures(name):
    function = getattr(_core, name)
    assert function.__name__ == name
    assert function.__text_signature__ == TEXT_SIGNATURES[name]
    parameters = inspect.signature(function).parameters
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters.values())


def test_signature_defaults():
    parameters = inspect.signature(_core.rips_sparse).parameters
    defaults = {name: p.default for name, p in parameters.items()}
    assert defaults == {
        "n": inspect.Parameter.empty, "triplets": inspect.Parameter.empty,
        "max_dim": 1, "threshold": None, "modulus": 2, "threads": 1, "factorization": "off",
        "collapse_edges": False, "collapse_schedule": "serial", "collapse_objective": "h2",
        "collapse_work_limit": None,
    }


def test_documentation_bodies():
    assert _core.rips_condensed.__doc__ == CONDENSED_BODY
    assert _core.rips_condensed_classes.__doc__ == CONDENSED_BODY
    for name in ["rips_points", "rips_sparse", "rips_points_classes", "rips_sparse_classes",
                 "affine_events", "kinetic_zigzag", "check_relative_coverage",
                 "synthesize_finite_coverage", "synthesize_geometric_coverage",
                 "synthesize_affine_coverage", "intervene_fixed_cohomology", "run_cli"]:
        assert getattr(_core, name).__doc__ is None
