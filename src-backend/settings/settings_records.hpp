/*
 * Holds the plain structs that the settings operations take and answer, each followed by a macro
 * line that lists its fields for JSON. A field added to a struct therefore has to be added to that
 * list too. Omittable marks request fields that may be left out, while std::optional marks reply
 * values that may be empty. The tests fill the request structs by position, so changing the order
 * of fields can silently change what such a call means.
 */
#pragma once

// Request and reply records of the location, terminal, print-target and
// terminal activation operations.

#include <optional>
#include <string>

#include "tables/rows/store_locations.hpp"
#include "tables/rows/terminals.hpp"
#include "base/json_codec.hpp"
#include "preferences/enumerations.hpp"

namespace velmora::settings {

using json::Omittable;

struct LocationOutput {
  std::string location_name;
  bool is_active = true;
  std::string created_at;
  std::string updated_at;
};
VELMORA_JSON_RECORD(LocationOutput, (), (location_name, is_active, created_at, updated_at))

struct LocationsListInput {
  // locations_list treats an absent value as false.
  Omittable<bool> active_only;
};
VELMORA_JSON_RECORD_NAMED(LocationsListInput, "Input", "LocationsListInput", (), (active_only))

struct LocationsCreateInput {
  // Trimmed before it is stored or compared. Blank names, names over 120 characters and control
  // characters are refused.
  std::string location_name;
  // A location created without it starts active.
  Omittable<bool> is_active;
};
VELMORA_JSON_RECORD_NAMED(LocationsCreateInput, "Input", "LocationsCreateInput", (), (location_name, is_active))

struct LocationsUpdateInput {
  // Selects the location to change. There is no field for a new name, so this request can't rename
  // one.
  std::string location_name;
  // False is refused for the location of the host terminal.
  bool is_active = true;
};
VELMORA_JSON_RECORD_NAMED(LocationsUpdateInput, "Input", "LocationsUpdateInput", (), (location_name, is_active))

// A terminal row as the terminal actions answer it.
struct TerminalRecord {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string terminal_name;
  // Filled in when a key has just been made, by create and unbind; list and rename leave it empty.
  std::optional<std::string> api_key;
  // Empty while no device is bound, which is also the state after an unbind.
  std::optional<std::string> device_uuid;
  // Empty for a terminal that has just been created.
  std::optional<std::string> last_online_at;
  // The host terminal can be neither unbound nor deleted.
  bool is_host = false;
  bool is_active = true;
  std::string created_at;
  std::string updated_at;
};
VELMORA_JSON_RECORD_NAMED(TerminalRecord, "terminals_Row", "terminals_Row", (),
                          (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, device_uuid,
                           last_online_at, is_host, is_active, created_at, updated_at))

struct TerminalsListInput {
  // A blank name counts as no filter; an unknown one gives an empty list.
  Omittable<std::string> location_name;
  Omittable<bool> active_only;
};
VELMORA_JSON_RECORD_NAMED(TerminalsListInput, "Input", "TerminalsListInput", (), (location_name, active_only))

struct TerminalsCreateInput {
  std::string terminal_name;
  // Must name an existing location once trimmed; otherwise the create fails with INVALID_INPUT.
  std::string location_name;
  Omittable<bool> is_active;
  // Blank counts as absent. A device can be bound to one terminal at a time, so an id already in
  // use is refused.
  Omittable<std::string> device_uuid;
};
VELMORA_JSON_RECORD_NAMED(TerminalsCreateInput, "Input", "TerminalsCreateInput", (), (terminal_name, location_name, is_active, device_uuid))

struct TerminalsUpdateInput {
  // Finds the terminal together with terminal_id. With no field for a new location, an update
  // can't move a terminal.
  std::string location_name;
  std::string terminal_id;
  std::string terminal_name;
};
VELMORA_JSON_RECORD_NAMED(TerminalsUpdateInput, "Input", "TerminalsUpdateInput", (), (location_name, terminal_id, terminal_name))

struct TerminalsUnbindInput {
  // When absent, the id alone finds the terminal; when given, it must match or the answer is
  // NOT_FOUND.
  Omittable<std::string> location_name;
  std::string terminal_id;
};
VELMORA_JSON_RECORD_NAMED(TerminalsUnbindInput, "Input", "TerminalsUnbindInput", (), (location_name, terminal_id))

struct TerminalsDeleteInput {
  // Required, unlike in the unbind request: a blank value is refused.
  std::string location_name;
  std::string terminal_id;
};
VELMORA_JSON_RECORD_NAMED(TerminalsDeleteInput, "Input", "TerminalsDeleteInput", (), (location_name, terminal_id))

struct TerminalsDeleteOutput {
  std::string location_name;
  // The id as trimmed, so it can be compared with stored ids even if the request had spaces around
  // it.
  std::string terminal_id;
};
VELMORA_JSON_RECORD(TerminalsDeleteOutput, (), (location_name, terminal_id))

struct SettingsPrintTarget {
  // Targets are listed in the order of this id, not by name.
  std::string terminal_id;
  std::string terminal_name;
};
VELMORA_JSON_RECORD(SettingsPrintTarget, (), (terminal_id, terminal_name))

// What the shop initialisation and the terminal activation answer.
struct TerminalActivationData {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string terminal_name;
  // Not optional as in TerminalRecord: activation returns the key the terminal was found by.
  std::string api_key;
  // Handed in by the code that calls the activation and returned unchanged.
  std::string app_version;
  preferences::UiLanguage language = preferences::UiLanguage::Cn;
};
VELMORA_JSON_RECORD(TerminalActivationData, (),
                    (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, app_version, language))

// What GET /api/bootstrap/config answers: the identity of the terminal that
// holds the queried API key.
struct TerminalBootstrapConfig {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string terminal_name;
  std::string api_key;
  std::string app_version;
  // Optional because the terminal may have no device bound to it.
  std::optional<std::string> device_uuid;
  preferences::UiLanguage language = preferences::UiLanguage::Cn;
};
VELMORA_JSON_RECORD(TerminalBootstrapConfig, (),
                    (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, app_version, device_uuid,
                     language))

// The configuration route's query: api_key alone is read, other names are skipped.
struct BootstrapConfigQuery {
  Omittable<std::string> api_key;
};
VELMORA_JSON_RECORD(BootstrapConfigQuery, (), (api_key))

struct TerminalActivateBody {
  // Trimmed by normalize_activation_body, which refuses a blank key or device id with the same
  // message.
  std::string api_key;
  // The first activation binds this device; later ones must send the same id until the terminal is
  // unbound.
  std::string device_uuid;
  // Stored as the terminal's "language" setting on success, for example Es as "es"; a refused
  // activation leaves the setting as it was.
  preferences::UiLanguage language = preferences::UiLanguage::Cn;
};
VELMORA_JSON_RECORD(TerminalActivateBody, (), (api_key, device_uuid, language))

struct InitBody {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_name;
  std::string device_uuid;
  std::string shop_name;
  std::string admin_account;
  std::string admin_password;
  std::string admin_password_confirm;
  preferences::UiLanguage language = preferences::UiLanguage::Cn;
  // The one field of this record declared as Omittable.
  Omittable<std::string> invitation_code;
  std::string store_region;
  std::string invoice_issuer_name;
  std::string invoice_issuer_address;
  std::string invoice_issuer_postal_code;
  std::string invoice_issuer_city;
};
VELMORA_JSON_RECORD(InitBody, (),
                    (tax_id, store_type, location_name, terminal_name, device_uuid, shop_name, admin_account,
                     admin_password, admin_password_confirm, language, invitation_code, store_region,
                     invoice_issuer_name, invoice_issuer_address, invoice_issuer_postal_code, invoice_issuer_city))

}  // namespace velmora::settings

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::settings::LocationOutput)
VELMORA_JSON_COMPILED(velmora::settings::LocationsCreateInput)
VELMORA_JSON_COMPILED(velmora::settings::LocationsListInput)
VELMORA_JSON_COMPILED(velmora::settings::LocationsUpdateInput)
VELMORA_JSON_COMPILED(velmora::settings::SettingsPrintTarget)
VELMORA_JSON_COMPILED(velmora::settings::TerminalRecord)
VELMORA_JSON_COMPILED(velmora::settings::TerminalsCreateInput)
VELMORA_JSON_COMPILED(velmora::settings::TerminalsDeleteInput)
VELMORA_JSON_COMPILED(velmora::settings::TerminalsDeleteOutput)
VELMORA_JSON_COMPILED(velmora::settings::TerminalsListInput)
VELMORA_JSON_COMPILED(velmora::settings::TerminalsUnbindInput)
VELMORA_JSON_COMPILED(velmora::settings::TerminalsUpdateInput)
