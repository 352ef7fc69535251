"""Wall time of the Python road of degree-Rips bipersistence on the noisy
circle of bench/bipersistence_bench.cpp (400 points with 100 outliers, the
pairs within 0.5, 12 scales from 0.15 to 0.5, minimum degrees 18, 16, ...,
0, Z/47): `degree_rips_bipersistence` and the `artifact` of the new object,
each apart and together, to be set against the library calls they make
(`SparseDistanceMatrix::from_triplets`,
`DegreeRipsBifiltration::from_graph_on_grid`, `BipersistenceArtifact::build`,
then `encode`) on the same graph; and the conversion of the arguments with
the graph build alone (a call refused right after both).

    .venv/bin/python bench/bipersistence_python.py [REPEAT]

The points are drawn exactly as the C++ benchmark draws them (the same
64-bit Mersenne Twister, seed and distributions, the coordinates in the
order the compiler evaluates them), so both time the same graph: 16400 edges
whose weights sum to 4595.255263989145. Medians of REPEAT runs (default 5).
"""

import math
import sys

from kyven_tda import _core
from timing import median_seconds

MASK = (1 << 64) - 1


class MersenneTwister64:
    """std::mt19937_64."""

    def __init__(self, seed):
        self.state = [seed & MASK]
        for i in range(1, 312):
            previous = self.state[-1]
            self.state.append((6364136223846793005 * (previous ^ (previous >> 62)) + i) & MASK)
        self.index = 312

    def __call__(self):
        if self.index == 312:
            state = self.state
            for i in range(312):
                y = (state[i] & 0xFFFFFFFF80000000) | (state[(i + 1) % 312] & 0x7FFFFFFF)
                state[i] = state[(i + 156) % 312] ^ (y >> 1) ^ (0xB5026F5AA96619E9 if y & 1 else 0)
            self.index = 0
        y = self.state[self.index]
        self.index += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        return y ^ (y >> 43)

    def canonical(self):
        """std::generate_canonical<double, 53> of the standard library."""
        value = float(self()) / 2.0**64
        return value if value < 1.0 else math.nextafter(1.0, 0.0)


class Normal:
    """std::normal_distribution: the polar method, keeping its second value."""

    def __init__(self, mean, stddev):
        self.mean, self.stddev, self.saved = mean, stddev, None

    def __call__(self, engine):
        if self.saved is not None:
            value, self.saved = self.saved, None
        else:
            while True:
                x = 2.0 * engine.canonical() - 1.0
                y = 2.0 * engine.canonical() - 1.0
                r2 = x * x + y * y
                if 0.0 < r2 <= 1.0:
                    break
            multiplier = math.sqrt(-2 * math.log(r2) / r2)
            self.saved = x * multiplier
            value = y * multiplier
        return value * self.stddev + self.mean


def noisy_circle():
    engine = MersenneTwister64(20261216)
    noise = Normal(0.0, 0.05)
    points = []
    for k in range(400):
        angle = 2.0 * math.pi * k / 400.0
        # The compiler evaluates the two coordinates' arguments right to left.
        y = math.sin(angle) + noise(engine)
        x = math.cos(angle) + noise(engine)
        points.append((x, y))
    for _ in range(100):
        y = engine.canonical() * 3.0 - 1.5
        x = engine.canonical() * 3.0 - 1.5
        points.append((x, y))
    edges = [(i, j, math.hypot(points[i][0] - points[j][0], points[i][1] - points[j][1]))
             for i in range(len(points)) for j in range(i + 1, len(points))]
    return len(points), [edge for edge in edges if edge[2] <= 0.5]


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    n, edges = noisy_circle()
    scales = [0.15 + 0.35 * k / 11.0 for k in range(12)]
    degrees = list(range(18, -1, -2))
    print(f"circle: {n} vertices, {len(edges)} edges (weights summing to "
          f"{sum(d for _, _, d in edges)!r}), grid 12 x 10, p = 47")

    def factory():
        return _core.degree_rips_bipersistence(n, edges, scales=scales, minimum_degrees=degrees)

    def conversion():
        # A half-declared grid is refused after the conversion and the graph.
        try:
            _core.degree_rips_bipersistence(n, edges, scales=scales)
        except ValueError:
            pass

    module = factory()
    both = median_seconds(lambda: factory().artifact, repeat)
    built = median_seconds(factory, repeat)
    artifact = median_seconds(lambda: module.artifact, repeat)
    converted = median_seconds(conversion, repeat)
    print(f"  degree_rips_bipersistence  {built:8.3f} s")
    print(f"  artifact                   {artifact:8.3f} s  {len(module.artifact)} bytes")
    print(f"  both                       {both:8.3f} s")
    print(f"  conversion and graph       {converted:8.3f} s")


if __name__ == "__main__":
    main()
