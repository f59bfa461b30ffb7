/*
 * Cuts a reply into kPiece-sized pieces as it is appended and sends them to a spool file or to
 * packed memory, while the first piece stays in head_ so that it can still be rewritten. Once the
 * plain text reaches kStoredFrom, leave_plain picks the store. A file that cannot take more is
 * turned into packed pieces, never the other way round. finish adds the unfinished last piece and
 * the first one, and hands the result out as a ReplyFile.
 */
#include "app/http/reply_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/free_space.hpp"

namespace velmora::app {

namespace {

constexpr std::size_t kPiece = kReplyFilePiece;
static_assert(kReplySinkHead == kPiece, "the head kept open is the first piece");
// The spool place grows this much at a time.
constexpr std::uint64_t kSpoolStep = std::uint64_t{1} << 20;
// Pieces tried before a reply that does not pack is kept as it is.
constexpr int kPiecesTold = 2;

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. The explicit
// offset lets pieces go in out of order, which finish needs to write the first piece last.
bool write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReplyWriter::ReplyWriter(std::filesystem::path folder, std::uint64_t free_floor, ReplyPlaces places)
    : folder_(std::move(folder)), free_floor_(free_floor), places_(std::move(places)) {
  // Both callbacks hold this, so the sink must not be used once the writer is gone.
  sink_.append = [this](std::string_view bytes) { append(bytes); };
  sink_.rewrite_head = [this](std::uint64_t offset, std::string_view bytes) { rewrite_head(offset, bytes); };
}

ReplyWriter::~ReplyWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void ReplyWriter::append(std::string_view bytes) {
  size_ += bytes.size();
  if (mode_ == Mode::Plain) {
    head_.append(bytes);
    if (size_ >= kStoredFrom) leave_plain();
    return;
  }
  // Whole pieces go straight from `bytes` once the one being filled is.
  if (!filling_.empty()) {
    // With 10 bytes missing from the piece being filled, an append of 30 completes and stores it,
    // then goes on with the other 20. What stays in filling_ is always shorter than a piece.
    const std::size_t take = std::min(bytes.size(), kPiece - filling_.size());
    filling_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (filling_.size() < kPiece) return;
    store_piece(next_piece_++, filling_);
    filling_.clear();
  }
  while (bytes.size() >= kPiece) {
    store_piece(next_piece_++, bytes.substr(0, kPiece));
    bytes.remove_prefix(kPiece);
  }
  filling_.append(bytes);
}

void ReplyWriter::rewrite_head(std::uint64_t offset, std::string_view bytes) {
  // The offset is tested first so that the subtraction cannot wrap. A range that runs past head_
  // is ignored whole, not cut short.
  if (offset > head_.size() || bytes.size() > head_.size() - offset) return;
  std::memcpy(head_.data() + offset, bytes.data(), bytes.size());
}

std::string ReplyWriter::take_plain() { return std::exchange(head_, {}); }

void ReplyWriter::leave_plain() {
  std::string all = std::exchange(head_, {});
  head_.assign(all, 0, kPiece);
  mode_ = Mode::Packed;
  if (!folder_.empty()) {
    auto fd = open_spool_file(folder_, all.size(), free_floor_);
    if (!fd) {
      not_spooled_ = fd.error();
    } else if (!places_.grow_spool || !places_.grow_spool(all.size())) {
      ::close(*fd);
      not_spooled_ = "reply files at their limit";
    } else {
      fd_ = *fd;
      spool_counted_ = all.size();
      mode_ = Mode::File;
    }
  }
  if (mode_ == Mode::Packed) packed_ = std::make_unique<PackedPieces>();
  // substr throws if fewer than kPiece bytes were gathered, so kStoredFrom must not be below
  // kPiece. The mode has to be settled by now, as store_piece acts on it.
  std::string_view rest = std::string_view(all).substr(kPiece);
  while (rest.size() >= kPiece) {
    store_piece(next_piece_++, rest.substr(0, kPiece));
    rest.remove_prefix(kPiece);
  }
  filling_.assign(rest);
}

void ReplyWriter::store_piece(std::size_t index, std::string_view piece) {
  // A refused piece is packed only after file_to_pieces has moved the earlier ones, which keeps
  // packed_ in reply order; hence a second test of mode_ and no else.
  if (mode_ == Mode::File && !write_file_piece(index, piece)) {
    file_to_pieces(not_spooled_);
  }
  if (mode_ == Mode::Packed) pack_piece(piece);
}

bool ReplyWriter::write_file_piece(std::size_t index, std::string_view piece) {
  const std::uint64_t end = index * kPiece + piece.size();
  if (end > spool_counted_) {
    // Room is claimed a step ahead so that not every piece calls grow_spool: with 3 MiB counted, a
    // piece ending one byte later claims 4 MiB. finish gives the excess back.
    const std::uint64_t wanted = std::max(end, spool_counted_ + kSpoolStep);
    if (!places_.grow_spool(wanted)) {
      not_spooled_ = "reply files at their limit";
      return false;
    }
    spool_counted_ = wanted;
  }
  if (!leaves_free_space(folder_, piece.size(), free_floor_)) {
    not_spooled_ = "not enough free disk for the reply";
    return false;
  }
  if (!write_all_at(fd_, piece, index * kPiece)) {
    not_spooled_ = std::string("reply file could not be written: ") + std::strerror(errno);
    return false;
  }
  file_pieces_ = index;
  return true;
}

void ReplyWriter::pack_piece(std::string_view piece) {
  bool smaller = false;
  if (packs_) {
    // The call must stay left of the ||: after one good piece the other order would skip it and
    // leave an earlier piece's bytes in scratch_. Two poor pieces at the start end packing for
    // good; one good one keeps it on, and later pieces that do not shrink are stored raw one by
    // one.
    told_well_ = pack_reply_piece(piece, scratch_) || told_well_;
    smaller = !scratch_.empty() && scratch_.size() < piece.size();
    // None of the first pieces packed to half: the rest is kept as it is.
    if (!told_well_ && ++tried_ >= kPiecesTold) packs_ = false;
  }
  packed_->bytes.append(smaller ? std::string_view(scratch_) : piece);
  packed_->ends.push_back(packed_->bytes.size());
  packed_->stored.push_back(!smaller);
}

void ReplyWriter::file_to_pieces(std::string reason) {
  not_spooled_ = std::move(reason);
  mode_ = Mode::Packed;
  packed_ = std::make_unique<PackedPieces>();
  std::string piece(kPiece, '\0');
  // Starts at 1 because the first piece is still in head_, not in the file.
  for (std::size_t index = 1; index <= file_pieces_; ++index) {
    std::size_t got = 0;
    while (got < kPiece) {
      ssize_t n = ::pread(fd_, piece.data() + got, kPiece - got, static_cast<off_t>(index * kPiece + got));
      if (n < 0 && errno == EINTR) continue;
      // What the file lost cannot be told apart from what it kept: the
      // reply could not be kept.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < kPiece) {
      failed_ = true;
      break;
    }
    pack_piece(piece);
  }
  ::close(std::exchange(fd_, -1));
  // The place returned is dropped at once, which gives up this writer's hold on the spool.
  if (places_.take_spool) places_.take_spool();
  spool_counted_ = 0;
}

// Can be called once only, since it gives away fd_ or packed_. A plain reply yields null and is
// fetched with take_plain.
std::shared_ptr<const ReplyFile> ReplyWriter::finish() {
  if (mode_ == Mode::Plain) return nullptr;
  if (mode_ == Mode::File) {
    if (!filling_.empty() && !write_file_piece(next_piece_, filling_)) file_to_pieces(not_spooled_);
  }
  if (mode_ == Mode::File) {
    struct stat seen {};
    if (!write_all_at(fd_, head_, 0)) {
      file_to_pieces(std::string("reply file could not be written: ") + std::strerror(errno));
    } else if (::fstat(fd_, &seen) != 0 || static_cast<std::uint64_t>(seen.st_size) != size_) {
      file_to_pieces("reply file could not be read back");
    } else {
      if (size_ < spool_counted_) places_.grow_spool(size_);
      auto file = std::make_shared<ReplyFile>();
      file->fd = std::exchange(fd_, -1);
      file->size = size_;
      file->modified = seen.st_mtim;
      file->place = places_.take_spool ? places_.take_spool() : nullptr;
      kept_ = 0;
      return file;
    }
  }
  if (!not_spooled_.empty() && places_.note_not_spooled) places_.note_not_spooled(not_spooled_);
  if (failed_) return nullptr;
  if (!filling_.empty()) pack_piece(filling_);
  // The first piece, kept open until now, goes before the others.
  std::string first;
  const bool first_packs = packs_ && pack_reply_piece(head_, first) && first.size() < head_.size();
  const std::string_view front = first_packs ? std::string_view(first) : std::string_view(head_);
  packed_->bytes.insert(0, front);
  // ends holds running totals, so bytes put in front move each of them: pieces of 100 and 40 bytes
  // have ends 100 and 140, and a front of 60 makes the list 60, 160, 200.
  for (auto& end : packed_->ends) end += front.size();
  packed_->ends.insert(packed_->ends.begin(), front.size());
  packed_->stored.insert(packed_->stored.begin(), !first_packs);
  packed_->bytes.shrink_to_fit();
  std::string().swap(head_);
  kept_ = packed_->bytes.size();
  auto file = std::make_shared<ReplyFile>();
  file->size = size_;
  file->packed = std::move(packed_);
  file->place = places_.hold_memory ? places_.hold_memory(kept_) : nullptr;
  return file;
}

std::shared_ptr<const ReplyFile> spool_reply_body(const OpenReplyWriter& open_writer,
                                                  const std::filesystem::path& user_data, HttpResponse& message,
                                                  std::shared_ptr<void>& held) {
  if (!open_writer || message.body().size() < ReplyWriter::kStoredFrom) return nullptr;
  auto folder = reply_spool_folder(user_data);
  if (folder.empty()) return nullptr;
  auto writer = open_writer(folder);
  if (!writer) return nullptr;
  // The body is copied here, so it is still whole in the message if no file comes back; held is
  // let go only after the body was emptied.
  writer->append(message.body());
  auto file = take_written_reply(*writer, message);
  if (file) held.reset();
  return file;
}

std::shared_ptr<const ReplyFile> take_written_reply(ReplyWriter& writer, HttpResponse& message) {
  if (!writer.stored()) return nullptr;
  auto file = writer.finish();
  if (!file) return nullptr;
  std::string().swap(message.body());
  // Set again as the file's size where the whole reply would set it, after
  // the Connection field.
  message.erase(http::field::content_length);
  return file;
}

}  // namespace velmora::app
