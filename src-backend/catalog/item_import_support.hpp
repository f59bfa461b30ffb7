#pragma once

// What the item import takes from the catalog: the existing items it compares
// staged rows with, and the stored JSON form of its job status.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/json_codec.hpp"
#include "catalog/catalog_tables.hpp"

namespace velmora::catalog {

// An existing item under its short code, with the values a staged row is compared with.
struct ExistingImportItem {
  std::string name;
  std::string price;  // money text
  std::string tax_rate;
  std::string unit;
  std::string short_code;
  std::optional<std::string> category;
  std::optional<std::string> icon;
  std::int64_t item_id = 0;
  std::map<std::string, std::string> names;  // language code -> name
};

// (location, category_id) -> category name.
using CategoryNamesByKey = std::map<std::pair<std::string, std::string>, std::string>;
// item id -> (language code -> name); an item's entry is taken out when used.
using ItemNamesById = std::map<std::int64_t, std::map<std::string, std::string>>;

// The item (which has a short code) as (short code, ExistingImportItem).
std::pair<std::string, ExistingImportItem> existing_import_item_from_row(const items_Row& item,
                                                                         const CategoryNamesByKey& categories,
                                                                         ItemNamesById& names);

enum class JobState { Running, Succeeded, Failed };
VELMORA_JSON_ENUM_NAMED(JobState, "ImportJobState", (Running, "running"), (Succeeded, "succeeded"), (Failed, "failed"))

struct CommitResult {
  std::int64_t created = 0;
  std::int64_t updated = 0;
  friend bool operator==(const CommitResult&, const CommitResult&) = default;
  // Stored texts may carry members beyond these.
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD_NAMED(CommitResult, "CommitResult", "ItemImportCommitResult", (), (created, updated))

enum class ItemImportJobStage { Processing };
VELMORA_JSON_ENUM(ItemImportJobStage, (Processing, "processing"))

struct JobStatus {
  std::string job_id;
  JobState status = JobState::Running;
  ItemImportJobStage stage = ItemImportJobStage::Processing;
  std::int64_t total_rows = 0;
  std::int64_t processed_rows = 0;
  std::optional<std::string> error;
  std::optional<CommitResult> result;
  friend bool operator==(const JobStatus&, const JobStatus&) = default;
  // Stored texts may carry members beyond these.
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD_NAMED(JobStatus, "JobStatus", "ItemImportJobStatus", (),
                          (job_id, status, stage, total_rows, processed_rows, error, result))

// The stored text, members in the order above; and its reading.
std::string write_job_status(const JobStatus& status);
TextResult<JobStatus> read_job_status(std::string_view text);

}  // namespace velmora::catalog
