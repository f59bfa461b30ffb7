/*
 * Runs the held drop-off functions against the database of TicketsDb, from holding an order to
 * taking, deleting and purging it. Requests are written as JSON text and decoded through body, so
 * their codecs are tested along with the functions. Outcomes are checked in the returned payload
 * and again by SQL on held_orders and garment_photos. Ages are measured against the fixture's
 * clock, 11:00 on 10 March 2026, so the timestamps written into uploads and rows can't be moved
 * freely. Photos are followed from upload to held line to ticket with photo_links.
 */
#include "open_orders/held_orders.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "open_orders/open_orders_test_support.hpp"

namespace velmora::open_orders {
namespace {

using testing::body;
using testing::check;
using testing::line;
using testing::TicketsDb;

// The shirts come to 9.00 and the suit, 12.00 less 10%, to 10.80. Expected totals and the stored
// draft text further down depend on these figures.
const std::string kShirts = line("Camisa", "3.00", "3");
const std::string kSuit = line("Traje", "12.00", "1", R"(,"line_discount_percentage":"10","price_edited":true)");
// The spaces around the note are deliberate: it must be stored trimmed, as "con cuidado".
const std::string kSkirt = line("Falda", "4.00", "1", R"(,"notes":" con cuidado ")");

std::string held_line(const std::string& json) {
  // The held line requires `price_edited`; the ticket helper leaves it out.
  if (json.find("price_edited") != std::string::npos) return json;
  // Cuts the closing brace, adds the member and closes the object again, so json must end exactly
  // in its brace: {"name":"a"} becomes {"name":"a","price_edited":false}.
  return json.substr(0, json.size() - 1) + R"(,"price_edited":false})";
}

// The arguments are pasted in as raw JSON without escaping. The extra text lands right after the
// photos, so it must be empty or begin with a comma, and photos must be a complete array.
std::string hold_json(const std::string& id, const std::vector<std::string>& lines, const std::string& extra = "",
                      const std::string& photos = "[]") {
  std::string items;
  for (const auto& l : lines) items += (items.empty() ? "" : ",") + held_line(l);
  return fmt::format(R"({{"held_order_id":"{}","items":[{}],"photos":{}{}}})", id, items, photos, extra);
}

std::string photo(std::size_t index, const std::string& id) {
  return fmt::format(R"({{"item_index":{},"garment_photo_id":"{}"}})", index, id);
}

struct HeldDb : TicketsDb {
  // For orders expected to be accepted: check unwraps the result. Tests of a refusal use try_hold,
  // which hands back the Result so that its error can be read.
  HeldOrderPayload hold(const std::string& id, const std::vector<std::string>& lines, const std::string& extra = "",
                        const std::string& photos = "[]") {
    return check(create_held_order(ctx, body<HeldOrdersCreateInput>(hold_json(id, lines, extra, photos))));
  }
  Result<HeldOrderPayload> try_hold(const std::string& json) {
    return create_held_order(ctx, body<HeldOrdersCreateInput>(json));
  }
  // A null context means the fixture's own ctx; a test passes another one to act from a different
  // store. The target cart is cart-1 in each call.
  Result<HeldOrderDetailPayload> take(const std::string& id, OpenOrdersContext* at = nullptr) {
    return take_held_order(at ? *at : ctx, body<HeldOrdersTakeInput>(fmt::format(
                                              R"({{"held_order_id":"{}","action":"replace","target":{{"kind":"cart","open_order_id":"cart-1"}}}})",
                                              id)));
  }
  // An upload of Centro made `created_at`.
  void upload(const std::string& id, const std::string& created_at, const std::string& location = "Centro") {
    // Neither a held order nor a ticket is set, so the row is a loose upload. Its age decides
    // whether it can still be bound to a line.
    exec(fmt::format("INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type, "
                     "created_at) VALUES ('{}','B12345678','laundry','{}','image/jpeg','{}');",
                     id, location, created_at));
  }
  std::string photo_links(const std::string& id) {
    return one("SELECT coalesce(held_order_id,'-') || ':' || coalesce(held_item_index,'-') || ':' || "
               "coalesce(open_order_id,'-') FROM garment_photos WHERE garment_photo_id = '" + id + "';");
  }
};

TEST(HeldOrderCreate, PayloadAndStoredDraft) {
  HeldDb t;
  auto client = t.add_client("Ana");
  // Four lines, so that Manta has to be missing from the three garments and still be counted in
  // the sums. The padded address, the unpadded month and the blank note check what is cleaned
  // before storing.
  auto held = t.hold("h1", {kShirts, kSuit, kSkirt, line("Manta", "2.50", "2")},
                     fmt::format(R"(,"client_id":{},"is_home_delivery":true,"delivery_address":" Calle Mayor 1 ",)"
                                 R"("delivery_date":" 2026-3-12 ","notes":"  ")",
                                 client));
  EXPECT_EQ(held.held_order_id, "h1");
  EXPECT_EQ(held.client_id, client);
  EXPECT_EQ(held.client_name, "Ana");
  EXPECT_EQ(held.client_phone, "600111222");
  EXPECT_EQ(held.garments, (std::vector<HeldOrderGarment>{{std::nullopt, "Camisa"}, {std::nullopt, "Traje"},
                                                           {std::nullopt, "Falda"}}));
  // 3 + 1 + 1 + 2 pieces, the fourth line included.
  EXPECT_EQ(held.piece_count, "7.00");
  // 9.00 + 10.80 + 4.00 + 5.00, with the suit's discount taken off.
  EXPECT_EQ(held.total_amount, "28.80");
  EXPECT_FALSE(held.created_at.empty());
  // Stored in full, every member present, in the draft's own member order.
  EXPECT_EQ(t.one("SELECT draft FROM held_orders WHERE held_order_id = 'h1';"),
            std::string(R"({"delivery_date":"2026-03-12","is_home_delivery":true,"delivery_address":"Calle Mayor 1","notes":null,)"
            R"("items":[)"
            R"({"item_id":null,"name":"Camisa","price":"3.00","quantity":"3.00","unit":"piece",)"
            R"("line_discount_percentage":"0.00","notes":null,"selected_attributes":null,"price_edited":false,)"
            R"("line_total_amount":"9.00"},)"
            R"({"item_id":null,"name":"Traje","price":"12.00","quantity":"1.00","unit":"piece",)"
            R"("line_discount_percentage":"10.00","notes":null,"selected_attributes":null,"price_edited":true,)"
            R"("line_total_amount":"10.80"},)"
            R"({"item_id":null,"name":"Falda","price":"4.00","quantity":"1.00","unit":"piece",)"
            R"("line_discount_percentage":"0.00","notes":"con cuidado","selected_attributes":null,)"
            R"("price_edited":false,"line_total_amount":"4.00"},)"
            R"({"item_id":null,"name":"Manta","price":"2.50","quantity":"2.00","unit":"piece",)"
            R"("line_discount_percentage":"0.00","notes":null,"selected_attributes":null,"price_edited":false,)"
            R"("line_total_amount":"5.00"}]})"));
}

TEST(HeldOrderCreate, TypedLinesInAStoreOfSeveralRates) {
  HeldDb t;
  // The store offers two rates and the shirts line names neither; holding it must succeed all the
  // same.
  t.store_setting("Centro", "tax_rates", R"(["10.00","21.00"])");
  auto reduced = t.add_item("Alfombra", 800, "piece", "10");
  // The held line keeps no rate: the cart states it when the line becomes a ticket's.
  auto held = t.hold("h1", {kShirts, line("Alfombra", "8.00", "1", fmt::format(R"(,"item_id":{})", reduced))});
  // 9.00 for the shirts and 8.00 for the rug.
  EXPECT_EQ(held.total_amount, "17.00");
  EXPECT_EQ(t.one("SELECT draft FROM held_orders WHERE held_order_id = 'h1';").find("tax_rate"), std::string::npos);
  auto taken = check(t.take("h1"));
  ASSERT_EQ(taken.items.size(), 2u);
  EXPECT_EQ(taken.items[0].line_total_amount, "9.00");
}

TEST(HeldOrderCreate, MeasuredLinesCountOnePiece) {
  HeldDb t;
  auto bedding = t.add_item("Edredón", 500, "kg");
  auto held = t.hold("h1", {kShirts, line("Edredón", "5.00", "2.40", fmt::format(R"(,"item_id":{})", bedding))});
  // Three shirts plus one for the bedding, whose 2.40 is a weight. The weight does count in the
  // price: 9.00 + 5.00 x 2.40 = 21.00.
  EXPECT_EQ(held.piece_count, "4.00");
  EXPECT_EQ(held.total_amount, "21.00");
  // The row is built by hand because create_held_order refuses an order without lines. It shows
  // that sums over no lines come out as "0.00" and not as an empty text.
  rows::held_orders_Row empty_row{};
  empty_row.draft = boost::json::parse(R"({"is_home_delivery":false,"items":[]})");
  auto empty = read_held_order_draft(empty_row);
  ASSERT_TRUE(empty.ok());
  auto payload = check(held_order_payload(rows::held_orders_Row{}, *empty, nullptr));
  EXPECT_EQ(payload.piece_count, "0.00");
  EXPECT_EQ(payload.total_amount, "0.00");
}

TEST(HeldOrderCreate, Refusals) {
  HeldDb t;
  // At 11:00 on 10 March this upload is two hours old and the next one 25, past the one day an
  // upload stays bindable. The third belongs to another store.
  t.upload("fresh", "2026-03-10 09:00:00");
  t.upload("old", "2026-03-09 10:00:00");
  t.upload("north", "2026-03-10 09:00:00", "Norte");
  t.upload("on-shelf", "2026-03-10 09:00:00");
  // Must run before the cases: it binds on-shelf to an order still on the shelf, which case x9
  // then tries to claim.
  t.hold("shelf", {kShirts}, "", "[" + photo(0, "on-shelf") + "]");
  struct Case {
    std::string name, json, code, message;
  };
  // Each case breaks a single rule. The last four share one code and message, so a caller can't
  // tell an expired photo from one that is bound, belongs to another store or doesn't exist.
  const std::vector<Case> cases = {
      {"no lines", hold_json("x1", {}), "INVALID_INPUT", "ticket items are required"},
      {"address without home delivery", hold_json("x2", {kShirts}, R"(,"delivery_address":"Calle 1")"),
       "INVALID_INPUT", "only a home delivery has a delivery address"},
      {"no such date", hold_json("x3", {kShirts}, R"(,"delivery_date":"2026-02-30")"), "INVALID_INPUT",
       "delivery_date must be a YYYY-MM-DD date"},
      {"unknown client", hold_json("x4", {kShirts}, R"(,"client_id":999)"), "NOT_FOUND", "client does not exist"},
      {"photo twice", hold_json("x5", {kShirts, kSuit}, "", "[" + photo(0, "fresh") + "," + photo(1, "fresh") + "]"),
       "INVALID_INPUT", "a photo is given twice or for no line"},
      {"photo for no line", hold_json("x6", {kShirts, kSuit}, "", "[" + photo(2, "fresh") + "]"), "INVALID_INPUT",
       "a photo is given twice or for no line"},
      {"upload of 25 hours ago", hold_json("x7", {kShirts}, "", "[" + photo(0, "old") + "]"),
       "GARMENT_PHOTO_UNAVAILABLE", "photo is not an upload of this store waiting for its garment"},
      {"other store's upload", hold_json("x8", {kShirts}, "", "[" + photo(0, "north") + "]"),
       "GARMENT_PHOTO_UNAVAILABLE", "photo is not an upload of this store waiting for its garment"},
      {"photo of a held order on the shelf", hold_json("x9", {kShirts}, "", "[" + photo(0, "on-shelf") + "]"),
       "GARMENT_PHOTO_UNAVAILABLE", "photo is not an upload of this store waiting for its garment"},
      {"no such photo", hold_json("x10", {kShirts}, "", "[" + photo(0, "nothing") + "]"),
       "GARMENT_PHOTO_UNAVAILABLE", "photo is not an upload of this store waiting for its garment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.try_hold(c.json);
    // ASSERT rather than EXPECT, because the lines below read r.error(), which needs a failed
    // result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code.code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // The refused x9 must leave the photo with the order that already had it.
  EXPECT_EQ(t.photo_links("on-shelf"), "shelf:0:-");
  // Blank address and notes are none; a home delivery needs neither address nor client.
  auto held = t.hold("ok", {kShirts}, R"(,"delivery_address":"   ","notes":" ","is_home_delivery":true)");
  EXPECT_EQ(held.client_id, std::nullopt);
}

TEST(HeldOrderList, NewestFirstPagedOverTheStoreShelf) {
  HeldDb t;
  auto empty = check(list_held_orders(t.ctx, {}));
  EXPECT_TRUE(empty.items.empty());
  // Page, page size, rows and pages. With no paging given, the page is 1 and the size 50, and an
  // empty shelf has zero pages rather than one.
  EXPECT_EQ(empty.pagination, (PaginationPayload{1, 50, 0, 0}));
  // b and c share a created_at, so their order rests on the id, highest first. The rows taken and
  // north are the newest and have a draft the reader refuses: if either were let onto the shelf,
  // the list would fail or its counts would be wrong.
  t.exec("INSERT INTO held_orders (held_order_id, tax_id, store_type, location_name, draft, taken_open_order_id, "
         "created_at) VALUES "
         "('a','B12345678','laundry','Centro','{\"is_home_delivery\":false,\"items\":[]}',NULL,'2026-03-10 08:00:00'),"
         "('b','B12345678','laundry','Centro','{\"is_home_delivery\":false,\"items\":[]}',NULL,'2026-03-10 09:00:00'),"
         "('c','B12345678','laundry','Centro','{\"is_home_delivery\":false,\"items\":[]}',NULL,'2026-03-10 09:00:00'),"
         "('taken','B12345678','laundry','Centro','{}','cart','2026-03-10 10:00:00'),"
         "('north','B12345678','laundry','Norte','{}',NULL,'2026-03-10 10:00:00');");
  auto ids = [](const HeldOrdersListOutput& out) {
    std::vector<std::string> v;
    for (const auto& i : out.items) v.push_back(i.held_order_id);
    return v;
  };
  auto first = check(list_held_orders(t.ctx, {1, 2}));
  EXPECT_EQ(ids(first), (std::vector<std::string>{"c", "b"}));
  // Three rows at two a page make two pages; the last one holds only a.
  EXPECT_EQ(first.pagination, (PaginationPayload{1, 2, 3, 2}));
  EXPECT_EQ(ids(check(list_held_orders(t.ctx, {2, 2}))), std::vector<std::string>{"a"});
  // A page past the end is no error: it is empty, keeps the requested number and still reports the
  // true totals.
  auto beyond = check(list_held_orders(t.ctx, {3, 2}));
  EXPECT_TRUE(beyond.items.empty());
  EXPECT_EQ(beyond.pagination, (PaginationPayload{3, 2, 3, 2}));
  // Paging out of range is refused, not clamped: 0 falls just below the first page, and 501 below
  // is one over the largest size.
  auto bad_page = list_held_orders(t.ctx, {0, std::nullopt});
  ASSERT_FALSE(bad_page.ok());
  EXPECT_EQ(bad_page.error().message, "page must be greater than zero");
  auto bad_size = list_held_orders(t.ctx, {std::nullopt, 501});
  ASSERT_FALSE(bad_size.ok());
  EXPECT_EQ(bad_size.error().message, "page_size must be between 1 and 500");
  // One unreadable draft fails the whole list.
  t.exec("UPDATE held_orders SET draft = '{\"items\":[]}' WHERE held_order_id = 'a';");
  auto broken = list_held_orders(t.ctx, {});
  ASSERT_FALSE(broken.ok());
  // A fault in stored data is reported as a database failure, unlike the INVALID_INPUT given for a
  // bad request.
  EXPECT_EQ(broken.error().code.code, "DB_RUNTIME_UNAVAILABLE");
}

TEST(HeldOrderDraft, ReaderRules) {
  // Leaves out notes and selected_attributes, which may be absent, and carries an unknown member
  // that must be ignored. It also serves as the good first line before a bad one, so that the
  // error has to name items[1].
  const std::string line_object =
      R"({"item_id":7,"name":"Camisa","price":"3.00","quantity":"2.00","unit":"piece","line_discount_percentage":"0.00",)"
      R"("price_edited":false,"line_total_amount":"6.00","extra":1})";
  struct Case {
    std::string name, draft, detail;  // detail "" = readable
  };
  // The array forms give their values by position, in the member order of the record macros, down
  // to the attribute ["k","v","0.50"]. The failing cases expect the path to the member, with
  // indexes from 0.
  const std::vector<Case> cases = {
      {"other members ignored, absent nullable members", R"({"is_home_delivery":false,"x":[1],"items":[)" + line_object + "]}", ""},
      {"array forms", R"([null,true,"Calle 1",null,[[null,"Camisa","3.00","1.00","kg","0.00",null,[["k","v","0.50"]],true,"3.50"]]])", ""},
      {"missing items", R"({"is_home_delivery":false})", "missing field `items`"},
      {"wrong type", R"({"is_home_delivery":"no","items":[]})", "is_home_delivery: invalid type"},
      {"wrong type in a line", R"({"is_home_delivery":false,"items":[)" + line_object + "," +
                                   R"({"name":"a","price":"1.00","quantity":"1.00","unit":"kg",)"
                                   R"("line_discount_percentage":"0.00","price_edited":0,"line_total_amount":"1.00"}]})",
       "items[1].price_edited: invalid type: integer `0`, expected a boolean"},
      {"wrong type in an attribute", R"({"is_home_delivery":false,"items":[{"name":"a","price":"1.00",)"
                                         R"("quantity":"1.00","unit":"kg","line_discount_percentage":"0.00",)"
                                         R"("selected_attributes":[{"attribute_key":"k","attribute_value":"v",)"
                                         R"("price_delta":1}],"price_edited":false,"line_total_amount":"1.00"}]})",
       "items[0].selected_attributes[0].price_delta: invalid type"},
      {"unknown unit", R"({"is_home_delivery":false,"items":[{"name":"a","price":"1.00","quantity":"1.00","unit":"box",)"
                       R"("line_discount_percentage":"0.00","price_edited":false,"line_total_amount":"1.00"}]})",
       "box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rows::held_orders_Row row;
    row.held_order_id = "h";
    row.draft = boost::json::parse(c.draft);
    auto draft = read_held_order_draft(row);
    if (c.detail.empty()) {
      EXPECT_TRUE(draft.ok()) << (draft.ok() ? "" : app_error_display(draft.error()));
      continue;
    }
    ASSERT_FALSE(draft.ok());
    EXPECT_EQ(draft.error().code.code, "DB_RUNTIME_UNAVAILABLE");
    // The detail is only part of the message, so it is searched for rather than compared.
    EXPECT_NE(app_error_display(draft.error()).find(c.detail), std::string::npos) << app_error_display(draft.error());
  }
  // An amount that is no decimal fails the payload, naming the member.
  HeldOrderDraft bad;
  // The values follow the struct's field order. The "x" is the quantity, which has to be a number
  // for piece_count to be added up, so making the payload fails.
  bad.items.push_back(HeldOrderLine{std::nullopt, "a", "1.00", "x", ItemUnit::Piece, "0.00", {}, {}, false, "1.00"});
  auto payload = held_order_payload(rows::held_orders_Row{}, bad, nullptr);
  ASSERT_FALSE(payload.ok());
  EXPECT_NE(app_error_display(payload.error()).find("items[0].quantity"), std::string::npos);
}

TEST(HeldOrderTake, ReturnsTheDraftOnceWithItsPhotos) {
  HeldDb t;
  auto client = t.add_client("Ana");
  t.upload("p1", "2026-03-10 09:00:00");
  t.upload("p2", "2026-03-10 09:30:00");
  t.hold("h1", {kShirts, kSuit},
         fmt::format(R"(,"client_id":{},"is_home_delivery":true,"delivery_address":"Calle 1","notes":"prisa")", client),
         "[" + photo(1, "p2") + "," + photo(0, "p1") + "]");
  auto taken = check(t.take("h1"));
  EXPECT_EQ(taken.client_name, "Ana");
  EXPECT_TRUE(taken.is_home_delivery);
  EXPECT_EQ(taken.delivery_address, "Calle 1");
  EXPECT_EQ(taken.notes, "prisa");
  ASSERT_EQ(taken.items.size(), 2u);
  EXPECT_TRUE(taken.items[1].price_edited);
  EXPECT_EQ(taken.photos, (std::vector<HeldOrderPhoto>{{0, "p1"}, {1, "p2"}}));
  // Taking keeps the row and marks it with the cart's id. That mark alone hides it from the list,
  // and the row stays until purge_taken_held_orders removes it.
  EXPECT_EQ(t.one("SELECT taken_open_order_id FROM held_orders WHERE held_order_id = 'h1';"), "cart-1");
  EXPECT_TRUE(check(list_held_orders(t.ctx, {})).items.empty());

  // An order already taken and one that never existed get the same answer, so repeating a take
  // can't return the draft twice.
  for (const std::string id : {"h1", "nothing"}) {
    auto again = t.take(id);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "held order is not on the shelf");
  }
  t.hold("h2", {kShirts});
  // h2 is on the shelf of Centro, so the other store's context must not find it.
  auto other_store = t.take("h2", &t.norte_ctx);
  ASSERT_FALSE(other_store.ok());
  EXPECT_EQ(other_store.error().code.code, "NOT_FOUND");

  // A held home delivery whose client was deleted comes back for the counter.
  auto gone = t.add_client("Luis", "600333444");
  t.hold("h3", {kShirts}, fmt::format(R"(,"client_id":{},"is_home_delivery":true,"delivery_address":"Calle 2")", gone));
  // The client goes after the order was held, so the stored draft still says home delivery. The
  // change to a counter order has to happen at the take.
  t.exec(fmt::format("DELETE FROM clients WHERE client_id = {};", gone));
  auto counter = check(t.take("h3"));
  EXPECT_EQ(counter.client_id, std::nullopt);
  EXPECT_FALSE(counter.is_home_delivery);
  EXPECT_EQ(counter.delivery_address, std::nullopt);
}

TEST(HeldOrderDelete, AllOrNothingAndPhotosBecomeUploads) {
  HeldDb t;
  t.upload("p1", "2026-03-10 09:00:00");
  t.hold("h1", {kShirts}, "", "[" + photo(0, "p1") + "]");
  t.hold("h2", {kShirts});
  t.hold("h3", {kShirts});
  // h3 stays in the table but is off the shelf, which is the state the refusal below needs.
  check(t.take("h3"));
  auto del = [&](const std::string& ids) {
    return delete_held_orders(t.ctx, body<HeldOrdersDeleteInput>(R"({"held_order_ids":)" + ids + "}"));
  };
  struct Case {
    std::string ids, code, message;
  };
  std::string many = "[";
  // Builds 201 ids, one over the limit. None of them exists, yet the expected error is
  // INVALID_INPUT and not NOT_FOUND, so the count has to be checked before any id is looked up.
  for (int i = 0; i < 201; ++i) many += fmt::format("{}\"x{}\"", i ? "," : "", i);
  many += "]";
  for (const auto& c : std::vector<Case>{{"[]", "INVALID_INPUT", "1 to 200 held orders are required"},
                                         {many, "INVALID_INPUT", "1 to 200 held orders are required"},
                                         {R"(["h1","h3"])", "NOT_FOUND", "held order is not on the shelf"},
                                         {R"(["h2","h2"])", "NOT_FOUND", "held order is not on the shelf"}}) {
    SCOPED_TRACE(c.ids.substr(0, 20));
    // The test undoes each refused attempt itself, so that h1 and h2 are surely still there for
    // the final delete, even if part of a list was handled before the refusal. ROLLBACK TO leaves
    // the savepoint open, hence the RELEASE after it.
    t.exec("SAVEPOINT attempt;");
    auto r = del(c.ids);
    t.exec("ROLLBACK TO attempt; RELEASE attempt;");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code.code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(check(del(R"(["h1","h2"])")).deleted_count, 2);
  // Deleting removes the rows outright; h3 remains because it was taken, not deleted.
  EXPECT_EQ(t.one("SELECT group_concat(held_order_id) FROM held_orders;"), "h3");
  // The photo's row outlives its held order, with its links cleared, and is a loose upload again.
  EXPECT_EQ(t.photo_links("p1"), "-:-:-");
}

TEST(HeldOrderPhotos, TravelFromUploadToHeldOrderToTicket) {
  HeldDb t;
  t.upload("p1", "2026-03-10 09:00:00");
  t.hold("h1", {kShirts, kSuit}, "", "[" + photo(1, "p1") + "]");
  // Older than a day now: only the held order keeps it bindable.
  t.exec("UPDATE garment_photos SET created_at = '2026-03-01 09:00:00' WHERE garment_photo_id = 'p1';");
  // The take is what frees the photo for another order: while h1 is on the shelf, binding it
  // elsewhere is refused, as with on-shelf in the Refusals test.
  check(t.take("h1"));
  // Held again from the cart: the photo moves to the new held order.
  t.hold("h2", {kSuit}, "", "[" + photo(0, "p1") + "]");
  EXPECT_EQ(t.photo_links("p1"), "h2:0:-");
  EXPECT_EQ(check(t.take("h2")).photos, (std::vector<HeldOrderPhoto>{{0, "p1"}}));
  auto ticket = t.create(1, "[" + line("Traje", "12.00", "1") + "]", R"(,"photos":[{"item_index":0,"garment_photo_id":"p1"}])");
  // Once a ticket has the photo, both held columns are empty, so it is tied to one owner at a
  // time.
  EXPECT_EQ(t.photo_links("p1"), "-:-:" + ticket.open_order_id);
}

TEST(HeldOrderPurge, RemovesTakenOnesAfterADay) {
  HeldDb t;
  // Inserts a row that is already taken, with a chosen updated_at, the time its age is counted
  // from. The doubled braces become a plain {}, a draft the reader would refuse; the purge has to
  // remove such rows all the same.
  auto taken = [&](const std::string& id, const std::string& updated_at, const std::string& location = "Centro") {
    t.exec(fmt::format("INSERT INTO held_orders (held_order_id, tax_id, store_type, location_name, draft, "
                       "taken_open_order_id, updated_at) VALUES ('{}','B12345678','laundry','{}','{{}}','cart','{}');",
                       id, location, updated_at));
  };
  // 25 hours old on the fixture's clock, so it is due. The row recent, at 23 hours, is not, and
  // north is due by age but belongs to another store.
  taken("old", "2026-03-09 10:00:00");
  taken("recent", "2026-03-09 12:00:00");
  taken("north", "2026-03-01 10:00:00", "Norte");
  // As old as north but never taken: age alone must not remove an order from the shelf.
  t.exec("INSERT INTO held_orders (held_order_id, tax_id, store_type, location_name, draft, updated_at) VALUES "
         "('shelf','B12345678','laundry','Centro','{}','2026-03-01 10:00:00');");
  t.upload("p1", "2026-03-09 09:00:00");
  // No WHERE is needed, as p1 is the only photo in this test.
  t.exec("UPDATE garment_photos SET held_order_id = 'old', held_item_index = 0;");
  EXPECT_EQ(check(purge_taken_held_orders(t.centro, "Centro", t.ctx.clock)), 1u);
  EXPECT_EQ(t.one("SELECT group_concat(held_order_id, ',') FROM (SELECT held_order_id FROM held_orders ORDER BY 1);"),
            "north,recent,shelf");
  // Purging a held order unlinks its photo but keeps the photo's row.
  EXPECT_EQ(t.photo_links("p1"), "-:-:-");

  // i % 7 spreads the 700 rows evenly over 1 to 7 March, 100 a day, all of them more than a day
  // old.
  for (int i = 0; i < 700; ++i) taken(fmt::format("bulk-{:03}", i), fmt::format("2026-03-0{} 10:00:00", 1 + i % 7));
  // One call removes at most 500 rows, so a large backlog takes several calls.
  EXPECT_EQ(check(purge_taken_held_orders(t.centro, "Centro", t.ctx.clock)), 500u);
  // The 500 taken longest ago went first.
  EXPECT_EQ(t.one("SELECT min(updated_at) FROM held_orders WHERE held_order_id LIKE 'bulk-%';"), "2026-03-06 10:00:00");
  // The 200 rows of the 6th and 7th; recent is still too young to be counted.
  EXPECT_EQ(check(purge_taken_held_orders(t.centro, "Centro", t.ctx.clock)), 200u);
}

}  // namespace
}  // namespace velmora::open_orders
