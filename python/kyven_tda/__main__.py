"""The `kyven` command: the whole command line runs inside the extension."""

import sys

from ._core import run_cli


def main() -> None:
    raise SystemExit(run_cli(sys.argv))


if __name__ == "__main__":
    main()
