/*
 * Gives out a reply body by offset, whether it lies in an open regular file or in memory as 64 KiB
 * pieces deflated one by one. open_reply_file and pack_reply_body each fill a ReplyFile, and
 * read_reply_piece picks the source by whether `packed` is set, so a caller reads both alike. The
 * spool half makes nameless files for replies to be written to, whose space the system takes back
 * once the last descriptor closes. The set of folders already cleared is the state shared between
 * calls, under its own mutex.
 */
#include "app/http/reply_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "base/free_space.hpp"

namespace velmora::app {

ReplyFile::~ReplyFile() {
  if (fd >= 0) ::close(fd);
}

Result<std::shared_ptr<ReplyFile>, std::error_code> open_reply_file(const std::filesystem::path& path) {
  auto file = std::make_shared<ReplyFile>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file->fd < 0) return std::error_code(errno, std::generic_category());
  struct stat seen {};
  // Asked of the descriptor, not the path, so what is checked is what was opened even if the name
  // is replaced meanwhile. On each early return below, the last shared_ptr goes and the destructor
  // closes the descriptor.
  if (::fstat(file->fd, &seen) != 0) return std::error_code(errno, std::generic_category());
  if (S_ISDIR(seen.st_mode)) return std::error_code(EISDIR, std::generic_category());
  if (!S_ISREG(seen.st_mode)) return std::error_code(ENODEV, std::generic_category());
  file->size = static_cast<std::uint64_t>(seen.st_size);
  file->modified = seen.st_mtim;
  return file;
}

namespace {

// Piece `index` of a packed body, whole, into `into` (its size at least).
TextResult<std::size_t> unpack_piece(const PackedPieces& packed, std::uint64_t size, std::size_t index,
                                     std::span<char> into) {
  const std::uint64_t begin = index == 0 ? 0 : packed.ends[index - 1];
  const std::uint64_t length = packed.ends[index] - begin;
  // Only the last piece may be shorter: of 65537 bytes, piece 0 gives 65536 and piece 1 gives 1.
  const auto whole = static_cast<uLongf>(std::min<std::uint64_t>(kReplyFilePiece, size - index * kReplyFilePiece));
  if (packed.stored[index]) {
    std::memcpy(into.data(), packed.bytes.data() + begin, whole);
    return std::size_t{whole};
  }
  // zlib takes the room from `made` and puts the bytes written there; a count other than `whole`
  // counts as a failure too.
  uLongf made = whole;
  if (::uncompress(reinterpret_cast<Bytef*>(into.data()), &made,
                   reinterpret_cast<const Bytef*>(packed.bytes.data() + begin), static_cast<uLong>(length)) != Z_OK ||
      made != whole) {
    return std::string("packed reply could not be read");
  }
  return std::size_t{made};
}

TextResult<std::size_t> read_packed_piece(const ReplyFile& file, std::uint64_t offset, std::span<char> into) {
  const PackedPieces& packed = *file.packed;
  if (offset >= file.size) return std::size_t{0};
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file.size - offset));
  std::string spare;
  std::size_t got = 0;
  // From offset 65533 with room for 1000, the first round takes the last 3 bytes of piece 0, the
  // second 997 from the start of piece 1.
  while (got < wanted) {
    const std::uint64_t at = offset + got;
    const auto index = static_cast<std::size_t>(at / kReplyFilePiece);
    const std::size_t skip = static_cast<std::size_t>(at % kReplyFilePiece);
    const std::size_t whole =
        static_cast<std::size_t>(std::min<std::uint64_t>(kReplyFilePiece, file.size - index * kReplyFilePiece));
    const std::size_t take = std::min(whole - skip, wanted - got);
    // A piece wanted in full is unpacked straight into the caller's buffer, sparing the copy;
    // reads of whole pieces at their bounds never need `spare`.
    if (skip == 0 && take == whole) {
      VELMORA_TRY(unpack_piece(packed, file.size, index, into.subspan(got, whole)));
    } else {
      // Part of a piece: unpacked beside, the part wanted copied.
      spare.resize(kReplyFilePiece);
      VELMORA_TRY(unpack_piece(packed, file.size, index, std::span<char>(spare)));
      std::memcpy(into.data() + got, spare.data() + skip, take);
    }
    got += take;
  }
  return got;
}

}  // namespace

bool pack_reply_piece(std::string_view piece, std::string& out) {
  // Room for zlib's worst case, so bytes that do not pack still fit.
  out.resize(::compressBound(static_cast<uLong>(piece.size())));
  uLongf made = static_cast<uLongf>(out.size());
  if (::compress2(reinterpret_cast<Bytef*>(out.data()), &made, reinterpret_cast<const Bytef*>(piece.data()),
                  static_cast<uLong>(piece.size()), Z_BEST_SPEED) != Z_OK) {
    out.clear();
    return false;
  }
  out.resize(made);
  return made <= piece.size() / 2;
}

std::shared_ptr<ReplyFile> pack_reply_body(std::string_view body) {
  // The first pieces tell whether the body packs at all (an archive, an
  // image do not).
  constexpr std::size_t kTold = 2;
  const std::size_t count = (body.size() + kReplyFilePiece - 1) / kReplyFilePiece;
  if (count == 0) return nullptr;
  auto packed = std::make_unique<PackedPieces>();
  packed->ends.reserve(count);
  packed->stored.reserve(count);
  std::string out;
  bool told = false;
  for (std::size_t index = 0; index < count; ++index) {
    const std::string_view piece = body.substr(index * kReplyFilePiece, kReplyFilePiece);
    const bool well = pack_reply_piece(piece, out);
    told = told || well;
    // One piece packing to half among the first two is enough to go on; a body of a single piece
    // is decided by that one.
    if (!told && index + 1 >= std::min(kTold, count)) return nullptr;
    // Stored also when deflating failed, which left `out` empty. A piece that shrinks to between
    // half and all of its size stays deflated.
    const bool stored = out.empty() || out.size() >= piece.size();
    packed->bytes.append(stored ? piece : std::string_view(out));
    packed->ends.push_back(packed->bytes.size());
    packed->stored.push_back(stored);
  }
  // The first pieces only foretell the result; later ones may pack badly, so the total decides.
  if (packed->bytes.size() > body.size() / 2) return nullptr;
  packed->bytes.shrink_to_fit();
  auto file = std::make_shared<ReplyFile>();
  file->size = body.size();
  file->packed = std::move(packed);
  return file;
}

TextResult<std::size_t> read_reply_piece(const ReplyFile& file, std::uint64_t offset, std::span<char> into) {
  // Must come before fstat, as a packed body has no descriptor.
  if (file.packed) return read_packed_piece(file, offset, into);
  struct stat now {};
  if (::fstat(file.fd, &now) != 0) return std::string("file could not be read: ") + std::strerror(errno);
  // Checked on each call, since a reply spans many; a rewrite to the same size still shows in the
  // time, down to nanoseconds.
  if (static_cast<std::uint64_t>(now.st_size) != file.size || now.st_mtim.tv_sec != file.modified.tv_sec ||
      now.st_mtim.tv_nsec != file.modified.tv_nsec) {
    return std::string("file changed while it was sent");
  }
  if (offset >= file.size) return std::size_t{0};
  std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file.size - offset));
  std::size_t got = 0;
  while (got < wanted) {
    // pread may return fewer bytes than asked, so the loop goes on from `got`; the descriptor's
    // own position is neither used nor moved.
    ssize_t n = ::pread(file.fd, into.data() + got, wanted - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("file could not be read: ") + std::strerror(errno);
    if (n == 0) return std::string("file ended before its size");
    got += static_cast<std::size_t>(n);
  }
  return got;
}

namespace {

// Folders already cleared of what an earlier process left, once each.
std::mutex cleared_mutex;
std::set<std::filesystem::path> cleared_folders;

TextResult<void> prepare_spool_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "reply folder could not be made: " + ec.message();
  // Held through the removal, so a second caller cannot go on to make its file while the folder is
  // still being emptied.
  std::lock_guard lock(cleared_mutex);
  if (cleared_folders.contains(folder)) return {};
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code removed;
    std::filesystem::remove_all(it->path(), removed);
  }
  cleared_folders.insert(folder);
  return {};
}

// A file in `folder` with no name: O_TMPFILE, or a fresh name removed at once.
int open_unnamed(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These errors can mean that O_TMPFILE is not supported here; others, such as a full disk, go
  // back with errno set for the caller's message.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = (folder / "reply-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

TextResult<int> open_spool_file(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t free_floor) {
  VELMORA_TRY(prepare_spool_folder(folder));
  if (!leaves_free_space(folder, bytes, free_floor)) return std::string("not enough free disk for the reply");
  const int fd = open_unnamed(folder);
  if (fd < 0) return std::string("reply file could not be made: ") + std::strerror(errno);
  return fd;
}

std::filesystem::path reply_spool_folder(const std::filesystem::path& user_data) {
  // Joined to an empty path, the name would be a folder relative to the working directory.
  if (user_data.empty()) return {};
  return user_data / "reply-spool";
}


}  // namespace velmora::app
