#include "desktop/pdf_page_box.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::desktop {
namespace {

struct Edit {
  std::size_t start;
  std::size_t end;
  std::string text;
};

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

void skip_blanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_blank(s[i])) ++i;
}

// An unsigned decimal at `i`; false when there is none.
bool read_unsigned(std::string_view s, std::size_t& i, std::size_t& out) {
  const std::size_t from = i;
  out = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) out = out * 10 + static_cast<std::size_t>(s[i++] - '0');
  return i > from && i - from <= 15;
}

bool read_real(std::string_view s, std::size_t& i, double& out) {
  skip_blanks(s, i);
  const std::size_t from = i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
  if (i == from) return false;
  const std::string text(s.substr(from, i - from));
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

std::string number(double v) {
  std::string t = fmt::format("{:.4f}", v);
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t == "-0" ? "0" : t;
}

// The box `name` in the dictionary text [from, to), rewritten to the size.
bool box_edit(std::string_view s, std::size_t from, std::size_t to, std::string_view name, double w, double h,
              std::vector<Edit>& edits, bool& malformed) {
  const std::size_t at = s.substr(0, to).find(name, from);
  if (at == std::string_view::npos) return false;
  std::size_t i = at + name.size();
  skip_blanks(s, i);
  auto refuse = [&] {
    malformed = true;
    return false;
  };
  if (i >= to || s[i] != '[') return refuse();
  ++i;
  double v[4];
  for (double& x : v)
    if (!read_real(s, i, x)) return refuse();
  skip_blanks(s, i);
  if (i >= to || s[i] != ']') return refuse();
  const double left = std::min(v[0], v[2]);
  const double top = std::max(v[1], v[3]);
  edits.push_back({at, i + 1,
                   fmt::format("{} [{} {} {} {}]", name, number(left), number(top - h), number(left + w), number(top))});
  return true;
}

}  // namespace

double mm_to_points(double mm) { return mm / 25.4 * 72.0; }

TextResult<std::vector<std::uint8_t>> set_pdf_page_size(const std::vector<std::uint8_t>& pdf, double width_pt,
                                                        double height_pt) {
  const std::string_view s(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  const std::size_t sx = s.rfind("startxref");
  if (sx == std::string_view::npos) return Failure{std::string("no startxref")};
  std::size_t i = sx + 9;
  skip_blanks(s, i);
  const std::size_t sx_number = i;
  std::size_t xref = 0;
  if (!read_unsigned(s, i, xref) || xref >= sx || s.substr(xref, 4) != "xref")
    return Failure{std::string("no classic cross-reference table")};
  const std::size_t sx_number_end = i;

  // Entries: where each offset field sits, and the offsets of objects in use.
  std::vector<std::size_t> fields, offsets;
  i = xref + 4;
  for (;;) {
    skip_blanks(s, i);
    if (s.substr(i, 7) == "trailer") break;
    std::size_t first = 0, count = 0;
    if (!read_unsigned(s, i, first)) return Failure{std::string("malformed cross-reference table")};
    skip_blanks(s, i);
    if (!read_unsigned(s, i, count)) return Failure{std::string("malformed cross-reference table")};
    skip_blanks(s, i);
    for (std::size_t k = 0; k < count; ++k, i += 20) {
      if (i + 20 > sx) return Failure{std::string("malformed cross-reference table")};
      std::size_t at = i, offset = 0;
      if (!read_unsigned(s, at, offset) || at != i + 10) return Failure{std::string("malformed cross-reference table")};
      const char kind = s[i + 17];
      if (kind == 'n') {
        if (offset >= xref) return Failure{std::string("malformed cross-reference table")};
        fields.push_back(i);
        offsets.push_back(offset);
      } else if (kind != 'f') {
        return Failure{std::string("malformed cross-reference table")};
      }
    }
  }
  const std::string_view trailer = s.substr(i, sx - i);
  if (trailer.find("/Prev") != std::string_view::npos || trailer.find("/XRefStm") != std::string_view::npos)
    return Failure{std::string("more than one revision")};

  // The page boxes, in each object's dictionary (before its stream, if any).
  std::vector<Edit> edits;
  bool malformed = false;
  std::size_t pages = 0;
  for (const std::size_t o : offsets) {
    const std::size_t stream = s.find("stream", o);
    const std::size_t endobj = s.find("endobj", o);
    const std::size_t to = std::min({stream, endobj, xref});
    pages += box_edit(s, o, to, "/MediaBox", width_pt, height_pt, edits, malformed) ? 1 : 0;
    box_edit(s, o, to, "/CropBox", width_pt, height_pt, edits, malformed);
    if (malformed) return Failure{std::string("malformed page box")};
  }
  if (pages == 0) return Failure{std::string("no page box")};
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });

  // Offsets move by the change in length of the edits before them.
  auto moved = [&](std::size_t at) {
    long long delta = 0;
    for (const auto& e : edits)
      if (e.start < at) delta += static_cast<long long>(e.text.size()) - static_cast<long long>(e.end - e.start);
    return static_cast<std::size_t>(static_cast<long long>(at) + delta);
  };
  std::string out;
  out.reserve(s.size() + edits.size() * 16);
  std::size_t copied = 0;
  for (const auto& e : edits) {
    out.append(s.substr(copied, e.start - copied)).append(e.text);
    copied = e.end;
  }
  out.append(s.substr(copied, sx_number - copied));
  const std::size_t new_xref = moved(xref);
  out.append(std::to_string(new_xref)).append(s.substr(sx_number_end));
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::string field = fmt::format("{:010}", moved(offsets[k]));
    out.replace(moved(fields[k]), 10, field);
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace velmora::desktop
