// The certificate file in force: the import's installed file of the data
// folder served for a stored path the import wrote in any folder, a path set
// by hand as stored; the status that says when it cannot be read; and the
// issuer and the identity check opening that file.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error_catalogue.hpp"
#include "fiscal/certificate_location.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "database/db_test_support.hpp"
#include "fiscal/fiscal_test_support.hpp"

namespace velmora::fiscal {
namespace {

namespace fs = std::filesystem;

// Works on path texts only, so none of the folders named here has to exist.
TEST(CertificateLocation, AStoredPathTheImportWroteIsThisFoldersInstalledFile) {
  const fs::path served = "/srv/shop";
  const std::string in_force = "/srv/shop/verifactu/verifactu-certificate.p12";
  const struct {
    std::string stored;
    fs::path folder;
    std::string file;  // empty with an error
    // Rows that succeed leave this out; the loop takes an empty text to mean that a file is
    // expected.
    std::string error = {};
  } cases[] = {
      {"", served, ""},
      {"/old/shop/verifactu/verifactu-certificate.p12", served, in_force},
      {in_force, served, in_force},
      {"/old/shop/verifactu/./verifactu-certificate.p12", served, in_force},
      {" /old/shop/verifactu/verifactu-certificate.p12 ", served, in_force},
      {"verifactu/verifactu-certificate.p12", served, in_force},
      // Set by hand: read as stored.
      {"/etc/certs/client.p12", served, "/etc/certs/client.p12"},
      {"/old/shop/verifactu/client.p12", served, "/old/shop/verifactu/client.p12"},
      {"/old/shop/certs/verifactu-certificate.p12", served, "/old/shop/certs/verifactu-certificate.p12"},
      {"/old/shop/verifactu/verifactu-certificate.p12.previous", served,
       "/old/shop/verifactu/verifactu-certificate.p12.previous"},
      {"/etc/certs/client.p12", fs::path(), "/etc/certs/client.p12"},
      // Without the folder an installed file is read nowhere.
      {"/old/shop/verifactu/verifactu-certificate.p12", fs::path(), "",
       "the data folder of the installed fiscal certificate is unknown"},
  };
  for (const auto& c : cases) {
    auto file = certificate_file_in_force(c.stored, c.folder);
    if (c.error.empty()) {
      ASSERT_TRUE(file.ok()) << c.stored << ": " << file.error();
      EXPECT_EQ(*file, c.file) << c.stored;
    } else {
      ASSERT_FALSE(file.ok()) << c.stored;
      EXPECT_EQ(file.error(), c.error) << c.stored;
    }
  }
}

// Only one real certificate is written, in the served folder under the password "clave". Rows with
// the `moved` path can therefore be Valid only by way of the served folder's file.
TEST(CertificateLocation, TheStatusSaysWhetherTheFileInForceCanBeRead) {
  db::testing::TempDir dir;
  const fs::path served = dir.path / "served";
  fs::create_directories(installed_certificate_path(served).parent_path());
  ASSERT_TRUE(testing::write_test_pkcs12(installed_certificate_path(served).string(), {}, "clave"));
  // A folder with a certificate's name: it exists, but it must be refused because it is not a
  // regular file.
  fs::create_directories(dir.path / "a-folder.p12");
  // The clock stands at 15 March 2025, so a stored end in 2030 lies ahead and one on 1 January
  // 2025 has passed.
  const auto clock = fixed_utc_clock(UtcDateTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 15}});
  // This file is never written; the path only has the ending that the import gives.
  const std::string moved = (dir.path / "old" / "verifactu" / "verifactu-certificate.p12").string();
  // A blank stored path leaves no file to open, so the stored end alone decides: 2030 gives Valid,
  // an empty date Expired.
  const struct {
    std::string path, not_after;
    fs::path folder;
    FiscalCertificateStatus status;
    // The right password unless a row says otherwise. The last three rows swap in none, an empty
    // one and a wrong one while the file stays good, so only the password can make them
    // Unreadable.
    HeldCertificatePassword password = std::string("clave");
  } cases[] = {
      {"", "2030-01-01T00:00:00+00:00", served, FiscalCertificateStatus::Valid},
      {"  ", "", served, FiscalCertificateStatus::Expired},
      {moved, "2030-01-01T00:00:00+00:00", served, FiscalCertificateStatus::Valid},
      // The file in force tells its own end, whatever the stored one says.
      {moved, "2025-01-01T00:00:00+00:00", served, FiscalCertificateStatus::Valid},
      {moved, "2030-01-01T00:00:00+00:00", dir.path / "empty", FiscalCertificateStatus::Unreadable},
      {moved, "2030-01-01T00:00:00+00:00", fs::path(), FiscalCertificateStatus::Unreadable},
      {(dir.path / "gone.p12").string(), "2030-01-01T00:00:00+00:00", served, FiscalCertificateStatus::Unreadable},
      {(dir.path / "a-folder.p12").string(), "2030-01-01T00:00:00+00:00", served,
       FiscalCertificateStatus::Unreadable},
      // Without its password the file gives nothing.
      {moved, "2030-01-01T00:00:00+00:00", served, FiscalCertificateStatus::Unreadable, std::nullopt},
      {moved, "2030-01-01T00:00:00+00:00", served, FiscalCertificateStatus::Unreadable, std::string()},
      {moved, "2030-01-01T00:00:00+00:00", served, FiscalCertificateStatus::Unreadable, std::string("otra")},
  };
  for (const auto& c : cases) {
    SettingMap global{{"fiscal_certificate_file_path", c.path}, {"fiscal_certificate_not_after", c.not_after}};
    auto state = read_fiscal_certificate_state(global, clock, c.folder, c.password, "12345678Z");
    // An unreadable certificate is a status and not an error, so the call has to succeed in every
    // row.
    ASSERT_TRUE(state.ok()) << c.path;
    EXPECT_EQ(state->status, c.status) << c.path << " in " << c.folder << " with " << c.password.value_or("none");
    // A description is expected only where a file was really opened: not for an unreadable one,
    // and not for a blank path, whose status comes from the settings.
    EXPECT_EQ(state->described.has_value(), c.status != FiscalCertificateStatus::Unreadable && !c.path.empty() &&
                                                 c.path != "  ")
        << c.path;
  }
}

// A shop whose stored path names another folder's installed file.
struct MovedShop : testing::VerifactuShop {
  // Declared ahead of the two paths because their initialisers read it; members are initialised in
  // the order of declaration.
  db::testing::TempDir dir;
  fs::path served = dir.path / "served";
  fs::path original = dir.path / "original";

  // Both folders get a working certificate with the same tax id and password, and only the holder
  // differs. Opening the wrong file would therefore succeed, and show itself as "Original" instead
  // of "Propio".
  MovedShop() {
    for (const auto& [folder, holder] : {std::pair{served, "Propio"}, std::pair{original, "Original"}}) {
      fs::create_directories(installed_certificate_path(folder).parent_path());
      testing::CertificateSubject subject{holder, "organizationIdentifier", "VATES-B12345678", true};
      // The fatal gtest assertions return from the function and cannot be used in a constructor,
      // so a failed write throws to stop the test.
      if (!testing::write_test_pkcs12(installed_certificate_path(folder).string(), subject, "secreto"))
        throw std::runtime_error("certificate not written");
    }
    shop.exec("UPDATE global_settings SET value='" + installed_certificate_path(original).string() +
              "' WHERE key='fiscal_certificate_file_path'");
  }
};

TEST(CertificateLocation, TheIssuerAndTheIdentityCheckOpenTheServedFoldersFile) {
  // The shop is built again for each provider, because the loop ends by deleting the served
  // folder's file.
  for (const std::string provider : {"verifactu", "ticketbai_araba"}) {
    SCOPED_TRACE(provider);
    MovedShop s;
    s.shop.exec("UPDATE global_settings SET value='" + provider + "' WHERE key='fiscal_provider'");
    auto ctx = s.shop.context();
    // A copy gets the served folder while s.runtime stays as it was, for the last check of the
    // loop.
    FiscalRuntime runtime = s.runtime;
    runtime.user_data_path = s.served;
    auto issuer = prepare_fiscal_issuer(runtime, ctx, ctx.scope);
    ASSERT_TRUE(issuer.ok()) << app_error_display(issuer.error());
    ASSERT_TRUE(issuer->has_value());
    EXPECT_EQ((*issuer)->certificate->holder, "Propio");
    // The identity check takes the folder as an argument and not from the runtime, so it is
    // checked separately for the same file.
    auto source = load_aeat_certificate_source(std::string("secreto"), ctx, s.served);
    ASSERT_TRUE(source.ok()) << app_error_display(source.error());
    EXPECT_EQ(source->path, installed_certificate_path(s.served).string());

    // Without the served folder's file nothing else is read.
    fs::remove(installed_certificate_path(s.served));
    // The original folder still holds a valid file with the same password, so a failure here
    // proves that nothing falls back to the stored path. The certificate was also opened a moment
    // ago, and its removal must be noticed all the same.
    auto missing = prepare_fiscal_issuer(runtime, ctx, ctx.scope);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code.code, "AEAT_CERTIFICATE_UNAVAILABLE");
    EXPECT_EQ(missing.error().detail.value_or(""),
              "failed to read certificate file: cannot open " + installed_certificate_path(s.served).string());
    // With no data folder in the runtime, the failure is about the folder and names no file.
    auto unknown = prepare_fiscal_issuer(s.runtime, ctx, ctx.scope);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().detail.value_or(""), "the data folder of the installed fiscal certificate is unknown");
  }
}

}  // namespace
}  // namespace velmora::fiscal
