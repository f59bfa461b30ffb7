// The credential store over the desktop's secret service (libsecret): one
// item per entry and data folder, found by the attributes service, username
// and folder_id, the id the folder carries (folder_identity.hpp), so the
// folder keeps its items wherever it moves. A folder that cannot hold an id
// keys them by its path (data_folder), as shells did before the id. Items
// stored before are the folder's they name: those keyed by its path are
// taken over by the folder at that path at the store's first use; those
// without either attribute by the folder named as their owner, the first
// time it reads them.
//
// Each call runs as secret_calls.hpp says: told to the wait notice while it
// waits for the keyring's dialog, ended by end_waits().
#include <libsecret/secret.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "desktop/platform/credentials.hpp"
#include "desktop/platform/folder_identity.hpp"
#include "desktop/platform/kept_keyring.hpp"
#include "desktop/platform/secret_calls.hpp"

namespace velmora::desktop::platform {

namespace {

constexpr const char* kFolderIdAttribute = "folder_id";
constexpr const char* kFolderPathAttribute = "data_folder";

const SecretSchema* schema() {
  static const SecretSchema s = {"com.velmora.pos.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {kFolderPathAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {kFolderIdAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_error(GError* e) {
  std::string text = e && e->message ? e->message : "secret service failure";
  if (e) g_error_free(e);
  return text;
}

// The attributes of one entry of service velmora-pos; a pair with an empty
// name is left out.
using Attribute = std::pair<const char*, std::string>;
GHashTable* attributes(std::string_view entry, std::initializer_list<Attribute> more = {}) {
  GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(a, g_strdup("service"), g_strdup(kCredentialService.data()));
  if (!entry.empty()) g_hash_table_insert(a, g_strdup("username"), g_strndup(entry.data(), entry.size()));
  for (const auto& [name, value] : more)
    if (name) g_hash_table_insert(a, g_strdup(name), g_strdup(value.c_str()));
  return a;
}

std::string attribute_of(SecretItem* item, const char* name) {
  GHashTable* a = secret_item_get_attributes(item);
  auto* v = static_cast<const char*>(g_hash_table_lookup(a, name));
  std::string out = v ? v : "";
  g_hash_table_unref(a);
  return out;
}

bool has_attribute(SecretItem* item, const char* name) {
  GHashTable* a = secret_item_get_attributes(item);
  bool has = g_hash_table_contains(a, name);
  g_hash_table_unref(a);
  return has;
}

std::optional<std::string> secret_text(SecretItem* item) {
  std::optional<std::string> text;
  if (SecretValue* v = secret_item_get_secret(item)) {
    if (const gchar* t = secret_value_get_text(v)) text = std::string(t);
    secret_value_unref(v);
  }
  return text;
}

class SecretStore final : public CredentialStore {
 public:
  SecretStore(std::string data_folder, bool takes_unkeyed)
      : folder_(std::move(data_folder)), takes_unkeyed_(takes_unkeyed) {}

  TextResult<std::optional<std::string>> read(std::string_view entry) override {
    VELMORA_TRY(check_entry_name(entry));
    const Attribute key = folder_key();
    if (auto text = lookup(attributes(entry, {key}))) return text;
    if (!takes_unkeyed_) return std::optional<std::string>();
    if (held_.load()) return peek_unkeyed(entry);
    return take_over_unkeyed(entry, key);
  }

  TextResult<void> write(std::string_view entry, std::string_view text) override {
    VELMORA_TRY(check_entry_name(entry));
    VELMORA_TRY(check_credential_text(text));
    return store(entry, folder_key(), text);
  }

  TextResult<void> remove(std::string_view entry) override {
    VELMORA_TRY(check_entry_name(entry));
    auto found = clear(attributes(entry, {folder_key()}));
    if (!found.ok()) return Failure{std::move(found).error()};
    // The folder that takes over unkeyed items also drops one not yet
    // taken, so it does not come back at the next read.
    bool dropped = takes_unkeyed_ && delete_items(unkeyed_items(entry));
    if (!found.value() && !dropped) return Failure{std::string("No matching entry found in secure storage")};
    return {};
  }

  void set_wait_notice(KeyringWaitNotice notice) override { calls_.set_notice(std::move(notice)); }
  void end_waits() override { calls_.end(); }
  void hold_folder(bool held) override { held_.store(held); }
  TextResult<void> ready_for_writes() override { return calls_.ensure_default_collection(); }

 private:
  // The attribute that keys this folder's items: its id, made at the first
  // use (which takes over the items keyed by its path), else its path.
  // While held, only an id the folder already carries.
  Attribute folder_key() {
    std::lock_guard lock(key_mutex_);
    if (!id_.empty()) return {kFolderIdAttribute, id_};
    if (held_.load()) {
      const std::string carried = read_folder_id(folder_);
      if (carried.empty()) return {kFolderPathAttribute, folder_};
      return {kFolderIdAttribute, carried};
    }
    // The folder's keyring, when its session staged one, lands with its id
    // (the shell keeps it as the folder comes into service, and logs a failure).
    (void)keep_staged_keyring();
    auto id = folder_id(folder_);
    if (!id.ok()) return {kFolderPathAttribute, folder_};
    id_ = id.value();
    take_over_path_keyed();
    return {kFolderIdAttribute, id_};
  }

  std::optional<std::string> lookup(GHashTable* attrs) {
    GAsyncResult* r = calls_.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer p) {
      secret_password_lookupv(schema(), attrs, c, cb, p);
    });
    g_hash_table_unref(attrs);
    if (!r) return std::nullopt;
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_finish(r, &err);
    g_object_unref(r);
    if (err) g_error_free(err);
    if (!pw) return std::nullopt;
    std::string out(pw);
    secret_password_free(pw);
    return out;
  }

  TextResult<void> store(std::string_view entry, const Attribute& key, std::string_view text) {
    VELMORA_TRY(calls_.ensure_default_collection());
    const std::string label = std::string(entry) + "." + std::string(kCredentialService);
    const std::string value(text);
    GHashTable* attrs = attributes(entry, {key});
    GAsyncResult* r = calls_.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer p) {
      secret_password_storev(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, cb, p);
    });
    g_hash_table_unref(attrs);
    if (!r) return Failure{std::string("the secret service was left at the shell's exit")};
    GError* err = nullptr;
    gboolean ok = secret_password_store_finish(r, &err);
    g_object_unref(r);
    if (!ok || err) return Failure{take_error(err)};
    return {};
  }

  // Whether an item was there.
  TextResult<bool> clear(GHashTable* attrs) {
    GAsyncResult* r = calls_.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer p) {
      secret_password_clearv(schema(), attrs, c, cb, p);
    });
    g_hash_table_unref(attrs);
    if (!r) return Failure{std::string("the secret service was left at the shell's exit")};
    GError* err = nullptr;
    gboolean found = secret_password_clear_finish(r, &err);
    g_object_unref(r);
    if (err) return Failure{take_error(err)};
    return found != FALSE;
  }

  // The items that match, secrets loaded; the caller frees the list.
  GList* search(GHashTable* attrs) {
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GAsyncResult* r = calls_.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer p) {
      secret_service_search(nullptr, schema(), attrs, flags, c, cb, p);
    });
    g_hash_table_unref(attrs);
    if (!r) return nullptr;
    GError* err = nullptr;
    GList* items = secret_service_search_finish(nullptr, r, &err);
    g_object_unref(r);
    if (err) g_error_free(err);
    return items;
  }

  bool delete_item(SecretItem* item) {
    GAsyncResult* r = calls_.run(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer p) { secret_item_delete(item, c, cb, p); });
    if (!r) return false;
    GError* err = nullptr;
    gboolean ok = secret_item_delete_finish(item, r, &err);
    g_object_unref(r);
    if (err) g_error_free(err);
    return ok != FALSE;
  }

  // Deletes and frees the items; true when there was one.
  bool delete_items(GList* items) {
    for (GList* l = items; l; l = l->next) (void)delete_item(static_cast<SecretItem*>(l->data));
    g_list_free_full(items, g_object_unref);
    return items != nullptr;
  }

  // The entry's items with neither the folder's id nor its path.
  GList* unkeyed_items(std::string_view entry) {
    GList* out = nullptr;
    for (GList* l = search(attributes(entry)); l; l = g_list_delete_link(l, l)) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (has_attribute(item, kFolderIdAttribute) || has_attribute(item, kFolderPathAttribute)) {
        g_object_unref(item);
      } else {
        out = g_list_prepend(out, item);
      }
    }
    return out;
  }

  // An unkeyed item's text, left where it is.
  std::optional<std::string> peek_unkeyed(std::string_view entry) {
    GList* items = unkeyed_items(entry);
    std::optional<std::string> text;
    for (GList* l = items; l && !text; l = l->next) text = secret_text(static_cast<SecretItem*>(l->data));
    g_list_free_full(items, g_object_unref);
    return text;
  }

  // An unkeyed item of the entry becomes this folder's: written with the
  // folder's key first, then the unkeyed one deleted, so no reader sees
  // neither.
  TextResult<std::optional<std::string>> take_over_unkeyed(std::string_view entry, const Attribute& key) {
    GList* items = unkeyed_items(entry);
    std::optional<std::string> text;
    for (GList* l = items; l && !text; l = l->next) text = secret_text(static_cast<SecretItem*>(l->data));
    if (!text || !store(entry, key, *text).ok()) {
      // Kept unkeyed when it cannot be written for the folder: read again next time.
      g_list_free_full(items, g_object_unref);
      return text;
    }
    (void)delete_items(items);
    return text;
  }

  // The items stored under this folder's path become its id's, the same
  // way; one the id already holds is newer and stays.
  void take_over_path_keyed() {
    const Attribute id{kFolderIdAttribute, id_};
    for (GList* l = search(attributes("", {{kFolderPathAttribute, folder_}})); l; l = g_list_delete_link(l, l)) {
      auto* item = static_cast<SecretItem*>(l->data);
      const std::string entry = attribute_of(item, "username");
      auto text = secret_text(item);
      bool taken = !entry.empty() && text && !has_attribute(item, kFolderIdAttribute);
      if (taken && !lookup(attributes(entry, {id}))) taken = store(entry, id, *text).ok();
      if (taken) (void)delete_item(item);
      g_object_unref(item);
    }
  }

  std::string folder_;
  bool takes_unkeyed_;
  SecretCalls calls_;
  std::mutex key_mutex_;
  std::string id_;
  std::atomic<bool> held_{false};
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store(std::string data_folder, bool takes_unkeyed) {
  return std::make_unique<SecretStore>(std::move(data_folder), takes_unkeyed);
}

}  // namespace velmora::desktop::platform
