"""The `kyven` command: the whole command line runs inside the extension."""

import sys

from ._core import run_cli

# The shell's status for a run ended by Ctrl-C (128 + SIGINT).
INTERRUPTED = 130


def main() -> None:
    try:
        status = run_cli(sys.argv)
    except KeyboardInterrupt:
        # The command has said so on standard error already.
        status = INTERRUPTED
    raise SystemExit(status)


if __name__ == "__main__":
    main()
