/*
 * Exercises the JSON codec from both ends, decoding small bodies into sample records and encoding
 * the records back to text. The records are plain structs made known to the codec by the
 * description macros, so a macro's member list fixes the array form, the order of ordered text and
 * the lists in error messages. Failing input is checked by comparing error text, mostly with its
 * line and column, so a change in wording or position breaks tests here. Encoding is checked
 * against literal text, and the writer that skips the value tree is held to the same output as the
 * one that builds it. The decoding tests share a table runner and are otherwise independent of
 * each other.
 */
#include "base/json_codec.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <string>
#include <vector>

namespace velmora::json {
namespace {

// The wire texts are the lower-case strings given to the macro, and matching is exact: `Cash` is
// refused as an unknown variant, although it is the C++ name.
enum class PaymentMethod { Cash, Card };
VELMORA_JSON_ENUM(PaymentMethod, (Cash, "cash"), (Card, "card"))

struct PaymentInput {
  PaymentMethod payment_method{};
  std::string amount;
};
// The member order given here is also the order of the array form, so `["cash","1.00"]` fills
// payment_method first and then amount.
VELMORA_JSON_RECORD(PaymentInput, (), (payment_method, amount))

struct SettleInput {
  std::vector<PaymentInput> payments;
  // The initialiser does not make the member optional on the wire: a body without cash_session_id
  // is refused with "missing field".
  std::int64_t cash_session_id = 0;
  std::optional<std::int64_t> client_id;
  // An absent note keeps "none", but an explicit null is refused, because the wrapped type is
  // still a string.
  Defaulted<std::string> note{"none"};
  // Holds three states: outer empty when the member is absent, outer set with inner empty for
  // null, both set for a text. Flattening it to one optional would lose the difference between
  // absent and null.
  std::optional<std::optional<std::string>> phone;
  bool print = false;
};
VELMORA_JSON_RECORD(SettleInput, (), (payments, cash_session_id, client_id, note, phone, print))

struct EmptyInput {};
// The name for error texts and the contract name differ here, so errors say "struct Input" and not
// "struct EmptyInput".
VELMORA_JSON_RECORD_NAMED(EmptyInput, "Input", "AuthSessionInput", (), ())

struct OneInput {
  std::uint64_t count = 0;
};
VELMORA_JSON_RECORD_NAMED(OneInput, "Input", "OneInput", (), (count))

// A peer's answer, read leniently: unknown members are stepped over.
struct PeerAnswer {
  std::string code;
  std::optional<std::string> message;
  // Skipping an unknown member still parses its value: `"extra":[1,}` fails with "expected value".
  // A known member given twice is refused as in a strict record.
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD_NAMED(PeerAnswer, "Answer", "PeerAnswer", (), (code, message))

struct PinInput {
  // Values of pin, recovery_code and api_key are expected as `<redacted>` in errors, while name is
  // the ordinary member whose value is still quoted.
  std::int64_t pin = 0;
  std::string recovery_code;
  PaymentMethod api_key{};
  std::string name;
};
VELMORA_JSON_RECORD(PinInput, (), (pin, recovery_code, api_key, name))

struct Holder {
  // Takes any JSON value as it stands, which lets the nesting test place arrays of a chosen depth
  // inside a record.
  boost::json::value data;
};
VELMORA_JSON_RECORD(Holder, (), (data))

// A type with its own wire form: money as decimal text, cents inside.
struct Cents {
  std::int64_t value = 0;
};

}  // namespace

// The specialisation has to stand in the namespace of the primary template, hence the break in the
// unnamed namespace, and ahead of the first use of a record that contains Cents.
template <>
struct codec<Cents> {
  static bool read(Reader& r, Cents& out) {
    std::string text;
    if (!r.read_string(text)) return false;
    const auto dot = text.find('.');
    // The distance from the dot to the end counts the dot itself, so 3 means exactly two decimals.
    // "12.30" has size 5 and its dot at 2, giving 3; "12.3" gives 2 and fails.
    if (dot == std::string::npos || text.size() - dot != 3) return r.fail("invalid amount");
    // The parts on either side of the dot are converted separately: "12.30" gives 12 * 100 + 30 =
    // 1230.
    out.value = std::stoll(text.substr(0, dot)) * 100 + std::stoll(text.substr(dot + 1));
    return true;
  }
  // The two decimals are written digit by digit so that a leading zero is kept: 1230 gives "12",
  // then 30 / 10 = 3 and 0; 5 gives "0", then 0 and 5, which is "0.05".
  static boost::json::value write(const Cents& v) {
    return boost::json::string(std::to_string(v.value / 100) + "." + std::to_string(v.value % 100 / 10) +
                               std::to_string(v.value % 10));
  }
  // Names the type of the wire form, not of the integer held inside. The collector is left alone
  // because a plain string needs no declaration of its own.
  static std::string ts(TsCollector&) { return "string"; }
};

namespace {

// Uses the custom codec directly, through an optional and through a vector, so one body shows that
// the wrappers delegate to it.
struct Refund {
  Cents amount;
  std::optional<Cents> tip;
  std::vector<Cents> parts;
};
VELMORA_JSON_RECORD(Refund, (), (amount, tip, parts))

TEST(JsonCodec, CustomCodecPlugsIntoRecords) {
  auto r = decode_text<Refund>(R"({"amount":"12.30","tip":null,"parts":["1.00","0.05"]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->amount.value, 1230);
  EXPECT_EQ(r->parts.at(1).value, 5);
  // Sorted writing orders members by name, so parts comes before tip although the record declares
  // tip first.
  EXPECT_EQ(write_sorted(encode(*r)), R"({"amount":"12.30","parts":["1.00","0.05"],"tip":null})");
  auto bad = decode_text<Refund>(R"({"amount":"12.3"})");
  ASSERT_FALSE(bad.ok());
  // A failure raised by the custom codec gets the reader's position after the text was read:
  // column 16 is the closing quote of "12.3".
  EXPECT_EQ(bad.error(), "invalid amount at line 1 column 16");
  TsCollector c;
  // Generating the type stores its declaration in the collector under the contract name. Members
  // appear there in declaration order, and the optional one becomes a union with null.
  ts_type<Refund>(c);
  EXPECT_EQ(c.declarations().at("Refund"),
            "type Refund = { amount: string, tip: string | null, parts: Array<string>, };");
}

struct Case {
  const char* body;
  const char* error;  // empty when the body decodes
};

// Runs a table against one target type. The checks are non-fatal, so a failing row does not hide
// the rows after it, and the body is printed to identify the row. Errors are compared in full,
// position included.
template <class T>
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = decode_text<T>(c.body);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.ok()) << c.body << " -> " << (r.ok() ? "" : r.error());
    } else if (r.ok()) {
      ADD_FAILURE() << c.body << " decoded, expected: " << c.error;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

// Columns count the bytes consumed on the line. Wrong or refused strings and keys are reported at
// their closing quote, so `"x"` fails at column 3, while a missing member is reported at the
// closing brace. A map where a list is expected is reported before its brace is consumed:
// `{"payments":{}}` gives column 12, though the brace is the 13th byte.
TEST(JsonDecode, StrictRecordTable) {
  // In the array form, note and phone may be left off the end, but client_id, a plain optional,
  // may not. The length in the error is the index of the member that could not be filled:
  // `[[],1,2]` has three elements, note and phone fall back, and print at index 5 gives "invalid
  // length 5". Integers must be written as integers: 1.0, 1e3 and -0 count as floating point. 2^63
  // is an integer out of range for i64, whereas 2^64 no longer fits 64 bits and is reported as
  // floating point.
  run_cases<SettleInput>({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"null", "invalid type: null, expected struct SettleInput at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct SettleInput at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}", "missing field `payments` at line 1 column 2"},
      {R"({"payments":[],"print":true})", "missing field `cash_session_id` at line 1 column 28"},
      {R"({"payments":[],"cash_session_id":1,"print":true})", ""},
      {"{\"payments\":[],\r\n\"cash_session_id\":1,\t\"print\":true}\r\n", ""},
      {R"({"pri\u006et":true,"payments":[],"cash_session_id":1})", ""},
      // unknown keys are refused at once, before missing members
      {R"({"payments":[],"Print":true})",
       "unknown field `Print`, expected one of `payments`, `cash_session_id`, `client_id`, `note`, "
       "`phone`, `print` at line 1 column 22"},
      {R"({" print":true})",
       "unknown field ` print`, expected one of `payments`, `cash_session_id`, `client_id`, `note`, "
       "`phone`, `print` at line 1 column 9"},
      {R"({"print":true,"print":true})", "duplicate field `print` at line 1 column 21"},
      {R"({"client_id":null,"client_id":null})", "duplicate field `client_id` at line 1 column 29"},
      {R"({"phone":null,"phone":"1"})", "duplicate field `phone` at line 1 column 21"},
      {R"({"payments":[],"cash_session_id":1,"print":true} x)", "trailing characters at line 1 column 50"},
      {R"({"payments":[],"cash_session_id":1,"print":true}{})", "trailing characters at line 1 column 49"},
      {R"({"payments":[],"cash_session_id":1,"print":true,})", "trailing comma at line 1 column 49"},
      {R"({"payments":[] "cash_session_id":1})", "expected `,` or `}` at line 1 column 16"},
      {R"({"payments" [],"cash_session_id":1})", "expected `:` at line 1 column 13"},
      {R"({payments:[]})", "key must be a string at line 1 column 2"},
      {R"({"payments":[)", "EOF while parsing a list at line 1 column 13"},
      {R"({"payments":[],)", "EOF while parsing a value at line 1 column 15"},
      {R"({"payments":[])", "EOF while parsing an object at line 1 column 14"},
      // array form
      {R"([[],1,null,"n",null,true])", ""},
      {R"([[],1,2])", "invalid length 5, expected struct SettleInput with 6 elements at line 1 column 8"},
      {R"([[],1])", "invalid length 2, expected struct SettleInput with 6 elements at line 1 column 6"},
      {R"([[],1,null])", "invalid length 5, expected struct SettleInput with 6 elements at line 1 column 11"},
      {"[]", "invalid length 0, expected struct SettleInput with 6 elements at line 1 column 2"},
      {R"([[],1,null,"n",null,true,1])", "trailing characters at line 1 column 26"},
      {R"([[],1,null,"n",null,true,])", "trailing comma at line 1 column 26"},
      {R"([[],1,])", "trailing comma at line 1 column 7"},
      {R"([[] 1])", "expected `,` or `]` at line 1 column 5"},
      // value kinds
      {R"({"payments":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"payments":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"cash_session_id":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 22"},
      {R"({"cash_session_id":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 22"},
      {R"({"cash_session_id":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 22"},
      {R"({"cash_session_id":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 21"},
      {R"({"cash_session_id":01})", "invalid number at line 1 column 21"},
      {R"({"cash_session_id":-})", "invalid number at line 1 column 21"},
      {R"({"cash_session_id":1.})", "invalid number at line 1 column 22"},
      {R"({"cash_session_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 38"},
      {R"({"cash_session_id":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected i64 at line 1 column 39"},
      {R"({"cash_session_id":1e400})", "number out of range at line 1 column 24"},
      {R"([[],-9223372036854775808,null,"",null,true])", ""},
      {R"({"print":1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"print":tru})", "expected ident at line 1 column 13"},
      {R"({"print":nul})", "expected ident at line 1 column 13"},
      {R"({"note":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"note":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"client_id":nulls})", "expected `,` or `}` at line 1 column 18"},
      {R"({"payments":[{"payment_method":"Cash","amount":"1"}]})",
       "unknown variant `Cash`, expected `cash` or `card` at line 1 column 37"},
      {R"({"payments":[{"payment_method":{"card":null},"amount":"1"}],"cash_session_id":1,"print":false})",
       ""},
      {R"({"payments":[{"payment_method":{"card":1}}]})",
       "invalid type: integer `1`, expected unit at line 1 column 40"},
      {R"({"payments":[{"payment_method":null}]})", "expected value at line 1 column 32"},
      {R"({"payments":[{"payment_method":{}}]})", "expected value at line 1 column 33"},
      {R"({"payments":[{"payment_method":{"card":null,"cash":null}}]})", "expected value at line 1 column 44"},
      {R"({"payments":[{"payment_method":{"card":null "cash"}}]})", "expected value at line 1 column 45"},
      {R"({"payments":[{"payment_method":"card","amount":"1","x":1}]})",
       "unknown field `x`, expected `payment_method` or `amount` at line 1 column 54"},
      {R"({"payments":[["card"]]})",
       "invalid length 1, expected struct PaymentInput with 2 elements at line 1 column 21"},
  });
}

TEST(JsonDecode, RecordsWithoutMembersAndOneMember) {
  // A record without members accepts both `{}` and an empty array, but not null. An element in the
  // array is reported as trailing characters, not as a wrong length.
  run_cases<EmptyInput>({
      {"{}", ""},
      {"[ ]", ""},
      {" {\n} \n", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct Input at line 1 column 4"},
      {R"({"x":1})", "unknown field `x`, there are no fields at line 1 column 4"},
      {"[1]", "trailing characters at line 1 column 2"},
  });
  // The unsigned member takes the full 64-bit range, up to 18446744073709551615, and its type is
  // called usize in errors. With a single member the messages change to "1 element" and to one
  // expected name.
  run_cases<OneInput>({
      {"[]", "invalid length 0, expected struct Input with 1 element at line 1 column 2"},
      {"[18446744073709551615]", ""},
      {"[-1]", "invalid value: integer `-1`, expected usize at line 1 column 3"},
      {R"({"count":1,"x":2})", "unknown field `x`, expected `count` at line 1 column 14"},
  });
  // Unknown members may come before or after the known ones and may be nested. Leniency does not
  // extend to required members: a body with just extra is still missing code.
  run_cases<PeerAnswer>({
      {R"({"code":"X","extra":{"deep":[1,{"a":null}]},"message":"m"})", ""},
      {R"({"extra":1,"code":"X"})", ""},
      {R"({"code":"X","code":"Y"})", "duplicate field `code` at line 1 column 18"},
      {R"({"extra":1})", "missing field `code` at line 1 column 11"},
      {R"({"code":"X","extra":[1,})", "expected value at line 1 column 24"},
  });
}

TEST(JsonDecode, AbsentNullAndDefaults) {
  auto absent = decode_text<SettleInput>(R"({"payments":[],"cash_session_id":1,"print":true})");
  ASSERT_TRUE(absent.ok());
  // For a plain optional, absent and null end in the same state, in contrast to phone below.
  EXPECT_FALSE(absent->client_id.has_value());
  EXPECT_EQ(*absent->note, "none");
  EXPECT_FALSE(absent->phone.has_value());

  auto null = decode_text<SettleInput>(
      R"({"payments":[],"cash_session_id":1,"print":true,"phone":null,"client_id":null,"note":" x "})");
  ASSERT_TRUE(null.ok());
  // Null sets the outer optional and leaves the inner one empty; this is the state that absence
  // must not produce.
  ASSERT_TRUE(null->phone.has_value());
  EXPECT_FALSE(null->phone->has_value());
  // Ordinary strings keep their surrounding blanks; trimming is something a member has to ask for.
  EXPECT_EQ(*null->note, " x ");

  // Fills the members by position: payments, cash_session_id, client_id, note, phone, print. The
  // phone "0034" stays text, so its leading zeros survive.
  auto value = decode_text<SettleInput>(R"([[],1,7,"n","0034",true])");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->client_id, 7);
  // The expected value is wrapped twice on purpose, so the comparison requires both levels to be
  // set.
  EXPECT_EQ(value->phone, std::optional<std::optional<std::string>>(std::optional<std::string>("0034")));

}

// Three values, because the error wording depends on the count: two are listed as "`cash` or
// `card`", three or more after "one of".
enum class LineKind { FixedDiscount, GiftCard, ClientAmount };
VELMORA_JSON_ENUM(LineKind, (FixedDiscount, "fixed_discount"), (GiftCard, "gift_card"),
                  (ClientAmount, "client_amount"))

// `kind` is read trimmed; `method` keeps the strict enumeration text.
struct TrimmedKindLine {
  std::optional<LineKind> kind;
  std::optional<PaymentMethod> method;
};
VELMORA_JSON_RECORD(TrimmedKindLine, (), (kind, method))

inline RecordMeta velmora_json_record_meta(const TrimmedKindLine*) {
  // The returned description holds a span over this array, so the array needs static storage to
  // outlive the call. The member is named by its C++ identifier.
  static constexpr MemberMeta m[] = {{.member = "kind", .trim_text = true}};
  // Overload resolution prefers this function's exact pointer type to the general one taking const
  // void*, which returns an empty description. Without this overload kind would be read as
  // strictly as method.
  return {.members = m};
}

TEST(JsonDecode, TrimmedEnumerationMember) {
  // Trimming covers Unicode blanks as well as ASCII ones, and a text left empty reads as none.
  // Case and inner blanks are untouched, so "Gift_Card" and "gift card" are refused, the error
  // quoting the trimmed text. A trimmed member takes text or null: the map form
  // `{"gift_card":null}` is refused here, though untrimmed enumerations accept it.
  const struct {
    std::string body;
    std::optional<LineKind> kind;
    std::string error;  // empty when the body decodes
  } cases[] = {
      {R"({"kind":"gift_card"})", LineKind::GiftCard, ""},
      {R"({"kind":" gift_card "})", LineKind::GiftCard, ""},
      {"{\"kind\":\"\\t\\ngift_card\\r\"}", LineKind::GiftCard, ""},
      // no-break space and ideographic space around the text
      {"{\"kind\":\"\u00a0client_amount\u3000\"}", LineKind::ClientAmount, ""},
      {R"({"kind":""})", std::nullopt, ""},
      {R"({"kind":"   "})", std::nullopt, ""},
      {"{\"kind\":\"\u2003\"}", std::nullopt, ""},
      {R"({"kind":null})", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
      {R"([" fixed_discount ",null])", LineKind::FixedDiscount, ""},
      {R"(["",null])", std::nullopt, ""},
      {R"({"kind":" Gift_Card "})", std::nullopt,
       "unknown variant `Gift_Card`, expected one of `fixed_discount`, `gift_card`, `client_amount` at line 1 "
       "column 21"},
      {R"({"kind":"gift card"})", std::nullopt,
       "unknown variant `gift card`, expected one of `fixed_discount`, `gift_card`, `client_amount` at line 1 "
       "column 19"},
      {R"({"kind":1})", std::nullopt, "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"kind":true})", std::nullopt, "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"kind":{"gift_card":null}})", std::nullopt, "invalid type: map, expected a string at line 1 column 8"},
      {R"({"kind":nul})", std::nullopt, "expected ident at line 1 column 12"},
      {R"({"method":" card "})", std::nullopt, "unknown variant ` card `, expected `cash` or `card` at line 1 column 18"},
      {R"({"method":""})", std::nullopt, "unknown variant ``, expected `cash` or `card` at line 1 column 12"},
  };
  for (const auto& c : cases) {
    auto r = decode_text<TrimmedKindLine>(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.body << " -> " << (r.ok() ? "" : r.error());
      // The check above is non-fatal, so the record may be looked at only after asking again
      // whether decoding succeeded.
      if (r.ok()) {
        EXPECT_EQ(r->kind, c.kind) << c.body;
      }
    } else if (r.ok()) {
      ADD_FAILURE() << c.body << " decoded, expected: " << c.error;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
  // The same member read from a buffered value (a tagged record's member).
  auto buffered = decode_text<TrimmedKindLine>(R"({"kind":" gift_card "})", Source::Buffered);
  ASSERT_TRUE(buffered.ok()) << buffered.error();
  EXPECT_EQ(buffered->kind, LineKind::GiftCard);
}

TEST(JsonDecode, NestingLimit) {
  // Builds n opening brackets followed by n closing ones, so n is the depth.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // 127 levels are the deepest accepted; the 128th opening bracket is refused as it is met, which
  // is why the error below names column 128.
  EXPECT_TRUE(decode_text<boost::json::value>(nested(127)).ok());
  auto deep = decode_text<boost::json::value>(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
  // nesting inside a record counts the record itself
  EXPECT_TRUE(decode_text<Holder>(R"({"data":)" + nested(126) + "}").ok());
  // The record takes one level, leaving 126 for the arrays. The prefix `{"data":` is 8 bytes, so
  // the 127th bracket inside it stands at column 8 + 127 = 135.
  auto in_record = decode_text<Holder>(R"({"data":)" + nested(127) + "}");
  ASSERT_FALSE(in_record.ok());
  EXPECT_EQ(in_record.error(), "recursion limit exceeded at line 1 column 135");
  // Objects count towards the same limit as arrays: 128 of them, one inside the other, are one too
  // many.
  auto objects = decode_text<boost::json::value>([] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += "{\"a\":";
    return s + "1" + std::string(128, '}');
  }());
  EXPECT_FALSE(objects.ok());
}

TEST(JsonDecode, SecretValuesAreNeverQuoted) {
  // Redaction replaces just the offending value. The kind of value, the expected type or variants
  // and the position are still reported, and the last row shows that name quotes its 5.
  run_cases<PinInput>({
      {R"({"pin":"1234"})", "invalid type: string <redacted>, expected i64 at line 1 column 13"},
      {R"({"pin":12.5})", "invalid type: floating point <redacted>, expected i64 at line 1 column 11"},
      {R"({"pin":1,"recovery_code":77})", "invalid type: integer <redacted>, expected a string at line 1 column 27"},
      {R"({"pin":1,"recovery_code":"","api_key":"abc"})",
       "unknown variant <redacted>, expected `cash` or `card` at line 1 column 43"},
      {R"({"pin":1,"recovery_code":"","api_key":"cash","name":5})",
       "invalid type: integer `5`, expected a string at line 1 column 53"},
  });
}

// The forms that depend on where the value comes from: a text as it
// stands, a buffered member of a tagged record, a value parsed into a tree.
TEST(JsonDecode, ArrayFormsAndEnumerationsBySource) {
  // The same text can differ by source. Text stops at the first surplus element, while Buffered
  // and Tree know the whole length and report it. `{"card":{}}` is accepted from a buffered value
  // but refused from text and from a tree, where the content must be null.
  const struct {
    std::string text;
    Source source;
    std::string expect;  // the error, or "" when it reads
  } cases[] = {
      {R"(["cash","1.00","x"])", Source::Text, "trailing characters at line 1 column 16"},
      {R"(["cash","1.00","x"])", Source::Buffered, "invalid length 3, expected 2 elements in sequence"},
      {R"(["cash","1.00","x",null])", Source::Tree, "invalid length 4, expected fewer elements in array"},
      {R"(["cash"])", Source::Tree, "invalid length 1, expected struct PaymentInput with 2 elements"},
      {R"(["cash","1.00"])", Source::Buffered, ""},
      {R"({"payment_method":1,"amount":"1"})", Source::Text, "expected value at line 1 column 19"},
      {R"({"payment_method":1,"amount":"1"})", Source::Buffered, "invalid type: integer `1`, expected string or map"},
      {R"({"payment_method":[],"amount":"1"})", Source::Tree, "invalid type: sequence, expected string or map"},
      {R"({"payment_method":{"card":{}},"amount":"1"})", Source::Text, "invalid type: map, expected unit"},
      {R"({"payment_method":{"card":{}},"amount":"1"})", Source::Buffered, ""},
      {R"({"payment_method":{"card":{}},"amount":"1"})", Source::Tree, "invalid type: map, expected unit"},
      {R"({"payment_method":{"card":null},"amount":"1"})", Source::Tree, ""},
      {R"({"payment_method":{"bank":null,"card":null},"amount":"1"})", Source::Buffered,
       "invalid value: map, expected map with a single key"},
      {R"({"payment_method":{"bank":null},"amount":"1"})", Source::Tree,
       "unknown variant `bank`, expected `cash` or `card`"},
  };
  for (const auto& c : cases) {
    auto r = decode_text<PaymentInput>(c.text, c.source);
    // Fatal on a mismatch, so the lines below run only when the outcome agrees with the row.
    ASSERT_EQ(r.ok(), c.expect.empty()) << c.text << (r.ok() ? "" : ": " + r.error());
    if (!r.ok()) {
      // Looks for the expected text anywhere in the error, since several rows leave out the
      // position.
      EXPECT_NE(r.error().find(c.expect), std::string::npos) << c.text << ": " << r.error();
    }
  }
}

TEST(JsonDecode, LongValuesAndNamesAreCutInErrors) {
  const std::string long_text(2'000'000, 'a');
  // Long values are cut to their first 200 characters, followed by the full size in bytes.
  const std::string shown = std::string(200, 'a') + "... (2000000 bytes)";
  // Just the first 200 characters are used below: a text exactly at the limit is shown whole,
  // without the size suffix.
  const std::string accented(300, 'a');
  // 201 characters of two bytes each, 402 bytes in total. The expected cut is at 400 bytes, so the
  // limit counts characters and does not split one in the middle.
  const std::string n_tilde = [] {
    std::string t;
    for (int i = 0; i < 201; ++i) t += "\xC3\xB1";
    return t;
  }();
  // Hides the Case of the enclosing namespace. It owns its strings because the bodies are put
  // together at run time.
  struct Case {
    std::string body;
    std::string detail_start;
  };
  const std::vector<Case> cases = {
      {R"({"cash_session_id":")" + long_text + R"("})", "invalid type: string \"" + shown + "\", expected i64"},
      {R"({")" + long_text + R"(":1})", "unknown field `" + shown + "`, expected one of"},
      {R"({"payments":[{"payment_method":")" + long_text + R"("}]})", "unknown variant `" + shown + "`, expected"},
      {R"({"cash_session_id":")" + n_tilde + R"("})",
       "invalid type: string \"" + n_tilde.substr(0, 400) + "... (402 bytes)\", expected i64"},
      {R"({"cash_session_id":")" + accented.substr(0, 200) + R"("})",
       "invalid type: string \"" + accented.substr(0, 200) + "\", expected i64"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_text<SettleInput>(c.body);
    ASSERT_FALSE(decoded.ok());
    // Compares just the start of the error; the list of expected names and the position that may
    // follow are not repeated in the table.
    EXPECT_EQ(decoded.error().substr(0, c.detail_start.size()), c.detail_start);
    // Bounds the whole message, so a body of two million bytes cannot produce an error of similar
    // size.
    EXPECT_LT(decoded.error().size(), 1200u);
  }
  // A repeated key is refused even when decoding into a free-form value with no described members,
  // and the key is cut in that message too.
  auto repeated = decode_text<boost::json::value>(R"({")" + long_text + R"(":1,")" + long_text + R"(":2})");
  ASSERT_FALSE(repeated.ok());
  EXPECT_TRUE(repeated.error().starts_with("duplicate field `" + shown + "` at line 1")) << repeated.error().size();
}

TEST(JsonDecode, DecodeValueAndRequestBody) {
  // Leaves out client_id, note and phone, so decoding from a tree has to apply the same rules for
  // absent members as decoding from text.
  boost::json::value v = {{"payments", boost::json::array{}}, {"cash_session_id", 4}, {"print", false}};
  auto r = decode_value<SettleInput>(v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->cash_session_id, 4);

  auto bad = decode_request_body<SettleInput>("{\"payments\":[]");
  ASSERT_FALSE(bad.ok());
  // The request form wraps the decoder's error: a fixed code and message, with the exact parse
  // error moved to the detail.
  EXPECT_EQ(bad.error().code, errc::INVALID_INPUT);
  EXPECT_EQ(bad.error().message, "请求内容无效");
  EXPECT_EQ(bad.error().detail, "EOF while parsing an object at line 1 column 14");
  EXPECT_TRUE(decode_request_body<EmptyInput>("[]").ok());
}

TEST(JsonDecode, ListBodies) {
  auto empty = decode_text<std::vector<PaymentInput>>("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto obj = decode_text<std::vector<PaymentInput>>("{}");
  ASSERT_FALSE(obj.ok());
  // Column 0 because the mismatch is found by looking at the brace, before a byte is consumed.
  EXPECT_EQ(obj.error(), "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(JsonEncode, RoundTripInDeclarationOrder) {
  SettleInput in;
  in.payments = {{PaymentMethod::Card, "12.30"}, {PaymentMethod::Cash, "0.05"}};
  in.cash_session_id = -9;
  in.client_id = std::nullopt;
  in.note.value = "línea \"1\"";
  // Assigns an empty inner optional, which sets the outer one; the member is therefore written as
  // null and not left out.
  in.phone = std::optional<std::string>{};
  in.print = true;
  const auto v = encode(in);
  // Ordered text follows the macro's member list at each level, while the sorted text below
  // reorders the nested payment objects as well.
  EXPECT_EQ(write_ordered(v),
            R"({"payments":[{"payment_method":"card","amount":"12.30"},{"payment_method":"cash","amount":"0.05"}],)"
            R"("cash_session_id":-9,"client_id":null,"note":"línea \"1\"","phone":null,"print":true})");
  EXPECT_EQ(write_sorted(v),
            R"({"cash_session_id":-9,"client_id":null,"note":"línea \"1\"","payments":[{"amount":"12.30",)"
            R"("payment_method":"card"},{"amount":"0.05","payment_method":"cash"}],"phone":null,"print":true})");
  // Decoding does not depend on member order, so the sorted text must give back the same values.
  auto back = decode_text<SettleInput>(write_sorted(v));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->payments.size(), 2u);
  EXPECT_EQ(back->payments[1].payment_method, PaymentMethod::Cash);
  EXPECT_EQ(*back->note, "línea \"1\"");
  EXPECT_EQ(back->phone, in.phone);

  // an absent three-state member is not written
  in.phone.reset();
  // Unlike client_id, which is written as null when empty, a phone with its outer optional empty
  // leaves no key behind.
  EXPECT_FALSE(encode(in).as_object().contains("phone"));
}

// The members are declared in reverse alphabetical order, so a writer that kept declaration order
// would differ from the sorted text.
struct TextBase {
  std::string zeta = "base";
  std::int64_t alpha = -7;
};
VELMORA_JSON_RECORD(TextBase, (), (zeta, alpha))

struct TextRecord : TextBase {
  std::string type_;
  Omittable<std::int64_t> hidden;
  std::vector<std::optional<PaymentMethod>> methods;
  std::vector<std::vector<std::int64_t>> grid;
  std::uint64_t big = 0;
  std::monostate nothing;
};
VELMORA_JSON_RECORD(TextRecord, (TextBase), (type_, hidden, methods, grid, big, nothing))

// A member with the wire name of its base's member: the value tree keeps one.
struct ShadowRecord : TextBase {
  // Differs from the inherited zeta in value, so the text shows which of the two was kept.
  std::string zeta = "own";
};
VELMORA_JSON_RECORD(ShadowRecord, (TextBase), (zeta))

template <class T>
void expect_same_text(const T& v) {
  // Writes the value straight into a string and compares it with the text made through the value
  // tree. What is checked is that the two paths agree; the text itself is not pinned here.
  std::string text;
  append_sorted_text(text, v);
  EXPECT_EQ(text, write_sorted(encode(v)));
}

TEST(JsonReplyText, MatchesTheSortedValueText) {
  SettleInput settle;
  expect_same_text(settle);
  // The amount mixes characters that JSON must escape (quote, backslash, newline, a control
  // character) with DEL and multi-byte ones, since both writers must treat them alike. The blank
  // after \x7f also ends that hex escape.
  settle.payments = {{PaymentMethod::Card, "1.00"}, {PaymentMethod::Cash, "a\"\\\n\x01\x7f ñ €"}};
  settle.client_id = 42;
  // Takes phone from absent to null; the emplace further down fills the inner text, so the three
  // states are each compared.
  settle.phone.emplace();
  settle.note.value = "";
  settle.print = true;
  expect_same_text(settle);
  settle.phone->emplace("+34 600");
  expect_same_text(settle);
  expect_same_text(std::vector<SettleInput>{settle, SettleInput{}});

  expect_same_text(Refund{{1230}, std::nullopt, {{100}, {5}}});
  expect_same_text(Refund{{0}, Cents{1}, {}});
  // Keys are out of order at both levels and differ in case, so sorting must reach into a
  // free-form value and order "B" against "a" and "b" in the same way.
  expect_same_text(Holder{boost::json::parse(R"({"b":[{"z":1,"a":null}],"a":1.5,"B":"x"})")});
  expect_same_text(PinInput{-1, "code", PaymentMethod::Card, ""});
  expect_same_text(EmptyInput{});
  expect_same_text(OneInput{UINT64_MAX});
  expect_same_text(std::optional<OneInput>{});

  TextRecord rec;
  expect_same_text(rec);
  rec.type_ = "kind";
  // The lowest 64-bit value has no positive counterpart of the same width, which makes it the edge
  // case for writing a sign and digits.
  rec.hidden.value = INT64_MIN;
  rec.methods = {std::nullopt, PaymentMethod::Cash};
  rec.grid = {{}, {1, -2}};
  rec.big = 18446744073709551615u;
  expect_same_text(rec);
  expect_same_text(ShadowRecord{});
  expect_same_text(std::monostate{});
  expect_same_text(std::vector<std::string>{"x", ""});
  // Lists long enough to be sized from their first elements: wide ones
  // first, then narrow (the guess too large), and the other way round.
  std::vector<std::string> wide_then_narrow(200, "n");
  // The first 64 elements have 300 characters and the other 136 have one, so a size guessed from
  // the front is far too large.
  for (std::size_t i = 0; i < 64; ++i) wide_then_narrow[i] = std::string(300, 'w');
  expect_same_text(wide_then_narrow);
  std::vector<std::string> narrow_then_wide(200, std::string(300, 'w'));
  // The first 65 elements are empty and the other 135 have 300 characters, so the text must
  // outgrow a guess made from the front without losing anything.
  for (std::size_t i = 0; i < 65; ++i) narrow_then_wide[i] = "";
  expect_same_text(narrow_then_wide);
  expect_same_text(std::vector<std::vector<std::int64_t>>(130, {1, -2, 3}));
}

}  // namespace
// The members name ::velmora::Cents in full because a plain Cents would find the test type
// declared above, whose codec insists on two decimals.
struct MoneyFields {
  ::velmora::Cents amount;
  std::optional<::velmora::Cents> tip;
};
VELMORA_JSON_RECORD(MoneyFields, (), (amount, tip))

TEST(JsonCodec, MoneyIsDecimalTextOnTheWireAndCentsInside) {
  struct MoneyCase {
    const char* body;
    // Checks amount alone; the result for tip shows up in the written text.
    std::int64_t cents;
    const char* written;  // empty when the body does not decode
    const char* error;
  };
  // Blanks around the text, a missing whole part and a single decimal are accepted: " -.05 " gives
  // -5 and "12.5" gives 1250. "0.015" is 1.5 cents and is written back as "0.02".
  // 92233720368547758.08 is one cent beyond the largest 64-bit amount. A JSON number is refused
  // even when its value would fit.
  const MoneyCase cases[] = {
      {R"({"amount":"12.5","tip":null})", 1250, R"({"amount":"12.50","tip":null})", ""},
      {R"({"amount":" -.05 ","tip":"0.015"})", -5, R"({"amount":"-0.05","tip":"0.02"})", ""},
      {R"({"amount":"0"})", 0, R"({"amount":"0.00","tip":null})", ""},
      {R"({"amount":"12,50"})", 0, "", "decimal must be a finite number at line 1 column 17"},
      {R"({"amount":"92233720368547758.08"})", 0, "", "decimal is out of range at line 1 column 32"},
      {R"({"amount":12.5})", 0, "", "invalid type: floating point `12.5`, expected a string at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto r = decode_text<MoneyFields>(c.body);
    if (std::string(c.written).empty()) {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.body << " -> " << r.error();
    EXPECT_EQ(r->amount.value, c.cents) << c.body;
    EXPECT_EQ(write_sorted(encode(*r)), c.written) << c.body;
  }
  TsCollector ts;
  ts_type<MoneyFields>(ts);
  EXPECT_EQ(ts.declarations().at("MoneyFields"), "type MoneyFields = { amount: string, tip: string | null, };");
}

struct WideMoneyFields {
  ::velmora::WideCents total;
};
VELMORA_JSON_RECORD(WideMoneyFields, (), (total))

// A sum past 64 bits is written whole, in the text a 64-bit amount has.
TEST(JsonCodec, WideMoneyIsWrittenWhole) {
  // Declared in the wide type so that 2 * kLargest below is computed there; the same product in 64
  // bits would overflow.
  const WideAmount kLargest = INT64_MAX;
  const struct {
    WideAmount cents;
    const char* written;
  } cases[] = {
      {0, R"({"total":"0.00"})"},
      {-5, R"({"total":"-0.05"})"},
      {kLargest, R"({"total":"92233720368547758.07"})"},
      {2 * kLargest, R"({"total":"184467440737095516.14"})"},
      {-2 * kLargest - 2, R"({"total":"-184467440737095516.16"})"},
  };
  // -5 must keep its sign although its whole part is zero. 2 * kLargest is 18446744073709551614
  // cents, and the last row goes two further on the negative side, to -18446744073709551616.
  for (const auto& c : cases) EXPECT_EQ(write_sorted(encode(WideMoneyFields{WideCents{c.cents}})), c.written);
  // Reading accepts the same short form as the 64-bit amount, so "12.5" gives 1250 cents.
  auto read = decode_text<WideMoneyFields>(R"({"total":"12.5"})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->total, WideCents{1250});
  TsCollector ts;
  ts_type<WideMoneyFields>(ts);
  EXPECT_EQ(ts.declarations().at("WideMoneyFields"), "type WideMoneyFields = { total: string, };");
}

}  // namespace velmora::json
