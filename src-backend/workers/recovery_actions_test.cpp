/*
 * Tests the recovery code helpers alone and then the three recovery actions against a shop fixture
 * with a real state file. RecoveryTest issues a challenge under a fixed clock before each test,
 * and its helpers play the support side and the terminal side. The tests read or overwrite the
 * state file directly, because much of the behaviour lies in when that file changes, stays or
 * disappears.
 */
#include "workers/recovery_actions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "shop/recovery.hpp"
#include "workers/workers_test_support.hpp"

namespace velmora::workers {
namespace {

using testing::code_of;
using testing::ShopFixture;
using testing::kTerminal;

// The text has to be a valid timestamp, as the parse result is dereferenced unchecked.
UtcDateTime at(std::string_view text) { return *parse_timestamp_text(text); }

TEST(RecoveryCode, EncodingFormattingAndExpectedCode) {
  // Five bytes are 40 bits, read as eight groups of five: 12, 5, 17, 6, 6, 25, 3, 5. In an
  // alphabet of digits and then letters without I, L, O and U these give C5H66S35.
  EXPECT_EQ(recovery::encode_recovery_code("abcde"), "C5H66S35");
  // Sixteen bytes still give eight characters, so longer input is cut to the length of a code.
  EXPECT_EQ(recovery::encode_recovery_code(std::string(16, '\0')), "00000000");
  // Spaces and dashes are dropped and letters raised before the dash is put after the fourth
  // character. Three characters, as in the next case, get no dash.
  EXPECT_EQ(recovery::format_recovery_code("c5h6 6s35"), "C5H6-6S35");
  EXPECT_EQ(recovery::format_recovery_code("ab-c"), "ABC");
  auto code = recovery::expected_recovery_code("B12345678", "term-1", "C5H6-6S35", "s");
  EXPECT_EQ(code.size(), 8u);
  // Padding, letter case and the dash must not alter the result, since the support side may type
  // these values differently from how the terminal stores them.
  EXPECT_EQ(recovery::expected_recovery_code(" b12345678 ", " TERM-1", "c5h66s35", "s"), code);
  EXPECT_NE(recovery::expected_recovery_code("B12345678", "term-1", "C5H66S35", "t"), code);
  // The fraction is written in groups of three digits: seven digits widen to nine, .5 becomes
  // .500, and a whole second has no fraction at all.
  EXPECT_EQ(recovery::format_recovery_expiry(at("2025-01-31T09:25:02.1234567Z")), "2025-01-31T09:25:02.123456700+00:00");
  EXPECT_EQ(recovery::format_recovery_expiry(at("2025-01-31T09:25:02Z")), "2025-01-31T09:25:02+00:00");
  EXPECT_EQ(recovery::format_recovery_expiry(at("2025-01-31T09:25:02.5Z")), "2025-01-31T09:25:02.500+00:00");
  EXPECT_EQ(recovery::kDefaultSupportSecret.size(), 41u);
}

// The worker is created inactive, so the reset test can also show that a new password does not
// reactivate anyone. add_worker can run in a member initializer because the ShopFixture base is
// built first.
struct RecoveryTest : ::testing::Test, ShopFixture {
  std::int64_t worker = add_worker("wes", "WORKER", false, "3333");
  AuthRecoveryChallengeOutput challenge;

  void SetUp() override {
    // The clock is set before the challenge is issued because expires_at is derived from it: 10:00
    // gives 10:10.
    ctx->clock = fixed_utc_clock(at("2025-03-01T10:00:00Z"));
    auto r = recovery_challenge(*ctx, terminal(), {});
    ASSERT_TRUE(r.ok());
    challenge = *r;
  }
  // Computes the answer support would give. It fits only while challenge is still the one in the
  // state file.
  std::string right_code() {
    return recovery::expected_recovery_code(kTerminal.tax_id, kTerminal.terminal_id, challenge.challenge_code,
                                            ctx->support_recovery_secret);
  }
  Result<AuthRecoveryVerifyOutput> verify(std::string code) {
    return recovery_verify(*ctx, terminal(), AuthRecoveryVerifyInput{challenge.challenge_code, std::move(code)});
  }
  // Fills both password fields with the same text, so the mismatch test has to call the action
  // directly.
  Result<AuthRecoveryResetPasswordOutput> reset(std::string token, std::string password = "9876") {
    return recovery_reset_password(*ctx, terminal(), AuthRecoveryResetPasswordInput{"wes", password, password, token});
  }
  std::filesystem::path state_path() { return recovery::recovery_state_path(dir.path); }
  // Gives an empty string when the file does not exist.
  std::string state_text() {
    std::ifstream in(state_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(RecoveryTest, ChallengeVerifyResetRoad) {
  EXPECT_EQ(challenge.tax_id, "B12345678");
  EXPECT_EQ(challenge.terminal_id, "term-1");
  EXPECT_EQ(challenge.challenge_code.size(), 9u);
  EXPECT_EQ(challenge.challenge_code[4], '-');
  EXPECT_EQ(challenge.expires_at, "2025-03-01T10:10:00+00:00");
  // The state keeps the code without its dash, so characters 0 to 3 and 5 to 8 are joined for the
  // comparison.
  std::string bare = challenge.challenge_code.substr(0, 4) + challenge.challenge_code.substr(5);
  // Compares the whole text, so the order of the keys is part of what is tested.
  EXPECT_EQ(state_text(), R"({"tax_id":"B12345678","terminal_id":"term-1","challenge_code":")" + bare +
                              R"(","expires_at":"2025-03-01T10:10:00+00:00","attempt_count":0,"is_verified":false,"recovery_token_hash":""})");

  std::string lower = right_code();
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Lower case, a dash and outer spaces together: the code must be accepted however it was typed.
  auto verified = verify(" " + lower.substr(0, 4) + "-" + lower.substr(4) + " ");
  ASSERT_TRUE(verified.ok()) << app_error_display(verified.error());
  EXPECT_EQ(verified->expires_at, challenge.expires_at);
  // The file may hold a hash of the token but not the token itself.
  EXPECT_EQ(state_text().find(verified->recovery_token), std::string::npos);

  auto done = reset(verified->recovery_token);
  ASSERT_TRUE(done.ok()) << app_error_display(done.error());
  EXPECT_EQ(done->message, "密码已重置");
  auto hash = one("SELECT password_hash FROM worker_credentials WHERE worker_id = " + std::to_string(worker));
  EXPECT_TRUE(*verify_worker_password("9876", hash));
  EXPECT_EQ(one("SELECT is_active FROM workers WHERE worker_id = " + std::to_string(worker)), "0");
  // coalesce is needed because joining a NULL with || would turn the whole SQL result into NULL.
  EXPECT_EQ(one("SELECT location_name || '|' || terminal_id || '|' || coalesce(worker_id, 'NULL') || '|' || action || "
                "'|' || target_type || '|' || target_id || '|' || message || '|' || payload_json FROM operation_logs"),
            "Centro|term-1|NULL|recovery_reset_password|worker|" + std::to_string(worker) +
                R"(|password reset from support recovery|{"account":"wes","purpose":"reset_worker_password"})");
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  // The token was valid a moment ago; with the state gone it cannot be used a second time.
  EXPECT_EQ(code_of(reset(verified->recovery_token).error()), "RECOVERY_NOT_READY");
}

TEST_F(RecoveryTest, WrongCodesCountAndTheFifthEndsTheRecovery) {
  // A wrong challenge code is refused before the recovery code is judged, so the count stays at 0.
  auto wrong_challenge = recovery_verify(*ctx, terminal(), AuthRecoveryVerifyInput{"AAAA-AAAA", right_code()});
  EXPECT_EQ(wrong_challenge.error().message, "challenge_code 无效");
  EXPECT_NE(state_text().find(R"("attempt_count":0)"), std::string::npos);
  for (int i = 1; i <= 4; ++i) {
    auto r = verify("0000-0000");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(code_of(r.error()), "RECOVERY_CODE_INVALID");
    EXPECT_EQ(r.error().message, "恢复码无效");
    EXPECT_NE(state_text().find("\"attempt_count\":" + std::to_string(i)), std::string::npos);
  }
  // The empty code is the fifth wrong one. It passes the length check, is counted and deletes the
  // state, so even the right code then finds no recovery to finish.
  EXPECT_EQ(code_of(verify("").error()), "RECOVERY_CODE_INVALID");
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_EQ(code_of(verify(right_code()).error()), "RECOVERY_NOT_READY");
}

TEST_F(RecoveryTest, LockedStateIsDeleted) {
  auto text = state_text();
  // The fifth failure deletes the file, so a stored count of 5 has to be written by hand. 17 is
  // the length of the replaced text, quotes and colon included.
  text.replace(text.find(R"("attempt_count":0)"), 17, R"("attempt_count":5)");
  // The temporary stream closes at the end of this statement, so the text is on disk before verify
  // reads it.
  std::ofstream(state_path()) << text;
  EXPECT_EQ(code_of(verify(right_code()).error()), "RECOVERY_LOCKED");
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

TEST_F(RecoveryTest, ExpiryAnotherTerminalAndSupersededTokens) {
  // The same code may be verified twice; the second success replaces the stored hash, which leaves
  // only the newer token valid.
  auto first = verify(right_code());
  auto second = verify(right_code());
  ASSERT_TRUE(first.ok() && second.ok());
  auto superseded = reset(first->recovery_token);
  ASSERT_FALSE(superseded.ok());
  EXPECT_EQ(code_of(superseded.error()), "UNAUTHORIZED");
  EXPECT_EQ(superseded.error().message, "recovery_token 无效");
  // Input errors come before the token check and leave the state as it is.
  auto mismatch = recovery_reset_password(*ctx, terminal(), AuthRecoveryResetPasswordInput{"wes", "1111", "2222", second->recovery_token});
  EXPECT_EQ(mismatch.error().message, "两次输入的密码不一致");
  EXPECT_EQ(reset(second->recovery_token, "12a4").error().message, "密码须为至少 4 位数字（0-9）");
  EXPECT_EQ(recovery_reset_password(*ctx, terminal(), AuthRecoveryResetPasswordInput{"  ", "1111", "1111", "t"})
                .error()
                .message,
            "account 不能为空");
  // The account is looked up after the token is accepted, and an unknown one leaves the state in
  // place for the next check.
  auto unknown = recovery_reset_password(*ctx, terminal(), AuthRecoveryResetPasswordInput{"nobody", "1111", "1111", second->recovery_token});
  EXPECT_EQ(unknown.error().message, "账号不存在");

  // Another terminal's verification ends the recovery.
  AuthenticatedTerminal other{{"B12345678", "laundry", "Centro", "term-2"}, "KEY-TWO"};
  // This terminal shares the tax id and location and differs in terminal id and key, which is
  // enough to end the recovery.
  auto foreign = recovery_reset_password(*ctx, other, AuthRecoveryResetPasswordInput{"wes", "1111", "1111", second->recovery_token});
  EXPECT_EQ(code_of(foreign.error()), "RECOVERY_NOT_READY");
  EXPECT_EQ(foreign.error().detail, std::optional<std::string>("恢复码已失效，请重新生成"));
  EXPECT_FALSE(std::filesystem::exists(state_path()));

  // Expiry: exactly at expires_at is expired.
  ASSERT_TRUE(recovery_challenge(*ctx, terminal(), {}).ok());
  // The member challenge still holds the code from SetUp, not the one just issued, so the expiry
  // result must not depend on the codes matching.
  ctx->clock = fixed_utc_clock(at("2025-03-01T10:10:00Z"));
  auto expired = verify(right_code());
  EXPECT_EQ(code_of(expired.error()), "RECOVERY_EXPIRED");
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

TEST_F(RecoveryTest, InputChecksAndUnreadableState) {
  // 17 characters is one above the limit, so the input check answers before the state is read.
  auto long_code = recovery_verify(*ctx, terminal(), AuthRecoveryVerifyInput{std::string(17, 'A'), "x"});
  EXPECT_EQ(long_code.error().message, "challenge_code has an invalid length or control character");
  std::ofstream(state_path()) << "{not json";
  auto r = verify(right_code());
  EXPECT_EQ(code_of(r.error()), "RECOVERY_NOT_READY");
  // Unlike a locked or expired state, one that cannot be parsed stays on disk.
  EXPECT_TRUE(std::filesystem::exists(state_path()));
  EXPECT_EQ(reset("token").error().detail, std::optional<std::string>("恢复码无效，请重新生成"));
}

}  // namespace
}  // namespace velmora::workers
