/*
 * Exercises a garment photo from upload to removal against a test database and a temporary folder.
 * Tests that need rows build a PhotosDb, then either upload through store_garment_photo or insert
 * rows directly when they need chosen ids and timestamps. Row and file are handled apart: deletion
 * drops the row and reports the id in removed_photo_files, and a separate call removes the file.
 * Expiry is measured against the clock in the fixture's context.
 */
#include "open_orders/garment_photos.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "database/db_test_support.hpp"
#include "open_orders/open_orders_test_support.hpp"
#include "open_orders/ticket_changes.hpp"

namespace velmora::open_orders {
namespace {

using testing::body;
using testing::check;
using testing::line;
using testing::TicketsDb;

// Smallest real files of each type: headers as their formats write them.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);
// The length is passed because the data holds zero bytes: built from the bare literal, the string
// would end at the first one. It must equal the byte count of the joined literals.
const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"
                       "\x90\x77\x53\xDE\x00\x00\x00\x00IEND\xAE\x42\x60\x82",
                       45);
const std::string kWebp("RIFF\x1A\x00\x00\x00WEBPVP8L\x0D\x00\x00\x00\x2F\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xFE"
                        "\x07\x00",
                        34);

// A file that cannot be opened yields an empty string, so a missing file shows up as a failed
// comparison. Binary mode and the stream-buffer iterators keep whitespace and line ends as stored.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PhotosDb : TicketsDb {
  db::testing::TempDir dir;
  GarmentPhotoContext photos{ctx, {}};

  // columns and values are spliced in behind the fixed ones, so each must begin with a comma and
  // both must list the same number of entries: ", created_at" goes with ", '2026-03-10 09:00:00'".
  void photo_row(const std::string& id, const std::string& columns, const std::string& values,
                 const std::string& location = "Centro") {
    exec(fmt::format("INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type{}) "
                     "VALUES ('{}','B12345678','laundry','{}','image/jpeg'{});",
                     columns, id, location, values));
  }
  // Ids are sorted in the inner query so that the joined text can be compared as one string.
  // group_concat over no rows is NULL, which coalesce turns into the empty text the deletion test
  // expects.
  std::string ids(const std::string& where = "1") {
    return one("SELECT coalesce(group_concat(garment_photo_id, ','), '') FROM (SELECT garment_photo_id FROM "
               "garment_photos WHERE " + where + " ORDER BY 1);");
  }
};

TEST(GarmentPhotoType, DecidedFromTheLeadingBytes) {
  struct Case {
    std::string name, bytes, type;  // "" = refused
  };
  // The JPEG and WebP cases sit on both sides of a length limit: three bytes pass and two fail, 13
  // pass (RIFF 4 + 4 zero bytes + WEBPV 5) and 12 fail. Explicit lengths keep the zero bytes from
  // ending the string.
  const std::vector<Case> cases = {
      {"jpeg", kJpeg, "image/jpeg"},
      {"three jpeg bytes", std::string("\xFF\xD8\xFF", 3), "image/jpeg"},
      {"two jpeg bytes", std::string("\xFF\xD8", 2), ""},
      {"png", kPng, "image/png"},
      {"webp", kWebp, "image/webp"},
      {"thirteen-byte webp", std::string("RIFF\0\0\0\0WEBPV", 13), "image/webp"},
      {"twelve-byte webp", std::string("RIFF\0\0\0\0WEBP", 12), ""},
      {"gif", "GIF89a\x01\x00\x01\x00", ""},
      {"bmp", "BM\x3A\x00\x00\x00", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto type = garment_photo_content_type(c.bytes);
    if (c.type.empty()) {
      ASSERT_FALSE(type.ok());
      EXPECT_EQ(type.error().code.code, "GARMENT_PHOTO_INVALID");
      EXPECT_EQ(type.error().message, "photo is not a JPEG, PNG or WebP image");
    } else {
      ASSERT_TRUE(type.ok());
      EXPECT_EQ(*type, c.type);
    }
  }
}

TEST(GarmentPhotoStore, RowAndExactFileUnderTheUserData) {
  PhotosDb t;
  auto id = check(store_garment_photo(t.centro, t.dir.path, kPng));
  // This is the text form of a random UUID: 8 + 1 + 4 + 1 characters come before the version digit
  // at index 14.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(file_bytes(t.dir.path / "garment-photos" / id), kPng);
  EXPECT_EQ(t.one("SELECT location_name || ':' || content_type || ':' || coalesce(open_order_id, '-') FROM "
                  "garment_photos WHERE garment_photo_id = '" + id + "';"),
            "Centro:image/png:-");
  auto row = check(find_garment_photo(t.centro, id));
  EXPECT_EQ(row.content_type, "image/png");
  auto other_store = find_garment_photo(t.norte, id);
  ASSERT_FALSE(other_store.ok());
  EXPECT_EQ(other_store.error().message, "garment photo does not exist");
  // Two identical uploads are two photos.
  EXPECT_NE(check(store_garment_photo(t.centro, t.dir.path, kPng)), id);
}

TEST(GarmentPhotoStore, RefusalsWriteNothing) {
  PhotosDb t;
  auto not_image = store_garment_photo(t.centro, t.dir.path, "GIF89a");
  ASSERT_FALSE(not_image.ok());
  EXPECT_EQ(not_image.error().code.code, "GARMENT_PHOTO_INVALID");
  // A folder that cannot be made: a file stands in its place.
  std::ofstream(t.dir.path / "blocked") << "x";
  // The bytes are a valid JPEG here, so the refusal has to come from the folder and not from the
  // type check.
  auto unwritable = store_garment_photo(t.centro, t.dir.path / "blocked", kJpeg);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().code.code, "FILE_WRITE_FAILED");
  EXPECT_EQ(unwritable.error().message, "文件保存失败，请重试");
  // The capability is checked first, even for bytes that are no image.
  t.exec("UPDATE global_settings SET value = replace(value, '\"garment_photos\",', '') "
         "WHERE key = 'enabled_capabilities';");
  auto disabled = store_garment_photo(t.centro, t.dir.path, "GIF89a");
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error().code.code, "CAPABILITY_DISABLED");
  // Both refused GIF calls were given this folder, so its absence shows that they stopped before a
  // directory was made.
  EXPECT_FALSE(std::filesystem::exists(t.dir.path / "garment-photos"));
}

TEST(GarmentPhotoList, TicketsInTheStoreAndLeft) {
  PhotosDb t;
  t.photo_row("p-shelf", ", created_at", ", '2026-03-10 09:00:00'");
  t.photo_row("p-left", ", created_at", ", '2026-03-10 09:00:00'");
  t.photo_row("p-late", ", created_at", ", '2026-03-10 10:00:00'");
  auto kept = t.create(1, "[" + line("Camisa", "3.00", "1") + "]",
                       R"(,"photos":[{"item_index":0,"garment_photo_id":"p-late"},{"item_index":0,"garment_photo_id":"p-shelf"}])");
  auto left = t.create(2, "[" + line("Traje", "9.00", "1") + "]",
                       R"(,"photos":[{"item_index":0,"garment_photo_id":"p-left"}])");
  check(cancel_ticket(t.ctx, t.session,
                      body<OpenOrdersDeleteInput>(fmt::format(R"({{"open_order_id":"{}","revision":"{}"}})",
                                                              left.open_order_id, left.revision))));
  // An unknown ticket id is passed over without an error. Photos come grouped by ticket and by
  // created_at within one: p-left is as old as p-shelf yet follows p-late.
  auto out = check(list_ticket_photos(t.photos, {{kept.open_order_id, left.open_order_id, "no-such-ticket"}}));
  ASSERT_EQ(out.photos.size(), 3u);
  EXPECT_EQ(out.photos[0].ticket_number, kept.ticket_number);
  EXPECT_EQ(out.photos[0].garment_photo_id, "p-shelf");
  EXPECT_EQ(out.photos[1].garment_photo_id, "p-late");
  EXPECT_EQ(out.photos[2].garment_photo_id, "p-left");
  EXPECT_EQ(out.photos[2].ticket_number, left.ticket_number);
  EXPECT_FALSE(t.one("SELECT released_at FROM garment_photos WHERE garment_photo_id = 'p-left';").empty());
  // Another store sees none of them.
  GarmentPhotoContext north{t.norte_ctx, {}};
  EXPECT_TRUE(check(list_ticket_photos(north, {{kept.open_order_id}})).photos.empty());
  // A ticket both in the store and left: its departure's number answers.
  t.exec(fmt::format("INSERT INTO ticket_departures (tax_id, store_type, location_name, ticket_number, kind, "
                     "open_order_id) VALUES ('B12345678','laundry','Centro',{},'cancelled','{}');",
                     kept.ticket_number + 500, kept.open_order_id));
  // The offset of 500 tells the departure's number from the shelf ticket's. The size of two shows
  // that a ticket found in both places does not list its photos twice.
  auto both = check(list_ticket_photos(t.photos, {{kept.open_order_id}}));
  ASSERT_EQ(both.photos.size(), 2u);
  EXPECT_EQ(both.photos[0].ticket_number, kept.ticket_number + 500);
  EXPECT_EQ(both.photos[1].ticket_number, kept.ticket_number + 500);

  // One below and one above the allowed range. The 101 ids are all the same text, so the limit
  // counts entries and not distinct tickets.
  for (std::size_t n : {std::size_t{0}, std::size_t{101}}) {
    auto r = list_ticket_photos(t.photos, {std::vector<std::string>(n, "x")});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "1 to 100 tickets are required");
  }
  // A photo whose ticket is neither in the store nor left.
  t.photo_row("stray", ", open_order_id, open_order_item_id", ", 'ghost', 1");
  auto stray = list_ticket_photos(t.photos, {{"ghost"}});
  ASSERT_FALSE(stray.ok());
  EXPECT_EQ(stray.error().code.code, "DB_RUNTIME_UNAVAILABLE");
}

TEST(GarmentPhotoDelete, RowNowFileAfterCommit) {
  PhotosDb t;
  auto id = check(store_garment_photo(t.centro, t.dir.path, kJpeg));
  EXPECT_TRUE(check(delete_garment_photo(t.photos, {id})).deleted);
  EXPECT_EQ(t.photos.removed_photo_files, std::vector<std::string>{id});
  EXPECT_EQ(t.ids(), "");
  auto again = delete_garment_photo(t.photos, {id});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code.code, "NOT_FOUND");
  EXPECT_EQ(again.error().message, "garment photo does not exist");

  // The second name has no file, and the call has to get past it without failing.
  remove_garment_photo_files(t.dir.path, {id, "never-written"});
  EXPECT_FALSE(std::filesystem::exists(garment_photo_path(t.dir.path, id)));
}

TEST(GarmentPhotoPurge, RetentionAndUnboundUploads) {
  PhotosDb t;  // now: 2026-03-10 11:00:00
  // The released rows are 31 and 29 days old plus one hour, February having 28 days, so the
  // retention limit lies between them. The two plain uploads enclose theirs at 25 and 23 hours.
  // Bound, held and other-store photos stay despite their age.
  t.photo_row("released-31d", ", open_order_id, open_order_item_id, released_at", ", 't', 1, '2026-02-07 10:00:00'");
  t.photo_row("released-29d", ", open_order_id, open_order_item_id, released_at", ", 't', 1, '2026-02-09 10:00:00'");
  t.photo_row("bound", ", open_order_id, open_order_item_id, created_at", ", 't', 2, '2026-01-01 10:00:00'");
  t.photo_row("upload-25h", ", created_at", ", '2026-03-09 10:00:00'");
  t.photo_row("upload-23h", ", created_at", ", '2026-03-09 12:00:00'");
  t.photo_row("held-25h", ", created_at, held_order_id", ", '2026-03-09 10:00:00', 'h'");
  t.photo_row("north-25h", ", created_at", ", '2026-03-09 10:00:00'", "Norte");
  auto purged = check(purge_expired_garment_photos(t.centro, "Centro", t.ctx.clock));
  EXPECT_EQ(purged, (std::vector<std::string>{"released-31d", "upload-25h"}));
  EXPECT_EQ(t.ids(), "bound,held-25h,north-25h,released-29d,upload-23h");

  // At most 500 of each kind per pass.
  for (int i = 0; i < 600; ++i) {
    t.photo_row(fmt::format("r{:03}", i), ", open_order_item_id, released_at", ", 1, '2026-01-01 10:00:00'");
    t.photo_row(fmt::format("u{:03}", i), ", created_at", ", '2026-03-01 10:00:00'");
  }
  // 600 of each kind are waiting: the first pass takes 500 + 500, the second the remaining 100 +
  // 100.
  EXPECT_EQ(check(purge_expired_garment_photos(t.centro, "Centro", t.ctx.clock)).size(), 1000u);
  EXPECT_EQ(check(purge_expired_garment_photos(t.centro, "Centro", t.ctx.clock)).size(), 200u);

  // The second value fits a 64-bit integer, so being numeric is not enough: too large a number of
  // days gets the same message.
  for (const std::string days : {"x", "99999999999999999"}) {
    t.store_setting("Centro", "garment_photo_retention_days", days);
    auto bad = purge_expired_garment_photos(t.centro, "Centro", t.ctx.clock);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code.code, "RUNTIME_STATE_INVALID");
    EXPECT_EQ(app_error_display(bad.error()), "garment_photo_retention_days must be a number");
  }
}

TEST(GarmentPhotoOrphans, NamesWithoutARowOfAnyTenant) {
  PhotosDb t;
  t.photo_row("kept", "", "");
  t.exec("INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type) VALUES "
         "('other-tenant','B99999999','laundry','Sur','image/png');");
  auto& conn = t.db.conn;
  // A row under another tax id still makes its photo known, so other-tenant is no orphan. The
  // strays come back in the order given, not sorted.
  auto orphans = check(find_orphan_photo_files(conn, {"stray-b", "kept", "other-tenant", "stray-a"}));
  EXPECT_EQ(orphans, (std::vector<std::string>{"stray-b", "stray-a"}));
}

}  // namespace
}  // namespace velmora::open_orders
