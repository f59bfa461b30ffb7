/*
 * Splits delimited text into records, picks the delimiter by trial, and rewrites UTF-16 files as
 * UTF-8. The record reader pulls bytes through one buffer with a single byte of lookahead and
 * counts lines as it goes. Detection runs that same reader over the file once per candidate
 * delimiter and compares how regular the records come out. The reader works on single bytes, so
 * UTF-16 input has to be transcoded before it is read or scored.
 */
#include "imports/csv_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "base/text.hpp"

namespace velmora::imports {

// Refills the buffer when it is used up. A bad stream ends the input like EOF but also sets
// failed_, which is how next() tells a read failure from a real end.
int CsvRecordReader::get() {
  if (pos_ == size_) {
    if (!in_) return EOF;
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    size_ = static_cast<std::size_t>(in_.gcount());
    pos_ = 0;
    if (in_.bad()) failed_ = true;
    if (size_ == 0) return EOF;
  }
  return static_cast<unsigned char>(buffer_[pos_++]);
}

int CsvRecordReader::peek() {
  int c = get();
  // Stepping back works across a refill too: get() has then just moved pos_ from 0 to 1.
  if (c != EOF) --pos_;
  return c;
}

void CsvRecordReader::end_of_line(int c) {
  // CR LF is one line end, so the LF is consumed here and the line counted once.
  if (c == '\r' && peek() == '\n') get();
  ++line_;
}

TextResult<bool> CsvRecordReader::next(CsvRecord& record) {
  record.fields.clear();
  int c = get();
  while (c == '\n' || c == '\r') {
    end_of_line(c);
    c = get();
  }
  if (c == EOF) {
    if (failed_) return Failure{std::string("import file could not be read")};
    return false;
  }
  // Taken after the blank lines are skipped and before line breaks inside quotes move line_ on.
  record.line = line_;
  std::string field;
  bool quoted = false;
  // Bytes past the cut are read and dropped: the record keeps its shape.
  auto keep = [&field](char byte) {
    // The one byte past the limit lets a caller tell a cut field from one of exactly the limit.
    if (field.size() <= kMaxImportCellBytes) field.push_back(byte);
  };
  while (true) {
    if (quoted) {
      if (c == EOF) break;
      if (c == '"') {
        if (peek() == '"') {
          get();
          keep('"');
        } else {
          quoted = false;
        }
      } else {
        // A quoted CR LF counts at its LF, a lone CR at once; both bytes stay in the field.
        if (c == '\n' || (c == '\r' && peek() != '\n')) ++line_;
        keep(static_cast<char>(c));
      }
      c = get();
      continue;
    }
    if (c == EOF) break;
    if (c == '\n' || c == '\r') {
      end_of_line(c);
      break;
    }
    if (c == static_cast<unsigned char>(delimiter_)) {
      record.fields.push_back(std::move(field));
      // A quote opens quoting only while the field is empty, so a"b keeps its quote as text.
      field.clear();
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else {
      keep(static_cast<char>(c));
    }
    c = get();
  }
  // Runs at the end of input as well: a last line without a line break still gives a record, and
  // "a," gives two fields.
  record.fields.push_back(std::move(field));
  // A read that breaks off inside a record is a failure, not a shorter record.
  if (failed_) return Failure{std::string("import file could not be read")};
  return true;
}

namespace {

// How well one delimiter fits: the commonest column count, how many sampled records have it, and
// the fields of the whole sample.
struct Score {
  std::size_t frequency = 0;
  std::size_t sum = 0;
  std::size_t columns = 0;
  char delimiter = ',';
};

bool ascii_blank(const std::vector<std::string>& fields) {
  for (const auto& f : fields) {
    for (char c : f) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
    }
  }
  return true;
}

std::optional<Score> score_candidate(const std::filesystem::path& path, char delimiter) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  CsvRecordReader reader(in, delimiter);
  CsvRecord record;
  std::vector<std::size_t> counts;
  while (counts.size() < 20) {
    auto more = reader.next(record);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (ascii_blank(record.fields)) continue;
    counts.push_back(record.fields.size());
  }
  if (counts.empty()) return std::nullopt;
  std::map<std::size_t, std::size_t> frequency;
  std::size_t sum = 0;
  for (auto n : counts) {
    sum += n;
    // One column means the delimiter did not occur, so it cannot win, yet the record still counts
    // in the majority test below.
    if (n >= 2) ++frequency[n];
  }
  Score best;
  for (const auto& [n, f] : frequency) {
    if (f >= best.frequency) best = Score{f, 0, n, delimiter};  // ascending n: the larger count wins ties
  }
  // More than half of the sample must share the width: of 20 records 11 are enough, 10 are not.
  if (best.frequency == 0 || best.frequency * 2 <= counts.size()) return std::nullopt;
  best.sum = sum;
  return best;
}

}  // namespace

TextResult<CsvLayout> detect_import_delimiter(const std::filesystem::path& path) {
  std::vector<Score> scored;
  for (char delimiter : {',', ';', '\t'}) {
    if (auto score = score_candidate(path, delimiter)) scored.push_back(*score);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Score& a, const Score& b) {
    return a.frequency != b.frequency ? a.frequency > b.frequency : a.sum > b.sum;
  });
  const std::string failure = "unable to determine import column delimiter";
  if (scored.empty()) return Failure{failure};
  // A tie is refused rather than settled by candidate order: if every line is "a;b,c", comma and
  // semicolon both give two columns.
  if (scored.size() > 1 && scored[0].frequency == scored[1].frequency && scored[0].sum == scored[1].sum) {
    return Failure{failure};
  }
  return CsvLayout{scored[0].columns, scored[0].delimiter};
}

TextResult<bool> transcode_utf16_file(const std::filesystem::path& in_path, const std::filesystem::path& out_path) {
  std::ifstream in(in_path, std::ios::binary);
  if (!in) return Failure{std::string(std::strerror(errno))};
  char mark[2] = {0, 0};
  in.read(mark, 2);
  if (in.gcount() < 2) return false;
  bool little = static_cast<unsigned char>(mark[0]) == 0xFF && static_cast<unsigned char>(mark[1]) == 0xFE;
  bool big = static_cast<unsigned char>(mark[0]) == 0xFE && static_cast<unsigned char>(mark[1]) == 0xFF;
  if (!little && !big) return false;
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) return Failure{std::string(std::strerror(errno))};
  std::vector<char> chunk(64 * 1024);
  std::string text;
  int odd = -1;             // a byte of a unit split between chunks, or -1
  std::uint32_t high = 0;   // a high surrogate waiting for its pair, or 0
  auto unit_of = [&](unsigned char a, unsigned char b) -> std::uint32_t {
    return little ? (static_cast<std::uint32_t>(b) << 8 | a) : (static_cast<std::uint32_t>(a) << 8 | b);
  };
  // Takes one code unit. `high` outlives the call, so a surrogate pair split between two chunks is
  // still joined.
  auto take = [&](std::uint32_t unit) {
    if (high != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(text, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        high = 0;
        return;
      }
      append_utf8(text, 0xFFFD);
      high = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(text, 0xFFFD);
    } else {
      append_utf8(text, unit);
    }
  };
  // The last short read already ends the stream state, but its bytes are still handled because the
  // count comes from gcount().
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return Failure{std::string("import file could not be read")};
    std::size_t i = 0;
    if (odd >= 0 && n > 0) {
      take(unit_of(static_cast<unsigned char>(odd), static_cast<unsigned char>(chunk[0])));
      odd = -1;
      i = 1;
    }
    for (; i + 1 < n; i += 2) take(unit_of(static_cast<unsigned char>(chunk[i]), static_cast<unsigned char>(chunk[i + 1])));
    if (i < n) odd = static_cast<unsigned char>(chunk[i]);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
  }
  // Input that ends in half a unit or in an unpaired high surrogate gets one replacement
  // character.
  if (high != 0 || odd >= 0) append_utf8(text, 0xFFFD);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes, so a write that fails only then is still seen by the check below.
  out.close();
  if (!out) return Failure{std::string("import file could not be transcoded")};
  return true;
}

}  // namespace velmora::imports
