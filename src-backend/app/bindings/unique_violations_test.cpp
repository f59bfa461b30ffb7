// Every unique-violation text a feature registers names a UNIQUE constraint
// (or primary key) of the shop schema, columns in order: a text that names
// none would never match SQLite's failure text.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "cash/cash_unique_violations.hpp"
#include "catalog/catalog_unique_violations.hpp"
#include "clients/clients_unique_violations.hpp"
#include "open_orders/open_orders_unique_violations.hpp"
#include "settings/settings_unique_violations.hpp"
#include "shop/shop_test_support.hpp"
#include "workers/workers_unique_violations.hpp"

namespace velmora::app {
namespace {

std::vector<std::string> columns_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    out.emplace_back(trim_white_space(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The column lists of the table's unique indexes, primary key included.
std::vector<std::vector<std::string>> unique_keys(velmora::testing::ShopDb& shop, std::string_view table) {
  std::vector<std::vector<std::string>> keys;
  auto indexes = *db::Statement::prepare(shop.conn, "SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1");
  EXPECT_TRUE(indexes.bind_all({std::string(table)}).ok());
  while (*indexes.step()) {
    auto info = *db::Statement::prepare(shop.conn, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
    EXPECT_TRUE(info.bind_all({indexes.column_text(0)}).ok());
    std::vector<std::string> columns;
    while (*info.step()) columns.push_back(info.column_text(0));
    keys.push_back(std::move(columns));
  }
  return keys;
}

TEST(UniqueViolationTexts, NameConstraintsOfTheSchema) {
  velmora::testing::ShopDb shop;
  const std::span<const db::UniqueViolation> owners[] = {
      workers::kWorkersUniqueViolations, settings::kSettingsUniqueViolations, cash::kCashUniqueViolations,
      catalog::kCatalogUniqueViolations, clients::kClientsUniqueViolations,
      open_orders::kOpenOrdersUniqueViolations};
  for (auto rows : owners) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.table) + ": " + std::string(row.columns));
      auto keys = unique_keys(shop, row.table);
      EXPECT_NE(std::find(keys.begin(), keys.end(), columns_of(row.columns)), keys.end());
    }
  }
}

}  // namespace
}  // namespace velmora::app
