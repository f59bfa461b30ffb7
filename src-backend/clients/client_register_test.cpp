// Field rules and the create, update and delete actions.

#include <gtest/gtest.h>

#include "clients/client_register.hpp"
#include "clients/clients_unique_violations.hpp"
#include "database/unique_violations.hpp"
#include "clients/clients_test_support.hpp"
#include "database/entry_transaction.hpp"

namespace velmora::clients {
namespace {

using testing::ClientsDb;
using testing::code_of;

// Builds an input with only a name and, if given, a phone, so that a case can add just the field
// it is about.
ClientsCreateInput named(std::string name, std::optional<std::string> phone = std::nullopt) {
  ClientsCreateInput in;
  in.client_name = std::move(name);
  in.phone = std::move(phone);
  return in;
}

// Stores an untidy input and checks the cleaned row: the phone loses its separators, the tax id is
// trimmed and upper-cased, and a blank email becomes NULL.
TEST(ClientRegister, CreateNormalisesAndReusesThePhone) {
  ClientsDb db;
  ClientsCreateInput in;
  in.client_name = " Café Río Azul ";
  in.phone = "+34 600-12-34-56";
  in.client_tax_id = " 12345678z ";
  in.email = "  ";
  auto created = create_client(*db.ctx, in);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_FALSE(created->reused);
  EXPECT_EQ(created->client_name, "Café Río Azul");
  EXPECT_EQ(created->phone, "+34600123456");
  EXPECT_EQ(created->client_tax_id, "12345678Z");
  EXPECT_EQ(created->email, std::nullopt);
  EXPECT_EQ(format_money_cents(created->balance), "0.00");
  EXPECT_EQ(created->total_orders, 0);

  // Both spellings, one with brackets and one with full-width digits, normalise to +34600123456.
  // Create then answers the stored client and drops the new name "Otro nombre".
  for (const char* phone : {"(+34) 600 12 34 56", "+３４６００１２３４５６"}) {
    auto again = create_client(*db.ctx, named("Otro nombre", phone));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again->reused) << phone;
    EXPECT_EQ(again->client_id, created->client_id);
    EXPECT_EQ(again->client_name, "Café Río Azul");
  }
  // Phones without digits never collide.
  for (auto phone : {std::optional<std::string>("+"), std::optional<std::string>("abc"), std::optional<std::string>()}) {
    auto fresh = create_client(*db.ctx, named("Sin teléfono", phone));
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_FALSE(fresh->reused);
    EXPECT_EQ(fresh->phone, std::nullopt);
  }
  // One client with a phone plus three without make 4; the two reuses added no row.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM clients"), "4");
}

// Runs tables of bad inputs through create and update and checks both the code and the message,
// since the same message can carry a different code in each action.
TEST(ClientRegister, CreateAndUpdateRefusals) {
  ClientsDb db;
  auto stored = create_client(*db.ctx, named("Ana", "600111222"));
  ASSERT_TRUE(stored.ok());
  // The two lengths sit on either side of the limit: a text of 1001 characters is refused, a name
  // of 1000 is accepted.
  const std::string long_text(1001, 'x');
  const std::string longest(1000, 'x');

  struct CreateCase {
    ClientsCreateInput in;
    std::string code, message;
  };
  ClientsCreateInput bad_tax = named("Ana");
  bad_tax.client_tax_id = "A1234567D";
  // Both the missing name and the tax id are wrong here; the expected code shows that the tax id
  // is judged first.
  ClientsCreateInput bad_tax_no_name;
  bad_tax_no_name.client_tax_id = "123";
  ClientsCreateInput too_long = named("Ana");
  too_long.description = long_text;
  // The spaces around the name don't matter, as its 1001 other characters are already too many.
  // The email is too long as well, but the name is reported first.
  ClientsCreateInput long_name = named(" " + long_text + " ");
  long_name.email = long_text;
  std::vector<CreateCase> creates = {
      {bad_tax, "CLIENT_TAX_ID_INVALID", "client_tax_id is invalid"},
      {bad_tax_no_name, "CLIENT_TAX_ID_INVALID", "client_tax_id is invalid"},
      {named("   "), "INVALID_INPUT", "client_name is required"},
      {too_long, "INVALID_INPUT", "description is too long"},
      {long_name, "INVALID_INPUT", "client_name is too long"},
  };
  for (const auto& c : creates) {
    auto r = create_client(*db.ctx, c.in);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(code_of(r.error()), c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  auto longest_ok = create_client(*db.ctx, named(longest));
  EXPECT_TRUE(longest_ok.ok());

  struct UpdateCase {
    ClientsUpdateInput in;
    std::string code, message;
  };
  // Starts an update that names only the client, with every other field unset.
  auto update = [&](std::int64_t id) {
    ClientsUpdateInput in;
    in.client_id = id;
    return in;
  };
  // The same tax id that create refuses with CLIENT_TAX_ID_INVALID gets the code INVALID_INPUT on
  // update.
  auto u_tax = update(stored->client_id);
  u_tax.client_tax_id = std::optional<std::string>("A1234567D");
  auto u_name = update(stored->client_id);
  // An outer optional holding an empty inner one asks to clear the field, which the name doesn't
  // allow.
  u_name.client_name = std::optional<std::string>();
  auto u_missing = update(9999);
  auto u_long = update(stored->client_id);
  u_long.client_city = std::optional<std::string>(long_text);
  std::vector<UpdateCase> updates = {
      {u_tax, "INVALID_INPUT", "client_tax_id is invalid"},
      {u_name, "INVALID_INPUT", "client_name is required"},
      {u_missing, "NOT_FOUND", "client does not exist"},
      {u_long, "INVALID_INPUT", "client_city is too long"},
  };
  for (const auto& c : updates) {
    auto r = update_client(*db.ctx, c.in);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(code_of(r.error()), c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// An update field has three states: unset keeps the stored value, an empty inner optional clears
// it, and a text replaces it.
TEST(ClientRegister, UpdateKeepsClearsAndSets) {
  ClientsDb db;
  ClientsCreateInput in = named("Ana", "600111222");
  in.email = "ana@example.com";
  in.client_city = "Vigo";
  auto ana = create_client(*db.ctx, in);
  auto eva = create_client(*db.ctx, named("Eva", "600333444"));
  ASSERT_TRUE(ana.ok() && eva.ok());

  ClientsUpdateInput patch;
  patch.client_id = ana->client_id;
  patch.email = std::optional<std::string>();
  // The text is trimmed before it is stored, so "nota" is expected below.
  patch.description = std::optional<std::string>("  nota  ");
  auto updated = update_client(*db.ctx, patch);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->email, std::nullopt);
  EXPECT_EQ(updated->description, "nota");
  EXPECT_EQ(updated->client_city, "Vigo");
  EXPECT_EQ(updated->client_name, "Ana");

  // Update, unlike create, doesn't look for another client with the phone. "600 111 222" becomes
  // Ana's 600111222, so the write itself fails.
  ClientsUpdateInput clash;
  clash.client_id = eva->client_id;
  clash.phone = std::optional<std::string>("600 111 222");
  auto r = update_client(*db.ctx, clash);
  ASSERT_FALSE(r.ok());
  // The raw database error carries no client code yet; the client rules are registered before the
  // mapper turns it into CLIENT_PHONE_EXISTS.
  db::register_unique_violations(kClientsUniqueViolations);
  auto mapped = db::map_unique_violation(std::move(r).error());
  EXPECT_EQ(code_of(mapped), "CLIENT_PHONE_EXISTS");
  EXPECT_EQ(mapped.message, "client phone already exists");

  // An update that leaves the name out keeps the stored one: only a stored
  // NULL fails, a stored text (even an empty one from older data) is kept.
  struct StoredName {
    const char* sql_value;
    std::optional<std::string> error;
  };
  const StoredName stored_names[] = {{"NULL", "client_name is required"}, {"''", std::nullopt}, {"' '", std::nullopt}};
  for (const auto& c : stored_names) {
    // Plain SQL puts these names in place, because create refuses a blank name.
    db.exec(std::string("UPDATE clients SET client_name = ") + c.sql_value +
            " WHERE client_id = " + std::to_string(eva->client_id));
    // Only the id is set, so the outcome depends on the stored name alone.
    ClientsUpdateInput only_id;
    only_id.client_id = eva->client_id;
    auto kept = update_client(*db.ctx, only_id);
    if (c.error) {
      ASSERT_FALSE(kept.ok()) << c.sql_value;
      EXPECT_EQ(kept.error().message, *c.error) << c.sql_value;
    } else {
      EXPECT_TRUE(kept.ok()) << c.sql_value << ": " << kept.error();
    }
  }
}

// Ana has neither balance nor tickets and can be deleted; Eva is held back by her balance and Luis
// by his ticket.
TEST(ClientRegister, DeleteGuardsBalanceAndTickets) {
  ClientsDb db;
  auto ana = create_client(*db.ctx, named("Ana"));
  auto eva = create_client(*db.ctx, named("Eva"));
  auto luis = create_client(*db.ctx, named("Luis"));
  ASSERT_TRUE(ana.ok() && eva.ok() && luis.ok());
  // A balance of 1 is enough, as the guard accepts only exactly 0.
  db.exec("UPDATE clients SET balance = 1 WHERE client_id = " + std::to_string(eva->client_id));
  // This row refers to Luis, so his deletion gets past the balance check and fails on the foreign
  // key.
  db.exec("INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, client_id) "
          "VALUES ('t1','B12345678','laundry','Centro',1," + std::to_string(luis->client_id) + ")");

  auto refused = delete_client(*db.ctx, eva->client_id);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(code_of(refused.error()), "CONFLICT");
  EXPECT_EQ(refused.error().message, "client balance is not zero");

  auto tickets = delete_client(*db.ctx, luis->client_id);
  ASSERT_FALSE(tickets.ok());
  EXPECT_EQ(code_of(tickets.error()), "CLIENT_HAS_TICKETS");
  EXPECT_EQ(tickets.error().message, "client has in-store tickets");

  auto deleted = delete_client(*db.ctx, ana->client_id);
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted->deleted);
  // The row is already gone within the same transaction, so the second attempt answers NOT_FOUND.
  auto again = delete_client(*db.ctx, ana->client_id);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(code_of(again.error()), "NOT_FOUND");
  db.commit();
  // Of three clients only Ana is gone; the two refused deletions removed nothing.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM clients"), "2");
  // Her name rows must disappear too, and this is checked after the commit.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM query_client_names WHERE client_id = " + std::to_string(ana->client_id)), "0");
}

// Checks that a second tenant neither sees nor blocks on the first one's clients.
TEST(ClientRegister, OtherTenantsClientsAreUnreachable) {
  ClientsDb db;
  auto ana = create_client(*db.ctx, named("Ana", "600111222"));
  ASSERT_TRUE(ana.ok());
  db.commit();
  db.begin("B99999999");
  // The phone lookup finds nothing under the other tenant and the insert succeeds, so a phone
  // needs to be unique only within one tenant.
  auto same_phone = create_client(*db.ctx, named("Otra Ana", "600111222"));
  ASSERT_TRUE(same_phone.ok()) << same_phone.error();
  EXPECT_FALSE(same_phone->reused);
  ClientsUpdateInput in;
  in.client_id = ana->client_id;
  // A client of another tenant gives the same answer as an id that doesn't exist.
  EXPECT_EQ(code_of(update_client(*db.ctx, in).error()), "NOT_FOUND");
  EXPECT_EQ(code_of(delete_client(*db.ctx, ana->client_id).error()), "NOT_FOUND");
}

}  // namespace
}  // namespace velmora::clients
