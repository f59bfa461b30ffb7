#!/usr/bin/env python3
"""Writes the records of every table of schema/database/01_tables.sql, one
header and one source per table, and a header of all of them for code that
visits every table.

usage: gen_shop_records.py <database dir> <output dir>
       gen_shop_records.py --list <database dir>    (the table names, one a line)

Files: <output dir>/tables/rows/<table>.hpp, <table>.cpp and all.hpp; a file
whose text is unchanged is left alone, so only the users of a changed table
are compiled again.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "schema", "tools"))
import gen_schema as g  # noqa: E402

RECORD_RULES = """\
// <table>_Row: every column; nullable columns optional.
// <table>_Changes: no scope column, no database-assigned key, no generated
//   column; NOT NULL without default required, with default optional,
//   nullable three-state.
// <table>_Patch: neither scope nor key nor generated columns; NOT NULL
//   optional, nullable three-state.
// <table>_Key: the primary-key columns that are not scope columns.
// <table>_col::<column>: the column's position."""

GENERATED_FROM = "// Generated from schema/database/01_tables.sql by src-backend/tables/tools/gen_shop_records.py."


def field_type(kind):
    return {"Integer": "std::int64_t", "Real": "double", "Text": "std::string", "Boolean": "bool",
            "Blob": "crud::Blob", "Money": "Cents", "Decimal": "std::string",
            "Json": "boost::json::value"}[kind]


def read_tables(db_dir):
    with open(os.path.join(db_dir, "01_tables.sql"), encoding="utf-8") as f:
        return sorted(g.parse_tables(f.read()), key=lambda t: t["name"])


def records_of(t):
    """{suffix: [(type, member)]} of the table's records; empty records are left out."""
    kind, _, _, _ = g.scope_of(t)
    scope = set(g.SCOPE_COLUMNS) if kind == "Tenant" else set()
    pk = set(t["pk"])
    cols = t["columns"]

    def nullable(c):
        return not c["not_null"] and not c["pk"]

    def typ(c):
        return field_type(g.column_kind(c))

    row = [("std::optional<%s>" % typ(c) if nullable(c) else typ(c), c["name"]) for c in cols]
    changes = []
    for c in cols:
        if c["name"] in scope or c["autoincrement"] or c["generated"]:
            continue
        if nullable(c):
            changes.append(("Tristate<%s>" % typ(c), c["name"]))
        elif c["default"] is not None:
            changes.append(("std::optional<%s>" % typ(c), c["name"]))
        else:
            changes.append((typ(c), c["name"]))
    patch = [("Tristate<%s>" % typ(c) if nullable(c) else "std::optional<%s>" % typ(c), c["name"])
             for c in cols if c["name"] not in scope and c["name"] not in pk and not c["generated"]]
    key = [(typ(c), c["name"]) for k in t["pk"] for c in cols if c["name"] == k and k not in scope]
    out = {"Row": row}
    for suffix, members in (("Changes", changes), ("Patch", patch), ("Key", key)):
        if members:
            out[suffix] = members
    return out


def entry_points(name, records):
    """(signature, body) of the table's named entry points, and the generic
    routines they instantiate as (return type, routine with arguments, parameters)."""
    row = "%s_Row" % name
    entries = [
        ("Result<%s> decode_%s_row(const crud::SqlRow& row)" % (row, name),
         "return crud::decode_row<%s>(row);" % row),
        ("Result<crud::SqlRow> encode_%s_row(const %s& record)" % (name, row),
         "return crud::encode_row(record);"),
        ("Result<std::vector<%s>> query_%s_rows(crud::CrudContext& ctx, const crud::RowQuery& query)" % (row, name),
         "return crud::query_records<%s>(ctx, query);" % row),
    ]
    r = "rows::" + row
    routines = [
        ("Result<%s>" % r, "decode_row<%s>" % r, "const SqlRow&"),
        ("Result<SqlRow>", "encode_row<%s>" % r, "const %s&" % r),
        ("Result<std::vector<%s>>" % r, "query_records<%s>" % r, "CrudContext&, const RowQuery&"),
    ]
    if "Changes" in records:
        c = "%s_Changes" % name
        entries += [
            ("Result<crud::ColumnValues> encode_%s_changes(%s c)" % (name, c), "return crud::encode_pairs(std::move(c));"),
            ("Result<%s> insert_%s_row(crud::CrudContext& ctx, %s c)" % (row, name, c),
             "return crud::insert_record<%s>(ctx, std::move(c));" % row),
        ]
        routines += [
            ("Result<ColumnValues>", "encode_pairs<rows::%s>" % c, "rows::%s" % c),
            ("Result<%s>" % r, "insert_record<%s, rows::%s>" % (r, c), "CrudContext&, rows::%s" % c),
        ]
    if "Patch" in records:
        p = "%s_Patch" % name
        entries += [
            ("Result<crud::ColumnValues> encode_%s_patch(%s p)" % (name, p), "return crud::encode_pairs(std::move(p));"),
            ("Result<std::uint64_t> update_%s_rows(crud::CrudContext& ctx, const crud::FilterNode& filter, %s p)"
             % (name, p), "return crud::update_records(ctx, filter, std::move(p));"),
        ]
        routines += [
            ("Result<ColumnValues>", "encode_pairs<rows::%s>" % p, "rows::%s" % p),
            ("Result<std::uint64_t>", "update_records<rows::%s>" % p, "CrudContext&, const FilterNode&, rows::%s" % p),
        ]
    if "Key" in records:
        k = "%s_Key" % name
        entries += [
            ("Result<crud::ColumnValues> encode_%s_key(%s k)" % (name, k), "return crud::encode_pairs(std::move(k));"),
            ("Result<std::optional<%s>> get_%s_row(crud::CrudContext& ctx, %s k)" % (row, name, k),
             "return crud::get_record<%s>(ctx, std::move(k));" % row),
        ]
        routines += [
            ("Result<ColumnValues>", "encode_pairs<rows::%s>" % k, "rows::%s" % k),
            ("Result<std::optional<%s>>" % r, "get_record<%s, rows::%s>" % (r, k), "CrudContext&, rows::%s" % k),
            ("Result<std::uint64_t>", "delete_record<rows::%s>" % k, "CrudContext&, rows::%s" % k),
        ]
    if "Key" in records and "Patch" in records:
        k, p = "%s_Key" % name, "%s_Patch" % name
        entries.append((
            "Result<std::optional<%s>> update_%s_row(crud::CrudContext& ctx, %s k, %s p)" % (row, name, k, p),
            "return crud::update_record<%s>(ctx, std::move(k), std::move(p));" % row))
        routines.append(("Result<std::optional<%s>>" % r, "update_record<%s, rows::%s, rows::%s>" % (r, k, p),
                         "CrudContext&, rows::%s, rows::%s" % (k, p)))
    return entries, routines


def table_header(t):
    name = t["name"]
    records = records_of(t)
    entries, routines = entry_points(name, records)
    lines = [
        "#pragma once",
        "",
        "// Records of the table %s and its named entry points." % name,
        GENERATED_FROM,
        RECORD_RULES,
        "",
        "#include <cstdint>",
        "#include <optional>",
        "#include <string>",
        "#include <vector>",
        "",
        "#include \"tables/table_record.hpp\"",
        "",
        "namespace velmora::rows {",
        "",
    ]
    for suffix, members in records.items():
        lines.append("struct %s_%s {" % (name, suffix))
        lines.append("  static constexpr std::string_view table_name = \"%s\";" % name)
        lines += ["  %s %s;" % m for m in members]
        lines.append("};")
        lines.append("BOOST_DESCRIBE_STRUCT(%s_%s, (), (%s))" % (name, suffix, ", ".join(m[1] for m in members)))
    lines.append("")
    lines.append("namespace %s_col {" % name)
    for i, c in enumerate(t["columns"]):
        lines.append("inline constexpr crud::TableColumn<%s_Row> %s{%d};" % (name, c["name"], i))
    lines.append("}  // namespace %s_col" % name)
    lines.append("")
    lines += ["%s;" % sig for sig, _ in entries]
    lines += ["", "}  // namespace velmora::rows", "", "namespace velmora::crud {"]
    lines += ["extern template %s %s(%s);" % r for r in routines]
    lines += ["}  // namespace velmora::crud", ""]
    return "\n".join(lines)


def table_source(t):
    name = t["name"]
    entries, routines = entry_points(name, records_of(t))
    lines = [
        "// The generic record routines instantiated for the table %s." % name,
        GENERATED_FROM,
        "",
        "#include \"tables/rows/%s.hpp\"" % name,
        "",
        "#include \"tables/row_codec.hpp\"",
        "",
        "namespace velmora::crud {",
    ]
    lines += ["template %s %s(%s);" % r for r in routines]
    lines += ["}  // namespace velmora::crud", "", "namespace velmora::rows {", ""]
    for sig, body in entries:
        lines += ["%s {" % sig, "  %s" % body, "}", ""]
    lines += ["}  // namespace velmora::rows", ""]
    return "\n".join(lines)


def all_header(tables):
    lines = [
        "#pragma once",
        "",
        "// The records of every table, for code that visits all of them.",
        GENERATED_FROM,
        "",
        "#include <cstddef>",
        "#include <string_view>",
        "",
        "#include <boost/mp11/list.hpp>",
        "",
    ]
    lines += ["#include \"tables/rows/%s.hpp\"" % t["name"] for t in tables]
    lines += [
        "",
        "namespace velmora::rows {",
        "",
        "using all_row_records = boost::mp11::mp_list<",
        ",\n".join("    %s_Row" % t["name"] for t in tables) + ">;",
        "",
        "// Every generated column position, to compare with the table descriptors.",
        "struct GeneratedColumn {",
        "  std::string_view table;",
        "  std::string_view column;",
        "  std::size_t position;",
        "};",
        "inline constexpr GeneratedColumn all_generated_columns[] = {",
    ]
    for t in tables:
        for c in t["columns"]:
            lines.append("    {\"%s\", \"%s\", %s_col::%s}," % (t["name"], c["name"], t["name"], c["name"]))
    lines += ["};", "", "}  // namespace velmora::rows", ""]
    return "\n".join(lines)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) == 3 and argv[1] == "--list":
        for t in read_tables(argv[2]):
            print(t["name"])
        return 0
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    tables = read_tables(argv[1])
    out = os.path.join(argv[2], "tables", "rows")
    for t in tables:
        write_if_changed(os.path.join(out, t["name"] + ".hpp"), table_header(t))
        write_if_changed(os.path.join(out, t["name"] + ".cpp"), table_source(t))
    write_if_changed(os.path.join(out, "all.hpp"), all_header(tables))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
