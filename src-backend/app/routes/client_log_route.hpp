#pragma once

// POST /api/client-log: the web pages report an event; the backend writes it
// to its log with the calling terminal and the pages' version.

#include <optional>
#include <string>
#include <vector>

#include "app/http/router.hpp"
#include "base/json_codec.hpp"

namespace velmora::app {

struct ClientLogBody {
  std::string event;
  std::string path;
  std::optional<std::string> detail;
};
VELMORA_JSON_RECORD(ClientLogBody, (), (event, path, detail))

// The one "client log" event of an accepted report.
void write_client_log_event(std::string_view terminal_id, std::string_view client_version, const ClientLogBody& body);

std::vector<Route> client_log_routes();

}  // namespace velmora::app
