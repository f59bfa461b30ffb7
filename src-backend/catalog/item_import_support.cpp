#include "catalog/item_import_support.hpp"

#include "base/money.hpp"

namespace velmora::catalog {

std::pair<std::string, ExistingImportItem> existing_import_item_from_row(const items_Row& item,
                                                                         const CategoryNamesByKey& categories,
                                                                         ItemNamesById& names) {
  ExistingImportItem out;
  out.name = item.name;
  out.price = format_money_cents(item.price);
  out.tax_rate = item.tax_rate;
  out.unit = item.unit;
  out.short_code = item.short_code.value_or("");
  if (item.category_id) {
    auto found = categories.find({item.location_name, *item.category_id});
    if (found != categories.end()) out.category = found->second;
  }
  out.icon = item.icon;
  out.item_id = item.item_id;
  if (auto node = names.extract(item.item_id)) out.names = std::move(node.mapped());
  return {out.short_code, std::move(out)};
}

std::string write_job_status(const JobStatus& status) { return json::write_ordered(json::encode(status)); }

TextResult<JobStatus> read_job_status(std::string_view text) { return json::decode_text<JobStatus>(text); }

}  // namespace velmora::catalog
