// The recorded shop day (shop_day.hpp): the calls in the order a shop makes
// them, each written down as request and reply.

#include "shop_day.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "backend_process.hpp"
#include "base/store_time.hpp"

namespace velmora::testing {
namespace {
namespace json = boost::json;

// http_request gets this port for all calls of the day, so the backend started by record_shop_day
// has to listen on it.
constexpr unsigned short kApiPort = 41888;
constexpr const char* kVersion = "0.1.0";

// A member path "a.b.0.c" of a reply; null when any step is missing.
json::value at_path(const json::value& root, const std::string& path) {
  // Walks by pointer and copies just the value it ends on, so the result stays valid after the
  // reply it came from is gone. A member that holds null and a member that is missing look the
  // same to the caller.
  const json::value* v = &root;
  std::size_t start = 0;
  while (start <= path.size()) {
    // For "data.0.category_id" the first dot is at 4 and gives "data", the next at 6 gives "0",
    // and no dot after 7 leaves "category_id" as the last step. A path that ends in a dot asks for
    // a member with an empty name.
    std::size_t dot = path.find('.', start);
    std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Objects are tried first, so a step of digits is a member name in an object and an index in
    // an array.
    if (v->is_object()) {
      auto it = v->as_object().find(key);
      if (it == v->as_object().end()) return nullptr;
      v = &it->value();
    } else if (v->is_array() && !key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
      // The test above lets only digits through, so a sign or a word ends in null and does not
      // reach stoul. An index past the end is null too.
      std::size_t index = std::stoul(key);
      if (index >= v->as_array().size()) return nullptr;
      v = &v->as_array()[index];
    } else {
      return nullptr;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return *v;
}

// The zone of the day's store: the shop never sets one, so the default.
constexpr const char* kStoreZone = "Europe/Madrid";

// The calendar date `offset` days from today, in the store's zone or in UTC.
std::string date_from_today(int offset, bool in_store_zone = true) {
  using namespace std::chrono;
  // The days are added to the instant, and the zone is applied afterwards.
  UtcDateTime at = time_point_cast<nanoseconds>(system_clock::now()) + days(offset);
  if (in_store_zone) {
    auto zoned = to_store_zone(at, kStoreZone);
    // At 23:30 UTC on the 14th the clocks in Madrid already show the 15th, so the two forms of
    // this function can name different days. If the zone conversion gives nothing, the date stays
    // the UTC one.
    if (zoned) at = zoned->local_wall();
  }
  // Drops the time of day; without floor the conversion to a calendar date would not compile from
  // nanoseconds.
  const year_month_day date{floor<days>(at)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

bool ends_with(const std::string& text, std::string_view end) {
  // The length is checked first because the subtraction is unsigned: for a shorter text it would
  // wrap round to a huge position.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The members of a zip archive (a documents export, a workbook), in their
// order: each name, then its text when it is XML, or the members of an
// archive inside. Compressed bytes differ with the ids and clock readings
// they hold; the texts are normalised like the replies.
std::string archive_members(const std::string& bytes, const std::string& indent) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from `bytes` while the archive is open
  // and does not free it. In the recursive call below, `content` outlives the inner archive for
  // the same reason.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return indent + "not an archive\n";
  // A successful open hands the source over to the archive, and zip_close releases both. After a
  // failed open the source still belongs to this function, which is why the branch below frees it.
  std::unique_ptr<zip_t, int (*)(zip_t*)> archive(zip_open_from_source(source, ZIP_RDONLY, &error), zip_close);
  if (!archive) {
    zip_source_free(source);
    return indent + "not an archive\n";
  }
  std::string out;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = zip_get_name(archive.get(), index, 0);
    out += indent + "member " + name + "\n";
    zip_stat_t stat;
    // Either step may fail, and both failures end as a null file. The size in `stat` is the
    // uncompressed one, so it is set before the buffer below is made from it.
    zip_file_t* file = zip_stat_index(archive.get(), index, 0, &stat) == 0 ? zip_fopen_index(archive.get(), index, 0) : nullptr;
    if (file == nullptr) {
      out += indent + "  unreadable\n";
      continue;
    }
    std::string content(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    // A failed read gives -1 and a cut-off one a smaller count; both are written down as
    // unreadable, so damaged content does not pass for a whole member.
    if (read != static_cast<zip_int64_t>(content.size())) {
      out += indent + "  unreadable\n";
    } else if (ends_with(name, ".xlsx") || ends_with(name, ".zip")) {
      // An archive inside is listed two spaces deeper. A workbook in an export has its own member
      // line at the outer level and its sheets as indented member lines below.
      out += archive_members(content, indent + "  ");
    } else if (ends_with(name, ".xml") || ends_with(name, ".rels")) {
      // The text goes in without indent, and a missing line end is added so that the next member
      // line starts on a line of its own. Members of other types leave just their name in the
      // record.
      out += content + (ends_with(content, "\n") ? "" : "\n");
    }
  }
  return out;
}

// One caller of the day: a terminal's credentials and the worker's session.
struct Till {
  Headers headers;
  // Read back from the headers, which are the one place the id is kept; empty when the header is
  // not there.
  std::string terminal_id() const {
    for (const auto& [name, value] : headers) {
      if (name == "X-Terminal-ID") return value;
    }
    return {};
  }
};

// Sends the day's calls one at a time and keeps the text of them all. Both counters start at zero
// in a new Day, so two runs that make the same calls in the same order get the same call numbers
// and operation ids. Adding a call in the middle shifts the numbers of those after it, and adding
// a write shifts the ids as well.
class Day {
 public:
  // POST /api/<action> as a read; the parsed reply (null when it is no JSON).
  json::value read(const Till& till, const std::string& action, const json::value& body) {
    return exchange(http::verb::post, "/api/" + action, till.headers, json::serialize(body));
  }

  // POST /api/<action> as a recorded write, with the next operation id.
  json::value write(const Till& till, const std::string& action, const json::value& body) {
    // A copy, so the operation id goes with this one call and the till's own headers stay as they
    // are for the next.
    Headers headers = till.headers;
    headers.emplace_back("X-Operation-ID", next_operation_id());
    return exchange(http::verb::post, "/api/" + action, headers, json::serialize(body));
  }

  // All calls of the day end up here. A call is logged as its number, method and target, the body
  // if there is one, then the status and the reply. The headers are not written down, so a reader
  // of the log can't see from it which till made the call.
  json::value exchange(http::verb method, const std::string& target, const Headers& headers, const std::string& body) {
    ++calls_;
    // The request is logged before it is sent, so a call that gets no reply is still in the
    // record.
    log_ += "### " + std::to_string(calls_) + " " + std::string(http::to_string(method)) + " " + target + "\n";
    if (!body.empty()) log_ += body + "\n";
    Response reply;
    try {
      reply = http_request(kApiPort, method, target, headers, body);
    } catch (const std::exception& failure) {
      // The failure becomes part of the record and the day goes on. at_path turns the null into
      // further nulls, so later calls that needed an id from this reply are still sent, with null
      // in its place.
      log_ += "<- no reply: " + std::string(failure.what()) + "\n\n";
      return nullptr;
    }
    const std::string type(reply[http::field::content_type]);
    log_ += "<- " + std::to_string(reply.result_int());
    boost::system::error_code ec;
    json::value parsed = json::parse(reply.body(), ec);
    // An empty body is no JSON either and takes this branch, where it is noted as empty. An HTTP
    // error with a JSON body does not: it is logged and returned like any other reply.
    if (ec) {
      // Files are recorded by type, archives by their members.
      log_ += " " + type + (reply.body().empty() ? ", empty" : ", not empty") + "\n";
      // The type must match exactly; with a parameter after it, the members would not be listed.
      if (type == "application/zip") log_ += archive_members(reply.body(), "");
      log_ += "\n";
      return nullptr;
    }
    log_ += "\n" + reply.body() + "\n\n";
    return parsed;
  }

  // Waits for the next second of the clock. Money an order receives in the
  // same second as before is listed as one movement (orders/detail's
  // money_movements go by moment), so a second payment on an order waits.
  void next_second() {
    const std::time_t now = std::time(nullptr);
    while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void note(const std::string& text) { log_ += text + "\n"; }
  // Moves the text out, so it is meant for the end of the day: what the log holds afterwards is
  // not specified.
  std::string take_log() { return std::move(log_); }

 private:
  std::string next_operation_id() {
    char id[40];
    // The counter fills the last twelve digits: the first write of the day ends in 000000000001,
    // the second in 000000000002. The whole id is 36 characters and fits the buffer with its
    // terminating zero.
    std::snprintf(id, sizeof id, "5d0a0000-0000-4000-8000-%012d", ++operations_);
    return id;
  }

  int calls_ = 0;
  int operations_ = 0;
  std::string log_;
};

json::object line(const std::string& name, const std::string& price, const std::string& quantity,
                  json::value item_id = nullptr) {
  // Members that a line does not use are sent as null, not left out. Price and quantity are text,
  // such as "3.50" and "4". The same shape serves lines of a new ticket and lines of a direct
  // sale, and callers overwrite the members they need, as the starched shirt does with its
  // attributes.
  return {{"open_order_item_id", nullptr},
          {"item_id", std::move(item_id)},
          {"name", name},
          {"price", price},
          {"quantity", quantity},
          {"line_discount_percentage", nullptr},
          {"notes", nullptr},
          {"selected_attributes", nullptr},
          {"adjustment_kind", nullptr},
          {"gift_card_number", nullptr}};
}

json::object deduction(const std::string& kind, const std::string& name, const std::string& amount,
                       json::value card = nullptr) {
  // A deduction is sent as a line of quantity 1 whose price is the negative amount. A gift card
  // worth 25.00 is the price "-25.00" with its card number; the other kinds leave the number null.
  json::object out = line(name, amount, "1");
  out["adjustment_kind"] = kind;
  out["gift_card_number"] = std::move(card);
  return out;
}

json::object payment(const std::string& method, const std::string& amount) {
  return {{"payment_method", method}, {"amount", amount}, {"transaction", nullptr}};
}

json::object ticket_body(const std::string& id, json::value client_id, const std::string& delivery_date,
                         json::array items) {
  // Makes an unpaid ticket for pickup in the shop. run_day overwrites `payment` for the tickets
  // paid at drop-off, and the two delivery members for the one taken to the client's home.
  return {{"open_order_id", id},         {"client_id", std::move(client_id)},
          {"delivery_date", delivery_date}, {"notes", nullptr},
          {"is_home_delivery", nullptr},  {"delivery_address", nullptr},
          {"items", std::move(items)},    {"payment", nullptr}};
}

json::object settle_body(json::array tickets, json::array items, json::value client_id, json::array payments) {
  // Both ways of selling use this body: a pickup fills `tickets` and leaves `items` empty, a
  // direct sale does the reverse. The discount and the confirmed remainder start as null and are
  // set afterwards by the sales that need them.
  return {{"tickets", std::move(tickets)},
          {"items", std::move(items)},
          {"client_id", std::move(client_id)},
          {"discount_percentage", nullptr},
          {"payments", std::move(payments)},
          {"invoice_type", "simplified"},
          {"notes", nullptr},
          {"confirmed_remainder_gift_card_amount", nullptr}};
}

// What a ticket as read still holds in the store, every line whole.
json::object whole_ticket(const json::value& ticket) {
  json::array items;
  json::value lines = at_path(ticket, "items");
  if (lines.is_array()) {
    for (const auto& l : lines.as_array()) {
      json::value in_store = at_path(l, "in_store.quantity");
      // A line without a quantity in the store has nothing left to hand over and is left out, so
      // after a part pickup the result holds what remains.
      if (in_store.is_null()) continue;
      items.push_back(json::object{{"open_order_item_id", at_path(l, "open_order_item_id")}, {"quantity", in_store}});
    }
  }
  // The revision is the one the ticket had when it was read. Callers therefore read the ticket
  // just before they settle it, after whatever changed it last.
  return {{"open_order_id", at_path(ticket, "open_order_id")},
          {"revision", at_path(ticket, "revision")},
          {"items", std::move(items)}};
}

// The ticket `number` as open_orders/read answers it now.
json::value read_ticket(Day& day, const Till& till, int number) {
  // This is a call of the day like any other, with its own number in the log. Tickets are asked
  // for by number, and run_day counts on the numbers following the order of creation, from 1.
  return at_path(day.read(till, "open_orders/read", json::object{{"ticket_number", number}}), "data.ticket");
}

json::value group_revision(Day& day, const Till& till, const json::value& order_id) {
  // The detail is fetched anew for each use. As the result goes straight into a write's body, its
  // call comes just before that write in the log.
  auto detail = day.read(till, "orders/detail", json::object{{"order_id", order_id}, {"location_name", "Centro"}});
  return at_path(detail, "data.group.group_revision");
}

// Takes the terminal's headers and returns them with the session token added. Both tills sign in
// with the same account. If the login gives no token, the header goes out empty and the calls
// after it record how the backend answers.
Till sign_in(Day& day, Headers terminal) {
  json::object login{{"account", "admin"}, {"password", "97531864"}};
  auto session = day.exchange(http::verb::post, "/api/auth/login", terminal, json::serialize(login));
  json::value token = at_path(session, "data.session_token");
  terminal.emplace_back("X-Session-Token", token.is_string() ? std::string(token.as_string()) : std::string());
  return Till{std::move(terminal)};
}

Headers terminal_headers(const json::value& reply) {
  auto text = [&](const char* key) {
    // The replies to the shop's initialisation and to the activation of a till both carry these
    // two members under "data", so one function serves both. A missing one becomes an empty header
    // value.
    json::value v = at_path(reply, std::string("data.") + key);
    return v.is_string() ? std::string(v.as_string()) : std::string();
  };
  return {{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", text("terminal_id")}, {"X-API-Key", text("api_key")}};
}

// The order of the calls matters throughout: ids, revisions, card numbers and ticket numbers come
// from earlier replies, and amounts depend on what earlier calls sold. The host till does the
// catalog, clients, cash and direct sales, while the counter till takes tickets in and hands them
// out. A failed call does not stop the sequence, so one fault early in the day can show up in many
// later replies.
void run_day(Day& day) {
  // Fixed delivery dates: a ticket's revision is a hash over its delivery date.
  const std::string tomorrow = "2099-06-14";
  // The names are labels for the distance between the two dates, which do not follow the clock.
  const std::string in_three_days = "2099-06-17";

  // Opening: the shop is initialised, the host terminal and a second till sign in.
  auto init = day.exchange(http::verb::post, "/api/init", {}, json::serialize(shop_init_body()));
  wait_for_login_phase(kApiPort);
  day.exchange(http::verb::get, "/api/bootstrap/state", {}, {});
  Till host = sign_in(day, terminal_headers(init));
  day.read(host, "auth/session", json::object{});
  auto second = day.write(host, "terminals/create", json::object{{"terminal_name", "Caja 2"}, {"location_name", "Centro"}});
  // The host creates the till and receives its key; the till then presents that key to activate
  // itself. Until then it has no terminal id, so the activation is sent with the version header
  // alone.
  json::value second_key = at_path(second, "data.api_key");
  auto activated = day.exchange(http::verb::post, "/api/terminals/activate", {{"X-Velmora-Client-Version", kVersion}},
                                json::serialize(json::object{{"api_key", second_key},
                                                             {"device_uuid", "device-2"},
                                                             {"language", "es"}}));
  Till counter = sign_in(day, terminal_headers(activated));

  // Catalog: categories, a finish option group, garments, a price list.
  auto categories = day.write(host, "categories/save",
                              json::array{json::object{{"name", "Camisería"}, {"display_order", 1}},
                                          json::object{{"name", "Hogar"}, {"display_order", 2}}});
  // Taken by position: the first entry of the reply has to be the first category saved, or shirts
  // and duvets would swap categories.
  json::value shirts_category = at_path(categories, "data.0.category_id");
  json::value home_category = at_path(categories, "data.1.category_id");
  auto finish = day.write(
      host, "attribute_groups/create",
      json::object{{"group_name", "Acabado"},
                   {"is_required", false},
                   {"selection_mode", "single"},
                   {"group_order", 1},
                   {"options", json::array{json::object{{"option_value", "Planchado"},
                                                        {"price_delta", "0.00"},
                                                        {"is_default", true},
                                                        {"display_order", 1}},
                                           json::object{{"option_value", "Almidón"},
                                                        {"price_delta", "1.50"},
                                                        {"is_default", false},
                                                        {"display_order", 2}}}}});
  // The shirt created next refers to this group. Its second option adds 1.50 to the shirt's 3.50,
  // which is where the 5.00 of the starched shirts below comes from.
  json::value finish_id = at_path(finish, "data.attribute_group_id");
  auto shirt = day.write(host, "items/create",
                         json::object{{"name", "Camisa"},
                                      {"price", "3.50"},
                                      {"category_id", shirts_category},
                                      {"short_code", "CAM"},
                                      {"icon", "shirt"},
                                      {"attribute_group_ids", json::array{finish_id}}});
  auto trousers = day.write(host, "items/create",
                            json::object{{"name", "Pantalón"}, {"price", "5.00"}, {"category_id", shirts_category},
                                         {"icon", "trousers"}});
  auto duvet = day.write(host, "items/create",
                         json::object{{"name", "Edredón"}, {"price", "18.00"}, {"tax_rate", "21.00"},
                                      {"category_id", home_category}, {"icon", "duvet"}});
  auto rug = day.write(host, "items/create",
                       json::object{{"name", "Alfombra"}, {"price", "12.00"}, {"unit", "m2"}, {"category_id", home_category}});
  auto suit = day.write(host, "items/create", json::object{{"name", "Traje"}, {"price", "11.00"}, {"icon", "suit_2pc"}});
  const json::value shirt_id = at_path(shirt, "data.item_id");
  const json::value trousers_id = at_path(trousers, "data.item_id");
  const json::value duvet_id = at_path(duvet, "data.item_id");
  const json::value rug_id = at_path(rug, "data.item_id");
  const json::value suit_id = at_path(suit, "data.item_id");
  // Sends the price the suit was created with next to the new one. Later lines sell the suit at
  // the new 12.00.
  day.write(host, "items/update", json::object{{"item_id", suit_id}, {"price_from", "11.00"}, {"price", "12.00"}});
  auto lists = day.write(host, "price_lists/save", json::object{{"name", "Tarifa verano"}});
  // The reply is a list, and its first entry is taken as the price list just made, the only one
  // the day creates.
  json::value summer = at_path(lists, "data.0.price_list_id");
  day.write(host, "price_lists/set_prices",
            json::object{{"cells", json::array{json::object{{"price_list_id", summer}, {"item_id", shirt_id}, {"price", "3.00"}},
                                               json::object{{"price_list_id", summer}, {"item_id", duvet_id}, {"price", "16.00"}}}}});
  day.write(host, "price_lists/set_current", json::object{{"price_list_id", summer}});
  day.read(host, "price_lists/list", json::object{});
  // The summer list is current just long enough to be read once. With none current again, the
  // lines below use the items' own prices: 3.50 for the shirt, not 3.00, and 18.00 for the duvet,
  // not 16.00.
  day.write(host, "price_lists/set_current", json::object{{"price_list_id", nullptr}});
  day.read(host, "items/list", json::object{});
  day.read(host, "categories/list", json::object{});
  day.read(host, "attribute_groups/list", json::object{});
  day.read(counter, "catalog/order_entry", json::object{});

  // Clients, one with money put on its balance.
  auto ana = day.write(host, "clients/create",
                       json::object{{"phone", "600111222"}, {"client_name", "Ana García"}, {"email", "ana@example.com"}});
  auto firm = day.write(host, "clients/create",
                        json::object{{"phone", "910000111"},
                                     {"client_tax_id", "B87654323"},
                                     {"client_name", "Hostal Prado SL"},
                                     {"client_address", "Calle del Prado 4"},
                                     {"client_postal_code", "28014"},
                                     {"client_city", "Madrid"}});
  auto luis = day.write(host, "clients/create", json::object{{"phone", "655333444"}, {"client_name", "Luis Martín"}});
  const json::value ana_id = at_path(ana, "data.client_id");
  const json::value firm_id = at_path(firm, "data.client_id");
  const json::value luis_id = at_path(luis, "data.client_id");
  // Repeats the phone and name of the first client on purpose of recording the answer; its reply
  // is not kept, and the rest of the day uses the id from the first call.
  day.write(host, "clients/create", json::object{{"phone", "600111222"}, {"client_name", "Ana García"}});
  // The 30.00 put on the balance here is what the duvet sale below takes off again as a
  // "client_amount" deduction.
  day.write(host, "clients/top_up", json::object{{"client_id", ana_id}, {"amount", "30.00"}, {"balance_amount", "0.00"}});
  day.write(host, "clients/update", json::object{{"client_id", luis_id}, {"email", "luis@example.com"}});
  day.read(host, "clients/lookup", json::object{{"phone", "600111222"}});
  day.read(host, "clients/suggest", json::object{{"field", "client_name"}, {"prefix", "Lu"}});

  // The cash shift opens; money in and out of the drawer.
  day.read(host, "cash_sessions/current", json::object{});
  auto shift = day.write(host, "cash_sessions/open", json::object{{"opening_amount", "100.00"}});
  // The two cash movements and the closing at the end of the day name the shift by this id.
  const json::value shift_id = at_path(shift, "data.cash_session_id");
  day.read(host, "cash_movements/reasons", json::object{});
  day.write(host, "cash_movements/record",
            json::object{{"movement_type", "pay_in"}, {"amount", "20.00"}, {"reason", "Cambio"}, {"cash_session_id", shift_id}});
  day.write(host, "cash_movements/record",
            json::object{{"movement_type", "pay_out"}, {"amount", "4.50"}, {"reason", "Detergente"}, {"cash_session_id", shift_id}});

  // Gift cards sold over the counter.
  auto cards = day.write(host, "gift_cards/create", json::object{{"amount", "25.00"}, {"expires_at", nullptr}, {"quantity", 3}});
  // Three cards of 25.00 each: the first two are spent in direct sales, the third is left unspent
  // and withdrawn near the end.
  const json::value card_a = at_path(cards, "data.items.0.card_number");
  const json::value card_b = at_path(cards, "data.items.1.card_number");
  const json::value card_c = at_path(cards, "data.items.2.card_number");
  day.read(host, "gift_cards/validate", json::object{{"card_number", card_a}});

  // Drop-offs: tickets paid at pickup, one paid at drop-off, one cancelled.
  const std::string t1 = "7a1e0001-0000-4000-8000-000000000001";
  // The ids are fixed and end in the order of creation, so the sixth ticket ends in 6. They are
  // chosen here and not taken from replies, which lets later calls name a ticket without reading
  // it first.
  const std::string t2 = "7a1e0001-0000-4000-8000-000000000002";
  const std::string t3 = "7a1e0001-0000-4000-8000-000000000003";
  const std::string t4 = "7a1e0001-0000-4000-8000-000000000004";
  const std::string t5 = "7a1e0001-0000-4000-8000-000000000005";
  const std::string t6 = "7a1e0001-0000-4000-8000-000000000006";
  // The price already includes the option: 3.50 for the shirt and 1.50 for the starch make 5.00.
  // The option is listed again below with its own delta, by name and not by id.
  json::object starched = line("Camisa", "5.00", "2", shirt_id);
  starched["selected_attributes"] = json::array{
      json::object{{"attribute_key", "Acabado"}, {"attribute_value", "Almidón"}, {"price_delta", "1.50"}}};
  day.write(counter, "open_orders/create",
            ticket_body(t1, ana_id, tomorrow, json::array{starched, line("Pantalón", "5.00", "1", trousers_id)}));
  // Asks about ticket 1 with two pairs of trousers where the ticket was created with one. The
  // pickups below still work from the single pair.
  day.read(counter, "open_orders/preview",
           json::object{{"open_order_id", t1}, {"items", json::array{starched, line("Pantalón", "5.00", "2", trousers_id)}}});
  // One duvet at 18.00, with 20.00 handed over in cash, 2.00 more than the price.
  json::object paid_now = ticket_body(t2, luis_id, in_three_days, json::array{line("Edredón", "18.00", "1", duvet_id)});
  paid_now["payment"] = json::object{{"items", json::array{}},
                                     {"discount_percentage", nullptr},
                                     {"payments", json::array{payment("cash", "20.00")}},
                                     {"invoice_type", "simplified"},
                                     {"notes", nullptr},
                                     {"confirmed_remainder_gift_card_amount", nullptr}};
  day.write(counter, "open_orders/create", paid_now);
  // Two suits at 12.00 are 24.00 and 3.50 square metres of rug at 12.00 are 42.00, together the
  // 66.00 paid by card at pickup.
  json::object firm_ticket = ticket_body(t3, firm_id, tomorrow,
                                         json::array{line("Traje", "12.00", "2", suit_id), line("Alfombra", "12.00", "3.50", rug_id)});
  firm_ticket["notes"] = "Recoger antes de las 18:00";
  day.write(counter, "open_orders/create", firm_ticket);
  day.write(counter, "open_orders/create", ticket_body(t4, ana_id, tomorrow, json::array{line("Camisa", "3.50", "4", shirt_id)}));
  // Two pairs at 5.00 make 10.00: 4.00 is paid at pickup and the other 6.00 collected later. A
  // change to the price or quantity here has to be carried into both payments.
  json::object delivered = ticket_body(t5, luis_id, tomorrow, json::array{line("Pantalón", "5.00", "2", trousers_id)});
  delivered["is_home_delivery"] = true;
  delivered["delivery_address"] = "Calle Luna 1";
  day.write(counter, "open_orders/create", delivered);
  // Ticket 6 is paid at drop-off and its sale cancelled later.
  json::object cancelled_later = ticket_body(t6, ana_id, tomorrow, json::array{line("Camisa", "3.50", "2", shirt_id)});
  cancelled_later["payment"] = json::object{{"items", json::array{}},
                                            {"discount_percentage", nullptr},
                                            {"payments", json::array{payment("card", "7.00")}},
                                            {"invoice_type", "simplified"},
                                            {"notes", nullptr},
                                            {"confirmed_remainder_gift_card_amount", nullptr}};
  // The reply is kept because it names the sale made at drop-off, which is cancelled near the end.
  // Two shirts at 3.50 make the 7.00 paid by card.
  auto to_cancel = day.write(counter, "open_orders/create", cancelled_later);
  // Read for its revision, which the update below sends back.
  json::value third = read_ticket(day, counter, 3);
  day.write(counter, "open_orders/update",
            json::object{{"open_order_id", t3}, {"revision", at_path(third, "revision")}, {"delivery_date", in_three_days},
                         {"notes", "Urgente"}});
  day.write(counter, "open_orders/set_status", json::object{{"open_order_ids", json::array{t1, t3}}, {"status", "ready"}, {"rack", "A1"}});
  // Sends the address the ticket was created with next to the new one, so the two texts must stay
  // in step with ticket 5 above.
  day.write(counter, "open_orders/set_delivery_address", json::object{{"open_order_id", t5}, {"delivery_address_from", "Calle Luna 1"}, {"delivery_address", "Calle Luna 2"}});
  // The ticket is read while the body is being built, so the log shows the read first and the
  // deletion after it.
  day.write(counter, "open_orders/delete", json::object{{"open_order_id", t4}, {"revision", at_path(read_ticket(day, counter, 4), "revision")}});
  day.read(counter, "open_orders/list", json::object{});
  day.read(counter, "open_orders/list", json::object{{"keyword", "Ana"}, {"status", "ready"}, {"sort_order", "desc"}});
  day.read(counter, "open_orders/delivery_date_counts", json::object{});
  day.read(counter, "open_orders/pickup", json::object{{"client_id", ana_id}});

  // Held drop-offs: one parked and taken back into the cart, one parked and dropped.
  const std::string h1 = "4e1d0001-0000-4000-8000-000000000001";
  const std::string h2 = "4e1d0001-0000-4000-8000-000000000002";
  // Close to line() but not the same shape: a held line has no ticket line id, adjustment or gift
  // card, and says instead whether its price was edited by hand.
  auto held_line = [](const std::string& name, const std::string& price, const std::string& quantity, json::value id) {
    return json::object{{"item_id", std::move(id)}, {"name", name},        {"price", price},
                        {"quantity", quantity},     {"line_discount_percentage", nullptr},
                        {"notes", nullptr},         {"selected_attributes", nullptr},
                        {"price_edited", false}};
  };
  // The client may be null, as for the second one, which is parked without a client.
  auto held = [&](const std::string& id, json::value client, json::array items) {
    return json::object{{"held_order_id", id},  {"client_id", std::move(client)}, {"delivery_date", tomorrow},
                        {"is_home_delivery", nullptr}, {"delivery_address", nullptr}, {"notes", nullptr},
                        {"items", std::move(items)},   {"photos", json::array{}}};
  };
  day.write(counter, "held_orders/create", held(h1, ana_id, json::array{held_line("Camisa", "3.50", "3", shirt_id)}));
  day.write(counter, "held_orders/create", held(h2, nullptr, json::array{held_line("Edredón", "18.00", "1", duvet_id)}));
  day.read(counter, "held_orders/list", json::object{});
  // The target is a cart whose id follows on from the six tickets. No ticket is created under it
  // during the day.
  day.write(counter, "held_orders/take",
            json::object{{"held_order_id", h1},
                         {"action", "replace"},
                         {"target", json::object{{"kind", "cart"}, {"open_order_id", "7a1e0001-0000-4000-8000-000000000007"}}}});
  day.write(counter, "held_orders/delete", json::object{{"held_order_ids", json::array{h2}}});
  // The same read as before the two calls, so the log holds the list both with the held orders and
  // after they were taken and deleted.
  day.read(counter, "held_orders/list", json::object{});

  // Pickups: ticket 1 in part then the rest, ticket 3 by card, ticket 2 (paid at drop-off).
  json::value first = read_ticket(day, counter, 1);
  json::object part = whole_ticket(first);
  // Hands over one of the two starched shirts together with the trousers, 5.00 and 5.00, the 10.00
  // paid in cash below. at(0) throws when the ticket came back without lines, and that ends the
  // day, unlike a call that fails.
  part["items"].as_array().at(0).as_object()["quantity"] = "1";
  day.read(counter, "open_orders/settle_preview",
           json::object{{"tickets", json::array{part}}, {"items", json::array{}}, {"client_id", nullptr},
                        {"discount_percentage", nullptr}});
  auto pickup_one = day.write(counter, "open_orders/settle",
                              settle_body(json::array{part}, json::array{}, nullptr, json::array{payment("cash", "10.00")}));
  // The ticket is read again so that the quantities and the revision are those left by the first
  // pickup; the ones in `part` date from before it.
  auto pickup_rest = day.write(counter, "open_orders/settle",
                               settle_body(json::array{whole_ticket(read_ticket(day, counter, 1))}, json::array{}, nullptr,
                                           json::array{payment("card", "3.00"), payment("cash", "5.00")}));
  auto pickup_firm = day.write(counter, "open_orders/settle",
                               settle_body(json::array{whole_ticket(read_ticket(day, counter, 3))}, json::array{}, nullptr,
                                           json::array{payment("card", "66.00")}));
  // No payments here, because this ticket was paid when it was dropped off.
  auto pickup_paid = day.write(counter, "open_orders/settle",
                               settle_body(json::array{whole_ticket(read_ticket(day, counter, 2))}, json::array{}, nullptr,
                                           json::array{}));
  // Ticket 5 is picked up paying part; the rest is collected later.
  auto pickup_owing = day.write(counter, "open_orders/settle",
                                settle_body(json::array{whole_ticket(read_ticket(day, counter, 5))}, json::array{}, nullptr,
                                            json::array{payment("cash", "4.00")}));

  // Direct sales: a gift card with cash, the client's balance with card, cash and card, a card sold on.
  json::object remainder = settle_body(json::array{}, json::array{line("Camisa", "3.50", "4", shirt_id),
                                                                  deduction("gift_card", "Tarjeta regalo", "-25.00", card_a)},
                                       nullptr, json::array{});
  // Four shirts cost 14.00 and the card holds 25.00, so 11.00 would be left over. This first try
  // does not confirm that remainder. Its reply is logged but not kept.
  day.write(host, "open_orders/settle", remainder);
  // The same sale again, now with the 11.00 confirmed. It goes out as a write of its own, with a
  // new operation id.
  remainder["confirmed_remainder_gift_card_amount"] = "11.00";
  auto with_remainder = day.write(host, "open_orders/settle", remainder);
  // Five pairs at 5.00 and two shirts at 3.50 come to 32.00; the card takes off 25.00, and the
  // 7.00 left is 2.00 in cash and 5.00 by card.
  auto with_card = day.write(host, "open_orders/settle",
                             settle_body(json::array{},
                                         json::array{line("Pantalón", "5.00", "5", trousers_id), line("Camisa", "3.50", "2", shirt_id),
                                                     deduction("gift_card", "Tarjeta regalo", "-25.00", card_b)},
                                         nullptr, json::array{payment("cash", "2.00"), payment("card", "5.00")}));
  // Two duvets make 36.00, the balance covers 30.00 and the card pays the remaining 6.00. The
  // adjustment below builds on this sale.
  auto with_balance = day.write(host, "open_orders/settle",
                                settle_body(json::array{},
                                            json::array{line("Edredón", "18.00", "2", duvet_id),
                                                        deduction("client_amount", "Saldo", "-30.00")},
                                            ana_id, json::array{payment("card", "6.00")}));
  json::object discounted = settle_body(json::array{}, json::array{line("Traje", "12.00", "1", suit_id),
                                                                   deduction("fixed_discount", "Descuento", "-2.00")},
                                        luis_id, json::array{payment("cash", "5.00"), payment("card", "4.00")});
  // The payments fit an order in which the fixed discount goes first: 12.00 less 2.00 is 10.00,
  // and 10 percent off leaves 9.00, paid as 5.00 and 4.00. Taking the percentage first would leave
  // 8.80.
  discounted["discount_percentage"] = "10";
  auto mixed = day.write(host, "open_orders/settle", discounted);
  auto for_firm = day.write(host, "open_orders/settle",
                            settle_body(json::array{}, json::array{line("Traje", "12.00", "3", suit_id)}, firm_id,
                                        json::array{payment("card", "36.00")}));

  // The amount owed on ticket 5 is collected.
  json::value owing_id = at_path(pickup_owing, "data.order.order_id");
  day.next_second();
  // Collects the 6.00 still open on the 10.00 sale. The revision comes from a detail read made
  // while this body is built.
  day.write(counter, "orders/collect",
            json::object{{"order_id", owing_id}, {"group_revision", group_revision(day, counter, owing_id)},
                         {"payments", json::array{payment("cash", "6.00")}}});

  // Refunds: one line, then a whole sale.
  json::value refund_id = at_path(with_card, "data.order.order_id");
  auto refund_detail = day.read(host, "orders/detail", json::object{{"order_id", refund_id}, {"location_name", "Centro"}});
  // The first line of the sale is taken as the trousers. One of the five pairs goes back for 5.00,
  // split below into 2.00 cash and 3.00 card, which stays within the 2.00 and 5.00 the client paid
  // each way.
  json::value refund_line = at_path(refund_detail, "data.items.0.order_item_id");
  json::array one_line{json::object{{"source_order_item_id", refund_line}, {"quantity", "1"}}};
  day.read(host, "orders/refund_preview", json::object{{"order_id", refund_id}, {"items", one_line}});
  day.write(host, "orders/refund",
            json::object{{"order_id", refund_id}, {"group_revision", at_path(refund_detail, "data.group.group_revision")},
                         {"items", one_line}, {"refund_cash_amount", "2.00"}, {"refund_card_amount", "3.00"}});
  json::value whole_id = at_path(mixed, "data.order.order_id");
  auto whole_detail = day.read(host, "orders/detail", json::object{{"order_id", whole_id}, {"location_name", "Centro"}});
  json::array all_lines;
  if (auto lines = at_path(whole_detail, "data.items"); lines.is_array()) {
    for (const auto& l : lines.as_array()) {
      // Deductions are lines of the sale too. They are left out here, so the refund names the suit
      // and not the fixed discount. The 5.00 and 4.00 given back below are the full amounts paid.
      if (at_path(l, "adjustment_kind").is_null()) {
        all_lines.push_back(json::object{{"source_order_item_id", at_path(l, "order_item_id")}, {"quantity", at_path(l, "quantity")}});
      }
    }
  }
  day.read(host, "orders/refund_preview", json::object{{"order_id", whole_id}, {"items", all_lines}});
  day.write(host, "orders/refund",
            json::object{{"order_id", whole_id}, {"group_revision", at_path(whole_detail, "data.group.group_revision")},
                         {"items", all_lines}, {"refund_cash_amount", "5.00"}, {"refund_card_amount", "4.00"}});

  // An adjustment: the balance sale gets one more duvet, paid by card.
  json::value adjusted_id = at_path(with_balance, "data.order.order_id");
  auto adjusted = day.read(host, "orders/detail", json::object{{"order_id", adjusted_id}, {"location_name", "Centro"}});
  json::array revised;
  if (auto lines = at_path(adjusted, "data.items"); lines.is_array()) {
    for (const auto& l : lines.as_array()) {
      // Leaves out the balance deduction, so the duvets are the one line kept.
      if (!at_path(l, "adjustment_kind").is_null()) continue;
      // The quantity replaces the 2 that were sold: three duvets are 54.00 against 36.00 before,
      // and the 18.00 between them is the card payment below. It is the new total for the line,
      // not the number added.
      revised.push_back(json::object{{"order_item_id", at_path(l, "order_item_id")}, {"item_id", at_path(l, "item_id")},
                                     {"name", at_path(l, "name")}, {"price", at_path(l, "price")}, {"quantity", "3"}});
    }
  }
  day.read(host, "orders/preview", json::object{{"source_order_id", adjusted_id}, {"items", revised}});
  day.write(host, "orders/adjustment",
            json::object{{"order_id", adjusted_id},
                         {"source_order_id", adjusted_id},
                         {"group_revision", at_path(adjusted, "data.group.group_revision")},
                         {"items", revised},
                         {"payments", json::array{payment("card", "18.00")}},
                         {"discount_percentage", "0"},
                         {"fixed_discount_amount", "0.00"},
                         {"refund_cash_amount", "0.00"},
                         {"refund_card_amount", "0.00"}});

  // A full invoice for the firm, its data corrected; a sale cancelled; a gift card withdrawn.
  json::value firm_order = at_path(for_firm, "data.order.order_id");
  // This sale was settled as "simplified" like the others from settle_body. The call after it
  // changes the client's address on the order.
  day.write(host, "orders/convert_invoice", json::object{{"order_id", firm_order}, {"client_id", firm_id}});
  day.write(host, "orders/update_client",
            json::object{{"order_id", firm_order},
                         {"client", json::object{{"client_id", firm_id}, {"client_address", "Calle del Prado 6"}}}});
  // The sale of ticket 6, made at drop-off. It is null if that call gave no order.
  json::value cancelled = at_path(to_cancel, "data.order.order_id");
  day.next_second();
  day.write(host, "orders/cancel", json::object{{"order_id", cancelled}, {"group_revision", group_revision(day, host, cancelled)}});
  day.write(host, "gift_cards/cancel", json::object{{"card_numbers", json::array{card_c}}});
  // Cards made together tie on every sort but their random numbers: one search each.
  auto search = [&](json::value keyword, json::value status) {
    day.read(host, "gift_cards/search",
             json::object{{"page", 1}, {"page_size", 20}, {"keyword", std::move(keyword)}, {"status", std::move(status)},
                          {"sort_by", "created_at"}, {"sort_order", "asc"}});
  };
  // The fourth number is the card issued for the 11.00 remainder. If that sale failed it is null,
  // and the search runs without a keyword.
  for (const auto& card : {card_a, card_b, card_c, at_path(with_remainder, "data.order.remainder_gift_card_number")}) {
    search(card, nullptr);
  }
  // One card was withdrawn during the day, so this search has no ties to put in order.
  search(nullptr, "cancelled");

  // Reads of the day's documents.
  day.read(host, "orders/list", json::object{{"view", "orders"}, {"location_scope", "current"}});
  day.read(host, "orders/list", json::object{{"view", "documents"}, {"location_scope", "current"}, {"sort_by", "order_number"},
                                             {"sort_order", "asc"}});
  day.read(host, "orders/list", json::object{{"view", "orders"}, {"location_scope", "all"}, {"client_id", ana_id}});
  day.read(host, "orders/list", json::object{{"location_scope", "current"}, {"has_amount_due", true}});
  // Ticket 1 was settled in two calls, which makes it the case where one ticket can lead to more
  // than one sale.
  day.read(host, "orders/list", json::object{{"location_scope", "current"}, {"source_open_order_id", t1}});
  const json::value host_terminal(host.terminal_id());
  for (const auto& order : {at_path(pickup_one, "data.order.order_id"), at_path(pickup_rest, "data.order.order_id"),
                            at_path(pickup_firm, "data.order.order_id"), at_path(pickup_paid, "data.order.order_id"),
                            owing_id, at_path(with_remainder, "data.order.order_id"), refund_id, whole_id, adjusted_id,
                            firm_order, cancelled}) {
    // A sale that failed has no id. Skipping it keeps two pointless calls out of the log, but it
    // also shifts the numbers of the calls after it.
    if (order.is_null()) continue;
    day.read(host, "orders/detail", json::object{{"order_id", order}, {"location_name", "Centro"}});
    day.read(host, "orders/receipt_preview", json::object{{"order_id", order}, {"location_name", "Centro"},
                                                          {"target_terminal_id", host_terminal}, {"card_slips", nullptr}});
  }
  day.read(host, "orders/invoice_preview",
           json::object{{"order_id", firm_order}, {"location_name", "Centro"}, {"target_terminal_id", host_terminal}});
  // Sent through exchange, so it carries no operation id although it is a POST. The range runs
  // from yesterday to tomorrow by the store's date but is written in UTC; the day to spare on both
  // sides covers today in either zone.
  auto export_reply = day.exchange(
      http::verb::post, "/api/orders/documents-export", host.headers,
      json::serialize(json::object{{"start_date", date_from_today(-1) + "T00:00:00Z"},
                                   {"end_date", date_from_today(1) + "T23:59:59Z"},
                                   {"location_scope", "current"}}));
  json::value download = at_path(export_reply, "data.download_token");
  // Without a token there is nothing to fetch. The download goes out without headers, so the token
  // in the path is all that identifies it. An archive is no JSON, so exchange records its members.
  if (download.is_string()) {
    day.exchange(http::verb::get, "/api/orders/documents-export/" + std::string(download.as_string()), {}, {});
  }
  day.read(host, "clients/list", json::object{});
  day.read(host, "clients/list", json::object{{"keyword", "Ana"}, {"sort_by", "balance"}, {"sort_order", "desc"}});
  day.read(counter, "open_orders/list", json::object{});
  day.read(counter, "open_orders/list", json::object{{"client_id", luis_id}});

  // Closing: the cash views, the shift closed with the counted cash.
  day.read(host, "cash_sessions/current", json::object{});
  // The counted amount is a fixed figure and not worked out from the calls above.
  day.write(host, "cash_sessions/close", json::object{{"cash_session_id", shift_id}, {"counted_amount", "150.00"}});
  day.read(host, "cash_sessions/detail", json::object{{"cash_session_id", shift_id}});
  day.read(host, "cash_sessions/list", json::object{});
  day.read(host, "cash_sessions/current", json::object{});
  // Signs out the host alone; the counter till's session is left as it is.
  day.exchange(http::verb::post, "/api/auth/logout", host.headers, "{}");
}

}  // namespace

std::string record_shop_day(const std::string& program) {
  // Lives until this function returns, so the backend is there for all calls of the day, and it is
  // also destroyed when run_day throws.
  RunningBackend backend(true, program);
  Day day;
  // The store's calendar day and, where it differs, the day of the UTC clock.
  const std::string store_day = date_from_today(0);
  const std::string utc_day = date_from_today(0, false);
  // The first line of the record names the store's day, and the UTC day after it when they differ,
  // as in the first hour or two after midnight in Madrid. Whoever compares records can tell from
  // it which dates in the replies come from the clock.
  day.note("# day " + store_day + (utc_day == store_day ? "" : " utc " + utc_day));
  run_day(day);
  return day.take_log();
}

}  // namespace velmora::testing
