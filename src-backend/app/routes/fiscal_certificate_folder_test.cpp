// The certificate the import installed is the one in the data folder the
// backend serves, wherever the folder was when it was imported: a folder
// moved, or copied beside its original, sells with its own file and never
// reads the original's; a path set by hand outside the folder is read as it
// is; the settings read tells the certificate in force: unreadable when the
// file does not give a certificate and its key with the held password, or
// gives one that cannot sign this shop's records (another tax id, or a key
// TicketBAI cannot sign with), else the file's own holder, dates,
// thumbprint and status.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <chrono>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "app/routes/fiscal_certificate_route.hpp"
#include "app/state/app_state.hpp"
#include "app/testing/action_test_support.hpp"
#include "base/desktop_signature.hpp"
#include "database/db_test_support.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/test_certificate.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using testing::kAdmin;
using testing::kWorker;

// A PKCS#12 file of the tenant's tax id with an RSA key of its own, valid
// for the days given from now.
void write_certificate(const fs::path& file, const std::string& holder, const std::string& password,
                       long valid_from_days = 0, long valid_to_days = 365, bool with_key = true) {
  fs::create_directories(file.parent_path());
  fiscal::testing::CertificateSubject subject{holder, "serialNumber", "IDCES-B12345678", true, valid_from_days,
                                              valid_to_days};
  ASSERT_TRUE(fiscal::testing::write_test_pkcs12(file.string(), subject, password, with_key)) << file;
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
  std::string certificate_status() { return global_read("fiscal_certificate_status"); }
  std::string global_read(const char* member) {
    auto global = act("settings/global_read", kAdmin);
    EXPECT_EQ(global.status, 200u) << global.text;
    return std::string(global.json.at("data").at(member).as_string());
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

// The file's bytes changed where it stands, as a damage on disk leaves it;
// its modification time later than before even on a coarse clock.
void change_in_place(const fs::path& file, const std::function<void(const fs::path&)>& change) {
  const auto before = fs::last_write_time(file);
  change(file);
  if (fs::last_write_time(file) == before) fs::last_write_time(file, before + std::chrono::seconds(1));
}

void overwrite_middle(const fs::path& file) {
  const auto size = fs::file_size(file);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(size / 2 - 32));
  const std::string junk(64, '\x5a');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// What the installed file becomes and what the read then tells.
struct InForceCase {
  std::string name;
  std::function<void(const fs::path& installed, const fs::path& elsewhere)> change;
  std::string status;  // "unreadable": no sale, the method does not turn on
  std::string holder;  // the read's holder; the imported one's while it does not open
  bool described_anew = false;  // dates and thumbprint are the new file's own
  std::string ticketbai_status = {};  // under TicketBAI, when it is another
};

// A certificate of the shop's password put in place of `file` by rename.
void replace_by(const fs::path& file, const fs::path& elsewhere, const fiscal::testing::CertificateSubject& subject) {
  const fs::path staged = elsewhere / "replacement.p12";
  ASSERT_TRUE(fiscal::testing::write_test_pkcs12(staged.string(), subject, "secreto"));
  fs::rename(staged, file);
}

TEST_P(CertificateFolder, TheStatusTellsTheFileInForce) {
  const std::string provider = GetParam();
  const InForceCase cases[] = {
      {"cut to 300 bytes", [](const fs::path& file, const fs::path&) {
         change_in_place(file, [](const fs::path& f) { fs::resize_file(f, 300); });
       },
       "unreadable", "Propio"},
      {"64 bytes overwritten in its middle", [](const fs::path& file, const fs::path&) {
         change_in_place(file, overwrite_middle);
       },
       "unreadable", "Propio"},
      {"replaced by one the password does not open", [](const fs::path& file, const fs::path& elsewhere) {
         write_certificate(elsewhere / "other-password.p12", "Propio", "otra");
         fs::rename(elsewhere / "other-password.p12", file);
       },
       "unreadable", "Propio"},
      {"replaced by one without its key", [](const fs::path& file, const fs::path& elsewhere) {
         write_certificate(elsewhere / "no-key.p12", "Propio", "secreto", 0, 365, false);
         fs::rename(elsewhere / "no-key.p12", file);
       },
       "unreadable", "Propio"},
      {"copied over by another certificate of the shop", [](const fs::path& file, const fs::path& elsewhere) {
         write_certificate(elsewhere / "another.p12", "Otro titular", "secreto");
         change_in_place(file, [&](const fs::path& f) {
           fs::copy_file(elsewhere / "another.p12", f, fs::copy_options::overwrite_existing);
         });
       },
       "valid", "Otro titular", true},
      {"replaced by an expired certificate of the shop, which still signs",
       [](const fs::path& file, const fs::path& elsewhere) {
         write_certificate(elsewhere / "expired.p12", "Caducado", "secreto", -400, -10);
         fs::rename(elsewhere / "expired.p12", file);
       },
       "expired", "Caducado", true},
      {"set by hand to a file cut to 300 bytes", [this](const fs::path&, const fs::path& elsewhere) {
         write_certificate(elsewhere / "manual.p12", "Manual", "secreto");
         fs::resize_file(elsewhere / "manual.p12", 300);
         set_global("fiscal_certificate_file_path", (elsewhere / "manual.p12").string());
       },
       "unreadable", "Propio"},
      {"replaced by one ending in 30 days", [](const fs::path& file, const fs::path& elsewhere) {
         write_certificate(elsewhere / "ending.p12", "Por caducar", "secreto", -300, 30);
         fs::rename(elsewhere / "ending.p12", file);
       },
       "expiring", "Por caducar", true},
      // It opens, but cannot sign this shop's records: described as itself.
      {"replaced by another company's, the same password", [](const fs::path& file, const fs::path& elsewhere) {
         replace_by(file, elsewhere, {"Otra Empresa", "serialNumber", "IDCES-B87654321", true});
       },
       "unreadable", "Otra Empresa", true},
      {"replaced by one of the shop without a tax id", [](const fs::path& file, const fs::path& elsewhere) {
         replace_by(file, elsewhere, {"Sin NIF", "serialNumber", "12345", true});
       },
       "unreadable", "Sin NIF", true},
      {"replaced by one of the shop with an EC key", [](const fs::path& file, const fs::path& elsewhere) {
         replace_by(file, elsewhere, {"Propio EC", "serialNumber", "IDCES-B12345678", false});
       },
       "valid", "Propio EC", true, "unreadable"},
  };
  const fs::path in_force = installed(user_data());
  const std::string own = (elsewhere.path / "own-copy.p12").string();
  fs::copy_file(in_force, own);
  const std::string imported_not_after = global_read("fiscal_certificate_not_after");
  const std::string imported_thumbprint = global_read("fiscal_certificate_thumbprint_sha1");
  for (const bool read_before : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(provider + ": " + c.name + (read_before ? ", after a read while running" : ", before any read"));
      const std::string& expected =
          provider.starts_with("ticketbai") && !c.ticketbai_status.empty() ? c.ticketbai_status : c.status;
      fs::copy_file(own, in_force, fs::copy_options::overwrite_existing);
      set_global("fiscal_certificate_file_path", in_force.string());
      set_global("fiscal_provider", provider);
      if (read_before) {
        ASSERT_EQ(certificate_status(), "valid");
        ASSERT_EQ(global_read("fiscal_certificate_holder"), "Propio");
      }
      c.change(in_force, elsewhere.path);

      EXPECT_EQ(certificate_status(), expected);
      EXPECT_EQ(global_read("fiscal_certificate_holder"), c.holder);
      if (c.described_anew) {
        auto file = fiscal::load_fiscal_certificate(in_force.string(), "secreto");
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(global_read("fiscal_certificate_not_after"), file->not_after);
        EXPECT_EQ(global_read("fiscal_certificate_not_before"), file->not_before);
        EXPECT_EQ(global_read("fiscal_certificate_thumbprint_sha1"), file->thumbprint_sha1);
        EXPECT_NE(file->thumbprint_sha1, imported_thumbprint);
      } else {
        EXPECT_EQ(global_read("fiscal_certificate_not_after"), imported_not_after);
        EXPECT_EQ(global_read("fiscal_certificate_thumbprint_sha1"), imported_thumbprint);
      }
      const bool signs = expected != "unreadable";
      auto [status, code] = sell();
      EXPECT_EQ(status, signs ? 200u : 400u) << code;
      EXPECT_EQ(code, signs ? "" : "AEAT_CERTIFICATE_UNAVAILABLE");

      set_global("fiscal_provider", "none");
      auto on = act("settings/global_update", kAdmin, fmt::format(R"({{"fiscal_provider":"{}"}})", provider));
      EXPECT_EQ(on.status, signs ? 200u : 400u) << on.text;
      if (!signs) {
        EXPECT_EQ(on.code(), "INVALID_INPUT");
      }
      set_global("fiscal_provider", "none");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Providers, CertificateFolder, ::testing::Values("verifactu", "ticketbai_araba"));

}  // namespace
}  // namespace velmora::app
