// Folded names, their tails, the name rows that follow every client change
// and the keyword filter built on them.

#include <gtest/gtest.h>

#include "clients/client_list.hpp"
#include "clients/client_names.hpp"
#include "clients/client_register.hpp"
#include "clients/client_search.hpp"
#include "clients/clients_test_support.hpp"

namespace velmora::clients {
namespace {

using testing::ClientsDb;

// Covers one folding rule per case: accents, separators inside and around words, text made only of
// separators, the final sigma and letters outside Latin. "Ǆ" lowers to the single character "ǆ",
// which canonical decomposition leaves whole.
TEST(ClientNames, Folding) {
  struct Case {
    const char* name;
    const char* folded;
  } cases[] = {
      {"Café Río Azul", "cafe rio azul"}, {"L'Atelier-Nord", "l atelier nord"}, {"  ÀNGEL   ", "angel"},
      {"--!!--", ""},                     {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},              {"Müller_2 Ñu", "muller 2 nu"},
      {"王 小明", "王 小明"},              {"Ǆemal", "ǆemal"},                    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_client_name(c.name), c.folded) << c.name;
  EXPECT_EQ(client_name_tails("cafe rio azul"), (std::vector<std::string>{"azul", "cafe rio azul", "rio azul"}));
  EXPECT_EQ(client_name_tails("ana ana"), (std::vector<std::string>{"ana", "ana ana"}));
  EXPECT_TRUE(client_name_tails("").empty());
}

// Reads the stored tails straight from the table, ordered by text so that the expected lists don't
// depend on insertion order.
std::vector<std::string> names_for(ClientsDb& db, std::int64_t id) {
  std::vector<std::string> out;
  auto st = db::Statement::prepare(db.conn, "SELECT name_tail FROM query_client_names WHERE client_id = " +
                                                std::to_string(id) + " ORDER BY name_tail");
  while (st && *st->step()) out.push_back(st->column_text(0));
  return out;
}

// Neither create_client nor update_client calls a rebuild itself, so this checks that the name
// rows are nevertheless up to date once the transaction commits. The fixture is used without
// begin() up to the first commit(); each later step opens its own transaction.
TEST(ClientNames, RowsFollowWritesAndRollBackWithThem) {
  ClientsDb db;
  ClientsCreateInput in;
  in.client_name = "Café Río Azul";
  auto client = create_client(*db.ctx, in);
  ASSERT_TRUE(client.ok()) << client.error();
  db.commit();
  EXPECT_EQ(names_for(db, client->client_id), (std::vector<std::string>{"azul", "cafe rio azul", "rio azul"}));

  ClientsUpdateInput rename;
  rename.client_id = client->client_id;
  rename.client_name = std::optional<std::string>("Bar Sol");
  db.begin();
  ASSERT_TRUE(update_client(*db.ctx, rename).ok());
  db.rollback();
  // The rolled-back rename must leave the three old tails, with no "bar sol" among them.
  EXPECT_EQ(names_for(db, client->client_id), (std::vector<std::string>{"azul", "cafe rio azul", "rio azul"}));

  db.begin();
  ASSERT_TRUE(update_client(*db.ctx, rename).ok());
  db.commit();
  EXPECT_EQ(names_for(db, client->client_id), (std::vector<std::string>{"bar sol", "sol"}));

  // With the table emptied first, the rows found afterwards can only come from the full rebuild.
  db.exec("DELETE FROM query_client_names;");
  db.begin();
  ASSERT_TRUE(rebuild_all_client_names(*db.ctx).ok());
  db.commit();
  EXPECT_EQ(names_for(db, client->client_id), (std::vector<std::string>{"bar sol", "sol"}));
}

// A stale key that is not the one client_id of its row fails the rebuild
// with the decoding text as detail, and the name rows stay as they were.
TEST(ClientNames, RebuildRefusesKeysThatAreNotOneClientId) {
  ClientsDb db;
  ClientsCreateInput in;
  in.client_name = "Ana Ríos";
  auto client = create_client(*db.ctx, in);
  ASSERT_TRUE(client.ok()) << client.error();
  db.commit();
  const crud::SqlValue id{client->client_id};
  struct Case {
    crud::SqlRow key;
    const char* detail;
  } cases[] = {
      {{}, "invalid length 0, expected a tuple of size 1"},
      {{id, id}, "invalid length 2, expected fewer elements in array"},
      {{crud::SqlValue{std::string("7")}}, "invalid type: Text, expected i64"},
      {{crud::SqlValue{}}, "invalid type: Null, expected i64"},
  };
  for (const auto& c : cases) {
    db.begin();
    // Emptying the table inside the transaction means the rows checked at the end are there only
    // because the rollback restored them.
    db.exec("DELETE FROM query_client_names;");
    // The valid key stands first and the bad one second: one bad key is enough to refuse the whole
    // list, since all keys are decoded before any row is touched.
    auto rebuilt = rebuild_client_names(*db.ctx, {{id}, c.key});
    ASSERT_FALSE(rebuilt.ok()) << c.detail;
    EXPECT_EQ(rebuilt.error().code.code, "DB_RUNTIME_UNAVAILABLE") << c.detail;
    EXPECT_EQ(rebuilt.error().detail.value_or(""), c.detail);
    db.rollback();
    EXPECT_EQ(names_for(db, client->client_id), (std::vector<std::string>{"ana rios", "rios"})) << c.detail;
  }
  // The good key alone is accepted, so the refusals above come from the second key.
  db.begin();
  ASSERT_TRUE(rebuild_client_names(*db.ctx, {{id}}).ok());
  db.rollback();
}

TEST(ClientNames, KeywordFindsNameWordsPhonesAndTaxIds) {
  ClientsDb db;
  // A null tax_id leaves the field unset, as for "Bar 600".
  auto add = [&](const char* name, const char* phone, const char* tax_id) {
    ClientsCreateInput in;
    in.client_name = name;
    in.phone = phone;
    if (tax_id) in.client_tax_id = tax_id;
    auto r = create_client(*db.ctx, in);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  };
  add("Café Río Azul", "+34600123456", "12345678Z");
  add("Ana Ríos", "611000000", "X1234567L");
  add("Bar 600", "700000000", nullptr);
  db.commit();
  db.begin();
  // Matches are prefixes, not substrings: "io" finds nobody although "rio" contains it, because no
  // tail starts there. "600" finds the tail "600" of "Bar 600" but not the phone +34600123456,
  // which starts with +34. "x12" matches through the upper-cased tax id, and a blank keyword
  // yields no filter, so every client is listed.
  struct Case {
    const char* keyword;
    std::vector<std::string> names;  // client names found, in client_id order
  } cases[] = {
      {"rio az", {"Café Río Azul"}},         {"RÍO", {"Café Río Azul", "Ana Ríos"}},
      {"cafe", {"Café Río Azul"}},           {"io", {}},
      {"+34 6", {"Café Río Azul"}},          {"600", {"Bar 600"}},  {"611", {"Ana Ríos"}},
      {"x12", {"Ana Ríos"}},                 {"   ", {"Café Río Azul", "Ana Ríos", "Bar 600"}},
      {"ana rios", {"Ana Ríos"}},
  };
  for (const auto& c : cases) {
    ClientsListInput in;
    in.keyword = c.keyword;
    // Ascending creation time with client_id as tie-breaker gives the id order the cases expect,
    // even for clients created at the same instant.
    in.sort_by = ClientSortBy::CreatedAt;
    in.sort_order = SortOrder::Asc;
    auto ctx = db.clients();
    auto listed = list_clients(ctx, in);
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::vector<std::string> names;
    for (const auto& item : listed->items) names.push_back(item.client_name.value_or(""));
    EXPECT_EQ(names, c.names) << c.keyword;
    EXPECT_EQ(listed->summary.total, static_cast<std::int64_t>(c.names.size())) << c.keyword;
  }
}

}  // namespace
}  // namespace velmora::clients
