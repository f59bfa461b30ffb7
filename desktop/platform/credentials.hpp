#pragma once

// The credential store, service "velmora-pos": the system secret service
// (libsecret, each item keyed by the id the shell's data folder carries), or with
// VELMORA_DESKTOP_CREDENTIALS set a JSON file holding one object
// entry -> text (tests and machines without a keyring).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::desktop::platform {

inline constexpr std::string_view kCredentialService = "velmora-pos";
// Longest text an entry holds, in UTF-16 units (the store's limit).
inline constexpr std::size_t kCredentialTextLimit = 1280;

// Told when calls to the store wait for the system keyring beyond a moment
// (a dialog of the keyring's own: a new keyring's password, an unlock): as
// the first such wait begins, and when none is left (answered, or ended by
// the exit). Called on the waiting call's thread. Also told, once each time,
// when the keyring's dialog could not be shown at all (no program took its
// prompt: a session bus without a display), which fails the call.
enum class KeyringWait { Begins, Ends, EndsAtExit, DialogNotShown };
using KeyringWaitNotice = std::function<void(KeyringWait)>;

struct CredentialStore {
  virtual ~CredentialStore() = default;
  // Absent for every read failure; an error only for a bad entry name.
  virtual TextResult<std::optional<std::string>> read(std::string_view entry) = 0;
  virtual TextResult<void> write(std::string_view entry, std::string_view text) = 0;
  // A missing entry is an error.
  virtual TextResult<void> remove(std::string_view entry) = 0;
  // The file store never waits.
  virtual void set_wait_notice(KeyringWaitNotice) {}
  // The exit: ends the calls that wait for the keyring at once, and every
  // later call, as failures.
  virtual void end_waits() {}
  // While held, the store leaves the data folder as it is: the folder's id
  // is not made and items stored before are read but not taken over (from
  // the backend's start until it reads the folder as a shop: a folder the
  // start refuses gets nothing new). Once released, both happen at the next
  // use, as they do when it was never held.
  virtual void hold_folder(bool) {}
  // Ready for a first write later, without writing: the system keyring's
  // default keyring made now (its dialog, if it has one, waited for here).
  virtual TextResult<void> ready_for_writes() { return {}; }
};

std::unique_ptr<CredentialStore> file_credential_store(std::string path);
// The secret service's items of one data folder (absolute): keyed by the id
// the folder carries (folder_identity.hpp), made at the first use once the
// folder is in service, which takes over the items stored under the
// folder's path before; by that path when the folder cannot hold an id (or
// has none while the store is held). With `takes_unkeyed`, an item stored
// before items were keyed by folder is this folder's too: read, it is stored
// again for the folder and the unkeyed one deleted.
std::unique_ptr<CredentialStore> secret_service_store(std::string data_folder, bool takes_unkeyed);
// The file store when VELMORA_DESKTOP_CREDENTIALS names a file, else the
// secret service's items of the shell's data folder (absolute, links
// resolved). The unkeyed items are the folder's that
// VELMORA_DESKTOP_UNKEYED_SECRETS_DIR names, by default the shell's own
// default data folder.
std::unique_ptr<CredentialStore> system_credential_store();

// Checks shared by both stores: entry name and text length.
TextResult<void> check_entry_name(std::string_view entry);
TextResult<void> check_credential_text(std::string_view text);

}  // namespace velmora::desktop::platform
