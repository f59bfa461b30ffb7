// The libsecret store against a real secret service. SecretService.* run
// from the CTest entry desktop_secret_service inside its own D-Bus session
// with an unlocked keyring (VELMORA_SECRET_SERVICE_TEST=1); skipped
// elsewhere. KeptKeyring.* start the kept keyring sessions of a window
// without a session bus themselves, one per shop folder, and run
// SecretServiceProbe.Run (this program) inside them.
#include <libsecret/secret.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Inside a keyring session: VELMORA_SECRET_PROBE "read ENTRY", "write ENTRY
// TEXT" or "unkeyed ENTRY TEXT" against the shell's own store; prints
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

}  // namespace
}  // namespace velmora::desktop
