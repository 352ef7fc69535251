"""Failures inside a call: exhausted memory is a MemoryError with the
library's text, and the process lives on."""

import subprocess
import sys
import textwrap

import pytest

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
