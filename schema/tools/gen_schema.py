#!/usr/bin/env python3
"""Generates the embedded SQL texts and the table descriptors from the schema files.

usage: gen_schema.py <database dir> <output dir>
Writes schema_sql_gen.cpp and schema_tables_gen.cpp into the output dir.
"""
import os
import re
import sys

KEYWORDS_AFTER_TYPE = {
    "NOT", "NULL", "PRIMARY", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
    "REFERENCES", "GENERATED", "AS", "CONSTRAINT",
}
TABLE_CONSTRAINTS = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"}
SCOPE_COLUMNS = ("tax_id", "store_type")
DECLARED_TYPES = {"VARCHAR", "TEXT", "INTEGER", "INT", "NUMERIC", "BOOLEAN", "TIMESTAMP", "DATE"}


class SchemaError(Exception):
    pass


def tokenize(text):
    """Tokens as (kind, value, start, end); kinds: comment, ident, string, number, word, punct."""
    tokens = []
    i, n = 0, len(text)
    while i < n:
        ch = text[i]
        if ch.isspace():
            i += 1
        elif text.startswith("--", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            tokens.append(("comment", text[i + 2:j].strip(), i, j))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise SchemaError("unterminated comment")
            tokens.append(("comment", "", i, j + 2))
            i = j + 2
        elif ch in "\"'`":
            j = i + 1
            value = []
            while True:
                if j >= n:
                    raise SchemaError("unterminated quote at %d" % i)
                if text[j] == ch:
                    if j + 1 < n and text[j + 1] == ch:
                        value.append(ch)
                        j += 2
                        continue
                    break
                value.append(text[j])
                j += 1
            kind = "string" if ch == "'" else "ident"
            tokens.append((kind, "".join(value), i, j + 1))
            i = j + 1
        elif ch.isdigit():
            m = re.compile(r"\d+(\.\d+)?").match(text, i)
            tokens.append(("number", m.group(0), i, m.end()))
            i = m.end()
        elif ch.isalpha() or ch == "_":
            m = re.compile(r"[A-Za-z_][A-Za-z0-9_]*").match(text, i)
            tokens.append(("word", m.group(0), i, m.end()))
            i = m.end()
        else:
            two = text[i:i + 2]
            if two in ("<=", ">=", "<>", "!=", "==", "||", "->"):
                tokens.append(("punct", two, i, i + 2))
                i += 2
            else:
                tokens.append(("punct", ch, i, i + 1))
                i += 1
    return tokens


def is_word(tok, *words):
    return tok[0] == "word" and tok[1].upper() in words


def name_of(tok):
    if tok[0] not in ("ident", "word"):
        raise SchemaError("expected a name, got %r" % (tok[1],))
    return tok[1]


def parse_annotations(comment):
    """'@money @decimal' -> {'money': '', ...}; '@scope parent=x columns=y references=z' keeps the text."""
    found = {}
    if not comment.startswith("@"):
        return found
    for m in re.finditer(r"@(\w+)([^@]*)", comment):
        found[m.group(1)] = m.group(2).strip()
    return found


def split_items(tokens, leading=None):
    """Splits the tokens of a table body at top-level commas; comments attach to the item last started.
    An annotation before the first column goes into `leading` (the table's own) when given."""
    items, current, depth = [], None, 0
    for tok in tokens:
        if tok[0] == "comment":
            ann = parse_annotations(tok[1])
            if ann:
                target = current if current is not None else (items[-1] if items else None)
                if target is None and leading is not None:
                    leading.update(ann)
                    continue
                if target is None:
                    raise SchemaError("annotation before the first column: " + tok[1])
                target["ann"].update(ann)
            continue
        if tok[1] == "," and tok[0] == "punct" and depth == 0:
            if current is None:
                raise SchemaError("empty item in table body")
            items.append(current)
            current = None
            continue
        if tok[0] == "punct" and tok[1] == "(":
            depth += 1
        elif tok[0] == "punct" and tok[1] == ")":
            depth -= 1
        if current is None:
            current = {"toks": [], "ann": {}}
        current["toks"].append(tok)
    if current is not None:
        items.append(current)
    return items


def paren_span(toks, i):
    """Index just past the parenthesised group starting at toks[i]."""
    if toks[i][1] != "(":
        raise SchemaError("expected (")
    depth = 0
    for j in range(i, len(toks)):
        if toks[j][0] == "punct" and toks[j][1] == "(":
            depth += 1
        elif toks[j][0] == "punct" and toks[j][1] == ")":
            depth -= 1
            if depth == 0:
                return j + 1
    raise SchemaError("unbalanced parentheses")


def name_list(toks, i):
    end = paren_span(toks, i)
    names = [name_of(t) for t in toks[i + 1:end - 1] if t[1] != ","]
    return names, end


def parse_references(toks, i, text):
    """toks[i] is REFERENCES; returns (fk, next index)."""
    ref_table = name_of(toks[i + 1])
    i += 2
    ref_cols = None
    if i < len(toks) and toks[i][1] == "(":
        ref_cols, i = name_list(toks, i)
    on_delete, on_update, deferred = "NO ACTION", "NO ACTION", False
    while i < len(toks):
        if is_word(toks[i], "ON"):
            which = toks[i + 1][1].upper()
            j = i + 2
            words = []
            while j < len(toks) and toks[j][0] == "word" and toks[j][1].upper() in (
                    "CASCADE", "RESTRICT", "NO", "ACTION", "SET", "NULL", "DEFAULT"):
                words.append(toks[j][1].upper())
                j += 1
            action = " ".join(words)
            if which == "DELETE":
                on_delete = action
            else:
                on_update = action
            i = j
        elif is_word(toks[i], "DEFERRABLE"):
            if not (is_word(toks[i + 1], "INITIALLY") and is_word(toks[i + 2], "DEFERRED")):
                raise SchemaError("only DEFERRABLE INITIALLY DEFERRED is supported")
            deferred = True
            i += 3
        elif is_word(toks[i], "NOT") and is_word(toks[i + 1], "DEFERRABLE"):
            i += 2
        else:
            break
    return {"ref_table": ref_table, "ref_columns": ref_cols, "on_delete": on_delete,
            "on_update": on_update, "deferred": deferred}, i


def parse_column(item, text):
    toks = item["toks"]
    col = {"name": name_of(toks[0]), "not_null": False, "pk": False, "autoincrement": False,
           "default": None, "generated": False, "hidden": 0, "ann": item["ann"], "fk": None}
    i = 1
    type_words = []
    while i < len(toks) and toks[i][0] == "word" and toks[i][1].upper() not in KEYWORDS_AFTER_TYPE:
        type_words.append(toks[i][1])
        i += 1
    if i < len(toks) and toks[i][1] == "(" and type_words:  # VARCHAR(64)
        end = paren_span(toks, i)
        type_words[-1] += text[toks[i][2]:toks[end - 1][3]]
        i = end
    col["type"] = " ".join(type_words)
    while i < len(toks):
        t = toks[i]
        if is_word(t, "CONSTRAINT"):
            i += 2
        elif is_word(t, "NOT") and is_word(toks[i + 1], "NULL"):
            col["not_null"] = True
            i += 2
        elif is_word(t, "NULL"):
            i += 1
        elif is_word(t, "PRIMARY"):
            col["pk"] = True
            i += 2
            while i < len(toks) and is_word(toks[i], "ASC", "DESC", "AUTOINCREMENT"):
                if is_word(toks[i], "AUTOINCREMENT"):
                    col["autoincrement"] = True
                i += 1
        elif is_word(t, "UNIQUE"):
            i += 1
        elif is_word(t, "CHECK"):
            i = paren_span(toks, i + 1)
        elif is_word(t, "COLLATE"):
            i += 2
        elif is_word(t, "DEFAULT"):
            i += 1
            if toks[i][1] == "(":
                end = paren_span(toks, i)
                col["default"] = text[toks[i + 1][2]:toks[end - 2][3]]
                i = end
            elif toks[i][1] in ("-", "+"):
                col["default"] = text[toks[i][2]:toks[i + 1][3]]
                i += 2
            else:
                col["default"] = text[toks[i][2]:toks[i][3]]
                i += 1
        elif is_word(t, "REFERENCES"):
            fk, i = parse_references(toks, i, text)
            fk["columns"] = [col["name"]]
            col["fk"] = fk
        elif is_word(t, "GENERATED") or is_word(t, "AS"):
            if is_word(t, "GENERATED"):
                i += 2  # GENERATED ALWAYS
            i = paren_span(toks, i + 1)
            col["generated"] = True
            col["hidden"] = 2
            if i < len(toks) and is_word(toks[i], "STORED"):
                col["hidden"] = 3
                i += 1
            elif i < len(toks) and is_word(toks[i], "VIRTUAL"):
                i += 1
        else:
            raise SchemaError("column %s: unexpected %r" % (col["name"], t[1]))
    return col


def parse_table(stmt_toks, text, table_ann):
    i = 2
    if is_word(stmt_toks[i], "IF"):
        i += 3
    name = name_of(stmt_toks[i])
    body_start = i + 1
    body_end = paren_span(stmt_toks, body_start)
    rest = stmt_toks[body_end:]
    without_rowid = any(is_word(t, "WITHOUT") for t in rest)
    body = stmt_toks[body_start + 1:body_end - 1]
    columns, pk, fks = [], [], []
    table_ann = dict(table_ann)
    for item in split_items(body, table_ann):
        toks = [t for t in item["toks"]]
        first = toks[0]
        if first[0] == "word" and first[1].upper() in TABLE_CONSTRAINTS:
            j = 0
            if is_word(toks[j], "CONSTRAINT"):
                j += 2
            if is_word(toks[j], "PRIMARY"):
                pk, _ = name_list(toks, j + 2)
            elif is_word(toks[j], "FOREIGN"):
                cols, k = name_list(toks, j + 2)
                fk, _ = parse_references(toks, k, text)
                fk["columns"] = cols
                fks.append(fk)
            continue
        col = parse_column(item, text)
        columns.append(col)
        if col["fk"]:
            fks.append(col["fk"])
    col_pk = [c["name"] for c in columns if c["pk"]]
    if col_pk:
        if pk:
            raise SchemaError("%s: two primary keys" % name)
        pk = col_pk
    by_name = {c["name"]: c for c in columns}
    if len(by_name) != len(columns):
        raise SchemaError("%s: duplicate column" % name)
    for k in pk:
        if k not in by_name:
            raise SchemaError("%s: key column %s missing" % (name, k))
        by_name[k]["pk"] = True
    for fk in fks:
        for c in fk["columns"]:
            if c not in by_name:
                raise SchemaError("%s: foreign key column %s missing" % (name, c))
    return {"name": name, "columns": columns, "pk": pk, "fks": fks,
            "without_rowid": without_rowid, "ann": table_ann}


def parse_tables(text, other_statements=False):
    """The CREATE TABLE statements; any other statement is refused unless other_statements."""
    tokens = tokenize(text)
    tables = []
    pending_ann = {}
    stmt = []
    for tok in tokens:
        if tok[0] == "comment" and not stmt:
            pending_ann.update(parse_annotations(tok[1]))
            continue
        if tok[0] == "punct" and tok[1] == ";":
            if len(stmt) >= 2 and is_word(stmt[0], "CREATE") and is_word(stmt[1], "TABLE"):
                tables.append(parse_table(stmt, text, pending_ann))
            elif stmt and any(t[0] != "comment" for t in stmt) and not other_statements:
                raise SchemaError("unexpected statement in the tables file")
            stmt = []
            pending_ann = {}
            continue
        stmt.append(tok)
    return tables


def declared_affinity(decl):
    d = decl.upper()
    if "INT" in d:
        return "Integer"
    if "CHAR" in d or "CLOB" in d or "TEXT" in d:
        return "Text"
    if d == "" or "BLOB" in d:
        return "Blob"
    if "REAL" in d or "FLOA" in d or "DOUB" in d:
        return "Real"
    return "Numeric"


def column_kind(col):
    d = col["type"].upper()
    ann = col["ann"]
    if "json" in ann:
        return "Json"
    if "money" in ann:
        return "Money"
    if d == "NUMERIC":
        return "Decimal"
    if d == "BOOLEAN":
        return "Boolean"
    if d in ("INTEGER", "INT"):
        return "Integer"
    return "Text"


def scope_of(table):
    text = table["ann"].get("scope")
    if text is None or text == "tenant":
        return ("Tenant", None, [], [])
    if text == "global":
        return ("None", None, [], [])
    m = re.fullmatch(r"parent=(\w+)\s+columns=([\w,]+)\s+references=([\w,]+)", text)
    if not m:
        raise SchemaError("%s: bad @scope %r" % (table["name"], text))
    return ("Parent", m.group(1), m.group(2).split(","), m.group(3).split(","))


def validate(tables):
    names = {t["name"]: t for t in tables}
    for t in tables:
        kind, parent, local, ref = scope_of(t)
        cols = {c["name"] for c in t["columns"]}
        if kind == "Tenant":
            for s in SCOPE_COLUMNS:
                if s not in cols:
                    raise SchemaError("%s: tenant table without %s" % (t["name"], s))
        if kind == "Parent":
            if parent not in names or len(local) != len(ref):
                raise SchemaError("%s: bad parent scope" % t["name"])
        for fk in t["fks"]:
            target = names.get(fk["ref_table"])
            if target is None:
                raise SchemaError("%s: reference to unknown table %s" % (t["name"], fk["ref_table"]))
            if fk["ref_columns"] is None:
                fk["ref_columns"] = list(target["pk"])
            if len(fk["ref_columns"]) != len(fk["columns"]):
                raise SchemaError("%s: reference column count differs" % t["name"])
        for c in t["columns"]:
            if c["type"] not in DECLARED_TYPES:
                raise SchemaError("%s.%s: declared type %r is not one of %s" % (
                    t["name"], c["name"], c["type"], ", ".join(sorted(DECLARED_TYPES))))
            known = {"money", "decimal", "json"}
            unknown = set(c["ann"]) - known
            if unknown:
                raise SchemaError("%s.%s: unknown annotation %s" % (t["name"], c["name"], unknown))
            if "money" in c["ann"] and c["type"].upper() != "INTEGER":
                raise SchemaError("%s.%s: @money on a non-INTEGER column" % (t["name"], c["name"]))
            if "decimal" in c["ann"] and c["type"].upper() != "NUMERIC":
                raise SchemaError("%s.%s: @decimal on a non-NUMERIC column" % (t["name"], c["name"]))
            if c["ann"].get("json", "") not in ("", "ordered"):
                raise SchemaError("%s.%s: bad @json option %r" % (t["name"], c["name"], c["ann"]["json"]))


def cpp_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_bool(b):
    return "true" if b else "false"


def raw_literal(text):
    delim = "vsql"
    while (")" + delim + '"') in text:
        delim += "x"
    # Split long texts into adjacent literals so no single literal is huge.
    parts = []
    chunk = 12000
    for i in range(0, len(text), chunk):
        parts.append('R"' + delim + "(" + text[i:i + chunk] + ")" + delim + '"')
    return "\n".join(parts) if parts else '""'


def gen_tables_cpp(tables):
    out = ["// Generated from schema/database/01_tables.sql; do not edit.",
           '#include "schema/schema_model.hpp"', "", "#include <array>", "",
           "namespace velmora::schema {", "namespace {", "",
           "using sv = std::string_view;", ""]
    entries = []
    for ti, t in enumerate(sorted(tables, key=lambda t: t["name"].encode())):
        p = "t%d_" % ti
        cols = []
        for c in t["columns"]:
            kind = column_kind(c)
            scope_col = scope_of(t)[0] == "Tenant" and c["name"] in SCOPE_COLUMNS
            default = "std::nullopt" if c["default"] is None else "sv{%s}" % cpp_str(c["default"])
            nullable = not c["not_null"] and not c["pk"]
            cols.append("  ColumnDef{sv{%s}, ColumnType::%s, %s, %s, %s, %s, %s, %s, %s, %s, sv{%s}, "
                        "ColumnKind::%s, %s, %d, %s, %s}," % (
                            cpp_str(c["name"]), declared_affinity(c["type"]), cpp_bool(c["not_null"]),
                            cpp_bool(c["pk"]), cpp_bool(c["autoincrement"]), default,
                            cpp_bool(scope_col), cpp_bool(kind == "Money"),
                            cpp_bool(kind == "Decimal"), cpp_bool(kind == "Json"),
                            cpp_str(c["type"]), kind, cpp_bool(c["generated"]), c["hidden"],
                            cpp_bool(nullable), cpp_bool(c["ann"].get("json") == "ordered")))
        out.append("constexpr ColumnDef %scols[] = {" % p)
        out.extend(cols)
        out.append("};")
        out.append("constexpr sv %spk[] = {%s};" % (p, ", ".join("sv{%s}" % cpp_str(k) for k in t["pk"])))
        fks = list(reversed(t["fks"]))  # registry order = pragma foreign_key_list order
        for fi, fk in enumerate(fks):
            out.append("constexpr sv %sfk%d_cols[] = {%s};" % (
                p, fi, ", ".join("sv{%s}" % cpp_str(c) for c in fk["columns"])))
            out.append("constexpr sv %sfk%d_refs[] = {%s};" % (
                p, fi, ", ".join("sv{%s}" % cpp_str(c) for c in fk["ref_columns"])))
        if fks:
            out.append("constexpr ForeignKeyDef %sfks[] = {" % p)
            for fi, fk in enumerate(fks):
                scoped = all(s in fk["columns"] for s in SCOPE_COLUMNS)
                out.append("  ForeignKeyDef{%sfk%d_cols, sv{%s}, %sfk%d_refs, sv{%s}, sv{%s}, %s, %s}," % (
                    p, fi, cpp_str(fk["ref_table"]), p, fi, cpp_str(fk["on_delete"]),
                    cpp_str(fk["on_update"]), cpp_bool(scoped), cpp_bool(fk["deferred"])))
            out.append("};")
        kind, parent, local, ref = scope_of(t)
        scope_cols = list(SCOPE_COLUMNS) if kind == "Tenant" else []
        for nm, vals in (("scope", scope_cols), ("local", local), ("parent", ref)):
            if vals:
                out.append("constexpr sv %s%s[] = {%s};" % (p, nm, ", ".join("sv{%s}" % cpp_str(v) for v in vals)))
        span = lambda nm, vals: ("std::span<const sv>{%s%s}" % (p, nm)) if vals else "std::span<const sv>{}"
        entries.append("  TableDef{sv{%s}, %scols, %spk, %s, %s, ScopeKind::%s, %s, sv{%s}, %s, %s, %s}," % (
            cpp_str(t["name"]), p, p,
            ("std::span<const ForeignKeyDef>{%sfks}" % p) if fks else "std::span<const ForeignKeyDef>{}",
            cpp_bool(t["without_rowid"]), kind, span("scope", scope_cols), cpp_str(parent or ""), span("local", local),
            span("parent", ref), cpp_bool(any(c["autoincrement"] for c in t["columns"]))))
        out.append("")
    out.append("constexpr TableDef kTables[] = {")
    out.extend(entries)
    out.append("};")
    out += ["", "}  // namespace", "",
            "std::span<const TableDef> tables() { return kTables; }", "",
            "}  // namespace velmora::schema", ""]
    return "\n".join(out)


def gen_sql_cpp(db_dir, migrations):
    def read(p):
        with open(p, encoding="utf-8") as f:
            return f.read()
    out = ["// Generated from schema/database/*.sql; do not edit.",
           '#include "schema/schema_sql.hpp"', "", "namespace velmora::schema {", "namespace {", ""]
    for var, fname in (("kTables", "01_tables.sql"), ("kIndexes", "02_indexes.sql"),
                       ("kTriggers", "03_triggers.sql")):
        out.append("constexpr std::string_view %s = %s;" % (var, raw_literal(read(os.path.join(db_dir, fname)))))
    rows = []
    for i, (frm, to, fname) in enumerate(migrations):
        out.append("constexpr std::string_view kMigration%d = %s;" % (
            i, raw_literal(read(os.path.join(db_dir, "migrations", fname)))))
        rows.append("  Migration{%d, %d, %s, kMigration%d, %s}," % (
            frm, to, cpp_str(fname), i, cpp_str("schema/database/migrations/" + fname)))
    out.append("constexpr Migration kMigrations[] = {")
    out.extend(rows)
    out.append("};")
    out += ["", "}  // namespace", "",
            "std::string_view tables_sql() { return kTables; }",
            "std::string_view indexes_sql() { return kIndexes; }",
            "std::string_view triggers_sql() { return kTriggers; }",
            "std::span<const Migration> migrations() { return kMigrations; }", "",
            "}  // namespace velmora::schema", ""]
    return "\n".join(out)


def find_migrations(db_dir):
    found = []
    for fname in sorted(os.listdir(os.path.join(db_dir, "migrations"))):
        m = re.fullmatch(r"v(\d{4})_v(\d{4})__\w+\.sql", fname)
        if m:
            found.append((int(m.group(1)), int(m.group(2)), fname))
    return found


def write_if_changed(path, content):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    db_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(db_dir, "01_tables.sql"), encoding="utf-8") as f:
        text = f.read()
    try:
        tables = parse_tables(text)
        validate(tables)
    except SchemaError as e:
        sys.stderr.write("gen_schema: %s\n" % e)
        return 1
    write_if_changed(os.path.join(out_dir, "schema_tables_gen.cpp"), gen_tables_cpp(tables))
    write_if_changed(os.path.join(out_dir, "schema_sql_gen.cpp"), gen_sql_cpp(db_dir, find_migrations(db_dir)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
