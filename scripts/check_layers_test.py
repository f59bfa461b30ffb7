#!/usr/bin/env python3
"""Tests of check_layers.py: a copy of the tree, as it is and with one include
against the order (of the features, of the app's folders), and small fixture
trees for the rules and the list of tolerated includes."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_layers  # noqa: E402

TREE = pathlib.Path(sys.argv.pop(1)) if len(sys.argv) > 1 else HERE.parent


def write(root: pathlib.Path, files: dict[str, str]) -> None:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text), encoding="utf-8")


def fixture(root: pathlib.Path, files: dict[str, str]) -> None:
    """A tree of a few folders, each library linking what its sources include."""
    base = {
        "src-backend/base/CMakeLists.txt": "velmora_library(velmora_base DEPS fmt::fmt)\n",
        "src-backend/base/error.hpp": "#pragma once\n",
        "src-backend/shop/CMakeLists.txt": "velmora_library(velmora_shop DEPS velmora_base)\n",
        "src-backend/shop/settings_kv.hpp": '#include "base/error.hpp"\n',
        "src-backend/fiscal/CMakeLists.txt": "velmora_library(velmora_fiscal DEPS velmora_shop)\n",
        "src-backend/fiscal/rules.hpp": '#include "shop/settings_kv.hpp"\n',
        "src-backend/catalog/CMakeLists.txt": "velmora_library(velmora_catalog DEPS velmora_shop velmora_fiscal)\n",
        "src-backend/catalog/items.cpp": '#include "fiscal/rules.hpp"\n',
        "src-backend/orders/CMakeLists.txt": "velmora_library(velmora_orders DEPS velmora_shop velmora_catalog)\n",
        "src-backend/orders/sale.cpp": '#include "catalog/items.hpp"\n#include <vector>\n',
        "src-backend/cash/CMakeLists.txt": "velmora_library(velmora_cash\n  DEPS velmora_shop velmora_orders)\n",
        "src-backend/cash/gate.cpp": '#include "orders/ledger/sale.hpp"\n',
        "src-backend/app/CMakeLists.txt": "velmora_library(velmora_app DEPS velmora_cash)\n",
        "src-backend/app/main.cpp": '#include "cash/gate.hpp"\n',
        "schema/CMakeLists.txt": "velmora_library(velmora_schema)\n",
        "src-card-terminal/bridge.cpp": '#include "base/error.hpp"\n',
    }
    base.update(files)
    write(root, {k: v for k, v in base.items() if v is not None})


def copy_tree(copy: pathlib.Path) -> pathlib.Path:
    """The tree's sources and schema, without its images, fonts and test data."""
    for part in ("src-backend", "schema", "src-card-terminal"):
        shutil.copytree(TREE / part, copy / part, ignore=shutil.ignore_patterns("*.png", "*.ttf", "testdata", "data"))
    return copy


class TheTree(unittest.TestCase):
    def test_a_copy_with_an_include_against_the_order_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = copy_tree(pathlib.Path(tmp))
            script = [sys.executable, str(HERE / "check_layers.py"), str(copy)]
            self.assertEqual(subprocess.run(script, capture_output=True, text=True).returncode, 0)
            source = copy / "src-backend/orders/ledger/sale_writer.cpp"
            source.write_text('#include "cash/cash_shift_gate.hpp"\n' + source.read_text(encoding="utf-8"),
                              encoding="utf-8")
            run = subprocess.run(script, capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout, "src-backend/orders/ledger/sale_writer.cpp: includes cash/cash_shift_gate.hpp "
                                         "(cash is above orders)\n")

    def test_a_copy_with_an_include_up_the_app_order_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = copy_tree(pathlib.Path(tmp))
            source = copy / "src-backend/app/http/cors.cpp"
            source.write_text('#include "app/state/startup_state.hpp"\n' + source.read_text(encoding="utf-8"),
                              encoding="utf-8")
            script = [sys.executable, str(HERE / "check_layers.py"), str(copy)]
            run = subprocess.run(script, capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout, "src-backend/app/http/cors.cpp: includes app/state/startup_state.hpp "
                                         "(state is above http)\n")

    def test_a_copy_with_test_support_reading_up_the_app_order_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = copy_tree(pathlib.Path(tmp))
            source = copy / "src-backend/app/bindings/binding_test_support.hpp"
            source.write_text('#include "app/testing/action_test_support.hpp"\n' + source.read_text(encoding="utf-8"),
                              encoding="utf-8")
            script = [sys.executable, str(HERE / "check_layers.py"), str(copy)]
            run = subprocess.run(script, capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout, "src-backend/app/bindings/binding_test_support.hpp: includes "
                                         "app/testing/action_test_support.hpp (testing is above bindings)\n"
                                         "app folders include each other in a cycle: bindings -> testing -> bindings\n")

    def test_the_tree_tolerates_one_read_against_the_owners(self):
        self.assertEqual(check_layers.TABLE_ALLOWED, {("src-backend/gift_cards/gift_card_store.hpp", "orders")})

    def test_a_copy_with_reads_below_a_tables_owner_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = copy_tree(pathlib.Path(tmp))
            source = copy / "src-backend/shop/role_access.cpp"
            source.write_text('#include "tables/rows/workers.hpp"\n' + source.read_text(encoding="utf-8"),
                              encoding="utf-8")
            source = copy / "src-backend/catalog/planted_read.cpp"
            source.write_text('static const auto& t = velmora::crud::shop_table("cash_sessions");\n', encoding="utf-8")
            script = [sys.executable, str(HERE / "check_layers.py"), str(copy)]
            run = subprocess.run(script, capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout,
                             "src-backend/catalog/planted_read.cpp: uses the rows of cash_sessions by name, "
                             "a table of cash (cash is above catalog)\n"
                             "src-backend/shop/role_access.cpp: uses the rows of workers, a table of workers "
                             "(workers is above shop)\n")

    def test_a_copy_with_a_read_of_another_features_table_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = copy_tree(pathlib.Path(tmp))
            source = copy / "src-backend/cash/cash_movements.cpp"
            source.write_text('#include "tables/rows/order_payments.hpp"\n' + source.read_text(encoding="utf-8"),
                              encoding="utf-8")
            script = [sys.executable, str(HERE / "check_layers.py"), str(copy)]
            run = subprocess.run(script, capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout, "src-backend/cash/cash_movements.cpp: uses the rows of order_payments, "
                                         "a table of orders\n")


class Rules(unittest.TestCase):
    def faults(self, files: dict[str, str], allowed=frozenset(), table_allowed=frozenset()) -> list[str]:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            fixture(root, files)
            return check_layers.check(root, set(allowed), set(table_allowed))

    def test_cases(self):
        cases = [
            ("the fixture as it is", {}, set(), []),
            ("a feature includes one above it",
             {"src-backend/orders/sale.cpp": '#include "cash/gate.hpp"\n'}, set(),
             ["src-backend/orders/sale.cpp: includes cash/gate.hpp (cash is above orders)"]),
            ("a feature includes a folder of orders closed to it",
             {"src-backend/cash/gate.cpp": '#include "orders/lists/order_list.hpp"\n'}, set(),
             ["src-backend/cash/gate.cpp: includes orders/lists/order_list.hpp "
              "(other features include only orders/{model,reads,ledger}/)"]),
            ("a feature includes a file at the top of orders",
             {"src-backend/cash/gate.cpp": '#include "orders/sale.hpp"\n'}, set(),
             ["src-backend/cash/gate.cpp: includes orders/sale.hpp (other features include only "
              "orders/{model,reads,ledger}/)"]),
            ("the app includes any folder of orders",
             {"src-backend/app/main.cpp": '#include "orders/lists/order_list.hpp"\n'}, set(), []),
            ("a feature includes the app",
             {"src-backend/cash/gate.cpp": '#include "app/main.hpp"\n'}, set(),
             ["src-backend/cash/gate.cpp: includes app/main.hpp (app is above cash)"]),
            ("the shop layer includes a feature",
             {"src-backend/shop/settings_kv.hpp": '#include "fiscal/rules.hpp"\n'}, set(),
             ["src-backend/shop/settings_kv.hpp: includes fiscal/rules.hpp (fiscal is above shop)"]),
            ("features of one rank include each other in a cycle",
             {"src-backend/fiscal/rules.hpp": '#include "catalog/items.hpp"\n'}, set(),
             ["features include each other in a cycle: catalog -> fiscal -> catalog"]),
            ("a folder without a rank",
             {"src-backend/loyalty/points.cpp": '#include "base/error.hpp"\n'}, set(),
             ["src-backend/loyalty: no rank in scripts/check_layers.py FEATURE_RANKS"]),
            ("the bridge includes more than base",
             {"src-card-terminal/bridge.cpp": '#include "shop/settings_kv.hpp"\n'}, set(),
             ["src-card-terminal/bridge.cpp: includes shop/settings_kv.hpp (the bridge uses only base)"]),
            ("a tolerated include",
             {"src-backend/orders/sale.cpp": '#include "cash/gate.hpp"\n'},
             {("src-backend/orders/sale.cpp", "cash/gate.hpp")}, []),
            ("a tolerated include that is gone",
             {}, {("src-backend/orders/sale.cpp", "cash/gate.hpp")},
             ["src-backend/orders/sale.cpp: no longer includes cash/gate.hpp; remove it from ALLOWED"]),
            ("a library links one above it",
             {"src-backend/orders/CMakeLists.txt": "velmora_library(velmora_orders DEPS velmora_catalog velmora_cash)\n"},
             set(),
             ["velmora_orders: DEPS velmora_cash (cash is above orders)",
              "libraries link each other in a cycle: velmora_cash -> velmora_orders -> velmora_cash"]),
            ("a test program links one above it",
             {"src-backend/catalog/CMakeLists.txt":
                  "velmora_library(velmora_catalog DEPS velmora_fiscal TEST_DEPS velmora_orders)\n"},
             set(), ["velmora_catalog: TEST_DEPS velmora_orders (orders is above catalog)"]),
            ("libraries of one rank link each other in a cycle",
             {"src-backend/fiscal/CMakeLists.txt": "velmora_library(velmora_fiscal DEPS velmora_shop velmora_catalog)\n"},
             set(), ["libraries link each other in a cycle: velmora_catalog -> velmora_fiscal -> velmora_catalog"]),
        ]
        for name, files, allowed, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.faults(files, allowed), expected)

    def test_app_folders(self):
        cases = [
            ("folders include down the order, tests anything",
             {"src-backend/app/pipeline/plain_route.cpp": '#include "app/http/router.hpp"\n',
              "src-backend/app/http/router.hpp": "#pragma once\n",
              "src-backend/app/http/router_test.cpp": '#include "app/pipeline/plain_route.hpp"\n'}, []),
            ("test support includes down the order",
             {"src-backend/app/testing/print_test_support.hpp":
                  '#include "app/testing/action_test_support.hpp"\n#include "app/bindings/cash_actions.hpp"\n',
              "src-backend/app/http/route_test_support.cpp": '#include "app/http/router.hpp"\n'}, []),
            ("test support includes a folder above it",
             {"src-backend/app/bindings/print_test_support.hpp": '#include "app/testing/action_test_support.hpp"\n',
              "src-backend/app/http/route_test_support.cpp": '#include "app/startup/serve.hpp"\n'},
             ["src-backend/app/bindings/print_test_support.hpp: includes app/testing/action_test_support.hpp "
              "(testing is above bindings)",
              "src-backend/app/http/route_test_support.cpp: includes app/startup/serve.hpp (startup is above http)"]),
            ("a folder includes one above it",
             {"src-backend/app/http/router.cpp": '#include "app/pipeline/plain_route.hpp"\n'},
             ["src-backend/app/http/router.cpp: includes app/pipeline/plain_route.hpp (pipeline is above http)"]),
            ("folders of one rank include each other in a cycle",
             {"src-backend/app/channels/socket.cpp": '#include "app/bindings/cash_actions.hpp"\n',
              "src-backend/app/bindings/cash_actions.cpp": '#include "app/channels/outbox.hpp"\n'},
             ["app folders include each other in a cycle: bindings -> channels -> bindings"]),
            ("modules include each other in a cycle",
             {"src-backend/app/pipeline/login_entry.cpp": '#include "app/pipeline/operation_pipeline.hpp"\n',
              "src-backend/app/pipeline/operation_pipeline.cpp": '#include "app/pipeline/login_entry.hpp"\n'},
             ["app modules include each other in a cycle: "
              "pipeline/login_entry -> pipeline/operation_pipeline -> pipeline/login_entry"]),
            ("the host agent uses the layers below the features and itself",
             {"src-backend/app/host_agent/agent.cpp":
                  '#include "app/host_agent/tunnel.hpp"\n#include "shop/settings_kv.hpp"\n#include "base/error.hpp"\n'},
             []),
            ("the host agent includes a feature",
             {"src-backend/app/host_agent/agent.cpp": '#include "orders/lists/order_list.hpp"\n'},
             ["src-backend/app/host_agent/agent.cpp: includes orders/lists/order_list.hpp "
              "(the host agent uses only base, schema, database, tables and shop)"]),
            ("the host agent includes an app folder beside it",
             {"src-backend/app/host_agent/agent.cpp": '#include "app/dev_proxy/dev_proxy.hpp"\n'},
             ["src-backend/app/host_agent/agent.cpp: includes app/dev_proxy/dev_proxy.hpp "
              "(the host agent uses only base, schema, database, tables and shop)"]),
            ("a folder without a rank",
             {"src-backend/app/loyalty/points.cpp": '#include "base/error.hpp"\n'},
             ["src-backend/app/loyalty: no rank in scripts/check_layers.py APP_RANKS"]),
            ("a file at the top",
             {"src-backend/app/serve.cpp": '#include "app/http/router.hpp"\n'},
             ["src-backend/app/serve.cpp: a file at app/'s top (only CMakeLists.txt and main.cpp stay there)"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.faults(files), expected)

    def test_table_owners(self):
        tables = {
            "schema/database/01_tables.sql":
                'CREATE TABLE "orders" (\n  "id" INTEGER\n);\nCREATE TABLE IF NOT EXISTS "cash_sessions" ("id");\n',
            "src-backend/tables/table_owners.txt":
                "# table owner readers\norders        orders   cash\ncash_sessions cash\n",
        }
        read = '#include "tables/rows/cash_sessions.hpp"\n'
        cases = [
            ("the owner and its readers use the rows",
             {"src-backend/orders/sale.cpp": '#include "tables/rows/orders.hpp"\n',
              "src-backend/cash/gate.cpp": '#include "tables/rows/orders.hpp"\n' + read}, set(), []),
            ("another folder above the owner uses the rows",
             {"src-backend/app/main.cpp": read}, set(),
             ["src-backend/app/main.cpp: uses the rows of cash_sessions, a table of cash"]),
            ("another folder above the owner uses the rows of a table with readers",
             {"src-backend/app/main.cpp": '#include "tables/rows/orders.hpp"\n'}, set(),
             ["src-backend/app/main.cpp: uses the rows of orders, a table of orders "
              "(owner's direct readers: cash)"]),
            ("a lower feature uses the rows",
             {"src-backend/orders/sale.cpp": read}, set(),
             ["src-backend/orders/sale.cpp: uses the rows of cash_sessions, a table of cash (cash is above orders)"]),
            ("a lower layer uses the rows",
             {"src-backend/shop/settings_kv.hpp": '#include "tables/rows/orders.hpp"\n'}, set(),
             ["src-backend/shop/settings_kv.hpp: uses the rows of orders, a table of orders (orders is above shop)"]),
            ("a listed reader ranks below the owner",
             {"src-backend/tables/table_owners.txt": "orders orders cash catalog\ncash_sessions cash\n",
              "src-backend/catalog/items.cpp": '#include "tables/rows/orders.hpp"\n'}, set(),
             ["src-backend/tables/table_owners.txt:1: catalog reads orders from below its owner "
              "(orders is above catalog)",
              "src-backend/catalog/items.cpp: uses the rows of orders, a table of orders (orders is above catalog)"]),
            ("the owner and a reader above it name the table to the engine",
             {"src-backend/cash/gate.cpp": 'auto& t = crud::shop_table("orders");\nshop_table( "cash_sessions" );\n'},
             set(), []),
            ("another folder names the table to the engine",
             {"src-backend/app/main.cpp": 'const auto& t = crud::shop_table("cash_sessions");\n'}, set(),
             ["src-backend/app/main.cpp: uses the rows of cash_sessions by name, a table of cash"]),
            ("a lower feature names the table to the engine",
             {"src-backend/fiscal/rules.hpp": 'const auto& t = crud::shop_table("orders");\n'}, set(),
             ["src-backend/fiscal/rules.hpp: uses the rows of orders by name, a table of orders "
              "(orders is above fiscal)"]),
            ("a table named by a variable is not a name",
             {"src-backend/fiscal/rules.hpp": 'const auto& t = crud::shop_table(name);\n'}, set(), []),
            ("a tolerated use from below", {"src-backend/shop/settings_kv.hpp": read},
             {("src-backend/shop/settings_kv.hpp", "cash_sessions")}, []),
            ("a tolerated use by name from below",
             {"src-backend/fiscal/rules.hpp": 'crud::shop_table("orders");\n'},
             {("src-backend/fiscal/rules.hpp", "orders")}, []),
            ("a test of another folder uses the rows",
             {"src-backend/orders/sale_test.cpp": read}, set(), []),
            ("every table's rows at once",
             {"src-backend/app/main.cpp": '#include "tables/rows/all.hpp"\n'}, set(),
             ["src-backend/app/main.cpp: uses the rows of every table (tables/rows/all.hpp)"]),
            ("a tolerated use", {"src-backend/orders/sale.cpp": read},
             {("src-backend/orders/sale.cpp", "cash_sessions")}, []),
            ("a tolerated use that is gone", {}, {("src-backend/orders/sale.cpp", "cash_sessions")},
             ["src-backend/orders/sale.cpp: no longer uses the rows of cash_sessions; remove it from TABLE_ALLOWED"]),
            ("a table without an owner",
             {"src-backend/tables/table_owners.txt": "orders orders\n"}, set(),
             ["src-backend/tables/table_owners.txt: table cash_sessions has no owner"]),
            ("an owner line for no table, an unknown folder, a table twice, no owner",
             {"src-backend/tables/table_owners.txt":
                  "orders orders\ncash_sessions cash loyalty\norders cash\ngift_cards gift\nitems\n"}, set(),
             ["src-backend/tables/table_owners.txt:2: loyalty is no folder of src-backend",
              "src-backend/tables/table_owners.txt:3: orders is listed twice",
              "src-backend/tables/table_owners.txt:4: gift is no folder of src-backend",
              "src-backend/tables/table_owners.txt:5: items has no owner",
              "src-backend/tables/table_owners.txt: gift_cards is no table of schema/database/01_tables.sql"]),
            ("the owners list missing",
             {"src-backend/tables/table_owners.txt": None}, set(),
             ["src-backend/tables/table_owners.txt: missing",
              "src-backend/tables/table_owners.txt: table cash_sessions has no owner",
              "src-backend/tables/table_owners.txt: table orders has no owner"]),
        ]
        for name, files, table_allowed, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.faults({**tables, **files}, table_allowed=table_allowed), expected)


if __name__ == "__main__":
    unittest.main()
