/*
 * Pins the capitalising rule: only the first character changes, by Unicode rules, so "ß" becomes
 * "SS" and a digit stays.
 */
#include "app/contract_export.hpp"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(ContractNames, CapitalizeFirstChar) {
  EXPECT_EQ(capitalize_first_char("orders"), "Orders");
  EXPECT_EQ(capitalize_first_char("ßeta"), "SSeta");
  EXPECT_EQ(capitalize_first_char("éxito"), "Éxito");
  EXPECT_EQ(capitalize_first_char("receipt_print"), "Receipt_print");
  EXPECT_EQ(capitalize_first_char("1st"), "1st");
}

}  // namespace
}  // namespace velmora::app
