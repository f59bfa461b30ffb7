// The BIFF8 workbook reader (xls): libgsf opens the compound file; the
// records of the workbook stream (shared strings, the first sheet's cells)
// are read here.

#include "imports/sheet_formats.hpp"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <memory>
#include <mutex>
#include <vector>

#include "imports/biff_cells.hpp"

namespace velmora::imports {
namespace {

// Record types, read from the first two bytes of a record's head. kContinue holds the rest of a
// body too long for the 16-bit size field of one record.
constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C, kFilePass = 0x002F;
constexpr std::uint16_t kBoundSheet = 0x0085, kSst = 0x00FC;
// In all of these but kString the body starts with a two-byte row and a two-byte column, and the
// value is read from byte 6. kString has no position and belongs to a formula cell before it.
constexpr std::uint16_t kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD, kLabelSst = 0x00FD, kLabel = 0x0204;
constexpr std::uint16_t kRString = 0x00D6, kBoolErr = 0x0205, kFormula = 0x0006, kString = 0x0207;

// gsf objects are reference-counted GObjects, so the deleter drops the one reference its pointer
// owns instead of freeing the memory.
struct GObjectFree {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using Input = std::unique_ptr<GsfInput, GObjectFree>;
using Infile = std::unique_ptr<GsfInfile, GObjectFree>;

Failure<std::string> truncated() { return Failure{std::string("import workbook record is truncated")}; }

struct Record {
  std::uint16_t type = 0;
  std::string body;
};

// The next record of the stream; none at its end.
TextResult<std::optional<Record>> next_record(GsfInput* stream) {
  // One to three stray bytes cannot hold a head, so they count as the end of the stream and not as
  // a failure.
  if (gsf_input_remaining(stream) < 4) return std::optional<Record>{};
  const guint8* head = gsf_input_read(stream, 4, nullptr);
  if (!head) return truncated();
  Record record;
  // Type and size are copied out of the head before the body is read, because the next
  // gsf_input_read may reuse the buffer.
  record.type = le16(head);
  std::uint16_t size = le16(head + 2);
  // An empty record is valid. It gets no read, since a null result here means truncation.
  if (size > 0) {
    const guint8* body = gsf_input_read(stream, size, nullptr);
    if (!body) return truncated();
    record.body.assign(reinterpret_cast<const char*>(body), size);
  }
  return std::optional<Record>(std::move(record));
}

// A record body followed by its CONTINUE records, read across their joins:
// the characters of a string go on after a new option byte at each join.
class Segments {
 public:
  explicit Segments(std::vector<std::string> parts) : parts_(std::move(parts)) {}

  bool done() const { return part_ >= parts_.size(); }
  TextResult<std::uint8_t> byte() {
    if (!settle()) return truncated();
    return static_cast<std::uint8_t>(parts_[part_][at_++]);
  }
  // Little-endian, one byte() at a time, so a number may be split over a join: 0x34 then 0x12
  // gives 0x1234. `bytes` must not exceed 4, the width of the result.
  TextResult<std::uint32_t> number(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      VELMORA_ASSIGN_OR_RETURN(auto b, byte());
      value |= static_cast<std::uint32_t>(b) << (8 * i);
    }
    return value;
  }
  // Crosses joins without expecting an option byte; only characters get a new one there.
  TextResult<void> skip(std::uint64_t count) {
    while (count > 0) {
      if (!settle()) return truncated();
      auto step = std::min<std::uint64_t>(count, parts_[part_].size() - at_);
      at_ += static_cast<std::size_t>(step);
      count -= step;
    }
    return {};
  }
  // An XLUnicodeRichExtendedString (count, options, runs, extension).
  TextResult<std::string> unicode_string() {
    VELMORA_ASSIGN_OR_RETURN(auto count, number(2));
    VELMORA_ASSIGN_OR_RETURN(auto options, byte());
    std::uint32_t runs = 0;
    std::uint32_t extension = 0;
    // The two optional counts stand before the characters, but what they count comes after the
    // text, so both are kept for the skip at the end. Runs must be read before the extension.
    if (options & 0x08) {
      VELMORA_ASSIGN_OR_RETURN(runs, number(2));
    }
    if (options & 0x04) {
      VELMORA_ASSIGN_OR_RETURN(extension, number(4));
    }
    bool wide = options & 0x01;
    std::string text;
    while (count > 0) {
      // Of 5 characters, 3 may end one part; the next part then opens with its own option byte,
      // and the other 2 may switch between one and two bytes each.
      if (part_ >= parts_.size() || at_ >= parts_[part_].size()) {
        // A join inside the characters: the option byte again.
        if (!settle()) return truncated();
        wide = static_cast<std::uint8_t>(parts_[part_][at_++]) & 0x01;
        continue;
      }
      const auto* p = reinterpret_cast<const unsigned char*>(parts_[part_].data()) + at_;
      std::size_t left = parts_[part_].size() - at_;
      // `count` is in characters and `left` in bytes. A wide character must lie whole in one part:
      // a single byte left gives 0, and without the failure below the loop would never advance.
      std::size_t take = std::min<std::size_t>(count, wide ? left / 2 : left);
      if (take == 0) return truncated();
      if (wide) {
        append_utf16le(text, p, take);
        at_ += 2 * take;
      } else {
        append_latin1(text, p, take);
        at_ += take;
      }
      count -= static_cast<std::uint32_t>(take);
    }
    // Formatting runs take 4 bytes each. Passing them and the extension leaves the reader at the
    // next string; the sum is 64-bit because a 32-bit extension plus the runs could overflow.
    VELMORA_TRY(skip(4 * static_cast<std::uint64_t>(runs) + extension));
    return text;
  }

 private:
  // Moves to a part with bytes left; false at the end.
  bool settle() {
    // A loop, since a part can be empty. byte() and skip() index into a part only after this has
    // found one with bytes left.
    while (part_ < parts_.size() && at_ >= parts_[part_].size()) {
      ++part_;
      at_ = 0;
    }
    return part_ < parts_.size();
  }

  std::vector<std::string> parts_;
  std::size_t part_ = 0;
  std::size_t at_ = 0;
};

TextResult<std::string> record_string(const std::string& body, std::size_t at) {
  // substr throws for a position past the end, so `at` is clamped; the empty part that results is
  // reported as truncated.
  Segments s({body.substr(std::min(at, body.size()))});
  return s.unicode_string();
}

// One open workbook. Members are destroyed in reverse order, so the stream is released before the
// container and the container before the file.
struct XlsBook {
  Input file;
  Infile ole;
  Input stream;
  SharedStrings shared;
  std::uint32_t sheet_offset = 0;
};

TextResult<SharedStrings> read_shared(GsfInput* stream, Record sst) {
  std::vector<std::string> parts{std::move(sst.body)};
  while (true) {
    // The only way to see that the CONTINUE records are over is to read one record too many. The
    // position is kept so that the seek below hands that record back to read_globals.
    auto at = gsf_input_tell(stream);
    VELMORA_ASSIGN_OR_RETURN(auto next, next_record(stream));
    if (!next || next->type != kContinue) {
      gsf_input_seek(stream, at, G_SEEK_SET);
      break;
    }
    parts.push_back(std::move(next->body));
  }
  Segments s(std::move(parts));
  // The first count covers every use of a string in the cells and is not needed; the second is the
  // number of distinct strings stored here. They are added in file order because cells name them
  // by index.
  VELMORA_TRY(s.skip(4));
  VELMORA_ASSIGN_OR_RETURN(auto unique, s.number(4));
  SharedStrings strings;
  for (std::uint32_t i = 0; i < unique && !s.done(); ++i) {
    VELMORA_ASSIGN_OR_RETURN(auto text, s.unicode_string());
    VELMORA_TRY(strings.add(text));
  }
  return strings;
}

// The workbook globals: the first sheet's place and the shared strings.
TextResult<void> read_globals(XlsBook& book) {
  GsfInput* stream = book.stream.get();
  VELMORA_ASSIGN_OR_RETURN(auto bof, next_record(stream));
  // The first two body bytes are the version, and 0x0600 is BIFF8. Other versions lay out their
  // records differently, so they are refused before any is interpreted.
  if (!bof || bof->type != kBof || bof->body.size() < 4 ||
      le16(reinterpret_cast<const unsigned char*>(bof->body.data())) != 0x0600) {
    return Failure{std::string("import workbook format is unsupported")};
  }
  bool sheet_found = false;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(auto record, next_record(stream));
    if (!record || record->type == kEof) break;
    const auto* p = reinterpret_cast<const unsigned char*>(record->body.data());
    // The record bodies that follow this one are encrypted and would be misread as sheet offsets
    // and strings, so reading stops here.
    if (record->type == kFilePass) return Failure{std::string("import workbook is encrypted")};
    if (record->type == kBoundSheet && !sheet_found) {
      if (record->body.size() < 6) return truncated();
      // An absolute position in the workbook stream, where scan_sheet expects the sheet's own BOF
      // record.
      book.sheet_offset = le32(p);
      sheet_found = true;
    } else if (record->type == kSst) {
      VELMORA_ASSIGN_OR_RETURN(book.shared, read_shared(stream, std::move(*record)));
    }
  }
  if (!sheet_found) return Failure{std::string("import workbook has no sheets")};
  return {};
}

TextResult<void> scan_sheet(XlsBook& book, const SheetCellVisitor& visit) {
  GsfInput* stream = book.stream.get();
  // gsf_input_seek returns true on failure. Each scan starts with this seek, so the same book can
  // be scanned again.
  if (gsf_input_seek(stream, book.sheet_offset, G_SEEK_SET)) return truncated();
  VELMORA_ASSIGN_OR_RETURN(auto bof, next_record(stream));
  if (!bof || bof->type != kBof) return Failure{std::string("import workbook sheet is missing")};
  // A formula cell whose text comes in the next STRING record.
  bool formula_waits = false;
  std::uint64_t formula_row = 0;
  std::uint64_t formula_column = 0;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(auto record, next_record(stream));
    if (!record || record->type == kEof) return {};
    const std::string& body = record->body;
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    if (record->type == kString) {
      // A STRING record that follows no waiting formula has no cell to go to.
      if (!formula_waits) continue;
      formula_waits = false;
      VELMORA_ASSIGN_OR_RETURN(auto text, record_string(body, 0));
      VELMORA_TRY(visit(formula_row, formula_column, SheetTextCell{std::move(text)}));
      continue;
    }
    if (record->type != kNumber && record->type != kRk && record->type != kMulRk && record->type != kLabelSst &&
        record->type != kLabel && record->type != kRString && record->type != kBoolErr && record->type != kFormula) {
      continue;
    }
    if (body.size() < 6) return truncated();
    const std::uint64_t row = le16(p);
    const std::uint64_t column = le16(p + 2);
    switch (record->type) {
      case kNumber:
        if (body.size() < 14) return truncated();
        VELMORA_TRY(visit(row, column, SheetFloatCell{le_double(p + 6)}));
        break;
      case kRk:
        if (body.size() < 10) return truncated();
        VELMORA_TRY(visit(row, column, SheetFloatCell{rk_value(le32(p + 6))}));
        break;
      case kMulRk: {
        // ixfe and RK per column, then the last column.
        for (std::size_t at = 4, c = column; at + 6 + 2 <= body.size(); at += 6, ++c) {
          VELMORA_TRY(visit(row, c, SheetFloatCell{rk_value(le32(p + at + 2))}));
        }
        break;
      }
      case kLabelSst: {
        if (body.size() < 10) return truncated();
        std::uint32_t index = le32(p + 6);
        auto shared = book.shared.cell(index);
        if (!shared) return Failure{std::string("import workbook shared string is missing")};
        VELMORA_TRY(visit(row, column, std::move(*shared)));
        break;
      }
      case kLabel:
      case kRString: {
        VELMORA_ASSIGN_OR_RETURN(auto text, record_string(body, 6));
        VELMORA_TRY(visit(row, column, SheetTextCell{std::move(text)}));
        break;
      }
      case kBoolErr: {
        if (body.size() < 8) return truncated();
        // Byte 7 tells a boolean (0) from an error code. A code that biff_error_cell does not know
        // leaves the cell unvisited.
        if (p[7] == 0) {
          VELMORA_TRY(visit(row, column, SheetBoolCell{p[6] != 0}));
        } else if (auto error = biff_error_cell(p[6])) {
          VELMORA_TRY(visit(row, column, *error));
        }
        break;
      }
      default: {  // kFormula: the cached result
        if (body.size() < 14) return truncated();
        const unsigned char* v = p + 6;
        // A double with 0xFFFF in its top two bytes is a NaN, so the mark cannot collide with an
        // ordinary number. For marked results byte 0 gives the kind, and byte 2 the boolean or
        // error code.
        if (le16(v + 6) != 0xFFFF) {
          VELMORA_TRY(visit(row, column, SheetFloatCell{le_double(v)}));
        } else if (v[0] == 0) {
          // The position is remembered because the STRING record carries none; the cell is visited
          // only when that record arrives.
          formula_waits = true;
          formula_row = row;
          formula_column = column;
        } else if (v[0] == 1) {
          VELMORA_TRY(visit(row, column, SheetBoolCell{v[2] != 0}));
        } else if (v[0] == 2) {
          if (auto error = biff_error_cell(v[2])) {
            VELMORA_TRY(visit(row, column, *error));
          }
        } else if (v[0] == 3) {
          VELMORA_TRY(visit(row, column, SheetTextCell{}));
        }
        break;
      }
    }
  }
}

}  // namespace

// No scan is returned when the path does not open as a compound file or holds no workbook stream.
// A workbook that is recognised but cannot be read is a failure instead.
TextResult<std::optional<SheetScan>> open_xls_first_sheet(const std::filesystem::path& path) {
  static std::once_flag init;
  // libgsf must be initialised before its first use; call_once keeps this to a single run even
  // when several threads open workbooks.
  std::call_once(init, [] { gsf_init(); });
  auto book = std::make_shared<XlsBook>();
  book->file.reset(gsf_input_stdio_new(path.c_str(), nullptr));
  if (!book->file) return std::optional<SheetScan>{};
  book->ole.reset(gsf_infile_msole_new(book->file.get(), nullptr));
  if (!book->ole) return std::optional<SheetScan>{};
  book->stream.reset(gsf_infile_child_by_name(book->ole.get(), "Workbook"));
  if (!book->stream) {
    // "Book": a workbook older than BIFF8; a compound file of neither is no workbook.
    Input older(gsf_infile_child_by_name(book->ole.get(), "Book"));
    if (!older) return std::optional<SheetScan>{};
    return Failure{std::string("import workbook format is unsupported")};
  }
  VELMORA_TRY(read_globals(*book));
  // The scan shares ownership of the book, so the stream and strings outlive this function. All
  // runs move the one stream position, so they must not overlap.
  return std::optional<SheetScan>(
      SheetScan([book](const SheetCellVisitor& visit) -> TextResult<void> { return scan_sheet(*book, visit); }));
}

}  // namespace velmora::imports
