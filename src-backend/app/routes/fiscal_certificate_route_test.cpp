// The desktop certificate import: signature, refusals, the installed copy,
// its settings and the password in memory, an import whose settings do not
// commit leaving the previous certificate in force, a refused file never put
// in force and an accepted one replacing the file in force in one step (as
// the folder's events tell), an import before the start's choice of its
// file making that choice first, and paths that are not bounded regular
// files.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "app/routes/fiscal_certificate_route.hpp"
#include "base/desktop_signature.hpp"
#include "base/text.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns its output, with the error stream folded in so that a failing
// openssl call shows its own message. A non-zero exit fails the test but does not stop it, because
// EXPECT_EQ lets the caller go on.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "popen failed";
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
  return out;
}

// Reads in binary mode, so the comparison is byte for byte. A file that cannot be opened reads as
// an empty string.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PKCS#12 file made by openssl, and the SHA-1 openssl gives its certificate.
struct MadeCertificate {
  fs::path file;
  std::string sha1;
};

// Leaves NAME.key, NAME.pem and NAME.p12 in `dir`, so names must differ within a test or a later
// certificate overwrites an earlier one. The .pem stays useful: it is a real certificate that is
// not a PKCS#12 file. With `legacy` the export uses the older algorithms that OpenSSL 3 keeps in
// its legacy provider.
MadeCertificate make_certificate(const fs::path& dir, const std::string& name, const std::string& subject,
                                 int days, const std::string& password, bool legacy,
                                 const std::string& new_key = "rsa:2048") {
  const fs::path key = dir / (name + ".key"), cert = dir / (name + ".pem"), p12 = dir / (name + ".p12");
  // `new_key` goes in unquoted on purpose of its format: "ec -pkeyopt ec_paramgen_curve:P-256" has
  // to reach openssl as three arguments, while the paths and the subject are quoted because they
  // may hold blanks.
  run(fmt::format("openssl req -x509 -newkey {} -nodes -keyout '{}' -out '{}' -days {} -subj '{}'", new_key,
                  key.string(), cert.string(), days, subject));
  run(fmt::format("openssl pkcs12 -export {} -in '{}' -inkey '{}' -out '{}' -passout 'pass:{}'",
                  legacy ? "-legacy" : "", cert.string(), key.string(), p12.string(), password));
  std::string fingerprint = run(fmt::format("openssl x509 -in '{}' -noout -fingerprint -sha1", cert.string()));
  // Openssl prints a label, "=", then pairs such as AB:CD:EF. Cutting after the "=" matters
  // because the label itself contains letters that are hex digits.
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
  std::string hex;
  for (char c : fingerprint) {
    // Drops the colons and the line end, so AB:CD:EF becomes ABCDEF, the form in which the import
    // reports its thumbprint.
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::toupper(c)));
  }
  return {p12, hex};
}

// What happened to the folder's names while `call` ran, in order: "created
// NAME", "moved-from NAME", "moved-to NAME" or "deleted NAME".
template <class Call>
std::vector<std::string> folder_events(const fs::path& folder, Call call) {
  // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting for
  // another event.
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  // The watch must be in place before `call` runs, and the folder must already exist; events from
  // before the watch are not reported.
  EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE), 0);
  call();
  std::vector<std::string> out;
  // The records are read in place through a cast, so the buffer needs the alignment of
  // inotify_event.
  alignas(inotify_event) char buffer[1 << 16];
  // One read can return several records; the loop goes on until a read gives nothing more, which
  // on this descriptor is an error return.
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // The masks are tested in turn, and what is left is taken as the deletion, the fourth kind
      // the watch asked for.
      const char* kind = event->mask & IN_CREATE       ? "created"
                         : event->mask & IN_MOVED_FROM ? "moved-from"
                         : event->mask & IN_MOVED_TO   ? "moved-to"
                                                       : "deleted";
      out.push_back(fmt::format("{} {}", kind, event->len ? event->name : ""));
      // Records vary in length: `len` counts the name with its padding. A 16-byte header with a
      // `len` of 32 puts the next record 48 bytes further on.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(fd);
  return out;
}

// Drives the import through the HTTP route and then looks at the three things it changes: the
// installed file, the saved settings and the password in memory.
class FiscalCertificateImport : public testing::ActionFixture {
 protected:
  fs::path work;

  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    // Source files are made beside the installed certificate's folder, not in it, so the tests can
    // count the entries of that folder and find a leftover copy.
    work = user_data() / "incoming";
    fs::create_directories(work);
  }

  testing::Answer import(const std::string& body, std::optional<std::string> signature = std::nullopt) {
    // Without a signature the helper signs the body correctly; a given one is sent as it stands,
    // and an empty string counts as given. That is how the unsigned case differs from the ordinary
    // ones.
    const std::string sig = signature ? *signature : sign_desktop_request("hmac", kFiscalCertificateImportPath, body);
    return call(http::verb::post, std::string(kFiscalCertificateImportPath), {{"X-Velmora-Desktop-Signature", sig}},
                body);
  }
  static std::string body_of(const fs::path& file, const std::string& password) {
    // Built as JSON rather than by joining text, so quotes or backslashes in a path or password
    // are escaped.
    return boost::json::serialize(boost::json::object{{"source_path", file.string()}, {"password", password}});
  }
  std::string password_in_memory() {
    // Takes the lock itself, so a test must not call this while it already holds the same lock.
    std::shared_lock lock(state->fiscal_certificate_password_lock);
    return state->fiscal_certificate_password;
  }
  std::string setting(const std::string& key) {
    auto conn = connection();
    return db::testing::first_text(conn, "SELECT value FROM global_settings WHERE key = '" + key + "';");
  }
  // The one fixed place a certificate is installed at, whatever the name of the file imported.
  fs::path installed() const { return user_data() / "verifactu" / "verifactu-certificate.p12"; }
};

TEST_F(FiscalCertificateImport, RefusalsChangeNothing) {
  auto good = make_certificate(work, "good", "/CN=Lavanderia Sol/serialNumber=IDCES-B12345678", 365, "secreto", false);
  auto other = make_certificate(work, "other", "/CN=Otra/organizationIdentifier=VATES-A11111111", 365, "secreto", false);
  const std::string body = body_of(good.file, "secreto");
  // An absent signature means a correct one is made for the case; an empty message means the text
  // is not compared.
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> signature;
    unsigned status;
    std::string code, message;
  } cases[] = {
      {"unsigned", body, "", 403, "FORBIDDEN", "desktop internal request is required"},
      {"signed over another body", body, sign_desktop_request("hmac", kFiscalCertificateImportPath, "{}"), 403,
       "FORBIDDEN", "desktop internal request is required"},
      {"not JSON, badly signed", "{", "00", 403, "FORBIDDEN", "desktop internal request is required"},
      {"no password member", R"({"source_path":"/x"})", std::nullopt, 400, "INVALID_INPUT", "请求内容无效"},
      {"empty password", body_of(good.file, ""), std::nullopt, 400, "INVALID_INPUT",
       "certificate import payload is incomplete"},
      {"blank path", R"({"source_path":"  ","password":"secreto"})", std::nullopt, 400, "INVALID_INPUT",
       "certificate import payload is incomplete"},
      {"wrong password", body_of(good.file, "otra"), std::nullopt, 400, "FISCAL_CERTIFICATE_PASSWORD_INVALID",
       "证书密码无效"},
      {"password with blanks is not trimmed", body_of(good.file, " secreto "), std::nullopt, 400,
       "FISCAL_CERTIFICATE_PASSWORD_INVALID", "证书密码无效"},
      {"not a certificate", body_of(work / "good.pem", "secreto"), std::nullopt, 400, "INVALID_INPUT", ""},
      {"other tax id", body_of(other.file, "secreto"), std::nullopt, 400, "FISCAL_CERTIFICATE_TAX_ID_MISMATCH",
       "certificate tax id does not match tenant tax id"},
  };
  // The cases run against one state with nothing installed between them, so the checks after the
  // loop cover all ten at once.
  for (const auto& c : cases) {
    auto answer = import(c.body, c.signature);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.text;
    EXPECT_EQ(answer.code(), c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(answer.message(), c.message) << c.name;
    }
  }
  // This message ends in a detail of the parser, so only its fixed beginning is compared.
  EXPECT_TRUE(import(body_of(work / "good.pem", "secreto")).message().starts_with("invalid certificate file: "));
  EXPECT_FALSE(fs::exists(installed()));
  // Either outcome is right: the folder was not created, or it was and holds no staged copy.
  EXPECT_TRUE(!fs::exists(user_data() / "verifactu") || fs::is_empty(user_data() / "verifactu"));
  EXPECT_EQ(password_in_memory(), "");
  EXPECT_EQ(setting("fiscal_certificate_thumbprint_sha1"), "");
}

TEST_F(FiscalCertificateImport, TheHostTerminalReadAnswersItsOwnFailures) {
  auto good = make_certificate(work, "good", "/CN=Lavanderia Sol/serialNumber=IDCES-B12345678", 365, "secreto", false);
  const struct {
    std::string name, sql, code;
  } cases[] = {
      {"no active host terminal", "UPDATE terminals SET is_host = 0;", "RUNTIME_STATE_INVALID"},
      {"terminals cannot be read", "ALTER TABLE terminals RENAME TO terminals_gone;", "DB_RUNTIME_UNAVAILABLE"},
  };
  // The changes add up: the second case still has no host terminal, yet answers
  // DB_RUNTIME_UNAVAILABLE because the read itself fails first. The certificate is a good one, so
  // the terminal read alone causes both refusals.
  for (const auto& c : cases) {
    exec(c.sql);
    auto answer = import(body_of(good.file, "secreto"));
    EXPECT_EQ(answer.status, 500u) << c.name << ": " << answer.text;
    EXPECT_EQ(answer.code(), c.code) << c.name;
  }
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_EQ(password_in_memory(), "");
}

TEST_F(FiscalCertificateImport, InstallsTheFileItsSettingsAndThePassword) {
  // Thirty days of validity are few enough for the status "expiring" expected below, and the
  // legacy export shows that files with the older encryption open too.
  auto legacy = make_certificate(work, "legacy", "/CN=Lavanderia Sol/serialNumber=IDCES-B12345678", 30, "secreto",
                                 true);
  // The signature in upper case with blanks around it is the same signature.
  const std::string body = body_of(legacy.file, "secreto");
  const std::string signature = "  " + trim_uppercase(sign_desktop_request("hmac", kFiscalCertificateImportPath, body)) + " ";
  auto answer = import(body, signature);
  ASSERT_EQ(answer.status, 200u) << answer.text;
  const auto& data = answer.json.at("data");
  // Compared as serialized JSON, quotes included, so the holder must be a string and not merely
  // look like one.
  EXPECT_EQ(boost::json::serialize(data.at("holder")), R"("Lavanderia Sol")");
  EXPECT_EQ(data.at("thumbprint_sha1").as_string(), legacy.sha1);
  EXPECT_EQ(data.at("status").as_string(), "expiring");
  EXPECT_EQ(data.at("file_name").as_string(), "legacy.p12");
  EXPECT_EQ(data.at("file_path").as_string(), installed().string());
  // A comparison inside EXPECT_TRUE keeps the raw bytes of the files out of a failure message.
  EXPECT_TRUE(bytes_of(installed()) == bytes_of(legacy.file));
  EXPECT_EQ(password_in_memory(), "secreto");
  EXPECT_EQ(setting("fiscal_certificate_thumbprint_sha1"), legacy.sha1);
  EXPECT_EQ(setting("fiscal_certificate_file_name"), "legacy.p12");
  EXPECT_EQ(setting("fiscal_certificate_file_path"), installed().string());
  EXPECT_EQ(setting("fiscal_certificate_holder"), "Lavanderia Sol");
  EXPECT_FALSE(setting("fiscal_certificate_not_after").empty());
  // Only the installed file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);

  // The installed file itself imports again without a copy.
  auto again = import(body_of(installed(), "secreto"));
  ASSERT_EQ(again.status, 200u) << again.text;
  EXPECT_TRUE(bytes_of(installed()) == bytes_of(legacy.file));
  // The name saved follows the source just given, so importing the installed file replaces
  // "legacy.p12" with its own name.
  EXPECT_EQ(setting("fiscal_certificate_file_name"), "verifactu-certificate.p12");
}

TEST_F(FiscalCertificateImport, SettingsThatDoNotCommitKeepThePreviousCertificate) {
  auto first = make_certificate(work, "first", "/CN=Primero/serialNumber=IDCES-B12345678", 365, "uno", false);
  auto second = make_certificate(work, "second", "/CN=Segundo/serialNumber=IDCES-B12345678", 365, "dos", false);
  ASSERT_EQ(import(body_of(first.file, "uno")).status, 200u);
  // The trigger refuses only the holder's row. The settings are saved before the file is swapped,
  // so this import fails with the first certificate still in place.
  exec("CREATE TRIGGER refuse_holder BEFORE UPDATE ON global_settings WHEN NEW.key = 'fiscal_certificate_holder' "
       "BEGIN SELECT RAISE(ABORT, 'settings refused'); END;");
  auto refused = import(body_of(second.file, "dos"));
  EXPECT_EQ(refused.status, 500u) << refused.text;
  EXPECT_TRUE(bytes_of(installed()) == bytes_of(first.file));
  // The thumbprint has no trigger of its own; finding the first one's shows that the settings are
  // refused as a whole, not row by row.
  EXPECT_EQ(setting("fiscal_certificate_thumbprint_sha1"), first.sha1);
  EXPECT_EQ(setting("fiscal_certificate_holder"), "Primero");
  EXPECT_EQ(password_in_memory(), "uno");
  EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);

  exec("DROP TRIGGER refuse_holder;");
  // The same file goes through once the trigger is gone, so the failed import neither kept its
  // turn nor left anything in the way.
  ASSERT_EQ(import(body_of(second.file, "dos")).status, 200u);
  EXPECT_TRUE(bytes_of(installed()) == bytes_of(second.file));
  EXPECT_EQ(password_in_memory(), "dos");
}

// An import before the start chose between the start-up line's passwords
// chooses first: the file the saved settings name back in force with its
// password, even when the import itself is then refused.
TEST_F(FiscalCertificateImport, AnImportBeforeTheStartsChoiceMakesItFirst) {
  auto first = make_certificate(work, "first", "/CN=Primero/serialNumber=IDCES-B12345678", 365, "uno", false);
  auto second = make_certificate(work, "second", "/CN=Segundo/serialNumber=IDCES-B12345678", 365, "dos", false);
  auto third = make_certificate(work, "third", "/CN=Tercero/serialNumber=IDCES-B12345678", 365, "tres", false);
  ASSERT_EQ(import(body_of(first.file, "uno")).status, 200u);
  // An import of the second cut after its rename, before its commit.
  fs::create_hard_link(installed(), fs::path(installed().string() + ".previous"));
  // The hard link above keeps the first certificate's content under the ".previous" name. The
  // rename then puts the second under the installed name, while the settings still describe the
  // first.
  fs::copy_file(second.file, work / "staged");
  fs::rename(work / "staged", installed());
  {
    std::unique_lock lock(state->fiscal_certificate_password_lock);
    // The state of a start that has not chosen yet: no password in force and both possible ones
    // waiting.
    state->fiscal_certificate_password.clear();
    state->fiscal_certificate_candidates = {"uno", "dos"};
  }
  exec("CREATE TRIGGER refuse_holder BEFORE UPDATE ON global_settings WHEN NEW.key = 'fiscal_certificate_holder' "
       "BEGIN SELECT RAISE(ABORT, 'settings refused'); END;");
  // The third certificate is refused by the trigger, but by then the import has already settled
  // the password, the first step of its transaction.
  EXPECT_EQ(import(body_of(third.file, "tres")).status, 500u);
  // The settings name the first certificate, so its content is back from the ".previous" copy and
  // "uno", not "dos", is the password chosen.
  EXPECT_TRUE(bytes_of(installed()) == bytes_of(first.file));
  EXPECT_EQ(password_in_memory(), "uno");
  EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);
  // Taken only after password_in_memory has returned, since locking the same shared mutex twice in
  // one thread is undefined.
  std::shared_lock lock(state->fiscal_certificate_password_lock);
  EXPECT_TRUE(state->fiscal_certificate_candidates.empty());
}

TEST_F(FiscalCertificateImport, TicketbaiRefusesAKeyThatIsNotRsa) {
  auto rsa = make_certificate(work, "rsa", "/CN=Primero/serialNumber=IDCES-B12345678", 365, "uno", false);
  auto ec = make_certificate(work, "ec", "/CN=Curva/serialNumber=IDCES-B12345678", 365, "dos", false,
                             "ec -pkeyopt ec_paramgen_curve:P-256");
  ASSERT_EQ(import(body_of(ec.file, "dos")).status, 200u);  // no TicketBAI provider yet
  // Imported last, so the RSA certificate is the one in force when TicketBAI is turned on and the
  // one that must survive the refusal.
  ASSERT_EQ(import(body_of(rsa.file, "uno")).status, 200u);
  exec("INSERT OR REPLACE INTO global_settings (tax_id, store_type, key, value) VALUES "
       "('B12345678','laundry','fiscal_provider','ticketbai_gipuzkoa');");
  auto refused = import(body_of(ec.file, "dos"));
  EXPECT_EQ(refused.status, 400u) << refused.text;
  EXPECT_EQ(refused.code(), "INVALID_INPUT");
  EXPECT_EQ(refused.message(), "ticketbai requires an RSA certificate");
  EXPECT_TRUE(bytes_of(installed()) == bytes_of(rsa.file));
  EXPECT_EQ(setting("fiscal_certificate_thumbprint_sha1"), rsa.sha1);
  EXPECT_EQ(password_in_memory(), "uno");
  EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);
}

// Beside the shop's own file in force: a file refused by its tax id or, under
// TicketBAI, by its key leaves the names of the file in force and its
// previous copy untouched (nothing moved aside, nothing renamed over them);
// one accepted is renamed over the file in force, whose name never lacks a
// file. Either way no copy of the import stays.
TEST_F(FiscalCertificateImport, ARefusedFileIsNeverInForceAnAcceptedOneReplacesTheFileInOneStep) {
  constexpr std::string_view kEc = "ec -pkeyopt ec_paramgen_curve:P-256";
  auto own = make_certificate(work, "own", "/CN=Lavanderia Sol/serialNumber=IDCES-B12345678", 365, "secreto", false);
  const std::string name = installed().filename().string();
  const struct {
    const char* name;
    std::string_view key;
    const char* tax_id;
    const char* provider;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"another company's", "rsa:2048", "B87654321", "verifactu", "FISCAL_CERTIFICATE_TAX_ID_MISMATCH"},
      {"the shop's with an EC key under TicketBAI", kEc, "B12345678", "ticketbai_araba", "INVALID_INPUT"},
      {"another company's under TicketBAI", "rsa:2048", "B87654321", "ticketbai_araba",
       "FISCAL_CERTIFICATE_TAX_ID_MISMATCH"},
      {"the shop's with an RSA key under TicketBAI", "rsa:2048", "B12345678", "ticketbai_araba", ""},
      {"the shop's with an EC key under Verifactu", kEc, "B12345678", "verifactu", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = fmt::format("case-{}", ++n);
    auto made = make_certificate(work, file, fmt::format("/CN=Titular {}/serialNumber=IDCES-{}", file, c.tax_id),
                                 365, "secreto", false, std::string(c.key));
    // The provider is cleared before the shop's own file is put back, so each case starts from the
    // same certificate whatever the one before it left.
    exec("INSERT OR REPLACE INTO global_settings (tax_id, store_type, key, value) VALUES "
         "('B12345678','laundry','fiscal_provider','none');");
    // Also makes sure the folder exists before folder_events watches it.
    ASSERT_EQ(import(body_of(own.file, "secreto")).status, 200u);
    exec(fmt::format("INSERT OR REPLACE INTO global_settings (tax_id, store_type, key, value) VALUES "
                     "('B12345678','laundry','fiscal_provider','{}');",
                     c.provider));
    testing::Answer answer;
    auto events = folder_events(installed().parent_path(), [&] { answer = import(body_of(made.file, "secreto")); });
    std::vector<std::string> in_force;
    for (const auto& event : events)
      if (event.ends_with(" " + name) || event.ends_with(" " + name + ".previous")) in_force.push_back(event);
    if (*c.refusal) {
      EXPECT_EQ(answer.status, 400u) << answer.text;
      EXPECT_EQ(answer.code(), c.refusal);
      EXPECT_EQ(in_force, std::vector<std::string>{}) << fmt::format("{}", fmt::join(events, ", "));
      EXPECT_TRUE(bytes_of(installed()) == bytes_of(own.file));
    } else {
      EXPECT_EQ(answer.status, 200u) << answer.text;
      // The old file first gets a second name, then the new one is renamed over it, then the
      // second name goes. A "moved-from" or "deleted" event for the installed name would mean a
      // moment without a certificate.
      EXPECT_EQ(in_force, (std::vector<std::string>{"created " + name + ".previous", "moved-to " + name,
                                                    "deleted " + name + ".previous"}))
          << fmt::format("{}", fmt::join(events, ", "));
      EXPECT_TRUE(bytes_of(installed()) == bytes_of(made.file));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);
  }
}

// What is not a regular file of at most 1 MiB is refused at once (a FIFO
// that no one writes holds nothing), and the next import goes through.
TEST_F(FiscalCertificateImport, SpecialFilesAreRefusedAtOnce) {
  auto good = make_certificate(work, "good", "/CN=Lavanderia Sol/serialNumber=IDCES-B12345678", 365, "secreto", false);
  const fs::path fifo = work / "fifo", folder = work / "folder", large = work / "large.p12";
  // Opening a FIFO for reading normally waits for a writer. An import stuck there would keep the
  // single turn and block the ones after it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder);
  // 2 << 20 is 2,097,152 bytes, twice the limit of 1 MiB.
  std::ofstream(large, std::ios::binary) << std::string(2 << 20, '\x30');
  const struct {
    fs::path path;
    std::string message;
  } targets[] = {
      {fifo, "certificate file is not a regular file"},
      {"/dev/zero", "certificate file is not a regular file"},
      {folder, "certificate file is not a regular file"},
      {large, "certificate file is too large"},
  };
  int n = 0;
  for (const auto& t : targets) {
    const fs::path link = work / ("link-" + std::to_string(n++));
    // Each target is also tried through a symbolic link, which must be judged by what it points
    // to: four targets give eight refusals.
    fs::create_symlink(t.path, link);
    for (const auto& path : {t.path, link}) {
      SCOPED_TRACE(path.string());
      auto refused = import(body_of(path, "secreto"));
      EXPECT_EQ(refused.status, 400u) << refused.text;
      EXPECT_EQ(refused.code(), "INVALID_INPUT");
      EXPECT_EQ(refused.message(), t.message);
      // A good import after each refusal shows that the turn was given back.
      auto imported = import(body_of(good.file, "secreto"));
      ASSERT_EQ(imported.status, 200u) << imported.text;
      EXPECT_TRUE(bytes_of(installed()) == bytes_of(good.file));
    }
  }
}

}  // namespace
}  // namespace velmora::app
