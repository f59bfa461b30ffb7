/*
 * Keeps files private in two ways: the umask covers what the process creates later, and a walk
 * over a tree corrects what is already there. The walk reads each status without following links,
 * hands it to one helper and gathers failures as texts, so one bad entry does not stop the rest.
 */
#include "base/private_files.hpp"

#include <sys/stat.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kFolderMode = fs::perms::owner_all;
constexpr fs::perms kFileMask = fs::perms::owner_read | fs::perms::owner_write;

void tighten_one(const fs::path& path, const fs::file_status& status, std::vector<std::string>& failures) {
  fs::perms wanted;
  if (fs::is_directory(status)) {
    wanted = kFolderMode;
  } else if (fs::is_regular_file(status)) {
    // Masking can remove bits but never add them: 0755 becomes 0600, while 0400 stays 0400.
    wanted = status.permissions() & kFileMask;
  } else {
    return;  // links, sockets and the like stay as they are
  }
  if (status.permissions() == wanted) return;
  std::error_code ec;
  fs::permissions(path, wanted, fs::perm_options::replace | fs::perm_options::nofollow, ec);
  if (ec) failures.push_back(path.string() + ": " + ec.message());
}

}  // namespace

void restrict_new_file_modes() { ::umask(077); }

std::vector<std::string> tighten_private_tree(const fs::path& root) {
  std::vector<std::string> failures;
  std::error_code ec;
  auto status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status)) return failures;
  // The root is tightened before it is opened, which also gives the owner back any missing right
  // to list it.
  tighten_one(root, status, failures);
  if (!fs::is_directory(status)) return failures;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // An entry is tightened before increment enters it, so a folder that lacked owner rights can be
  // listed by then. A failed increment ends the loop and is reported below.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    auto entry_status = it->symlink_status(entry_ec);
    if (entry_ec) {
      failures.push_back(it->path().string() + ": " + entry_ec.message());
      continue;
    }
    tighten_one(it->path(), entry_status, failures);
  }
  if (ec) failures.push_back(root.string() + ": " + ec.message());
  return failures;
}

}  // namespace velmora
