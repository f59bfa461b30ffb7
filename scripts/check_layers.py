#!/usr/bin/env python3
"""Checks that every backend source includes only its own layer and the layers below.

Layers, lowest first: base, schema, database, tables, shop, the features, app.
A feature may include another feature (settings reads fiscal rules, for
example) but never the app; nothing below the features includes a feature.
Exit status 1 with one line per offending include.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
RANKS = {"base": 0, "schema": 1, "database": 2, "tables": 3, "shop": 4, "app": 6}
FEATURE = 5
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def rank(folder: str) -> int:
    return RANKS.get(folder, FEATURE)


def layer_of(path: pathlib.Path) -> str | None:
    rel = path.relative_to(ROOT)
    if rel.parts[0] == "src-backend":
        return rel.parts[1]
    if rel.parts[0] == "schema":
        return "schema"
    return None


def main() -> int:
    backend = ROOT / "src-backend"
    known = {p.name for p in backend.iterdir() if p.is_dir()} | {"schema"}
    faults = []
    files = [*backend.rglob("*.[ch]pp"), *(ROOT / "schema").rglob("*.[ch]pp")]
    for path in sorted(files):
        own = layer_of(path)
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            folder = target.split("/", 1)[0]
            if folder not in known or "/" not in target or folder == own:
                continue
            mine, theirs = rank(own), rank(folder)
            if theirs > mine or (mine < FEATURE and theirs == mine):
                faults.append(f"{path.relative_to(ROOT)}: includes {target} ({folder} is above {own})")
    card = ROOT / "src-card-terminal"
    for path in sorted(card.rglob("*.[ch]pp")):
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            folder = target.split("/", 1)[0]
            if folder in known and folder != "base":
                faults.append(f"{path.relative_to(ROOT)}: includes {target} (the bridge uses only base)")
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
