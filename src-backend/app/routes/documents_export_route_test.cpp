/*
 * Tests the download half of the documents export against real files in a temporary folder. The
 * fixture lays out a folder as the export would, and the tests call the head and open functions
 * directly, with no router or database. They cover the headers of a good download, the tokens that
 * must read as not found, the removal of an expired folder, and the errors of a file that cannot
 * be opened.
 */
#include "app/routes/documents_export_route.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "database/db_test_support.hpp"

namespace velmora::app {
namespace {

// Has 32 hex digits with both lower and upper case letters, so both must be accepted.
constexpr std::string_view kToken = "0123456789abcdef0123456789ABCDEF";

struct Download : ::testing::Test {
  db::testing::TempDir dir;
  std::filesystem::path folder = dir.path / "exports" / std::string(kToken);

  void prepare(std::string_view name) {
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of the statement, so all 8 bytes are in the file
    // before a test reads its size. The length header below is "8" for that reason.
    std::ofstream(folder / name, std::ios::binary) << "PK-bytes";
  }
  Result<HttpResponse> fetch(std::string_view token, std::filesystem::path& file) {
    return documents_export_download_head(dir.path, token, file);
  }
};

TEST_F(Download, ServesThePreparedArchive) {
  prepare("Documentos_B1_20250101_20251231.zip");
  std::filesystem::path file;
  auto head = fetch(kToken, file);
  ASSERT_TRUE(head.ok()) << app_error_display(head.error());
  EXPECT_EQ(file.filename(), "Documentos_B1_20250101_20251231.zip");
  EXPECT_EQ((*head)[boost::beast::http::field::content_type], "application/zip");
  EXPECT_EQ((*head)[boost::beast::http::field::content_length], "8");
  EXPECT_EQ((*head)[boost::beast::http::field::content_disposition],
            "attachment; filename=\"Documentos_B1_20250101_20251231.zip\"; "
            "filename*=UTF-8''Documentos_B1_20250101_20251231.zip");
  // A download leaves the export in place.
  EXPECT_TRUE(fetch(kToken, file).ok());
}

TEST_F(Download, UnknownBadAndExpiredTokensAreNotFound) {
  prepare("a.zip");
  std::filesystem::create_directories(dir.path / "exports" / std::string(32, 'e'));
  // Each token stops at a different check. The empty one, "../exports" and the 31 letters fail on
  // length, and the 32 g's on not being hex. The b's are well formed but have no folder, and the
  // e's have a folder with nothing in it.
  const std::string cases[] = {"", "../exports", std::string(31, 'a'), std::string(32, 'g'), std::string(32, 'b'),
                               std::string(32, 'e')};
  for (const auto& token : cases) {
    std::filesystem::path file;
    auto head = fetch(token, file);
    ASSERT_FALSE(head.ok()) << token;
    EXPECT_EQ(head.error().code.code, "NOT_FOUND");
    EXPECT_EQ(app_error_display(head.error()), "documents export not found");
  }
  // Set after prepare, because adding a file renews the folder's time. Two hours is past the
  // one-hour limit, so the fetch below must both fail and delete the folder.
  std::filesystem::last_write_time(folder, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  std::filesystem::path file;
  EXPECT_FALSE(fetch(kToken, file).ok());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(Download, AnArchiveThatCannotBeOpenedGivesTheErrorsOwnText) {
  prepare("a.zip");
  std::filesystem::path file;
  ASSERT_TRUE(fetch(kToken, file).ok());
  EXPECT_TRUE(open_documents_export(file).ok());
  // Gone between the head and the open (pruned), or not a file.
  std::filesystem::remove(file);
  auto gone = open_documents_export(file);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code.code, "FILE_EXPORT_FAILED");
  // The expected text is taken from the same error number, so the test does not depend on how the
  // system words it.
  EXPECT_EQ(app_error_display(gone.error()), std::error_code(ENOENT, std::generic_category()).message());
  std::filesystem::create_directories(file);
  auto folder = open_documents_export(file);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(app_error_display(folder.error()), std::error_code(EISDIR, std::generic_category()).message());
}

}  // namespace
}  // namespace velmora::app
