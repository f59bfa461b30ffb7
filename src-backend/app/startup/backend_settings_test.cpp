/*
 * Holds the logged settings against the checked ones by name, so that neither list can gain a
 * setting without the other.
 */
#include "app/startup/backend_settings.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "app/http/http_server.hpp"

namespace velmora::app {
namespace {

// The start line's name of a setting: its variable without "VELMORA_", in lower case.
std::string line_name(const WholeSetting& setting) {
  // Cuts eight characters without comparing them, so a name with another prefix would show up as a
  // mismatch below.
  std::string name(setting.name.substr(std::string_view("VELMORA_").size()));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

TEST(BackendSettings, StartLineNamesEverySettingTheStartChecksAndNoOther) {
  // A multiset keeps repeats, so a name doubled on one side alone already breaks the equality.
  std::multiset<std::string> named;
  for (const auto& field :
       connection_settings_in_force(ServerLimits{}, ChannelBounds{}, logging::ConsoleLimits{}, LaterSettings{})) {
    named.insert(std::string(field.name));
  }
  std::multiset<std::string> checked;
  for (auto settings : {server_settings(), channel_settings(), logging::log_settings(), later_settings()}) {
    for (const auto& setting : settings) checked.insert(line_name(setting));
  }
  EXPECT_EQ(named, checked);
  // A name doubled on both sides passes the equality above; only this count catches it.
  EXPECT_EQ(std::set<std::string>(named.begin(), named.end()).size(), named.size()) << "a setting named twice";
}

}  // namespace
}  // namespace velmora::app
