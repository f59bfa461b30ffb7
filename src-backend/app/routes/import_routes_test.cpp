/*
 * Drives the upload routes end to end and checks both the answer and what is left on disk. Most
 * tests go through the fixture's upload helper and then count or inspect the session folders under
 * the user data path. The last test dispatches its requests itself on one io_context, so that it
 * can hold two bodies half sent while a third upload finishes.
 */
#include "app/routes/import_routes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/testing/action_test_support.hpp"
#include "app/http/route_test_support.hpp"
#include "open_orders/garment_photos.hpp"

namespace velmora::app {
namespace {

using testing::Answer;
namespace fs = std::filesystem;

class ImportRoutesTest : public testing::ActionFixture {
 protected:
  // The base set-up comes first, because the defaults are seeded into the shop it prepares.
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }

  // `query` carries its own question mark, so a case can send no query at all. `owner` selects the
  // route and has to match the name given to sessions().
  Answer upload(const std::string& query, std::string bytes, const std::string& owner = "items") {
    return call(http::verb::post, "/api/" + owner + "/import/raw-preview" + query, signed_in(), std::move(bytes));
  }

  std::size_t sessions(const std::string& owner = "items") const {
    auto dir = user_data() / (owner + "-import-drafts");
    // A drafts folder that was never created counts as zero, so refusals before and after session
    // creation are checked alike.
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
};

TEST_F(ImportRoutesTest, ThousandAndOneLinesStageIntoANewSession) {
  // Starts with a UTF-8 byte order mark, which must not end up in the first cell; the "nombre"
  // check below would fail if it did.
  std::string csv = "\xEF\xBB\xBFnombre;precio;iva\n";
  for (int i = 1; i <= 1000; ++i) csv += "Camisa " + std::to_string(i) + ";12,50;21\n";
  for (const std::string owner : {"items", "clients"}) {
    auto a = upload("?file_name=lista.csv", csv, owner);
    ASSERT_EQ(a.status, 200u) << a.text;
    const auto& data = a.json.at("data");
    // The heading counts as a row: 1 + 1000 = 1001. The preview itself stops at 500 rows.
    EXPECT_EQ(data.at("total_rows").as_int64(), 1001);
    EXPECT_EQ(data.at("rows").as_array().size(), 500u);
    EXPECT_EQ(data.at("rows").at(0).at("raw_values").at(0).as_string(), "nombre");
    std::string id(data.at("import_session_id").as_string());
    auto dir = user_data() / (owner + "-import-drafts") / id;
    EXPECT_TRUE(fs::exists(dir / "session.sqlite"));
    // The uploaded copy is gone once its rows are staged.
    EXPECT_FALSE(fs::exists(dir / "original.bin"));
    // Compared against all permission bits, so any access for group or others fails the test.
    EXPECT_EQ((fs::status(dir / "session.sqlite").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(ImportRoutesTest, AnUploadOverTheWriteSizeIsStagedWhole) {
  // Over 2 MiB: original.bin is written in more than one piece.
  std::string csv = "nombre;precio;iva\n";
  // Starts at 1 for the heading, so it equals the expected row count when the loop ends.
  int lines = 1;
  // 5 << 19 is 2,621,440 bytes, or 2.5 MiB.
  while (csv.size() < (5u << 19)) {
    csv += "Camisa de manga larga " + std::to_string(lines) + ";12,50;21\n";
    ++lines;
  }
  auto a = upload("?file_name=lista.csv", csv);
  ASSERT_EQ(a.status, 200u) << a.text.substr(0, 300);
  EXPECT_EQ(a.json.at("data").at("total_rows").as_int64(), lines);
  // Index 499 is the last row of the preview. The heading takes index 0, so each index equals the
  // number in its line.
  EXPECT_EQ(a.json.at("data").at("rows").at(499).at("raw_values").at(0).as_string(), "Camisa de manga larga 499");
}

TEST_F(ImportRoutesTest, RefusalsLeaveNoSession) {
  // Twenty good rows of three columns put the four-column row at number 21, as rows are counted
  // from 1.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "a,b,c\n";
  struct Case {
    std::string query;
    std::string bytes;
    std::string message;
  };
  // The cases fail at different stages: the query, the file name, the empty body and the parsing.
  // The cell of 32,769 bytes is one over 32 KiB. The byte order mark is a separate literal because
  // the following "a" would otherwise be read as part of its hex escape.
  const Case cases[] = {
      {"?file_name=lista.txt", "a,b\n", "import file type is unsupported"},
      {"?file_name=.csv", "a,b\n", "import file type is unsupported"},
      {"?file_name=a.csv%20", "a,b\n", "import file type is unsupported"},
      {"?file_name=a.csv", "", "import file is empty"},
      {"?file_name=a.csv", twenty + "a,b,c,d\n", "import row 21 has 4 columns; expected 3"},
      {"?file_name=a.csv", "\xEF\xBB\xBF" "a;b\nCaf\xE9;1\n", "import file UTF-8 BOM is followed by invalid UTF-8"},
      {"?file_name=a.csv", "a\nb\n", "unable to determine import column delimiter"},
      {"?file_name=a.xlsx", "not a workbook", "Cannot detect file format"},
      {"?file_name=a.csv", "a;b\nc;" + std::string(32769, 'x') + "\n", "import row 2 column 2 holds more than 32 KiB"},
      {"", "a,b\n", "请求参数无效"},
      {"?file_name=a.csv&x=1", "a,b\n", "请求参数无效"},
  };
  for (const auto& c : cases) {
    auto a = upload(c.query, c.bytes);
    EXPECT_EQ(a.status, 400u) << c.query << " " << a.text;
    EXPECT_EQ(a.code(), "INVALID_INPUT") << c.query;
    EXPECT_EQ(a.message(), c.message) << c.query;
  }
  // Counted once after all the cases, including those refused after their session had been
  // created.
  EXPECT_EQ(sessions(), 0u);
}

TEST_F(ImportRoutesTest, AnUploadKeepsThePhotosFreeSpaceFloor) {
  const std::string setting(open_orders::kGarmentPhotoFreeSpaceSetting);
  ::setenv(setting.c_str(), "1152921504606846976", 1);  // more than any disk holds
  auto refused = upload("?file_name=lista.csv", "a;b\nc;d\n");
  ::unsetenv(setting.c_str());
  // Checked after the variable is unset, so a failing check cannot leave the setting in place for
  // other tests.
  EXPECT_EQ(refused.status, 400u) << refused.text;
  EXPECT_EQ(refused.code(), "INVALID_INPUT");
  EXPECT_EQ(refused.message(), "not enough free disk space");
  EXPECT_EQ(sessions(), 0u);
  // The same upload now passes in the same process, because the floor is asked for again on each
  // upload.
  auto staged = upload("?file_name=lista.csv", "a;b\nc;d\n");
  EXPECT_EQ(staged.status, 200u) << staged.text;
  EXPECT_EQ(sessions(), 1u);
}

TEST_F(ImportRoutesTest, ASessionTheFileSystemCannotHoldAnswersWithoutItsText) {
  // A plain file takes the place of the drafts folder, so no session directory can be created
  // below it.
  fs::create_directories(user_data());
  { std::ofstream blocker(user_data() / "items-import-drafts"); }
  auto refused = upload("?file_name=lista.csv", "a;b\nc;d\n");
  EXPECT_EQ(refused.status, 500u) << refused.text;
  EXPECT_EQ(refused.code(), "DB_RUNTIME_UNAVAILABLE");
  // The expected message is built from an empty text, which shows that the file system's own words
  // do not reach the client.
  EXPECT_EQ(refused.message(), db_unavailable("").message);
  // The failed creation must leave alone what it found there.
  EXPECT_TRUE(fs::is_regular_file(user_data() / "items-import-drafts"));
}

TEST_F(ImportRoutesTest, TheRouteStreamsItsBodyWithinTheLimit) {
  const Route* route = match_route(router, http::verb::post, "/api/items/import/raw-preview").route;
  ASSERT_NE(route, nullptr);
  EXPECT_TRUE(route->streams_body);
  EXPECT_EQ(route->body_limit, kImportUploadLimitBytes);
  EXPECT_EQ(route->body_too_large->message, "import file exceeds 512 MiB");
}

using BodyStream = std::function<net::awaitable<BodyRead>(std::uint64_t, const BodyChunkSink&)>;

// One upload dispatched on the caller's io_context: its body streamed by
// `body` when given, else taken whole from `bytes`.
net::awaitable<void> dispatch_upload(const Router& router, std::shared_ptr<AppState> state, testing::Headers headers,
                                     std::string bytes, BodyStream body, Answer& out) {
  HttpRequest http{http::verb::post, "/api/items/import/raw-preview?file_name=lista.csv", 11};
  for (const auto& [name, value] : headers) http.set(name, value);
  http.body() = std::move(bytes);
  http.prepare_payload();
  std::string_view target(http.target());
  auto q = target.find('?');
  // The path and query are views into `http`, which stays in this coroutine's frame until dispatch
  // has answered.
  RouteRequest route{http, target.substr(0, q), target.substr(q + 1), {}, std::move(state), {}, std::move(body)};
  Reply reply = co_await dispatch(router, route);
  out.status = reply.message.result_int();
  out.text = reply.message.body();
  boost::system::error_code ec;
  // With an error code, an answer that is not JSON leaves `json` null and does not throw, so the
  // status checks can still print the text.
  out.json = boost::json::parse(out.text, ec);
}

// Two uploads whose bodies stop after their first piece, and a small one
// sent once both are arriving: the small one is staged and answered while
// the others still wait for their bytes, which then complete too.
TEST_F(ImportRoutesTest, ASmallUploadIsAnsweredWhileTwoOthersAreStillArriving) {
  net::io_context io;
  // The stopped bodies go on when the small one is answered, or at this time.
  net::steady_timer go_on(io, std::chrono::seconds(5));
  // Counts the bodies paused between their two pieces. It needs no lock, as the coroutines run on
  // the one thread in io.run().
  int arriving = 0;
  bool answered_beside = false;
  Answer slow[2];
  Answer small;
  auto small_upload = [&]() -> net::awaitable<void> {
    co_await dispatch_upload(router, state, signed_in(), "a;b\nc;d\n", nullptr, small);
    // Read before the timer is cancelled, while both slow bodies are still paused.
    answered_beside = arriving == 2;
    go_on.cancel();
  };
  const BodyStream trickle = [&](std::uint64_t, const BodyChunkSink& sink) -> net::awaitable<BodyRead> {
    co_await sink("nombre;precio\n");
    // The second body to pause starts the small upload, so that one cannot begin too early.
    if (++arriving == 2) net::co_spawn(io, small_upload, net::detached);
    boost::system::error_code ec;
    // The cancel arrives as an error code and not as an exception, so the body carries on with its
    // second piece.
    co_await go_on.async_wait(net::redirect_error(net::use_awaitable, ec));
    --arriving;
    co_await sink("Camisa;12,50\n");
    co_return BodyRead::Read;
  };
  for (auto& answer : slow) net::co_spawn(io, dispatch_upload(router, state, signed_in(), {}, trickle, answer), net::detached);
  io.run();
  EXPECT_TRUE(answered_beside);
  EXPECT_EQ(small.status, 200u) << small.text;
  for (const auto& answer : slow) {
    ASSERT_EQ(answer.status, 200u) << answer.text;
    // The heading and one line arrived as separate pieces, so two rows show that both were kept in
    // order.
    EXPECT_EQ(answer.json.at("data").at("total_rows").as_int64(), 2) << answer.text;
  }
  // Each of the three uploads has a session of its own.
  EXPECT_EQ(sessions(), 3u);
}

}  // namespace
}  // namespace velmora::app
