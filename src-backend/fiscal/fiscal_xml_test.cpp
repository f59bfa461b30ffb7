/*
 * Pins the XML text helpers with small inputs and exact results, all in memory. The escaper table
 * holds two expected texts for each input, which shows where the two escapers differ. Element
 * ranges are checked by cutting them out of the source, and the scan without a parse must return
 * the same ranges as the checked search.
 */
#include <gtest/gtest.h>

#include "fiscal/fiscal_xml.hpp"

namespace velmora::fiscal {
namespace {

// The row with forbidden characters passes its length, 7, because the text holds a zero byte. Its
// literals are split after the hex escapes, since "\x01b" would be read as one longer escape.
TEST(FiscalXml, Escapers) {
  struct Case {
    std::string text, general, c14n;
  } cases[] = {
      {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;", "a&lt;b &amp; 'c'"},
      {"\"q\" >", "&quot;q&quot; &gt;", "\"q\" &gt;"},
      {"l1\r\nl2\tx", "l1\r\nl2\tx", "l1&#xD;\nl2\tx"},
      // Characters XML 1.0 forbids are dropped: C0 controls, U+FFFE, U+FFFF.
      {std::string("a\x01" "b\x1f" "c\0d", 7) + "\xEF\xBF\xBE" "e\xEF\xBF\xBF" "f", "abcdef", "abcdef"},
      {"\xEF\xBF\xBD ok", "\xEF\xBF\xBD ok", "\xEF\xBF\xBD ok"},  // U+FFFD stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_xml_text(c.text), c.general) << c.text;
    EXPECT_EQ(escape_c14n_text(c.text), c.c14n) << c.text;
  }
}

TEST(FiscalXml, UnescapeDecodesOneLevel) {
  EXPECT_EQ(unescape_xml_text("&amp;quot; &lt;a&gt; &#xD; &apos;"), "&quot; <a> &#xD; '");
  // A round trip gives back the same text as long as it holds no forbidden characters.
  EXPECT_EQ(unescape_xml_text(escape_xml_text("R&D <\"x\">")), "R&D <\"x\">");
}

// A start tag with attributes fits neither form. With a prefix, the first hit is then the end tag,
// so the text after that is returned: "tail".
TEST(FiscalXml, ElementText) {
  struct Case {
    std::string xml;
    std::optional<std::string> text;
  } cases[] = {
      {"<a><Nombre>  ANA </Nombre></a>", "ANA"},
      {"<vnif:Nombre>ANA</vnif:Nombre>", "ANA"},
      {"<a><Nombre/></a>", std::nullopt},
      {"<Nombre x=\"1\">ANA</Nombre>", std::nullopt},
      {"<p:Nombre x=\"1\">ANA</p:Nombre> tail <b>", "tail"},
      {"</Nombre><p:Nombre>B</p:Nombre><Nombre>", "B"},
      {"<Nombre></Nombre>", ""},
      {"<p:Nombre>no end", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_element_text(c.xml, "Nombre"), c.text) << c.xml;
}

}  // namespace
}  // namespace velmora::fiscal

namespace velmora::fiscal {
namespace {

TEST(FiscalXml, FindElements) {
  // Holds a ">" inside an attribute value, an end tag inside a comment and an empty element of the
  // same name; none of them may end or start a match.
  const std::string one = "<a><T:HuellaTBAI x=\"a>b\"><In>1</In><!-- </T:HuellaTBAI> --></T:HuellaTBAI><HuellaTBAI/></a>";
  auto found = find_xml_elements(one, "HuellaTBAI");
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(one.substr((*found)[0].first, (*found)[0].second - (*found)[0].first),
            "<T:HuellaTBAI x=\"a>b\"><In>1</In><!-- </T:HuellaTBAI> --></T:HuellaTBAI>");

  const std::string two = "<r><L><L>inner</L></L><x/><L>b</L></r>";
  auto both = find_xml_elements(two, "L");
  ASSERT_TRUE(both.ok());
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ(two.substr((*both)[0].first, (*both)[0].second - (*both)[0].first), "<L><L>inner</L></L>");
  EXPECT_EQ(two.substr((*both)[1].first, (*both)[1].second - (*both)[1].first), "<L>b</L>");
  EXPECT_TRUE(find_xml_elements(two, "none")->empty());

  auto broken = find_xml_elements("<a><b></a>", "b");
  ASSERT_FALSE(broken.ok());
  // Only the prefix is compared, since the rest is libxml2's own wording.
  EXPECT_TRUE(broken.error().starts_with("invalid fiscal XML: ")) << broken.error();

  // Over a well-formed text the scan alone finds what the checked search finds.
  for (const auto& [xml, name] : {std::pair<std::string, std::string>{one, "HuellaTBAI"}, {two, "L"}, {two, "none"}}) {
    auto checked = find_xml_elements(xml, name);
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(scan_xml_elements(xml, name), *checked) << xml;
  }
}

}  // namespace
}  // namespace velmora::fiscal
