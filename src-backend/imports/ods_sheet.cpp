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
// Compares the namespace URI, not the prefix, since a document may bind any prefix to it.
bool in_ns(xmlTextReaderPtr r, const char* ns) {
  const xmlChar* uri = xmlTextReaderConstNamespaceUri(r);
  return uri && std::string_view(reinterpret_cast<const char*>(uri)) == ns;
}

// A missing, zero, non-numeric or overflowing count becomes 1, so that a row or cell still takes
// up its own place.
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
  // `type` also goes back to end_cell, which needs it to tell a typed cell whose value is its text
  // from an untyped one that holds nothing.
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
    // The number has to use up the whole attribute: "12.5" becomes a float, while "12,5" stops at
    // the comma and is kept as the text "12,5".
    if (ec != std::errc{} || end != v.data() + v.size()) return ImportSheetCell{SheetTextCell{v}};
    return ImportSheetCell{SheetFloatCell{value}};
  }
  if (type == "date") return ImportSheetCell{SheetIsoDateTimeCell{xml_attribute(r, "date-value", kOfficeNs).value_or("")}};
  if (type == "time") return ImportSheetCell{SheetIsoDateTimeCell{xml_attribute(r, "time-value", kOfficeNs).value_or("")}};
  if (type == "boolean") {
    const auto value = xml_attribute(r, "boolean-value", kOfficeNs).value_or("");
    return ImportSheetCell{SheetBoolCell{value == "true" || value == "1"}};
  }
  // String, untyped and unknown types come here without a value; end_cell settles what they hold.
  return std::nullopt;
}

// One pass over content.xml: the first table's cells, node by node.
class FirstTableScan {
 public:
  // Only a reference to the visitor is kept, so `visit` has to outlive the scan.
  explicit FirstTableScan(const SheetCellVisitor& visit) : visit_(visit) {}

  TextResult<void> on_node(xmlTextReaderPtr r) {
    // Nodes keep coming after the first table has ended; dropping them here keeps later sheets out
    // of the result.
    if (done_) return {};
    auto name = xml_local_name(r);
    if (is_element(r)) return start_element(r, name);
    if (!in_table_) return {};
    int type = xmlTextReaderNodeType(r);
    // A cell's text may come in several nodes, so each is appended. Text inside a note is left out
    // through annotation_, since it is not part of the cell's value.
    if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
         type == XML_READER_TYPE_CDATA) &&
        in_cell_ && annotation_ == 0) {
      const xmlChar* v = xmlTextReaderConstValue(r);
      if (v) append_cell_text(cell_text_, reinterpret_cast<const char*>(v));
      return {};
    }
    if (is_end(r)) return end_element(r, name);
    return {};
  }

 private:
  // Cells of the current row, kept while the row may repeat.
  struct RowCell {
    // The first column the cell fills, counted from 0; it also fills the repeat - 1 columns after
    // it.
    std::uint64_t column;
    std::uint64_t repeat;
    ImportSheetCell cell;
  };

  TextResult<void> start_element(xmlTextReaderPtr r, std::string_view name) {
    if (in_ns(r, kTableNs) && name == "table") {
      if (!in_table_ && tables_seen_ == 0) {
        in_table_ = true;
        // By this depth end_element tells the end tag of the first table from that of a table
        // nested inside it.
        table_depth_ = xmlTextReaderDepth(r);
      }
      ++tables_seen_;
      if (is_empty(r) && in_table_) done_ = true;
      return {};
    }
    if (!in_table_) return {};
    if (in_ns(r, kTableNs) && name == "table-row") {
      row_repeat_ = repeat_of(r, "number-rows-repeated");
      column_ = 0;
      // An empty element sends no end node, so the row is closed here; empty cells are closed the
      // same way below.
      if (is_empty(r)) return end_row();
    } else if (in_ns(r, kTableNs) && (name == "table-cell" || name == "covered-table-cell")) {
      in_cell_ = true;
      cell_repeat_ = repeat_of(r, "number-columns-repeated");
      // The attributes are read now, while the reader stands on the start tag; the text is still
      // collected, as end_cell may need it instead.
      cell_value_ = attribute_value(r, cell_type_);
      cell_text_.clear();
      paragraphs_ = 0;
      if (is_empty(r)) end_cell();
    } else if (in_cell_ && in_ns(r, kOfficeNs) && name == "annotation") {
      // An empty annotation sends no end node. Counting it would leave annotation_ above zero and
      // drop the text of the cells that follow.
      if (!is_empty(r)) ++annotation_;
    } else if (in_cell_ && annotation_ == 0 && in_ns(r, kTextNs)) {
      text_element(r, name);
    }
    return {};
  }

  // The text markup inside a cell's paragraphs.
  void text_element(xmlTextReaderPtr r, std::string_view name) {
    if (name == "p") {
      // The break goes before each paragraph but the first, so two paragraphs "a" and "b" give
      // "a\nb" with no trailing break.
      if (paragraphs_++ > 0) append_cell_text(cell_text_, "\n");
    } else if (name == "s") {
      auto n = xml_attribute(r, "c", kTextNs);
      // Stays 1 when the count is missing or not a number. At most 1000 spaces are added per
      // element, so a huge count cannot ask for a huge string.
      std::uint64_t count = 1;
      if (n) std::from_chars(n->data(), n->data() + n->size(), count);
      append_cell_text(cell_text_, std::string(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1000)), ' '));
    } else if (name == "tab") {
      append_cell_text(cell_text_, "\t");
    } else if (name == "line-break") {
      append_cell_text(cell_text_, "\n");
    }
  }

  TextResult<void> end_element(xmlTextReaderPtr r, std::string_view name) {
    if (in_ns(r, kTableNs) && name == "table" && xmlTextReaderDepth(r) == table_depth_) {
      done_ = true;
    } else if (in_ns(r, kTableNs) && name == "table-row") {
      return end_row();
    } else if (in_ns(r, kTableNs) && (name == "table-cell" || name == "covered-table-cell") && in_cell_) {
      end_cell();
    } else if (in_ns(r, kOfficeNs) && name == "annotation" && annotation_ > 0) {
      --annotation_;
    }
    return {};
  }

  // A string cell takes its collected text even when that is empty, and so does a typed cell whose
  // attributes gave no value. An untyped cell is not kept but still moves the position: at column
  // 2 with a repeat of 3, nothing is stored and column_ becomes 5.
  void end_cell() {
    if (cell_type_ == "string" || (!cell_value_ && !cell_type_.empty()))
      cell_value_ = ImportSheetCell{SheetTextCell{cell_text_}};
    if (cell_value_) row_cells_.push_back(RowCell{column_, cell_repeat_, std::move(*cell_value_)});
    column_ += cell_repeat_;
    in_cell_ = false;
  }

  // Visits the kept cells once per repeated row and column. Row 4 repeated twice, with one cell at
  // column 1 repeated three times, gives (4,1), (4,2), (4,3), then (5,1), (5,2), (5,3). A row
  // without kept cells skips the loops and only advances row_, so a million blank rows cost one
  // addition.
  TextResult<void> end_row() {
    if (!row_cells_.empty()) {
      for (std::uint64_t i = 0; i < row_repeat_; ++i) {
        for (const auto& rc : row_cells_) {
          for (std::uint64_t j = 0; j < rc.repeat; ++j) {
            // The ceiling is sixteen times the column limit, so a filled cell with a vast repeat
            // ends the read instead of looping on; the visitor may end it sooner.
            if (rc.column + j >= kMaxImportColumns * 16) return Failure{std::string(kTooManyColumns)};
            VELMORA_TRY(visit_(row_ + i, rc.column + j, rc.cell));
          }
        }
        // Bounds the copies of this one row: `i` counts its repeats, not the rows of the sheet.
        if (i >= kMaxImportRows) return Failure{std::string(kTooManyRows)};
      }
    }
    row_ += row_repeat_;
    row_cells_.clear();
    return {};
  }

  const SheetCellVisitor& visit_;
  int tables_seen_ = 0;
  bool in_table_ = false;
  int table_depth_ = 0;
  // Position of the current row, from 0, with the repeats of all earlier rows included, blank ones
  // too.
  std::uint64_t row_ = 0;
  std::uint64_t column_ = 0;
  std::uint64_t row_repeat_ = 1;
  std::vector<RowCell> row_cells_;
  bool in_cell_ = false;
  std::uint64_t cell_repeat_ = 1;
  std::string cell_type_;
  // Unset while the cell has no value from its attributes, which is how end_cell knows to look at
  // the type and the text.
  std::optional<ImportSheetCell> cell_value_;
  std::string cell_text_;
  int paragraphs_ = 0;
  // How many annotations are open; text counts as the cell's only at 0.
  int annotation_ = 0;
  bool done_ = false;
};

// Each pass gets a fresh FirstTableScan, because the positions and done_ are never set back.
TextResult<void> scan_first_table(WorkbookZip& zip, bool counted, const SheetCellVisitor& visit) {
  FirstTableScan scan(visit);
  return zip.read_xml(
      "content.xml", [&](xmlTextReaderPtr r) -> TextResult<void> { return scan.on_node(r); }, counted);
}

}  // namespace

bool is_ods(WorkbookZip& zip) {
  if (!zip.has("content.xml") || !zip.has("mimetype")) return false;
  auto mime = zip.read_all("mimetype");
  // Matches part of the type, so a spreadsheet template is accepted too. A mimetype that cannot be
  // read means the file is not taken for ODS.
  return mime && mime->find("opendocument.spreadsheet") != std::string::npos;
}

// Goes through content.xml once before a cell is visited, so a workbook without a table fails here
// and not in the scan. The returned scan refers to `zip`, which has to outlive it, and reads
// content.xml anew on each call.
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
