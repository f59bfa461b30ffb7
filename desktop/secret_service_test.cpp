// The libsecret store against a real secret service. SecretService.* run
// from the CTest entry desktop_secret_service inside its own D-Bus session
// with an unlocked keyring (VELMORA_SECRET_SERVICE_TEST=1); skipped
// elsewhere. KeptKeyring.* start the kept keyring sessions of a window
// without a session bus themselves, one per shop folder, and run
// SecretServiceProbe.Run (this program) or the shell inside them.
// KeyringWithoutDisplay.* start a session of their own whose keyring's
// dialog cannot be shown.
#include <libsecret/secret.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "desktop/platform/credentials.hpp"
#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// An item as shells stored it before items were keyed by data folder.
bool store_unkeyed(const std::string& entry, const std::string& text) {
  static const SecretSchema old = {"com.velmora.pos.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  std::string label = entry + ".velmora-pos";
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(&old, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &err,
                                           "service", "velmora-pos", "username", entry.c_str(), nullptr);
  if (err) g_error_free(err);
  return ok;
}

// An item as shells stored it while items were keyed by the folder's path.
bool store_path_keyed(const std::string& folder, const std::string& entry, const std::string& text) {
  static const SecretSchema by_path = {"com.velmora.pos.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"data_folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  std::string label = entry + ".velmora-pos";
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(&by_path, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                           &err, "service", "velmora-pos", "username", entry.c_str(), "data_folder",
                                           folder.c_str(), nullptr);
  if (err) g_error_free(err);
  return ok;
}

std::string shown(const TextResult<std::optional<std::string>>& r) {
  if (!r.ok()) return "error";
  return r.value() ? *r.value() : "absent";
}

struct SecretService : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("VELMORA_SECRET_SERVICE_TEST")) GTEST_SKIP() << "needs a D-Bus session with a keyring";
  }
};

TEST_F(SecretService, StoresReadsAndDeletesEntries) {
  auto store = platform::secret_service_store("/shops/uno", false);
  const std::string entry = "velmora-test-entry";
  (void)store->remove(entry);
  EXPECT_FALSE(store->read(entry).value());
  ASSERT_TRUE(store->write(entry, "primera").ok());
  ASSERT_TRUE(store->write(entry, "segunda \xc3\xb1").ok());  // replaced, not added
  EXPECT_EQ(store->read(entry).value().value(), "segunda \xc3\xb1");
  EXPECT_FALSE(store->read("velmora-test-other").value());
  EXPECT_FALSE(store->write(entry, std::string(1281, 'a')).ok());
  ASSERT_TRUE(store->remove(entry).ok());
  EXPECT_FALSE(store->read(entry).value());
  EXPECT_FALSE(store->remove(entry).ok());
}

TEST_F(SecretService, EachDataFolderReadsOnlyWhatWasStoredForIt) {
  auto a = platform::secret_service_store("/shops/a", false);
  auto b = platform::secret_service_store("/shops/b", false);
  auto a_sub = platform::secret_service_store("/shops/a/b", false);
  const std::string entry = "velmora-test-folders";
  ASSERT_TRUE(a->write(entry, "de a").ok());
  EXPECT_EQ(shown(b->read(entry)), "absent");
  EXPECT_EQ(shown(a_sub->read(entry)), "absent");
  EXPECT_FALSE(b->remove(entry).ok());
  ASSERT_TRUE(b->write(entry, "de b").ok());
  EXPECT_EQ(shown(a->read(entry)), "de a");
  ASSERT_TRUE(a->remove(entry).ok());
  EXPECT_EQ(shown(a->read(entry)), "absent");
  EXPECT_EQ(shown(b->read(entry)), "de b");
  ASSERT_TRUE(b->remove(entry).ok());
}

TEST_F(SecretService, AnUnkeyedItemBecomesTheTakingFolderAlone) {
  const std::string entry = "velmora-test-unkeyed";
  ASSERT_TRUE(store_unkeyed(entry, "antigua"));
  auto other = platform::secret_service_store("/shops/nueva", false);
  EXPECT_EQ(shown(other->read(entry)), "absent");
  EXPECT_FALSE(other->remove(entry).ok());

  auto owner = platform::secret_service_store("/shops/principal", true);
  EXPECT_EQ(shown(owner->read(entry)), "antigua");
  // Taken: stored for the owner, no longer there for any other folder that
  // would take unkeyed items.
  EXPECT_EQ(shown(platform::secret_service_store("/shops/otra", true)->read(entry)), "absent");
  EXPECT_EQ(shown(other->read(entry)), "absent");
  EXPECT_EQ(shown(owner->read(entry)), "antigua");
  ASSERT_TRUE(owner->remove(entry).ok());
  EXPECT_EQ(shown(owner->read(entry)), "absent");

  // Removed before it was ever read: it does not come back.
  ASSERT_TRUE(store_unkeyed(entry, "otra vez"));
  ASSERT_TRUE(owner->remove(entry).ok());
  EXPECT_EQ(shown(owner->read(entry)), "absent");
  EXPECT_FALSE(owner->remove(entry).ok());
}

TEST_F(SecretService, ARemovedEntryOfTheOwnerFolderDoesNotComeBackFromAnUnkeyedItem) {
  testing::TempDir root;
  const std::string entry = "velmora-test-unkeyed-removed";
  ASSERT_TRUE(store_unkeyed(entry, "antigua"));
  auto owner = platform::secret_service_store(root.path, true);
  ASSERT_TRUE(owner->write(entry, "nueva").ok());
  EXPECT_EQ(shown(owner->read(entry)), "nueva");
  ASSERT_TRUE(owner->remove(entry).ok());
  EXPECT_EQ(shown(owner->read(entry)), "absent");
}

// Items stored under a folder's path are the folder's at that path: taken
// at its first use, every entry of it, they go with it when it moves; a new
// folder later made at that path, or another path's, does not read them.
TEST_F(SecretService, ItemsStoredUnderAFolderPathAreTakenByTheFolderThere) {
  testing::TempDir root;
  const std::string shop = root.path + "/tienda", other = root.path + "/otra", moved = root.path + "/movida";
  fs::create_directories(shop);
  fs::create_directories(other);
  ASSERT_TRUE(store_path_keyed(shop, "velmora-test-path-a", "de la ruta"));
  ASSERT_TRUE(store_path_keyed(shop, "velmora-test-path-b", "también"));
  ASSERT_TRUE(store_path_keyed(other, "velmora-test-path-a", "de otra"));
  EXPECT_EQ(shown(platform::secret_service_store(shop, false)->read("velmora-test-path-a")), "de la ruta");
  fs::rename(shop, moved);
  fs::create_directories(shop);
  auto at_moved = platform::secret_service_store(moved, false);
  EXPECT_EQ(shown(at_moved->read("velmora-test-path-a")), "de la ruta");
  EXPECT_EQ(shown(at_moved->read("velmora-test-path-b")), "también");
  EXPECT_EQ(shown(platform::secret_service_store(shop, false)->read("velmora-test-path-a")), "absent");
  auto at_other = platform::secret_service_store(other, false);
  EXPECT_EQ(shown(at_other->read("velmora-test-path-a")), "de otra");
  EXPECT_EQ(shown(at_other->read("velmora-test-path-b")), "absent");
  for (const char* entry : {"velmora-test-path-a", "velmora-test-path-b"}) ASSERT_TRUE(at_moved->remove(entry).ok());
  ASSERT_TRUE(at_other->remove("velmora-test-path-a").ok());
}

// The card configuration of a shop folder as the shell program keeps it: a
// ready check stores it, a charge without a configuration reads it. The
// shell runs in its line mode with the fake bridge, on the secret service
// of the test's own session or, as a window without a session bus, in the
// kept keyring session of the folder (`kept`).
struct ShopCard {
  testing::TempDir home;
  bool kept = false;

  ShopCard() {
    fs::create_directories(home.path + "/resources/card-terminal-runtime");
    fs::copy_file(VELMORA_SOURCE_DIR "/desktop/testdata/fake_card_bridge.py",
                  home.path + "/resources/card-terminal-runtime/velmora-pos-card-terminal");
  }
  // The data of the call's answer; the bridge answers `answer`.
  std::string call(const std::string& folder, const std::string& command, const std::string& args,
                   const std::string& answer) {
    testing::write_file(home.path + "/bridge.script", "answer " + answer + "\n");
    std::map<std::string, std::string> env{{"VELMORA_DESKTOP_DATA_DIR", folder},
                                           {"VELMORA_DESKTOP_CREDENTIALS", ""},
                                           {"VELMORA_SECRET_SERVICE_TEST", ""},
                                           {"FAKE_CARD_BRIDGE_LOG", home.path + "/bridge.log"},
                                           {"FAKE_CARD_BRIDGE_SCRIPT", home.path + "/bridge.script"}};
    std::vector<std::string> launcher;
    if (kept) {
      env["DBUS_SESSION_BUS_ADDRESS"] = "";
      launcher = {"/bin/sh", VELMORA_SOURCE_DIR "/desktop/tools/kept_keyring_session.sh", folder};
    }
    testing::ShellProcess shell(home.path, env, launcher);
    auto reply = shell.call(command, boost::json::parse(args));
    shell.close_and_wait(std::chrono::milliseconds(15000));
    if (!reply.is_object() || !reply.as_object().contains("resolve")) return "no answer: " + boost::json::serialize(reply);
    return boost::json::serialize(reply.at("resolve").at("data"));
  }
  // The merchant code of the bridge's last request, or "no request".
  std::string last_merchant() {
    std::string log = testing::read_file(home.path + "/bridge.log");
    auto at = log.rfind("\"merchant_code\":\"");
    if (at == std::string::npos) return "no request";
    at += 17;
    return log.substr(at, log.find('"', at) - at);
  }
};

// Moved, copied, restored from a copy: the folder charges with its own
// configuration at once; a new folder, also one made where the shop was,
// has none.
void folders_keep_their_card_configuration(bool kept) {
  const std::string config =
      R"({"provider":"redsys_tpvpc","merchant_code":"999008881","terminal":"1","signing_key":"sq7HjrUOBf"})";
  const std::string charge = R"({"payload":{"amount":"12.50","reference":"ab-1"}})";
  const std::string declined = R"({"outcome":"declined","message":"DENEGADA"})";
  const std::string not_configured = R"({"outcome":"failed","code":"CARD_TERMINAL_NOT_CONFIGURED"})";
  using Placed = std::function<std::vector<std::string>(const std::string& root, const std::string& shop)>;
  const struct {
    const char* name;
    Placed place;  // the folders that charge afterwards
    bool configured;
  } cases[] = {
      {"moved",
       [](const std::string& root, const std::string& shop) {
         fs::create_directories(root + "/disco-nuevo");
         fs::rename(shop, root + "/disco-nuevo/tienda");
         return std::vector<std::string>{root + "/disco-nuevo/tienda"};
       },
       true},
      {"restored from a copy",
       [](const std::string& root, const std::string& shop) {
         fs::copy(shop, root + "/copia", fs::copy_options::recursive);
         fs::remove_all(shop);
         fs::rename(root + "/copia", root + "/restaurada");
         return std::vector<std::string>{root + "/restaurada"};
       },
       true},
      {"copied",
       [](const std::string& root, const std::string& shop) {
         fs::copy(shop, root + "/copia", fs::copy_options::recursive);
         return std::vector<std::string>{shop, root + "/copia"};
       },
       true},
      {"new folder",
       [](const std::string& root, const std::string&) {
         fs::create_directories(root + "/nueva");
         return std::vector<std::string>{root + "/nueva"};
       },
       false},
      {"new folder where the shop was",
       [](const std::string& root, const std::string& shop) {
         fs::rename(shop, root + "/movida");
         fs::create_directories(shop);
         return std::vector<std::string>{shop};
       },
       false},
  };
  for (const auto& c : cases) {
    ShopCard card;
    card.kept = kept;
    const std::string root = card.home.path + "/shops", shop = root + "/tienda";
    fs::create_directories(shop);
    ASSERT_EQ(card.call(shop, "card_terminal_check", R"({"config":)" + config + "}", R"({"outcome":"ready"})"),
              R"({"outcome":"ready"})")
        << c.name;
    for (const auto& folder : c.place(root, shop)) {
      fs::remove(card.home.path + "/bridge.log");
      EXPECT_EQ(card.call(folder, "card_terminal_charge", charge, declined), c.configured ? declined : not_configured)
          << c.name << ": " << folder;
      EXPECT_EQ(card.last_merchant(), c.configured ? "999008881" : "no request") << c.name << ": " << folder;
    }
  }
}

TEST_F(SecretService, AShopFolderKeepsItsCardConfigurationWhereverItMoves) {
  folders_keep_their_card_configuration(false);
}

// Inside a keyring session: VELMORA_SECRET_PROBE "read ENTRY", "write ENTRY
// TEXT", "unkeyed ENTRY TEXT" or "pathkeyed ENTRY TEXT" (stored under the
// data folder's path, as shells did before folder ids) against the shell's own store; prints
// "probe=<text or absent>" on standard output.
TEST(SecretServiceProbe, Run) {
  const char* probe = std::getenv("VELMORA_SECRET_PROBE");
  if (!probe) GTEST_SKIP() << "run inside a keyring session by KeptKeyring.*";
  std::string op(probe), entry, text;
  auto sp = op.find(' ');
  ASSERT_NE(sp, std::string::npos);
  entry = op.substr(sp + 1);
  op.resize(sp);
  if (op != "read") {
    sp = entry.find(' ');
    ASSERT_NE(sp, std::string::npos);
    text = entry.substr(sp + 1);
    entry.resize(sp);
  }
  auto store = platform::system_credential_store();
  if (op == "write") {
    ASSERT_TRUE(store->write(entry, text).ok());
  }
  if (op == "unkeyed") {
    ASSERT_TRUE(store_unkeyed(entry, text));
  }
  if (op == "pathkeyed") {
    ASSERT_TRUE(store_path_keyed(fs::weakly_canonical(std::getenv("VELMORA_DESKTOP_DATA_DIR")).string(), entry, text));
  }
  std::cout << "probe=" << shown(store->read(entry)) << std::endl;
}

// A window without a session bus, as scripts/run-desktop.sh starts it: the
// kept keyring session of the shop folder, VELMORA_DESKTOP_DATA_DIR naming it.
struct KeptKeyring : ::testing::Test {
  testing::TempDir dir;
  void SetUp() override {
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
      GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  }
  // The probe's answer ("probe=" line) in a session on `folder`.
  std::string probe(const std::string& folder, const std::string& what, const std::string& unkeyed_owner = "") {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string cmd = "env -u DBUS_SESSION_BUS_ADDRESS -u VELMORA_DESKTOP_CREDENTIALS -u VELMORA_SECRET_SERVICE_TEST"
                      " VELMORA_DESKTOP_DATA_DIR='" + folder + "' VELMORA_SECRET_PROBE='" + what + "'" +
                      (unkeyed_owner.empty() ? "" : " VELMORA_DESKTOP_UNKEYED_SECRETS_DIR='" + unkeyed_owner + "'") +
                      " sh " VELMORA_SOURCE_DIR "/desktop/tools/kept_keyring_session.sh '" + folder + "' '" + self +
                      "' --gtest_filter=SecretServiceProbe.Run 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    auto at = out.find("probe=");
    if (at == std::string::npos) return "no probe line";
    return out.substr(at + 6, out.find('\n', at) - at - 6);
  }
  static bool has_keyring(const std::string& folder) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder + "/keyring/keyrings", ec))
      if (e.path().extension() == ".keyring") return true;
    return false;
  }
};

TEST_F(KeptKeyring, EachShopFolderKeepsItsOwnKeyring) {
  std::string shop = dir.path + "/tienda", fresh = dir.path + "/nueva";
  fs::create_directories(shop);
  fs::create_directories(fresh);
  EXPECT_EQ(probe(shop, "write card-terminal-config comercio-999"), "comercio-999");
  EXPECT_TRUE(has_keyring(shop));
  EXPECT_EQ(probe(fresh, "read card-terminal-config"), "absent");
  EXPECT_TRUE(has_keyring(fresh));
  EXPECT_EQ(probe(shop, "read card-terminal-config"), "comercio-999");  // kept between sessions
  EXPECT_FALSE(fs::exists(dir.path + "/keyring"));
}

// A shop whose keyring was kept (in its data folder's keyring/) before items
// were keyed by folder: the folder named as their owner reads them on.
TEST_F(KeptKeyring, TheOwnerFolderReadsSecretsStoredBeforeFolderKeys) {
  std::string shop = dir.path + "/user-data";
  fs::create_directories(shop);
  EXPECT_EQ(probe(shop, "unkeyed laundry-fiscal-certificate-password clave"), "absent");
  EXPECT_EQ(probe(shop, "read laundry-fiscal-certificate-password", shop), "clave");
  // Now stored for the folder: read without naming the owner too.
  EXPECT_EQ(probe(shop, "read laundry-fiscal-certificate-password"), "clave");
  EXPECT_EQ(probe(shop, "read laundry-fiscal-certificate-password", shop), "clave");
}

// A kept keyring moves with its folder: the items it held under the folder's
// path are the folder's wherever it goes.
TEST_F(KeptKeyring, ItemsStoredUnderTheFolderPathMoveWithTheFolder) {
  std::string shop = dir.path + "/tienda", moved = dir.path + "/disco-nuevo";
  fs::create_directories(shop);
  EXPECT_EQ(probe(shop, "pathkeyed laundry-fiscal-certificate-password clave"), "clave");
  fs::rename(shop, moved);
  EXPECT_EQ(probe(moved, "read laundry-fiscal-certificate-password"), "clave");
}

TEST_F(KeptKeyring, AShopFolderKeepsItsCardConfigurationWhereverItMoves) {
  folders_keep_their_card_configuration(true);
}

// A session bus without a display, whose keyring has no default keyring yet:
// the keyring's dialog cannot be shown (its program ends at once), and the
// keyring dismisses the prompt as if it had been closed. The shell says it
// could not be shown, to the page and in its log.
TEST(KeyringWithoutDisplay, ADialogThatCannotBeShownIsToldAsSuchAndLogged) {
  if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  testing::TempDir home;
  const std::string res = home.path + "/resources";
  testing::write_file(res + "/backend-runtime/velmora-pos-backend", "#!/bin/sh\nexit 1\n", true);
  testing::write_file(res + "/cloudflared", "#!/bin/sh\nexit 0\n", true);
  testing::write_file(res + "/out/index.html", "<!doctype html>");
  fs::create_directories(res + "/card-terminal-runtime");
  fs::copy_file(VELMORA_SOURCE_DIR "/desktop/testdata/fake_card_bridge.py",
                res + "/card-terminal-runtime/velmora-pos-card-terminal");
  testing::write_file(home.path + "/bridge.script", "answer {\"outcome\":\"ready\"}\n");
  fs::create_directories(home.path + "/run");
  fs::permissions(home.path + "/run", fs::perms::owner_all);
  const std::string session =
      "exec dbus-run-session -- sh -c 'gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1; "
      "exec \"$@\"' sh \"$@\" 2>/dev/null";
  testing::ShellProcess shell(home.path,
                              {{"VELMORA_DESKTOP_CREDENTIALS", ""}, {"VELMORA_SECRET_SERVICE_TEST", ""},
                               {"DBUS_SESSION_BUS_ADDRESS", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                               {"XDG_RUNTIME_DIR", home.path + "/run"},
                               {"FAKE_CARD_BRIDGE_LOG", home.path + "/bridge.log"},
                               {"FAKE_CARD_BRIDGE_SCRIPT", home.path + "/bridge.script"}},
                              {"/bin/sh", "-c", session, "sh"});
  boost::json::value answer = shell.call("startup_start_host");
  ASSERT_TRUE(answer.as_object().contains("reject")) << boost::json::serialize(answer);
  EXPECT_EQ(answer.at("reject").as_string(),
            "the system keyring's dialog could not be shown (no program took its prompt; a session bus without a "
            "display?)");
  // The terminal answers its check, but no charge could have the
  // configuration: the check says so instead of "ready".
  boost::json::value check = shell.call(
      "card_terminal_check", boost::json::parse(R"({"config":{"provider":"redsys_tpvpc","merchant_code":"999008881",)"
                                                R"("terminal":"1","signing_key":"sq7HjrUOBf"}})"));
  ASSERT_TRUE(check.as_object().contains("reject")) << boost::json::serialize(check);
  EXPECT_EQ(check.at("reject").as_string(),
            "the card terminal configuration could not be kept: the system keyring's dialog could not be shown (no "
            "program took its prompt; a session bus without a display?)");
  EXPECT_EQ(shell.close_and_wait(std::chrono::milliseconds(8000)), 0);
  const std::string log = testing::read_file(home.path + "/data/velmora-pos.log");
  EXPECT_NE(log.find("Z  WARN the system keyring's dialog could not be shown (no program took its prompt; a session "
                     "bus without a display?): its keyring was not made, and the call that needed it failed\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace velmora::desktop
