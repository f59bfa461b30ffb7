/*
 * Gives a data folder a random id and reads it back. A read accepts only a well-formed id and
 * treats anything else as none. A new id goes into a synced temporary file in the same folder,
 * which is then hard-linked to the final name, so no reader meets a half-written one. The id
 * returned is what the final name holds afterwards, so a caller that loses the race gets the
 * winner's.
 */
#include "desktop/platform/folder_identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/secure_random.hpp"

namespace velmora::desktop::platform {

namespace {

constexpr std::size_t kIdDigits = 32;

bool is_id(std::string_view text) {
  return text.size() == kIdDigits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string id_path(const std::string& folder) { return folder + "/" + std::string(kFolderIdFile); }

// The file's id; empty when it is missing or holds no id.
std::string stored_id(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Two bytes beyond the digits leave room for "\n" or "\r\n". A file of 40 digits is read as 34
  // and fails the length check.
  std::string text(kIdDigits + 2, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return is_id(text) ? text : std::string();
}

// `text` in a new file beside `path`, synced; its name, or empty.
std::string written_beside(const std::string& path, const std::string& text) {
  auto suffix = random_alphabet_text("0123456789abcdef", 12);
  if (!suffix.ok()) return {};
  std::string tmp = path + ".new-" + suffix.value();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  // A short write counts as a failure. The sync comes before the file gets its final name, so that
  // name does not point at text still unwritten.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return {};
  }
  return tmp;
}

}  // namespace

std::string read_folder_id(const std::string& folder) { return stored_id(id_path(folder)); }

TextResult<std::string> folder_id(const std::string& folder) {
  const std::string path = id_path(folder);
  if (auto id = stored_id(path); !id.empty()) return id;
  auto made = random_alphabet_text("0123456789abcdef", kIdDigits);
  if (!made.ok()) return Failure{std::move(made).error()};
  const std::string tmp = written_beside(path, made.value() + "\n");
  if (tmp.empty()) return Failure{"the data folder cannot hold its id (" + path + ")"};
  // First the place nobody holds: one of two concurrent first uses wins.
  int linked = ::link(tmp.c_str(), path.c_str());
  const int link_errno = errno;
  if (linked != 0 && link_errno == EEXIST) {
    // Another first use got there before this one: its id stands and the one made here is dropped.
    if (auto id = stored_id(path); !id.empty()) {
      ::unlink(tmp.c_str());
      return id;
    }
    // A file that holds no id is replaced.
    linked = ::rename(tmp.c_str(), path.c_str());
  }
  ::unlink(tmp.c_str());
  // After a successful rename the temporary name is already gone, and the unlink above finds
  // nothing.
  if (linked != 0) return Failure{"the data folder cannot hold its id (" + path + "): " + std::strerror(link_errno)};
  if (auto id = stored_id(path); !id.empty()) return id;
  return Failure{"the data folder's id cannot be read back (" + path + ")"};
}

}  // namespace velmora::desktop::platform
