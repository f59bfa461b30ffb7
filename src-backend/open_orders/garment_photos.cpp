/*
 * Keeps each garment photo as a database row and a file in the garment-photos folder that has the
 * row's id as its name. An upload inserts the row first and then writes the file, inside the
 * caller's transaction. Deletion and the retention purge work the other way: they delete rows and
 * hand back the ids, and remove_garment_photo_files takes the files away after the commit. A file
 * that ends up without a row is found by find_orphan_photo_files.
 */
#include "open_orders/garment_photos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/free_space.hpp"
#include "base/log.hpp"
#include "base/secure_random.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "open_orders/ticket_dates.hpp"
#include "preferences/capabilities.hpp"
#include "shop/settings_kv.hpp"
#include "tables/row_routines.hpp"
#include "tables/table_record.hpp"

namespace velmora::open_orders {

namespace {

namespace ph = rows::garment_photos_col;
namespace oo = rows::open_orders_col;
namespace td = rows::ticket_departures_col;
using crud::CompareOp;

constexpr std::string_view kLogTarget = "velmora_pos_open_orders::photos";

// The size test must come first, because substr throws when `at` lies beyond the end.
bool starts_with(std::string_view bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && bytes.substr(at, text.size()) == text;
}

Result<std::string> new_garment_photo_id() {
  auto hex = random_uuid_v4_hex();
  if (!hex) return db_unavailable("photo id: " + hex.error());
  const std::string& h = *hex;
  // Puts the dashes into the 32 hex digits, in groups of 8, 4, 4, 4 and 12; the last group is
  // whatever follows digit 20.
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
}

AppError file_write_failed(const std::string& detail) {
  return new_app_error(errc::FILE_WRITE_FAILED, detail);
}

// Creates or truncates the file, writes every byte and flushes it to disk.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // Mode 0600 lets only the owning user read or write the file, and O_CLOEXEC keeps the descriptor
  // out of programs started meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return file_write_failed(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal arrived before any byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is taken before the file is closed, because close may change errno.
      std::string detail = n == 0 ? "failed to write whole buffer" : std::strerror(errno);
      ::close(fd);
      return file_write_failed(detail);
    }
    // write may accept fewer bytes than asked; the next turn goes on from there.
    done += static_cast<std::size_t>(n);
  }
  // Without the flush a power loss after the commit could leave a row whose file is empty or cut
  // short.
  if (::fsync(fd) != 0) {
    std::string detail = std::strerror(errno);
    ::close(fd);
    return file_write_failed(detail);
  }
  // close can still report a write error, so the file counts as stored only when it succeeds.
  if (::close(fd) != 0) return file_write_failed(std::strerror(errno));
  return {};
}

// Unknown free space (the folder cannot be examined) lets the write report its own failure.
Result<void> check_free_space(const std::filesystem::path& user_data, std::size_t size) {
  if (!leaves_free_space(user_data, size, garment_photo_free_space_floor())) {
    return new_app_error(errc::GARMENT_PHOTO_INVALID, "not enough free disk space");
  }
  return {};
}

// The location stands first in each pair, so callers must list the columns in that order too.
// Pairing it with each id keeps tickets of other locations from matching.
InTuples store_pairs(std::string_view location_name, const std::vector<std::string>& ids) {
  InTuples out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back({boost::json::value(std::string(location_name)), boost::json::value(id)});
  return out;
}

std::vector<std::string> photo_ids(const std::vector<garment_photos_Row>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.garment_photo_id);
  return out;
}

}  // namespace

Result<std::string> garment_photo_content_type(std::string_view bytes) {
  if (starts_with(bytes, 0, "\xFF\xD8\xFF")) return std::string("image/jpeg");
  if (starts_with(bytes, 0, "\x89PNG\r\n\x1A\n")) return std::string("image/png");
  // A WebP file holds "RIFF", four bytes of length and then "WEBP" at offset 8. That header is 12
  // bytes, so 13 asks for at least one byte of content.
  if (bytes.size() >= 13 && starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP"))
    return std::string("image/webp");
  return new_app_error(errc::GARMENT_PHOTO_INVALID, "photo is not a JPEG, PNG or WebP image");
}

std::filesystem::path garment_photos_dir(const std::filesystem::path& user_data) {
  return user_data / "garment-photos";
}

std::filesystem::path garment_photo_path(const std::filesystem::path& user_data, std::string_view garment_photo_id) {
  return garment_photos_dir(user_data) / std::string(garment_photo_id);
}

// Read from the setting on each call. With the default of 536,870,912 bytes, a photo of 5,242,880
// bytes needs about 542 million bytes free.
std::uint64_t garment_photo_free_space_floor() {
  return whole_setting_or(kGarmentPhotoFreeSpace, kDefaultGarmentPhotoFreeSpace);
}

Result<std::string> store_garment_photo(crud::CrudContext& ctx, const std::filesystem::path& user_data,
                                        std::string_view bytes) {
  // The checks that touch neither table nor folder run first, so a refused upload leaves no row
  // and no file.
  VELMORA_TRY(preferences::require_capability(ctx, "garment_photos"));
  VELMORA_ASSIGN_OR_RETURN(auto content_type, garment_photo_content_type(bytes));
  VELMORA_TRY(check_free_space(user_data, bytes.size()));
  VELMORA_ASSIGN_OR_RETURN(auto id, new_garment_photo_id());
  rows::garment_photos_Changes row;
  row.garment_photo_id = id;
  row.location_name = ctx.scope.location_name;
  row.content_type = content_type;
  // The row goes in before the file, so a failed insert leaves nothing on disk. If the file fails
  // instead, the returned error makes the caller roll the row back, and a partly written file is
  // then one without a row.
  VELMORA_TRY(rows::insert_garment_photos_row(ctx, std::move(row)));
  std::error_code ec;
  // A folder that already exists is not an error, so the first upload creates it and later ones
  // pass through.
  std::filesystem::create_directories(garment_photos_dir(user_data), ec);
  if (ec) return file_write_failed(ec.message());
  VELMORA_TRY(write_whole_file(garment_photo_path(user_data, id), bytes));
  return id;
}

Result<rows::garment_photos_Row> find_garment_photo(crud::CrudContext& ctx, const std::string& garment_photo_id) {
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_garment_photos_row(ctx, rows::garment_photos_Key{garment_photo_id}));
  // A photo of another location gets the same answer as an unknown id, so the reply does not
  // reveal that it exists.
  if (!row || row->location_name != ctx.scope.location_name)
    return new_app_error(errc::NOT_FOUND, "garment photo does not exist");
  return std::move(*row);
}

crud::FilterNode bindable_garment_photos_condition(const std::string& uploaded_since) {
  // Both ticket columns must be null. The `false` turns the last test into "is not null", so a
  // photo on a held order passes however old it is, while the others must be recent enough.
  return f::all({f::is_null(ph::open_order_id), f::is_null(ph::open_order_item_id),
                 f::any({f::compare(ph::created_at, CompareOp::Ge, boost::json::value(uploaded_since)),
                         f::is_null(ph::held_order_id, false)})});
}

Result<OpenOrdersPhotosOutput> list_ticket_photos(GarmentPhotoContext& gctx, OpenOrdersPhotosInput input) {
  auto& ctx = gctx.tickets.crud;
  const auto& ids = input.open_order_ids;
  // The count includes repeated ids. It bounds the number of pairs in each of the three queries
  // below.
  if (ids.empty() || ids.size() > 100) return new_app_error(errc::INVALID_INPUT, "1 to 100 tickets are required");
  const std::string& store = gctx.tickets.store();

  crud::RowQuery photos_query;
  photos_query.filter = f::in({ph::location_name, ph::open_order_id}, store_pairs(store, ids));
  // The id comes last so that photos with the same time keep a stable order.
  photos_query.sort = {ascending(ph::open_order_id), ascending(ph::open_order_item_id), ascending(ph::created_at),
                       ascending(ph::garment_photo_id)};
  VELMORA_ASSIGN_OR_RETURN(auto photos, rows::query_garment_photos_rows(ctx, photos_query));

  std::map<std::string, std::int64_t> numbers;
  crud::RowQuery tickets_query;
  tickets_query.filter = f::in({oo::location_name, oo::open_order_id}, store_pairs(store, ids));
  VELMORA_ASSIGN_OR_RETURN(auto tickets, rows::query_open_orders_rows(ctx, tickets_query));
  for (const auto& t : tickets) numbers.emplace(t.open_order_id, t.ticket_number);
  crud::RowQuery departures_query;
  departures_query.filter = f::in({td::location_name, td::open_order_id}, store_pairs(store, ids));
  VELMORA_ASSIGN_OR_RETURN(auto departures, rows::query_ticket_departures_rows(ctx, departures_query));
  // Runs after the open tickets on purpose: if a ticket has 12 in its open row and 15 in its
  // departure, 15 replaces 12.
  for (const auto& d : departures) numbers.insert_or_assign(d.open_order_id, d.ticket_number);  // a departure names the number

  OpenOrdersPhotosOutput out;
  for (const auto& photo : photos) {
    auto number = photo.open_order_id ? numbers.find(*photo.open_order_id) : numbers.end();
    // One photo without a known ticket fails the whole listing instead of being left out quietly.
    // A requested ticket that has no photos simply adds nothing.
    if (number == numbers.end())
      return db_unavailable("a photo's ticket is neither in the store nor left");
    if (!photo.open_order_item_id)
      return db_unavailable("a photo of a ticket is on no line");
    out.photos.push_back({photo.garment_photo_id, number->second, *photo.open_order_item_id, photo.created_at});
  }
  return out;
}

Result<OpenOrdersDeletePhotoOutput> delete_garment_photo(GarmentPhotoContext& gctx, OpenOrdersDeletePhotoInput input) {
  // The lookup comes first so that an id from another location ends as NOT_FOUND and is not
  // deleted.
  VELMORA_ASSIGN_OR_RETURN(auto row, find_garment_photo(gctx.tickets.crud, input.garment_photo_id));
  VELMORA_TRY(crud::delete_record(gctx.tickets.crud, rows::garment_photos_Key{row.garment_photo_id}));
  // The file is only noted here: if it were removed now and the transaction rolled back, the row
  // would point to a missing file.
  gctx.removed_photo_files.push_back(row.garment_photo_id);
  return OpenOrdersDeletePhotoOutput{true};
}

Result<std::vector<std::string>> purge_expired_garment_photos(crud::CrudContext& ctx, std::string_view location_name,
                                                              const UtcClock& clock) {
  constexpr std::string_view key = "garment_photo_retention_days";
  // The setting is required, so a store without a retention period gets an error and nothing is
  // deleted.
  VELMORA_ASSIGN_OR_RETURN(auto days, require_store_setting(ctx, location_name, key));
  VELMORA_ASSIGN_OR_RETURN(auto released_before, long_uncollected_cutoff(key, days, clock));
  const std::string uploaded_before = utc_timestamp_hours_ago(clock, 24).value_or("");

  crud::RowQuery released;
  released.filter = f::all({at_store<garment_photos_Row>(location_name),
                            f::compare(ph::released_at, CompareOp::Lt, boost::json::value(released_before))});
  released.sort = {ascending(ph::released_at), ascending(ph::garment_photo_id)};
  // Oldest first with a limit keeps one pass short. With 1,200 released photos due, three passes
  // take 500, 500 and 200.
  released.limit = kGarmentPhotoBatch;
  VELMORA_ASSIGN_OR_RETURN(auto released_rows, rows::query_garment_photos_rows(ctx, released));

  crud::RowQuery unbound;
  // Photos on a held order are left out, matching bindable_garment_photos_condition, under which
  // they can still be put on a garment.
  unbound.filter = f::all({at_store<garment_photos_Row>(location_name), f::is_null(ph::open_order_id),
                           f::is_null(ph::open_order_item_id), f::is_null(ph::held_order_id),
                           f::compare(ph::created_at, CompareOp::Lt, boost::json::value(uploaded_before))});
  unbound.sort = {ascending(ph::created_at), ascending(ph::garment_photo_id)};
  unbound.limit = kGarmentPhotoBatch;
  VELMORA_ASSIGN_OR_RETURN(auto unbound_rows, rows::query_garment_photos_rows(ctx, unbound));

  std::vector<std::string> ids = photo_ids(released_rows);
  for (auto& id : photo_ids(unbound_rows)) ids.push_back(std::move(id));
  // With nothing due, no delete is sent with an empty list of ids.
  if (ids.empty()) return ids;
  // Deletes by the ids just read instead of repeating the conditions, so the answer names the rows
  // that were chosen for deletion.
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<garment_photos_Row>(),
                                f::in({ph::garment_photo_id}, ticket_id_tuples(ids))));
  return ids;
}

Result<std::vector<std::string>> find_orphan_photo_files(db::Connection& conn, const std::vector<std::string>& names) {
  // The folder belongs to the database, so every tenant's rows count.
  std::vector<std::string> out;
  for (const auto& name : names) {
    auto found = db::query_int(conn, "SELECT count(*) FROM garment_photos WHERE garment_photo_id = ?1",
                               {db::SqlValue(name)});
    // A failed query ends the check. Treating it as "no row" would list the file of a living photo
    // as an orphan.
    if (!found) return db_unavailable(found.error());
    if (*found == 0) out.push_back(name);
  }
  return out;
}

void remove_garment_photo_files(const std::filesystem::path& user_data, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // Each file has its own error code and a failure does not stop the loop, so one stuck file
    // does not keep the others from being removed.
    std::error_code ec;
    std::filesystem::remove(garment_photo_path(user_data, name), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      logging::warn(kLogTarget, "garment photo file not removed", {{"error", ec.message()}, {"garment_photo_id", name}});
    }
  }
}

}  // namespace velmora::open_orders
