// The credential store over the desktop's secret service (libsecret): one
// item per entry, found by the attributes service and username.
#include <libsecret/secret.h>

#include "desktop/platform/credentials.hpp"

namespace velmora::desktop::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.velmora.pos.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
  TextResult<std::optional<std::string>> read(std::string_view entry) override {
    VELMORA_TRY(check_entry_name(entry));
    std::string name(entry);
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", kCredentialService.data(), "username",
                                            name.c_str(), nullptr);
    if (err) g_error_free(err);
    if (!pw) return std::optional<std::string>();
    std::string out(pw);
    secret_password_free(pw);
    return std::optional<std::string>(std::move(out));
  }

  TextResult<void> write(std::string_view entry, std::string_view text) override {
    VELMORA_TRY(check_entry_name(entry));
    VELMORA_TRY(check_credential_text(text));
    std::string name(entry), value(text), label = name + "." + std::string(kCredentialService);
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                             &err, "service", kCredentialService.data(), "username", name.c_str(),
                                             nullptr);
    if (!ok || err) return Failure{take_error(err)};
    return {};
  }

  TextResult<void> remove(std::string_view entry) override {
    VELMORA_TRY(check_entry_name(entry));
    std::string name(entry);
    GError* err = nullptr;
    gboolean found = secret_password_clear_sync(schema(), nullptr, &err, "service", kCredentialService.data(),
                                                "username", name.c_str(), nullptr);
    if (err) return Failure{take_error(err)};
    if (!found) return Failure{std::string("No matching entry found in secure storage")};
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store() { return std::make_unique<SecretStore>(); }

}  // namespace velmora::desktop::platform
