// The OpenDocument sheet reader: the first table of content.xml, its
// repeated rows and cells counted, never spelled out where they hold nothing.

#include <libxml/xmlreader.h>

#include <charconv>
#include <memory>

#include "imports/sheet_formats.hpp"

namespace velmora::imports {
namespace {

constexpr const char* kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char* kCalcExtNs = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

bool is_element(xmlTextReaderPtr r) { return xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT; }
bool is_empty(xmlTextReaderPtr r) { return xmlTextReaderIsEmptyElement(r) == 1; }
bool is_end(xmlTextReaderPtr r) { return xmlTextReaderNodeType(r) == XML_READER_TYPE_END_ELEMENT; }
bool in_ns(xmlTextReaderPtr r, const char* ns) {
  const xmlChar* uri = xmlTextReaderConstNamespaceUri(r);
  return uri && std::string_view(reinterpret_cast<const char*>(uri)) == ns;
}

std::uint64_t repeat_of(xmlTextReaderPtr r, const char* name) {
  auto text = xml_attribute(r, name, kTableNs);
  if (!text) return 1;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc{} || n == 0) return 1;
  return n;
}

// The cell's value as its attributes give it; none for a string cell (its text follows).
std::optional<ImportSheetCell> attribute_value(xmlTextReaderPtr r, std::string& type) {
  type = xml_attribute(r, "value-type", kOfficeNs).value_or("");
  // An error result: its text is the error's (#DIV/0!), whatever value stands beside it.
  if (xml_attribute(r, "value-type", kCalcExtNs) == "error") {
    type = "string";
    return std::nullopt;
  }
  if (type == "float" || type == "percentage" || type == "currency") {
    auto v = xml_attribute(r, "value", kOfficeNs).value_or("");
    double value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc{} || end != v.data() + v.size()) return ImportSheetCell{SheetTextCell{v}};
    return ImportSheetCell{SheetFloatCell{value}};
  }
  if (type == "date") return ImportSheetCell{SheetIsoDateTimeCell{xml_attribute(r, "date-value", kOfficeNs).value_or("")}};
  if (type == "time") return ImportSheetCell{SheetIsoDateTimeCell{xml_attribute(r, "time-value", kOfficeNs).value_or("")}};
  if (type == "boolean") {
    const auto value = xml_attribute(r, "boolean-value", kOfficeNs).value_or("");
    return ImportSheetCell{SheetBoolCell{value == "true" || value == "1"}};
  }
  return std::nullopt;
}

TextResult<void> scan_first_table(WorkbookZip& zip, bool counted, const SheetCellVisitor& visit) {
  int tables_seen = 0;
  bool in_table = false;
  int table_depth = 0;
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  std::uint64_t row_repeat = 1;
  // Cells of the current row, kept while the row may repeat: (column, repeat, cell).
  struct RowCell {
    std::uint64_t column;
    std::uint64_t repeat;
    ImportSheetCell cell;
  };
  std::vector<RowCell> row_cells;
  bool in_cell = false;
  std::uint64_t cell_repeat = 1;
  std::string cell_type;
  std::optional<ImportSheetCell> cell_value;
  std::string cell_text;
  int paragraphs = 0;
  int annotation = 0;
  bool done = false;

  auto end_cell = [&]() {
    if (cell_type == "string" || (!cell_value && !cell_type.empty())) cell_value = ImportSheetCell{SheetTextCell{cell_text}};
    if (cell_value) row_cells.push_back(RowCell{column, cell_repeat, std::move(*cell_value)});
    column += cell_repeat;
    in_cell = false;
  };
  auto end_row = [&]() -> TextResult<void> {
    if (!row_cells.empty()) {
      for (std::uint64_t i = 0; i < row_repeat; ++i) {
        for (const auto& rc : row_cells) {
          for (std::uint64_t j = 0; j < rc.repeat; ++j) {
            if (rc.column + j >= kMaxImportColumns * 16) return Failure{std::string(kTooManyColumns)};
            VELMORA_TRY(visit(row + i, rc.column + j, rc.cell));
          }
        }
        if (i >= kMaxImportRows) return Failure{std::string(kTooManyRows)};
      }
    }
    row += row_repeat;
    row_cells.clear();
    return {};
  };

  return zip.read_xml(
      "content.xml",
      [&](xmlTextReaderPtr r) -> TextResult<void> {
        if (done) return {};
        auto name = xml_local_name(r);
        if (is_element(r)) {
          if (in_ns(r, kTableNs) && name == "table") {
            if (!in_table && tables_seen == 0) {
              in_table = true;
              table_depth = xmlTextReaderDepth(r);
            }
            ++tables_seen;
            if (is_empty(r) && in_table) done = true;
            return {};
          }
          if (!in_table) return {};
          if (in_ns(r, kTableNs) && name == "table-row") {
            row_repeat = repeat_of(r, "number-rows-repeated");
            column = 0;
            if (is_empty(r)) return end_row();
          } else if (in_ns(r, kTableNs) && (name == "table-cell" || name == "covered-table-cell")) {
            in_cell = true;
            cell_repeat = repeat_of(r, "number-columns-repeated");
            cell_value = attribute_value(r, cell_type);
            cell_text.clear();
            paragraphs = 0;
            if (is_empty(r)) end_cell();
          } else if (in_cell && in_ns(r, kOfficeNs) && name == "annotation") {
            if (!is_empty(r)) ++annotation;
          } else if (in_cell && annotation == 0 && in_ns(r, kTextNs)) {
            if (name == "p") {
              if (paragraphs++ > 0) append_cell_text(cell_text, "\n");
            } else if (name == "s") {
              auto n = xml_attribute(r, "c", kTextNs);
              std::uint64_t count = 1;
              if (n) std::from_chars(n->data(), n->data() + n->size(), count);
              append_cell_text(cell_text, std::string(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1000)), ' '));
            } else if (name == "tab") {
              append_cell_text(cell_text, "\t");
            } else if (name == "line-break") {
              append_cell_text(cell_text, "\n");
            }
          }
          return {};
        }
        if (!in_table) return {};
        int type = xmlTextReaderNodeType(r);
        if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
             type == XML_READER_TYPE_CDATA) &&
            in_cell && annotation == 0) {
          const xmlChar* v = xmlTextReaderConstValue(r);
          if (v) append_cell_text(cell_text, reinterpret_cast<const char*>(v));
          return {};
        }
        if (is_end(r)) {
          if (in_ns(r, kTableNs) && name == "table" && xmlTextReaderDepth(r) == table_depth) {
            done = true;
          } else if (in_ns(r, kTableNs) && name == "table-row") {
            return end_row();
          } else if (in_ns(r, kTableNs) && (name == "table-cell" || name == "covered-table-cell") && in_cell) {
            end_cell();
          } else if (in_ns(r, kOfficeNs) && name == "annotation" && annotation > 0) {
            --annotation;
          }
        }
        return {};
      },
      counted);
}

}  // namespace

bool is_ods(WorkbookZip& zip) {
  if (!zip.has("content.xml") || !zip.has("mimetype")) return false;
  auto mime = zip.read_all("mimetype");
  return mime && mime->find("opendocument.spreadsheet") != std::string::npos;
}

TextResult<SheetScan> open_ods_first_sheet(WorkbookZip& zip) {
  bool any = false;
  VELMORA_TRY(zip.read_xml("content.xml", [&](xmlTextReaderPtr r) -> TextResult<void> {
    if (!any && is_element(r) && in_ns(r, kTableNs) && xml_local_name(r) == "table") any = true;
    return {};
  }));
  if (!any) return Failure{std::string("import workbook has no sheets")};
  auto passes = std::make_shared<int>(0);
  return SheetScan([&zip, passes](const SheetCellVisitor& visit) -> TextResult<void> {
    (void)(*passes)++;
    return scan_first_table(zip, false, visit);
  });
}

}  // namespace velmora::imports
