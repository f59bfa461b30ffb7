// The clients workbook: filters, order, cells and the writer's refusal.

#include <gtest/gtest.h>

#include <zip.h>

#include "base/xlsx_test_support.hpp"
#include "clients/client_register.hpp"
#include "clients/clients_export.hpp"
#include "clients/clients_test_support.hpp"

namespace velmora::clients {
namespace {

using testing::ClientsDb;

using velmora::testing::sheet_xml;

// Registers one client through create_client and then sets total_spent by SQL, since
// ClientsCreateInput has no member for it. spent is in hundredths: the sheet is expected to show
// 1250 as 12.50 and -305 as -3.05. A null tax_id leaves that member absent.
std::int64_t add(ClientsDb& db, const char* name, const char* phone, const char* tax_id, int spent) {
  ClientsCreateInput in;
  in.client_name = name;
  in.phone = phone;
  if (tax_id) in.client_tax_id = tax_id;
  auto r = create_client(*db.ctx, in);
  EXPECT_TRUE(r.ok());
  db.exec("UPDATE clients SET total_spent = " + std::to_string(spent) + " WHERE client_id = " + std::to_string(r->client_id));
  return r->client_id;
}

TEST(ClientsExport, RowsFollowTheListOrderAndFilters) {
  ClientsDb db;
  auto ana = add(db, "Ana Ríos", "600111222", "12345678Z", 1250);
  add(db, "Eva", "600333444", nullptr, -305);
  add(db, "Ana Sol", "700000000", "12345678Z", 1250);
  // Stored in UTC: 10:05:59 on a July day is expected as 12:05 in Europe/Madrid, two hours ahead,
  // with the seconds dropped.
  db.exec("UPDATE clients SET last_visit_at = '2025-07-01 10:05:59', visit_count = 3 WHERE client_id = " +
          std::to_string(ana));
  // commit destroys the context, so begin has to open another before db.ctx is used again.
  db.commit();
  db.begin();

  auto all = build_clients_workbook(*db.ctx, {});
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->file_name, "clients.xlsx");
  EXPECT_EQ(all->content_type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  std::string xml = sheet_xml(all->bytes);
  ASSERT_FALSE(xml.empty());
  for (const char* text : {"Teléfono", "Última visita", "12.50", "-3.05", "2025-07-01 12:05"})
    EXPECT_NE(xml.find(text), std::string::npos) << text;
  // Highest total first, the higher client_id first among equals.
  EXPECT_LT(xml.find("Ana Sol"), xml.find("Ana Ríos"));
  EXPECT_LT(xml.find("Ana Ríos"), xml.find("Eva"));
  // No cell may be typed as a number; amounts and counts travel as text.
  EXPECT_EQ(xml.find("t=\"n\""), std::string::npos);

  ClientsExportQuery narrowed;
  narrowed.keyword = "ana";
  // Spaces, hyphens and letter case must not matter for the exact filters. Ana Sol matches the
  // keyword and the tax id, so the phone alone keeps her out.
  narrowed.phone = " 600-111-222 ";
  narrowed.client_tax_id = " 12345678z";
  auto one = build_clients_workbook(*db.ctx, narrowed);
  ASSERT_TRUE(one.ok());
  xml = sheet_xml(one->bytes);
  EXPECT_NE(xml.find("Ana Ríos"), std::string::npos);
  EXPECT_EQ(xml.find("Ana Sol"), std::string::npos);
  EXPECT_EQ(xml.find("Eva"), std::string::npos);

  ClientsExportQuery no_digits;
  // A phone without a single digit is expected to narrow nothing. Sorting by name also reverses
  // the two clients whose totals are equal.
  no_digits.phone = "abc";
  no_digits.sort_by = ClientSortBy::ClientName;
  no_digits.sort_order = SortOrder::Asc;
  xml = sheet_xml(build_clients_workbook(*db.ctx, no_digits)->bytes);
  EXPECT_LT(xml.find("Ana Ríos"), xml.find("Ana Sol"));
  EXPECT_LT(xml.find("Ana Sol"), xml.find("Eva"));
}

TEST(ClientsExport, MissingTimeZoneAndEmptyRegister) {
  ClientsDb db;
  auto empty = build_clients_workbook(*db.ctx, {});
  ASSERT_TRUE(empty.ok());
  // With no clients the sheet still has its heading row.
  EXPECT_NE(sheet_xml(empty->bytes).find("Visitas"), std::string::npos);
  db.exec("DELETE FROM store_settings WHERE key = 'timezone'");
  // The missing time zone is an error even though there is no visit time to convert.
  auto missing = build_clients_workbook(*db.ctx, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(testing::code_of(missing.error()), "RUNTIME_STATE_INVALID");
}

}  // namespace
}  // namespace velmora::clients
