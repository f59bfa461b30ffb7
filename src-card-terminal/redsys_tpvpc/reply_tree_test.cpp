#include "src-card-terminal/redsys_tpvpc/reply_tree.hpp"

#include <gtest/gtest.h>

namespace velmora::card_terminal::redsys_tpvpc {
namespace {

TEST(ReplyTree, ReadsElementsTextAndLocalNames) {
  const auto root = parse_reply_tree(
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x \"y\">]><r:respuesta a='1>2'><estado> F </estado>"
      "<!-- <estado>P</estado> --><x:vacio/><![CDATA[<resultado>Autorizada</resultado>]]>"
      "<resultado>Denegada</resultado></r:respuesta>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "");
  ASSERT_EQ(root->children.size(), 1u);
  const ReplyElement& reply = root->children[0];
  EXPECT_EQ(reply.name, "respuesta");
  ASSERT_EQ(reply.children.size(), 3u);
  EXPECT_EQ(reply.children[1].name, "vacio");
  EXPECT_EQ(find_element_text(*root, "estado"), "F");
  EXPECT_EQ(find_element_text(*root, "resultado"), "Denegada");
}

TEST(ReplyTree, EndTagClosesTheInnermostElementWhateverItsName) {
  const auto root = parse_reply_tree("<r><estado>F</otro><resultado>Autorizada</resultado></r>");
  ASSERT_TRUE(root);
  const ReplyElement& r = root->children.at(0);
  ASSERT_EQ(r.children.size(), 2u);
  EXPECT_EQ(r.children[1].name, "resultado");
  EXPECT_TRUE(is_authorised_operation(*root));
}

TEST(ReplyTree, UnreadableReplies) {
  for (const char* reply : {"<r>", "</r>", "<r></r></r>", "<r><a>x</a>", "<r>&amp</r>", "<r>&;</r>",
                            "<r><!-- open</r>", "<r><![CDATA[x</r>", "< r></r>", "<1a/>", "<r", "<r>a<b</r>"}) {
    EXPECT_FALSE(parse_reply_tree(reply)) << reply;
  }
  for (const char* reply : {"", "  ", "text only", "<a/><b/>"}) {
    EXPECT_TRUE(parse_reply_tree(reply)) << reply;
  }
}

TEST(ReplyTree, ElementTextResolvesReferencesAndCollapsesWhiteSpace) {
  struct Case {
    const char* raw;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"  a \t\n b  ", "a b"},
      {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"&#65;&#x42;&#X43;", std::nullopt},  // only a lower-case x marks hex
      {"&#65;&#x42;", "AB"},
      {"&#xE9;", "\xC3\xA9"},
      {"a&#xA0;b", "a b"},  // no-break space is white space
      {"&nbsp;", std::nullopt},
      {"&#0;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(element_text(ReplyElement{"e", c.raw, {}}), c.text) << c.raw;
  }
}

TEST(ReplyTree, LookupIsDepthFirstAndSkipsLiterales) {
  const auto root = parse_reply_tree(
      "<r><Literales><resultado>Autorizada</resultado></Literales>"
      "<a><resultado> </resultado><b><resultado>inner</resultado></b></a><resultado>later</resultado>"
      "<estado>f</estado></r>");
  ASSERT_TRUE(root);
  EXPECT_EQ(find_element_text(*root, "resultado"), "inner");
  EXPECT_EQ(find_element_text(*root, "Resultado"), std::nullopt);
  EXPECT_FALSE(is_authorised_operation(*root));
}

TEST(ReplyTree, Authorisation) {
  struct Case {
    const char* reply;
    bool authorised;
  };
  const Case cases[] = {
      {"<estado>F</estado><resultado>AUTORIZADA</resultado>", true},
      {"<estado> F </estado><resultado>autorizada</resultado>", true},
      {"<estado>f</estado><resultado>autorizada</resultado>", false},
      {"<estado>F</estado><resultado>Autorizada parcialmente</resultado>", false},
      {"<estado>F</estado>", false},
      {"<resultado>Autorizada</resultado>", false},
  };
  for (const auto& c : cases) {
    const auto root = parse_reply_tree(c.reply);
    ASSERT_TRUE(root) << c.reply;
    EXPECT_EQ(is_authorised_operation(*root), c.authorised) << c.reply;
  }
}

}  // namespace
}  // namespace velmora::card_terminal::redsys_tpvpc
