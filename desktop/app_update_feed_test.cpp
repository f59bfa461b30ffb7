// Update commands against an HTTPS feed on loopback (test CA), with an
// installer signed by the minisign program.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cstdlib>
#include <filesystem>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

using boost::json::object;
using boost::json::value;

// Four characters per started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
// EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator and is not
// part of the returned length.
std::string b64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                      reinterpret_cast<const unsigned char*>(s.data()),
                                                      static_cast<int>(s.size()))));
  return out;
}

// Boost.JSON keeps members in insertion order, so comparing this text also pins the order of the
// members.
std::string text(const value& v) { return boost::json::serialize(v); }

// Runs the real shell process against a local feed whose manifests point back to the same server.
// The feed is declared last and therefore destroyed first, before the certificates and the strings
// its handler reads.
struct UpdateFeed : ::testing::Test {
  testing::TempDir home, keys;
  std::optional<testing::TestCertificates> certs;
  // 300009 bytes in all, the total the progress events must reach.
  std::string installer = std::string(300000, 'i') + "installer";
  std::string good_sig, bad_sig, pubkey;
  std::string latest = "2.5.0";
  std::unique_ptr<testing::PeerServer> feed;

  void SetUp() override {
    // The signatures must come from the real minisign program, so without the tools the tests are
    // skipped rather than failed.
    if (std::system("command -v minisign >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "minisign or openssl missing";
    certs = testing::make_test_certificates(keys.path);
    const std::string d = keys.path;
    testing::write_file(d + "/installer", installer);
    testing::write_file(d + "/other", "another file");
    // -W creates the key without a password, so that neither key generation nor signing stops to
    // ask for one.
    ASSERT_EQ(std::system(("cd " + d + " && minisign -G -W -p k.pub -s k.sec >/dev/null 2>&1 && "
                           "minisign -S -s k.sec -m installer >/dev/null 2>&1 && "
                           "minisign -S -s k.sec -m other >/dev/null 2>&1").c_str()), 0);
    good_sig = b64(testing::read_file(d + "/installer.minisig"));
    // A genuine signature by the same key, but for another file: it is well formed, and only the
    // match with the installer's content fails.
    bad_sig = b64(testing::read_file(d + "/other.minisig"));
    pubkey = b64(testing::read_file(d + "/k.pub"));
    feed = std::make_unique<testing::PeerServer>([this](const testing::PeerRequest& rq) { return serve(rq); }, 0,
                                                 &*certs);
  }

  std::string manifest(const std::string& version, const std::string& url, const std::string& sig) const {
    return text(object{{"version", version}, {"notes", "Mejoras " + version},
                       {"platforms", object{{"linux-x86_64", object{{"url", url}, {"signature", sig}}}}}});
  }

  // Each manifest path sets up one case. The 2.7.0 file announces 2.6.9, 2.8.0 points to a
  // download that answers 500, 2.9.0 carries the signature of the other file, and 3.0.0 is served
  // without a Content-Length. Other paths, such as the manifest of 4.0.0, get 404.
  testing::PeerResponse serve(const testing::PeerRequest& rq) {
    const std::string dir = "/bucket/stable/pos/laundry/";
    const std::string files = feed->origin() + "/files/";
    if (rq.target == dir + "latest.json") return {200, manifest(latest, files + "installer", good_sig)};
    if (rq.target == dir + "velmora_pos-2.6.0.json") return {200, manifest("2.6.0", files + "installer", good_sig)};
    if (rq.target == dir + "velmora_pos-2.5.0.json") return {200, manifest("2.5.0", files + "installer", good_sig)};
    if (rq.target == dir + "velmora_pos-2.7.0.json") return {200, manifest("2.6.9", files + "installer", good_sig)};
    if (rq.target == dir + "velmora_pos-2.8.0.json") return {200, manifest("2.8.0", files + "broken", good_sig)};
    if (rq.target == dir + "velmora_pos-2.9.0.json") return {200, manifest("2.9.0", files + "installer", bad_sig)};
    if (rq.target == dir + "velmora_pos-3.0.0.json") return {200, manifest("3.0.0", files + "streamed", good_sig)};
    if (rq.target == "/files/installer") return {200, installer};
    if (rq.target == "/files/streamed") return {200, installer, {}, true};
    if (rq.target == "/files/broken") return {500, "no"};
    return {404, ""};
  }

  // The log path matters for safety of the test machine: with it start_installer writes a line
  // instead of executing the file. Passing false leaves out the test CA, so the feed's certificate
  // is not accepted.
  std::map<std::string, std::string> env(bool trusted = true) const {
    return {{"VELMORA_DESKTOP_UPDATE_ENDPOINT", feed->origin() + "/bucket/stable/pos/laundry/latest.json"},
            {"VELMORA_DESKTOP_UPDATE_PUBKEY", pubkey},
            {"VELMORA_DESKTOP_CA_FILE", trusted ? certs->ca_file : ""},
            {"VELMORA_DESKTOP_INSTALLER_LOG", home.path + "/installer.log"}};
  }

  value install(testing::ShellProcess& shell, const char* version) {
    return shell.call("install_app_update", object{{"payload", object{{"target_version", version}}}});
  }
};

// The manifest is fetched again on each call, so changing latest is enough to alter the answer of
// the same shell. At 2.5.0 the versions are equal and the notes stay null although the manifest
// has some; 2.10.0 is newer because 10 > 5 as numbers.
TEST_F(UpdateFeed, CheckComparesWithTheRunningVersion) {
  testing::ShellProcess shell(home.path, env());
  EXPECT_EQ(text(shell.call("check_for_app_update").at("resolve")),
            R"({"data":{"status":"up_to_date","current_version":"2.5.0","target_version":null,"release_name":null,"release_notes":null},"error":null})");
  latest = "2.10.0";
  EXPECT_EQ(text(shell.call("check_for_app_update").at("resolve")),
            R"({"data":{"status":"update_available","current_version":"2.5.0","target_version":"2.10.0","release_name":null,"release_notes":"Mejoras 2.10.0"},"error":null})");
  testing::ShellProcess untrusted(home.path, env(false));
  value e = untrusted.call("check_for_app_update").at("resolve").at("error");
  // Only the code and status are compared, as the message comes from the failed connection.
  EXPECT_EQ(e.at("code"), "COMMAND_FAILED");
  EXPECT_EQ(e.at("status"), 500);
}

// The rows fail at successive steps: "2.6" at the version rule, before any request; 2.5.0 because
// it is not newer than the running version; 2.7.0 because its manifest says 2.6.9; 4.0.0 on the
// 404. A null message means the text is not compared.
TEST_F(UpdateFeed, RefusalsBeforeAnyDownload) {
  testing::ShellProcess shell(home.path, env());
  struct Case {
    const char* version;
    int status;
    const char* message;
  } cases[] = {
      {"2.6", 400, "target_version must use numeric x.y.z semantic versioning"},
      {"2.5.0", 500, "target update manifest has no linux-x86_64 installer"},
      {"2.7.0", 500, "target update manifest version mismatch: expected 2.7.0, got 2.6.9"},
      {"4.0.0", 500, nullptr},
  };
  for (const auto& c : cases) {
    value e = install(shell, c.version).at("resolve").at("error");
    EXPECT_EQ(e.at("status").as_int64(), c.status) << c.version;
    if (c.message) {
      EXPECT_EQ(e.at("message"), c.message);
    }
  }
  // Progress events begin with the download, so none of these refusals may have sent one.
  EXPECT_TRUE(shell.events().empty());
  // A payload without target_version cannot be decoded, which rejects the call instead of
  // resolving with an error.
  std::string r = shell.call("install_app_update", object{{"payload", object{{"version", "2.6.0"}}}}).at("reject").as_string().c_str();
  EXPECT_NE(r.find("target_version"), std::string::npos);
}

// Both installs share one shell and one event list. The 2.8.0 attempt is declined at its status
// and sends only "failed", so that event is at the front; 2.9.0 downloads completely, and its
// signature failure is at the back.
TEST_F(UpdateFeed, FailedDownloadsAndBadSignaturesEmitFailedAndInstallNothing) {
  testing::ShellProcess shell(home.path, env());
  EXPECT_EQ(install(shell, "2.8.0").at("resolve").at("error").at("message"),
            "Download request failed with status: 500 Internal Server Error");
  value e = install(shell, "2.9.0").at("resolve").at("error");
  EXPECT_EQ(e.at("status"), 500);
  auto events = shell.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(text(events.front()),
            R"({"event":"desktop://updater/progress","payload":{"stage":"failed","current_version":"2.5.0","target_version":"2.8.0","percent":null,"transferred_bytes":null,"total_bytes":null,"bytes_per_second":null,"message":"Download request failed with status: 500 Internal Server Error"}})");
  EXPECT_EQ(events.back().at("payload").at("stage"), "failed");
  EXPECT_EQ(events.back().at("payload").at("message"), e.at("message"));
  // start_installer would have created this log, so its absence shows that neither attempt got
  // that far.
  EXPECT_FALSE(std::filesystem::exists(home.path + "/installer.log"));
}

TEST_F(UpdateFeed, AVerifiedInstallerStartsAndTheShellEnds) {
  for (const char* version : {"2.6.0", "3.0.0"}) {  // with and without Content-Length
    // A folder per version keeps the log and the saved installer of one round out of the next.
    testing::TempDir h;
    auto e = env();
    e["VELMORA_DESKTOP_INSTALLER_LOG"] = h.path + "/installer.log";
    testing::ShellProcess shell(h.path, e);
    // Sent without waiting for a result, because start_installer ends the process before the
    // command can answer.
    int id = shell.send("install_app_update", object{{"payload", object{{"target_version", version}}}});
    EXPECT_TRUE(shell.answer(id, std::chrono::seconds(20)).is_null());  // the shell ends before answering
    EXPECT_EQ(shell.close_and_wait(std::chrono::milliseconds(5000)), 0);
    auto events = shell.events();
    // Guards the loop below, which takes the last event as "downloaded" and the ones before it as
    // "downloading".
    ASSERT_GE(events.size(), 2u);
    const auto& last = events.back().at("payload");
    EXPECT_EQ(last.at("stage"), "downloaded");
    EXPECT_EQ(last.at("percent").as_double(), 100.0);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      const auto& p = events[i].at("payload");
      EXPECT_EQ(p.at("stage"), "downloading");
      std::uint64_t got = p.at("transferred_bytes").to_number<std::uint64_t>();
      // The byte count is cumulative and must grow with each event, so an event for an empty chunk
      // would fail here.
      EXPECT_GT(got, previous);
      previous = got;
      // Only 2.6.0 is served with a Content-Length. For 3.0.0 the total is unknown, and without it
      // no percent can be computed.
      if (std::string(version) == "2.6.0") {
        EXPECT_EQ(p.at("total_bytes").to_number<std::uint64_t>(), installer.size());
      } else {
        EXPECT_TRUE(p.at("total_bytes").is_null());
        EXPECT_TRUE(p.at("percent").is_null());
      }
    }
    // The last "downloading" event must account for the whole installer, all 300009 bytes.
    EXPECT_EQ(previous, installer.size());
    const std::string path = h.path + "/data/velmora-pos-" + std::string(version) + "-installer";
    EXPECT_EQ(testing::read_file(h.path + "/installer.log"), "installer " + path + " " + version + "\n");
    EXPECT_EQ(testing::read_file(path), installer);
  }
}

}  // namespace
}  // namespace velmora::desktop
