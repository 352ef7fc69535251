"""What the command line's outputs do to what stands at their paths, and the
refusals that come before any work: each case a reproducer of what once
replaced a device, a pipe or a link, overwrote an input, or left an artifact
behind a failed run. Everything happens in a temporary directory."""

import os
import stat
import subprocess
import sys
import threading

import pytest

from conftest import named

SQUARE = "0 1 1\n1 2 1\n2 3 1\n0 3 1\n"


def kyven(*args, **kwargs):
    return subprocess.run([sys.executable, "-m", "kyven_tda", *map(str, args)], capture_output=True, text=True, timeout=300, **kwargs)


@pytest.fixture
def square(tmp_path):
    graph, rows = tmp_path / "g.txt", tmp_path / "rows.txt"
    graph.write_text(SQUARE)
    rows.write_text("0 1 1\n")
    return graph, rows


def circular(graph, rows, output, *extra):
    return kyven("circular", graph, rows, output, "--at", "1", "--format", "sparse", *extra)


def test_phases_go_into_a_fifo_and_standard_output(square, tmp_path):
    graph, rows = square
    fifo = tmp_path / "phases.fifo"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_text()))
    reader.start()
    done = circular(graph, rows, tmp_path / "out.cc", "--phases", fifo)
    reader.join(timeout=60)
    assert done.returncode == 0, done.stderr
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert len(received[0].splitlines()) == 4
    on_stdout = circular(graph, rows, tmp_path / "again.cc", "--phases", "/dev/stdout")
    assert on_stdout.returncode == 0, on_stdout.stderr
    lines = on_stdout.stdout.splitlines()
    assert lines[:4] == received[0].splitlines()
    assert lines[4].startswith("wrote 1 circular states")


@pytest.mark.parametrize(
    "stream, phases",
    named(
        [
            ("dev_stdout", "stdout", "/dev/stdout"),
            ("dev_fd_1", "stdout", "/dev/fd/1"),
            ("proc_self_fd_1", "stdout", "/proc/self/fd/1"),
            ("link_to_fd_1", "stdout", "{link}"),
            ("dev_stderr", "stderr", "/dev/stderr"),
        ]
    ),
)
def test_a_stream_redirected_to_a_file_is_kept_whole(square, tmp_path, stream, phases):
    graph, rows = square
    link = tmp_path / "to-stdout"
    link.symlink_to("/proc/self/fd/1")
    log = tmp_path / "run.log"
    log.write_text("earlier\n")
    for _ in range(2):
        with open(log, "a") as appended:
            streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, stream: appended}
            done = subprocess.run(
                [sys.executable, "-m", "kyven_tda", "circular", graph, rows, tmp_path / "out.cc", "--at", "1", "--format", "sparse", "--phases", phases.format(link=link)],
                text=True, timeout=300, **streams)
        assert done.returncode == 0, (done.stdout, done.stderr)
    lines = log.read_text().splitlines()
    run_lines = 5 if stream == "stdout" else 4
    assert lines[0] == "earlier" and len(lines) == 1 + 2 * run_lines
    assert lines[1:1 + run_lines] == lines[1 + run_lines:]
    assert [line.split()[0] for line in lines[1:5]] == ["0", "1", "2", "3"]
    if stream == "stdout":
        assert lines[5].startswith("wrote 1 circular states")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["g.txt", "out.cc", "rows.txt", "run.log", "to-stdout"]


def test_a_link_stays_a_link(square, tmp_path):
    graph, _ = square
    (tmp_path / "store").mkdir()
    link = tmp_path / "latest.por"
    link.symlink_to("store/portfolio.por")
    done = kyven("collapse-portfolio", graph, link)
    assert done.returncode == 0, done.stderr
    assert link.is_symlink() and os.readlink(link) == "store/portfolio.por"
    assert (tmp_path / "store" / "portfolio.por").read_bytes().startswith(b"KYVENPOR")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["g.txt", "latest.por", "rows.txt", "store"]


@pytest.mark.skipif(os.geteuid() != 0, reason="making a device node needs root")
def test_a_device_stays_a_device(square, tmp_path):
    graph, _ = square
    device = tmp_path / "null"
    os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    done = kyven(graph, "--format", "sparse", "--collapse-edges", "--collapse-certificate", device)
    assert done.returncode == 0, done.stderr
    assert stat.S_ISCHR(os.lstat(device).st_mode)
    full = tmp_path / "full"
    os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    refused = kyven(graph, "--format", "sparse", "--collapse-edges", "--collapse-certificate", full)
    assert refused.returncode == 1
    assert refused.stderr.endswith(f"\nkyven: io error: cannot write output file {full}: No space left on device (os error 28)\n")
    assert "wrote" not in refused.stderr
    assert stat.S_ISCHR(os.lstat(full).st_mode)


def test_an_output_naming_an_input_is_a_usage_error(square, tmp_path):
    graph, _ = square
    done = kyven("collapse-portfolio", graph, graph)
    assert done.returncode == 2
    assert done.stderr.startswith(f"error: output {graph} is the same file as {graph}\n")
    assert graph.read_text() == SQUARE
    both = tmp_path / "s"
    done = kyven(graph, "--format", "sparse", "--collapse-edges", "--collapse-certificate", both, "--representatives", both)
    assert done.returncode == 2
    assert done.stderr.startswith(f"error: output {both} is the same file as {both}\n")
    assert not both.exists()


def test_a_failed_run_leaves_no_artifact(square, tmp_path):
    graph, _ = square
    certificate = tmp_path / "c.bin"
    done = kyven(graph, "--format", "sparse", "--collapse-edges", "--collapse-certificate", certificate, "--modulus", "4")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "kyven: invalid input: modulus must be a prime below 32768, got 4\n"
    assert not certificate.exists()
    directory = tmp_path / "taken"
    directory.mkdir()
    done = kyven(graph, "--format", "sparse", "--collapse-edges", "--collapse-certificate", certificate, "--representatives", directory)
    assert done.stderr == f"kyven: io error: cannot write output file {directory}: not a regular file, device or FIFO\n"
    assert not certificate.exists()


@pytest.mark.parametrize(
    "command, message",
    named(
        [
            ("cohomology", ["cohomology", "{graph}", "--at", "1", "--homology-dim", "1", "--format", "sparse"], "cohomology vertex count exceeds the limit 1000000"),
            ("collapse_portfolio", ["collapse-portfolio", "{graph}", "{out}"], "collapse portfolio: vertex count exceeds the limit 10000000"),
            ("circular", ["circular", "{graph}", "{graph}", "{out}", "--at", "1", "--format", "sparse"], "cohomology vertex count exceeds the limit 1000000"),
            ("bipersistence", ["bipersistence", "{graph}", "{out}", "--format", "sparse"], "degree-Rips vertex count exceeds its limit"),
        ]
    ),
)
def test_a_vertex_count_is_refused_before_its_rows(tmp_path, command, message):
    graph = tmp_path / "far.txt"
    graph.write_text("0 99999999 1\n")
    done = kyven(*(str(word).format(graph=graph, out=tmp_path / "out.por") for word in command))
    assert (done.returncode, done.stdout, done.stderr) == (1, "", f"kyven: invalid input: {message}\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["far.txt"]


def test_an_endless_artifact_is_refused_at_its_limit(square):
    graph, _ = square
    done = kyven("verify-collapse", graph, "/dev/zero", "--format", "sparse", "--max-artifact-bytes", "5000000")
    assert (done.returncode, done.stderr) == (1, "kyven: invalid input: collapse artifact has 5000001 bytes, above the limit 5000000\n")
