#pragma once

// What the action bindings read of the application state, in a header
// without the state's services (and so without Asio): the print delivery,
// the user data folder and the held certificate password.

#include <filesystem>
#include <optional>
#include <string>

#include "printing/print_routing.hpp"

namespace velmora::app {

struct AppState;

// The hub the state holds, for a feature's delivery.
printing::PrintDelivery print_delivery(const AppState& app);
const std::filesystem::path& user_data_path(const AppState& app);
// A copy of the held certificate password; none when its lock cannot be taken.
std::optional<std::string> held_certificate_password(const AppState& app);

}  // namespace velmora::app
