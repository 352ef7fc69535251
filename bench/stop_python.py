"""How long a Ctrl-C takes to stop the long roads, through the command line
and through Python: each road runs in a child process that gets SIGINT at
one moment after another of its run (every STEP seconds from the start of
its work), and the time from the signal to the child's end is taken. A road
that polls its stop everywhere ends within a few tens of milliseconds
wherever it is hit; a phase that polls nothing shows as a long wait at the
moments that fall into it.

    .venv/bin/python bench/stop_python.py [--only NAME] [--threads 1,4] [--step 0.5] [--until 60]

Prints, per road and thread count, the uninterrupted run time, then the
longest wait (and the moment it was hit), the median wait and how the
interrupted runs ended: "interrupted" (status 130 and "kyven: interrupted",
or KeyboardInterrupt) or "finished" (the signal was lost: the call returned
its result). The inputs are written into a temporary directory first:
o3_1024.pts's pairs within 1.8 as a triplet graph and its atlas artifact,
and a noisy circle of 3000 points with its pairs within 0.3 (about 300 000
edges).
"""

import argparse
import math
import os
import pathlib
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

DATA = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data"
POINTS = DATA / "o3_4096.pts"

# The circle's grid: 10 scales by 7 minimum degrees.
CIRCLE_SCALES = [0.03 * (k + 1) for k in range(10)]
CIRCLE_DEGREES = [60, 50, 40, 30, 20, 10, 0]

PYTHON_ROADS = {
    "compile_points_atlas": """
        points = [[float(x) for x in line.split()] for line in open(inputs["points"])]
        ready()
        _core.compile_points_atlas(points, 2.0, threads=threads)
    """,
    "compile_sparse_atlas": """
        triplets = read_triplets(inputs["graph"])
        ready()
        _core.compile_sparse_atlas(1024, triplets, threads=threads)
    """,
    "load_sparse_atlas": """
        triplets = read_triplets(inputs["graph"])
        artifact = open(inputs["atlas"], "rb").read()
        ready()
        _core.load_sparse_atlas(1024, triplets, artifact)
    """,
    "sparse_atlas_update": """
        triplets = read_triplets(inputs["graph"])
        atlas = _core.load_sparse_atlas(1024, triplets, open(inputs["atlas"], "rb").read())
        # The earliest and the latest edge swap weights: a repair.
        order = sorted(range(len(triplets)), key=lambda k: triplets[k][2])
        first, last = order[0], order[-1]
        moved = list(triplets)
        moved[first] = triplets[first][:2] + (triplets[last][2],)
        moved[last] = triplets[last][:2] + (triplets[first][2],)
        ready()
        atlas.update(1024, moved)
    """,
    "degree_rips_bipersistence": """
        n, edges = read_circle(inputs["circle"])
        ready()
        _core.degree_rips_bipersistence(n, edges, scales=SCALES, minimum_degrees=DEGREES)
    """,
}

# The calls that take no thread count.
SINGLE_THREADED = {"load_sparse_atlas", "sparse_atlas_update", "degree_rips_bipersistence"}

PYTHON_CHILD = textwrap.dedent("""
    import sys, json
    from kyven_tda import _core

    inputs = json.loads(sys.argv[1])
    threads = int(sys.argv[2])
    SCALES = json.loads(sys.argv[3])
    DEGREES = json.loads(sys.argv[4])

    def ready():
        print("ready", flush=True)

    def read_triplets(path):
        return [(int(i), int(j), float(d)) for i, j, d in (line.split() for line in open(path))]

    def read_circle(path):
        edges = read_triplets(path)
        return 3000, edges

    try:
    {body}
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
""")


def command_roads(inputs, output):
    circle_grid = []
    for scale in CIRCLE_SCALES:
        circle_grid += ["--scale", repr(scale)]
    for degree in CIRCLE_DEGREES:
        circle_grid += ["--minimum-degree", str(degree)]
    return {
        "kyven_atlas": [str(POINTS), "--threshold", "1.1", "--atlas", output],
        "kyven_bipersistence": ["bipersistence", inputs["circle"], output, "--format", "sparse",
                                *circle_grid],
        "kyven_interface": ["interface", str(DATA / "o3_1024.pts"), output, "--threshold", "1.8"],
    }


def write_inputs(directory):
    inputs = {"points": str(POINTS), "graph": str(directory / "graph.txt"),
              "atlas": str(directory / "atlas.bin"), "circle": str(directory / "circle.txt")}
    if all(os.path.exists(path) for path in inputs.values()):
        return inputs
    points = [[float(x) for x in line.split()] for line in open(DATA / "o3_1024.pts")]
    graph = directory / "graph.txt"
    with open(graph, "w") as out:
        for i in range(len(points)):
            for j in range(i + 1, len(points)):
                d = math.dist(points[i], points[j])
                if d <= 1.8:
                    out.write(f"{i} {j} {d!r}\n")
    atlas = directory / "atlas.bin"
    script = ("import sys; from kyven_tda import _core\n"
              "t = [(int(i), int(j), float(d)) for i, j, d in (l.split() for l in open(sys.argv[1]))]\n"
              "open(sys.argv[2], 'wb').write(_core.compile_sparse_atlas(1024, t).artifact)\n")
    subprocess.run([sys.executable, "-c", script, str(graph), str(atlas)], check=True)
    rng = random.Random(7)
    circle = [(math.cos(2 * math.pi * k / 3000) + rng.gauss(0, 0.15),
               math.sin(2 * math.pi * k / 3000) + rng.gauss(0, 0.15)) for k in range(3000)]
    path = directory / "circle.txt"
    with open(path, "w") as out:
        for i in range(len(circle)):
            for j in range(i + 1, len(circle)):
                d = math.dist(circle[i], circle[j])
                if d <= 0.3:
                    out.write(f"{i} {j} {d!r}\n")
    return inputs


def default_sigint():
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def start(road, kind, inputs, threads, output):
    if kind == "python":
        import json
        body = textwrap.indent(textwrap.dedent(PYTHON_ROADS[road]).strip(), "    ")
        args = [sys.executable, "-c", PYTHON_CHILD.format(body=body), json.dumps(inputs),
                str(threads), json.dumps(CIRCLE_SCALES), json.dumps(CIRCLE_DEGREES)]
    else:
        args = [sys.executable, "-m", "kyven_tda", *command_roads(inputs, output)[road],
                "--threads", str(threads)]
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=default_sigint)
    if kind == "python":
        line = child.stdout.readline()
        if line != "ready\n":
            child.kill()
            raise RuntimeError(f"{road}: the child ended before it was ready: {child.communicate()}")
    return child


def ending(kind, child, out, err):
    if kind == "python":
        return out.strip().splitlines()[-1] if out.strip() else f"status {child.returncode}: {err[-200:]}"
    if child.returncode == 130 and err.endswith("kyven: interrupted\n"):
        return "interrupted"
    if child.returncode == 0:
        return "finished"
    return f"status {child.returncode}: {err[-200:]}"


def run_once(road, kind, inputs, threads, output, at=None):
    """The run's time from ready to its end; with at, the signal's moment and
    the wait from the signal to the end."""
    if os.path.exists(output):
        os.unlink(output)
    child = start(road, kind, inputs, threads, output)
    began = time.monotonic()
    if at is None:
        out, err = child.communicate()
        return time.monotonic() - began, None, ending(kind, child, out, err)
    try:
        child.wait(timeout=at)
        out, err = child.communicate()
        return time.monotonic() - began, None, ending(kind, child, out, err)
    except subprocess.TimeoutExpired:
        pass
    child.send_signal(signal.SIGINT)
    sent = time.monotonic()
    out, err = child.communicate()
    return time.monotonic() - began, time.monotonic() - sent, ending(kind, child, out, err)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", default="")
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--step", type=float, default=0.5)
    parser.add_argument("--until", type=float, default=60.0)
    parser.add_argument("--inputs", help="a directory to keep the inputs in between runs")
    options = parser.parse_args()
    roads = [(name, "python") for name in PYTHON_ROADS] + \
            [(name, "command") for name in ("kyven_atlas", "kyven_bipersistence", "kyven_interface")]
    roads = [(name, kind) for name, kind in roads if options.only in name]
    thread_counts = list(map(int, options.threads.split(",")))
    with tempfile.TemporaryDirectory() as temporary:
        directory = pathlib.Path(options.inputs or temporary)
        directory.mkdir(exist_ok=True)
        inputs = write_inputs(directory)
        output = str(pathlib.Path(temporary) / "out.bin")
        for road, kind in roads:
            # A call without a thread count runs once.
            for threads in thread_counts if road not in SINGLE_THREADED else thread_counts[:1]:
                whole, _, how = run_once(road, kind, inputs, threads, output)
                waits = []
                endings = {}
                at = options.step
                while at < min(whole, options.until):
                    _, wait, ended = run_once(road, kind, inputs, threads, output, at)
                    if wait is not None:
                        waits.append((wait, at))
                        endings[ended] = endings.get(ended, 0) + 1
                    at += options.step
                if not waits:
                    print(f"{road} at {threads} threads: {whole:.2f} s ({how}), no moment to interrupt")
                    continue
                longest, moment = max(waits)
                median = statistics.median(w for w, _ in waits)
                print(f"{road} at {threads} threads: run {whole:.2f} s ({how}); "
                      f"{len(waits)} interrupts every {options.step} s: longest wait {longest:.3f} s "
                      f"(at {moment:.1f} s), median {median:.3f} s; "
                      + ", ".join(f"{count} {name}" for name, count in sorted(endings.items())),
                      flush=True)


if __name__ == "__main__":
    main()
