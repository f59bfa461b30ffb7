/*
 * Checks how replies are built and how prepared export folders are aged out. The envelope tests
 * compare whole JSON bodies, the error tests pair each reply with the log lines it causes, and the
 * download tests cover names and content types. The export tests work on real directories under a
 * temporary folder. The log sink is shared by the whole process, so a test that replaces it has to
 * put the default back before it ends.
 */
#include "base/reply.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <random>
#include <stdexcept>

#include "base/log.hpp"

namespace velmora {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

struct TempDir {
  // The random suffix keeps test runs from meeting in one folder, and the destructor removes the
  // folder with all that a test left in it.
  fs::path path = fs::temp_directory_path() / ("velmora-reply-" + std::to_string(std::random_device{}()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Captures the log lines written while it lives.
struct CapturedLog {
  std::vector<std::string> lines;
  CapturedLog() {
    // The sink holds `this`, so the object must stay where it is until its destructor takes the
    // sink out again.
    logging::set_line_sink_for_tests([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedLog() { logging::set_line_sink_for_tests(nullptr); }
};

TEST(Envelopes, MembersSortedEverywhereArraysInOrder) {
  // The input has its keys out of order at each level, including inside an array element. Keys
  // come back sorted, while array elements keep their place because their order carries meaning.
  auto read = ok_envelope_response(bj::parse(R"({"b":1,"a":{"z":null,"y":[{"d":1,"c":2}]}})"));
  EXPECT_EQ(read.result_int(), 200);
  EXPECT_EQ(read[boost::beast::http::field::content_type], "application/json");
  EXPECT_EQ(read.body(), R"({"data":{"a":{"y":[{"c":2,"d":1}],"z":null},"b":1},"error":null})");

  // The list of operations keeps the order it was given: "orders/list" stays ahead of
  // "clients/list" although the members around it are sorted.
  auto write = write_envelope_response(bj::parse(R"({"id":7,"amount":"1.00"})"), {"orders/list", "clients/list"});
  EXPECT_EQ(write.body(),
            R"({"data":{"amount":"1.00","id":7},"error":null,"invalidated_operations":["orders/list","clients/list"]})");

  // A replay without a stored answer still succeeds in form: data is null and "already_recorded"
  // tells the two cases apart.
  EXPECT_EQ(replay_envelope_response(std::nullopt).body(),
            R"({"already_recorded":"without_answer","data":null,"error":null,"invalidated_operations":[]})");
  // The quote stays escaped, while the slash and the non-ASCII text are written as they are.
  EXPECT_EQ(replay_envelope_response(bj::parse(R"({"b":"班","a":"\"/"})")).body(),
            R"({"already_recorded":"with_answer","data":{"a":"\"/","b":"班"},"error":null,"invalidated_operations":[]})");
}

TEST(ErrorReply, BodyStatusAndOneLogEvent) {
  struct Case {
    AppError error;
    unsigned status;
    std::string body;
    std::string log_part;
  };
  // An empty `body` leaves the body unchecked, and an empty `log_part` matches any line, so the
  // last two cases check only the status, the content type and the number of lines. The long
  // refusal counts 15 bytes up to the backtick, 661 letters and a closing backtick, 677 in all;
  // its log line keeps the first kMaxPeerTextBytes of them, hence the subtraction of 15. The
  // unavailable cases show the detail going to the log while the reply carries a general message.
  const std::vector<Case> cases = {
      {new_app_error(errc::DB_RUNTIME_UNAVAILABLE, "database read gate is closed"), 500,
       R"({"data":null,"error":{"code":"DB_RUNTIME_UNAVAILABLE","message":"数据库暂时不可用，请重试"}})",
       "ERROR backend request failed status=500 code=DB_RUNTIME_UNAVAILABLE detail=database read gate is closed"},
      {new_app_error(errc::INVALID_INPUT, "page must be greater than zero"), 400,
       R"({"data":null,"error":{"code":"INVALID_INPUT","message":"page must be greater than zero"}})",
       " WARN backend request rejected status=400 code=INVALID_INPUT message=page must be greater than zero"},
      {AppError{errc::INVALID_INPUT, "", std::nullopt}, 400,
       R"({"data":null,"error":{"code":"INVALID_INPUT","message":""}})", "message="},
      {db_unavailable(""), 500,
       R"({"data":null,"error":{"code":"DB_RUNTIME_UNAVAILABLE","message":"数据库暂时不可用，请重试"}})",
       "ERROR backend request failed status=500 code=DB_RUNTIME_UNAVAILABLE detail="},
      // What a refusal repeats of the request is cut in its line, not in its reply.
      {new_app_error(errc::INVALID_INPUT, "unknown field `" + std::string(661, 'k') + "`"), 400,
       R"({"data":null,"error":{"code":"INVALID_INPUT","message":"unknown field `)" + std::string(661, 'k') + R"(`"}})",
       "code=INVALID_INPUT message=unknown field `" + std::string(logging::kMaxPeerTextBytes - 15, 'k') +
           "... (677 bytes)"},
      {unreadable_stored_field(std::string(400, 'r'), StoredField{"order 7", "notes", "garbled"}), 500, "",
       "detail=" + std::string(logging::kMaxPeerTextBytes, 'r') +
           "... (400 bytes) (order 7, field notes, text \"garbled\")"},
      {new_app_error(errc::CLIENT_VERSION_MISMATCH, "x"), 426, "", ""},
      {new_app_error(errc::DATABASE_READ_TIMEOUT, "x"), 504, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.code.code);
    // Created anew for each case, so the count below sees the lines of this error alone.
    CapturedLog log;
    HttpResponse response = app_error_into_response(c.error);
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(response[boost::beast::http::field::content_type], "application/json");
    if (!c.body.empty()) {
      EXPECT_EQ(response.body(), c.body);
    }
    // An assertion that stops the test, because the next line reads the first element.
    ASSERT_EQ(log.lines.size(), 1u);
    // Only the end is compared, since the start of a log line is not part of what is checked here.
    EXPECT_TRUE(log.lines[0].ends_with(c.log_part)) << log.lines[0];
  }
}

// An error whose cause its own line counts (a damaged page met while
// serving) is answered as any other and writes no line per request.
TEST(ErrorReply, AnErrorLoggedWhereItWasMetWritesNoLineOfItsOwn) {
  AppError error{errc::DB_RUNTIME_UNAVAILABLE, "pos.db is damaged", std::nullopt};
  error.logged_where_met = true;
  CapturedLog log;
  // Repeated so that a line written just once, on the first request, would also be noticed.
  for (int i = 0; i < 3; ++i) {
    HttpResponse response = app_error_into_response(error);
    EXPECT_EQ(response.result_int(), 500u);
    EXPECT_EQ(response.body(), R"({"data":null,"error":{"code":"DB_RUNTIME_UNAVAILABLE","message":"pos.db is damaged"}})");
  }
  EXPECT_TRUE(log.lines.empty()) << ::testing::PrintToString(log.lines);
}

TEST(ErrorReply, LinesOverTheRateAreLeftOutAndAFailingLogFailsNoReply) {
  {
    // The inner block ends the capture before the throwing sink is installed; a capture still
    // alive would clear that sink only at the end of the test.
    CapturedLog log;
    // The two kinds of error alternate, 100 of each. Every reply must keep its status even when
    // its log line is left out.
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(app_error_into_response(new_app_error(errc::CLIENT_VERSION_MISMATCH, "x")).result_int(), 426);
      EXPECT_EQ(app_error_into_response(new_app_error(errc::INVALID_INPUT, "bad")).result_int(), 400);
    }
    std::size_t failed = 0, rejected = 0;
    for (const auto& line : log.lines) {
      // The comparison adds 1 for a matching line and 0 otherwise.
      failed += line.find("backend request failed status=426") != std::string::npos;
      rejected += line.find("backend request rejected status=400") != std::string::npos;
    }
    // The bounds leave room for the exact rate: at least one line of each kind must appear, and 20
    // out of 100 is the most that may.
    EXPECT_GE(failed, 1u);
    EXPECT_LE(failed, 20u);
    EXPECT_GE(rejected, 1u);
    EXPECT_LE(rejected, 20u);
  }
  // Stands for a log that cannot be written, such as on a full disk. The exception must stay
  // inside logging and reach neither the reply nor a plain warning.
  logging::set_line_sink_for_tests([](std::string_view) { throw std::runtime_error("no space left on device"); });
  // Declared outside the macro so that the reply can still be examined after the default sink is
  // back.
  HttpResponse response;
  EXPECT_NO_THROW(response = app_error_into_response(new_app_error(errc::INVALID_INPUT, "page must be positive")));
  EXPECT_NO_THROW(logging::warn("t", "plain line"));
  logging::set_line_sink_for_tests(nullptr);
  EXPECT_EQ(response.result_int(), 400);
  EXPECT_EQ(response.body(), R"({"data":null,"error":{"code":"INVALID_INPUT","message":"page must be positive"}})");
}

TEST(FileDownload, NamesAndContentTypeCheck) {
  // The fallback name puts one underscore for each character it cannot carry, not for each byte:
  // three Chinese characters, nine bytes in UTF-8, give three underscores. The encoded name works
  // on bytes and gives nine percent groups.
  EXPECT_EQ(download_fallback_name("Informe mayo.xlsx"), "Informe_mayo.xlsx");
  EXPECT_EQ(download_encoded_name("Informe mayo.xlsx"), "Informe%20mayo.xlsx");
  EXPECT_EQ(download_fallback_name("班次表.xlsx"), "___.xlsx");
  EXPECT_EQ(download_encoded_name("班次表.xlsx"), "%E7%8F%AD%E6%AC%A1%E8%A1%A8.xlsx");
  // The tilde separates the two rules: it is kept in the encoded name but replaced in the
  // fallback, while the quote is changed in both.
  EXPECT_EQ(download_encoded_name("a~b\"c"), "a~b%22c");
  EXPECT_EQ(download_fallback_name("a~b\"c"), "a_b_c");

  auto ok = file_download_response(FileDownload{"班次表.xlsx", "application/zip", "PK"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->result_int(), 200);
  EXPECT_EQ((*ok)[boost::beast::http::field::content_type], "application/zip");
  // Both names travel in one header, the plain one for clients that do not read the encoded form.
  EXPECT_EQ((*ok)[boost::beast::http::field::content_disposition],
            "attachment; filename=\"___.xlsx\"; filename*=UTF-8''%E7%8F%AD%E6%AC%A1%E8%A1%A8.xlsx");
  EXPECT_EQ(ok->body(), "PK");

  // A tab and bytes above 0x7F are accepted in the content type; a newline, DEL and NUL are
  // refused.
  EXPECT_TRUE(build_file_download_response("a", "text/plain;\tcharset=\xC3\xA9", "").ok());
  // The length 3 is given because a string built from the literal alone would end at the NUL and
  // hold just "a".
  for (std::string bad : {std::string("text/plain\n"), std::string("a\x7F"), std::string("a\0b", 3)}) {
    auto refused = build_file_download_response("a", bad, "");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid file download content type: failed to parse header value");
  }
}

TEST(ExportPruning, AgeRulesAndMissingFolder) {
  TempDir dir;
  // A missing exports folder counts as success, and pruning must not create it.
  EXPECT_TRUE(prune_export_files(dir.path, std::chrono::seconds(0)).ok());
  EXPECT_FALSE(fs::exists(dir.path / "exports"));

  auto now = fs::file_time_type::clock::now();
  auto old_dir = dir.path / "exports" / "old";
  auto future_dir = dir.path / "exports" / "future";
  fs::create_directories(old_dir);
  fs::create_directories(future_dir);
  std::ofstream(old_dir / "f.zip") << "x";
  // Set after the file is written, because adding an entry to a directory renews its modification
  // time.
  fs::last_write_time(old_dir, now - std::chrono::seconds(1));
  fs::last_write_time(future_dir, now + std::chrono::minutes(1));

  // An hour-old limit keeps a directory modified a second ago.
  ASSERT_TRUE(prune_export_files(dir.path, kPreparedExportMaxAge).ok());
  EXPECT_TRUE(fs::exists(old_dir / "f.zip"));
  // With a limit of zero the directory one second old goes together with its file, while the one
  // dated a minute ahead stays.
  ASSERT_TRUE(prune_export_files(dir.path, std::chrono::seconds(0)).ok());
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(fs::exists(future_dir));

  // The limit itself already counts as expired: 3600 seconds is too old, 3599 is not.
  EXPECT_TRUE(prepared_file_expired(now - std::chrono::seconds(3600), kPreparedExportMaxAge, now));
  EXPECT_FALSE(prepared_file_expired(now - std::chrono::seconds(3599), kPreparedExportMaxAge, now));
  // A time in the future is not expired even at a limit of zero, so a clock set back does not
  // remove fresh exports.
  EXPECT_FALSE(prepared_file_expired(now + std::chrono::seconds(1), std::chrono::seconds(0), now));
}

TEST(ExportPruning, LinksAreRemovedNotFollowed) {
  TempDir dir;
  auto outside = dir.path / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directories(dir.path / "exports");
  // If pruning walked through this link, it would delete keep.txt outside the exports folder. Only
  // the link itself may go.
  fs::create_directory_symlink(outside, dir.path / "exports" / "link");
  ASSERT_TRUE(prune_export_files(dir.path, std::chrono::seconds(0)).ok());
  EXPECT_FALSE(fs::exists(dir.path / "exports" / "link"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(ExportPruning, PrepareCreatesFreshDirectories) {
  TempDir dir;
  auto first = prepare_export_directory(dir.path);
  auto second = prepare_export_directory(dir.path);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // Two calls in a row must not share a folder, or one export could overwrite the other.
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->id.size(), 32u);
  EXPECT_EQ(first->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The id is also the folder's name, so the path can be rebuilt from the id alone.
  EXPECT_EQ(first->path, dir.path / "exports" / first->id);
  EXPECT_TRUE(fs::is_directory(first->path));
  EXPECT_TRUE(fs::is_directory(second->path));

  // A file where the exports folder should be stops the preparation.
  TempDir blocked;
  std::ofstream(blocked.path / "exports") << "x";
  EXPECT_FALSE(prepare_export_directory(blocked.path).ok());
}

}  // namespace
}  // namespace velmora
