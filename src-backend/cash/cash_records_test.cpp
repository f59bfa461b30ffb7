// Decode errors of the cash bodies name the record as the reader knows it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json_codec.hpp"
#include "cash/cash_records.hpp"

namespace velmora::cash {
namespace {

// Returns text in both cases, so a body that unexpectedly decodes shows up as "decoded" in a
// failed comparison and the error of a successful result is never read.
template <class T>
std::string decode_error(std::string_view body) {
  auto r = json::decode_text<T>(body);
  return r.ok() ? std::string("decoded") : r.error();
}

// The bodies fail on the record as a whole, either as the wrong kind of JSON or as an array that
// is too short. The expected column is the last character read: 2 for `[]`, 3 for `[1]`, 6 for
// `["T1"]`.
TEST(CashRecords, DecodeErrorsNameTheRecord) {
  const struct {
    const char* record;
    // Instantiations for different records share this signature, which lets one table hold them
    // all.
    std::string (*decode)(std::string_view);
    const char* body;
    const char* error;
  } cases[] = {
      {"open", &decode_error<CashSessionsOpenInput>, "[]",
       "invalid length 0, expected struct Input with 1 element at line 1 column 2"},
      {"close", &decode_error<CashSessionsCloseInput>, "[1]",
       "invalid length 1, expected struct Input with 2 elements at line 1 column 3"},
      {"current", &decode_error<CashSessionsCurrentInput>, "null",
       "invalid type: null, expected struct Input at line 1 column 4"},
      {"detail", &decode_error<CashSessionsDetailInput>, "[]",
       "invalid length 0, expected struct Input with 1 element at line 1 column 2"},
      {"print", &decode_error<CashSessionsPrintInput>, "7",
       "invalid type: integer `7`, expected struct Input at line 1 column 1"},
      {"reasons", &decode_error<CashMovementsReasonsInput>, "\"x\"",
       "invalid type: string \"x\", expected struct Input at line 1 column 3"},
      {"registers list", &decode_error<CashRegistersListInput>, "true",
       "invalid type: boolean `true`, expected struct Input at line 1 column 4"},
      {"register create", &decode_error<CashRegistersCreateInput>, "[]",
       "invalid length 0, expected struct Input with 1 element at line 1 column 2"},
      {"register assign", &decode_error<CashRegistersAssignInput>, R"(["T1"])",
       "invalid length 1, expected struct Input with 2 elements at line 1 column 6"},
      {"shift sheet", &decode_error<CashShiftSheetInput>, "[1]",
       "invalid length 1, expected struct SheetInput with 2 elements at line 1 column 3"},
  };
  // The comparison is by content, since the decoder returns a std::string. EXPECT_EQ carries on
  // after a mismatch, and the label tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.body), c.error) << c.record;
}

}  // namespace
}  // namespace velmora::cash
