// The Office Open XML sheet reader (xlsx, xlsm): workbook order of sheets,
// shared strings and the cells of the first sheet, all streamed.

#include <libxml/xmlreader.h>

#include <charconv>
#include <memory>
#include <vector>

#include "imports/sheet_formats.hpp"

namespace velmora::imports {
namespace {

// The relationship id attribute lives in one of two namespaces, depending on whether the workbook
// was saved as transitional or strict Open XML.
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kStrictRelNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";

bool element_start(xmlTextReaderPtr r) { return xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT; }
// The reader reports no end node for an empty element such as <c/>, so its start counts as the end
// too. Callers must therefore handle the start first and then test for the end on the same node.
bool element_end(xmlTextReaderPtr r) {
  return xmlTextReaderNodeType(r) == XML_READER_TYPE_END_ELEMENT ||
         (element_start(r) && xmlTextReaderIsEmptyElement(r) == 1);
}
// Blank nodes are included because spaces can be real cell content; the callers decide by element
// whether text counts.
bool text_node(xmlTextReaderPtr r) {
  int t = xmlTextReaderNodeType(r);
  return t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || t == XML_READER_TYPE_CDATA ||
         t == XML_READER_TYPE_WHITESPACE;
}
std::string node_text(xmlTextReaderPtr r) {
  // The value belongs to the reader and changes as it moves on, so it is copied. A node without a
  // value gives an empty string.
  const xmlChar* v = xmlTextReaderConstValue(r);
  return v ? std::string(reinterpret_cast<const char*>(v)) : std::string();
}

struct CellRef {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
};

// "BC12" -> 0-based row 11, column 54.
std::optional<CellRef> parse_ref(std::string_view ref) {
  std::uint64_t column = 0;
  std::size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    // Letters are base-26 digits from 1 to 26: B gives 2, then C gives 2 * 26 + 3 = 55, which is
    // index 54.
    column = column * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    // Tested after each letter, so a long run of letters cannot overflow the number.
    if (column > 1u << 20) return std::nullopt;
    ++i;
  }
  std::uint64_t row = 0;
  auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  // Letters and digits must both be present and fill the whole reference. Row 0 is refused because
  // row - 1 would wrap around.
  if (i == 0 || ec != std::errc{} || end != ref.data() + ref.size() || row == 0) return std::nullopt;
  return CellRef{row - 1, column - 1};
}

std::optional<SheetErrorKind> error_kind(std::string_view text) {
  static constexpr std::pair<std::string_view, SheetErrorKind> kinds[] = {
      {"#DIV/0!", SheetErrorKind::Div0}, {"#N/A", SheetErrorKind::NA},     {"#NAME?", SheetErrorKind::Name},
      {"#NULL!", SheetErrorKind::Null},  {"#NUM!", SheetErrorKind::Num},   {"#REF!", SheetErrorKind::Ref},
      {"#VALUE!", SheetErrorKind::Value}, {"#DATA!", SheetErrorKind::GettingData},
      // How the file stores the error shown as #DATA!.
      {"#GETTING_DATA", SheetErrorKind::GettingData}};
  for (const auto& [t, k] : kinds) {
    if (t == text) return k;
  }
  return std::nullopt;
}

ImportSheetCell number_cell(const std::string& text) {
  double value = 0;
  // from_chars ignores the locale, so the decimal sign is a point everywhere. Text that is not
  // wholly a number, or is out of range such as 1e999, is kept as text.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return SheetTextCell{text};
  return SheetFloatCell{value};
}

struct XlsxSheet {
  std::string member;
  SharedStrings shared;
};

// Collects the text of each <si> across its runs, so runs "Foo" and "bar" make one string
// "Foobar". Text inside <rPh> is a reading aid and is left out.
TextResult<SharedStrings> read_shared_strings(WorkbookZip& zip, const std::string& member) {
  SharedStrings strings;
  if (!zip.has(member)) return strings;
  std::string current;
  bool in_si = false;
  bool in_t = false;
  int phonetic = 0;
  VELMORA_TRY(zip.read_xml(member, [&](xmlTextReaderPtr r) -> TextResult<void> {
    auto name = xml_local_name(r);
    if (element_start(r)) {
      if (name == "si") {
        in_si = true;
        current.clear();
      } else if (name == "rPh") {
        ++phonetic;
      } else if (name == "t") {
        in_t = true;
      }
    } else if (text_node(r) && in_si && in_t && phonetic == 0) {
      append_cell_text(current, node_text(r));
    }
    if (element_end(r)) {
      if (name == "si") {
        // An empty item is added as well; dropping it would shift the index of each later string.
        VELMORA_TRY(strings.add(current));
        current.clear();
        in_si = false;
      } else if (name == "rPh" && phonetic > 0) {
        --phonetic;
      } else if (name == "t") {
        in_t = false;
      }
    }
    return {};
  }));
  return strings;
}

// Where the reader stands in the sheet: the row, the open cell and its text so far.
struct SheetPosition {
  std::uint64_t row = 0;
  std::uint64_t next_column = 0;
  bool in_cell = false;
  bool in_value = false;
  bool in_inline = false;
  bool in_inline_text = false;  // a <t> of the inline string: blanks between runs are no text
  int phonetic = 0;
  bool has_value = false;
  std::string type;
  std::string text;
  CellRef ref;
};

// The start of a row, a cell, its value or its inline string.
TextResult<void> open_element(SheetPosition& at, xmlTextReaderPtr r, const std::string& name) {
  if (name == "row") {
    if (auto rr = xml_attribute(r, "r")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(rr->data(), rr->data() + rr->size(), n);
      // The file counts rows from 1. With no usable number the row stays where the end of the
      // previous one left it.
      if (ec == std::errc{} && n > 0) at.row = n - 1;
    }
    at.next_column = 0;
  } else if (name == "c") {
    at.in_cell = true;
    at.has_value = false;
    at.text.clear();
    // A cell without a type attribute is a number.
    at.type = xml_attribute(r, "t").value_or("n");
    // The running position is the default and the cell's own reference overrides it. A reference
    // that cannot be parsed fails the import, since the value would land in the wrong place.
    at.ref = CellRef{at.row, at.next_column};
    if (auto rr = xml_attribute(r, "r")) {
      auto parsed = parse_ref(*rr);
      if (!parsed) return Failure{"import workbook cell reference is invalid: " + *rr};
      at.ref = *parsed;
    }
  } else if (at.in_cell && name == "v") {
    at.in_value = true;
    // Set by the element and not by its text, so an empty <v/> in a text cell still gives an empty
    // text, while in a number cell it gives none.
    at.has_value = true;
  } else if (at.in_cell && name == "is") {
    at.in_inline = true;
    at.has_value = true;
  } else if (at.in_inline && name == "rPh") {
    ++at.phonetic;
  } else if (at.in_inline && name == "t") {
    at.in_inline_text = true;
  }
  return {};
}

using MaybeCell = std::optional<ImportSheetCell>;

// A closed cell's value by its type; none for an empty number.
TextResult<MaybeCell> cell_value(const SheetPosition& at, const SharedStrings& strings) {
  const std::string& text = at.text;
  if (at.type == "s") {
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    auto shared = ec == std::errc{} ? strings.cell(index) : std::nullopt;
    if (!shared) return Failure{std::string("import workbook shared string is missing")};
    return shared;
  }
  if (at.type == "str" || at.type == "inlineStr") return MaybeCell{SheetTextCell{text}};
  // Any other text, an empty one included, is read as false.
  if (at.type == "b") return MaybeCell{SheetBoolCell{text == "1" || text == "true"}};
  if (at.type == "e") {
    if (auto kind = error_kind(text)) return MaybeCell{SheetErrorCell{*kind}};
    // An error name not in the table is kept as the text the file shows.
    return MaybeCell{SheetTextCell{text}};
  }
  if (at.type == "d") return MaybeCell{SheetIsoDateTimeCell{text}};
  if (text.empty()) return MaybeCell{};
  return MaybeCell{number_cell(text)};
}

// The end of an element; a closed cell with a value goes to `visit`.
TextResult<void> close_element(SheetPosition& at, const std::string& name, const XlsxSheet& sheet,
                               const SheetCellVisitor& visit) {
  if (name == "v") {
    at.in_value = false;
  } else if (name == "is") {
    at.in_inline = false;
  } else if (name == "t") {
    at.in_inline_text = false;
  } else if (name == "rPh" && at.phonetic > 0) {
    --at.phonetic;
  } else if (name == "c" && at.in_cell) {
    at.in_cell = false;
    // Taken from the cell's real place and before the return for cells without a value. After an
    // empty C5 the next cell without a reference is therefore D5.
    at.next_column = at.ref.column + 1;
    at.row = at.ref.row;
    if (!at.has_value) return {};
    VELMORA_ASSIGN_OR_RETURN(auto cell, cell_value(at, sheet.shared));
    if (!cell) return {};
    return visit(at.ref.row, at.ref.column, std::move(*cell));
  } else if (name == "row") {
    // Prepares for a row without a number: after row 5 (index 4) it becomes index 5, which is row
    // 6.
    ++at.row;
  }
  return {};
}

TextResult<void> scan_sheet(WorkbookZip& zip, const XlsxSheet& sheet, bool counted, const SheetCellVisitor& visit) {
  SheetPosition at;
  return zip.read_xml(
      sheet.member,
      [&](xmlTextReaderPtr r) -> TextResult<void> {
        auto name = xml_local_name(r);
        if (element_start(r)) {
          VELMORA_TRY(open_element(at, r, name));
        } else if (text_node(r) && (at.in_value || (at.in_inline_text && at.phonetic == 0))) {
          append_cell_text(at.text, node_text(r));
        }
        if (element_end(r)) VELMORA_TRY(close_element(at, name, sheet, visit));
        return {};
      },
      counted);
}

}  // namespace

bool is_xlsx(const WorkbookZip& zip) { return zip.has("xl/workbook.xml"); }

TextResult<SheetScan> open_xlsx_first_sheet(WorkbookZip& zip) {
  std::vector<std::string> sheet_ids;
  VELMORA_TRY(zip.read_xml("xl/workbook.xml", [&](xmlTextReaderPtr r) -> TextResult<void> {
    if (element_start(r) && xml_local_name(r) == "sheet") {
      auto id = xml_attribute(r, "id", kRelNs);
      if (!id) id = xml_attribute(r, "id", kStrictRelNs);
      // A sheet with no id still takes its place in the list, so the front entry is the first
      // sheet of the workbook.
      sheet_ids.push_back(id.value_or(""));
    }
    return {};
  }));
  if (sheet_ids.empty()) return Failure{std::string("import workbook has no sheets")};
  std::string sheet_member;
  std::string shared_member = "xl/sharedStrings.xml";
  const std::string rels = "xl/_rels/workbook.xml.rels";
  VELMORA_TRY(read_workbook_targets(zip, rels, sheet_ids.front(), sheet_member, shared_member));
  // Used when the relationships name no target for the first sheet.
  if (sheet_member.empty()) sheet_member = "xl/worksheets/sheet1.xml";
  auto sheet = std::make_shared<XlsxSheet>();
  sheet->member = sheet_member;
  // Read in full before the scan is built, because cells hold only indexes into these strings.
  VELMORA_ASSIGN_OR_RETURN(sheet->shared, read_shared_strings(zip, shared_member));
  auto passes = std::make_shared<int>(0);
  // Each call streams the sheet from its start with a fresh position. `zip` is captured by
  // reference, so it must live as long as the scan.
  return SheetScan([&zip, sheet, passes](const SheetCellVisitor& visit) -> TextResult<void> {
    bool counted = (*passes)++ == 0;
    return scan_sheet(zip, *sheet, counted, visit);
  });
}

}  // namespace velmora::imports
