"""Ctrl-C during a long run: the command ends at once with one line and the
shell's interrupt status, a Python call raises KeyboardInterrupt at once."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import DATA

# Runs for many minutes uninterrupted, in every step of the computation.
LONG = [str(DATA / "o3_4096.pts"), "--threshold", "2.0", "--dim", "3"]

PYTHON_CHILD = textwrap.dedent("""
    import sys
    from kyven_tda import _core

    points = [[float(x) for x in line.split()] for line in open(sys.argv[1])]
    print("ready", flush=True)
    try:
        _core.rips_points(points, max_dim=3, threshold=2.0, threads=int(sys.argv[2]))
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


def interrupt(child, ready, settle):
    """Waits for the child's ready line on the given stream, lets the run get
    going, sends SIGINT and collects the child's output."""
    line = ready.readline()
    assert line, "the child ended before it was ready"
    time.sleep(settle)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=120)
    return line, out, err


@pytest.mark.parametrize("threads", ["1", "4"])
def test_command_line_ends_with_one_line_and_status_130(threads):
    child = subprocess.Popen([sys.executable, "-m", "kyven_tda", *LONG, "--threads", threads],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # The progress line comes once the input is read and its graph built.
    progress, out, err = interrupt(child, child.stderr, 0.5)
    assert progress.startswith("4096 points")
    assert child.returncode == 130, err
    assert out == ""
    assert err == "kyven: interrupted\n"


@pytest.mark.parametrize("threads", ["1", "4"])
def test_python_call_raises_keyboard_interrupt(threads):
    child = subprocess.Popen([sys.executable, "-c", PYTHON_CHILD, LONG[0], threads],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready, out, err = interrupt(child, child.stdout, 1.0)
    assert ready == "ready\n"
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n"
    assert err == ""
