#pragma once

// The CSV reader of imports: records with the line each starts on, the
// column delimiter found from the content, and UTF-16 files transcoded whole.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imports/import_limits.hpp"

namespace velmora::imports {

// One record: its raw (unquoted) field bytes and the line it starts on, from 1.
// A field longer than kMaxImportCellBytes is kept cut one byte past it.
struct CsvRecord {
  std::vector<std::string> fields;
  std::uint64_t line = 0;
};

// RFC 4180 records over a byte stream: '"' quotes ("" inside a quoted field
// is one quote), CR, LF or CR LF end a record, an empty line yields none,
// records may differ in length.
class CsvRecordReader {
 public:
  CsvRecordReader(std::istream& in, char delimiter) : in_(in), delimiter_(delimiter) {}
  // False at the end of the input; a read failure's text.
  TextResult<bool> next(CsvRecord& record);

 private:
  int get();
  int peek();
  void end_of_line(int c);

  std::istream& in_;
  char delimiter_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  std::uint64_t line_ = 1;
  bool failed_ = false;
};

struct CsvLayout {
  std::size_t columns = 0;
  char delimiter = ',';
};

// Comma, semicolon or tab by the first 20 non-blank records of each;
// "unable to determine import column delimiter" when none fits or two tie.
TextResult<CsvLayout> detect_import_delimiter(const std::filesystem::path& path);

// When the file starts with FF FE or FE FF, writes it as UTF-8 (without the
// mark) to `out` and answers true; false leaves `out` alone.
TextResult<bool> transcode_utf16_file(const std::filesystem::path& in, const std::filesystem::path& out);

}  // namespace velmora::imports
