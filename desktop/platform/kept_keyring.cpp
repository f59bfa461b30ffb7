/*
 * Moves a running session's keyring from its staging folder to its lasting place. The link tells
 * where the staged files are. They are copied into a temporary folder beside the destination, that
 * folder is renamed into place, and only then is the link swapped, so the link leads to a whole
 * keyring at each step. A failure before the swap discards the copy and leaves the link alone. The
 * process-wide entry point runs this under a lock and remembers the outcome, failures included.
 */
#include "desktop/platform/kept_keyring.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::desktop::platform {

namespace {

namespace fs = std::filesystem;
using TextFailure = Failure<std::string>;

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Reads errno first, before building the text can change it. A caller that closes something
// between the failed call and this one has to put errno back, as copy_file does.
TextFailure failed(const std::string& what, const std::string& path) {
  const int e = errno;
  return Failure{what + " " + path + ": " + std::strerror(e)};
}

// Works for folders as well as files: a folder can only be opened for reading, and that is enough
// for fsync.
TextResult<void> sync_path(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed("cannot open", path);
  int r = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  errno = saved;
  if (r != 0) return failed("cannot sync", path);
  return {};
}

// The target must not exist yet, and a source that has become a symbolic link since its lstat is
// refused. Once both descriptors are open, errors are kept in `error` rather than returned, so
// both get closed.
TextResult<void> copy_file(const std::string& from, const std::string& to, const struct stat& st) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return failed("cannot open", from);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int saved = errno;
    ::close(in);
    errno = saved;
    return failed("cannot create", to);
  }
  std::optional<TextFailure> error;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = failed("cannot read", from);
      break;
    }
    if (n == 0) break;
    // A write may take less than asked: of 16384 bytes read, 10000 may go out first, and the next
    // round sends the remaining 6384 from offset 10000.
    for (ssize_t done = 0; done < n && !error;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) error = failed("cannot write", to);
      else done += w;
    }
    if (error) break;
  }
  // Its times too: the daemon reads a keyring file again when they change.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The mask drops the file type bits from the mode. The times are set after the last write, which
  // would renew them, and the sync comes last to cover all of it.
  if (!error && (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0 || ::fsync(out) != 0))
    error = failed("cannot finish", to);
  ::close(in);
  if (::close(out) != 0 && !error) error = failed("cannot close", to);
  if (error) return *error;
  return {};
}

// `to` exists (made by the caller); the modes of folders below are kept.
TextResult<void> copy_tree(const std::string& from, const std::string& to) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string src = from + "/" + name, dst = to + "/" + name;
    struct stat st{};
    // lstat does not follow links, so a symbolic link is seen as one and refused below instead of
    // being copied as its target.
    if (::lstat(src.c_str(), &st) != 0) return failed("cannot read", src);
    if (S_ISDIR(st.st_mode)) {
      // Open to the owner while it is filled, since the source folder may be read-only. Its own
      // mode and times follow once its entries exist, as adding entries changes a folder's times.
      if (::mkdir(dst.c_str(), 0700) != 0) return failed("cannot create", dst);
      VELMORA_TRY(copy_tree(src, dst));
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      if (::chmod(dst.c_str(), st.st_mode & 07777) != 0 || ::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0)
        return failed("cannot finish", dst);
    } else if (S_ISREG(st.st_mode)) {
      VELMORA_TRY(copy_file(src, dst, st));
    } else {
      return TextFailure{"not a file or folder: " + src};
    }
  }
  // A folder that cannot be opened gives an empty range: the loop is skipped and the error is
  // found here.
  if (ec) return TextFailure{"cannot list " + from + ": " + ec.message()};
  return sync_path(to);
}

// Copies a move cut short left (a kill before its rename): they hold only
// the staged keyring's own start, no secret written since, which waits for
// the move.
void remove_unfinished_copies(const std::string& parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code type_ec;
    // The prefix is that of the mkdtemp name used below, so ".keyring.Ab12Cd" goes and "keyring"
    // stays. Links are tested for separately because is_directory follows them.
    if (name.rfind(".keyring.", 0) != 0 || !entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace

TextResult<void> keep_staged_keyring_at(const std::string& link, const std::string& folder) {
  std::error_code ec;
  const fs::path staged = fs::read_symlink(link, ec);
  if (ec) return TextFailure{"cannot read the keyring link " + link + ": " + ec.message()};
  // The link is already turned, so a repeated call does nothing.
  if (staged == fs::path(folder)) return {};
  const std::string parent = fs::path(folder).parent_path().string();
  remove_unfinished_copies(parent);
  // In the destination's own parent, so that the rename stays within one folder. mkdtemp writes
  // the final name into `temp`.
  std::string temp = parent + "/.keyring.XXXXXX";
  if (!::mkdtemp(temp.data())) return failed("cannot create a folder in", parent);
  // Takes a failure whose text is already built, so removing the copy cannot change the errno it
  // reports.
  auto drop = [&](TextFailure f) {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return f;
  };
  const std::string next_link = link + ".next";
  ::unlink(next_link.c_str());
  if (auto copied = copy_tree(staged.string(), temp); !copied.ok()) return drop(TextFailure{std::move(copied).error()});
  if (::chmod(temp.c_str(), 0700) != 0) return drop(failed("cannot finish", temp));
  // Made before the keyring goes into place, so a failure here still leaves the destination
  // untouched. A leftover of the same name would make symlink fail, hence the unlink above.
  if (::symlink(folder.c_str(), next_link.c_str()) != 0) return drop(failed("cannot create", next_link));
  // A plain rename would replace an empty folder at the destination; with this flag anything there
  // makes the call fail.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
    TextFailure f = failed("cannot put the keyring in place at", folder);
    ::unlink(next_link.c_str());
    return drop(std::move(f));
  }
  if (::rename(next_link.c_str(), link.c_str()) != 0) {
    // The daemon stays on the staged keyring: the folder gets none.
    TextFailure f = failed("cannot turn the keyring link", link);
    ::unlink(next_link.c_str());
    // Moved back under its temporary name, the copy can be dropped like any other. If even that
    // fails, the folder stays and the first error is reported.
    if (::rename(folder.c_str(), temp.c_str()) == 0) return drop(std::move(f));
    return f;
  }
  return sync_path(parent);
}

TextResult<void> keep_staged_keyring() {
  static std::mutex mutex;
  static std::optional<TextResult<void>> outcome;
  // Held during the whole copy, so a second caller waits for the first one's outcome instead of
  // starting its own.
  std::lock_guard lock(mutex);
  if (outcome) return *outcome;
  const std::string link = env_text("VELMORA_DESKTOP_KEPT_KEYRING_LINK");
  const std::string folder = env_text("VELMORA_DESKTOP_KEPT_KEYRING_FOLDER");
  if (link.empty() || folder.empty()) outcome = TextResult<void>{};
  else outcome = keep_staged_keyring_at(link, folder);
  return *outcome;
}

}  // namespace velmora::desktop::platform
