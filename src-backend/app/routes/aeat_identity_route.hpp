#pragma once

// POST /api/clients/aeat-identity: a client's tax id and name confirmed with
// the tax agency (worker session; nothing stored).

#include <string>
#include <vector>

#include "app/http/router.hpp"
#include "base/json_codec.hpp"

namespace velmora::app {

struct ClientAeatIdentityBody {
  std::string client_tax_id;
  std::string client_name;
};
VELMORA_JSON_RECORD(ClientAeatIdentityBody, (), (client_tax_id, client_name))

struct ClientAeatIdentityPayload {
  std::string client_tax_id;
  std::string client_name;
};
VELMORA_JSON_RECORD(ClientAeatIdentityPayload, (), (client_tax_id, client_name))

std::vector<Route> aeat_identity_routes();

}  // namespace velmora::app
