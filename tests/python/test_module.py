import re

import kyven_tda
from kyven_tda import _core


def test_metadata_forms():
    assert _core.__version__ == "0.8.0"
    assert re.fullmatch(r"[0-9a-f]{12}", _core.GIT_HASH)
    assert kyven_tda.__version__ == _core.__version__


def test_module_documentation_is_empty():
    assert _core.__doc__ == ""


def test_all_ends_with_the_metadata_in_registration_order():
    assert _core.__all__[-2:] == ["__version__", "GIT_HASH"]
    assert len(_core.__all__) == len(set(_core.__all__))
    for name in _core.__all__:
        assert hasattr(_core, name)
