/*
 * Turns payload text into QR modules or Code 128 symbol values, sizes them for thermal paper and
 * draws them as SVG. A QR code goes from build_thermal_qr to render_qr_svg. A barcode goes from
 * prepare_code128, which encodes it and picks the module width, to code128_bars, the one place
 * where symbols become bar positions, and from there into the SVG functions. Payloads that don't
 * fit come back as error texts, not exceptions.
 */
#include "print/symbols.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <qrcodegen.hpp>

namespace velmora::print {
namespace {

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

// Bar/space widths of the Code 128 symbols 0..106, in modules.
constexpr std::string_view kCode128Patterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

enum class CodeSet { A, B, C };
// 99 means a switch to set C only while in A or B; within C, the values 0 to 99 are digit pairs.
constexpr std::uint8_t kCodeC = 99, kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106;

std::size_t digits_at(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '9') ++n;
  return n;
}

// Set A is needed first when a control character comes before a lower-case one.
CodeSet text_set_at(std::string_view s, std::size_t i) {
  // Characters 32 to 95 exist in both sets and decide nothing, so the scan goes on to the first
  // one that does; B is the answer if none does. The top bit is masked off because FNC4 carries it
  // separately.
  for (; i < s.size(); ++i) {
    unsigned base = static_cast<unsigned char>(s[i]) & 0x7F;
    if (base < 32) return CodeSet::A;
    if (base >= 96) return CodeSet::B;
  }
  return CodeSet::B;
}

}  // namespace

TextResult<ThermalQrCode> build_thermal_qr(std::string_view payload) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    std::vector<QrSegment> segs;
    // makeSegments takes a C string and would stop at a NUL byte, so such payloads go in as one
    // counted byte segment.
    if (payload.find('\0') == std::string_view::npos) {
      segs = QrSegment::makeSegments(std::string(payload).c_str());
    } else {
      segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(payload.begin(), payload.end())));
    }
    // Any version from 1 to 40 may be chosen, -1 leaves the mask to the library, and false keeps
    // the level at MEDIUM even if a higher one would fit. Data too long for version 40 throws and
    // is turned into an error below.
    const QrCode qr = QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    ThermalQrCode out;
    out.size = static_cast<unsigned>(qr.getSize());
    out.modules.resize(static_cast<std::size_t>(out.size) * out.size);
    for (unsigned y = 0; y < out.size; ++y)
      for (unsigned x = 0; x < out.size; ++x)
        out.modules[y * out.size + x] = qr.getModule(static_cast<int>(x), static_cast<int>(y));
    // Four quiet modules on either side, then the smallest scale that reaches 240 dots, by
    // rounding up: size 21 gives side 29 and scale 9, which is 261 dots.
    const unsigned side = out.size + 8;
    out.scale = side > 240 ? 1 : (240 + side - 1) / side;
    return out;
  } catch (const std::exception& e) {
    return std::string("qr payload is invalid: ") + e.what();
  }
}

std::string render_qr_svg(const ThermalQrCode& qr, double size_mm) {
  // The drawing uses one unit per module, so qr.scale plays no part; size_mm alone sets the
  // printed size.
  const unsigned d = qr.size + 8;
  std::string out = fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?><svg aria-label=\"QR Code\" "
      "style=\"width:{0:.2f}mm;height:{0:.2f}mm\" xmlns=\"{1}\" version=\"1.1\" width=\"{2}\" "
      "height=\"{2}\" viewBox=\"0 0 {2} {2}\" shape-rendering=\"crispEdges\">"
      "<rect x=\"0\" y=\"0\" width=\"{2}\" height=\"{2}\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"",
      size_mm, kSvgNamespace, d);
  for (unsigned y = 0; y < qr.size; ++y)
    for (unsigned x = 0; x < qr.size; ++x)
      if (qr.dark(x, y)) fmt::format_to(std::back_inserter(out), "M{0} {1}h1v1H{0}V{1}", x + 4, y + 4);
  out += "\"/></svg>";
  return out;
}

std::string render_invoice_qr_svg(const ThermalQrCode& qr) { return render_qr_svg(qr, 36.0); }

std::vector<std::uint8_t> encode_code128(std::string_view s) {
  std::vector<std::uint8_t> out;
  CodeSet set;
  std::size_t i = 0;
  const std::size_t lead_digits = digits_at(s, 0);
  // Set C packs two digits into a symbol, which pays off from four leading digits, or when the
  // whole payload is two digits. "123" therefore starts in B.
  if (lead_digits >= 4 || (lead_digits == 2 && s.size() == 2)) {
    set = CodeSet::C;
    out.push_back(kStartC);
  } else {
    set = text_set_at(s, 0);
    out.push_back(set == CodeSet::A ? kStartA : kStartB);
  }
  while (i < s.size()) {
    const std::size_t d = digits_at(s, i);
    if (set == CodeSet::C) {
      if (d >= 2) {
        out.push_back(static_cast<std::uint8_t>((s[i] - '0') * 10 + (s[i + 1] - '0')));
        i += 2;
        continue;
      }
      // An odd last digit or a non-digit ends set C without consuming input; the next pass encodes
      // it. "12345X" gives 12, 34, then 100 for CODE B, then 21 for the 5.
      set = text_set_at(s, i);
      out.push_back(set == CodeSet::A ? 101 : 100);
      continue;
    }
    // Later in the text a switch costs a symbol, and perhaps another to return, so it takes six
    // digits, or four that run to the end. With an odd run one digit goes first so that the rest
    // pairs up: "A12345" gives 33, 17, 99, 23, 45.
    if ((d >= 4 && i + d == s.size()) || d >= 6) {
      if (d % 2 == 1) {
        out.push_back(static_cast<std::uint8_t>(s[i] - 32));
        ++i;
      }
      out.push_back(kCodeC);
      set = CodeSet::C;
      continue;
    }
    const unsigned byte = static_cast<unsigned char>(s[i]);
    const unsigned base = byte & 0x7F;
    // Set A covers 0 to 95 and set B covers 32 to 127, so a character that misses one set is
    // always in the other.
    const bool fits = set == CodeSet::A ? base < 96 : base >= 32;
    if (!fits) {
      out.push_back(set == CodeSet::A ? 100 : 101);  // CODE B / CODE A
      set = set == CodeSet::A ? CodeSet::B : CodeSet::A;
    }
    // Must follow the set switch, because FNC4 has a different value in each set. In B, byte 0xE9
    // becomes 100, then 73, as its low seven bits are 105.
    if (byte >= 128) out.push_back(set == CodeSet::A ? 101 : 100);  // FNC4
    // Control characters sit after the printable ones in set A: a tab, 9, becomes 73.
    out.push_back(static_cast<std::uint8_t>(base < 32 ? base + 64 : base - 32));
    ++i;
  }
  // The start symbol and the first data symbol both have weight 1, then the weight grows by
  // position. "ABCD" sums to 104 + 33 + 68 + 105 + 144 = 454, and 454 % 103 is 42.
  unsigned check = out[0];
  for (std::size_t k = 1; k < out.size(); ++k) check += static_cast<unsigned>(k) * out[k];
  out.push_back(static_cast<std::uint8_t>(check % 103));
  out.push_back(kStop);
  return out;
}

TextResult<Code128Barcode> prepare_code128(std::string_view payload, unsigned available_dots,
                                           unsigned bar_height) {
  Code128Barcode bc;
  bc.symbols = encode_code128(payload);
  bc.count = static_cast<unsigned>(bc.symbols.size());
  bc.bar_height = bar_height;
  const unsigned total = bc.total_modules();
  // This test also keeps the division below at 1 or more. "ABCD" has 7 symbols and 99 modules, so
  // 384 dots give width 3, and 576 dots would give 5 but are capped at 4.
  if (available_dots < total) return std::string("barcode payload is too long for its width");
  bc.module_width = std::min(available_dots / total, 4u);
  return bc;
}

std::vector<Code128Bar> code128_bars(const Code128Barcode& bc) {
  std::vector<Code128Bar> bars;
  // Positions are counted in modules, starting after the 10-module quiet zone, and become dots
  // only when a bar is stored. Symbol values must be at most 106, as they index the pattern table
  // directly.
  unsigned pos = 10;
  for (std::uint8_t symbol : bc.symbols) {
    std::string_view pattern = kCode128Patterns[symbol];
    for (std::size_t k = 0; k < pattern.size(); k += 2) {
      const unsigned bar = static_cast<unsigned>(pattern[k] - '0');
      // The stop pattern has seven widths and ends in a bar, so there is no space to read after
      // its last one.
      const unsigned space = k + 1 < pattern.size() ? static_cast<unsigned>(pattern[k + 1] - '0') : 0;
      bars.push_back(Code128Bar{pos * bc.module_width, bar * bc.module_width});
      pos += bar + space;
    }
  }
  return bars;
}

std::string code128_svg_bars(const Code128Barcode& bc) {
  std::string out;
  for (const auto& bar : code128_bars(bc))
    fmt::format_to(std::back_inserter(out), "<rect x=\"{}\" y=\"0\" width=\"{}\" height=\"{}\" />",
                   bar.x, bar.width, bc.bar_height);
  return out;
}

std::string render_code128_svg(const Code128Barcode& bc) {
  // The view box is in printer dots and the style size is those dots at 203 per inch, so 297 dots
  // come out as 37.16 mm.
  const unsigned w = bc.total_modules() * bc.module_width;
  const unsigned h = bc.bar_height;
  return fmt::format(
      "<svg aria-label=\"Code 128\" xmlns=\"{}\" shape-rendering=\"crispEdges\" viewBox=\"0 0 {} {}\" "
      "style=\"width:{:.2f}mm;height:{:.2f}mm\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
      "<g fill=\"#000\">{}</g></svg>",
      kSvgNamespace, w, h, w * 25.4 / 203, h * 25.4 / 203, code128_svg_bars(bc));
}

}  // namespace velmora::print
