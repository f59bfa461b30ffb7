#include "desktop/platform/credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/object.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/json_codec.hpp"
#include "desktop/platform/paths.hpp"

namespace velmora::desktop::platform {

TextResult<void> check_entry_name(std::string_view entry) {
  if (entry.empty()) return Failure{std::string("credential entry name must not be empty")};
  return {};
}

TextResult<void> check_credential_text(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xc0) != 0x80) ++units;   // one per code point ...
    if ((c & 0xf8) == 0xf0) ++units;   // ... two for those beyond the BMP
  }
  if (units > kCredentialTextLimit)
    return Failure{"credential text is longer than " + std::to_string(kCredentialTextLimit) + " characters"};
  return {};
}

namespace {

class FileStore final : public CredentialStore {
 public:
  explicit FileStore(std::string path) : path_(std::move(path)) {}

  TextResult<std::optional<std::string>> read(std::string_view entry) override {
    VELMORA_TRY(check_entry_name(entry));
    std::lock_guard lock(mutex_);
    auto all = load();
    if (!all.ok()) return std::optional<std::string>();
    auto* v = all.value().if_contains(entry);
    if (!v || !v->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(v->get_string()));
  }

  TextResult<void> write(std::string_view entry, std::string_view text) override {
    VELMORA_TRY(check_entry_name(entry));
    VELMORA_TRY(check_credential_text(text));
    std::lock_guard lock(mutex_);
    auto all = load();
    boost::json::object o = all.ok() ? std::move(all).value() : boost::json::object();
    o[entry] = text;
    return save(o);
  }

  TextResult<void> remove(std::string_view entry) override {
    VELMORA_TRY(check_entry_name(entry));
    std::lock_guard lock(mutex_);
    auto all = load();
    if (!all.ok() || !all.value().contains(entry)) return Failure{std::string("No matching entry found in secure storage")};
    all.value().erase(entry);
    return save(all.value());
  }

 private:
  TextResult<boost::json::object> load() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return Failure{std::string("credential file unreadable")};
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return boost::json::object();
    auto v = json::decode_text<boost::json::value>(text);
    if (!v.ok() || !v.value().is_object()) return Failure{std::string("credential file is not a JSON object")};
    return std::move(v.value().get_object());
  }

  TextResult<void> save(const boost::json::object& o) {
    std::string text = json::write_ordered(o);
    std::string tmp = path_ + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Failure{std::string("credential file cannot be written")};
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return Failure{std::string("credential file cannot be written")};
    }
    return {};
  }

  std::string path_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<CredentialStore> file_credential_store(std::string path) {
  return std::make_unique<FileStore>(std::move(path));
}

namespace {

std::string folder_key(const std::string& dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  if (ec) return dir;
  return p.string();
}

}  // namespace

std::unique_ptr<CredentialStore> system_credential_store() {
  std::string file = env_text("VELMORA_DESKTOP_CREDENTIALS");
  if (!file.empty()) return file_credential_store(std::move(file));
  auto data = shell_data_folder();
  std::string folder = folder_key(data.ok() ? data.value() : env_text("VELMORA_DESKTOP_DATA_DIR"));
  std::string owner = env_text("VELMORA_DESKTOP_UNKEYED_SECRETS_DIR");
  if (owner.empty()) owner = default_shell_data_folder();
  bool takes_unkeyed = folder_key(owner) == folder;
  return secret_service_store(std::move(folder), takes_unkeyed);
}

}  // namespace velmora::desktop::platform
