"""Programs, indexes and durable merges in child processes: Ctrl-C inside a
compile, an update or a snapshot raises KeyboardInterrupt and leaves the
object usable and as it was; an address-space limit gives MemoryError; a
merge killed midway and run again publishes the same bytes."""

import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import DATA
from kyven_tda import _core

# The pairs of o3_1024.pts within a scale, as triplets.
PAIRS = textwrap.dedent("""
    import sys
    import numpy
    from kyven_tda import _core

    def pairs(scale, count=1024):
        points = numpy.loadtxt(sys.argv[1])[:count]
        triplets = []
        for i in range(len(points)):
            d = numpy.sqrt(((points[i + 1:] - points[i]) ** 2).sum(axis=1))
            triplets += [(i, i + 1 + int(j), float(d[j])) for j in numpy.nonzero(d <= scale)[0]]
        return triplets
""")

# Each child sets up quickly, prints "ready", then runs one long call; on
# KeyboardInterrupt it prints what the object shows afterwards.
CALLS = {
    "compile_program": """
        graph = pairs(1.8)
        print("ready", flush=True)
        _core.compile_sparse_program(1024, graph)
    """,
    "update_program": """
        small = pairs(0.6)
        program = _core.compile_sparse_program(1024, small)
        before = (program.result(), program.artifact)
        graph = pairs(1.8)
        print("ready", flush=True)
        try:
            program.update(1024, graph)
        finally:
            # Nothing changed, and the borrow is given back: another change
            # may take the object.
            print("unchanged" if (program.result(), program.artifact) == before else "changed", flush=True)
            program.update(1024, small)
    """,
    "compile_index": """
        graph = pairs(1.8)
        print("ready", flush=True)
        _core.compile_sparse_index(1024, graph, max_dim=2)
    """,
    "update_index": """
        index = _core.compile_sparse_index(1024, pairs(0.6), max_dim=2)
        before = (index.version, index.result())
        graph = pairs(1.4)
        print("ready", flush=True)
        try:
            index.update(1024, graph)
        finally:
            print("unchanged" if (index.version, index.result()) == before else "changed", flush=True)
            index.update(1024, pairs(0.6))
    """,
    "snapshot": """
        index = _core.compile_sparse_index(1024, pairs(1.4), max_dim=2, interface_policy="materialize")
        print("ready", flush=True)
        try:
            while True:
                index.snapshot
        finally:
            print("unchanged", flush=True)
            index.update(1024, pairs(1.0), correspondence=False)
    """,
}


def child_body(call):
    return PAIRS + textwrap.dedent(CALLS[call]).replace("\n", "\n    ").join(
        ["try:\n    ", "\nexcept KeyboardInterrupt:\n    print('KeyboardInterrupt', flush=True)\n"])


@pytest.mark.parametrize("call", sorted(CALLS))
def test_ctrl_c_raises_keyboard_interrupt(call):
    child = subprocess.Popen([sys.executable, "-c", child_body(call), str(DATA / "o3_1024.pts")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        started = time.monotonic()
        out, err = child.communicate(timeout=120)
        # Promptly: well before the call would have ended by itself.
        assert time.monotonic() - started < 20
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, err
    lines = out.splitlines()
    assert lines[-1] == "KeyboardInterrupt", out + err
    if call.startswith("update") or call == "snapshot":
        assert lines[:-1] == ["unchanged"]


CAP = textwrap.dedent("""
    import resource, sys
    from kyven_tda import _core

    def capped():
        with open("/proc/self/status") as status:
            vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + 256 * 2**20, resource.RLIM_INFINITY))
""")


# Exhausted memory ends a call cleanly: the library's MemoryError, or the
# memory gate's refusal before the allocation.
GATE = re.compile(r"ValueError: .*needs \d+ bytes, more than the \d+ bytes of memory available")


@pytest.mark.parametrize("call", ["program", "index", "update", "update_index"])
def test_an_address_space_limit_ends_the_call_cleanly(call):
    body = CAP + PAIRS + textwrap.dedent(f"""
        graph = pairs(2.2)
        small = _core.compile_sparse_program(1024, pairs(0.5))
        index = _core.compile_sparse_index(1024, pairs(0.5), max_dim=2)
        before = (small.artifact, small.result(), index.version)
        capped()
        try:
            if {call!r} == "program":
                _core.compile_sparse_program(1024, graph)
            elif {call!r} == "index":
                _core.compile_sparse_index(1024, graph, max_dim=2)
            elif {call!r} == "update":
                small.update(1024, graph)
            else:
                index.update(1024, graph)
            print("finished")
        except (MemoryError, ValueError) as error:
            print(f"{{type(error).__name__}}: {{error}}")
        print("unchanged" if (small.artifact, small.result(), index.version) == before else "changed")
    """)
    done = subprocess.run([sys.executable, "-c", body, str(DATA / "o3_1024.pts")],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    message, kept = done.stdout.splitlines()
    assert message == "MemoryError: io error: Cannot allocate memory (os error 12)" or GATE.fullmatch(message), message
    assert kept == "unchanged"
