#!/usr/bin/env python3
"""Checks that every function a backend header declares is defined in its own module.

A module is a header and its source of one name (orders/model/orders_query.hpp
and .cpp). A non-inline free function declared at namespace scope in one
module's header and defined in another module's source, where that other
module's header does not declare it, links the modules behind the includes'
back: the reader of the header cannot see where its body is. Inline,
constexpr, static and template functions, class members, anonymous
namespaces, operators and tests are out of the check.

TOLERATED lists the (source, function) pairs still defined away from their
declaration; the check fails as well when a listed one no longer occurs, so
the list only shrinks.

Exit status 1 with one line per fault.
"""
import pathlib
import re
import sys
from dataclasses import dataclass

TOKEN = re.compile(r"""
    (?P<raw>R"(?P<delim>[^()\\\s]{0,16})\()      # raw string opening
  | (?P<string>"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])+')
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<directive>^[ \t]*\#(?:\\\n|[^\n])*)
  | (?P<word>[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*)
  | (?P<scope>::)
  | (?P<newline>\n)
  | (?P<space>[ \t\r\f\v]+)
  | (?P<other>.)
""", re.M | re.S | re.X)

SKIPPED_WORDS = {"inline", "constexpr", "consteval", "static", "template", "friend", "using", "typedef",
                 "static_assert", "operator", "extern", "thread_local"}
RECORD_WORDS = {"struct", "class", "union", "enum"}
# What may stand between a definition's parameters and its body: const,
# noexcept, reference qualifiers, a trailing return type.
QUALIFIER_MARKS = {"&", "&&", "-", ">", "<", "::", ",", "*"}
MACRO = re.compile(r"^[A-Z][A-Z0-9_]*$")


# (source, qualified function) defined away from its declaration, still tolerated.
TOLERATED: set[tuple[str, str]] = set()


@dataclass(frozen=True)
class Site:
    path: str
    line: int


def tokens(text: str) -> list[tuple[str, int]]:
    """The code's tokens with their lines: no comments, literals or directives."""
    out: list[tuple[str, int]] = []
    line = 1
    at = 0
    while at < len(text):
        m = TOKEN.match(text, at)
        kind = m.lastgroup
        if m.group("raw") is not None:
            close = text.find(")" + m.group("delim") + '"', m.end())
            end = len(text) if close < 0 else close + len(m.group("delim")) + 2
            out.append(('""', line))
            line += text.count("\n", at, end)
            at = end
            continue
        piece = m.group(0)
        if kind in ("string", "char"):
            out.append(('""', line))
        elif kind == "word":
            out.append((re.sub(r"\s+", "", piece), line))
        elif kind in ("scope", "other"):
            out.append((piece, line))
        line += piece.count("\n")
        at = m.end()
    return out


def skip_group(toks: list[tuple[str, int]], i: int) -> int:
    """The index after the bracket group opening at i."""
    pairs = {"{": "}", "(": ")", "[": "]"}
    stack = [pairs[toks[i][0]]]
    i += 1
    while i < len(toks) and stack:
        t = toks[i][0]
        if t in pairs:
            stack.append(pairs[t])
        elif stack and t == stack[-1]:
            stack.pop()
        i += 1
    return i


def function_of(statement: list[tuple[str, int]]) -> tuple[str, int, list[str], bool] | None:
    """A function's name with its count of parameters (name/2), its line,
    what follows its parameters and whether the check takes it (a free
    non-inline one); None for no function. Overloads of one name differ
    by their count of parameters."""
    words = [t for t, _ in statement]
    if not words or words[0] in RECORD_WORDS:
        return None
    taken = not any(w in SKIPPED_WORDS for w in words)
    depth = 0
    for i, (t, line) in enumerate(statement):
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        elif t == "=" and depth == 0:
            return None
        elif t == "(" and depth == 0:
            if i == 0:
                return None
            name = statement[i - 1][0]
            if not re.match(r"[A-Za-z_]", name) or MACRO.match(name.rsplit("::", 1)[-1]) or i < 2:
                return None
            close = i
            nesting = 0
            commas = 0
            angles = 0
            while close < len(statement):
                t = statement[close][0]
                if t in "([{":
                    nesting += 1
                elif t in ")]}":
                    nesting -= 1
                    if nesting == 0:
                        break
                elif t == "<":
                    angles += 1
                elif t == ">":
                    angles -= 1
                elif t == "," and nesting == 1 and angles <= 0:
                    commas += 1
                close += 1
            empty = words[i + 1:close] in ([], ["void"])
            return f"{name}/{0 if empty else commas + 1}", line, words[close + 1:], taken
    return None


def scan(text: str) -> tuple[list[tuple[str, int]], list[tuple[str, int]]]:
    """The file's namespace-scope function declarations and definitions, qualified."""
    toks = tokens(text)
    declared: list[tuple[str, int]] = []
    defined: list[tuple[str, int]] = []
    scopes: list[str | None] = []  # a namespace's name; None for an anonymous one or a linkage block
    statement: list[tuple[str, int]] = []

    def qualified(name: str) -> str | None:
        if any(s is None for s in scopes):
            return None
        return "::".join([*(s for s in scopes if s), name])

    i = 0
    while i < len(toks):
        t, line = toks[i]
        if t == ";":
            fn = function_of(statement)
            if fn and fn[3] and "=" not in fn[2]:
                name = qualified(fn[0])
                if name:
                    declared.append((name, fn[1]))
            statement = []
            i += 1
        elif t == "{" and sum((w == "(") - (w == ")") for w, _ in statement) > 0:
            # Braces within the parameters (a default argument's {}, a lambda) belong to the statement.
            i = skip_group(toks, i)
            statement.append(("{}", line))
        elif not statement and MACRO.match(t) and i + 1 < len(toks) and toks[i + 1][0] == "(":
            # A macro's use at namespace scope (a record's description) ends no statement
            # with a ";": it stands apart from the declaration after it.
            i = skip_group(toks, i + 1)
        elif t == "{":
            words = [w for w, _ in statement]
            if words and words[0] == "namespace":
                scopes.append("::".join(words[1:]) or None)
                statement = []
                i += 1
            elif words == ["extern", '""']:
                scopes.append("")
                statement = []
                i += 1
            elif any(w in RECORD_WORDS for w in words) and "(" not in words:
                i = skip_group(toks, i)  # a record's body; the statement goes on to its ";"
            else:
                fn = function_of(statement)
                end = skip_group(toks, i)
                if fn and all(re.match(r"[A-Za-z_]", w) or w in QUALIFIER_MARKS for w in fn[2]):
                    name = qualified(fn[0]) if fn[3] else None
                    if name:
                        defined.append((name, fn[1]))
                    statement = []
                    i = end
                    continue
                i = end  # an initializer: the statement goes on to its ";"
                statement.append(("{}", line))
        elif t == "}":
            if scopes:
                scopes.pop()
            statement = []
            i += 1
        else:
            statement.append((t, line))
            i += 1
    return declared, defined


FIRST_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)\.hpp"', re.M)


def module_of(path: pathlib.PurePath, text: str, headers: set[str]) -> str:
    """A file's module: its name without .hpp/.cpp. A source without a header
    of its name is a part of the module whose header it includes first, as a
    source does its own (http_wire_write.cpp of http_wire)."""
    own = str(path.with_suffix(""))
    if path.suffix != ".cpp" or own in headers:
        return own
    first = FIRST_INCLUDE.search(text)
    if first and first.group(1) in headers:
        return first.group(1)
    return own


def is_exempt(path: pathlib.Path) -> bool:
    return path.name.endswith("_test.cpp") or "/testdata/" in str(path)


def check(root: pathlib.Path, tolerated: set[tuple[str, str]] = TOLERATED) -> list[str]:
    backend = root / "src-backend"
    declared: dict[str, dict[str, Site]] = {}  # name -> module -> first declaration
    defined: dict[str, dict[str, Site]] = {}
    files = [p for p in sorted(backend.rglob("*.[ch]pp")) if not is_exempt(p)]
    headers = {str(p.relative_to(backend).with_suffix("")) for p in files if p.suffix == ".hpp"}
    for path in files:
        rel = path.relative_to(root)
        text = path.read_text(encoding="utf-8", errors="replace")
        module = module_of(path.relative_to(backend), text, headers)
        decls, defs = scan(text)
        if path.suffix == ".hpp":
            for name, line in decls:
                declared.setdefault(name, {}).setdefault(module, Site(str(rel), line))
        for name, line in defs:
            defined.setdefault(name, {}).setdefault(module, Site(str(rel), line))
    faults: list[str] = []
    used: set[tuple[str, str]] = set()
    for name in sorted(declared):
        homes = declared[name]
        bodies = defined.get(name, {})
        for module, site in sorted(bodies.items(), key=lambda kv: kv[1].path):
            if module in homes or not site.path.endswith(".cpp"):
                continue
            if any(home in bodies for home in homes):
                continue
            plain = name.rsplit("/", 1)[0]
            if (site.path, plain) in tolerated:
                used.add((site.path, plain))
                continue
            home = min(homes.values(), key=lambda s: s.path)
            faults.append(f"{site.path}:{site.line}: defines {plain}, declared in another module "
                          f"({home.path}:{home.line})")
    faults.sort()
    for source, name in sorted(tolerated - used):
        faults.append(f"{source}: no longer defines {name} away from its declaration; remove it from TOLERATED")
    return faults


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = check(root)
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
