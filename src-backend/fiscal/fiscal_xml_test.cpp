#include <gtest/gtest.h>

#include "fiscal/fiscal_xml.hpp"

namespace velmora::fiscal {
namespace {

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
  EXPECT_EQ(unescape_xml_text(escape_xml_text("R&D <\"x\">")), "R&D <\"x\">");
}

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
