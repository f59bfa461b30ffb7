// clients/list, clients/suggest and clients/lookup over a small register.

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "clients/client_list.hpp"
#include "clients/client_lookup.hpp"
#include "clients/client_register.hpp"
#include "clients/clients_test_support.hpp"

namespace velmora::clients {
namespace {

using testing::ClientsDb;
using testing::code_of;

// GoogleTest builds a new fixture object for each test, so the register and ids start afresh. ids
// follows creation order: ids[0] belongs to "Cliente 1".
struct Register : ::testing::Test {
  ClientsDb db;
  std::vector<std::int64_t> ids;

  // n clients "Cliente i" with phone 60000000i, total_spent i mod 3 euros.
  void add_clients(int n) {
    for (int i = 1; i <= n; ++i) {
      ClientsCreateInput in;
      in.client_name = "Cliente " + std::to_string(i);
      // Pads i to two digits so that the phone has nine digits for i up to 99: 7 gives 600000007
      // and 41 gives 600000041.
      in.phone = "6000000" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      auto r = create_client(*db.ctx, in);
      ASSERT_TRUE(r.ok()) << r.error();
      ids.push_back(r->client_id);
      // The column holds cents: client 41 has 41 mod 3 = 2, so 200 is stored and shown as 2.00.
      db.exec("UPDATE clients SET total_spent = " + std::to_string((i % 3) * 100) +
              " WHERE client_id = " + std::to_string(r->client_id));
    }
  }
  Result<ClientsListOutput> list(ClientsListInput in) {
    auto ctx = db.clients();
    return list_clients(ctx, in);
  }
};

TEST_F(Register, ListDefaultsTiesAndSummary) {
  add_clients(41);
  auto page = list({});
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->items.size(), 20u);
  EXPECT_EQ(page->pagination, (PaginationPayload{1, 20, 41, 3}));
  EXPECT_EQ(page->summary.total, 41);
  EXPECT_EQ(page->summary.total_spent, "42.00");  // 14 x 1.00 + 14 x 2.00
  // total_spent descending, equal amounts by client_id descending.
  EXPECT_EQ(page->items[0].client_name, "Cliente 41");
  EXPECT_EQ(page->items[1].client_name, "Cliente 38");
  EXPECT_EQ(page->items[0].amount_due, "0.00");
  // Twenty rows cost one loader call, because the amounts are fetched for the whole page and not
  // client by client.
  EXPECT_EQ(db.loader_calls, 1);

  ClientsListInput third;
  third.page = 3;
  EXPECT_EQ(list(third)->items.size(), 1u);
  ClientsListInput past;
  past.page = 9;
  auto empty = list(past);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->items.empty());
  // Page 9 would start at row 160, past the 41 matches. That is an empty page and no error, and
  // the count, the three pages and the sum still describe every match.
  EXPECT_EQ(empty->pagination, (PaginationPayload{9, 20, 41, 3}));
  EXPECT_EQ(empty->summary.total_spent, "42.00");

  ClientsListInput asc;
  asc.sort_order = SortOrder::Asc;
  asc.page_size = 500;
  auto ascending = list(asc);
  ASSERT_TRUE(ascending.ok());
  // Ascending order turns the tie rule round as well: the lowest id among the 0.00 clients, client
  // 3, comes first, and the highest id among the 2.00 clients, client 41, comes last.
  EXPECT_EQ(ascending->items.front().client_name, "Cliente 3");
  EXPECT_EQ(ascending->items.back().client_name, "Cliente 41");
}

TEST_F(Register, ListRefusesBadPaging) {
  // The cases sit just outside each bound. The last one passes both range checks, yet an offset of
  // about 500 times INT64_MAX cannot fit in 64 bits.
  struct Case {
    std::optional<std::int64_t> page, page_size;
    const char* message;
  } cases[] = {{0, std::nullopt, "page must be greater than zero"},
               {-3, std::nullopt, "page must be greater than zero"},
               {1, 0, "page_size must be between 1 and 500"},
               {1, 501, "page_size must be between 1 and 500"},
               {INT64_MAX, 500, "page is too large"}};
  for (const auto& c : cases) {
    ClientsListInput in;
    in.page = c.page;
    in.page_size = c.page_size;
    auto r = list(in);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(code_of(r.error()), "INVALID_INPUT");
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST_F(Register, ListAttachesAmountsDue) {
  add_clients(3);
  // Keyed by client id, in cents: 1250 becomes "12.50" for the second client, and the two clients
  // without an entry get "0.00".
  db.owed = {{ids[1], 1250}};
  auto page = list({});
  ASSERT_TRUE(page.ok());
  for (const auto& item : page->items)
    EXPECT_EQ(item.amount_due, item.client_id == ids[1] ? "12.50" : "0.00") << item.client_id;
  EXPECT_EQ(page->summary.total, 3);
}

TEST_F(Register, SuggestFiveLowestByField) {
  add_clients(7);
  auto suggest = [&](ClientSuggestField field, std::string prefix) {
    return suggest_clients(*db.ctx, ClientsSuggestInput{field, std::move(prefix)});
  };
  // The dash is dropped, so the prefix is 600000. It matches all seven phones, and the limit keeps
  // the five lowest.
  auto phones = suggest(ClientSuggestField::Phone, "600-000");
  ASSERT_TRUE(phones.ok()) << phones.error();
  ASSERT_EQ(phones->size(), 5u);
  EXPECT_EQ((*phones)[0].phone, "600000001");
  EXPECT_EQ((*phones)[4].phone, "600000005");
  // Capitals still match because the prefix is folded before it is compared.
  auto names = suggest(ClientSuggestField::ClientName, "CLIENTE 7");
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)[0].client_name, "Cliente 7");
  // Each of these normalises to nothing, by the rule of its own field, so the same error is
  // expected for all.
  for (auto [field, prefix] : {std::pair{ClientSuggestField::Phone, "abc"}, std::pair{ClientSuggestField::Phone, "+"},
                               std::pair{ClientSuggestField::ClientName, " -- "},
                               std::pair{ClientSuggestField::ClientTaxId, "  "}}) {
    auto r = suggest(field, prefix);
    ASSERT_FALSE(r.ok()) << prefix;
    EXPECT_EQ(r.error().message, "prefix must not be empty");
  }
}

TEST_F(Register, LookupByIdPhoneAndTaxId) {
  add_clients(2);
  // Both clients share one tax id, so the sort order has to choose between them. The first lookup
  // also passes a phone that cannot be normalised, to show that the search moves on to the tax id,
  // trimmed and uppercased.
  db.exec("UPDATE clients SET client_tax_id = 'B12345674' WHERE client_id IN (" + std::to_string(ids[0]) + "," +
          std::to_string(ids[1]) + ")");
  auto lookup = [&](ClientsLookupInput in) {
    auto ctx = db.clients();
    return lookup_client(ctx, in);
  };
  // Neither visited: the higher id wins; then the later visit.
  auto by_tax = lookup({std::nullopt, std::string("abc"), std::string(" b12345674 ")});
  ASSERT_TRUE(by_tax.ok() && *by_tax);
  EXPECT_EQ((*by_tax)->client_id, ids[1]);
  // One visit is enough to beat the higher id, since a missing visit sorts after a dated one in
  // descending order.
  db.exec("UPDATE clients SET last_visit_at = '2025-01-01 10:00:00' WHERE client_id = " + std::to_string(ids[0]));
  EXPECT_EQ((*lookup({std::nullopt, std::nullopt, std::string("B12345674")}))->client_id, ids[0]);

  db.owed = {{ids[0], 5}};
  // The phone is tried before the tax id. The tax id alone would give the first client, the latest
  // visitor, but this phone belongs to the second, who owes nothing.
  auto by_phone = lookup({std::nullopt, std::string("600 000 002"), std::string("B12345674")});
  ASSERT_TRUE(by_phone.ok() && *by_phone);
  EXPECT_EQ((*by_phone)->client_id, ids[1]);
  EXPECT_EQ((*by_phone)->amount_due, "0.00");
  // The id overrides the phone, which belongs to the other client; 5 cents shows as "0.05".
  auto by_id = lookup({ids[0], std::string("600000002"), std::nullopt});
  EXPECT_EQ((*by_id)->client_id, ids[0]);
  EXPECT_EQ((*by_id)->amount_due, "0.05");

  // The dereference reaches the optional inside the result: no criteria, or an unknown id, is a
  // success without a client, while an id below 1 is an error.
  EXPECT_FALSE(*lookup({}));
  EXPECT_FALSE(*lookup({std::int64_t{9999}, std::nullopt, std::nullopt}));
  for (std::int64_t bad : {0, -5}) {
    auto r = lookup({bad, std::nullopt, std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "client_id must be a positive integer");
  }
  EXPECT_EQ((*find_client_by_phone(*db.ctx, "600-000-001"))->client_id, ids[0]);
  // Text without a phone number finds nobody and is not an error.
  EXPECT_FALSE(*find_client_by_phone(*db.ctx, "sin número"));
}

}  // namespace
}  // namespace velmora::clients
