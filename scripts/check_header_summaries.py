#!/usr/bin/env python3
"""Checks that every backend header opens with a comment saying what it holds.

The first line after "#pragma once" (blank lines skipped) must be a "//"
comment. Exit status 1 with one line per header that does not.
"""
import pathlib
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)


def opens_with_summary(path: pathlib.Path) -> bool:
    lines = [line.strip() for line in path.read_text(encoding="utf-8", errors="replace").splitlines()]
    lines = [line for line in lines if line]
    if lines and lines[0] == "#pragma once":
        lines = lines[1:]
    return bool(lines) and lines[0].startswith("//")


def main() -> int:
    faults = [p for p in sorted((ROOT / "src-backend").rglob("*.hpp")) if not opens_with_summary(p)]
    for path in faults:
        print(f"{path.relative_to(ROOT)}: no summary line after #pragma once")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
