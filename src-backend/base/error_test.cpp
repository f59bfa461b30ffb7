/*
 * Checks how application errors are built, shown and passed on. The tests make errors through
 * new_app_error, tax_id_validation_error or AppError itself, then compare message, detail and
 * debug text with literals, one of them walks the error catalogue, and the last sends values and
 * errors through Result. They share no state, so their order is free.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

// DB_RUNTIME_UNAVAILABLE has a public text of its own, so the given text moves to detail and
// app_error_display shows that detail. INVALID_INPUT has none, so the given text stays the message
// and detail stays empty.
TEST(AppError, PublicMessageMovesTextToDetail) {
  AppError e = new_app_error(errc::DB_RUNTIME_UNAVAILABLE, "database write gate is closed");
  EXPECT_EQ(e.message, "数据库暂时不可用，请重试");
  EXPECT_EQ(e.detail, "database write gate is closed");
  EXPECT_EQ(e.code.status, 500);
  EXPECT_EQ(app_error_display(e), "database write gate is closed");

  AppError plain = new_app_error(errc::INVALID_INPUT, "page must be greater than zero");
  EXPECT_EQ(plain.message, "page must be greater than zero");
  EXPECT_FALSE(plain.detail.has_value());
  EXPECT_EQ(app_error_display(plain), "page must be greater than zero");

  // An empty text stays empty and is not replaced by the code's name.
  EXPECT_EQ(new_app_error(errc::NOT_FOUND, "").message, "");
}

TEST(AppError, TaxIdValidationError) {
  EXPECT_EQ(tax_id_validation_error("client_tax_id is invalid").code, errc::CLIENT_TAX_ID_INVALID);
  // The match is on the exact text: one trailing space is enough to fall back to INVALID_INPUT.
  EXPECT_EQ(tax_id_validation_error("client_tax_id is invalid ").code, errc::INVALID_INPUT);
  EXPECT_EQ(tax_id_validation_error("other").message, "other");
}

TEST(AppError, DebugTextQuotesAndEscapesItsTexts) {
  struct Case {
    AppError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {new_app_error(errc::NOT_FOUND, "target terminal does not exist"),
       R"(AppError { code: ErrorCode { code: "NOT_FOUND", status: 404, public_message: None }, )"
       R"(message: "target terminal does not exist", detail: None })"},
      {AppError{errc::INVALID_INPUT, "say \"hi\" \\ bye", std::string("line\nnext\x01")},
       R"(AppError { code: ErrorCode { code: "INVALID_INPUT", status: 400, public_message: None }, )"
       R"(message: "say \"hi\" \\ bye", detail: Some("line\nnext\u{1}") })"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.error), c.text);
  auto with_public = debug_text(new_app_error(errc::RUNTIME_STATE_INVALID, "x"));
  EXPECT_NE(with_public.find(R"(public_message: Some("应用状态不可用，请重试"))"), std::string::npos) << with_public;
}

TEST(ErrorCatalogue, OrderGroupsAndUniqueness) {
  std::vector<std::size_t> sizes;
  std::set<std::string_view> seen;
  std::size_t total = 0;
  for (const auto& group : error_catalogue()) {
    sizes.push_back(group.codes.size());
    for (const auto& code : group.codes) {
      // insert reports false for a code already seen, and the failure then prints the duplicate.
      EXPECT_TRUE(seen.insert(code.code).second) << code.code;
      ++total;
    }
  }
  EXPECT_EQ(total, 83u);
  // The sizes add up to the 83 above, so a new code changes both its group's number and the total.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{26, 1, 1, 10, 3, 2, 3, 4, 10, 7, 3, 4, 2, 7}));
  EXPECT_EQ(error_catalogue().front().codes.front().code, "ALREADY_EXISTS");
  EXPECT_EQ(error_catalogue().back().codes.back().code, "TOO_MANY_DOWNLOADS_AT_ONCE");
  EXPECT_EQ(errc::PDF_RENDER_FAILED.public_message, "PDF 生成失败，请重试");
}

TEST(Result, ValueErrorAndPropagation) {
  auto half = [](int x) -> Result<int> {
    if (x % 2) return new_app_error(errc::INVALID_INPUT, "odd");
    return x / 2;
  };
  auto quarter = [&](int x) -> Result<int> {
    VELMORA_ASSIGN_OR_RETURN(int h, half(x));
    return half(h);
  };
  // 8 halves to 4 and then 2, while 6 halves to 3, which the second call refuses as odd.
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().message, "odd");
  Result<void> v;
  EXPECT_TRUE(v.ok());
}

}  // namespace
}  // namespace velmora
