#!/usr/bin/env python3
"""Tests of the schema generator's parser and checks."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_schema as g  # noqa: E402

SAMPLE = '''
-- a comment that mentions @money is no annotation unless it starts with it
-- @scope tenant
CREATE TABLE "a" (
    "id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "price" INTEGER NOT NULL DEFAULT -5, -- @money
    "rate" NUMERIC NOT NULL DEFAULT 21.5,
    "doc" TEXT, -- @json
    "uid" TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))),
    "tag" TEXT GENERATED ALWAYS AS (upper("doc")) VIRTUAL NOT NULL,
    UNIQUE ("tax_id", "store_type", "id")
);
-- @scope parent=a columns=a_id references=id
CREATE TABLE "b" (
    "a_id" INT PRIMARY KEY REFERENCES "a" ("id") ON DELETE CASCADE,
    "x" INTEGER,
    FOREIGN KEY ("x") REFERENCES "a" DEFERRABLE INITIALLY DEFERRED
);
'''


def parse(text):
    tables = g.parse_tables(text)
    g.validate(tables)
    return {t["name"]: t for t in tables}


class ParserTest(unittest.TestCase):
    def test_columns_defaults_and_annotations(self):
        a = parse(SAMPLE)["a"]
        cols = {c["name"]: c for c in a["columns"]}
        self.assertEqual([c["name"] for c in a["columns"]],
                         ["id", "tax_id", "store_type", "price", "rate", "doc", "uid", "tag"])
        self.assertEqual(cols["price"]["default"], "-5")
        self.assertEqual(g.column_kind(cols["price"]), "Money")
        self.assertEqual(g.column_kind(cols["rate"]), "Decimal")
        self.assertEqual(g.column_kind(cols["doc"]), "Json")
        self.assertEqual(cols["uid"]["default"], "lower(hex(randomblob(16)))")
        self.assertEqual(cols["tag"]["hidden"], 2)
        self.assertTrue(cols["id"]["autoincrement"])
        self.assertEqual(a["pk"], ["id"])
        self.assertEqual(g.scope_of(a)[0], "Tenant")

    def test_parent_scope_and_references(self):
        b = parse(SAMPLE)["b"]
        self.assertEqual(g.scope_of(b), ("Parent", "a", ["a_id"], ["id"]))
        first, second = b["fks"]
        self.assertEqual((first["on_delete"], first["deferred"]), ("CASCADE", False))
        self.assertEqual((second["ref_columns"], second["deferred"]), (["id"], True))

    def test_refusals(self):
        for broken in (
                SAMPLE.replace('"doc" TEXT, -- @json', '"doc" TEXT, -- @jsn'),
                SAMPLE.replace('"doc" TEXT, -- @json', '"doc" TEXT, -- @json sorted'),
                SAMPLE.replace('"rate" NUMERIC NOT NULL DEFAULT 21.5,', '"rate" TEXT, -- @money'),
                SAMPLE.replace('"x" INTEGER,', '"x" REAL,'),
                SAMPLE.replace('REFERENCES "a" DEFERRABLE', 'REFERENCES "c" DEFERRABLE'),
                SAMPLE.replace('"store_type" VARCHAR NOT NULL,\n    "price"', '"price"'),
                SAMPLE.replace('parent=a columns=a_id', 'parent=zz columns=a_id')):
            with self.assertRaises(g.SchemaError):
                parse(broken)

    def test_json_write_order(self):
        ordered = parse(SAMPLE.replace('"doc" TEXT, -- @json', '"doc" TEXT, -- @json ordered'))
        for tables, flag in ((parse(SAMPLE), "false"), (ordered, "true")):
            text = g.gen_tables_cpp(list(tables.values()))
            doc = next(line for line in text.splitlines() if 'sv{"doc"}' in line)
            self.assertTrue(doc.endswith(", %s}," % flag), doc)

    def test_real_schema(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "database", "01_tables.sql"), encoding="utf-8") as f:
            self.assertEqual(len(parse(f.read())), 41)


if __name__ == "__main__":
    unittest.main()
