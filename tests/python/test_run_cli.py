"""run_cli: the command line in-process."""

import io
import sys

import pytest

from conftest import named
from kyven_tda import _core


@pytest.mark.parametrize("argv,kind,message", named([
    ("text_not_list", "kyven", TypeError, "Can't extract `str` to `Vec`"),
    ("none", None, TypeError, "'NoneType' object is not an instance of 'Sequence'"),
    ("iterator", iter(["kyven"]), TypeError,
     "'list_iterator' object is not an instance of 'Sequence'"),
    ("int_word", ["kyven", 1], TypeError, "'int' object is not an instance of 'str'"),
    ("bytes_word", ["kyven", b"--help"], TypeError, "'bytes' object is not an instance of 'str'"),
    ("surrogate_word", ["kyven", "\udc80"], UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\udc80' in position 0: surrogates not allowed"),
]))
def test_argument_vector_conversion(argv, kind, message, capfd):
    with pytest.raises(kind) as caught:
        _core.run_cli(argv)
    assert type(caught.value) is kind
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'argv'"]
    # Nothing ran.
    assert capfd.readouterr() == ("", "")


def test_a_failing_command_returns_its_status(capfd):
    status = _core.run_cli(("kyven", "/nonexistent/input.txt"))
    assert type(status) is int
    assert status == 1
    # The command writes to the process's own stream.
    assert capfd.readouterr().err.startswith("kyven: ")


def test_without_a_subcommand_name_the_main_command_runs(capfd):
    # Nothing to pick a subcommand by: both run the main command alike.
    empty = _core.run_cli([])
    assert type(empty) is int and empty != 0
    assert _core.run_cli(["kyven"]) == empty


def test_output_bypasses_the_python_streams(capfd, monkeypatch):
    out, err = io.StringIO(), io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    monkeypatch.setattr(sys, "stderr", err)
    _core.run_cli(["kyven", "/nonexistent/input.txt"])
    assert out.getvalue() == err.getvalue() == ""
    assert capfd.readouterr().err.startswith("kyven: ")


# These need the command line itself.


def test_version_exits_zero(capfd):
    assert _core.run_cli(["kyven", "--version"]) == 0
    assert f"0.8.0 ({_core.GIT_HASH}, release)" in capfd.readouterr().out


@pytest.mark.parametrize("argv,status", named([
    ("unknown_option", ["kyven", "--no-such-option"], 2),
    ("subcommand_help", ["kyven", "prove", "--help"], 0),
    # Subcommand names match exactly; otherwise the main command takes the
    # text as its input file and cannot read it.
    ("capitalised_subcommand", ["kyven", "Prove"], 1),
    ("subcommand_with_space", ["kyven", " prove"], 1),
]))
def test_statuses(argv, status, capfd):
    assert _core.run_cli(argv) == status
