/*
 * Checks the page registry in two layers: the reader, which judges the shape of the JSON, and the
 * loader, which adds the rules for codes, paths, sort values, capabilities and roles. A helper
 * builds the JSON of one business page with valid defaults, so a case can break a single rule. The
 * built-in registry is tested for its exact size, its order and a few pages, and the last tests
 * cover sorting and the filter by capability.
 */
#include "preferences/page_registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::preferences {
namespace {

// Pastes its arguments into the JSON without escaping, so roles and extra must already be JSON.
// defaults is split at its two commas into ADMIN, MANAGER and WORKER: "true,false,false" gives
// true, false and false. extra lands inside the page object after the last member and therefore
// has to begin with a comma.
std::string business(std::string_view href, std::int64_t sort, std::string_view capability = "orders",
                     std::string_view roles = "[]", std::string_view defaults = "true,true,true",
                     std::string_view extra = "") {
  std::string d(defaults);
  auto a = d.substr(0, d.find(','));
  auto rest = d.substr(d.find(',') + 1);
  auto m = rest.substr(0, rest.find(','));
  auto w = rest.substr(rest.find(',') + 1);
  return fmt::format(
      R"({{"page_kind":"business","href":"{}","sort":{},"capability_key":"{}","is_sidebar_visible":true,)"
      R"("is_navigation_visibility_configurable":true,"required_visible_roles":{},)"
      R"("default_navigation_visibility_by_role":{{"ADMIN":{},"MANAGER":{},"WORKER":{}}}{}}})",
      href, sort, capability, roles, a, m, w, extra);
}

TEST(PageRegistry, BuiltInRegistryInRegistryOrder) {
  // Pins the built-in text to the byte, so a change of blanks alone breaks this too. The count
  // leaves out the leading line break that the accessor removes.
  EXPECT_EQ(builtin_page_registry_text().size(), 4152u);
  const auto& registry = page_registry();
  ASSERT_TRUE(registry.ok()) << registry.error();
  std::vector<std::string> codes;
  std::size_t business_pages = 0;
  for (const auto& entry : *registry) {
    codes.push_back(entry.page_code);
    if (entry.business()) ++business_pages;
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"workspace", "home", "tickets", "gift_cards", "product_management", "orders",
                                             "report", "clients", "workers", "settings", "administration",
                                             "page_directory"}));
  // Twelve pages less the one shell page, workspace.
  EXPECT_EQ(business_pages, 11u);
  // Indexes count from workspace at 0, so 3 is gift_cards, 10 is administration and 11 is
  // page_directory. business() gives null for a shell page, so these must point at business pages.
  const auto& gift = *(*registry)[3].business();
  EXPECT_EQ(gift.capability_key, "orders");
  EXPECT_EQ(gift.href, "/gift-cards");
  const auto& admin = *(*registry)[10].business();
  EXPECT_FALSE(admin.is_sidebar_visible);
  EXPECT_FALSE(admin.is_navigation_visibility_configurable);
  EXPECT_EQ(admin.required_visible_roles, std::vector<WorkerRole>{WorkerRole::Admin});
  const auto& directory = *(*registry)[11].business();
  EXPECT_EQ(directory.href, "/pages");
  EXPECT_EQ(directory.capability_key, "administration");
}

// The refused texts cover the kind (wrong case, missing, given twice), members that are missing or
// do not belong, a role in lower case, a fourth role in the defaults and text after the document.
// 1.0 and 1e2 are refused as sort although both are whole numbers: the reader wants them written
// as integers.
TEST(PageRegistry, StrictDocumentReader) {
  const std::string shell = R"({"page_kind":"shell","href":"/workspace","sort":1})";
  EXPECT_TRUE(read_page_registry_document("{\"a\":" + shell + "}").ok());
  EXPECT_TRUE(read_page_registry_document("{\"a\":" + business("/home", 10) + "}").ok());
  const std::string refused[] = {
      R"({"a":{"page_kind":"Shell","href":"/w","sort":1}})",
      R"({"a":{"href":"/w","sort":1}})",
      R"({"a":{"page_kind":"shell","page_kind":"shell","href":"/w","sort":1}})",
      R"({"a":{"page_kind":"shell","href":"/w","sort":1,"capability_key":"orders"}})",
      R"({"a":{"page_kind":"shell","href":"/w","sort":1.0}})",
      R"({"a":{"page_kind":"shell","href":"/w","sort":1e2}})",
      "{\"a\":" + business("/h", 1, "orders", R"(["admin"])") + "}",
      "{\"a\":" + business("/h", 1, "orders", "[]", "true,true,true", R"(,"x":1)") + "}",
      R"({"a":{"page_kind":"business","href":"/h","sort":1,"capability_key":"orders","is_sidebar_visible":true,)"
      R"("is_navigation_visibility_configurable":true,"required_visible_roles":[]}})",
      R"({"a":{"page_kind":"business","href":"/h","sort":1,"capability_key":"orders","is_sidebar_visible":true,)"
      R"("is_navigation_visibility_configurable":true,"required_visible_roles":[],)"
      R"("default_navigation_visibility_by_role":{"ADMIN":true,"MANAGER":true,"WORKER":true,"OWNER":true}}})",
      "{\"a\":" + shell + "} x",
  };
  for (const auto& text : refused) EXPECT_FALSE(read_page_registry_document(text).ok()) << text;
  // A repeated page code is accepted and the later entry wins, here "/workspace" over "/x",
  // whereas a repeated page_kind inside a page is refused above. The loader therefore sees one
  // entry per code and cannot report the repetition.
  auto later = read_page_registry_document(R"({"a":{"page_kind":"shell","href":"/x","sort":1},"a":)" + shell + "}");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(std::get<ShellPage>(later->at("a").value).href, "/workspace");
}

TEST(PageRegistry, LoaderRulesAndMessages) {
  // An empty message marks a text that already fails in the reader. The other cases are
  // well-formed JSON of the right shape and reach the loader's own rules, with the rest of the
  // page kept valid so that the expected rule is the first to fail. The sort 9007199254740992 is
  // one above the largest accepted value, and "gift_cards" as a capability shows that a page code
  // is not a capability name.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[]", ""},
      {"{}", "page registry must not be empty"},
      {"{\"Home\":" + business("/home", 10) + "}", "page registry key must be snake_case: Home"},
      {"{\"home__x\":" + business("/home", 10) + "}", "page registry key must be snake_case: home__x"},
      {"{\"1home\":" + business("/home", 10) + "}", "page registry key must be snake_case: 1home"},
      {"{\"gift_cards\":" + business("/gift_cards", 10) + "}",
       "page href must be a canonical absolute path: /gift_cards"},
      {"{\"a\":" + business("/", 10) + "}", "page href must be a canonical absolute path: /"},
      {"{\"a\":" + business("/a/", 10) + "}", "page href must be a canonical absolute path: /a/"},
      {"{\"a\":" + business("/a//b", 10) + "}", "page href must be a canonical absolute path: /a//b"},
      {"{\"a\":" + business("/a--b", 10) + "}", "page href must be a canonical absolute path: /a--b"},
      {"{\"a\":" + business("/-a", 10) + "}", "page href must be a canonical absolute path: /-a"},
      {"{\"a\":" + business("/A", 10) + "}", "page href must be a canonical absolute path: /A"},
      {"{\"a\":" + business("/a", 0) + "}", "page sort must be a positive integer: a"},
      {"{\"a\":" + business("/a", -5) + "}", "page sort must be a positive integer: a"},
      {"{\"a\":" + business("/a", 9007199254740992) + "}", "page sort must be a positive integer: a"},
      {"{\"a\":" + business("/same", 1) + ",\"b\":" + business("/same", 2) + "}",
       "page registry contains duplicate href: /same"},
      {"{\"a\":" + business("/a", 1, "") + "}", "business page capability_key must be a non-empty canonical value: a"},
      {"{\"a\":" + business("/a", 1, " orders") + "}",
       "business page capability_key must be a non-empty canonical value: a"},
      {"{\"a\":" + business("/a", 1, "gift_cards") + "}", "page a references unknown capability: gift_cards"},
      {"{\"a\":" + business("/a", 1, "orders", R"(["ADMIN","ADMIN"])") + "}",
       "page registry contains duplicate required visible roles: a"},
      {"{\"a\":" + business("/a", 1, "orders", R"(["MANAGER"])", "true,false,false") + "}",
       "required visible role must default visible: a:MANAGER"},
  };
  for (const auto& c : cases) {
    auto loaded = load_page_registry_from(c.text);
    // Stops the test at a text that loads, since error() is read right after this.
    ASSERT_FALSE(loaded.ok()) << c.text;
    if (c.message.empty()) {
      // rfind with position 0 can match at the start alone, so this is a prefix test. What follows
      // is the reader's wording, which is left open here.
      EXPECT_EQ(loaded.error().rfind("invalid page registry: ", 0), 0u) << loaded.error();
    } else {
      EXPECT_EQ(loaded.error(), c.message);
    }
  }
}

TEST(PageRegistry, EqualSortOrdersByCode) {
  // "first" comes last in the text but has sort 1, so it leads. "zeta" and "alpha" share sort 5
  // and fall back to their codes. "/a-b/c" also shows that a path may have several segments and
  // hyphens.
  auto loaded = load_page_registry_from("{\"zeta\":" + business("/z", 5) + ",\"alpha\":" + business("/a-b/c", 5) +
                                        ",\"first\":" + business("/f", 1) + "}");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ((*loaded)[0].page_code, "first");
  EXPECT_EQ((*loaded)[1].page_code, "alpha");
  EXPECT_EQ((*loaded)[2].page_code, "zeta");
}

TEST(PageRegistry, EnabledBusinessPagesKeepRegistryOrder) {
  const auto& registry = *page_registry();
  // The names are given against the registry order on purpose. The result follows sort, with
  // report at 50 before administration at 90, and administration brings page_directory along
  // because both pages carry that capability.
  std::vector<std::string> enabled{"administration", "report"};
  std::vector<std::string> codes;
  for (const auto* entry : enabled_business_pages(registry, enabled)) codes.push_back(entry->page_code);
  EXPECT_EQ(codes, (std::vector<std::string>{"report", "administration", "page_directory"}));
  // With no capability enabled there are no pages at all; no business page is exempt from the
  // filter.
  EXPECT_TRUE(enabled_business_pages(registry, {}).empty());
}

}  // namespace
}  // namespace velmora::preferences
