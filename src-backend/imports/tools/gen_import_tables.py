#!/usr/bin/env python3
"""Generates the staging databases' texts, table descriptors and records from
schema/imports/{common,items,clients}.sql, with the shop schema's generators.

usage: gen_import_tables.py <imports schema dir> <output dir>

Files: <output dir>/imports/rows/<set>.hpp and <set>.cpp (records of one
script's tables in namespace velmora::import_rows::<set>), and
<output dir>/imports_schema_gen.cpp (the scripts as texts and the descriptors).
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "schema", "tools"))
sys.path.insert(0, os.path.join(ROOT, "src-backend", "tables", "tools"))
import gen_schema as g  # noqa: E402
import gen_shop_records as r  # noqa: E402

SETS = ("common", "items", "clients")
SET_ENUM = {"common": "Common", "items": "Items", "clients": "Clients"}
GENERATED_FROM = "// Generated from schema/imports/%s.sql by src-backend/imports/tools/gen_import_tables.py."


def read_set(src_dir, name):
    with open(os.path.join(src_dir, name + ".sql"), encoding="utf-8") as f:
        text = f.read()
    tables = g.parse_tables(text, other_statements=True)
    for t in tables:
        if g.scope_of(t)[0] != "None":
            raise g.SchemaError("%s.%s: staging tables are @scope global" % (name, t["name"]))
    g.validate(tables)
    return text, tables


def retarget(text, set_name):
    """Moves a shop record text into the set's namespace and its own descriptors."""
    text = re.sub(r"(?<![\w:])rows::", "import_rows::%s::" % set_name, text)
    text = text.replace("namespace velmora::rows", "namespace velmora::import_rows::%s" % set_name)
    text = text.replace(r.GENERATED_FROM, GENERATED_FROM % set_name)
    text = text.replace('#include "tables/rows/', '#include "imports/rows/')
    return text


def set_header(set_name, tables):
    lines = ["#pragma once", "", "// Records of the staging tables of %s.sql." % set_name, GENERATED_FROM % set_name,
             "", '#include "imports/staging_schema.hpp"', "",
             "namespace velmora::import_rows::%s {" % set_name, "using crud::Tristate;",
             "}  // namespace velmora::import_rows::%s" % set_name, ""]
    for t in tables:
        h = r.table_header(t)
        h = h.split('#include "tables/table_record.hpp"\n', 1)[1]
        h = h.replace('  static constexpr std::string_view table_name = "%s";' % t["name"],
                      '  static constexpr std::string_view table_name = "%s";\n'
                      '  static const crud::SchemaTable& schema_table() {\n'
                      '    return imports::staging_table(imports::StagingTables::%s, "%s");\n  }'
                      % (t["name"], SET_ENUM[set_name], t["name"]))
        lines.append(retarget(h, set_name))
    return "\n".join(lines)


def set_source(set_name, tables):
    lines = ["// The generic record routines instantiated for the staging tables of %s.sql." % set_name,
             GENERATED_FROM % set_name, "", '#include "imports/rows/%s.hpp"' % set_name, "",
             '#include "tables/row_codec.hpp"', ""]
    for t in tables:
        s = r.table_source(t).split('#include "tables/row_codec.hpp"\n', 1)[1]
        lines.append(retarget(s, set_name))
    return "\n".join(lines)


def schema_source(scripts):
    out = ["// Generated from schema/imports/*.sql by src-backend/imports/tools/gen_import_tables.py; do not edit.",
           '#include "schema/schema_model.hpp"', "", "#include <array>", "#include <span>",
           "#include <string_view>", ""]
    for set_name, (text, tables) in scripts.items():
        body = g.gen_tables_cpp(tables)
        body = body.split("namespace velmora::schema {", 1)[1].rsplit("}  // namespace velmora::schema", 1)[0]
        body = body.replace("std::span<const TableDef> tables() { return kTables; }",
                            "std::span<const TableDef> import_%s_tables() { return kTables; }\n"
                            "std::string_view import_%s_sql() { return kScript; }" % (set_name, set_name))
        body = body.replace("namespace {", "namespace {\n\nconstexpr std::string_view kScript = %s;"
                            % g.raw_literal(text), 1)
        out.append("namespace velmora::schema::imports_%s {" % set_name)
        out.append(body)
        out.append("}  // namespace velmora::schema::imports_%s" % set_name)
        out.append("")
    return "\n".join(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    src_dir, out_dir = argv[1], argv[2]
    try:
        scripts = {name: read_set(src_dir, name) for name in SETS}
    except g.SchemaError as e:
        sys.stderr.write("gen_import_tables: %s\n" % e)
        return 1
    for name, (_, tables) in scripts.items():
        r.write_if_changed(os.path.join(out_dir, "imports", "rows", name + ".hpp"), set_header(name, tables))
        r.write_if_changed(os.path.join(out_dir, "imports", "rows", name + ".cpp"), set_source(name, tables))
    r.write_if_changed(os.path.join(out_dir, "imports_schema_gen.cpp"), schema_source(scripts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
