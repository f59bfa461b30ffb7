#pragma once

// The host agent's messages with the control plane: the request bodies it
// writes (members in declaration order) and the replies it reads (unknown
// members skipped, repeated ones refused).

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"

namespace velmora::app {

// Port of the API listener the tunnel forwards to.
inline constexpr std::uint16_t kLocalOriginPort = 41888;
// Database schema version the backend implements.
inline constexpr std::int64_t kHostSchemaVersion = 5;

struct HostLeaseRequest {
  std::string api_key;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::uint16_t local_origin_port = kLocalOriginPort;
};
VELMORA_JSON_RECORD(HostLeaseRequest, (), (api_key, store_type, location_name, terminal_id, local_origin_port))

struct HostHeartbeatRequest {
  std::string terminal_id;
  std::string host_auth_token;
};
VELMORA_JSON_RECORD(HostHeartbeatRequest, (), (terminal_id, host_auth_token))

struct HostSyncTerminal {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string terminal_name;
  std::optional<std::string> api_key;
  std::optional<std::string> last_accessed_at;
  bool is_host = false;
  bool is_active = false;
};
VELMORA_JSON_RECORD(HostSyncTerminal, (),
                    (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, last_accessed_at, is_host,
                     is_active))

// One table's rows; each row an object with its members in byte order of
// the column names.
struct StartupTableSnapshot {
  std::string table_name;
  std::vector<boost::json::value> rows;
};
VELMORA_JSON_RECORD(StartupTableSnapshot, (), (table_name, rows))

struct HostSyncRequest {
  std::string host_auth_token;
  std::string client_version;
  std::int64_t schema_version = kHostSchemaVersion;
  std::vector<HostSyncTerminal> terminals;
  std::vector<StartupTableSnapshot> startup_snapshots;
};
VELMORA_JSON_RECORD(HostSyncRequest, (), (host_auth_token, client_version, schema_version, terminals, startup_snapshots))

// ---- replies ---------------------------------------------------------------

// Replies are read leniently: members of other names are stepped over.
struct ControlPlaneError {
  std::string code;
  std::string message;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(ControlPlaneError, (), (code, message))

struct HostLeaseData {
  std::string terminal_id;
  std::string hostname;
  std::string target_origin;
  std::string tunnel_token;
  std::string host_auth_token;
  std::uint64_t heartbeat_interval_sec = 0;
  std::uint64_t tunnel_refresh_interval_sec = 0;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(HostLeaseData, (), (terminal_id, hostname, target_origin, tunnel_token, host_auth_token,
                                        heartbeat_interval_sec, tunnel_refresh_interval_sec))

struct HostHeartbeatData {
  std::optional<std::int64_t> latest_command_id;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(HostHeartbeatData, (), (latest_command_id))

struct HostSyncData {
  std::vector<std::string> startup_tables;
  std::string target_origin;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(HostSyncData, (), (startup_tables, target_origin))

// An absent `value` and null read alike: none.
struct HostCommandFilterItem {
  std::string column_name;
  std::string operator_;
  std::optional<boost::json::value> value;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(HostCommandFilterItem, (), (column_name, operator_, value))

struct HostCommandPatchItem {
  std::string column_name;
  std::optional<boost::json::value> value;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(HostCommandPatchItem, (), (column_name, value))

struct HostCommandData {
  std::int64_t command_id = 0;
  std::string table_name;
  std::vector<HostCommandFilterItem> where_clauses;
  std::vector<HostCommandPatchItem> patch_values;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(HostCommandData, (), (command_id, table_name, where_clauses, patch_values))

// Every reply: the payload of the request made and the service's error;
// either, both or neither may be there.
template <class Data>
struct ControlPlaneEnvelope {
  std::optional<Data> data;
  std::optional<ControlPlaneError> error;
  BOOST_DESCRIBE_CLASS(ControlPlaneEnvelope, (), (data, error), (), ())
  friend json::RecordInfo velmora_json_record_info(const ControlPlaneEnvelope*) {
    return {"ControlPlaneEnvelope", "ControlPlaneEnvelope"};
  }
  static constexpr bool json_ignore_extra_members = true;
};

// A request body as sent: compact, members in declaration order.
template <class Body>
std::string write_control_plane_body(const Body& body) {
  return json::write_ordered(json::encode(body));
}

// A reply body read whole (only blanks may follow the object).
template <class Data>
TextResult<ControlPlaneEnvelope<Data>> read_control_plane_envelope(std::string_view body) {
  return json::decode_text<ControlPlaneEnvelope<Data>>(body);
}

}  // namespace velmora::app
