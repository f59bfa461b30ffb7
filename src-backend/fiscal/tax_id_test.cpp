// Spanish tax identifiers: the published forms and their check characters.

#include <gtest/gtest.h>

#include "fiscal/tax_id.hpp"

namespace velmora::fiscal {
namespace {

TEST(TaxId, CheckOfNormalisedTexts) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {
      {"12345678Z", true},  {"00000000T", true},  {"X1234567L", true},   {"Y1234567X", true},
      {"Z1234567R", true},  {"B12345674", true},  {"P1234567D", true},   {"N1234567D", true},
      {"N12345674", true},  {"K1234567D", true},  {"A1234567D", false},  {"I12345674", false},
      {"12345678z", false}, {"12345678A", false}, {"123456789Z", false}, {"12345678-Z", false},
      {"B1234567", false},  {"P12345674", false}, {"X123456AL", false},  {"", false},
  };
  for (const auto& c : cases) {
    auto r = check_spanish_tax_id(c.id);
    EXPECT_EQ(r.ok(), c.valid) << c.id;
    // The error is read only from a failed result, as a valid one has none.
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "client_tax_id is invalid");
    }
  }
}

TEST(TaxId, ValidateAndOptionalNormalise) {
  EXPECT_EQ(*validate_tax_id(" 12345678z "), "12345678Z");
  EXPECT_FALSE(validate_tax_id("   ").ok());
  EXPECT_FALSE(validate_tax_id("").ok());
  // Blank input must succeed with an empty optional, unlike in validate_tax_id, where it is an
  // error.
  EXPECT_EQ(normalize_optional_tax_id(std::nullopt)->has_value(), false);
  EXPECT_EQ(normalize_optional_tax_id("  \t ")->has_value(), false);
  EXPECT_EQ(**normalize_optional_tax_id("x1234567l"), "X1234567L");
  EXPECT_EQ(normalize_optional_tax_id("A1234567D").error(), "client_tax_id is invalid");
}

TEST(TaxId, LegalEntity) {
  // Control characters play no part here: "b12345678" counts as an entity although its last digit
  // should be 4.
  struct Case {
    const char* id;
    bool entity;
  } cases[] = {{"B12345674", true}, {" b12345678 ", true}, {"", true},           {"12345678Z", false},
               {"X1234567L", false}, {" k1234567l", false}, {"Z1234567R", false}, {"W1234567J", true}};
  for (const auto& c : cases) EXPECT_EQ(is_legal_entity_tax_id(c.id), c.entity) << c.id;
}

}  // namespace
}  // namespace velmora::fiscal
