#!/usr/bin/env python3
"""Tests of check_declaration_homes.py: a copy of the tree, as it is and with a
function defined away from its declaration, and small fixture trees for the
rules and the list of tolerated definitions."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_declaration_homes  # noqa: E402

TREE = pathlib.Path(sys.argv.pop(1)) if len(sys.argv) > 1 else HERE.parent

HEADER = """\
#pragma once
// Sales.
#include "base/error.hpp"
namespace velmora::orders {
Result<int> total(int a, int b);
}  // namespace velmora::orders
"""


def write(root: pathlib.Path, files: dict[str, str]) -> None:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text), encoding="utf-8")


class TheTree(unittest.TestCase):
    def test_a_copy_with_a_definition_away_from_its_declaration_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = pathlib.Path(tmp)
            shutil.copytree(TREE / "src-backend", copy / "src-backend",
                            ignore=shutil.ignore_patterns("*.png", "*.ttf", "testdata", "data"))
            script = [sys.executable, str(HERE / "check_declaration_homes.py"), str(copy)]
            run = subprocess.run(script, capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stdout), (0, ""))
            source = copy / "src-backend/reports/report_period.cpp"
            text = source.read_text(encoding="utf-8")
            line = text.count("\n") + 2
            source.write_text(text + "\nint velmora::reports::planted_count() { return 1; }\n", encoding="utf-8")
            write(copy, {"src-backend/reports/planted_count.hpp":
                         "#pragma once\n// Planted.\nnamespace velmora::reports {\nint planted_count();\n}\n"})
            run = subprocess.run(script, capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout, f"src-backend/reports/report_period.cpp:{line}: defines "
                                         "velmora::reports::planted_count, declared in another module "
                                         "(src-backend/reports/planted_count.hpp:4)\n")


class Rules(unittest.TestCase):
    def faults(self, files: dict[str, str], tolerated=frozenset()) -> list[str]:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            write(root, {"src-backend/orders/sale.hpp": HEADER, **files})
            return check_declaration_homes.check(root, set(tolerated))

    def test_cases(self):
        away = ("src-backend/cash/gate.cpp",
                '#include "cash/gate.hpp"\n#include "orders/sale.hpp"\n\nnamespace velmora::orders {\n'
                "Result<int> total(int a, int b) {\n  return a + b;\n}\n}\n")
        cases = [
            ("defined in its own source",
             {"src-backend/orders/sale.cpp":
                  '#include "orders/sale.hpp"\nnamespace velmora::orders {\nResult<int> total(int a, int b) '
                  "{ return a + b; }\n}\n"}, set(), []),
            ("defined in another module's source",
             {"src-backend/cash/gate.hpp": "#pragma once\n// Gate.\n", away[0]: away[1]}, set(),
             ["src-backend/cash/gate.cpp:5: defines velmora::orders::total, declared in another module "
              "(src-backend/orders/sale.hpp:5)"]),
            ("defined with a qualified name outside the namespace",
             {"src-backend/cash/gate.hpp": "#pragma once\n",
              "src-backend/cash/gate.cpp":
                  '#include "cash/gate.hpp"\nnamespace velmora {\nResult<int> orders::total(int a, int b) '
                  "{\n  return a + b;\n}\n}\n"}, set(),
             ["src-backend/cash/gate.cpp:3: defines velmora::orders::total, declared in another module "
              "(src-backend/orders/sale.hpp:5)"]),
            ("a source without a header of its name, part of the module it includes first",
             {"src-backend/orders/sale_write.cpp":
                  '#include "orders/sale.hpp"\n#include "cash/gate.hpp"\nnamespace velmora::orders {\n'
                  "Result<int> total(int a, int b) { return a + b; }\n}\n"}, set(), []),
            ("a source without a header of its name that includes another module first",
             {"src-backend/orders/sale_write.cpp":
                  '#include "cash/gate.hpp"\n#include "orders/sale.hpp"\nnamespace velmora::orders {\n'
                  "Result<int> total(int a, int b) { return a + b; }\n}\n",
              "src-backend/cash/gate.hpp": "#pragma once\n"}, set(),
             ["src-backend/orders/sale_write.cpp:4: defines velmora::orders::total, declared in another module "
              "(src-backend/orders/sale.hpp:5)"]),
            ("the other module's header declares it too",
             {"src-backend/cash/gate.hpp": "#pragma once\nnamespace velmora::orders {\nResult<int> total(int a, int b);\n}\n",
              away[0]: away[1]}, set(), []),
            ("an overload beside the one defined at home",
             {"src-backend/orders/sale.cpp":
                  '#include "orders/sale.hpp"\nnamespace velmora::orders {\nResult<int> total(int a, int b) '
                  "{ return a + b; }\n}\n",
              "src-backend/cash/gate.hpp": "#pragma once\n", away[0]: away[1]}, set(), []),
            ("an overload of another count defined away from its home's",
             {"src-backend/orders/sale.hpp": HEADER.replace("Result<int> total(int a, int b);",
                                                            "Result<int> total(int a, int b);\nint total();"),
              "src-backend/orders/sale.cpp":
                  '#include "orders/sale.hpp"\nnamespace velmora::orders {\nResult<int> total(int a, int b) '
                  "{ return a + b; }\n}\n",
              "src-backend/cash/gate.hpp": "#pragma once\n",
              "src-backend/cash/gate.cpp":
                  '#include "cash/gate.hpp"\nnamespace velmora::orders {\nint total(void) { return 0; }\n}\n'},
             set(),
             ["src-backend/cash/gate.cpp:3: defines velmora::orders::total, declared in another module "
              "(src-backend/orders/sale.hpp:6)"]),
            ("a namesake in another namespace or an anonymous one",
             {"src-backend/cash/gate.hpp": "#pragma once\n",
              "src-backend/cash/gate.cpp":
                  '#include "cash/gate.hpp"\nnamespace velmora::cash {\nnamespace {\nint total(int a, int b) '
                  "{ return a; }\n}  // namespace\nResult<int> total(int a, int b) { return b; }\n}\n"
                  "namespace velmora::orders {\nnamespace {\nResult<int> total(int a, int b) { return a; }\n}\n}\n"},
             set(), []),
            ("inline, template, constexpr, static and member declarations",
             {"src-backend/orders/sale.hpp":
                  "#pragma once\nnamespace velmora::orders {\ninline int one();\ntemplate <class T>\nT two(T t);\n"
                  "constexpr int three() { return 3; }\nstatic int four();\n"
                  "struct Sale {\n  int five() const;\n  static Sale six(int n);\n};\n"
                  "using Step = std::function<void(int)>;\nVELMORA_JSON_COMPILED(Sale);\n}\n",
              "src-backend/cash/gate.hpp": "#pragma once\n",
              "src-backend/cash/gate.cpp":
                  '#include "cash/gate.hpp"\nnamespace velmora::orders {\nint one() { return 1; }\n'
                  "template <class T>\nT two(T t) { return t; }\nint four() { return 4; }\n"
                  "int Sale::five() const { return 5; }\nSale Sale::six(int) { return {}; }\n}\n"}, set(), []),
            ("a declaration after an initializer, a template body and a raw string",
             {"src-backend/orders/sale.hpp":
                  '#pragma once\nnamespace velmora::orders {\ninline const char* kSql = R"sql(\n'
                  "  SELECT '{' ; -- } ( \n)sql\";\n"
                  "template <class T>\nT twice(T t) {\n  return t + t;\n}\n"
                  "inline const std::vector<int> kRows{1, 2};\nconst int kCount = [] { return 2; }();\n"
                  "// total(int) in a comment; {\nint total(int a);\n}\n",
              "src-backend/cash/gate.hpp": "#pragma once\n",
              "src-backend/cash/gate.cpp":
                  '#include "cash/gate.hpp"\nnamespace velmora::orders {\nauto total(int a) -> int { return a; }\n}\n'},
             set(),
             ["src-backend/cash/gate.cpp:3: defines velmora::orders::total, declared in another module "
              "(src-backend/orders/sale.hpp:13)"]),
            ("a declaration with a braced default argument",
             {"src-backend/orders/sale.hpp":
                  "#pragma once\nnamespace velmora::orders {\nstruct Limits {};\n"
                  "int total(int a, Limits limits = {}, int (*f)(int) = [](int x) { return x; });\n}\n",
              "src-backend/cash/gate.hpp": "#pragma once\n",
              "src-backend/cash/gate.cpp":
                  '#include "cash/gate.hpp"\nnamespace velmora::orders {\n'
                  "int total(int a, Limits, int (*)(int)) { return a; }\n}\n"}, set(),
             ["src-backend/cash/gate.cpp:3: defines velmora::orders::total, declared in another module "
              "(src-backend/orders/sale.hpp:4)"]),
            ("a declaration after a record's description without a semicolon",
             {"src-backend/orders/sale.hpp":
                  "#pragma once\nnamespace velmora::orders {\nstruct Sale {\n  int id;\n};\n"
                  "VELMORA_JSON_RECORD(Sale, (), (id))\n\nSale sale_of(int id);\n}\n",
              "src-backend/cash/gate.hpp": "#pragma once\n",
              "src-backend/cash/gate.cpp":
                  '#include "cash/gate.hpp"\nnamespace velmora::orders {\nSale sale_of(int id) { return {id}; }\n}\n'},
             set(),
             ["src-backend/cash/gate.cpp:3: defines velmora::orders::sale_of, declared in another module "
              "(src-backend/orders/sale.hpp:8)"]),
            ("a test defines it", {"src-backend/cash/gate_test.cpp": away[1]}, set(), []),
            ("a tolerated definition",
             {"src-backend/cash/gate.hpp": "#pragma once\n", away[0]: away[1]},
             {("src-backend/cash/gate.cpp", "velmora::orders::total")}, []),
            ("a tolerated definition that is gone", {},
             {("src-backend/cash/gate.cpp", "velmora::orders::total")},
             ["src-backend/cash/gate.cpp: no longer defines velmora::orders::total away from its declaration; "
              "remove it from TOLERATED"]),
        ]
        for name, files, tolerated, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.faults(files, tolerated), expected)


if __name__ == "__main__":
    unittest.main()
