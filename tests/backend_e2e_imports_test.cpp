// The item import on the running backend: an upload streamed to the
// raw-preview route, a commit job cut off by killing the backend, failed as
// interrupted at the next start and committed again, and an upload cut off
// the same way, removed at the next start.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {
namespace json = boost::json;

// The port is fixed, so the helpers below speak to whichever backend is up at that moment. After a
// restart the same calls reach the new process without being told of it.
constexpr unsigned short kApiPort = 41888;

// Takes the body as ready text, because the same helper sends CSV uploads and hand-built JSON.
Response post(const std::string& target, const std::string& body, const Headers& headers) {
  return http_request(kApiPort, http::verb::post, target, headers, body);
}

// A status other than 200 is recorded without stopping the test and gives a null value. Callers
// check is_object() before they go on; a chained as_object() or at() on the null throws, and gtest
// reports that as the test's failure.
json::value data_of(const Response& response) {
  EXPECT_EQ(response.result_int(), 200u) << response.body();
  if (response.result_int() != 200u) return {};
  return json::parse(response.body()).at("data");
}

// Waits at most 3000 tries of 10 ms, about 30 s plus the time of the requests. Running out of
// tries is no failure here; the caller goes straight on to its next request.
void wait_login() {
  for (int i = 0; i < 3000; ++i) {
    auto state = data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/state")).as_object();
    if (state.at("phase") == "login") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Needs a data folder that holds no shop yet, since it sends the init itself. The order is fixed:
// the login needs the terminal id and key from the init's reply, and the session token comes from
// the login's reply.
Headers signed_in_admin() {
  auto host = data_of(post("/api/init", json::serialize(shop_init_body()), {})).as_object();
  wait_login();
  Headers headers{{"X-Velmora-Client-Version", "0.1.0"},
                  {"X-Terminal-ID", json::value_to<std::string>(host.at("terminal_id"))},
                  {"X-API-Key", json::value_to<std::string>(host.at("api_key"))}};
  auto session = data_of(post("/api/auth/login", R"({"account":"admin","password":"97531864"})", headers)).as_object();
  headers.emplace_back("X-Session-Token", json::value_to<std::string>(session.at("session_token")));
  return headers;
}

// Allows overwriting for each field in the list. The session id is put in unescaped, so it must
// hold no quote or backslash.
std::string commit_body(const std::string& session) {
  std::string list;
  for (const char* f : {"short_code", "name", "name_cn", "name_en", "name_it", "category", "price", "tax_rate", "unit",
                        "icon"}) {
    // The first entry finds `list` empty and gets no comma; each later one brings its own in
    // front.
    list += std::string(list.empty() ? "" : ",") + R"({"field":")" + f + R"(","overwrite_existing":true})";
  }
  return R"({"import_session_id":")" + session + R"(","field_policies":[)" + list + "]}";
}

json::value job_status(const std::string& session, const std::string& job, const Headers& headers) {
  return data_of(post("/api/items_import/status",
                      R"({"import_session_id":")" + session + R"(","job_id":")" + job + R"("})", headers));
}

// The kill has to fall between the job's first progress and its end. With a small file the job
// could end between two polls, and the check for "running" would fail.
TEST(BackendImports, AJobCutOffByAKillIsInterruptedAtTheNextStartAndCommitsAgain) {
  PortsLock lock;
  TempDir dir;
  std::filesystem::create_directories(dir.path / "web");
  std::filesystem::create_directories(dir.path / "data");
  // Used for both processes: the second must get the same data folder, or it would have no cut-off
  // job to find.
  const std::string line = bootstrap_line(bootstrap_payload(dir.path / "data", dir.path / "web"));
  auto backend = std::make_unique<BackendProcess>();
  backend->write_stdin(line);
  ASSERT_TRUE(backend->wait_healthy()) << backend->read_stderr();
  Headers headers = signed_in_admin();

  std::string csv = "codigo;nombre;precio\n";
  constexpr int kRows = 20000;
  // Row i reads "Ci;Camisa i;12,50". Semicolons part the columns, which leaves the comma free as
  // the price's decimal mark, and no code comes twice, so each row can count as new.
  for (int i = 1; i <= kRows; ++i) csv += "C" + std::to_string(i) + ";Camisa " + std::to_string(i) + ";12,50\n";
  auto preview = data_of(post("/api/items/import/raw-preview?file_name=lista.csv", csv, headers));
  ASSERT_TRUE(preview.is_object());
  // The heading line is counted as a row here: 20,000 + 1 = 20,001.
  EXPECT_EQ(preview.at("total_rows").as_int64(), kRows + 1);
  const std::string session(preview.at("import_session_id").as_string());
  // start_row counts from 1, so 2 skips the heading, while column_index counts from 0. The 20,000
  // rows left are all new, as the shop has no items.
  auto staged = data_of(post("/api/items_import/preview",
                             R"({"import_session_id":")" + session +
                                 R"(","mapping":{"start_row":2,"column_bindings":[{"field":"short_code","column_index":0},)"
                                 R"({"field":"name","column_index":1},{"field":"price","column_index":2}]}})",
                             headers));
  ASSERT_TRUE(staged.is_object());
  EXPECT_EQ(staged.at("summary").at("new").as_int64(), kRows);

  auto started = data_of(post("/api/items_import/commit", commit_body(session), headers));
  ASSERT_TRUE(started.is_object());
  const std::string job(started.at("job_id").as_string());
  // Killed once the job has shown progress and before it ends.
  bool cut = false;
  for (int i = 0; i < 2000 && !cut; ++i) {
    auto status = job_status(session, job, headers);
    // A job that has already ended leaves nothing to interrupt, so the test stops here with the
    // job's last reply.
    ASSERT_EQ(status.at("status").as_string(), "running") << json::serialize(status);
    if (status.at("processed_rows").as_int64() > 0) {
      // SIGKILL cannot be caught, so the backend gets no chance to end or mark the job; the next
      // start has to find that out by itself.
      backend->send_signal(SIGKILL);
      cut = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(cut);
  // The old process must be gone before a new one takes the same port and folder.
  backend->wait_exit();
  backend.reset();

  backend = std::make_unique<BackendProcess>();
  backend->write_stdin(line);
  ASSERT_TRUE(backend->wait_healthy()) << backend->read_stderr();
  data_of(post("/api/bootstrap/start", "{}", {}));
  wait_login();
  // The headers still carry the session token from before the kill, so this also needs the session
  // to outlive the restart.
  auto interrupted = job_status(session, job, headers);
  EXPECT_EQ(interrupted.at("status").as_string(), "failed");
  EXPECT_EQ(interrupted.at("error").as_string(), "import job was interrupted");
  // Progress was above 0 before the kill and reads 0 now; together with the empty item list this
  // shows that no part of the job was kept.
  EXPECT_EQ(interrupted.at("processed_rows").as_int64(), 0);
  auto items = data_of(post("/api/items/list", "{}", headers));
  EXPECT_EQ(items.as_array().size(), 0u);

  // The same import session is committed without a new upload. The new job id shows that the
  // failed job is not taken up again.
  auto again = data_of(post("/api/items_import/commit", commit_body(session), headers));
  ASSERT_TRUE(again.is_object());
  const std::string second(again.at("job_id").as_string());
  EXPECT_NE(second, job);
  json::value done;
  // Up to 4000 polls 20 ms apart, at least 80 s. The loop ends at the first status other than
  // "running", so a failed job is reported at once.
  for (int i = 0; i < 4000; ++i) {
    done = job_status(session, second, headers);
    if (done.at("status").as_string() != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(done.at("status").as_string(), "succeeded") << json::serialize(done);
  // An item left behind by the cut job would show here as fewer created or some updated.
  EXPECT_EQ(json::serialize(done.at("result")), R"({"created":20000,"updated":0})");
  backend->close_stdin();
  backend->wait_exit();
}

// The session folders of the item uploads.
std::vector<std::filesystem::path> upload_sessions(const std::filesystem::path& data) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With the error_code overload a missing folder gives an empty list instead of an exception. The
  // order of the entries is the file system's.
  for (const auto& entry : std::filesystem::directory_iterator(data / "items-import-drafts", ec)) {
    out.push_back(entry.path());
  }
  return out;
}

TEST(BackendImports, AnUploadCutOffByAKillIsRemovedAtTheNextStart) {
  PortsLock lock;
  TempDir dir;
  const auto data = dir.path / "data";
  std::filesystem::create_directories(dir.path / "web");
  std::filesystem::create_directories(data);
  const std::string line = bootstrap_line(bootstrap_payload(data, dir.path / "web"));
  auto backend = std::make_unique<BackendProcess>();
  backend->write_stdin(line);
  ASSERT_TRUE(backend->wait_healthy()) << backend->read_stderr();
  Headers headers = signed_in_admin();
  // One upload received whole and staged: its draft keeps its day.
  auto preview = data_of(post("/api/items/import/raw-preview?file_name=lista.csv", "codigo;nombre\nC1;Camisa\n", headers));
  ASSERT_TRUE(preview.is_object());
  // The session id is the name of the draft's folder, which tells this upload from the cut one
  // below.
  const auto staged = data / "items-import-drafts" / std::string(preview.at("import_session_id").as_string());
  ASSERT_TRUE(std::filesystem::exists(staged));

  // One of 16 MiB, killed once 4 MiB are sent and at least 2 MiB are on disk.
  std::string head_lines;
  for (const auto& [name, value] : headers) head_lines += name + ": " + value + "\r\n";
  RawClient upload;
  // The head announces 16,777,216 bytes but only 4 << 20 = 4,194,304 follow, so the backend is
  // still waiting for the rest when the kill comes.
  ASSERT_TRUE(upload.send(request_head("POST /api/items/import/raw-preview?file_name=grande.csv",
                                       head_lines + "Content-Length: 16777216\r\n") +
                          std::string(4 << 20, 'x')));
  std::filesystem::path original;
  for (int i = 0; i < 1000 && original.empty(); ++i) {
    for (const auto& session : upload_sessions(data)) {
      std::error_code ec;
      const auto file = session / "original.bin";
      if (session != staged && std::filesystem::file_size(file, ec) >= (2u << 20)) original = file;
    }
    if (original.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(original.empty()) << "2 MiB of the upload never reached original.bin";
  backend->send_signal(SIGKILL);
  backend->wait_exit();
  backend.reset();
  // Both folders are still there with no process running, so the removal seen below is the work of
  // the next start.
  EXPECT_EQ(upload_sessions(data).size(), 2u);

  backend = std::make_unique<BackendProcess>();
  backend->write_stdin(line);
  ASSERT_TRUE(backend->wait_healthy()) << backend->read_stderr();
  // The cut upload is gone as soon as the backend is healthy, before any start request, and the
  // complete draft stays.
  EXPECT_EQ(upload_sessions(data), std::vector<std::filesystem::path>{staged});
  backend->close_stdin();
  backend->wait_exit();
}

}  // namespace
}  // namespace velmora::testing
