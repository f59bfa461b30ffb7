// The certificate the import installed is the one in the data folder the
// backend serves, wherever the folder was when it was imported: a folder
// moved, or copied beside its original, sells with its own file and never
// reads the original's; a path set by hand outside the folder is read as it
// is; the settings read says when the certificate in force cannot be read.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <functional>

#include <fmt/format.h>

#include "app/routes/fiscal_certificate_route.hpp"
#include "app/state/app_state.hpp"
#include "app/testing/action_test_support.hpp"
#include "base/desktop_signature.hpp"
#include "database/db_test_support.hpp"
#include "fiscal/test_certificate.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using testing::kAdmin;
using testing::kWorker;

// A PKCS#12 file of the tenant's tax id with an RSA key of its own.
void write_certificate(const fs::path& file, const std::string& holder, const std::string& password) {
  fs::create_directories(file.parent_path());
  fiscal::testing::CertificateSubject subject{holder, "serialNumber", "IDCES-B12345678", true};
  ASSERT_TRUE(fiscal::testing::write_test_pkcs12(file.string(), subject, password)) << file;
}

class CertificateFolder : public testing::ActionFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  db::testing::TempDir elsewhere;  // the folders beside the one served
  int sales = 0;

  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    // Nothing is sent: the records wait.
    state->after_commit_services.run_fiscal_send = [](std::shared_ptr<AppState>,
                                                      boost::json::value) -> boost::asio::awaitable<void> {
      co_return;
    };
    seed_fiscal_shop();
    // Every active location needs its issuer name for the fiscal method.
    exec("INSERT OR IGNORE INTO store_settings (tax_id, store_type, location_name, key, value) SELECT tax_id, "
         "store_type, location_name, 'invoice_issuer_name', 'Tintorería Sol' FROM store_locations;");
    // The shop's own certificate, imported into the folder it serves.
    const fs::path source = elsewhere.path / "incoming" / "own.p12";
    write_certificate(source, "Propio", "secreto");
    const std::string body =
        boost::json::serialize(boost::json::object{{"source_path", source.string()}, {"password", "secreto"}});
    const std::string signature = sign_desktop_request("hmac", kFiscalCertificateImportPath, body);
    auto imported = call(http::verb::post, std::string(kFiscalCertificateImportPath),
                         {{"X-Velmora-Desktop-Signature", signature}}, body);
    ASSERT_EQ(imported.status, 200u) << imported.text;
    ASSERT_EQ(stored_path(), installed(user_data()).string());
  }

  static fs::path installed(const fs::path& folder) { return folder / "verifactu" / "verifactu-certificate.p12"; }
  std::string stored_path() {
    auto conn = connection();
    return db::testing::first_text(conn,
                                   "SELECT value FROM global_settings WHERE key = 'fiscal_certificate_file_path';");
  }
  void set_global(const std::string& key, const std::string& value) {
    exec(fmt::format("UPDATE global_settings SET value = '{}' WHERE key = '{}';", value, key));
  }
  // A cash sale of 3.00; its answer's status and code.
  std::pair<unsigned, std::string> sell() {
    auto answer = act("open_orders/create", kWorker,
                      fmt::format(R"({{"open_order_id":"5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a{:02}","items":[{{"name":)"
                                  R"("Camisa","price":"3.00","quantity":"1"}}],"payment":{{"items":[],"payments":)"
                                  R"([{{"payment_method":"cash","amount":"3.00"}}],"invoice_type":"simplified"}}}})",
                                  ++sales));
    return {answer.status, answer.code()};
  }
  std::string certificate_status() {
    auto global = act("settings/global_read", kAdmin);
    EXPECT_EQ(global.status, 200u) << global.text;
    return std::string(global.json.at("data").at("fiscal_certificate_status").as_string());
  }
};

// What the folder holds and what the stored path names, as a shop meets it.
struct FolderCase {
  std::string name;
  // Lays the files out and answers the stored path (original: the folder
  // this one was copied or moved from).
  std::function<std::string(const fs::path& served, const fs::path& original)> arrange;
  bool sells;  // also: the fiscal method turns on
  std::string status;
};

TEST_P(CertificateFolder, TheFolderServedHoldsTheCertificateInForce) {
  const std::string provider = GetParam();
  const FolderCase cases[] = {
      {"moved, the old folder gone",
       [](const fs::path&, const fs::path& original) { return installed(original).string(); }, true, "valid"},
      {"copied beside its original, whose file the password does not open",
       [](const fs::path&, const fs::path& original) {
         write_certificate(installed(original), "Original", "otra");
         return installed(original).string();
       },
       true, "valid"},
      {"copied beside its original, whose file is removed",
       [](const fs::path&, const fs::path& original) {
         fs::create_directories(installed(original).parent_path());
         return installed(original).string();
       },
       true, "valid"},
      {"stored in a relative form",
       [](const fs::path&, const fs::path&) { return std::string("verifactu/verifactu-certificate.p12"); }, true,
       "valid"},
      {"copied beside its original, its own file removed",
       [](const fs::path& served, const fs::path& original) {
         fs::create_directories(installed(original).parent_path());
         fs::copy_file(installed(served), installed(original));
         fs::remove(installed(served));
         return installed(original).string();
       },
       false, "unreadable"},
      {"its own file removed where it stands",
       [](const fs::path& served, const fs::path&) {
         fs::remove(installed(served));
         return installed(served).string();
       },
       false, "unreadable"},
      {"set by hand outside the folder, its own file removed",
       [](const fs::path& served, const fs::path& original) {
         write_certificate(original / "manual" / "client.p12", "Manual", "secreto");
         fs::remove(installed(served));
         return (original / "manual" / "client.p12").string();
       },
       true, "valid"},
      {"set by hand outside the folder, missing",
       [](const fs::path&, const fs::path& original) { return (original / "manual" / "gone.p12").string(); }, false,
       "unreadable"},
  };
  const std::string own = (elsewhere.path / "own-copy.p12").string();
  fs::copy_file(installed(user_data()), own);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(provider + ": " + c.name);
    const fs::path original = elsewhere.path / ("original-" + std::to_string(++n));
    fs::create_directories(installed(user_data()).parent_path());
    fs::copy_file(own, installed(user_data()), fs::copy_options::overwrite_existing);
    set_global("fiscal_certificate_file_path", c.arrange(user_data(), original));

    set_global("fiscal_provider", provider);
    EXPECT_EQ(certificate_status(), c.status);
    auto [status, code] = sell();
    EXPECT_EQ(status, c.sells ? 200u : 400u) << code;
    EXPECT_EQ(code, c.sells ? "" : "AEAT_CERTIFICATE_UNAVAILABLE");

    set_global("fiscal_provider", "none");
    auto on = act("settings/global_update", kAdmin, fmt::format(R"({{"fiscal_provider":"{}"}})", provider));
    EXPECT_EQ(on.status, c.sells ? 200u : 400u) << on.text;
    set_global("fiscal_provider", "none");
  }
}

INSTANTIATE_TEST_SUITE_P(Providers, CertificateFolder, ::testing::Values("verifactu", "ticketbai_araba"));

}  // namespace
}  // namespace velmora::app
