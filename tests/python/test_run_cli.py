"""run_cli: the command line in-process."""

import io
import os
import subprocess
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
    # A lone surrogate that is no escaped byte stands for no name at all.
    ("surrogate_word", ["kyven", "\ud800"], UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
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
    ("subcommand_help", ["kyven", "cohomology", "--help"], 0),
    # Subcommand names match exactly; otherwise the main command takes the
    # text as its input file and cannot read it.
    ("capitalised_subcommand", ["kyven", "Prove"], 1),
    ("subcommand_with_space", ["kyven", " prove"], 1),
]))
def test_statuses(argv, status, capfd):
    assert _core.run_cli(argv) == status


# Paths are bytes. A word decoded with surrogate escapes, as sys.argv and
# os.fsdecode give it, reaches the command as the bytes it came from: the
# file is opened by them and shown lossily.
def test_a_name_that_is_not_text_is_opened_by_its_bytes(capfd, tmp_path):
    directory = os.fsencode(tmp_path)
    name = os.path.join(directory, b"\xff.ldm")
    with open(name, "wb") as file:
        file.write(b"1\n")
    assert _core.run_cli(["kyven", os.fsdecode(name), "--output", "csv"]) == 0
    assert capfd.readouterr() == ("dim,birth,death\n0,0,1\n0,0,inf\n",
                                  "2 points, threshold 1 (enclosing radius)\n")
    missing = os.fsdecode(os.path.join(directory, b"\xfe\x80.ldm"))
    assert _core.run_cli(["kyven", missing]) == 1
    assert capfd.readouterr().err == (
        f"kyven: io error: {tmp_path}/\ufffd\ufffd.ldm: No such file or directory (os error 2)\n")


# An option value that is not text is the parser's invalid value.
@pytest.mark.parametrize("option,first_line", named([
    ("choice", "--format", "error: invalid value '\ufffd' for '--format <FORMAT>'"),
    ("count", "--threads",
     "error: invalid value '\ufffd' for '--threads <N>': invalid digit found in string"),
    ("real", "--threshold",
     "error: invalid value '\ufffd' for '--threshold <T>': invalid float literal"),
]))
def test_an_option_value_that_is_not_text_is_a_usage_error(option, first_line, capfd):
    assert _core.run_cli(["kyven", "in.ldm", option, os.fsdecode(b"\xff")]) == 2
    out, err = capfd.readouterr()
    assert out == ""
    assert err.splitlines()[0] == first_line


# A name is shown like every path: its control characters escaped as file
# contents are, so the failure stays one line and no NUL or escape sequence
# reaches the terminal.
@pytest.mark.parametrize("name,shown", named([
    ("newline", "x\nnope.ldm", b"x\\nnope.ldm: No such file or directory (os error 2)"),
    ("nul", "a\x00b", b"a\\0b: file name contained an unexpected NUL byte"),
    ("escape_sequence", "\x1b]0;owned\x07.ldm",
     b"\\u{1b}]0;owned\\u{7}.ldm: No such file or directory (os error 2)"),
    ("plain", "no such file.ldm", b"no such file.ldm: No such file or directory (os error 2)"),
]))
def test_names_are_shown_with_controls_escaped(name, shown, capfdbinary, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert _core.run_cli(["kyven", name]) == 1
    assert capfdbinary.readouterr() == (b"", b"kyven: io error: " + shown + b"\n")


# The installed program on an argument vector that is not UTF-8: a failure
# line or a usage error, never a traceback.
def test_installed_program_takes_any_bytes(tmp_path):
    kyven = os.path.join(os.path.dirname(sys.executable), "kyven")
    missing = subprocess.run([kyven, b"\xff.ldm"], cwd=tmp_path, capture_output=True)
    assert missing.returncode == 1
    assert missing.stderr == (
        b"kyven: io error: \xef\xbf\xbd.ldm: No such file or directory (os error 2)\n")
    usage = subprocess.run([kyven, b"in.ldm", b"--format", b"\xff"], cwd=tmp_path,
                           capture_output=True)
    assert usage.returncode == 2
    assert usage.stderr.startswith(b"error: invalid value '\xef\xbf\xbd' for '--format <FORMAT>'")
