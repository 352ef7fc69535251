"""What the Python benchmarks share: the median wall time of a step."""

import statistics
import time


def median_seconds(step, repeat=3):
    """The median of repeat timed runs of step, in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        step()
        times.append(time.perf_counter() - start)
    return statistics.median(times)
