#pragma once

// A device-independent thermal print and its blocks.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"

// A device-independent thermal print: a paper width and an ordered list of
// blocks, laid out later into lines of monospaced printer columns.
namespace velmora::print {

enum class ThermalPaperSize : std::uint8_t { Mm58 = 0, Mm80 = 1 };
enum class ReceiptPrintMode : std::uint8_t { Text = 0, Image = 1 };
enum class ThermalTextAlign : std::uint8_t { Left = 0, Center = 1 };
enum class ThermalTextSize : std::uint8_t { Normal = 0, Medium = 1, Large = 2 };
enum class ThermalTableStyle : std::uint8_t { Plain = 0, Totals = 1 };

VELMORA_JSON_ENUM(ThermalPaperSize, (Mm58, "58mm"), (Mm80, "80mm"))
VELMORA_JSON_ENUM(ReceiptPrintMode, (Text, "text"), (Image, "image"))

struct ThermalTextBlock {
  std::string text;
  ThermalTextAlign align = ThermalTextAlign::Left;
  std::uint8_t bold = 0;
  ThermalTextSize size = ThermalTextSize::Normal;
};
struct ThermalKeyValueBlock {
  std::string left;
  std::string right;
  unsigned right_width = 0;  // columns
  unsigned gap = 0;          // columns
  std::uint8_t bold = 0;
  ThermalTextSize size = ThermalTextSize::Normal;
};
using ThermalRow = std::vector<std::string>;
struct ThermalTableBlock {
  ThermalRow header;
  std::vector<ThermalRow> rows;
  std::vector<ThermalRow> footer_rows;
  ThermalTableStyle style = ThermalTableStyle::Plain;
};
struct ThermalTitleBlock {
  std::string first;
  std::string second;
};
struct ThermalSeparatorBlock {};
struct ThermalBlankLineBlock {};
struct ThermalQrBlock {
  std::string payload;
};
struct ThermalBarcodeBlock {
  std::string payload;
};

// Alternatives in kind order: Text, KeyValue, Table, Title, Separator,
// BlankLine, Qr, Barcode.
using ThermalBlock = std::variant<ThermalTextBlock, ThermalKeyValueBlock, ThermalTableBlock,
                                  ThermalTitleBlock, ThermalSeparatorBlock, ThermalBlankLineBlock,
                                  ThermalQrBlock, ThermalBarcodeBlock>;

struct ThermalDocument {
  std::vector<ThermalBlock> blocks;
  ThermalPaperSize paper_size = ThermalPaperSize::Mm58;
};

// Builders; texts that trim to empty append nothing.
void push_thermal_text(ThermalDocument& doc, std::string text, ThermalTextAlign align,
                       std::uint8_t bold, ThermalTextSize size);
void push_thermal_key_value(ThermalDocument& doc, std::string left, std::string right,
                            unsigned right_width, unsigned gap, std::uint8_t bold,
                            ThermalTextSize size);
void push_thermal_title(ThermalDocument& doc, std::string first, std::string second);
void push_thermal_table_row(ThermalDocument& doc, ThermalTableStyle style, ThermalRow header,
                            std::vector<ThermalRow> rows, std::vector<ThermalRow> footer_rows);
void push_thermal_separator(ThermalDocument& doc);
void push_thermal_blank_line(ThermalDocument& doc);
void push_thermal_qr(ThermalDocument& doc, std::string payload);
void push_thermal_barcode(ThermalDocument& doc, std::string payload);

// "58mm" or "80mm" after trimming; otherwise "thermal paper_size is invalid".
TextResult<ThermalPaperSize> parse_thermal_paper_size(std::string_view text);
std::string_view thermal_paper_size_text(ThermalPaperSize paper);
std::string_view receipt_print_mode_text(ReceiptPrintMode mode);

// Printable width in dots at 203 dpi: 384 (58 mm) or 576 (80 mm).
unsigned thermal_printable_dots(ThermalPaperSize paper);
// Columns of Normal text: 32 or 48.
unsigned thermal_normal_columns(ThermalPaperSize paper);
// Column width in dots of a text size; Medium is 18 dots in the image layout, 24 in text.
unsigned thermal_column_dots(ThermalTextSize size, bool image_layout);

// Type-binding names and declarations of the two print enumerations.
std::string_view thermal_paper_size_ts_name();
std::string_view receipt_print_mode_ts_name();
std::string thermal_paper_size_ts_declaration();
std::string receipt_print_mode_ts_declaration();

}  // namespace velmora::print
