/*
 * Exercises the documents export end to end against a test database, then the fiscal cell texts on
 * their own. The fixture inserts orders, tax rows and fiscal records, rebuilds the order groups
 * from them and lets the export write its archive under a temporary folder. Archives are read back
 * through a Python process with openpyxl, whose printed text is compared whole, so a changed
 * column, order or number format shows up as a text difference. Tests that need openpyxl skip
 * themselves when it is absent, while the others check counts, error codes and folders without it.
 */
#include "orders/register/documents_export.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/error_catalogue.hpp"
#include "base/result_test_support.hpp"
#include "database/db_test_support.hpp"
#include "orders/lists/order_lists.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/register/documents_register.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

// Returns what the shell command prints to standard output, or an empty string when the pipe
// cannot be opened. The exit status is dropped, so callers append 2>&1 to bring a Python traceback
// into the compared text.
std::string run_command(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// Prefers the system interpreter over whichever python3 comes first on the PATH, so that the
// import probe and the later scripts run under the same one.
const char* python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// The probe must print exactly "ok" and a newline. Since standard error is merged in, an import
// that succeeds but prints a warning also counts as missing and skips the test.
bool openpyxl_missing() { return run_command(std::string(python()) + " -c 'import openpyxl' 2>&1 && echo ok") != "ok\n"; }

// Members of the archive, then the register: header count and, per row,
// number, total, "Fichero" (when present).
std::string read_archive(const std::filesystem::path& path) {
  // The script travels to the shell inside single quotes, so it may contain double quotes but no
  // single quote. The same holds for the archive path that follows it.
  const char* script = R"(
import sys, io, zipfile, openpyxl
z = zipfile.ZipFile(sys.argv[1])
print(z.namelist())
ws = openpyxl.load_workbook(io.BytesIO(z.read("Registro de facturas expedidas.xlsx"))).active
rows = list(ws.iter_rows(values_only=True))
print(ws.title, len(rows[0]))
h = rows[0]
for r in rows[1:]:
    print(r[h.index("Número")], r[h.index("Total factura")], r[h.index("Tipo impositivo")], r[h.index("Fecha de anulación")], r[-1] if h[-1] == "Fichero" else "-")
)";
  // Warnings are switched off because standard error is part of the compared output.
  return run_command(std::string(python()) + " -W ignore -c '" + std::string(script) + "' '" + path.string() + "' 2>&1");
}

// Holds the database and the temporary export folder. GoogleTest builds a new fixture for each
// test, so rows and prepared folders do not carry over from one test to the next.
struct DocumentsExport : ::testing::Test {
  testing::OrdersDb db;
  db::testing::TempDir dir;
  // Goes into the fingerprint, so that several records of one order still get different
  // fingerprints.
  int fiscal_count = 0;

  // Sets up two stores of one tax id with different invoice series and time zones. The zone
  // setting is needed by each store an export covers, as MissingTimeZoneIsRefused shows.
  DocumentsExport() {
    db.exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
            "('B1', 'laundry', 'Centro', 'invoice_series', 'A'), ('B1', 'laundry', 'Norte', 'invoice_series', 'B'),"
            "('B1', 'laundry', 'Centro', 'timezone', 'Europe/Madrid'),"
            "('B1', 'laundry', 'Norte', 'timezone', 'Atlantic/Canary')");
  }
  // Amounts are in cents: 1736 and 364 make up a sale of 21.00. The rate goes unquoted into the
  // statement and so must be a plain number such as "21".
  void taxes(std::int64_t order_id, const std::string& rate, std::int64_t base, std::int64_t tax,
             const std::string& location = "Centro") {
    db.exec(fmt::format("INSERT INTO order_tax_breakdown (tax_id, store_type, location_name, order_id, tax_rate, "
                        "taxable_base, tax_amount) VALUES ('B1', 'laundry', '{}', {}, {}, {}, {})",
                        location, order_id, rate, base, tax));
  }
  // Request and response are pasted in as SQL expressions, so a caller passes either a quoted text
  // with its own quotes or the bare word NULL.
  void fiscal(std::int64_t order_id, const std::string& operation, const std::string& status,
              const std::string& request, const std::string& response) {
    db.exec(fmt::format("INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, "
                        "location_name, operation_type, status, request_xml, response_xml, fingerprint) VALUES ({}, "
                        "'verifactu', 'aeat', 'production', 'B1', 'laundry', 'Centro', '{}', '{}', {}, {}, 'FP{}-{}')",
                        order_id, operation, status, request, response, order_id, ++fiscal_count));
  }
  // A sale of 21.00 issued before the year and cancelled in it, and one of
  // 10.00 issued in it.
  void two_documents() {
    db.add({.order_id = 1, .total = "2100", .number = "A-F2-0000001", .status = "cancelled",
            .created_at = "2024-12-20 10:00:00", .cancelled_at = "2025-01-05 09:00:00"});
    taxes(1, "21", 1736, 364);
    db.add({.order_id = 2, .group = 2, .total = "1000", .number = "A-F2-0000002", .created_at = "2025-01-03 10:00:00"});
    taxes(2, "21", 826, 174);
    // A rate without amounts, there to show that the register drops such a row when the document
    // has another rate with money in it.
    taxes(2, "10", 0, 0);
    // Must follow the inserts, because the list rows that the export selects from are built from
    // the orders present at this moment.
    ASSERT_TRUE(rebuild_store_order_groups(*db.crud, "Centro").ok());
  }
  // The default bounds carry the +01:00 offset, so the first instant is 2024-12-31 23:00 UTC and
  // the file name still reads 20250101 once converted to the store's zone.
  static OrdersQuery year(std::string start = "2025-01-01T00:00:00+01:00",
                          std::string end = "2025-12-31T23:59:59+01:00") {
    OrdersQuery q;
    q.start_date = std::move(start);
    q.end_date = std::move(end);
    return q;
  }
  // The error code overload gives an empty range when the exports folder does not exist, so "never
  // created" and "removed again" both come back as an empty list instead of an exception.
  std::vector<std::string> exports() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.path / "exports", ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(DocumentsExport, ArchiveHoldsTheRegisterLast) {
  if (openpyxl_missing()) GTEST_SKIP() << "openpyxl is not installed";
  two_documents();
  auto prepared = prepare_order_documents_export(*db.crud, year(), dir.path);
  ASSERT_TRUE(prepared.ok()) << app_error_display(prepared.error());
  // Counts documents, not sheet rows or tax rows: the second document has two tax rows and still
  // adds one.
  EXPECT_EQ(prepared->document_count, 2u);
  EXPECT_EQ(prepared->file_name, "Documentos_B1_20250101_20251231.zip");
  EXPECT_EQ(prepared->download_token.size(), 32u);
  const auto path = prepared->directory / prepared->file_name;
  EXPECT_EQ(std::filesystem::file_size(path), prepared->size_bytes);
  // The earlier document's cancellation comes first; the zero tax row of the
  // second document is left out; only the archive stays in the folder.
  EXPECT_EQ(read_archive(path),
            "['Registro de facturas expedidas.xlsx']\n"
            "Facturas expedidas 22\n"
            "0000001 21.0 21.0 2025-01-05 -\n"
            "0000002 10.0 21.0  -\n");
  // One entry in the folder means that the workbook, the sheet file and the spool folder used
  // while writing were removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(prepared->directory), {}), 1);
}

// Expects 27 columns: the 22 of a plain register, one for the store and four fiscal ones. The
// second issue record gets the suffix _2 and, having no response, brings one file instead of two.
// The last column lists request files without the responses.
TEST_F(DocumentsExport, FiscalFilesGoBeforeTheRegister) {
  if (openpyxl_missing()) GTEST_SKIP() << "openpyxl is not installed";
  two_documents();
  fiscal(2, "issue", "completed", "'<alta/>'", "'<ok/>'");
  fiscal(2, "issue", "error", "'<alta2/>'", "NULL");
  OrdersQuery query = year();
  query.location_scope = LocationScope::All;
  auto prepared = prepare_order_documents_export(*db.crud, query, dir.path);
  ASSERT_TRUE(prepared.ok()) << app_error_display(prepared.error());
  EXPECT_EQ(read_archive(prepared->directory / prepared->file_name),
            "['ficheros-fiscales/B1_Centro_A-F2-0000002_20250103_alta.xml', "
            "'ficheros-fiscales/B1_Centro_A-F2-0000002_20250103_alta_respuesta.xml', "
            "'ficheros-fiscales/B1_Centro_A-F2-0000002_20250103_alta_2.xml', "
            "'Registro de facturas expedidas.xlsx']\n"
            "Facturas expedidas 27\n"
            "0000001 21.0 21.0 2025-01-05 \n"
            "0000002 10.0 21.0  B1_Centro_A-F2-0000002_20250103_alta.xml; "
            "B1_Centro_A-F2-0000002_20250103_alta_2.xml\n");
}

// With 256 rows to a page, the first page ends at order 256 and the second brings the remaining
// 44. The date and store are equal throughout, so the order id alone decides where the second page
// starts; a wrong comparison would repeat or lose documents and change the count.
TEST_F(DocumentsExport, PagesContinueAfterTheirLastKey) {
  // More than a page in one second: the key's location and id carry on.
  for (std::int64_t id = 1; id <= 300; ++id) {
    db.add({.order_id = id, .group = id, .total = "100", .number = fmt::format("A-F2-{:07}", id),
            .created_at = "2025-01-03 10:00:00"});
    taxes(id, "21", 83, 17);
  }
  ASSERT_TRUE(rebuild_store_order_groups(*db.crud, "Centro").ok());
  auto prepared = prepare_order_documents_export(*db.crud, year(), dir.path);
  ASSERT_TRUE(prepared.ok()) << app_error_display(prepared.error());
  EXPECT_EQ(prepared->document_count, 300u);
}

// Runs the same two documents through both list views. A keyword that matches nothing must still
// succeed with a count of 0 rather than fail or fall back to the unfiltered period.
TEST_F(DocumentsExport, ViewsAndFiltersSelectTheDocuments) {
  two_documents();
  struct Case {
    std::optional<OrdersView> view;
    std::optional<OrderStatus> status;
    std::optional<std::string> keyword;
    std::uint64_t count;
  };
  const Case cases[] = {
      {OrdersView::Orders, std::nullopt, std::nullopt, 2},
      {OrdersView::Documents, OrderStatus::Cancelled, std::nullopt, 1},
      {OrdersView::Orders, OrderStatus::Completed, std::nullopt, 1},
      {OrdersView::Documents, std::nullopt, std::string("A-F2-0000002"), 1},
      {OrdersView::Documents, std::nullopt, std::string("nobody"), 0},
  };
  for (const auto& c : cases) {
    OrdersQuery query = year();
    query.view = c.view;
    query.order_status = c.status;
    query.keyword = c.keyword;
    auto prepared = prepare_order_documents_export(*db.crud, query, dir.path);
    ASSERT_TRUE(prepared.ok()) << app_error_display(prepared.error());
    EXPECT_EQ(prepared->document_count, c.count) << c.keyword.value_or("-");
  }
}

TEST_F(DocumentsExport, CorrectingDocumentsDeclareTheDifference) {
  if (openpyxl_missing()) GTEST_SKIP() << "openpyxl is not installed";
  // A ticket replaced by a full invoice the next day, then partly refunded.
  db.add({.order_id = 1, .total = "1000", .number = "A-F2-0000001", .status = "converted_to_invoice",
          .created_at = "2025-01-03 10:00:00"});
  taxes(1, "21", 826, 174);
  db.add({.order_id = 2, .total = "1000", .type = "full", .number = "A-F3-0000001", .source = "1",
          .created_at = "2025-01-04 10:00:00"});
  taxes(2, "21", 826, 174);
  db.add({.order_id = 3, .total = "-500", .type = "refund", .number = "A-R1-0000001", .source = "2",
          .created_at = "2025-01-05 10:00:00"});
  taxes(3, "21", -413, -87);
  ASSERT_TRUE(rebuild_store_order_groups(*db.crud, "Centro").ok());
  auto prepared = prepare_order_documents_export(*db.crud, year(), dir.path);
  ASSERT_TRUE(prepared.ok()) << app_error_display(prepared.error());
  // Columns are taken by position here: 1 to 7 run from the issue date to the rectification code,
  // 14 and 15 are the declared base and tax, and 20 is the order status. A column inserted before
  // them shifts these slices.
  const char* script = R"(
import sys, io, zipfile, openpyxl
z = zipfile.ZipFile(sys.argv[1])
ws = openpyxl.load_workbook(io.BytesIO(z.read("Registro de facturas expedidas.xlsx"))).active
for r in list(ws.iter_rows(values_only=True))[1:]:
    print(r[1:8], r[14:16], r[20])
)";
  // The converted ticket keeps declaring its 8.26 and 1.74, so the full invoice that replaces it
  // declares zero. The refund declares its own negative amounts, which already are a difference.
  // The operation date of each correction is the issue date of its source.
  EXPECT_EQ(run_command(std::string(python()) + " -W ignore -c '" + script + "' '" +
                        (prepared->directory / prepared->file_name).string() + "' 2>&1"),
            "('2025-01-03', '', 'F2', 'A-F2', '0000001', '', '') (8.26, 1.74) Convertido en factura\n"
            "('2025-01-04', '2025-01-03', 'F3', 'A-F3', '0000001', 'A-F2-0000001', '') (0.0, 0.0) Completado\n"
            "('2025-01-05', '2025-01-04', 'R1', 'A-R1', '0000001', 'A-F3-0000001', 'I') (-4.13, -0.87) Completado\n");
}

TEST_F(DocumentsExport, PassesOrderTheirStoresEachTheirWayAndRowsKeepRatesWithAmounts) {
  if (openpyxl_missing()) GTEST_SKIP() << "openpyxl is not installed";
  // Two cancellations of earlier sales at one moment, two sales issued at one
  // moment, in both stores.
  for (const char* location : {"Centro", "Norte"}) {
    // Order ids repeat between the stores, so this also checks that tax rows and documents are
    // matched by store and id together, not by id alone.
    db.add({.order_id = 1, .total = "2100", .status = "cancelled", .created_at = "2024-12-20 10:00:00",
            .cancelled_at = "2025-01-05 09:00:00", .location = location});
    taxes(1, "21", 1736, 364, location);
    db.add({.order_id = 2, .group = 2, .total = "1210", .created_at = "2025-01-03 10:00:00", .location = location});
    ASSERT_TRUE(rebuild_store_order_groups(*db.crud, location).ok());
  }
  // Centro's sale at three rates, each with an amount; Norte's at two rates
  // without any.
  taxes(2, "21", 500, 105);
  taxes(2, "10", 500, 50);
  taxes(2, "0", 55, 0);
  taxes(2, "21", 0, 0, "Norte");
  taxes(2, "10", 0, 0, "Norte");
  OrdersQuery query = year();
  query.location_scope = LocationScope::All;
  auto prepared = prepare_order_documents_export(*db.crud, query, dir.path);
  ASSERT_TRUE(prepared.ok()) << app_error_display(prepared.error());
  EXPECT_EQ(prepared->document_count, 4u);
  const char* script = R"(
import sys, io, zipfile, openpyxl
z = zipfile.ZipFile(sys.argv[1])
ws = openpyxl.load_workbook(io.BytesIO(z.read("Registro de facturas expedidas.xlsx"))).active
rows = list(ws.iter_rows(values_only=True))
h = rows[0]
for r in rows[1:]:
    print(r[h.index("Establecimiento")], r[h.index("Número")], r[h.index("Tipo impositivo")], r[h.index("Base imponible")])
)";
  // Cancellations come first with the stores ascending, then the issued sales with the stores
  // descending. Within Centro's sale the rates fall from 21 to 0, and the 0 rate stays because its
  // base is 0.55. Norte's sale has no amounts at any rate and so keeps just its highest.
  EXPECT_EQ(run_command(std::string(python()) + " -W ignore -c '" + script + "' '" +
                        (prepared->directory / prepared->file_name).string() + "' 2>&1"),
            "Centro 0000001 21.0 17.36\n"
            "Norte 0000001 21.0 17.36\n"
            "Norte 0000002 21.0 0.0\n"
            "Centro 0000002 21.0 5.0\n"
            "Centro 0000002 10.0 5.0\n"
            "Centro 0000002 0.0 0.55\n");
}

TEST_F(DocumentsExport, PeriodChecks) {
  two_documents();
  struct Case {
    OrdersQuery query;
    std::string code;
    std::string message;
  };
  OrdersQuery open_end = year();
  open_end.end_date.reset();
  // The limit is 366 days, so from 2025-01-01 the last accepted end is 2026-01-02 at midnight. The
  // cases half a second over, at either end, make sure that fractions count and are not cut off
  // before the comparison.
  const Case cases[] = {
      {year("2025-01-01T00:00:00Z", "2026-01-02T00:00:01Z"), "EXPORT_RANGE_TOO_LARGE",
       "a documents export covers at most one year"},
      {year("2025-01-01T00:00:00Z", "2026-01-02T00:00:00.5Z"), "EXPORT_RANGE_TOO_LARGE",
       "a documents export covers at most one year"},
      {year("2024-12-31T23:59:59.5Z", "2026-01-02T00:00:00Z"), "EXPORT_RANGE_TOO_LARGE",
       "a documents export covers at most one year"},
      {year("2025-01-01T00:00:00Z", "2025-01-01T00:00:01.5Z"), "", ""},
      {year("2025-01-01T00:00:00Z", "2026-01-02T00:00:00Z"), "", ""},
      {year("2025-02-01T00:00:00Z", "2025-01-01T00:00:00Z"), "INVALID_INPUT", "end_date must not be before start_date"},
      {open_end, "INVALID_INPUT", "start_date and end_date are required"},
      {year("2025-01-01", "2025-02-01T00:00:00Z"), "INVALID_INPUT", "start_date must be RFC3339"},
  };
  for (const auto& c : cases) {
    auto out = prepare_order_documents_export(*db.crud, c.query, dir.path);
    // An empty code marks a period that must be accepted.
    if (c.code.empty()) {
      EXPECT_TRUE(out.ok()) << *c.query.end_date << ": " << app_error_display(out.error());
      continue;
    }
    ASSERT_FALSE(out.ok()) << c.message;
    EXPECT_EQ(out.error().code.code, c.code);
    EXPECT_EQ(app_error_display(out.error()), c.message);
  }
}

// Stored data the register cannot read fails the export and leaves no file:
// a number without its parts, a status outside its set (changed after the
// list rows were built). Each case is mended before the next.
TEST_F(DocumentsExport, FailureLeavesNothingBehind) {
  // The statement in after_rebuild runs once the list rows exist and spoils the stored order
  // behind them; mend repairs the case so that the next one fails for its own reason.
  struct Case {
    std::int64_t order_id;
    std::string number;
    std::string after_rebuild;
    std::string detail;
    std::string mend;
  };
  const Case cases[] = {
      {1, "BROKEN", "", "invoice number is malformed: BROKEN",
       "UPDATE orders SET invoice_number = 'A-F2-0000001' WHERE order_id = 1"},
      {2, "A-F2-0000002", "UPDATE orders SET order_status = 'lost' WHERE order_id = 2",
       "unknown variant `lost`, expected one of `completed`, `cancelled`, `converted_to_invoice`", ""},
  };
  for (const auto& c : cases) {
    db.add({.order_id = c.order_id, .group = c.order_id, .total = "1000", .number = c.number,
            .created_at = "2025-01-03 10:00:00"});
    taxes(c.order_id, "21", 826, 174);
    ASSERT_TRUE(rebuild_store_order_groups(*db.crud, "Centro").ok());
    if (!c.after_rebuild.empty()) db.exec(c.after_rebuild);
    // In the second case order 1 has been mended and sorts first, so its row is already written
    // when order 2 fails. The cleanup is thus also checked for a half-written register.
    auto out = prepare_order_documents_export(*db.crud, year(), dir.path);
    ASSERT_FALSE(out.ok()) << c.detail;
    EXPECT_EQ(out.error().code.code, "DB_RUNTIME_UNAVAILABLE");
    EXPECT_EQ(app_error_display(out.error()), c.detail);
    EXPECT_TRUE(exports().empty());
    if (!c.mend.empty()) db.exec(c.mend);
  }
}

// The database holds no orders here, so the refusal cannot depend on a row whose date needs
// converting: a store in scope without a zone is enough.
TEST_F(DocumentsExport, MissingTimeZoneIsRefused) {
  db.exec("DELETE FROM store_settings WHERE location_name = 'Norte' AND key = 'timezone'");
  OrdersQuery query = year();
  query.location_scope = LocationScope::All;
  auto out = prepare_order_documents_export(*db.crud, query, dir.path);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code.code, "RUNTIME_STATE_INVALID");
  EXPECT_TRUE(exports().empty());
}

TEST(FiscalCells, TextsAndNames) {
  auto record = [](std::int64_t id, std::string operation, std::string status) {
    rows::fiscal_records_Row r{};
    r.fiscal_record_id = id;
    r.provider = "ticketbai";
    r.authority = "bizkaia";
    r.environment = "test";
    r.operation_type = std::move(operation);
    r.status = std::move(status);
    r.request_xml = "<r/>";
    return r;
  };
  // The order of the vector matters, since the last matching record wins. The cancellation in
  // third place supplies the status, while the identifier comes from the correction in second
  // place, the latest record that issues the document.
  std::vector<rows::fiscal_records_Row> records{record(1, "issue", "completed"), record(2, "issue_correction", "completed"),
                                                record(3, "cancel", "error")};
  records[1].qr_payload = "https://x/qr?id=TBAI-1&s=2";
  records[2].authority_error_code = "4001";
  records[2].error_message = "rechazada";
  std::vector<FiscalFile> files;
  auto cells = fiscal_cells_of_document(records, "B1_A-F1-1_20250101", files);
  ASSERT_TRUE(cells.ok());
  EXPECT_EQ(cells->system, "TicketBAI Bizkaia (prueba)");
  EXPECT_EQ(cells->status, "Error 4001 rechazada");
  EXPECT_EQ(cells->identifier, "TBAI-1");
  EXPECT_EQ(cells->request_files, (std::vector<std::string>{"B1_A-F1-1_20250101_alta.xml",
                                                            "B1_A-F1-1_20250101_subsanacion.xml",
                                                            "B1_A-F1-1_20250101_anulacion.xml"}));
  records[1].qr_payload = "https://x/qr?id=TBAI%2D1&s=2";  // percent-decoded
  // The function appends to the list it is given, so it is emptied between calls.
  files.clear();
  EXPECT_EQ(fiscal_cells_of_document(records, "s", files)->identifier, "TBAI-1");
  records[2].authority_error_code.reset();
  records[2].error_message.reset();
  records[1].qr_payload = "https://x/qr";
  files.clear();
  cells = fiscal_cells_of_document(records, "s", files);
  ASSERT_TRUE(cells.ok());
  EXPECT_EQ(cells->status, "Error");
  EXPECT_EQ(cells->identifier, "");
  // An operation outside the known four fails the whole document, although the record would supply
  // neither the status nor the identifier.
  records[0].operation_type = "bogus";
  EXPECT_FALSE(fiscal_cells_of_document(records, "s", files).ok());

  // The byte pair C2 85 is one control character and becomes one underscore. With the asterisk and
  // the byte 01 before it, that makes the three underscores in a row.
  EXPECT_EQ(file_name_safe_text("A/B:C*\x01\xC2\x85z"), "A_B_C___z");
}

// The system text of each stored provider and authority; a pair no fiscal
// method writes is refused rather than shown as another territory.
TEST(FiscalCells, SystemOfEachStoredMethod) {
  struct Case {
    std::string provider, authority, environment;
    std::string system;  // empty: refused
  } cases[] = {
      {"verifactu", "aeat", "production", "VERI*FACTU"},
      {"verifactu", "aeat", "test", "VERI*FACTU (prueba)"},
      {"ticketbai", "araba", "production", "TicketBAI Álava"},
      {"ticketbai", "bizkaia", "test", "TicketBAI Bizkaia (prueba)"},
      {"ticketbai", "gipuzkoa", "production", "TicketBAI Gipuzkoa"},
      {"ticketbai", "aeat", "production", ""},
      {"ticketbai", "navarra", "test", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.authority);
    rows::fiscal_records_Row r{};
    r.fiscal_record_id = 1;
    r.provider = c.provider;
    r.authority = c.authority;
    r.environment = c.environment;
    r.operation_type = "issue";
    r.status = "completed";
    std::vector<FiscalFile> files;
    auto cells = fiscal_cells_of_document({r}, "s", files);
    // The ticketbai pairs refused here have a valid provider, so it is the lookup of the authority
    // that has to fail.
    if (c.system.empty()) {
      ASSERT_FALSE(cells.ok());
      EXPECT_EQ(cells.error(), "fiscal method is invalid: " + c.provider + " " + c.authority);
      continue;
    }
    ASSERT_TRUE(cells.ok()) << cells.error();
    EXPECT_EQ(cells->system, c.system);
  }
}

}  // namespace
}  // namespace velmora::orders
