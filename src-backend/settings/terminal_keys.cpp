/*
 * Generates API keys for terminals and retries until one is not found in the terminals table. A
 * key is the nine-character tax id, an underscore, the UTC time to the minute and random letters,
 * so keys made for one tax id within the same minute differ only in their letters.
 */
#include "settings/terminal_keys.hpp"

#include <ctime>

#include <fmt/format.h>

#include "tables/filter_compiler.hpp"
#include "tables/row_routines.hpp"
#include "tables/rows/terminals.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"

namespace velmora::settings {
namespace {

constexpr int kKeyAttempts = 5;

std::string utc_minute_text(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The format yields 4+2+2+2+2 = 12 digits plus the terminator, 13 of the 16 bytes.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M", &tm);
  return buf;
}

}  // namespace

TextResult<std::string> make_terminal_api_key(std::string_view tax_id, std::chrono::system_clock::time_point now,
                                              const RandomBytes& random) {
  std::string tax = trim_uppercase(tax_id);
  // The length is taken after trimming, so surrounding blanks do not count.
  if (tax.size() != 9) return Failure{std::string("tax_id 无效，无法生成 API Key")};
  VELMORA_ASSIGN_OR_RETURN(auto letters, random_alphabet_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ", kApiKeyRandomLetters, random));
  return tax + "_" + utc_minute_text(now) + letters;
}

Result<std::string> make_unused_terminal_api_key(crud::CrudContext& ctx, std::string_view tax_id) {
  const crud::SchemaTable& table = crud::record_table<rows::terminals_Row>();
  for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
    auto key = make_terminal_api_key(tax_id);
    // A bad tax id would fail on every attempt, so it ends the loop at once; only a taken key
    // leads to another try.
    if (!key) return new_app_error(errc::INVALID_INPUT, std::move(key).error());
    VELMORA_ASSIGN_OR_RETURN(bool taken, crud::exists_row(ctx, table, crud::filter::eq(rows::terminals_col::api_key, boost::json::value(*key))));
    if (!taken) return std::move(*key);
  }
  return new_app_error(errc::CONFLICT, "could not generate an unused API key");
}

}  // namespace velmora::settings
