"""Failures inside a call: exhausted memory is a MemoryError with the
library's text, and the process lives on."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import DATA

# Runs in a child process whose address space is capped a little above what
# it holds once the input exists, so that a copy made by the call cannot be
# had. headroom_mib decides which copy fails: the conversion's (the lock held)
# or the reordering's (the lock released).
CHILD = textwrap.dedent("""
    import resource, sys
    import numpy as np
    from kyven_tda import _core

    n = 4000
    data = np.ones(n * (n - 1) // 2)  # 61 MiB
    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    headroom = int(sys.argv[1]) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (vm + headroom, resource.RLIM_INFINITY))
    try:
        _core.rips_condensed(data, max_dim=0, threshold=0.0)
    except MemoryError as error:
        print("MemoryError:", error)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print("alive")
""")


@pytest.mark.parametrize("headroom_mib", [30, 100])
def test_exhausted_memory_is_a_memory_error(headroom_mib):
    child = subprocess.run([sys.executable, "-c", CHILD, str(headroom_mib)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    # The text the command line prints for the same failure.
    assert child.stdout == "MemoryError: io error: Cannot allocate memory (os error 12)\nalive\n"


# The workers of a call's pool are threads the call starts itself. In a child
# process that may start no thread at all (root is exempt from the limit, so
# the child first becomes an ordinary user), the call runs on its own thread
# and gives the same diagram; the process lives on.
NO_THREADS_PREFIX = textwrap.dedent("""
    import os, resource, sys, threading
    from kyven_tda import _core

    points = [[float(x) for x in line.split()] for line in open(sys.argv[2])]
    # The input stays readable after the switch of user below, wherever the
    # checkout lies (a private temporary directory is not searchable by an
    # ordinary user): the command line reads it through this descriptor.
    source = "/dev/fd/%d" % os.open(sys.argv[2], os.O_RDONLY)
    if os.getuid() == 0:
        os.setgid(65534)
        os.setuid(65534)
    resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))
    try:
        threading.Thread(target=lambda: None).start()
        sys.exit("a thread started despite the limit")
    except RuntimeError:
        pass
""")

NO_THREADS_CHILD = {
    "python": NO_THREADS_PREFIX + textwrap.dedent("""
        bars = _core.rips_points(points, max_dim=3, threshold=1.8, threads=int(sys.argv[1]))
        print(repr(bars))
    """),
    "command_line": NO_THREADS_PREFIX + textwrap.dedent("""
        sys.exit(_core.run_cli(["kyven", source, "--format", "point-cloud", "--threshold", "1.8",
                                "--dim", "3", "--threads", sys.argv[1]]))
    """),
}

POOL_INPUT = DATA / "o3_1024.pts"


@pytest.mark.parametrize("road", sorted(NO_THREADS_CHILD))
def test_workers_that_cannot_start_change_nothing(road):
    runs = [subprocess.run([sys.executable, "-c", NO_THREADS_CHILD[road], threads, str(POOL_INPUT)],
                           capture_output=True, text=True, timeout=300)
            for threads in ("1", "8")]
    for run in runs:
        assert run.returncode == 0, run.stderr
    assert runs[1].stdout == runs[0].stdout
    assert runs[1].stderr == runs[0].stderr
    assert "persistence intervals in dim 3" in runs[0].stdout or "(3, " in runs[0].stdout


# More threads than the machine has cores are started as asked, silently.
MANY_THREADS = str(max(16, 2 * (os.cpu_count() or 1)))

QUIET_CHILD = textwrap.dedent("""
    import sys
    from kyven_tda import _core

    points = [[float(i % 7), float(i % 5), float(i % 3)] for i in range(60)]
    _core.rips_points(points, max_dim=2, threads=int(sys.argv[1]))
""")


def test_more_threads_than_cores_print_nothing_from_python():
    child = subprocess.run([sys.executable, "-c", QUIET_CHILD, MANY_THREADS],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stderr == ""


def test_more_threads_than_cores_print_nothing_on_the_command_line():
    matrix = str(DATA / "random16.lower_distance_matrix")
    runs = [subprocess.run([sys.executable, "-m", "kyven_tda", matrix, "--threads", threads],
                           capture_output=True, text=True, timeout=120)
            for threads in ("1", MANY_THREADS)]
    assert [run.returncode for run in runs] == [0, 0]
    assert runs[1].stdout == runs[0].stdout
    assert runs[1].stderr == runs[0].stderr


# A run whose structures grow past the memory it may have (Vietoris-Rips up
# to dimension 8 on 192 points) ends with the memory gate's error while
# memory is still left, instead of being killed or running out inside an
# allocation. The child caps its address space 256 MiB above what it holds:
# room enough for every structure to start growing, little enough for the
# gate to be met within seconds.
GROWTH_PREFIX = textwrap.dedent("""
    import resource, sys
    from kyven_tda import _core

    path = sys.argv[1]
    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 2**28, resource.RLIM_INFINITY))
""")

GROWTH_CHILD = {
    "python": GROWTH_PREFIX + textwrap.dedent("""
        data = [float(x) for x in open(path).read().replace(",", " ").split()]
        try:
            _core.rips_condensed(data, max_dim=8)
        except ValueError as error:
            print(error)
    """),
    "command_line": GROWTH_PREFIX + textwrap.dedent("""
        sys.exit(_core.run_cli(["kyven", path, "--dim", "8"]))
    """),
}

# Which structure meets the gate first depends on the machine.
GATE = re.compile(r"invalid input: [a-z0-9 ]+ needs \d+ bytes, "
                  r"more than the \d+ bytes of memory available\n")


@pytest.mark.parametrize("road", sorted(GROWTH_CHILD))
def test_growth_past_memory_ends_with_the_memory_gate(road):
    child = subprocess.run([sys.executable, "-c", GROWTH_CHILD[road],
                            str(DATA / "sphere_3_192.lower_distance_matrix")],
                           capture_output=True, text=True, timeout=300)
    if road == "python":
        assert child.returncode == 0, child.stderr
        assert GATE.fullmatch(child.stdout), child.stdout
    else:
        assert child.returncode == 1, child.stderr
        assert child.stdout == ""
        assert GATE.fullmatch(child.stderr.splitlines(keepends=True)[-1][len("kyven: "):]), child.stderr


# A kinetic zigzag whose address space is capped a little above what the
# process holds: whichever allocation meets the cap first, the call ends with
# MemoryError or the memory gate's error and the process lives on; the
# command line reports the same with status 1.
KINETIC_PREFIX = textwrap.dedent("""
    import resource, sys
    sys.path.insert(0, sys.argv[1])
    from kyven_tda import _core
    from test_interrupt import kinetic_trajectory

    n, edges = kinetic_trajectory()
    path = sys.argv[2]
    with open(path, "w") as out:
        out.write("".join(f"{u} {v} {a!r} {b!r}\\n" for u, v, a, b in edges))
    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 16 * 2**20, resource.RLIM_INFINITY))
""")

KINETIC_CHILD = {
    "python": KINETIC_PREFIX + textwrap.dedent("""
        try:
            _core.kinetic_zigzag(n, edges, 0.0, 1.0, 1, 1.0)
        except (MemoryError, ValueError) as error:
            print(f"{type(error).__name__}: {error}")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print("alive")
    """),
    "command_line": KINETIC_PREFIX + textwrap.dedent("""
        sys.exit(_core.run_cli(["kyven", "kinetic", path, "--vertices", str(n), "--start", "0",
                                "--end", "1", "--at", "1", "--homology-dim", "1"]))
    """),
}

OUT_OF_MEMORY = "io error: Cannot allocate memory (os error 12)\n"


@pytest.mark.parametrize("road", sorted(KINETIC_CHILD))
def test_kinetic_calls_out_of_memory_end_cleanly(road, tmp_path):
    child = subprocess.run([sys.executable, "-c", KINETIC_CHILD[road], os.path.dirname(__file__),
                            str(tmp_path / "trajectory.txt")],
                           capture_output=True, text=True, timeout=300)
    if road == "python":
        assert child.returncode == 0, child.stderr
        message, alive = child.stdout.splitlines(keepends=True)
        assert alive == "alive\n"
        assert message == "MemoryError: " + OUT_OF_MEMORY or (
            message.startswith("ValueError: ") and GATE.fullmatch(message[len("ValueError: "):])), message
    else:
        assert child.returncode == 1, child.stderr
        assert "H1 event" not in child.stdout
        message = child.stderr[len("kyven: "):]
        assert child.stderr.startswith("kyven: ") and (message == OUT_OF_MEMORY or GATE.fullmatch(message)), child.stderr


# A bipersistence module whose address space is capped a little above what
# the process holds: the factory ends with MemoryError (or the memory gate's
# error, whichever allocation meets the cap first) and the process lives on.
BIPERSISTENCE_CHILD = textwrap.dedent("""
    import math, resource
    from kyven_tda import _core

    k = 2000
    edges = [(i, (i + s) % k, 2 * math.sin(math.pi * s / k)) for i in range(k) for s in range(1, 9)]
    grid = dict(scales=sorted({d for _, _, d in edges}), minimum_degrees=list(range(16, -1, -1)))
    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 16 * 2**20, resource.RLIM_INFINITY))
    try:
        _core.degree_rips_bipersistence(k, edges, **grid)
        print("built")
    except (MemoryError, ValueError) as error:
        print(f"{type(error).__name__}: {error}")
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print("alive")
""")


def test_bipersistence_out_of_memory_ends_cleanly():
    child = subprocess.run([sys.executable, "-c", BIPERSISTENCE_CHILD], capture_output=True, text=True,
                           timeout=300)
    assert child.returncode == 0, child.stderr
    message, alive = child.stdout.splitlines(keepends=True)
    assert alive == "alive\n"
    assert message == "MemoryError: " + OUT_OF_MEMORY or (
        message.startswith("ValueError: ") and GATE.fullmatch(message[len("ValueError: "):])), message


# `kyven bipersistence` capped a little above what the process holds: the
# first allocation that meets the cap ends the run with status 1 and one
# line, and neither the artifact nor the report is written.
BIPERSISTENCE_COMMAND_CHILD = textwrap.dedent("""
    import resource, sys
    from kyven_tda import _core

    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 16 * 2**20, resource.RLIM_INFINITY))
    sys.exit(_core.run_cli(["kyven", "bipersistence", sys.argv[1], sys.argv[2] + "/out.kbp",
                            "--scale", "1.8", "--minimum-degree", "0", "--report",
                            sys.argv[2] + "/report.json"]))
""")


def test_bipersistence_command_out_of_memory_ends_cleanly(tmp_path):
    child = subprocess.run([sys.executable, "-c", BIPERSISTENCE_COMMAND_CHILD, str(DATA / "o3_1024.pts"),
                            str(tmp_path)], capture_output=True, text=True, timeout=300)
    assert child.returncode == 1, child.stderr
    assert child.stdout == ""
    message = child.stderr[len("kyven: "):]
    assert child.stderr.startswith("kyven: ") and (message == OUT_OF_MEMORY or GATE.fullmatch(message)), child.stderr
    assert list(tmp_path.iterdir()) == []


# A trajectory whose rows outgrow the memory left once its text is read: the
# rows grow through the memory gate, so the read ends with the gate's error
# naming them, status 1 and one line.
TRAJECTORY_CHILD = textwrap.dedent("""
    import resource, sys
    from kyven_tda import _core

    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 224 * 2**20, resource.RLIM_INFINITY))
    sys.exit(_core.run_cli(["kyven", "kinetic", sys.argv[1], "--vertices", "2", "--start", "0",
                            "--end", "1"]))
""")


def test_trajectory_rows_grow_through_the_memory_gate(tmp_path):
    path = tmp_path / "long.txt"
    path.write_text("0 1 1 0\n" * (8 * 2**20))
    child = subprocess.run([sys.executable, "-c", TRAJECTORY_CHILD, str(path)], capture_output=True,
                           text=True, timeout=300)
    assert (child.returncode, child.stdout) == (1, ""), child.stderr
    message = child.stderr[len("kyven: "):]
    assert child.stderr.startswith("kyven: ") and GATE.fullmatch(message), child.stderr
    assert message.startswith("invalid input: affine trajectory rows needs "), child.stderr


# A command whose work outgrows an address space capped 32 MiB above what
# the child holds before it starts: one failure line, status 1, no file.
CAPPED_COMMAND = textwrap.dedent("""
    import resource, sys
    from kyven_tda import _core

    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 32 * 2**20, resource.RLIM_INFINITY))
    code = _core.run_cli(["kyven", *sys.argv[1:]])
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print("status", code)
""")

CLOUD = DATA / "o3_1024.pts"


@pytest.mark.parametrize("words", [
    [CLOUD, "--threshold", "1.8", "--program", "{out}/p.prg"],
    ["prove", CLOUD, "{out}/p.kpf", CLOUD, "--threshold", "1.8"],
    ["index", CLOUD, "{out}/s.kip", "--update", CLOUD, "--record", "{out}/r.rec", "--threshold", "1.8"],
], ids=["program", "prove", "index"])
def test_a_command_out_of_memory_fails_with_one_line_and_no_file(tmp_path, words):
    out = tmp_path / "out"
    out.mkdir()
    args = [str(word).format(out=out) for word in words]
    child = subprocess.run([sys.executable, "-c", CAPPED_COMMAND, *args],
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr
    assert child.stdout.endswith("status 1\n"), child.stdout
    # The main command's progress line may come first.
    lines = child.stderr.splitlines()
    assert [line for line in lines if line.startswith("kyven: ")] == lines[-1:], child.stderr
    assert "wrote" not in child.stderr
    assert list(out.iterdir()) == []
