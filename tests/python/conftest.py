import pytest


def outcome(function, *args, **kwargs):
    """The call's result, or its exception as (type name, text).

    Two calls that must behave alike are compared through this, so the
    comparison holds whether the library returns bars or refuses the input.
    """
    try:
        return function(*args, **kwargs)
    except Exception as error:  # noqa: BLE001
        return (type(error).__name__, str(error))


def named(cases):
    """Parametrize cases written as (name, value, ...): the name is the
    case's id, so `pytest -k` can select it and a report says which failed."""
    return [pytest.param(*values, id=name) for name, *values in cases]


@pytest.fixture
def call_outcome():
    return outcome


DATA = __import__("pathlib").Path(__file__).resolve().parent.parent / "data"


def lower_matrix(path):
    """A lower-triangular matrix file (numbers separated by commas or white
    space, d(1,0), d(2,0), d(2,1), ...) as (pdist order, square matrix)."""
    import math

    values = [float(x) for x in path.read_text().replace(",", " ").split()]
    n = int(round((1 + math.sqrt(1 + 8 * len(values))) / 2))
    square = [[0.0] * n for _ in range(n)]
    k = 0
    for i in range(1, n):
        for j in range(i):
            square[i][j] = square[j][i] = values[k]
            k += 1
    return [square[i][j] for i in range(n) for j in range(i + 1, n)], square


def read_intervals(text):
    """Bars of the interval form: "persistence intervals in dim {}:" headers,
    then " [b,d)" or " [b, )" lines; other lines are ignored."""
    bars = []
    dim = None
    for line in text.splitlines():
        if line.startswith("persistence intervals in dim "):
            dim = int(line[len("persistence intervals in dim "):-1])
        elif line.startswith(" [") and dim is not None:
            birth, death = line[2:-1].split(",")
            bars.append((dim, float(birth), float(death) if death.strip() else float("inf")))
    return sorted(bars)


def same_barcode(actual, expected, max_dim, tolerance=1e-5):
    """Multisets per dimension with endpoints matched within a relative
    tolerance (the reference program computes in 32-bit floats)."""
    import math

    def close(a, b):
        if math.isinf(a) or math.isinf(b):
            return a == b
        return abs(a - b) <= tolerance * max(1.0, abs(a), abs(b))

    for dim in range(max_dim + 1):
        mine = sorted(b for b in actual if b[0] == dim)
        theirs = sorted(b for b in expected if b[0] == dim)
        if len(mine) != len(theirs):
            return False
        unused = list(theirs)
        for bar in mine:
            match = next((t for t in unused if close(bar[1], t[1]) and close(bar[2], t[2])), None)
            if match is None:
                return False
            unused.remove(match)
    return True


def ticks_during(call):
    """How often another Python thread got to run while call ran: above 0
    when the call released the interpreter lock."""
    import threading

    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)

    worker = threading.Thread(target=count)
    worker.start()
    try:
        before = len(ticks)
        call()
        return len(ticks) - before
    finally:
        stop.set()
        worker.join()
