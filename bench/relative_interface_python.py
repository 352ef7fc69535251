"""What converting the arguments of `compile_relative_interface` costs
against the whole call, on the pairs of o3_1024.pts within 1.8 as triplets.
The conversion alone is a call whose last converted argument is refused
(`protected=[-1]`), after n and every triplet were converted.

    .venv/bin/python bench/relative_interface_python.py

Medians of five conversions and three calls.
"""

import math
import os

from kyven_tda import _core
from timing import median_seconds

DATA = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "o3_1024.pts")


def conversion_only(n, triplets):
    try:
        _core.compile_relative_interface(n, triplets, protected=[-1])
    except OverflowError:
        pass


def main():
    points = [[float(x) for x in line.split()] for line in open(DATA)]
    triplets = [(i, j, math.dist(points[i], points[j])) for i in range(len(points))
                for j in range(i + 1, len(points)) if math.dist(points[i], points[j]) <= 1.8]
    n = len(points)
    converted = median_seconds(lambda: conversion_only(n, triplets), 5)
    whole = median_seconds(lambda: _core.compile_relative_interface(n, triplets), 3)
    print(f"{len(triplets)} triplets: conversion {converted:.4f} s, call {whole:.3f} s, "
          f"{converted / whole:.4f} of the call")


if __name__ == "__main__":
    main()
