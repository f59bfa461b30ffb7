// The credential store over the desktop's secret service (libsecret): one
// item per entry and data folder, found by the attributes service, username
// and data_folder. Items stored before the folder was an attribute (no
// data_folder) are taken over by one folder, the first time it reads them.
#include <libsecret/secret.h>

#include "desktop/platform/credentials.hpp"

namespace velmora::desktop::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.velmora.pos.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"data_folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_error(GError* e) {
  std::string text = e && e->message ? e->message : "secret service failure";
  if (e) g_error_free(e);
  return text;
}

class SecretStore final : public CredentialStore {
 public:
  SecretStore(std::string data_folder, bool takes_unkeyed)
      : folder_(std::move(data_folder)), takes_unkeyed_(takes_unkeyed) {}

  TextResult<std::optional<std::string>> read(std::string_view entry) override {
    VELMORA_TRY(check_entry_name(entry));
    std::string name(entry);
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", kCredentialService.data(), "username",
                                            name.c_str(), "data_folder", folder_.c_str(), nullptr);
    if (err) g_error_free(err);
    if (pw) {
      std::string out(pw);
      secret_password_free(pw);
      return std::optional<std::string>(std::move(out));
    }
    if (!takes_unkeyed_) return std::optional<std::string>();
    return take_over_unkeyed(name);
  }

  TextResult<void> write(std::string_view entry, std::string_view text) override {
    VELMORA_TRY(check_entry_name(entry));
    VELMORA_TRY(check_credential_text(text));
    std::string name(entry), value(text);
    return store(name, value);
  }

  TextResult<void> remove(std::string_view entry) override {
    VELMORA_TRY(check_entry_name(entry));
    std::string name(entry);
    GError* err = nullptr;
    gboolean found = secret_password_clear_sync(schema(), nullptr, &err, "service", kCredentialService.data(),
                                                "username", name.c_str(), "data_folder", folder_.c_str(), nullptr);
    if (err) return Failure{take_error(err)};
    // The folder that takes over unkeyed items also drops one not yet taken.
    if (!found && takes_unkeyed_) found = delete_unkeyed(name);
    if (!found) return Failure{std::string("No matching entry found in secure storage")};
    return {};
  }

 private:
  TextResult<void> store(const std::string& name, const std::string& value) {
    std::string label = name + "." + std::string(kCredentialService);
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                             &err, "service", kCredentialService.data(), "username", name.c_str(),
                                             "data_folder", folder_.c_str(), nullptr);
    if (!ok || err) return Failure{take_error(err)};
    return {};
  }

  // The items of the entry without a data_folder attribute, secrets loaded.
  static GList* unkeyed_items(const std::string& name) {
    GHashTable* attrs = secret_attributes_build(schema(), "service", kCredentialService.data(), "username",
                                                name.c_str(), nullptr);
    GError* err = nullptr;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(nullptr, schema(), attrs, flags, nullptr, &err);
    g_hash_table_unref(attrs);
    if (err) g_error_free(err);
    GList* out = nullptr;
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      GHashTable* a = secret_item_get_attributes(item);
      bool keyed = g_hash_table_contains(a, "data_folder");
      g_hash_table_unref(a);
      if (keyed) {
        g_object_unref(item);
      } else {
        out = g_list_prepend(out, item);
      }
    }
    g_list_free(items);
    return out;
  }

  // Deletes the entry's unkeyed items; true when there was one.
  static bool delete_unkeyed(const std::string& name) {
    GList* items = unkeyed_items(name);
    bool any = items != nullptr;
    for (GList* l = items; l; l = l->next) {
      GError* err = nullptr;
      secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &err);
      if (err) g_error_free(err);
    }
    g_list_free_full(items, g_object_unref);
    return any;
  }

  // An unkeyed item of the entry becomes this folder's: written with the
  // folder first, then the unkeyed one deleted, so no reader sees neither.
  TextResult<std::optional<std::string>> take_over_unkeyed(const std::string& name) {
    std::optional<std::string> text;
    {
      GList* items = unkeyed_items(name);
      for (GList* l = items; l && !text; l = l->next) {
        if (SecretValue* v = secret_item_get_secret(static_cast<SecretItem*>(l->data))) {
          if (const gchar* t = secret_value_get_text(v)) text = std::string(t);
          secret_value_unref(v);
        }
      }
      g_list_free_full(items, g_object_unref);
    }
    if (!text) return std::optional<std::string>();
    // Kept unkeyed when it cannot be written for the folder: read again next time.
    if (!store(name, *text).ok()) return text;
    (void)delete_unkeyed(name);
    return text;
  }

  std::string folder_;
  bool takes_unkeyed_;
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store(std::string data_folder, bool takes_unkeyed) {
  return std::make_unique<SecretStore>(std::move(data_folder), takes_unkeyed);
}

}  // namespace velmora::desktop::platform
