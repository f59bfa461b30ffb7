// Suggestions by name through the walk in name order answer what one
// statement sorting every candidate answers: the same clients, order and ties.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <set>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "clients/client_name_suggest.hpp"
#include "clients/client_names.hpp"
#include "clients/clients_test_support.hpp"

namespace velmora::clients {
namespace {

using testing::ClientsDb;

// Names with accents, cases, several parts, separators and repeats (ties
// broken by id, ids not in name order); some clients without a name.
const std::vector<std::string> kFirst = {"María", "Maria", "MARÍA", "maría", "Mario", "Marta", "Ana", "Ángel",
                                         "Ana-María", "Zoë", " Mar", "Ñuño", "José Mª", "mar"};
const std::vector<std::string> kLast = {"Martínez", "Marín", "López", "de la Mar", "O'Mara", "Ruiz", "Mar", ""};

struct NameSuggest : ::testing::Test {
  ClientsDb db;
  std::set<std::string> prefixes = {"zzz", "maria m", "de la", "o mar", "marti", "mar 1", "jose m", "1"};

  void add(const std::string& tax_id, std::int64_t id, const std::string& name) {
    db.exec("INSERT INTO clients (client_id, tax_id, store_type, client_name) VALUES (" + std::to_string(id) + ", '" +
            tax_id + "', 'laundry', " + (name == "NULL" ? name : "'" + escaped(name) + "'") + ")");
  }
  static std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
  }

  void SetUp() override {
    int n = 0;
    for (int round = 0; round < 3; ++round) {
      for (const auto& first : kFirst) {
        for (const auto& last : kLast) {
          ++n;
          const std::int64_t id = (n * 7919) % 1009 + 1;
          std::string name = first + (last.empty() ? "" : " " + last) + (round == 2 ? " " + std::to_string(n % 4) : "");
          add("B12345678", id, name);
          add("B99999999", id + 2000, name);
          for (const auto& tail : client_name_tails(fold_client_name(name))) {
            for (std::size_t len = 1; len <= 4 && len <= tail.size(); ++len) prefixes.insert(tail.substr(0, len));
          }
        }
      }
    }
    add("B12345678", 1500, "NULL");
    add("B12345678", 1501, "NULL");
    add("B12345678", 1502, "---");
    // Ids far apart from the rest: too wide a range for one bit per id.
    add("B12345678", std::int64_t{1} << 40, "Mar Lejano");
    add("B12345678", (std::int64_t{1} << 40) + 1, "Marta Lejana");
    auto built = rebuild_all_client_names(*db.ctx);
    ASSERT_TRUE(built.ok()) << built.error();
  }

  static std::string text_of(const Result<std::vector<clients_Row>>& rows) {
    if (!rows) return "error " + app_error_display(rows.error());
    std::string out;
    for (const auto& row : *rows) out += boost::json::serialize(json::encode(row)) + "\n";
    return out;
  }

  // Every prefix, every limit up to past the suggestions, walks of every
  // shape: pages of one client and more, budgets that run out and that do not.
  void expect_same_as_sorted() {
    const std::vector<NameWalk> walks = {{}, {1, 1}, {5, 1000000}, {2, 3}, {7, 40}, {64, 1}, {1000, 1000}};
    for (const auto& prefix : prefixes) {
      for (std::uint32_t limit : {1u, 5u, 40u}) {
        const auto sorted = text_of(sorted_name_candidates(*db.ctx, prefix, limit));
        for (const auto& walk : walks) {
          ASSERT_EQ(text_of(suggest_clients_by_name(*db.ctx, prefix, limit, walk)), sorted)
              << "prefix '" << prefix << "' limit " << limit << " page " << walk.page << " rows per candidate "
              << walk.rows_per_candidate;
        }
      }
    }
  }
};

TEST_F(NameSuggest, WalkAnswersTheSortedCandidates) {
  ASSERT_NE(text_of(sorted_name_candidates(*db.ctx, "mar", 5)), "");
  expect_same_as_sorted();
}

TEST_F(NameSuggest, NamelessClientsWithLeftNameRowsComeFirstAsSorted) {
  // Name rows left for clients without a name (written past the derivation)
  // put those clients first in name order; the walk ends at them as the sort does.
  db.exec("INSERT INTO query_client_names (client_id, tax_id, store_type, name_tail) VALUES "
          "(1500, 'B12345678', 'laundry', 'mar left'), (1501, 'B12345678', 'laundry', 'maria left')");
  auto first = suggest_clients_by_name(*db.ctx, "mar", 5, {1, 100});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->size(), 5u);
  EXPECT_EQ((*first)[0].client_id, 1500);
  EXPECT_FALSE((*first)[0].client_name.has_value());
  expect_same_as_sorted();
}

}  // namespace
}  // namespace velmora::clients
