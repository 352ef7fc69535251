"""Exact, certificate-producing topological data analysis."""

from . import _core
from ._core import *  # noqa: F401,F403

__all__ = list(_core.__all__)
__version__ = _core.__version__
GIT_HASH = _core.GIT_HASH
