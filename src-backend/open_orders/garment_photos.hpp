#pragma once

// Garment photos: the stored upload (row and file), the lookup, the listing
// per ticket, the deletion, the bindable condition, the retention purge, the
// orphan check and the removal of files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/environment_setting.hpp"
#include "base/json_codec.hpp"
#include "base/store_time.hpp"
#include "database/sqlite.hpp"
#include "open_orders/open_orders_context.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/garment_photos.hpp"

namespace velmora::open_orders {

inline constexpr std::size_t kMaxGarmentPhotoBytes = 5'242'880;
// An upload must leave this much free on the user data's file system;
// the environment setting overrides it with a positive number of bytes.
inline constexpr std::string_view kGarmentPhotoFreeSpaceSetting = "VELMORA_GARMENT_PHOTO_MIN_FREE_BYTES";
inline constexpr std::uint64_t kDefaultGarmentPhotoFreeSpace = std::uint64_t{512} << 20;
inline constexpr WholeSetting kGarmentPhotoFreeSpace{kGarmentPhotoFreeSpaceSetting, 1};
// Rows and folder names handled per batch by the purge and the clean-up.
inline constexpr std::size_t kGarmentPhotoBatch = 500;

struct OpenOrdersPhotosInput {
  std::vector<std::string> open_order_ids;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersPhotosInput, "Input", "OpenOrdersPhotosInput", (), (open_order_ids))

struct GarmentPhotoPayload {
  std::string garment_photo_id;
  std::int64_t ticket_number = 0;
  std::int64_t open_order_item_id = 0;
  std::string created_at;
  friend bool operator==(const GarmentPhotoPayload&, const GarmentPhotoPayload&) = default;
};
VELMORA_JSON_RECORD(GarmentPhotoPayload, (), (garment_photo_id, ticket_number, open_order_item_id, created_at))

struct OpenOrdersPhotosOutput {
  std::vector<GarmentPhotoPayload> photos;
};
VELMORA_JSON_RECORD(OpenOrdersPhotosOutput, (), (photos))

struct OpenOrdersDeletePhotoInput {
  std::string garment_photo_id;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersDeletePhotoInput, "Input", "OpenOrdersDeletePhotoInput", (), (garment_photo_id))

struct OpenOrdersDeletePhotoOutput {
  bool deleted = false;
};
VELMORA_JSON_RECORD(OpenOrdersDeletePhotoOutput, (), (deleted))

// The reply data of an upload.
struct GarmentPhotoUploadOutput {
  std::string garment_photo_id;
};
VELMORA_JSON_RECORD(GarmentPhotoUploadOutput, (), (garment_photo_id))

// The query of a download.
struct GarmentPhotoQuery {
  std::string garment_photo_id;
};
VELMORA_JSON_RECORD(GarmentPhotoQuery, (), (garment_photo_id))

// The photo actions' context: the ticket context and the files to remove
// once the action committed.
struct GarmentPhotoContext {
  OpenOrdersContext tickets;
  std::vector<std::string> removed_photo_files;
};

// "image/jpeg", "image/png" or "image/webp" from the leading bytes; else
// GARMENT_PHOTO_INVALID "photo is not a JPEG, PNG or WebP image".
Result<std::string> garment_photo_content_type(std::string_view bytes);

std::filesystem::path garment_photos_dir(const std::filesystem::path& user_data);
// Only for ids read from a row or from the folder listing.
std::filesystem::path garment_photo_path(const std::filesystem::path& user_data, std::string_view garment_photo_id);

// The free space an upload must leave (the setting, else 512 MiB).
std::uint64_t garment_photo_free_space_floor();

// Capability, type, free space, row, then the whole file written and flushed;
// answers the new id. An upload that would leave less free than the floor is
// GARMENT_PHOTO_INVALID "not enough free disk space". A file failure is
// FILE_WRITE_FAILED (the caller rolls back).
Result<std::string> store_garment_photo(crud::CrudContext& ctx, const std::filesystem::path& user_data,
                                        std::string_view bytes);

// The row of the id in the context's location; NOT_FOUND "garment photo does not exist".
Result<rows::garment_photos_Row> find_garment_photo(crud::CrudContext& ctx, const std::string& garment_photo_id);

// Photos that may still be put on a garment: not bound, and uploaded at or
// after `uploaded_since` or on a held order.
crud::FilterNode bindable_garment_photos_condition(const std::string& uploaded_since);

Result<OpenOrdersPhotosOutput> list_ticket_photos(GarmentPhotoContext& ctx, OpenOrdersPhotosInput input);
// Deletes the row; its file is removed after commit.
Result<OpenOrdersDeletePhotoOutput> delete_garment_photo(GarmentPhotoContext& ctx, OpenOrdersDeletePhotoInput input);

// One pass of the location's retention purge: released photos older than the
// store's retention days and unbound uploads older than a day, at most 500 of
// each; answers the deleted ids, whose files the caller removes after commit.
Result<std::vector<std::string>> purge_expired_garment_photos(crud::CrudContext& ctx, std::string_view location_name,
                                                              const UtcClock& clock);

// The names, in order, that are the id of no photo row of the database.
Result<std::vector<std::string>> find_orphan_photo_files(db::Connection& conn, const std::vector<std::string>& names);

// Removes each file; a missing file is fine, another failure is a warning.
void remove_garment_photo_files(const std::filesystem::path& user_data, const std::vector<std::string>& names);

}  // namespace velmora::open_orders

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersPhotosInput)
VELMORA_JSON_COMPILED(velmora::open_orders::GarmentPhotoPayload)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersPhotosOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersDeletePhotoInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersDeletePhotoOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::GarmentPhotoUploadOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::GarmentPhotoQuery)
