#!/usr/bin/env python3
"""Checks that every backend source includes only its own layer and the layers below.

Layers, lowest first: base, schema, database, tables, shop, the features, app.
The features stand in the ranks of FEATURE_RANKS: a feature includes only
features of its own rank or below, and the includes between features form
no cycle. Nothing below the features includes a feature; nothing includes
the app. The libraries' DEPS in the folders' CMakeLists.txt keep the same
order and form no cycle.

The app's folders stand in the ranks of APP_RANKS: a source of one
includes only app folders of its own rank or below, the folders form no
cycle, and the modules of the app (a header and its source, one name) form
no cycle either. Test support is held to the same order as the sources it
serves; only tests (*_test.cpp) are exempt: the app's tests are one program
that drives each concern through the whole state and router. Only
the files of APP_TOP sit at app/'s top. The host agent's folder includes
only itself and the layers below the features (HOST_AGENT_USES).

Of a feature in OPEN_FOLDERS, the other features include only the folders
listed there.

ALLOWED lists the includes against the order still tolerated; the check
fails as well when a listed one no longer occurs, so the list only shrinks.

Every table of the schema has one owner in src-backend/tables/table_owners.txt
(the layer or feature that keeps its rows), with the folders that may use its
rows directly; rows are read down the order only, so a listed reader ranks
at or above the owner. A source that includes tables/rows/<table>.hpp or
names the table to the engine (crud::shop_table("<table>")) is refused when
it is neither the owner nor a listed reader, or ranks below the owner,
unless TABLE_ALLOWED still tolerates it (a list that only shrinks, as
ALLOWED). Tests and the engine's own sources are exempt.

Exit status 1 with one line per fault.
"""
import pathlib
import re
import sys

LAYERS = {"base": 0, "schema": 1, "database": 2, "tables": 3, "shop": 4}
# Features, lowest first; a folder under src-backend/ needs its place here.
FEATURE_RANKS = [
    ["print", "imports"],
    ["catalog", "clients", "fiscal", "gift_cards", "printing", "preferences", "workers"],
    ["orders"],
    ["open_orders", "cash"],
    ["reports"],
    ["settings"],
]
APP = "app"
# The app's folders, lowest first; a folder under src-backend/app/ needs its place here.
APP_RANKS = [
    ["process"],
    ["http"],
    ["dev_proxy", "host_agent"],
    ["state"],
    ["fiscal_send", "photo_storage"],
    ["pipeline"],
    ["channels", "bindings"],
    ["routes"],
    ["startup"],
    ["testing"],
]
# The files at app/'s top: its CMake list and the program entry it builds.
APP_TOP = ("CMakeLists.txt", "main.cpp")
HOST_AGENT = "host_agent"
HOST_AGENT_USES = ("base", "schema", "database", "tables", "shop")
# Features whose other features include only these folders of theirs.
OPEN_FOLDERS = {"orders": ("model", "reads", "ledger")}
# (source, included header) pairs against the order, still tolerated.
ALLOWED: set[tuple[str, str]] = set()

# (source, table) reads of another folder's table, still tolerated.
TABLE_ALLOWED: set[tuple[str, str]] = {
    ("src-backend/gift_cards/gift_card_store.hpp", "orders"),
}
OWNERS = "src-backend/tables/table_owners.txt"
TABLES_SQL = "schema/database/01_tables.sql"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIBRARY = re.compile(r"velmora_library\(\s*(velmora_\w+)([^)]*)\)", re.S)
ROWS = re.compile(r'^\s*#\s*include\s+"tables/rows/(\w+)\.hpp"', re.M)
BY_NAME = re.compile(r'\bshop_table\(\s*"(\w+)"\s*\)')
CREATE_TABLE = re.compile(r'^\s*CREATE TABLE\s+(?:IF NOT EXISTS\s+)?"?(\w+)"?', re.M | re.I)


def ranks() -> dict[str, float]:
    out: dict[str, float] = dict(LAYERS)
    first = max(LAYERS.values()) + 1
    for i, folders in enumerate(FEATURE_RANKS):
        for folder in folders:
            out[folder] = first + i
    out[APP] = first + len(FEATURE_RANKS)
    return out


def is_feature(folder: str) -> bool:
    return folder not in LAYERS and folder != APP


def layer_of(root: pathlib.Path, path: pathlib.Path) -> str | None:
    rel = path.relative_to(root)
    if rel.parts[0] == "src-backend":
        return rel.parts[1]
    if rel.parts[0] == "schema":
        return "schema"
    return None


def find_cycle(edges: dict[str, set[str]]) -> list[str] | None:
    """One cycle of the graph as its nodes, first node repeated at the end."""
    state: dict[str, int] = {}
    stack: list[str] = []

    def visit(node: str) -> list[str] | None:
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check_includes(root: pathlib.Path, rank: dict[str, float], allowed: set[tuple[str, str]],
                   faults: list[str]) -> None:
    backend = root / "src-backend"
    known = {p.name for p in backend.iterdir() if p.is_dir()} | {"schema"}
    for folder in sorted(known - set(rank)):
        faults.append(f"src-backend/{folder}: no rank in scripts/check_layers.py FEATURE_RANKS")
    used: set[tuple[str, str]] = set()
    between: dict[str, set[str]] = {}
    files = [*backend.rglob("*.[ch]pp"), *(root / "schema").rglob("*.[ch]pp")]
    for path in sorted(files):
        own = layer_of(root, path)
        if own not in rank:
            continue
        source = str(path.relative_to(root))
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            folder = target.split("/", 1)[0]
            if folder not in rank or "/" not in target or folder == own:
                continue
            mine, theirs = rank[own], rank[folder]
            against = theirs > mine or (theirs == mine and not is_feature(own))
            closed = is_feature(own) and folder in OPEN_FOLDERS and target.split("/")[1] not in OPEN_FOLDERS[folder]
            if (against or closed) and (source, target) in allowed:
                used.add((source, target))
            elif against:
                faults.append(f"{source}: includes {target} ({folder} is above {own})")
            elif closed:
                opened = ",".join(OPEN_FOLDERS[folder])
                faults.append(f"{source}: includes {target} (other features include only {folder}/{{{opened}}}/)")
            elif is_feature(own) and is_feature(folder):
                between.setdefault(own, set()).add(folder)
    for source, target in sorted(allowed - used):
        faults.append(f"{source}: no longer includes {target}; remove it from ALLOWED")
    cycle = find_cycle(between)
    if cycle:
        faults.append("features include each other in a cycle: " + " -> ".join(cycle))
    card = root / "src-card-terminal"
    for path in sorted(card.rglob("*.[ch]pp")):
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            folder = target.split("/", 1)[0]
            if folder in known and folder != "base":
                faults.append(f"{path.relative_to(root)}: includes {target} (the bridge uses only base)")


def app_module(rel: pathlib.PurePath) -> str:
    """The module of an app file: its path under app/ without .hpp/.cpp."""
    return str(rel.with_suffix(""))


def check_app(root: pathlib.Path, faults: list[str]) -> None:
    app = root / "src-backend" / APP
    if not app.is_dir():
        return
    rank = {folder: i for i, folders in enumerate(APP_RANKS) for folder in folders}
    for path in sorted(app.iterdir()):
        if path.is_dir() and path.name not in rank:
            faults.append(f"src-backend/{APP}/{path.name}: no rank in scripts/check_layers.py APP_RANKS")
        elif path.is_file() and path.name not in APP_TOP:
            faults.append(f"src-backend/{APP}/{path.name}: a file at app/'s top "
                          f"(only {' and '.join(APP_TOP)} stay there)")
    known = ranks()
    modules: dict[str, set[str]] = {}
    folders: dict[str, set[str]] = {}
    for path in sorted(app.rglob("*.[ch]pp")):
        rel = path.relative_to(app)
        if len(rel.parts) < 2 or path.name.endswith("_test.cpp"):
            continue
        own = rel.parts[0]
        source = str(path.relative_to(root))
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            parts = target.split("/")
            theirs = parts[1] if parts[0] == APP and len(parts) > 2 else None
            if theirs is not None:
                mine = app_module(pathlib.PurePath(*parts[1:]))
                if mine != app_module(rel):
                    modules.setdefault(app_module(rel), set()).add(mine)
                if theirs != own:
                    folders.setdefault(own, set()).add(theirs)
                if theirs in rank and own in rank and rank[theirs] > rank[own]:
                    faults.append(f"{source}: includes {target} ({theirs} is above {own})")
                    continue
            if own == HOST_AGENT and parts[0] not in HOST_AGENT_USES and theirs != HOST_AGENT \
                    and parts[0] in known:
                faults.append(f"{source}: includes {target} (the host agent uses only "
                              f"{', '.join(HOST_AGENT_USES[:-1])} and {HOST_AGENT_USES[-1]})")
    cycle = find_cycle(folders)
    if cycle:
        faults.append("app folders include each other in a cycle: " + " -> ".join(cycle))
    cycle = find_cycle(modules)
    if cycle:
        faults.append("app modules include each other in a cycle: " + " -> ".join(cycle))


def read_owners(root: pathlib.Path, known: set[str], rank: dict[str, float],
                faults: list[str]) -> dict[str, tuple[str, frozenset[str]]]:
    """Each table of the owners list: its owner and its direct readers."""
    out: dict[str, tuple[str, frozenset[str]]] = {}
    path = root / OWNERS
    if not path.exists():
        faults.append(f"{OWNERS}: missing")
        return out
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        where = f"{OWNERS}:{number}"
        if len(words) < 2:
            faults.append(f"{where}: {words[0]} has no owner")
            continue
        table, owner, readers = words[0], words[1], frozenset(words[2:])
        if table in out:
            faults.append(f"{where}: {table} is listed twice")
        for folder in sorted({owner} | readers):
            if folder not in known:
                faults.append(f"{where}: {folder} is no folder of src-backend")
        for reader in sorted(readers):
            if reader in rank and owner in rank and rank[reader] < rank[owner]:
                faults.append(f"{where}: {reader} reads {table} from below its owner ({owner} is above {reader})")
        out[table] = (owner, readers)
    return out


def is_exempt(path: pathlib.Path, own: str) -> bool:
    name = path.name
    return own == "tables" or name.endswith("_test.cpp") or "test_support" in name


def table_uses(text: str) -> list[tuple[str, str]]:
    """The tables a source uses directly: (table, how), by row header or by name."""
    return [*((t, "") for t in ROWS.findall(text)), *((t, " by name") for t in BY_NAME.findall(text))]


def check_table_owners(root: pathlib.Path, rank: dict[str, float], allowed: set[tuple[str, str]],
                       faults: list[str]) -> None:
    sql = root / TABLES_SQL
    if not sql.exists():
        return
    backend = root / "src-backend"
    known = {p.name for p in backend.iterdir() if p.is_dir()}
    owners = read_owners(root, known, rank, faults)
    tables = set(CREATE_TABLE.findall(sql.read_text(encoding="utf-8")))
    for table in sorted(tables - set(owners)):
        faults.append(f"{OWNERS}: table {table} has no owner")
    for table in sorted(set(owners) - tables):
        faults.append(f"{OWNERS}: {table} is no table of {TABLES_SQL}")
    used: set[tuple[str, str]] = set()
    for path in sorted(backend.rglob("*.[ch]pp")):
        own = layer_of(root, path)
        if own is None or is_exempt(path, own):
            continue
        source = str(path.relative_to(root))
        for table, how in table_uses(path.read_text(encoding="utf-8", errors="replace")):
            if table == "all" and not how:
                faults.append(f"{source}: uses the rows of every table (tables/rows/all.hpp)")
                continue
            owner, readers = owners.get(table, (None, frozenset()))
            if owner is None:
                continue
            below = own in rank and owner in rank and rank[own] < rank[owner]
            if own == owner or (own in readers and not below):
                continue
            if (source, table) in allowed:
                used.add((source, table))
                continue
            if below:
                faults.append(f"{source}: uses the rows of {table}{how}, a table of {owner} ({owner} is above {own})")
                continue
            through = f" (owner's direct readers: {', '.join(sorted(readers))})" if readers else ""
            faults.append(f"{source}: uses the rows of {table}{how}, a table of {owner}{through}")
    for source, table in sorted(allowed - used):
        faults.append(f"{source}: no longer uses the rows of {table}; remove it from TABLE_ALLOWED")


def library_deps(root: pathlib.Path) -> dict[str, tuple[str, list[str], list[str]]]:
    """Each velmora library: its folder, its DEPS and its TEST_DEPS (velmora libraries only)."""
    out = {}
    lists = [*(root / "src-backend").glob("*/CMakeLists.txt"), root / "schema" / "CMakeLists.txt"]
    for path in sorted(p for p in lists if p.exists()):
        folder = path.parent.name
        for name, args in LIBRARY.findall(path.read_text(encoding="utf-8")):
            deps: list[str] = []
            test_deps: list[str] = []
            into = None
            for word in args.split():
                if word in ("DEPS", "TEST_DEPS"):
                    into = deps if word == "DEPS" else test_deps
                elif word.isupper():
                    into = None  # another keyword: TEST_SUPPORT names a target of the folder
                elif into is not None and re.fullmatch(r"velmora_\w+", word):
                    into.append(word)
            out[name] = (folder, deps, test_deps)
    return out


def check_libraries(root: pathlib.Path, rank: dict[str, float], faults: list[str]) -> None:
    libraries = library_deps(root)
    folder_of = {name: folder for name, (folder, _, _) in libraries.items()}
    edges: dict[str, set[str]] = {}
    for name, (folder, deps, test_deps) in sorted(libraries.items()):
        for dep, kind in [*((d, "DEPS") for d in deps), *((d, "TEST_DEPS") for d in test_deps)]:
            theirs = folder_of.get(dep)
            if theirs is None or folder not in rank or theirs not in rank:
                continue
            if rank[theirs] > rank[folder] or (rank[theirs] == rank[folder] and not is_feature(folder)
                                               and theirs != folder):
                faults.append(f"{name}: {kind} {dep} ({theirs} is above {folder})")
            if kind == "DEPS":
                edges.setdefault(name, set()).add(dep)
    cycle = find_cycle(edges)
    if cycle:
        faults.append("libraries link each other in a cycle: " + " -> ".join(cycle))


def check(root: pathlib.Path, allowed: set[tuple[str, str]] = ALLOWED,
          table_allowed: set[tuple[str, str]] = TABLE_ALLOWED) -> list[str]:
    rank = ranks()
    faults: list[str] = []
    check_includes(root, rank, allowed, faults)
    check_app(root, faults)
    check_libraries(root, rank, faults)
    check_table_owners(root, rank, table_allowed, faults)
    return faults


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = check(root)
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
