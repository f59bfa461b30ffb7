/*
 * Checks the version rule, the reply version and the key clean-up on plain values, then the
 * location read against a real database in a temporary folder. The last test writes its rows
 * through a writer connection, opens the gates on the same folder, and drives the coroutine on a
 * local io_context until it has finished.
 */
#include <gtest/gtest.h>

#include "settings/bootstrap_config.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>

#include "database/db_connection.hpp"
#include "database/db_test_support.hpp"
#include "settings/settings_test_support.hpp"
#include "settings/shop_init.hpp"

namespace velmora::settings {
namespace {

TEST(BootstrapConfig, ClientVersionRule) {
  for (std::string_view good : {"1.2.3", "0.0.0", "18446744073709551615.0.0", "10.20.30"}) {
    EXPECT_TRUE(is_numeric_version_text(good)) << good;
  }
  // The tab in "1.2.\t3" passes the character check and fails in the number parser; \x7f is
  // stopped by the character check. The 20-digit value is one above the 64-bit maximum.
  for (std::string_view bad : {"01.2.3", "1.2", "1.2.3.4", "1..3", "1.2.3-beta", "v1.2.3", " 1.2.3", "1.2.3 ",
                               "18446744073709551616.0.0", "", "1.2.\t3", "1.2.3\x7f"}) {
    EXPECT_FALSE(is_numeric_version_text(bad)) << bad;
  }
  EXPECT_EQ(*bootstrap_reply_version(std::nullopt, "2.0.0"), "1.6.125");
  EXPECT_EQ(*bootstrap_reply_version("9.9.9", "2.0.0"), "2.0.0");
  auto refused = bootstrap_reply_version("1.2", "2.0.0");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "INVALID_INPUT");
  EXPECT_EQ(refused.error().message, kClientVersionFormatMessage);
}

TEST(BootstrapConfig, ApiKeyIsTrimmedAndUpperCased) {
  BootstrapConfigQuery query;
  query.api_key.value = "  b12345678_abc ";
  EXPECT_EQ(*normalize_bootstrap_api_key(query), "B12345678_ABC");
  // An absent value and one of blanks alone must end in the same refusal.
  for (auto given : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    query.api_key.value = given;
    auto refused = normalize_bootstrap_api_key(query);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "api_key is required");
  }
}

TEST(BootstrapConfig, LocationNamesIncludeInactiveOnes) {
  db::testing::TempDir dir;
  auto input = prepare_init_input(testing::minimal_init_body(), 4);
  ASSERT_TRUE(input.ok()) << input.error();
  // The terminal id comes from preparing the folder, and the host context below must carry the
  // same one.
  input->terminal_id = *prepare_user_data_folder(dir.path, input->tax_id);
  {
    auto writer = db::open_writer_connection(dir.path);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(testing::initialise_shop_entry(writer->connection, *input).ok());
    // Norte is inactive and must be listed; Ajena is active but belongs to another tax id and must
    // not be.
    ASSERT_TRUE(writer->connection
                    .exec("INSERT INTO store_locations (tax_id, store_type, location_name, is_active) VALUES "
                          "('B12345678', 'laundry', 'Norte', 0), ('A00000000', 'laundry', 'Ajena', 1);")
                    .ok());
  }
  auto gates = db::create_database_gates(dir.path, std::make_shared<db::RealtimeRegistry>());
  db::TerminalContext host{"B12345678", "laundry", "Centro", input->terminal_id};
  // Stays empty if the coroutine never assigns it, which the assertion after the run detects.
  std::optional<Result<std::vector<std::string>>> names;
  boost::asio::io_context io;
  // The closure is named because the coroutine reaches its captures through it, so it must live
  // until io.run() returns.
  auto run = [&]() -> boost::asio::awaitable<void> { names = co_await read_store_location_names(gates, host); };
  boost::asio::co_spawn(io, run, boost::asio::detached);
  io.run();
  ASSERT_TRUE(db::close_database_access_and_wait(gates).ok());
  ASSERT_TRUE(names && names->ok());
  auto list = **names;
  // The read promises no order, so the names are sorted before comparing.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"Centro", "Norte"}));
}

}  // namespace
}  // namespace velmora::settings
