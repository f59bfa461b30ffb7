/*
 * Runs the create, update and preview of open tickets against a TicketsDb fixture and checks both
 * the returned payloads and the rows left in the tables. Requests are built as JSON text and
 * parsed into the input types, so the tests cover the difference between a member that is absent,
 * null or blank. Each update sends the revision of the payload it edits, so a chain of updates
 * must pass on the ticket returned by the previous one. Calls go straight to the functions with no
 * transaction around them, so rows written before a refusal stay in the database for the rest of
 * that test. Expected labels, item ids and dates therefore depend on the order of the calls and on
 * the fixture's fixed clock.
 */
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_writes.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/secure_random.hpp"
#include "open_orders/open_orders_test_support.hpp"
#include "open_orders/ticket_changes.hpp"
#include "open_orders/ticket_reads.hpp"

namespace velmora::open_orders {
namespace {

using testing::body;
using testing::line;
using testing::TicketsDb;

// Three pieces at 3.00 make 9.00 with tax included: at 21% that splits into 7.44 and 1.56. The
// text is one JSON object, so callers add the brackets and commas.
const std::string kShirts = line("Camisa", "3.00", "3");
// Two pieces at 12.00 make 24.00; the 10% discount takes off 2.40 and leaves 21.60, which splits
// into 17.85 and 3.75 of tax.
const std::string kSuits = line("Traje", "12.00", "2", R"(,"line_discount_percentage":"10")");

TEST(TicketCreate, TakesGarmentsInOnANumberedTicket) {
  TicketsDb t;
  // Labels run on from line to line: three shirts take 1 to 3 and two suits take 4 and 5. The
  // amount is 9.00 + 21.60 = 30.60.
  auto ticket = t.create(1, "[" + kShirts + "," + kSuits + "]");
  // Another form of the same UUID is stored in canonical form.
  auto json = R"({"open_order_id":"00000000000040008000000000000002","items":[)" + kShirts + "]}";
  auto second = testing::check(create_open_order(t.ctx, t.session, body<OpenOrdersCreateInput>(json)));

  EXPECT_EQ(ticket.ticket_number, 1);
  EXPECT_EQ(second.ticket.open_order_id, "00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(second.ticket.ticket_number, 2);
  // The request carries no payment, so no order comes back with the ticket.
  EXPECT_EQ(second.order, std::nullopt);
  ASSERT_EQ(ticket.items.size(), 2u);
  EXPECT_EQ(ticket.items[0].in_store->label_numbers, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(ticket.items[1].in_store->label_numbers, (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(ticket.label_total, 5);
  EXPECT_EQ(ticket.piece_count, "5.00");
  EXPECT_EQ(ticket.total_piece_count, "5.00");
  EXPECT_EQ(ticket.money, (TicketMoneyPayload{"30.60", "0.00", "30.60"}));
  EXPECT_EQ(ticket.estimated_amount, "30.60");
  EXPECT_EQ(ticket.status, TicketStatus::Received);
  // The revision is the SHA-256 of this exact JSON text, so member order, the two-decimal amounts
  // and the explicit nulls are all part of it. A change to how any of these is written changes the
  // revision of tickets already in the store, and clients holding the earlier one would get
  // TICKET_CHANGED. Labels enter as a count with the first and last number, not as a list.
  const std::string revision_text =
      R"([null,null,null,[{"open_order_item_id":1,"item_id":null,"name":"Camisa","price":"3.00","quantity":"3.00",)"
      R"("unit":"piece","tax_rate":"21.00","line_discount_percentage":"0.00","line_discount_amount":"0.00",)"
      R"("line_subtotal":"7.44","line_tax_amount":"1.56","line_total_amount":"9.00","selected_attributes":null,)"
      R"("notes":null,"label_count":3,"first_label_number":1,"last_label_number":3},)"
      R"({"open_order_item_id":2,"item_id":null,"name":"Traje","price":"12.00","quantity":"2.00","unit":"piece",)"
      R"("tax_rate":"21.00","line_discount_percentage":"10.00","line_discount_amount":"2.40","line_subtotal":"17.85",)"
      R"("line_tax_amount":"3.75","line_total_amount":"21.60","selected_attributes":null,"notes":null,)"
      R"("label_count":2,"first_label_number":4,"last_label_number":5}],null])";
  EXPECT_EQ(ticket.revision, sha256_hex(revision_text));
  // Two tickets leave a single sequence row that holds the last number given, not the next one,
  // together with the start of the numbering cycle.
  EXPECT_EQ(t.one("SELECT current_ticket_number || ' ' || ticket_number_period FROM order_sequence;"), "2 2026-01");
}

// Several requests break more than one rule, and the expected message shows which check comes
// first. The malformed id is reported although the items are empty too, and the card approval
// named twice is reported although the id belongs to a cancelled ticket. That approval is matched
// after trimming: " R1 " counts as "R1".
TEST(TicketCreate, RefusalsComeInTheirOrder) {
  TicketsDb t;
  auto client = t.add_client("Ana");
  t.create(1, "[" + kShirts + "]");
  // Cancelling needs the current revision, so the ticket is loaded first. Its id then stays used
  // up, which the cases sending the id ending in 0001 rely on.
  auto cancel = testing::check(load_ticket(t.ctx, TicketsDb::ticket_id(1)));
  testing::check(cancel_ticket(t.ctx, t.session, OpenOrdersDeleteInput{cancel.row.open_order_id, cancel.payload.revision}));
  struct Case {
    std::string json, code, message;
  } cases[] = {
      {R"({"open_order_id":"T-1","items":[]})", "INVALID_INPUT", "open_order_id must be a UUID"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000001","items":[)" + kShirts + "]}", "INVALID_INPUT",
       "open_order_id is a ticket that left the store"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000001","items":[)" + kShirts +
           R"(],"payment":{"items":[],"payments":[)"
           R"({"payment_method":"card","amount":"1.00","transaction":{"provider":"redsys_tpvpc","reference":"R1"}},)"
           R"({"payment_method":"card","amount":"1.00","transaction":{"provider":"redsys_tpvpc","reference":" R1 "}}],)"
           R"("invoice_type":"simplified"}})",
       "INVALID_INPUT", "a card approval pays once: the request names it twice"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000009","is_home_delivery":true,"items":[)" + kShirts + "]}",
       "INVALID_INPUT", "a home delivery needs a client"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000009","delivery_address":"Calle 1","items":[)" + kShirts +
           "]}",
       "INVALID_INPUT", "only a home delivery has a delivery address"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000009","items":[]})", "INVALID_INPUT",
       "ticket items are required"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000009","client_id":999,"items":[)" + kShirts + "]}",
       "NOT_FOUND", "client does not exist"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000009","delivery_date":"2026-02-30","items":[)" + kShirts +
           "]}",
       "INVALID_INPUT", "delivery_date must be a YYYY-MM-DD date"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000009","items":[)" + kShirts +
           R"(],"photos":[{"item_index":0,"garment_photo_id":"p"},{"item_index":0,"garment_photo_id":"p"}]})",
       "INVALID_INPUT", "a photo is given twice"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000019","items":[)" + kShirts +
           R"(],"photos":[{"item_index":1,"garment_photo_id":"p"}]})",
       "INVALID_INPUT", "photo item_index is not a line of the ticket"},
      {R"({"open_order_id":"00000000-0000-4000-8000-000000000029","items":[)" + kShirts +
           R"(],"photos":[{"item_index":0,"garment_photo_id":"unknown"}]})",
       "GARMENT_PHOTO_UNAVAILABLE", "photo is not an upload of this store waiting for its garment"},
  };
  // The cases share one database and run in order. The id ending in 0009 can be sent again and
  // again because those refusals come before a ticket is stored; the last two photo cases have ids
  // of their own.
  for (const auto& c : cases) {
    auto r = create_open_order(t.ctx, t.session, body<OpenOrdersCreateInput>(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().code.code, c.code) << c.json;
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
  // A home delivery with a client, a blank address on a counter ticket, a padded date.
  auto home = t.create(10, "[" + kShirts + "]",
                       fmt::format(R"(,"client_id":{},"is_home_delivery":true,"delivery_address":"  Calle Mayor 1 ")",
                                   client));
  // The address is stored without its surrounding spaces.
  EXPECT_EQ(home.delivery_address, "Calle Mayor 1");
  EXPECT_EQ(home.client_name, "Ana");
  // A blank address counts as no address, so the rule that only a home delivery has one does not
  // refuse this counter ticket. Blank notes are likewise stored as none, and the date is trimmed
  // and zero-padded.
  auto counter = t.create(11, "[" + kShirts + "]", R"(,"delivery_address":"  ","delivery_date":" 2026-3-7 ","notes":" ")");
  EXPECT_EQ(counter.delivery_address, std::nullopt);
  EXPECT_EQ(counter.delivery_date, "2026-03-07");
  EXPECT_EQ(counter.notes, std::nullopt);
  // 7 March lies before the fixture's day, 10 March 2026.
  EXPECT_TRUE(counter.is_overdue);
}

// A photo can be bound when it is a recent upload of the same store, or when it belongs to a held
// order that has already been taken. Binding sets its ticket and line and clears its held order.
TEST(TicketCreate, PhotosWaitingForTheirGarmentAreBound) {
  TicketsDb t;
  // Against a clock of 11:00 on 10 March, "fresh" is two hours old and "old" is 25. "north"
  // belongs to another location. "shelf" hangs on a held order not yet taken, while the held order
  // of "taken" has a taken_open_order_id; that photo is accepted although it dates from 1 March,
  // so the age limit does not apply to it.
  t.exec("INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type, created_at, "
         "held_order_id) VALUES "
         "('fresh','B12345678','laundry','Centro','image/jpeg','2026-03-10 09:00:00',NULL),"
         "('old','B12345678','laundry','Centro','image/jpeg','2026-03-09 10:00:00',NULL),"
         "('north','B12345678','laundry','Norte','image/jpeg','2026-03-10 09:00:00',NULL),"
         "('shelf','B12345678','laundry','Centro','image/jpeg','2026-03-01 09:00:00','h1'),"
         "('taken','B12345678','laundry','Centro','image/jpeg','2026-03-01 09:00:00','h2');"
         "INSERT INTO held_orders (held_order_id, tax_id, store_type, location_name, draft, taken_open_order_id) VALUES "
         "('h1','B12345678','laundry','Centro','{}',NULL),('h2','B12345678','laundry','Centro','{}','x');");
  // item_index counts from zero, so 1 binds the photo to the suits, the second line of the ticket.
  auto photos = [](const std::string& id) { return R"(,"photos":[{"item_index":1,"garment_photo_id":")" + id + R"("}])"; };
  // Each refusal comes after the ticket's rows: a new id each time (the action would roll back).
  int n = 50;
  for (std::string id : {"old", "north", "shelf"}) {
    auto json = R"({"open_order_id":")" + TicketsDb::ticket_id(++n) + R"(","items":[)" + kShirts + "," + kSuits + "]" +
                photos(id) + "}";
    auto r = create_open_order(t.ctx, t.session, body<OpenOrdersCreateInput>(json));
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().code.code, "GARMENT_PHOTO_UNAVAILABLE") << id;
  }
  t.create(1, "[" + kShirts + "," + kSuits + "]", photos("fresh"));
  t.create(2, "[" + kShirts + "," + kSuits + "]", photos("taken"));
  // The item ids show what the refused calls left behind: three of them wrote two lines each, ids
  // 1 to 6. The next ticket gets 7 and 8 and the last one 9 and 10, and index 1 picks 8 and 10.
  // Changing the number of refusals above changes these ids.
  EXPECT_EQ(t.one("SELECT group_concat(garment_photo_id || ':' || open_order_item_id || ':' || open_order_id || ':' || "
                  "coalesce(held_order_id, '-'), ' ') FROM garment_photos WHERE open_order_id IS NOT NULL;"),
            "fresh:8:00000000-0000-4000-8000-000000000001:- taken:10:00000000-0000-4000-8000-000000000002:-");
}

TEST(TicketNumbering, NumbersSkipTicketsInTheStoreAndRestartWithTheCycle) {
  TicketsDb t;
  // Replaces the whole sequence table with one row for Centro. The period is spliced in as SQL, so
  // callers pass it with its quotes or as a bare NULL.
  auto sequence = [&](const std::string& current, const std::string& period) {
    t.exec("DELETE FROM order_sequence; INSERT INTO order_sequence (tax_id, store_type, location_name, "
           "current_ticket_number, ticket_number_period) VALUES ('B12345678','laundry','Centro'," +
           current + "," + period + ");");
  };
  // Empties the store before filling it, even for an empty list. That also removes the ticket of
  // the preceding case, so each case can create ticket 100 anew.
  auto in_store = [&](std::vector<int> numbers) {
    t.exec("DELETE FROM open_order_items; DELETE FROM open_orders;");
    for (int n : numbers) {
      t.exec(fmt::format("INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number) "
                         "VALUES ('in-{}','B12345678','laundry','Centro',{});",
                         n, n));
    }
  };
  // The candidate is the current number plus one, or 1 when the recorded cycle is over, and it
  // moves up past numbers still in the store. With current 1 and tickets 1, 2 and 4, the candidate
  // 2 is taken and 3 is free. With 24-month cycles a period of 2024-01 has given way to 2026-01,
  // so counting restarts at 1 and lands on 3, whatever the old 50. A NULL period does not restart:
  // 5 gives 6 and the cycle is recorded. A blank setting ignores the old period and clears it.
  struct Case {
    std::string name, cycle, current, period;
    std::vector<int> in_store;
    std::int64_t expected;
    std::string period_after;
  } cases[] = {
      {"skips a number in the store", "24", "1", "'2026-01'", {1, 2, 4}, 3, "2026-01"},
      {"never reuses within a cycle", "24", "7", "'2026-01'", {}, 8, "2026-01"},
      {"restart skips numbers in the store", "24", "50", "'2024-01'", {1, 2, 50}, 3, "2026-01"},
      {"no recorded cycle continues", "24", "5", "NULL", {}, 6, "2026-01"},
      {"blank cycle never restarts", "", "5", "'2020-01'", {6}, 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.store_setting("Centro", "ticket_number_cycle_months", c.cycle);
    sequence(c.current, c.period);
    in_store(c.in_store);
    auto ticket = t.create(100, "[" + kShirts + "]");
    EXPECT_EQ(ticket.ticket_number, c.expected);
    // The sequence moves to the number actually given, skipped ones included, not merely one step
    // on.
    EXPECT_EQ(t.one("SELECT current_ticket_number FROM order_sequence;"), std::to_string(c.expected));
    EXPECT_EQ(t.one("SELECT ticket_number_period FROM order_sequence;"), c.period_after);
  }
  // 300 consecutive numbers from the candidate on take a second walk.
  t.store_setting("Centro", "ticket_number_cycle_months", "24");
  // A current number of 0 makes 1 the candidate, and the rows below fill 1 to 300, so 301 is the
  // first free number.
  sequence("0", "'2026-01'");
  std::vector<int> run(300);
  for (int i = 0; i < 300; ++i) run[i] = i + 1;
  in_store(run);
  EXPECT_EQ(t.create(200, "[" + kShirts + "]").ticket_number, 301);
  // The first ticket of a store starts the sequence.
  auto north = testing::check(create_open_order(
      t.norte_ctx, t.session,
      body<OpenOrdersCreateInput>(R"({"open_order_id":"00000000-0000-4000-8000-000000000300","items":[)" + kShirts + "]}")));
  // Sequences are kept per location: Norte starts at 1 although Centro has just reached 301.
  EXPECT_EQ(north.ticket.ticket_number, 1);
}

// The stored number is the largest a signed 64-bit integer holds, so adding one would overflow.
// The create fails before that, and does not wrap round or start again at 1. The period is left
// NULL, so no new cycle can restart the count, and the explanation is found in the error's detail,
// not its message.
TEST(TicketNumbering, AFullSequenceIsAFault) {
  TicketsDb t;
  t.exec("INSERT INTO order_sequence (tax_id, store_type, location_name, current_ticket_number) VALUES "
         "('B12345678','laundry','Centro',9223372036854775807);");
  auto r = create_open_order(t.ctx, t.session,
                             body<OpenOrdersCreateInput>(R"({"open_order_id":"00000000-0000-4000-8000-000000000001","items":[)" +
                                                         kShirts + "]}"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(r.error().detail, "ticket sequence exceeds the integer range");
}

// Builds an update from the ticket's id and revision. The members are pasted straight after the
// revision, so they must begin with a comma. Pass the payload of the latest write: an earlier one
// carries a revision that is refused.
OpenOrdersUpdateInput update_of(const TicketPayload& ticket, const std::string& members) {
  return body<OpenOrdersUpdateInput>(R"({"open_order_id":")" + ticket.open_order_id + R"(","revision":")" +
                                     ticket.revision + "\"" + members + "}");
}

// A line carrying the id of a stored line, which makes the update edit that line. Without the id
// the same garment is taken as a new line.
std::string kept(std::int64_t id, const std::string& name, const std::string& price, const std::string& quantity) {
  return line(name, price, quantity, fmt::format(R"(,"open_order_item_id":{})", id));
}

// Label numbers are printed on garments, so an update gives out new ones only when the pieces
// change. The steps build on each other: each sends the revision returned by the last successful
// update.
TEST(TicketUpdate, EditsAndRenumbersOnlyWhenPiecesChange) {
  TicketsDb t;
  auto duvet_id = t.add_item("Edredón", 1000, "kg");
  auto duvet = line("Edredón", "10.00", "1.50", fmt::format(R"(,"item_id":{})", duvet_id));
  auto ticket = t.create(1, "[" + kShirts + "," + kSuits + "]");
  auto id0 = ticket.items[0].open_order_item_id, id1 = ticket.items[1].open_order_item_id;

  // No items: nothing renumbered; notes and date change the revision.
  auto notes = testing::check(update_open_order(t.ctx, t.session, update_of(ticket, R"(,"notes":" urgente ","delivery_date":"2026-03-12")")));
  EXPECT_FALSE(notes.is_renumbered);
  EXPECT_EQ(notes.ticket.notes, "urgente");
  EXPECT_NE(notes.ticket.revision, ticket.revision);
  EXPECT_EQ(notes.ticket.label_total, 5);

  // Stale revision.
  auto stale = update_open_order(t.ctx, t.session, update_of(ticket, R"(,"notes":null)"));
  // The first payload's revision went out of date with the notes update, so even an edit that
  // touches only the notes is refused.
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().code.code, "TICKET_CHANGED");
  EXPECT_EQ(stale.error().message, "ticket content changed");

  // Other order, other price: same pieces, no renumbering.
  auto reordered = testing::check(update_open_order(
      t.ctx, t.session,
      update_of(notes.ticket, "," R"("items":[)" + kept(id1, "Traje", "13.00", "2") + "," + kept(id0, "Camisa", "3.00", "3") + "]")));
  // The stored positions follow the request, suits first, yet the payload's first line still has
  // labels 1 to 3, which are the shirts. Position and label order may thus differ after an edit
  // that does not renumber.
  EXPECT_FALSE(reordered.is_renumbered);
  EXPECT_EQ(reordered.ticket.items[0].in_store->label_numbers, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(t.one("SELECT group_concat(open_order_item_id || '@' || position, ' ') FROM "
                  "(SELECT * FROM open_order_items ORDER BY position);"),
            fmt::format("{}@1 {}@2", id1, id0));

  // One more shirt and a new duvet line: renumbered in input order.
  auto more = testing::check(update_open_order(
      t.ctx, t.session,
      update_of(reordered.ticket, R"(,"items":[)" + kept(id0, "Camisa", "3.00", "4") + "," + duvet + "]")));
  // The total stays at 5, since four shirts and one duvet replace three shirts and two suits.
  // Renumbering therefore has to compare the lines and not just the label total. The duvet is sold
  // by weight: its 1.50 kg get one label, not two.
  EXPECT_TRUE(more.is_renumbered);
  EXPECT_EQ(more.ticket.label_total, 5);
  ASSERT_EQ(more.ticket.items.size(), 2u);
  EXPECT_EQ(more.ticket.items[0].in_store->label_numbers, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(more.ticket.items[1].in_store->label_numbers, (std::vector<std::int64_t>{5}));
  // The suits line left: no departure, the ticket stays.
  EXPECT_EQ(t.one("SELECT count(*) FROM ticket_departures;"), "0");

  // A kg line's weight changes without renumbering.
  auto id2 = more.ticket.items[1].open_order_item_id;
  auto weight = testing::check(update_open_order(
      t.ctx, t.session,
      update_of(more.ticket, R"(,"items":[)" + kept(id0, "Camisa", "3.00", "4") + "," +
                                 line("Edredón", "10.00", "2.00",
                                      fmt::format(R"(,"open_order_item_id":{},"item_id":{})", id2, duvet_id)) +
                                 "]")));
  // Going from 1.50 to 2.00 kg leaves the duvet with its single label, so the printed numbers
  // still hold.
  EXPECT_FALSE(weight.is_renumbered);
}

// Dropping a line from the request keeps the photo's row but stamps it with the time of release.
// Only "p2", on the dropped suits, is stamped; "p1" stays with the shirts.
TEST(TicketUpdate, RemovedLinesReleaseTheirPhotos) {
  TicketsDb t;
  auto ticket = t.create(1, "[" + kShirts + "," + kSuits + "]");
  auto id0 = ticket.items[0].open_order_item_id, id1 = ticket.items[1].open_order_item_id;
  t.exec(fmt::format("INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type, "
                     "open_order_item_id, open_order_id) VALUES ('p1','B12345678','laundry','Centro','image/png',{},'{}'),"
                     "('p2','B12345678','laundry','Centro','image/png',{},'{}');",
                     id0, ticket.open_order_id, id1, ticket.open_order_id));
  testing::check(update_open_order(t.ctx, t.session, update_of(ticket, R"(,"items":[)" + kept(id0, "Camisa", "3.00", "3") + "]")));
  EXPECT_EQ(t.one("SELECT group_concat(garment_photo_id || ':' || coalesce(released_at, '-'), ' ') FROM garment_photos;"),
            "p1:- p2:2026-03-10 11:00:00");
}

// A stored line keeps the tax rate it was taken in with, even after the store stops offering that
// rate. The line's id carries this over, not its name or price.
TEST(TicketUpdate, KeptLinesKeepTheirRate) {
  TicketsDb t;
  t.store_setting("Centro", "tax_rates", R"(["10.00","21.00"])");
  auto ticket = t.create(1, "[" + line("Camisa", "3.00", "1", R"(,"tax_rate":"10")") + "]");
  t.store_setting("Centro", "tax_rates", R"(["21.00"])");
  auto id = ticket.items[0].open_order_item_id;
  // The store now offers only 21.00. The kept line stays at 10.00 although its quantity goes from
  // 1 to 2, while the new line beside it gets 21.00.
  auto kept_line = testing::check(update_open_order(
      t.ctx, t.session, update_of(ticket, R"(,"items":[)" + kept(id, "Camisa", "3.00", "2") + "," + kShirts + "]")));
  EXPECT_EQ(kept_line.ticket.items[0].in_store->tax_rate, "10.00");
  EXPECT_EQ(kept_line.ticket.items[1].in_store->tax_rate, "21.00");
  // The same garment sent as a new line takes the store's rates.
  auto fresh = testing::check(update_open_order(
      t.ctx, t.session, update_of(kept_line.ticket, R"(,"items":[)" + line("Camisa", "3.00", "2", R"(,"tax_rate":"10")") + "]")));
  // A rate of 10 sent on a new line is not refused when the store lacks it: the line gets 21.00
  // instead.
  EXPECT_EQ(fresh.ticket.items[0].in_store->tax_rate, "21.00");
}

// The rules are judged on the ticket as it would be after the edit, stored values and sent members
// together. Hence a null client is refused on a stored home delivery, and a lone is_home_delivery
// is refused on a ticket without a client.
TEST(TicketUpdate, HomeDeliveryAndClientRules) {
  TicketsDb t;
  auto ana = t.add_client("Ana");
  auto home = t.create(1, "[" + kShirts + "]",
                       fmt::format(R"(,"client_id":{},"is_home_delivery":true,"delivery_address":"Calle 1")", ana));
  auto counter = t.create(2, "[" + kShirts + "]");
  struct Case {
    const TicketPayload* ticket;
    std::string members, code, message;
  } cases[] = {
      {&counter, R"(,"is_home_delivery":true)", "INVALID_INPUT", "a home delivery needs a client"},
      {&home, R"(,"client_id":null)", "INVALID_INPUT", "a home delivery needs a client"},
      {&counter, R"(,"delivery_address":"Calle 2")", "INVALID_INPUT", "only a home delivery has a delivery address"},
      {&counter, R"(,"client_id":999)", "NOT_FOUND", "client does not exist"},
      {&counter, R"(,"delivery_date":"2026-13-01")", "INVALID_INPUT", "delivery_date must be a YYYY-MM-DD date"},
      {&counter, R"(,"items":[])", "INVALID_INPUT", "ticket items are required"},
  };
  // A refused update must leave the ticket as it was: the two updates after this loop still send
  // the first revisions of both tickets and succeed.
  for (const auto& c : cases) {
    auto r = update_open_order(t.ctx, t.session, update_of(*c.ticket, c.members));
    ASSERT_FALSE(r.ok()) << c.members;
    EXPECT_EQ(r.error().code.code, c.code) << c.members;
    EXPECT_EQ(r.error().message, c.message) << c.members;
  }
  // Turning home delivery off clears the address even when it is not sent.
  auto off = testing::check(update_open_order(t.ctx, t.session, update_of(home, R"(,"is_home_delivery":false)")));
  EXPECT_FALSE(off.ticket.is_home_delivery);
  EXPECT_EQ(off.ticket.delivery_address, std::nullopt);
  // Home delivery on with a client and address; the revision ignores both.
  auto on = testing::check(update_open_order(
      t.ctx, t.session,
      update_of(counter, fmt::format(R"(,"client_id":{},"is_home_delivery":true,"delivery_address":" Calle 3 ")", ana))));
  // The client arrives in the same request as the home delivery, so it already counts when the
  // rule is checked.
  EXPECT_EQ(on.ticket.delivery_address, "Calle 3");
  EXPECT_EQ(on.ticket.client_id, ana);
}

// A ticket counts as paid once it is linked to an order. From then on its garments and client are
// fixed and it can't be cancelled, but its notes can still be edited.
TEST(TicketUpdate, ATicketPaidAtDropOffKeepsGarmentsAndClient) {
  TicketsDb t;
  auto ana = t.add_client("Ana");
  auto ticket = t.create(1, "[" + kShirts + "]", fmt::format(R"(,"client_id":{})", ana));
  // The orders table holds amounts as whole cents: 744 and 900 are the 7.44 and 9.00 of the shirts
  // line.
  t.exec("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
         "total_amount, invoice_type, order_status, order_group_id, client_id) VALUES "
         "('B12345678','laundry','Centro','term-1',7,'T-F2-0000007',744,900,'simplified','completed',7," +
         std::to_string(ana) + ");");
  t.exec("UPDATE open_orders SET order_id = 7;");
  // The link to the order is part of the revision, so the ticket is loaded again. With the earlier
  // payload the updates below would not carry the current revision.
  auto paid = testing::check(load_ticket(t.ctx, ticket.open_order_id)).payload;
  EXPECT_NE(paid.revision, ticket.revision);
  for (std::string members : {R"(,"items":[)" + kShirts + "]", std::string(R"(,"client_id":null)")}) {
    auto r = update_open_order(t.ctx, t.session, update_of(paid, members));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code.code, "TICKET_PAID");
    EXPECT_EQ(r.error().message, "a ticket paid at drop-off keeps its garments and client");
  }
  // Sending the client the ticket already has is no change, so it passes, and the notes are stored
  // with it.
  auto same = testing::check(update_open_order(t.ctx, t.session, update_of(paid, fmt::format(R"(,"client_id":{},"notes":"x")", ana))));
  EXPECT_EQ(same.ticket.notes, "x");
  // This uses the latest revision, so the refusal comes from the payment and not from a stale
  // ticket.
  auto cancel = cancel_ticket(t.ctx, t.session, OpenOrdersDeleteInput{paid.open_order_id, same.ticket.revision});
  ASSERT_FALSE(cancel.ok());
  EXPECT_EQ(cancel.error().code.code, "TICKET_PAID");
}

// A preview prices the lines sent without needing a revision.
TEST(TicketPreview, PricesKeptAndNewLines) {
  TicketsDb t;
  auto ticket = t.create(1, "[" + kShirts + "]");
  auto preview = testing::check(preview_open_order(
      t.ctx, t.session,
      body<OpenOrdersPreviewInput>(R"({"open_order_id":")" + ticket.open_order_id + R"(","items":[)" +
                                   line("Abrigo", "7.25", "1", R"(,"line_discount_percentage":"33.33")") + "," +
                                   line("Edredón", "10.00", "2.5") + "]}")));
  // 33.33% of 7.25 is 2.416, rounded to 2.42, which leaves 4.83. The second line is 2.5 times
  // 10.00, or 25.00. Quantities add up to 3.50 pieces, fractions included, and the amounts to
  // 29.83.
  EXPECT_EQ(preview, (TicketEditPreviewPayload{{"4.83", "25.00"}, "3.50", "29.83"}));
  auto missing = preview_open_order(t.ctx, t.session,
                                    body<OpenOrdersPreviewInput>(R"({"open_order_id":"nope","items":[]})"));
  // An id that is not a UUID is reported here as a ticket not found, unlike in create, where it is
  // invalid input. The lookup also comes before the check for empty items, so the empty list is
  // not what gets reported.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code.code, "TICKET_NOT_FOUND");
  auto empty = preview_open_order(t.ctx, t.session,
                                  body<OpenOrdersPreviewInput>(R"({"open_order_id":")" + ticket.open_order_id + R"(","items":[]})"));
  // With a ticket that exists, the same empty list is now the reason for the refusal.
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "ticket items are required");
}

}  // namespace
}  // namespace velmora::open_orders
