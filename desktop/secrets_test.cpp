#include "desktop/secrets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

struct SecretsFixture : ::testing::Test {
  testing::TempDir dir;
  DesktopRuntimeState state;
  platform::CredentialStore* store = nullptr;
  void SetUp() override {
    state.credentials = platform::file_credential_store(dir.path + "/credentials.json");
    store = state.credentials.get();
  }
};

TEST_F(SecretsFixture, SharedSecretIsCreatedOnceAndTrimmed) {
  auto first = load_or_create_backend_hmac_secret(state);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().size(), 44u);
  EXPECT_EQ(first.value().back(), '=');
  EXPECT_EQ(load_or_create_backend_hmac_secret(state).value(), first.value());

  ASSERT_TRUE(store->write(kBackendSecretEntry, "  abc=\n").ok());
  EXPECT_EQ(load_or_create_backend_hmac_secret(state).value(), "abc=");
  EXPECT_EQ(store->read(kBackendSecretEntry).value().value(), "  abc=\n");  // not rewritten

  ASSERT_TRUE(store->write(kBackendSecretEntry, " \t\n").ok());
  auto renewed = load_or_create_backend_hmac_secret(state);
  EXPECT_EQ(renewed.value().size(), 44u);
  EXPECT_EQ(store->read(kBackendSecretEntry).value().value(), renewed.value());
}

TEST_F(SecretsFixture, ConcurrentFirstUsesAgreeOnOneSecret) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[static_cast<std::size_t>(i)] = load_or_create_backend_hmac_secret(state).value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(store->read(kBackendSecretEntry).value().value(), seen[0]);
}

TEST_F(SecretsFixture, PasswordMigratesFromTheOlderEntry) {
  EXPECT_FALSE(load_fiscal_certificate_password(*store).value());
  EXPECT_EQ(fiscal_certificate_password_or_empty(*store).value(), "");
  ASSERT_TRUE(store->write(kOlderFiscalPasswordEntry, "viejo").ok());
  EXPECT_EQ(load_fiscal_certificate_password(*store).value().value(), "viejo");
  EXPECT_EQ(store->read(kFiscalPasswordEntry).value().value(), "viejo");
  EXPECT_EQ(store->read(kOlderFiscalPasswordEntry).value().value(), "viejo");
  ASSERT_TRUE(store->write(kFiscalPasswordEntry, "").ok());
  EXPECT_EQ(load_fiscal_certificate_password(*store).value().value(), "");  // empty counts as present
}

TEST_F(SecretsFixture, RemovingAMissingPasswordIsAnError) {
  EXPECT_FALSE(store_fiscal_certificate_password(*store, std::nullopt).ok());
  ASSERT_TRUE(store_fiscal_certificate_password(*store, std::string("nuevo")).ok());
  ASSERT_TRUE(store_fiscal_certificate_password(*store, std::nullopt).ok());
  EXPECT_FALSE(store->read(kFiscalPasswordEntry).value());
}

// Around an import: its password pending from before the post until the
// backend answers; taken, it is the password and none is pending; refused,
// the pending ones are as before; unanswered, it stays pending beside them.
TEST_F(SecretsFixture, AnImportsPasswordIsPendingUntilTheBackendAnswers) {
  enum class Answer { Taken, Refused, None };
  const struct {
    const char* name;
    std::vector<std::string> pending_before;
    Answer answer;
    std::string current_after;
    std::optional<std::string> pending_after;  // the entry's text
  } cases[] = {
      {"taken", {}, Answer::Taken, "nuevo", std::nullopt},
      {"refused", {}, Answer::Refused, "anterior", std::nullopt},
      {"unanswered", {}, Answer::None, "anterior", R"(["nuevo"])"},
      {"taken beside another", {"otra"}, Answer::Taken, "nuevo", std::nullopt},
      {"refused beside another", {"otra"}, Answer::Refused, "anterior", R"(["otra"])"},
      {"unanswered beside another", {"otra"}, Answer::None, "anterior", R"(["otra","nuevo"])"},
      {"unanswered again", {"nuevo"}, Answer::None, "anterior", R"(["nuevo"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store->write(kFiscalPasswordEntry, "anterior").ok());
    ASSERT_TRUE(store_pending_fiscal_certificate_passwords(*store, c.pending_before).ok());
    auto begun = begin_certificate_import(*store, "nuevo");
    ASSERT_TRUE(begun.ok()) << begun.error();
    // Pending before the post: a stop now leaves both to the next start.
    EXPECT_EQ(load_fiscal_certificate_password(*store).value().value(), "anterior");
    auto pending = load_pending_fiscal_certificate_passwords(*store).value();
    EXPECT_NE(std::find(pending.begin(), pending.end(), "nuevo"), pending.end());
    if (c.answer != Answer::None) {
      ASSERT_TRUE(settle_certificate_import(*store, begun.value(), "nuevo", c.answer == Answer::Taken).ok());
    }
    EXPECT_EQ(store->read(kFiscalPasswordEntry).value().value(), c.current_after);
    EXPECT_EQ(store->read(kPendingFiscalPasswordsEntry).value(), c.pending_after);
  }
  // An entry that is no list of texts holds none: the import replaces it.
  ASSERT_TRUE(store->write(kPendingFiscalPasswordsEntry, R"(["otra",1])").ok());
  ASSERT_TRUE(begin_certificate_import(*store, "nuevo").ok());
  EXPECT_EQ(store->read(kPendingFiscalPasswordsEntry).value().value(), R"(["nuevo"])");
}

TEST_F(SecretsFixture, TextsBeyondTheStoreLimitAreRefused) {
  EXPECT_TRUE(store->write("e", std::string(1280, 'a')).ok());
  EXPECT_FALSE(store->write("e", std::string(1281, 'a')).ok());
  // Characters outside the BMP take two units.
  std::string emoji;
  for (int i = 0; i < 641; ++i) emoji += "\xf0\x9f\x98\x80";
  EXPECT_FALSE(store->write("e", emoji).ok());
}

}  // namespace
}  // namespace velmora::desktop

namespace velmora::desktop {
namespace {

// A pending entry that does not read as a list of texts (hand-edited, a
// damaged item) holds no password and is no error.
TEST_F(SecretsFixture, APendingEntryThatDoesNotReadHoldsNone) {
  const struct {
    const char* stored;
    bool unreadable;
    std::vector<std::string> read;
  } cases[] = {
      {R"("nuevo")", true, {}},
      {"12", true, {}},
      {"null", true, {}},
      {R"(["otra",1])", true, {}},
      {R"(["otra")", true, {}},
      {"", true, {}},
      {"[]", false, {}},
      {R"(["otra","nuevo"])", false, {"otra", "nuevo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(store->write(kPendingFiscalPasswordsEntry, c.stored).ok());
    bool unreadable = !c.unreadable;
    auto read = load_pending_fiscal_certificate_passwords(*store, &unreadable);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), c.read);
    EXPECT_EQ(unreadable, c.unreadable);
  }
}

// Once the shop's start has chosen among its line's passwords (its own is
// 0), the pending one that opened the file is in force and the others
// leave; an import's since, left without an answer, stays.
TEST_F(SecretsFixture, TheStartsChoiceSettlesItsPendingPasswords) {
  const std::vector<std::string> line = {"uno", "dos"};
  const struct {
    const char* name;
    StartPasswordChoice choice;
    std::optional<std::string> entry_before;
    std::vector<std::string> unsettled;
    std::string current_after;
    std::optional<std::string> entry_after;
  } cases[] = {
      {"a pending one opens it", {true, true, 2}, R"(["uno","dos"])", {}, "dos", std::nullopt},
      {"its own opens it", {true, true, 0}, R"(["uno","dos"])", {}, "anterior", std::nullopt},
      {"no certificate named", {true, false, std::nullopt}, R"(["uno","dos"])", {}, "anterior", std::nullopt},
      {"a named file none opens", {true, true, std::nullopt}, R"(["uno","dos"])", {}, "anterior", R"(["uno","dos"])"},
      {"not chosen yet", {false, false, std::nullopt}, R"(["uno","dos"])", {}, "anterior", R"(["uno","dos"])"},
      {"an import since stays", {true, true, 1}, R"(["uno","dos","tres"])", {}, "uno", R"(["tres"])"},
      {"one unanswered since stays", {true, true, 0}, R"(["uno","dos"])", {"dos"}, "anterior", R"(["dos"])"},
      {"an unreadable entry goes", {true, true, 0}, R"(["uno",1])", {}, "anterior", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store->write(kFiscalPasswordEntry, "anterior").ok());
    if (c.entry_before) {
      ASSERT_TRUE(store->write(kPendingFiscalPasswordsEntry, *c.entry_before).ok());
    }
    auto settled = settle_pending_after_start(*store, line, c.unsettled, c.choice);
    ASSERT_TRUE(settled.ok()) << settled.error();
    EXPECT_EQ(store->read(kFiscalPasswordEntry).value().value(), c.current_after);
    EXPECT_EQ(store->read(kPendingFiscalPasswordsEntry).value(), c.entry_after);
  }
}

// The start-up line's secret is held in memory until the folder is in
// service; then the same one is stored, and every use sees that one.
TEST_F(SecretsFixture, TheStartsSecretIsStoredOnlyWhenKept) {
  auto started = backend_secret_for_start(state);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started.value().size(), 44u);
  EXPECT_FALSE(store->read(kBackendSecretEntry).value());
  EXPECT_EQ(backend_secret_for_start(state).value(), started.value());
  EXPECT_EQ(known_backend_secret(state), started.value());
  EXPECT_EQ(load_or_create_backend_hmac_secret(state).value(), started.value());
  EXPECT_FALSE(store->read(kBackendSecretEntry).value());
  ASSERT_TRUE(keep_started_secret(state).ok());
  EXPECT_EQ(store->read(kBackendSecretEntry).value().value(), started.value());
  // The older password is read for the line, not moved.
  ASSERT_TRUE(store->write(kOlderFiscalPasswordEntry, "viejo").ok());
  EXPECT_EQ(fiscal_password_for_start(*store).value(), "viejo");
  EXPECT_FALSE(store->read(kFiscalPasswordEntry).value());
}

}  // namespace
}  // namespace velmora::desktop
