#include "desktop/pdf_page_box.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

const double kLabelWidth = mm_to_points(50);
const double kLabelHeight = mm_to_points(25);

TEST(PdfPageBox, EveryPageGetsTheExactSizeFromItsTopLeftCorner) {
  const std::string pdf = testing::minimal_pdf(3, "[0 0 142.080002 71.040001]");
  ASSERT_TRUE(testing::pdf_offsets_hold(pdf));
  auto r = set_pdf_page_size(bytes(pdf), kLabelWidth, kLabelHeight);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string out = text(r.value());
  EXPECT_TRUE(testing::pdf_offsets_hold(out));
  std::size_t boxes = 0;
  for (auto at = out.find("/MediaBox [0 0.1739 141.7323 71.04]"); at != std::string::npos;
       at = out.find("/MediaBox [0 0.1739 141.7323 71.04]", at + 1))
    ++boxes;
  EXPECT_EQ(boxes, 3u) << out;
  // Content streams are left as they are, their bytes included.
  EXPECT_NE(out.find("% /MediaBox [9 9 9 9]\n0 0 0 rg"), std::string::npos);
  EXPECT_EQ(out.find("142.08"), std::string::npos);
}

TEST(PdfPageBox, BoxesInAnyCornerOrderAndCropBoxesFollow) {
  std::string pdf = testing::minimal_pdf(1, "[595.92 842.4 0 0]/CropBox [0 0 595.92 842.4]");
  auto r = set_pdf_page_size(bytes(pdf), mm_to_points(210), mm_to_points(297));
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string out = text(r.value());
  EXPECT_NE(out.find("/MediaBox [0 0.5102 595.2756 842.4]/CropBox [0 0.5102 595.2756 842.4]"), std::string::npos)
      << out;
  EXPECT_TRUE(testing::pdf_offsets_hold(out));
}

TEST(PdfPageBox, OtherShapesAreRefused) {
  const std::string good = testing::minimal_pdf(1, "[0 0 142.08 71.04]");
  std::string updated = good;  // a second revision
  updated.replace(updated.find("/Root 1 0 R>>"), 13, "/Root 1 0 R\n/Prev 9>>");
  std::string stream_xref = good;  // startxref names an object, as with a cross-reference stream
  stream_xref.replace(stream_xref.rfind("startxref\n") + 10, std::string::npos, "9\n%%EOF\n");
  const struct {
    std::string pdf;
    std::string error;
  } cases[] = {
      {"", "no startxref"},
      {stream_xref, "no classic cross-reference table"},
      {updated, "more than one revision"},
      {testing::minimal_pdf(1, "[0 0 142.08]"), "malformed page box"},
      {testing::minimal_pdf(1, "(none)"), "malformed page box"},
      {testing::minimal_pdf(0, ""), "no page box"},
  };
  for (const auto& c : cases) {
    auto r = set_pdf_page_size(bytes(c.pdf), kLabelWidth, kLabelHeight);
    ASSERT_FALSE(r.ok()) << c.pdf;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace velmora::desktop
