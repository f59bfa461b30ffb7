/*
 * Checks the ticket reads, the changes to status and address, cancelling, partial pickup and the
 * hooks that the sales side calls. Each test builds its own TicketsDb, creates tickets through it
 * and uses SQL for states that need exact dates or faulty values. Results are then read back
 * through the ticket reads or straight from the tables. The context's clock stands at 2026-03-10
 * 11:00:00, and the expected stamps, flags and cutoffs depend on it.
 */
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_reads.hpp"

#include <gtest/gtest.h>

#include "open_orders/open_orders_test_support.hpp"
#include "open_orders/ticket_changes.hpp"
#include "open_orders/ticket_dates.hpp"
#include "open_orders/ticket_departures.hpp"

namespace velmora::open_orders {
namespace {

using testing::body;
using testing::line;
using testing::TicketsDb;

// One line of three shirts, for tests in which the content of the ticket does not matter.
const std::string kShirts = "[" + line("Camisa", "3.00", "3") + "]";

// Three numbers cover the three outcomes: 1 is in the store, 2 was cancelled and 3 was never used.
TEST(TicketReads, ByNumberInTheStoreOrGone) {
  TicketsDb t;
  auto first = t.create(1, kShirts);
  auto second = t.create(2, kShirts);
  // Cancelling needs the revision that create returned; a different one is refused.
  testing::check(cancel_ticket(t.ctx, t.session, OpenOrdersDeleteInput{second.open_order_id, second.revision}));

  auto in_store = testing::check(read_ticket_by_number(t.ctx, t.session, OpenOrdersReadInput{1}));
  ASSERT_TRUE(in_store.ticket.has_value());
  EXPECT_EQ(in_store.ticket->open_order_id, first.open_order_id);
  EXPECT_EQ(in_store.departure, std::nullopt);

  auto gone = testing::check(read_ticket_by_number(t.ctx, t.session, OpenOrdersReadInput{2}));
  EXPECT_EQ(gone.ticket, std::nullopt);
  ASSERT_TRUE(gone.departure.has_value());
  EXPECT_EQ(gone.departure->kind, TicketDepartureKind::Cancelled);
  // No sale was made for the cancelled ticket, so its departure names no order.
  EXPECT_EQ(gone.departure->order_id, std::nullopt);

  auto unknown = read_ticket_by_number(t.ctx, t.session, OpenOrdersReadInput{3});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code.code, "TICKET_NOT_FOUND");
  EXPECT_EQ(unknown.error().message, "ticket does not exist");

  // Another store never finds Centro's tickets.
  auto north = load_ticket(t.norte_ctx, first.open_order_id);
  // The id is a real one, so it is the store condition in the query that hides the ticket.
  ASSERT_FALSE(north.ok());
  EXPECT_EQ(north.error().code.code, "TICKET_NOT_FOUND");
}

// A stored value that can't be read must show as a database fault, not as a mistake in the
// request. The cases break a line's price, the ticket's status and a line's unit.
TEST(TicketReads, StoredFaultsAreNoRequestErrors) {
  TicketsDb t;
  auto ticket = t.create(1, kShirts);
  struct Case {
    std::string sql;
  } cases[] = {
      {"UPDATE open_order_items SET price = -900;"},
      {"UPDATE open_orders SET status = 'lost';"},
      {"UPDATE open_order_items SET unit = 'box';"},
  };
  for (const auto& c : cases) {
    // Each fault lives inside a savepoint. Without the rollback the negative price would still be
    // there in the later cases and make them fail for the wrong reason. ROLLBACK TO leaves the
    // savepoint open, so RELEASE has to follow.
    t.exec("SAVEPOINT fault;" + c.sql);
    auto r = load_ticket(t.ctx, ticket.open_order_id);
    t.exec("ROLLBACK TO fault; RELEASE fault;");
    ASSERT_FALSE(r.ok()) << c.sql;
    EXPECT_EQ(r.error().code.code, "DB_RUNTIME_UNAVAILABLE") << c.sql;
  }
}

// Number 7 has three departures. The January one loses by date, and of the two that share a time
// 'b' sorts above 'a2', so the pickup is the answer. Number 8 has a kind the reader does not know.
TEST(TicketReads, LatestDepartureOfANumberAnswers) {
  TicketsDb t;
  t.exec("INSERT INTO ticket_departures (tax_id, store_type, location_name, ticket_number, kind, departed_at, "
         "open_order_id) VALUES ('B12345678','laundry','Centro',7,'cancelled','2026-01-01 10:00:00','a'),"
         "('B12345678','laundry','Centro',7,'picked_up','2026-02-01 10:00:00','b'),"
         "('B12345678','laundry','Centro',7,'cancelled','2026-02-01 10:00:00','a2'),"
         "('B12345678','laundry','Centro',8,'lost','2026-02-01 10:00:00','c');");
  auto seven = testing::check(find_ticket_departure(t.ctx, 7));
  EXPECT_EQ(seven, (TicketDeparturePayload{TicketDepartureKind::PickedUp, "2026-02-01 10:00:00", std::nullopt}));
  auto bad = find_ticket_departure(t.ctx, 8);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  // The faulty text goes into the error's detail, which is where db_unavailable puts it.
  EXPECT_EQ(bad.error().detail, "ticket departure kind is invalid: lost");
}

// Ticket 3 is given an earlier created_at than ticket 2, so the expected order 3, 2 proves that
// the sort goes by date before number.
TEST(TicketReads, PickupCollectsTheClientsTickets) {
  TicketsDb t;
  auto ana = t.add_client("Ana");
  auto lone = t.create(1, kShirts);
  // There is no WHERE because only the first ticket exists yet. The later ones must be created
  // after this line to keep their own times.
  t.exec("UPDATE open_orders SET created_at = '2026-03-01 10:00:00';");
  auto later = t.create(2, kShirts, fmt::format(R"(,"client_id":{})", ana));
  auto earlier = t.create(3, kShirts, fmt::format(R"(,"client_id":{})", ana));
  t.exec("UPDATE open_orders SET created_at = '2026-03-02 10:00:00' WHERE ticket_number = 3;");
  auto ids = [](const OpenOrdersPickupOutput& out) {
    std::vector<std::string> v;
    for (const auto& ticket : out.tickets) v.push_back(ticket.open_order_id);
    return v;
  };
  // Asking for number 2 brings ticket 3 too, as both belong to the same client.
  auto by_number = testing::check(find_pickup_tickets(t.ctx, t.session, OpenOrdersPickupInput{2, std::nullopt}));
  EXPECT_EQ(ids(by_number), (std::vector<std::string>{earlier.open_order_id, later.open_order_id}));
  // Ticket 1 has no client and comes alone, although other tickets are in the store.
  auto alone = testing::check(find_pickup_tickets(t.ctx, t.session, OpenOrdersPickupInput{1, std::nullopt}));
  EXPECT_EQ(ids(alone), (std::vector<std::string>{lone.open_order_id}));
  // An unknown client is no error: the list is empty, and departures are not searched by client.
  auto nobody = testing::check(find_pickup_tickets(t.ctx, t.session, OpenOrdersPickupInput{std::nullopt, 999}));
  EXPECT_TRUE(nobody.tickets.empty());
  EXPECT_EQ(nobody.departure, std::nullopt);
  // Both fields set and neither set are refused with the same message.
  for (auto input : {OpenOrdersPickupInput{1, ana}, OpenOrdersPickupInput{}}) {
    auto r = find_pickup_tickets(t.ctx, t.session, input);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "exactly one of ticket_number and client_id is required");
  }
}

// Parsing trims the text and pads month and day, so " 2025-3-7 " becomes "2025-03-07". The refused
// texts include days and months that don't exist, another notation, trailing characters, an empty
// text and a five-digit year. The error names the field passed in.
TEST(TicketReads, StoreDatesAndLongUncollectedCutoff) {
  TicketsDb t;
  EXPECT_EQ(*parse_store_date(" 2025-3-7 ", "delivery_date"), "2025-03-07");
  for (std::string_view bad : {"2025-02-30", "2025-13-01", "01/02/2024", "2025-03-07x", "", "20250-01-01"}) {
    auto r = parse_store_date(bad, "delivery_date_from");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "delivery_date_from must be a YYYY-MM-DD date");
  }
  EXPECT_EQ(*store_local_today(t.centro, "Centro", t.ctx.clock), "2026-03-10");
  // The cutoff lies 30 days before the clock: 28 days from 8 February to 8 March 2026 and two more
  // to 10 March. It keeps the time of day and does not start at midnight.
  EXPECT_EQ(*load_long_uncollected(t.centro, "Centro", t.ctx.clock), "2026-02-08 11:00:00");
  // The value is all digits and yet too large to be accepted. As it is a stored setting, the error
  // speaks of the runtime state and not of the input.
  t.store_setting("Centro", "long_uncollected_days", "99999999999999999");
  auto huge = load_long_uncollected(t.centro, "Centro", t.ctx.clock);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().code.code, "RUNTIME_STATE_INVALID");
  EXPECT_EQ(huge.error().detail, "long_uncollected_days must be a number");
}

// The store's day is 2026-03-10 and the cutoff 2026-02-08 11:00:00. In the first case created_at
// is before the cutoff but ready_at is after it, so the ticket is not long uncollected. A delivery
// due today is not overdue, while one due on 9 March is.
TEST(TicketReads, FlagsFollowTheStoreDayAndCutoff) {
  TicketsDb t;
  struct Case {
    std::string created_at, ready_at, delivery_date;
    bool long_uncollected, overdue;
  } cases[] = {
      {"2026-01-29 10:00:00", "2026-02-28 10:00:00", "2026-03-10", false, false},  // counts from ready_at
      {"2026-02-07 10:00:00", "NULL", "2026-03-09", true, true},
      {"2026-02-08 11:00:00", "NULL", "NULL", true, false},  // at the cutoff counts
      {"2026-02-09 10:00:00", "NULL", "2026-03-11", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto ticket = t.create(++n, kShirts);
    // The text "NULL" in a case becomes an SQL NULL, and other values are quoted. The status
    // follows ready_at, so a ticket has a ready time exactly when it is ready.
    t.exec(fmt::format("UPDATE open_orders SET created_at = '{}', ready_at = {}, status = {}, delivery_date = {} WHERE "
                       "open_order_id = '{}';",
                       c.created_at, c.ready_at == "NULL" ? "NULL" : "'" + c.ready_at + "'",
                       c.ready_at == "NULL" ? "'received'" : "'ready'",
                       c.delivery_date == "NULL" ? "NULL" : "'" + c.delivery_date + "'", ticket.open_order_id));
    auto read = testing::check(load_ticket(t.ctx, ticket.open_order_id)).payload;
    EXPECT_EQ(read.is_long_uncollected, c.long_uncollected) << c.created_at;
    EXPECT_EQ(read.is_overdue, c.overdue) << c.created_at;
  }
}

// Two tickets are changed together, one fresh and one already ready in a rack, to show what a
// repeated change keeps and what it replaces.
TEST(TicketStatusChange, MarksReadyAndBack) {
  TicketsDb t;
  auto a = t.create(1, kShirts);
  auto b = t.create(2, kShirts);
  t.exec("UPDATE open_orders SET status = 'ready', ready_at = '2026-03-01 08:00:00', rack = 'A1' WHERE ticket_number = 2;");
  auto set = [&](const std::string& json) {
    return set_ticket_status(t.ctx, t.session, body<OpenOrdersSetStatusInput>(json));
  };
  const std::string ids = R"("open_order_ids":[")" + a.open_order_id + R"(",")" + b.open_order_id + "\"]";
  // Without a rack member the racks stay as they are. Ticket 1 gets the clock's time, while ticket
  // 2 keeps its ready_at of 1 March and rack A1.
  ASSERT_TRUE(set("{" + ids + R"(,"status":"ready"})").ok());
  EXPECT_EQ(t.one("SELECT group_concat(status || ':' || coalesce(ready_at,'-') || ':' || coalesce(rack,'-'), ' ') FROM "
                  "(SELECT * FROM open_orders ORDER BY ticket_number);"),
            "ready:2026-03-10 11:00:00:- ready:2026-03-01 08:00:00:A1");
  // A rack that is given applies to both tickets and is trimmed, so "  B2 " also replaces A1.
  ASSERT_TRUE(set("{" + ids + R"(,"status":"ready","rack":"  B2 "})").ok());
  EXPECT_EQ(t.one("SELECT group_concat(rack, ' ') FROM open_orders;"), "B2 B2");
  // Status is no part of the revision.
  EXPECT_EQ(testing::check(load_ticket(t.ctx, a.open_order_id)).payload.revision, a.revision);
  // A blank rack clears the stored one, unlike a missing member, which leaves it alone.
  ASSERT_TRUE(set("{" + ids + R"(,"status":"ready","rack":"  "})").ok());
  EXPECT_EQ(t.one("SELECT count(*) FROM open_orders WHERE rack IS NULL;"), "2");
  // Going back to received clears ready_at. A null rack is accepted here, whereas a named one is
  // refused below.
  ASSERT_TRUE(set("{" + ids + R"(,"status":"received","rack":null})").ok());
  EXPECT_EQ(t.one("SELECT count(*) FROM open_orders WHERE status = 'received' AND ready_at IS NULL AND rack IS NULL;"), "2");

  std::string many = R"({"open_order_ids":[)";
  // 201 ids are one more than allowed. They name no ticket and repeat each other, yet the count is
  // what gets reported, so it is checked before the tickets are looked up. The text is left open
  // for each use to add its own ending.
  for (int i = 0; i < 201; ++i) many += std::string(i ? "," : "") + "\"x\"";
  struct Case {
    std::string json, code, message;
  } cases[] = {
      {R"({"open_order_ids":[],"status":"ready"})", "INVALID_INPUT", "1 to 200 tickets are required"},
      {many + R"(],"status":"ready"})", "INVALID_INPUT", "1 to 200 tickets are required"},
      {"{" + ids + R"(,"status":"received","rack":"A"})", "INVALID_INPUT", "a received ticket has no rack"},
      {R"({"open_order_ids":[")" + a.open_order_id + R"(",")" + a.open_order_id + R"("],"status":"ready"})",
       "TICKET_CHANGED", "ticket does not exist"},
  };
  // The last case repeats a real id: two ids give one row, which read_tickets_or_changed reports
  // as a changed ticket.
  for (const auto& c : cases) {
    auto r = set(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().code.code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Takes the capability out of the stored list. The oversized request from above now gets
  // CAPABILITY_DISABLED, so the capability is checked before the input.
  t.exec("UPDATE global_settings SET value = replace(value, ',\"ticket_status\"', '') WHERE key = 'enabled_capabilities';");
  auto disabled = set(many + R"(],"status":"ready"})");
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error().code.code, "CAPABILITY_DISABLED");
}

// A change carries the address its sender saw, and it is applied only if that is still the stored
// one.
TEST(TicketDeliveryAddress, ChangesComparedWithWhatWasSeen) {
  TicketsDb t;
  auto ana = t.add_client("Ana");
  auto home = t.create(1, kShirts, fmt::format(R"(,"client_id":{},"is_home_delivery":true,"delivery_address":"Calle 1")", ana));
  auto counter = t.create(2, kShirts);
  auto change = [&](const TicketPayload& ticket, const std::string& members) {
    return set_delivery_address(t.ctx, t.session,
                                body<OpenOrdersSetDeliveryAddressInput>(R"({"open_order_id":")" + ticket.open_order_id + "\"" + members + "}"));
  };
  // The address seen matches the stored "Calle 1", so the new one is written, without its outer
  // spaces.
  ASSERT_TRUE(change(home, R"(,"delivery_address_from":"Calle 1","delivery_address":" Calle 2 ")").ok());
  EXPECT_EQ(testing::check(load_ticket(t.ctx, home.open_order_id)).payload.delivery_address, "Calle 2");
  // The same address again succeeds whatever was seen.
  EXPECT_TRUE(change(home, R"(,"delivery_address_from":"old","delivery_address":"Calle 2")").ok());
  // The stored address is "Calle 2" by now, so having seen "Calle 1" is out of date and "Calle 3"
  // is not written.
  auto stale = change(home, R"(,"delivery_address_from":"Calle 1","delivery_address":"Calle 3")");
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().code.code, "TICKET_CHANGED");
  EXPECT_EQ(stale.error().message, "the delivery address changed");
  // A blank address counts as none, which is what a counter ticket has, so nothing changes and the
  // call succeeds. A real address on the same ticket is refused.
  EXPECT_TRUE(change(counter, R"(,"delivery_address":"  ")").ok());
  auto refused = change(counter, R"(,"delivery_address":"Calle 4")");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "only a home delivery has a delivery address");
  auto missing = set_delivery_address(t.ctx, t.session, body<OpenOrdersSetDeliveryAddressInput>(R"({"open_order_id":"x"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code.code, "TICKET_NOT_FOUND");
}

// Of the two photos, p1 is still held and p2 was released earlier, so that the release can be seen
// to touch only the first.
TEST(TicketCancel, LeavesAsCancelledAndReleasesPhotos) {
  TicketsDb t;
  auto ticket = t.create(1, kShirts);
  auto line_id = ticket.items[0].open_order_item_id;
  t.exec(fmt::format("INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type, "
                     "open_order_item_id, open_order_id, released_at) VALUES "
                     "('p1','B12345678','laundry','Centro','image/png',{0},'{1}',NULL),"
                     "('p2','B12345678','laundry','Centro','image/png',{0},'{1}','2026-01-01 00:00:00');",
                     line_id, ticket.open_order_id));
  // A wrong revision is refused before anything is deleted: the same ticket can still be cancelled
  // with the right one.
  auto stale = cancel_ticket(t.ctx, t.session, OpenOrdersDeleteInput{ticket.open_order_id, "stale"});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message, "ticket content changed");
  auto done = testing::check(cancel_ticket(t.ctx, t.session, OpenOrdersDeleteInput{ticket.open_order_id, ticket.revision}));
  EXPECT_TRUE(done.deleted);
  EXPECT_EQ(t.one("SELECT kind || ':' || ticket_number FROM ticket_departures;"), "cancelled:1");
  // Two counts joined as text: "00" means that neither the ticket nor a line is left.
  EXPECT_EQ(t.one("SELECT count(*) FROM open_orders;") + t.one("SELECT count(*) FROM open_order_items;"), "00");
  // p1 gets the clock's time and p2 keeps its date of 1 January.
  EXPECT_EQ(t.one("SELECT group_concat(released_at, ' ') FROM (SELECT * FROM garment_photos ORDER BY garment_photo_id);"),
            "2026-03-10 11:00:00 2026-01-01 00:00:00");
  // Cancelling again is an error and not a quiet success, because the row is gone before the
  // revision could be compared.
  auto again = cancel_ticket(t.ctx, t.session, OpenOrdersDeleteInput{ticket.open_order_id, ticket.revision});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code.code, "TICKET_NOT_FOUND");
}

}  // namespace
}  // namespace velmora::open_orders

namespace velmora::open_orders {
namespace {

// Amounts picked up are in hundredths of a piece, so 100 is one shirt. The ticket starts with
// three shirts and two suits, and one shirt and all the suits are taken.
TEST(TicketPickup, PartialPickupsTakeWhatIsInTheStore) {
  TicketsDb t;
  auto ticket = t.create(1, "[" + line("Camisa", "3.00", "3") + "," + line("Traje", "12.00", "2") + "]");
  auto shirts = ticket.items[0].open_order_item_id, suits = ticket.items[1].open_order_item_id;
  t.exec(fmt::format("INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type, "
                     "open_order_item_id, open_order_id) VALUES ('p','B12345678','laundry','Centro','image/png',{},'{}');",
                     suits, ticket.open_order_id));
  auto row = testing::check(query_tickets_by_ids(t.ctx, {ticket.open_order_id})).front();
  auto lines = testing::check(query_ticket_lines(t.ctx, ticket.open_order_id));
  // More suits than there are: the line leaves whole and its photo is released.
  testing::check_ok(record_partial_pickup(t.ctx, row, lines, {{shirts, 100}, {suits, 500}}));
  // An empty pickup takes nothing: the quantity and the flag checked below are those left by the
  // first one.
  testing::check_ok(record_partial_pickup(t.ctx, row, lines, {}));
  // A single value shows that the suits' line was deleted, not set to zero, and that 3 - 1 = 2
  // shirts remain.
  EXPECT_EQ(t.one("SELECT group_concat(quantity, ' ') FROM open_order_items;"), "2");
  EXPECT_EQ(t.one("SELECT has_picked_up_garments FROM open_orders;"), "1");
  EXPECT_EQ(t.one("SELECT released_at FROM garment_photos;"), "2026-03-10 11:00:00");
  auto read = testing::check(load_ticket(t.ctx, ticket.open_order_id)).payload;
  EXPECT_EQ(read.items[0].in_store->label_count, 2);
  // The pickup says how many shirts left but not which ones, so all three label numbers stay
  // listed beside a count of 2. label_total also keeps the 3 + 2 = 5 pieces of the drop-off.
  EXPECT_EQ(read.items[0].in_store->label_numbers, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(read.label_total, 5);
}

// The hooks find a ticket through the order that paid for it. Order 7 is linked to the ticket by
// its order_id, and order 8 has no ticket.
TEST(TicketHooks, TheTicketOfASale) {
  TicketsDb t;
  auto ana = t.add_client("Ana");
  auto ticket = t.create(1, "[" + line("Camisa", "3.00", "3") + "," + line("Traje", "12.00", "2") + "]");
  auto shirts = ticket.items[0].open_order_item_id, suits = ticket.items[1].open_order_item_id;
  t.exec("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
         "total_amount, invoice_type, order_status, order_group_id) VALUES "
         "('B12345678','laundry','Centro','term-1',7,'T-F2-0000007',2727,3300,'simplified','completed',7);"
         "UPDATE open_orders SET order_id = 7;");
  const auto& hooks = ticket_hooks();
  auto facts = testing::check(hooks.ticket_facts_of_order(t.centro, 7));
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->ticket_number, 1);
  // In hundredths again: three shirts are 300 and two suits 200.
  EXPECT_EQ(facts->lines_in_store, (std::map<std::int64_t, std::int64_t>{{shirts, 300}, {suits, 200}}));
  EXPECT_EQ(testing::check(hooks.ticket_facts_of_order(t.centro, 8)), std::nullopt);
  // An order without a ticket is left out of the map. The same goes for an empty list of orders,
  // which gives an empty map.
  EXPECT_EQ(testing::check(hooks.ticket_stores_of_orders(t.centro, {7, 8})), (std::map<std::int64_t, std::string>{{7, "Centro"}}));
  EXPECT_TRUE(testing::check(hooks.ticket_stores_of_orders(t.centro, {})).empty());
  using Groups = std::set<std::pair<std::string, std::int64_t>>;
  // Store and group must match together: group 7 has a ticket in Centro, so the pair of Norte and
  // 7 is dropped.
  EXPECT_EQ(testing::check(hooks.groups_with_ticket_in_store(t.centro, {{"Centro", 7}, {"Centro", 8}, {"Norte", 7}})),
            (Groups{{"Centro", 7}}));
  EXPECT_TRUE(testing::check(hooks.groups_with_ticket_in_store(t.centro, {})).empty());

  testing::check_ok(hooks.give_order_ticket_client(t.centro, 7, ana));
  EXPECT_EQ(t.one("SELECT client_id FROM open_orders;"), std::to_string(ana));
  // One of the three shirts goes, which leaves 2 shirts and 2 suits. The picked-up flag stays 0,
  // because garments taken off through this hook are not a pickup, unlike those in
  // record_partial_pickup.
  testing::check_ok(hooks.take_garments_off_order_ticket(t.centro, 7, {{shirts, 100}}));
  EXPECT_EQ(t.one("SELECT group_concat(quantity, ' ') FROM open_order_items;"), "2 2");
  EXPECT_EQ(t.one("SELECT has_picked_up_garments FROM open_orders;"), "0");
  // Every garment taken off a ticket nobody picked from: it leaves as cancelled.
  testing::check_ok(hooks.take_garments_off_order_ticket(t.centro, 7, {{shirts, 200}, {suits, 200}}));
  EXPECT_EQ(t.one("SELECT kind FROM ticket_departures;"), "cancelled");
  // Order 7 still exists but its ticket has left, so the hook fails even with no garments to take.
  auto gone = hooks.take_garments_off_order_ticket(t.centro, 7, {});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().detail, "the ticket paid at drop-off is not in the store");
}

}  // namespace
}  // namespace velmora::open_orders
