/*
 * Streams members of a zip archive to callers as bytes or XML nodes, inflating a buffer at a time.
 * `read_all`, `read_bytes` and `read_xml` all read through `read_member`, which adds to the
 * archive's running total and stops once it passes `kMaxInflatedWorkbookBytes`. The total is never
 * reset, so it spans all counted reads of one `WorkbookZip`. Since libxml2's callback can only
 * answer -1, the reason for a stop is left in `MemberStream` for the caller to turn into a text.
 */
#include "imports/workbook_zip.hpp"

#include <libxml/xmlreader.h>
#include <zip.h>

#include "imports/workbook_reader.hpp"

namespace velmora::imports {
namespace {

// A member open for reading, with the bytes it may still give.
struct MemberStream {
  zip_file_t* file = nullptr;
  // Points at the archive's own total, so members share one budget: of two with 600 MiB each, the
  // second stops when the sum passes 1 GiB.
  std::uint64_t* inflated = nullptr;  // null: not counted
  bool too_large = false;
  bool failed = false;
};

// Follows libxml2's read callback: the number of bytes, 0 at the end, -1 on failure. The byte
// loops call it directly under the same contract.
int read_member(void* context, char* buffer, int len) {
  auto* m = static_cast<MemberStream*>(context);
  zip_int64_t n = zip_fread(m->file, buffer, static_cast<zip_uint64_t>(len));
  if (n < 0) {
    m->failed = true;
    return -1;
  }
  if (m->inflated) {
    *m->inflated += static_cast<std::uint64_t>(n);
    // Checked after the read, so the piece that crosses the limit is dropped; a total of exactly
    // the limit passes.
    if (*m->inflated > kMaxInflatedWorkbookBytes) {
      m->too_large = true;
      return -1;
    }
  }
  return static_cast<int>(n);
}

// `read_xml` closes the member itself, also when no reader could be made, so libxml2's close call
// must do nothing or the file would be closed twice.
int close_member(void*) { return 0; }

struct ReaderFree {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

}  // namespace

// Any failure to open gives nothing and the error code is dropped; `read_workbook_rows` takes that
// as a sign to try xls.
std::optional<WorkbookZip> WorkbookZip::open(const std::filesystem::path& path) {
  int error = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return std::nullopt;
  return WorkbookZip(archive);
}

// The source gives up its pointer so that the archive is discarded once; the total moves along and
// the budget goes on from there.
WorkbookZip::WorkbookZip(WorkbookZip&& other) noexcept : archive_(other.archive_), inflated_(other.inflated_) {
  other.archive_ = nullptr;
}

WorkbookZip::~WorkbookZip() {
  if (archive_) zip_discard(archive_);
}

bool WorkbookZip::has(const std::string& member) const { return zip_name_locate(archive_, member.c_str(), 0) >= 0; }

// Reads only the archive's directory and inflates nothing, which allows an early refusal. Entries
// without a declared size are skipped, and `read_member` counts what is really inflated.
std::uint64_t WorkbookZip::declared_bytes() const {
  std::uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) continue;
    // Comparing with the remainder keeps the sum from overflowing. With 10 bytes left, a size of
    // 11 returns the limit plus one, which is enough for the caller's test.
    if (stat.size > kMaxInflatedWorkbookBytes - total) return kMaxInflatedWorkbookBytes + 1;
    total += stat.size;
  }
  return total;
}

TextResult<std::string> WorkbookZip::read_all(const std::string& member) {
  zip_file_t* file = zip_fopen(archive_, member.c_str(), 0);
  if (!file) return Failure{"workbook member is missing: " + member};
  std::string bytes;
  char buffer[16384];
  MemberStream stream{file, &inflated_};
  while (true) {
    int n = read_member(&stream, buffer, sizeof buffer);
    if (n < 0) break;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  zip_fclose(file);
  if (stream.too_large) return Failure{std::string(kWorkbookTooLarge)};
  if (stream.failed) return Failure{"workbook member cannot be read: " + member};
  return bytes;
}

TextResult<void> WorkbookZip::read_bytes(const std::string& member, const ByteSink& take, bool counted) {
  zip_file_t* file = zip_fopen(archive_, member.c_str(), 0);
  if (!file) return Failure{"workbook member is missing: " + member};
  char buffer[65536];
  MemberStream stream{file, counted ? &inflated_ : nullptr};
  TextResult<void> outcome{};
  while (true) {
    int n = read_member(&stream, buffer, sizeof buffer);
    if (n <= 0) break;
    outcome = take(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!outcome) break;
  }
  zip_fclose(file);
  // The sink's own failure comes first; a stopped read leaves `outcome` successful, and the flags
  // below then tell why it ended.
  if (!outcome) return outcome;
  if (stream.too_large) return Failure{std::string(kWorkbookTooLarge)};
  if (stream.failed) return Failure{"workbook member cannot be read: " + member};
  return {};
}

// Calls `visit` on each node while the reader stands on it, so the visitor must copy what it wants
// to keep. The first failure, from the parser or the visitor, ends the pass.
TextResult<void> WorkbookZip::read_xml(const std::string& member, const NodeVisitor& visit, bool counted) {
  zip_file_t* file = zip_fopen(archive_, member.c_str(), 0);
  if (!file) return Failure{"workbook member is missing: " + member};
  MemberStream stream{file, counted ? &inflated_ : nullptr};
  std::unique_ptr<xmlTextReader, ReaderFree> reader(
      xmlReaderForIO(read_member, close_member, &stream, nullptr, nullptr,
                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
  TextResult<void> outcome{};
  if (!reader) {
    outcome = Failure{"workbook member cannot be read: " + member};
  } else {
    while (true) {
      int rc = xmlTextReaderRead(reader.get());
      if (rc == 0) break;
      if (rc < 0) {
        // A -1 from `read_member` reaches this point as a parser error, so the flag is needed to
        // tell an exhausted budget from bad XML.
        outcome = Failure{stream.too_large ? std::string(kWorkbookTooLarge)
                                           : "workbook member is not well-formed XML: " + member};
        break;
      }
      int type = xmlTextReaderNodeType(reader.get());
      // A document type stands before the root element, so it is refused before the visitor sees
      // any element.
      if (type == XML_READER_TYPE_DOCUMENT_TYPE || type == XML_READER_TYPE_ENTITY_REFERENCE ||
          type == XML_READER_TYPE_ENTITY) {
        outcome = Failure{"workbook member declares a document type: " + member};
        break;
      }
      auto visited = visit(reader.get());
      if (!visited) {
        outcome = std::move(visited);
        break;
      }
    }
  }
  // The reader still refers to `stream` and its open member, so it is freed before the member is
  // closed.
  reader.reset();
  zip_fclose(file);
  return outcome;
}

std::string xml_local_name(xmlTextReaderPtr reader) {
  const xmlChar* name = xmlTextReaderConstLocalName(reader);
  return name ? std::string(reinterpret_cast<const char*>(name)) : std::string();
}

// With `ns` the attribute is matched by local name and namespace URI, whatever its prefix. The
// value is libxml2's own allocation and is copied, then freed; an empty attribute gives "" and a
// missing one nothing.
std::optional<std::string> xml_attribute(xmlTextReaderPtr reader, const char* name, const char* ns) {
  xmlChar* value = ns ? xmlTextReaderGetAttributeNs(reader, BAD_CAST name, BAD_CAST ns)
                      : xmlTextReaderGetAttribute(reader, BAD_CAST name);
  if (!value) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

namespace {

// "xl/worksheets/sheet1.xml" from a relationship target of the workbook.
std::string member_of_target(std::string target) {
  // "/xl/a.xml" gives "xl/a.xml", "worksheets/sheet1.xml" gets the "xl/" base, and
  // "../custom/a.xml" leaves it and gives "custom/a.xml".
  if (target.starts_with("/")) return target.substr(1);
  std::string base = "xl/";
  while (target.starts_with("../")) {
    target = target.substr(3);
    base.clear();
  }
  return base + target;
}

}  // namespace

TextResult<void> read_workbook_targets(WorkbookZip& zip, const std::string& rels, std::string_view sheet_id,
                                       std::string& sheet_member, std::string& shared_member) {
  // An absent relationships member is no failure: both names keep the caller's defaults.
  if (!zip.has(rels)) return {};
  return zip.read_xml(rels, [&](xmlTextReaderPtr r) -> TextResult<void> {
    if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT || xml_local_name(r) != "Relationship") return {};
    auto id = xml_attribute(r, "Id").value_or("");
    auto target = xml_attribute(r, "Target").value_or("");
    auto type = xml_attribute(r, "Type").value_or("");
    if (id == sheet_id) sheet_member = member_of_target(target);
    // Only the end of the type is compared, because the URI before it differs between the
    // transitional and strict forms of Office Open XML.
    if (type.ends_with("/sharedStrings")) shared_member = member_of_target(target);
    return {};
  });
}

}  // namespace velmora::imports
