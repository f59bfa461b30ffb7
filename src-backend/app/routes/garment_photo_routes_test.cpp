/*
 * Drives the photo routes, the photo and held-order actions and the clean-up against a seeded
 * shop, checking the reply, the database rows and the files in the photo folder together. Requests
 * go through the router as a signed-in worker, while the clean-up coroutine is run directly with a
 * fixed clock, so that ages in hours and days come out the same on every run. Most tests first
 * upload a photo and use the returned id, which is also the file's name on disk.
 */
#include "app/routes/garment_photo_routes.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "app/photo_storage/garment_photo_cleanup.hpp"
#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "app/http/route_test_support.hpp"
#include "database/realtime_registry.hpp"
#include "open_orders/garment_photos.hpp"
#include "preferences/setting_defaults.hpp"

namespace velmora::app {
namespace {

using testing::Answer;
using testing::Headers;
using testing::kVersion;
namespace fs = std::filesystem;

// The length is given because the literal holds zero bytes, and a string built from the pointer
// alone would stop at the first one.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);
const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"
                       "\x90\x77\x53\xDE\x00\x00\x00\x00IEND\xAE\x42\x60\x82",
                       45);

// 2026-03-10 11:00:00 UTC.
UtcDateTime cleanup_now() {
  using namespace std::chrono;
  // Every age in the clean-up tests counts back from this moment, so changing it shifts which rows
  // are expired.
  return sys_days{2026y / March / 10} + hours{11};
}

class GarmentPhotoRoutesTest : public testing::ActionFixture {
 protected:
  // The base fixture must be set up first, since the seeding below works on its database. The
  // location defaults include the retention setting that the last test deletes.
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    in_shop([](crud::CrudContext& ctx) {
      ASSERT_TRUE(preferences::seed_location_setting_defaults(ctx, "Norte", "Sol", "B").ok());
    });
  }

  fs::path photos_dir() const { return user_data() / "garment-photos"; }

  std::string file_bytes(const std::string& id) const {
    std::ifstream in(photos_dir() / id, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Runs a query for one integer and gives it as text. A failing query gives its error text
  // instead, so the comparison in the test fails and shows the cause.
  std::string one(const std::string& sql) {
    auto conn = connection();
    auto v = db::query_int(conn, sql);
    return v ? std::to_string(*v) : v.error();
  }

  Answer upload(std::string bytes, Headers extra = {}) {
    return call(http::verb::post, "/api/open-orders/photo", signed_in(std::move(extra)), std::move(bytes));
  }
  // Uploads bytes that must be accepted and returns the new id. The status check does not stop the
  // test, so after a refusal the JSON lookup below throws.
  std::string uploaded(std::string bytes) {
    auto a = upload(std::move(bytes));
    EXPECT_EQ(a.status, 200u) << a.text;
    return std::string(a.json.at("data").at("garment_photo_id").as_string());
  }

  // Takes the query with its leading "?", or an empty string for none. It returns the whole
  // response rather than an Answer, because the tests compare headers and raw image bytes.
  HttpResponse download(const std::string& query, Headers headers = signed_in()) {
    HttpRequest request{http::verb::get, "/api/open-orders/photo" + query, 11};
    for (const auto& [name, value] : headers) request.set(name, value);
    Reply reply = testing::run_route(router, request, state);
    // A served photo is held as an open file beside the message, so its content is read into the
    // body here for the tests to compare.
    reply.message.body() = testing::reply_body(reply);
    return reply.message;
  }

  // Runs a coroutine to its end and hands back its result. The optional lets T lack a default
  // constructor; it is dereferenced unchecked, so the work must have finished by then.
  template <class T>
  T run(std::function<net::awaitable<T>()> work) {
    std::optional<T> out;
    testing::run_coroutine([&]() -> net::awaitable<void> { out = co_await work(); });
    return std::move(*out);
  }

  Result<std::uint64_t> clean_up() {
    return run<Result<std::uint64_t>>([this] { return clean_up_garment_photos(state, fixed_utc_clock(cleanup_now())); });
  }

  static void expect_error(const Answer& a, unsigned status, const std::string& code, const std::string& message) {
    EXPECT_EQ(a.status, status) << a.text;
    EXPECT_EQ(a.code(), code);
    EXPECT_EQ(a.message(), message);
  }
};

TEST_F(GarmentPhotoRoutesTest, UploadStoresTheBytesWithinTheLimit) {
  auto a = upload(kJpeg);
  ASSERT_EQ(a.status, 200u) << a.text;
  std::string id(a.json.at("data").at("garment_photo_id").as_string());
  EXPECT_EQ(file_bytes(id), kJpeg);
  EXPECT_TRUE(a.json.at("invalidated_operations").is_array());

  // Pads the 22-byte JPEG with zeros to exactly the limit: limit - 22 zeros plus 22 bytes. The
  // largest accepted size and the first refused one are thus tested one byte apart.
  std::string largest = kJpeg + std::string(open_orders::kMaxGarmentPhotoBytes - kJpeg.size(), '\0');
  std::string big_id = uploaded(largest);
  EXPECT_EQ(file_bytes(big_id).size(), open_orders::kMaxGarmentPhotoBytes);
  expect_error(upload(largest + "x"), 400, "GARMENT_PHOTO_INVALID", "photo is too large");
  EXPECT_EQ(one("SELECT count(*) FROM garment_photos"), "2");

  struct Case {
    std::string name, bytes;
  };
  // The explicit lengths keep the zero bytes in the WebP case, so it really is twelve bytes long;
  // without the length it would end after "RIFF".
  for (const auto& c : std::vector<Case>{{"empty", ""},
                                         {"two jpeg bytes", std::string("\xFF\xD8", 2)},
                                         {"twelve-byte webp", std::string("RIFF\0\0\0\0WEBP", 12)}}) {
    SCOPED_TRACE(c.name);
    expect_error(upload(c.bytes), 400, "GARMENT_PHOTO_INVALID", "photo is not a JPEG, PNG or WebP image");
  }
  // Still the two accepted photos: none of the refused uploads left a row behind.
  EXPECT_EQ(one("SELECT count(*) FROM garment_photos"), "2");
  // The route's own limit answers beyond the limit the router reads.
  const Route* route = match_route(router, http::verb::post, "/api/open-orders/photo").route;
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->body_limit, open_orders::kMaxGarmentPhotoBytes);
  ASSERT_TRUE(route->body_too_large.has_value());
  EXPECT_EQ(route->body_too_large->message, "photo is too large");
}

TEST_F(GarmentPhotoRoutesTest, UploadKeepsTheFreeDiskSpace) {
  const std::string setting(open_orders::kGarmentPhotoFreeSpaceSetting);
  struct Case {
    const char* value;  // nullptr: not set
    bool refused;
  };
  // The second value is 2^60 and the last is 2^64 - 1, the largest unsigned 64-bit number. Adding
  // a photo's size to the last one would wrap round to a small number, so that case pins that the
  // upload is still refused. Text that is no number does not block uploads.
  const Case cases[] = {{nullptr, false},  // 512 MiB
                        {"1152921504606846976", true},  // more than any disk holds
                        {"0", false},
                        {"many", false},
                        {"18446744073709551615", true}};
  // Grows only on accepted cases and ends at 3: unset, "0" and "many".
  int stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // The environment belongs to the whole process, so the setting is written or removed for each
    // case and removed again after the loop.
    if (c.value) ::setenv(setting.c_str(), c.value, 1);
    else ::unsetenv(setting.c_str());
    auto a = upload(kJpeg);
    if (c.refused) {
      expect_error(a, 400, "GARMENT_PHOTO_INVALID", "not enough free disk space");
    } else {
      EXPECT_EQ(a.status, 200u) << a.text;
      ++stored;
    }
    EXPECT_EQ(one("SELECT count(*) FROM garment_photos"), std::to_string(stored));
    // The folder must hold as many files as there are rows, so a refused upload may leave no file,
    // not even a partial one. The first case is an accepted one, which means the folder exists
    // before it is listed.
    EXPECT_EQ(static_cast<int>(std::distance(fs::directory_iterator(photos_dir()), fs::directory_iterator())),
              stored);
  }
  ::unsetenv(setting.c_str());
}

TEST_F(GarmentPhotoRoutesTest, DownloadServesTheStoredType) {
  std::string id = uploaded(kPng);  // whatever the request's content type says
  auto served = download("?garment_photo_id=" + id);
  EXPECT_EQ(served.result_int(), 200u);
  EXPECT_EQ(served[http::field::content_type], "image/png");
  EXPECT_EQ(served[http::field::cache_control], "private, max-age=31536000, immutable");
  EXPECT_EQ(served["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(served.body(), kPng);

  // Folds status, code and message into one string, so a single comparison covers all three. It
  // parses the body as JSON and therefore suits error replies only.
  auto error_of = [](const HttpResponse& r) {
    auto json = boost::json::parse(r.body());
    return fmt::format("{} {} {}", r.result_int(), std::string(json.at("error").at("code").as_string()),
                       std::string(json.at("error").at("message").as_string()));
  };
  // In order: no id at all, an unknown name alone, a valid id with an extra name, and the same id
  // given twice. The last two show that a correct id does not excuse the rest of the query.
  for (const std::string& query : std::vector<std::string>{"", "?id=" + id, "?garment_photo_id=" + id + "&x=1",
                                  "?garment_photo_id=" + id + "&garment_photo_id=" + id}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(error_of(download(query)), "400 INVALID_INPUT 请求参数无效");
  }
  // This session belongs to another location. It gets 404 for an id that the default session has
  // just downloaded, with the same wording as for a deleted photo.
  sign_in(testing::terminal("Norte", "T3"), 1, "tok-norte", "KEY-THREE");
  Headers north{{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", "T3"}, {"X-API-Key", "KEY-THREE"},
                {"X-Session-Token", "tok-norte"}};
  EXPECT_EQ(error_of(download("?garment_photo_id=" + id, north)), "404 NOT_FOUND garment photo does not exist");
  // Only the file goes and the row stays, so the lookup succeeds and the 404 comes from opening
  // the file, with its own message.
  fs::remove(photos_dir() / id);
  EXPECT_EQ(error_of(download("?garment_photo_id=" + id)), "404 NOT_FOUND garment photo file does not exist");
}

TEST_F(GarmentPhotoRoutesTest, CapabilityOffRefusesUploadsOnly) {
  std::string id = uploaded(kJpeg);
  // The pattern includes the comma after the name, so it matches only while another capability
  // follows in the list. If the name came last, the setting would stay unchanged and the upload
  // below would not answer 409.
  exec("UPDATE global_settings SET value = replace(value, '\"garment_photos\",', '') "
       "WHERE key = 'enabled_capabilities';");
  // These bytes would also fail the image check with a 400. Getting 409 shows that the capability
  // is tested first.
  expect_error(upload("not an image"), 409, "CAPABILITY_DISABLED", "capability is disabled: garment_photos");
  EXPECT_EQ(download("?garment_photo_id=" + id).result_int(), 200u);
}

TEST_F(GarmentPhotoRoutesTest, PhotoActionsListAndDeleteAfterCommit) {
  std::string id = uploaded(kJpeg);
  // Sends a new request at each call, so the same delete can be tried twice: the first removes row
  // and file, the second finds no photo.
  auto del = [&] { return act("open_orders/delete_photo", testing::cases::kWorker,
                              R"({"garment_photo_id":")" + id + R"("})"); };
  auto first = del();
  ASSERT_EQ(first.status, 200u) << first.text;
  EXPECT_TRUE(first.json.at("data").at("deleted").as_bool());
  EXPECT_FALSE(fs::exists(photos_dir() / id));
  expect_error(del(), 404, "NOT_FOUND", "garment photo does not exist");

  // Builds t0 to t100, which is 101 ids and one more than the action accepts.
  std::string many = "[";
  for (int i = 0; i < 101; ++i) many += fmt::format("{}\"t{}\"", i ? "," : "", i);
  expect_error(act("open_orders/photos", testing::cases::kWorker, R"({"open_order_ids":)" + many + "]}"), 400,
               "INVALID_INPUT", "1 to 100 tickets are required");
}

TEST_F(GarmentPhotoRoutesTest, HeldOrderActionsOverTheRouter) {
  std::string id = uploaded(kJpeg);
  // One line of two pieces at 3.00, with the uploaded photo tied to item 0; the totals below
  // follow as 2.00 pieces and 6.00.
  const std::string hold = R"({"held_order_id":"h1","items":[{"name":"Camisa","price":"3.00","quantity":"2",)"
                           R"("price_edited":false}],"photos":[{"item_index":0,"garment_photo_id":")" +
                           id + R"("}]})";
  auto created = act("held_orders/create", testing::cases::kWorker, hold);
  ASSERT_EQ(created.status, 200u) << created.text;
  EXPECT_EQ(created.json.at("data").at("piece_count"), "2.00");
  EXPECT_EQ(created.json.at("data").at("total_amount"), "6.00");
  // The same request again is refused while h1 is still held, so a repeated create does not make a
  // second drop-off.
  expect_error(act("held_orders/create", testing::cases::kWorker, hold), 400, "INVALID_INPUT",
               "held_order_id is a held drop-off");
  auto listed = act("held_orders/list", testing::cases::kWorker, "{}");
  ASSERT_EQ(listed.status, 200u) << listed.text;
  EXPECT_EQ(listed.json.at("data").at("pagination").at("total"), 1);
  const std::string take =
      R"({"held_order_id":"h1","action":"replace","target":{"kind":"cart","open_order_id":"cart-1"}})";
  auto taken = act("held_orders/take", testing::cases::kWorker, take);
  ASSERT_EQ(taken.status, 200u) << taken.text;
  // Compared as serialized text, so the order of the keys counts as well as their values.
  EXPECT_EQ(boost::json::serialize(taken.json.at("data").at("photos")),
            R"([{"garment_photo_id":")" + id + R"(","item_index":0}])");
  // The first take removed the order from the shelf, so an order can be taken only once.
  expect_error(act("held_orders/take", testing::cases::kWorker, take), 404, "NOT_FOUND",
               "held order is not on the shelf");
  // h1 is already taken, which alone would give 404. The 400 shows that the unknown target kind is
  // refused before the order is looked up.
  auto bad_kind = act("held_orders/take", testing::cases::kWorker,
                      R"({"held_order_id":"h1","action":"replace","target":{"kind":"ticket","open_order_id":"x"}})");
  EXPECT_EQ(bad_kind.status, 400u);
}

TEST_F(GarmentPhotoRoutesTest, CleanUpRemovesExpiredRowsFilesAndOrphans) {
  // Inserts a row and writes a file of the same name. The extra columns and values are spliced in
  // after fixed ones, so both must start with a comma and match in number. The folder must exist
  // before the first call, or the file is silently not written.
  auto photo = [&](const std::string& id, const std::string& location, const std::string& more_columns,
                   const std::string& more_values) {
    exec(fmt::format("INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type{}) "
                     "VALUES ('{}','B12345678','laundry','{}','image/jpeg'{});",
                     more_columns, id, location, more_values));
    std::ofstream(photos_dir() / id) << "x";
  };
  fs::create_directories(photos_dir());
  // Against 11:00 on 10 March, 10:00 the day before is 25 hours old and 12:00 is 23 hours old, so
  // the limit for taken orders is pinned between the two.
  exec("INSERT INTO held_orders (held_order_id, tax_id, store_type, location_name, draft, taken_open_order_id, "
       "updated_at) VALUES ('taken-25h','B12345678','laundry','Centro','{}','cart','2026-03-09 10:00:00'),"
       "('taken-23h','B12345678','laundry','Centro','{}','cart','2026-03-09 12:00:00');");
  // Only one hour old itself, but tied to the order that is about to be purged. The photo must
  // outlive that order with its link cleared, as checked at the end.
  photo("on-taken", "Centro", ", held_order_id, held_item_index, created_at", ", 'taken-25h', 0, '2026-03-10 10:00:00'");
  // From 7 February 10:00 to 10 March 11:00 is 31 days and one hour, as February 2026 has 28 days.
  // The next row is two days younger and must stay.
  photo("released-31d", "Norte", ", open_order_id, open_order_item_id, released_at", ", 't', 1, '2026-02-07 10:00:00'");
  photo("released-29d", "Norte", ", open_order_id, open_order_item_id, released_at", ", 't', 1, '2026-02-09 10:00:00'");
  // Tied to no order and 25 hours old, so it counts as an abandoned upload.
  photo("upload-25h", "Centro", ", created_at", ", '2026-03-09 10:00:00'");
  // A file without a row, which only a listing of the folder can find.
  std::ofstream(photos_dir() / "orphan") << "x";

  // The purged held order is not part of the count, which covers photos and orphan files only.
  EXPECT_EQ(clean_up().value(), 3u);  // two purged rows and one orphan
  for (const std::string gone : {"released-31d", "upload-25h", "orphan"}) EXPECT_FALSE(fs::exists(photos_dir() / gone)) << gone;
  for (const std::string kept : {"released-29d", "on-taken"}) EXPECT_TRUE(fs::exists(photos_dir() / kept)) << kept;
  EXPECT_EQ(one("SELECT count(*) FROM held_orders WHERE held_order_id = 'taken-25h'"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM held_orders WHERE held_order_id = 'taken-23h'"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM garment_photos WHERE garment_photo_id = 'on-taken' AND held_order_id IS NULL"),
            "1");

  // 1,200 expired uploads leave in batches of one run.
  for (int i = 0; i < 1200; ++i) {
    photo(fmt::format("bulk-{:04}", i), "Centro", ", created_at", ", '2026-03-01 10:00:00'");
  }
  // A single call must clear them all, however many batches it needs.
  EXPECT_EQ(clean_up().value(), 1200u);
  EXPECT_EQ(one("SELECT count(*) FROM garment_photos WHERE garment_photo_id LIKE 'bulk-%'"), "0");

  // Without the folder there is nothing to list.
  fs::remove_all(photos_dir());
  // The rows kept above are still there and not yet expired. A missing folder gives a successful
  // run with a count of zero, not an error.
  EXPECT_EQ(clean_up().value(), 0u);
}

TEST_F(GarmentPhotoRoutesTest, CleanUpTellsTheHostsTenantOnly) {
  // The listing has read the photos, so their change names it.
  ASSERT_EQ(act("open_orders/photos", testing::cases::kWorker, R"({"open_order_ids":["t"]})").status, 200u);
  std::map<std::string, std::shared_ptr<db::RealtimeQueue>> queues;
  // The other tenant has the same store type, location and terminal id as the host and differs
  // only in its tax id, so a match on location or terminal alone would wrongly tell it.
  const std::pair<std::string, db::TerminalContext> subscribers[] = {
      {"host", testing::terminal("Centro", "T1")},
      {"other till", testing::terminal("Norte", "T3")},
      {"other tenant", db::TerminalContext{"B87654321", "laundry", "Centro", "T1"}},
  };
  for (const auto& [key, terminal] : subscribers) {
    // The map keeps its own share of each queue, so the test can read what the registry's
    // subscriber was sent.
    queues[key] = std::make_shared<db::RealtimeQueue>();
    db::register_realtime_subscriber(*state->realtime_subscribers, key, db::RealtimeSubscriber(terminal, queues[key]));
  }
  exec("INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type, created_at) "
       "VALUES ('upload-25h','B12345678','laundry','Centro','image/jpeg','2026-03-09 10:00:00');");

  // No file was written for this row; the run still counts it and announces the change.
  EXPECT_EQ(clean_up().value(), 1u);
  const std::pair<std::string, bool> told_cases[] = {{"host", true}, {"other till", true}, {"other tenant", false}};
  for (const auto& [key, told] : told_cases) {
    // Does not wait, which works because the clean-up has already finished and anything published
    // is in the queue by now.
    auto published = queues[key]->try_receive();
    ASSERT_EQ(published.has_value(), told) << key;
    if (told) {
      EXPECT_NE(std::find(published->begin(), published->end(), "open_orders/photos"), published->end()) << key;
    }
  }
}

TEST_F(GarmentPhotoRoutesTest, CleanUpRunsAtMostOncePerInterval) {
  fs::create_directories(photos_dir());
  // Kept by the caller and passed to each trigger; empty means that no run has happened yet, so
  // the first trigger is due at once.
  std::optional<std::chrono::steady_clock::time_point> last_run;
  const auto start = std::chrono::steady_clock::now();
  auto trigger = [&](std::chrono::seconds after) {
    // The helper stores its result in an optional, which cannot hold void, hence the unused int.
    run<int>([&]() -> net::awaitable<int> {
      co_await run_garment_photo_cleanup_if_due(state, last_run, start + after, fixed_utc_clock(cleanup_now()));
      co_return 0;
    });
  };
  trigger(std::chrono::seconds(0));
  // Written after the first run, so its presence tells whether a later trigger really ran.
  std::ofstream(photos_dir() / "orphan") << "x";
  // One second short of six hours (21,600 seconds): the run is skipped, and last_run stays at the
  // start. If a skipped trigger moved it, frequent triggers would put the clean-up off for ever.
  trigger(std::chrono::seconds(21'599));
  EXPECT_TRUE(fs::exists(photos_dir() / "orphan"));
  EXPECT_EQ(last_run, start);
  // Exactly six hours after the first run is already due.
  trigger(std::chrono::seconds(21'600));
  EXPECT_FALSE(fs::exists(photos_dir() / "orphan"));

  // A failing run is logged and not repeated before the interval.
  exec("DELETE FROM store_settings WHERE location_name = 'Norte' AND key = 'garment_photo_retention_days';");
  auto failed = clean_up();
  // One location without its retention setting makes the whole run fail; no default period is put
  // in its place.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code.code, "RUNTIME_STATE_INVALID");
}

}  // namespace
}  // namespace velmora::app
