#pragma once

// Workbook archives for the sheet readers: zip members streamed (never
// extracted) under one budget of inflated bytes, read by libxml2's streaming
// reader without DTDs, entities or network.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct zip;
typedef struct _xmlTextReader* xmlTextReaderPtr;

namespace velmora::imports {

// An open zip archive; nothing when the file is not one.
class WorkbookZip {
 public:
  static std::optional<WorkbookZip> open(const std::filesystem::path& path);
  WorkbookZip(WorkbookZip&& other) noexcept;
  WorkbookZip& operator=(WorkbookZip&&) = delete;
  ~WorkbookZip();

  bool has(const std::string& member) const;
  // The inflated sizes the members declare, summed.
  std::uint64_t declared_bytes() const;
  // The whole member as bytes, counted against the budget.
  TextResult<std::string> read_all(const std::string& member);
  // The member's bytes in order, piece by piece; `counted` as for read_xml.
  using ByteSink = std::function<TextResult<void>(std::string_view piece)>;
  TextResult<void> read_bytes(const std::string& member, const ByteSink& take, bool counted = true);
  // Each XML node of the member; `counted` off for a second pass over a member already counted.
  using NodeVisitor = std::function<TextResult<void>(xmlTextReaderPtr reader)>;
  TextResult<void> read_xml(const std::string& member, const NodeVisitor& visit, bool counted = true);

 private:
  explicit WorkbookZip(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
  std::uint64_t inflated_ = 0;
};

// From the workbook's relationships member `rels` (when there is one): the
// member of the sheet whose relationship id is `sheet_id` and that of the
// shared strings; each stays as given when not named.
TextResult<void> read_workbook_targets(WorkbookZip& zip, const std::string& rels, std::string_view sheet_id,
                                       std::string& sheet_member, std::string& shared_member);

// Text helpers over the reader's current node.
std::string xml_local_name(xmlTextReaderPtr reader);
std::optional<std::string> xml_attribute(xmlTextReaderPtr reader, const char* name, const char* ns = nullptr);

}  // namespace velmora::imports
