// The catalog on the running backend: an item written and read back through
// the action routes, the items workbook route and the documents export.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {
namespace json = boost::json;

constexpr unsigned short kApiPort = 41888;

Response post(const std::string& target, const json::value& body, const Headers& headers) {
  return http_request(kApiPort, http::verb::post, target, headers, json::serialize(body));
}

json::value data_of(const Response& response) {
  EXPECT_EQ(response.result_int(), 200u) << response.body();
  return json::parse(response.body()).at("data");
}

// An initialised shop at login, with the admin signed in; the caller's headers.
Headers signed_in_admin() {
  const json::object init = shop_init_body();
  auto host = data_of(http_request(kApiPort, http::verb::post, "/api/init", {}, json::serialize(init))).as_object();
  for (int i = 0; i < 3000; ++i) {
    auto state = data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/state")).as_object();
    if (state.at("phase") == "login") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Headers headers{{"X-Velmora-Client-Version", "0.1.0"},
                  {"X-Terminal-ID", json::value_to<std::string>(host.at("terminal_id"))},
                  {"X-API-Key", json::value_to<std::string>(host.at("api_key"))}};
  json::object login{{"account", "admin"}, {"password", "97531864"}};
  auto session = data_of(post("/api/auth/login", login, headers)).as_object();
  headers.emplace_back("X-Session-Token", json::value_to<std::string>(session.at("session_token")));
  return headers;
}

TEST(BackendCatalog, ItemCreatedThenOfferedAndExported) {
  RunningBackend backend;
  Headers headers = signed_in_admin();
  Headers write = headers;
  write.emplace_back("X-Operation-ID", "0123456789abcdef0123456789abcdef");
  auto item = data_of(post("/api/items/create", json::object{{"name", "  Camisa "}, {"price", "12.345"}}, write));
  EXPECT_EQ(json::serialize(item.at("price")), "\"12.35\"");
  EXPECT_EQ(json::serialize(item.at("tax_rate")), "\"21.00\"");
  EXPECT_EQ(json::serialize(item.at("display_order")), "1");

  auto catalog = data_of(post("/api/catalog/order_entry", json::object{}, headers)).as_object();
  ASSERT_EQ(catalog.at("items").as_array().size(), 1u);
  EXPECT_EQ(json::serialize(catalog.at("items").at(0).at("name")), "\"Camisa\"");

  auto sheet = http_request(kApiPort, http::verb::get, "/api/items/sheet/export", headers);
  ASSERT_EQ(sheet.result_int(), 200u) << sheet.body();
  EXPECT_EQ(sheet[http::field::content_type], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_NE(std::string(sheet[http::field::content_disposition]).find("garments.xlsx"), std::string::npos);
  EXPECT_EQ(sheet.body().rfind("PK", 0), 0u);
  Headers no_session(headers.begin(), headers.end() - 1);
  EXPECT_EQ(http_request(kApiPort, http::verb::get, "/api/items/sheet/export", no_session).result_int(), 401u);
}

TEST(BackendCatalog, DocumentsExportPreparedThenDownloadedByToken) {
  RunningBackend backend;
  Headers headers = signed_in_admin();
  json::object year{{"start_date", "2025-01-01T00:00:00+01:00"},
                    {"end_date", "2025-12-31T23:59:59+01:00"},
                    {"location_scope", "current"}};
  auto reply = post("/api/orders/documents-export", year, headers);
  ASSERT_EQ(reply.result_int(), 200u) << reply.body();
  const std::string body = reply.body();
  EXPECT_LT(body.find("\"document_count\":0"), body.find("\"download_token\""));
  EXPECT_LT(body.find("\"download_token\""), body.find("\"file_name\":\"Documentos_B12345678_20250101_20251231.zip\""));
  EXPECT_LT(body.find("\"file_name\""), body.find("\"size_bytes\""));
  auto data = json::parse(body).at("data");
  const auto token = json::value_to<std::string>(data.at("download_token"));

  // The download needs no headers.
  auto file = http_request(kApiPort, http::verb::get, "/api/orders/documents-export/" + token, {});
  ASSERT_EQ(file.result_int(), 200u) << file.body();
  EXPECT_EQ(file[http::field::content_type], "application/zip");
  EXPECT_EQ(file.body().size(), json::value_to<std::uint64_t>(data.at("size_bytes")));
  EXPECT_EQ(file.body().rfind("PK", 0), 0u);

  auto missing = http_request(kApiPort, http::verb::get, "/api/orders/documents-export/" + std::string(32, 'a'), {});
  EXPECT_EQ(missing.result_int(), 404u);
  EXPECT_NE(missing.body().find("documents export not found"), std::string::npos);

  json::object too_long{
      {"start_date", "2025-01-01T00:00:00Z"}, {"end_date", "2026-01-02T00:00:01Z"}, {"location_scope", "current"}};
  auto refused = post("/api/orders/documents-export", too_long, headers);
  EXPECT_EQ(refused.result_int(), 400u);
  EXPECT_NE(refused.body().find("EXPORT_RANGE_TOO_LARGE"), std::string::npos);
  EXPECT_NE(refused.body().find("a documents export covers at most one year"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
