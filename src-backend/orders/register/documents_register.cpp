/*
 * Writes the register of issued documents as a zip archive holding the fiscal XML files and, as
 * the last member, a workbook. The filter becomes a base condition, and two passes read the
 * matching documents in pages: earlier documents cancelled in the period, then those issued in it.
 * For each page the related orders, tax rows and fiscal records are loaded together, and each
 * document is turned into one sheet row per tax rate. Sheet rows and fiscal texts go to disk as
 * they come, because libzip reads its members when the archive is closed. The temporary files must
 * therefore outlive that close, and an early return discards the archive unwritten.
 */
#include "orders/register/documents_register.hpp"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <utility>

#include "base/error_catalogue.hpp"
#include "base/money.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_labels.hpp"
#include "fiscal/ticketbai_codes.hpp"
#include "fiscal/ticketbai_constants.hpp"
#include "orders/lists/order_list.hpp"
#include "orders/lists/order_search.hpp"
#include "orders/reads/document_links.hpp"
#include "orders/reads/order_facts.hpp"
#include "tables/rows/order_tax_breakdown.hpp"
#include "tables/rows/orders.hpp"
#include "tables/rows/query_order_documents.hpp"
#include "tables/rows/query_order_groups.hpp"

namespace velmora::orders {
namespace {

namespace dcol = rows::query_order_documents_col;
namespace gcol = rows::query_order_groups_col;
namespace ocol = rows::orders_col;
namespace tcol = rows::order_tax_breakdown_col;
namespace fcol = rows::fiscal_records_col;
namespace f = crud::filter;
using crud::CompareOp;
using crud::FilterNode;
using Key = std::pair<std::string, std::int64_t>;
using Tuples = std::vector<std::vector<boost::json::value>>;

// Bounds both the rows held in memory and the key lists sent in the follow-up queries. A page
// shorter than this tells run_pass that it has reached the end.
constexpr std::uint32_t kPageRows = 256;

// Each tuple is location, then id, so callers must name their columns in that order. The set has
// already merged repeated keys.
Tuples pair_tuples(const std::set<Key>& keys) {
  Tuples out;
  for (const auto& [location, id] : keys) out.push_back({boost::json::value(location), boost::json::value(id)});
  return out;
}

FilterNode text_compare(std::size_t column, CompareOp op, std::string_view value) {
  return f::compare(column, op, boost::json::value(value));
}

// Ascending unless the flag is set, despite the name; run_pass uses the flag to turn the store
// order round.
crud::SortKey asc(std::size_t column, bool descending = false) {
  return crud::SortKey{column, crud::Collation::None, crud::NullsOrder::None,
                       descending ? crud::Direction::Desc : crud::Direction::Asc};
}

// Discarding frees the handle without writing anything. An export that fails halfway therefore
// never has its pending members read or compressed.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

// Takes the text from the archive's own error state, so it has to be called while the handle is
// still open.
AppError zip_failure(zip_t* archive) { return file_export_failed_from_text(zip_strerror(archive)); }

// Adds the file at `source` as member `name`, DEFLATE at the default level.
Result<void> add_file_member(zip_t* archive, const std::string& name, const std::filesystem::path& source) {
  // Length -1 means up to the end of the file. Nothing is read yet: the file must stay in place
  // and unchanged until the archive is closed.
  zip_source_t* data = zip_source_file(archive, source.c_str(), 0, -1);
  if (data == nullptr) return zip_failure(archive);
  zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // libzip takes over the source only when adding succeeds, so after a failure it still has to
    // be freed here.
    zip_source_free(data);
    return zip_failure(archive);
  }
  auto i = static_cast<zip_uint64_t>(index);
  // The upper 16 bits hold the Unix mode: 0100644 is a regular file that its owner can write and
  // others can read. Compression level 0 asks for the library's default, not for storing
  // uncompressed.
  if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_mtime(archive, i, std::time(nullptr), 0) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0) {
    return zip_failure(archive);
  }
  return {};
}

// The archive and its spool: libzip reads members when it closes the
// archive, so each stored text goes to a spool file until then.
struct ArchiveWriter {
  Archive archive;
  std::filesystem::path spool;
  // Names the spool files 0, 1, 2 and so on, which keeps them distinct whatever the member names
  // are.
  std::uint64_t spooled = 0;

  // Copies the text to disk because the content pointer leads into the records of the current
  // page, which are gone by the time the archive is closed.
  Result<void> add_fiscal_file(const FiscalFile& file) {
    auto part = spool / std::to_string(spooled++);
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(file.content->data(), static_cast<std::streamsize>(file.content->size()));
      if (!out) return file_export_failed_from_text("fiscal file could not be spooled");
    }
    return add_file_member(archive.get(), std::string(kFiscalFilesFolder) + "/" + file.name, part);
  }
};

// A TicketBAI record needs both the provider and a known territory. The pair ticketbai and aeat
// passes neither branch and fails the document. A test record of Bizkaia gives "TicketBAI Bizkaia
// (prueba)".
TextResult<std::string> fiscal_system_text(const rows::fiscal_records_Row& r) {
  std::string out;
  if (r.provider == fiscal::kVerifactuProvider) {
    out = "VERI*FACTU";
  } else if (const auto* territory = fiscal::ticketbai_territory_by_authority(r.authority);
             territory && r.provider == fiscal::kTicketbaiProvider) {
    out = "TicketBAI " + std::string(territory->place);
  } else {
    return Failure{"fiscal method is invalid: " + r.provider + " " + r.authority};
  }
  if (r.environment == "test") out += " (prueba)";
  return out;
}

// The error code and message are both optional: with 4001 and "rechazada" the cell reads "Error
// 4001 rechazada", without them just "Error". An unknown status is a failure, not an empty cell.
TextResult<std::string> fiscal_status_text(const rows::fiscal_records_Row& r) {
  if (r.status == "pending") return std::string("Pendiente");
  if (r.status == "completed") return std::string("Enviado");
  if (r.status != "error") return Failure{"fiscal status is invalid: " + r.status};
  std::string out = "Error";
  if (r.authority_error_code) out += " " + *r.authority_error_code;
  if (r.error_message) out += " " + *r.error_message;
  return out;
}

// These words become part of the member names. Each operation has its own word, so the numbering
// in fiscal_cells_of_document runs separately for each.
TextResult<std::string_view> operation_word(std::string_view operation) {
  if (operation == "issue") return std::string_view("alta");
  if (operation == "cancel") return std::string_view("anulacion");
  if (operation == "issue_correction") return std::string_view("subsanacion");
  if (operation == "cancel_correction") return std::string_view("anulacion_subsanacion");
  return "fiscal operation type is invalid: " + std::string(operation);
}

// A correction counts with the operation it corrects, both here and in is_issue_type, so a
// corrected cancellation still marks the document as cancelled.
bool is_cancel_type(std::string_view operation) { return operation == "cancel" || operation == "cancel_correction"; }
bool is_issue_type(std::string_view operation) { return operation == "issue" || operation == "issue_correction"; }

// Only codes starting with R get a value: R1 on a refund gives "I", on another type "S", while F2
// or F3 gives an empty text. The empty text is also what tells declared_amounts_for_rate that a
// full invoice replaces a ticket and does not rectify.
std::string rectification_code(std::string_view type_code, std::string_view invoice_type) {
  if (type_code.empty() || type_code.front() != 'R') return {};
  return invoice_type == "refund" ? "I" : "S";
}

// A stored status outside the enum is reported as a database error, which ends the export instead
// of writing a guess into the sheet.
Result<std::string> order_status_text(std::string_view stored) {
  auto status = parse_order_status(stored);
  if (!status) return db_unavailable(std::move(status).error());
  switch (*status) {
    case OrderStatus::Cancelled: return std::string("Cancelado");
    case OrderStatus::ConvertedToInvoice: return std::string("Convertido en factura");
    case OrderStatus::Completed: break;
  }
  return std::string("Completado");
}

// The series includes the code, so joining all three parts would repeat it.
struct NumberParts {
  std::string series;
  std::string code;
  std::string number;
};
// Splits at the last two hyphens. In "A-F2-0000001" they stand at 1 and 4, which gives the series
// "A-F2", the code "F2" and the number "0000001". Earlier hyphens simply stay in the series.
Result<NumberParts> split_invoice_number(std::string_view invoice_number) {
  auto last = invoice_number.rfind('-');
  // A hyphen at position 0 is refused as well, since last - 1 would wrap round to the largest
  // value and the next search would cover the whole text.
  if (last == std::string_view::npos || last == 0) {
    return db_unavailable("invoice number is malformed: " + std::string(invoice_number));
  }
  auto before = invoice_number.rfind('-', last - 1);
  if (before == std::string_view::npos) return db_unavailable("invoice number is malformed: " + std::string(invoice_number));
  return NumberParts{std::string(invoice_number.substr(0, last)),
                     std::string(invoice_number.substr(before + 1, last - before - 1)),
                     std::string(invoice_number.substr(last + 1))};
}

// Turns the stored text into a number for sorting: "21" becomes 2100 and "4" becomes 400, whereas
// as text "4" would sort above "21".
Result<std::int64_t> rate_hundredths(std::string_view rate) {
  auto cents = parse_decimal_cents(rate);
  if (!cents) return db_unavailable("tax rate is invalid: " + std::string(rate));
  return *cents;
}

// Holds what the rows of one page need beyond the list rows. The maps are keyed by store and order
// id because the same id can occur in several stores.
struct PageData {
  std::map<Key, rows::orders_Row> orders;   // the page's documents
  std::map<Key, rows::orders_Row> related;  // sources, groups' first documents, refunds of sources
  // From a source document to its refunds, filled just for sources that an adjustment on this page
  // points to. The refunds themselves are in related.
  std::map<Key, std::vector<Key>> refunds_of;
  // Covers the related documents too, since corrections subtract the amounts of their sources.
  std::map<Key, std::vector<rows::order_tax_breakdown_Row>> taxes;
  // Stays empty unless the fiscal columns are wanted. Within a document the records follow their
  // record id.
  std::map<Key, std::vector<rows::fiscal_records_Row>> fiscal;
};

// Replaces lookups per document with at most five queries per page: the documents, their linked
// documents, refunds of adjusted sources, tax rows and fiscal records. The later ones depend on
// keys found by the earlier ones, so the order is fixed.
Result<PageData> load_page(crud::CrudContext& ctx, const std::vector<rows::query_order_documents_Row>& page,
                           bool with_fiscal) {
  PageData data;
  std::set<Key> keys;
  for (const auto& r : page) keys.insert({r.location_name, r.order_id});
  crud::RowQuery query;
  query.filter = f::in({ocol::location_name, ocol::order_id}, pair_tuples(keys));
  VELMORA_ASSIGN_OR_RETURN(auto documents, rows::query_orders_rows(ctx, query));
  std::set<Key> linked, adjustment_sources;
  for (auto& d : documents) {
    if (d.source_order_id) {
      linked.insert({d.location_name, *d.source_order_id});
      linked.insert({d.location_name, d.order_group_id});
      if (d.invoice_type == "adjustment") adjustment_sources.insert({d.location_name, *d.source_order_id});
    }
    // The row is moved away here, so the link keys above have to be taken from it first. The map
    // key is a copy made before the move.
    data.orders.emplace(Key{d.location_name, d.order_id}, std::move(d));
  }
  if (!linked.empty()) {
    crud::RowQuery q;
    q.filter = f::in({ocol::location_name, ocol::order_id}, pair_tuples(linked));
    VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_orders_rows(ctx, q));
    for (auto& o : found) data.related.emplace(Key{o.location_name, o.order_id}, std::move(o));
  }
  if (!adjustment_sources.empty()) {
    crud::RowQuery q;
    // An adjustment replaces what is left of its source after refunds, so those refunds must be
    // known even when they lie outside the page or the period.
    q.filter = f::all({f::eq(ocol::invoice_type, boost::json::value("refund")),
                       f::in({ocol::location_name, ocol::source_order_id}, pair_tuples(adjustment_sources))});
    VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_orders_rows(ctx, q));
    for (auto& o : found) {
      Key key{o.location_name, o.order_id};
      // The filter matched on the source id, so it is present in each row found. A refund already
      // loaded as a linked document keeps its existing entry in related.
      data.refunds_of[{o.location_name, *o.source_order_id}].push_back(key);
      data.related.emplace(std::move(key), std::move(o));
    }
  }
  std::set<Key> taxed = keys;
  for (const auto& [key, row] : data.related) taxed.insert(key);
  {
    crud::RowQuery q;
    q.filter = f::in({tcol::location_name, tcol::order_id}, pair_tuples(taxed));
    VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_order_tax_breakdown_rows(ctx, q));
    for (auto& t : found) data.taxes[{t.location_name, t.order_id}].push_back(std::move(t));
  }
  if (with_fiscal) {
    crud::RowQuery q;
    q.filter = f::in({fcol::location_name, fcol::order_id}, pair_tuples(keys));
    // fiscal_cells_of_document takes the last matching record as the current one and numbers
    // repeated operations in sequence, so it relies on this order.
    q.sort = {asc(fcol::fiscal_record_id)};
    VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_fiscal_records_rows(ctx, q));
    for (auto& r : found) data.fiscal[{r.location_name, r.order_id}].push_back(std::move(r));
  }
  return data;
}

struct Declared {
  std::int64_t base = 0;
  std::int64_t tax = 0;
};

// Own amounts at the rate minus those of the documents this one corrects.
Result<Declared> declared_amounts_for_rate(const PageData& data, const rows::orders_Row& order,
                                           std::string_view rectification, std::string_view rate) {
  // A cancelled document keeps its row and its own amounts but declares nothing.
  if (order.order_status == "cancelled") return Declared{};
  const bool full = order.invoice_type == "full";
  // A full invoice that replaces a ticket declares zero, because the ticket's own row still
  // declares the sale. Counting both would double it.
  if (full && order.source_order_id && rectification.empty()) return Declared{};
  // The sums run in a wider type, so adding and subtracting several documents cannot wrap before
  // the range is checked at the end.
  WideAmount base = 0, tax = 0;
  auto add = [&](const Key& key, int sign) {
    auto found = data.taxes.find(key);
    if (found == data.taxes.end()) return;
    for (const auto& t : found->second) {
      // Rates are matched by their stored text, not by their numeric value.
      if (t.tax_rate != rate) continue;
      base += WideAmount{sign} * t.taxable_base;
      tax += WideAmount{sign} * t.tax_amount;
    }
  };
  add({order.location_name, order.order_id}, 1);
  // Refunds skip this step: their negative amounts already are the difference. An adjustment
  // subtracts its source and the refunds of that source. With a source base of 1000, a refund of
  // -400 and an adjustment of 550, it declares 550 - 1000 + 400 = -50.
  if (order.source_order_id && (full || order.invoice_type == "adjustment")) {
    Key source{order.location_name, *order.source_order_id};
    add(source, -1);
    if (order.invoice_type == "adjustment") {
      if (auto refunds = data.refunds_of.find(source); refunds != data.refunds_of.end()) {
        for (const auto& r : refunds->second) add(r, -1);
      }
    }
  }
  auto narrow_base = narrow_wide_money(base);
  auto narrow_tax = narrow_wide_money(tax);
  if (!narrow_base.ok() || !narrow_tax.ok()) return db_unavailable(std::string(kIntegerOverflow));
  return Declared{*narrow_base, *narrow_tax};
}

// The sheet's row writer over the file-backed package.
Result<void> write_register_row(XlsxPackageWriter& sheet, const std::vector<XlsxCell>& cells) {
  // The header goes through here too and so counts towards the limit. The separate error code lets
  // the caller tell a period with too many rows from a failed write.
  if (sheet.rows_written >= kXlsxMaxRows) {
    return new_app_error(errc::EXPORT_RANGE_TOO_LARGE, "the register exceeds the rows of a sheet");
  }
  auto appended = append_xlsx_row(sheet, cells);
  if (!appended.ok()) return file_export_failed_from_text(std::move(appended).error());
  return {};
}

using RateRow = std::pair<std::int64_t, const rows::order_tax_breakdown_Row*>;  // rate in hundredths

// The document's tax breakdown rows, highest rate first.
Result<std::vector<RateRow>> rates_of_document(const PageData& data, const Key& key) {
  // A document without tax rows is an error. register_rates depends on this when it takes the
  // first rate as its fallback.
  auto taxes_found = data.taxes.find(key);
  if (taxes_found == data.taxes.end() || taxes_found->second.empty()) {
    return db_unavailable("order tax_breakdown is required");
  }
  std::vector<RateRow> taxes;
  for (const auto& t : taxes_found->second) {
    VELMORA_ASSIGN_OR_RETURN(auto hundredths, rate_hundredths(t.tax_rate));
    // Points into the page data, which must stay alive and unchanged while the rates are in use.
    taxes.push_back({hundredths, &t});
  }
  // Highest rate first, which is both the row order in the sheet and the reason the first element
  // can serve as the fallback. Equal rates keep the order in which they were loaded.
  std::stable_sort(taxes.begin(), taxes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return taxes;
}

// The cells a document's rows open with, and what its rate cells need.
struct RegisterHead {
  std::vector<XlsxCell> cells;
  std::string rectification;
  std::string tax_label;
};

// Year, store, dates, number parts, rectified invoices, rectification code and client.
Result<RegisterHead> register_head(crud::CrudContext& ctx, const RegisterOptions& options, const PageData& data,
                                   const rows::orders_Row& order) {
  // Dates are those of the store's own zone. A sale at 23:30 UTC on 31 December 2025 in Madrid is
  // issued on 1 January 2026, so the year cell taken from this text reads 2026.
  VELMORA_ASSIGN_OR_RETURN(std::string issued, store_local_date_of(options.time_zones, order.location_name, order.created_at));
  std::string operation_date;
  std::string rectified;
  auto type = parse_invoice_type(order.invoice_type);
  if (!type) return db_unavailable(std::move(type).error());
  if (order.source_order_id) {
    // load_page fetched the source of each document that has one. If it is absent here, the stored
    // reference leads nowhere and the export fails.
    auto source = data.related.find({order.location_name, *order.source_order_id});
    if (source == data.related.end()) return db_unavailable("related order document is missing");
    VELMORA_ASSIGN_OR_RETURN(std::string source_date,
                             store_local_date_of(options.time_zones, order.location_name, source->second.created_at));
    // Filled only when it differs from the issue date: an invoice of 4 January for a ticket of 3
    // January shows the 3rd, and one issued on the same day leaves the cell empty.
    if (source_date != issued) operation_date = std::move(source_date);
    VELMORA_ASSIGN_OR_RETURN(auto refs, load_rectified_invoices(ctx, order.location_name, order.order_id, *type,
                                                                order.invoice_number, order.source_order_id));
    for (const auto& ref : refs) {
      if (!rectified.empty()) rectified += ", ";
      rectified += ref.invoice_number;
    }
  }
  VELMORA_ASSIGN_OR_RETURN(auto parts, split_invoice_number(order.invoice_number));
  RegisterHead out;
  out.rectification = rectification_code(parts.code, order.invoice_type);
  auto label = fiscal::parse_tax_type_label(order.tax_type);
  if (!label) return db_unavailable(std::move(label).error());
  out.tax_label = std::string(label.value());

  std::vector<XlsxCell>& head = out.cells;
  head.push_back(xlsx_number(issued.substr(0, 4)));
  if (options.several_locations) head.push_back(xlsx_text(order.location_name));
  // The order of these cells has to match register_headers. The link between a cell and its column
  // is nothing but position.
  for (const std::string& text : {issued, operation_date, parts.code, parts.series, parts.number, rectified, out.rectification}) {
    head.push_back(xlsx_text(text));
  }
  head.push_back(xlsx_text(order.client_tax_id.value_or("")));
  head.push_back(xlsx_text(order.client_name.value_or("")));
  return out;
}

// The fiscal cells of a document; its fiscal files go into the archive.
Result<void> append_fiscal_cells(const RegisterOptions& options, const PageData& data, const Key& key,
                                 const rows::orders_Row& order, ArchiveWriter& archive, std::vector<XlsxCell>& tail) {
  // Builds the common start of the document's file names, such as
  // "B1_Centro_A-F2-0000002_20250103". The store is part of it when several are exported, and free
  // texts pass through file_name_safe_text because a slash would change the member's path.
  std::string stem = options.file_name_stem + "_";
  if (options.several_locations) stem += file_name_safe_text(order.location_name) + "_";
  VELMORA_ASSIGN_OR_RETURN(std::string compact,
                           store_local_date_of(options.time_zones, order.location_name, order.created_at, "%Y%m%d"));
  stem += file_name_safe_text(order.invoice_number) + "_" + compact;
  // Gives both sides of the choice below the same const reference type, so no vector is copied.
  // The file list keeps pointers into the records, which would dangle if a temporary copy were
  // passed.
  static const std::vector<rows::fiscal_records_Row> kNone;
  auto records = data.fiscal.find(key);
  std::vector<FiscalFile> files;
  auto cells = fiscal_cells_of_document(records == data.fiscal.end() ? kNone : records->second, stem, files);
  if (!cells) return db_unavailable(std::move(cells).error());
  for (const auto& file : files) VELMORA_TRY(archive.add_fiscal_file(file));
  std::string joined;
  for (const auto& name : cells->request_files) joined += (joined.empty() ? "" : "; ") + name;
  // All four cells are added even for a document without records, so that its row stays as wide as
  // the header.
  for (const std::string& text : {cells->system, cells->status, cells->identifier, joined}) tail.push_back(xlsx_text(text));
  return {};
}

// The cells a document's rows close with: money, status, cancellation and the fiscal columns.
Result<std::vector<XlsxCell>> register_tail(const RegisterOptions& options, const PageData& data, const Key& key,
                                            const rows::query_order_documents_Row& doc, const rows::orders_Row& order,
                                            ArchiveWriter& archive) {
  const std::int64_t total = order.total_amount.value;
  const std::int64_t cash = doc.cash_total.value;
  const std::int64_t card = doc.card_total.value;
  const std::int64_t grand = doc.grand_total.value;
  std::int64_t pending = 0;
  // What remains of the grand total after both payment kinds: 1000 with 600 in cash and 300 by
  // card leaves 100. An overflow in either step fails the export instead of wrapping.
  if (__builtin_sub_overflow(grand, cash, &pending) || __builtin_sub_overflow(pending, card, &pending)) {
    return db_unavailable(std::string(kIntegerOverflow));
  }
  std::string cancelled;
  if (order.cancelled_at) {
    VELMORA_ASSIGN_OR_RETURN(cancelled, store_local_date_of(options.time_zones, order.location_name, *order.cancelled_at));
  }
  VELMORA_ASSIGN_OR_RETURN(std::string status, order_status_text(order.order_status));
  std::vector<XlsxCell> tail{xlsx_money(total), xlsx_money(cash), xlsx_money(card), xlsx_money(pending),
                             xlsx_text(std::move(status)), xlsx_text(cancelled)};
  // Besides adding cells, this puts the document's files into the archive. The tail is therefore
  // built once per document and then copied into each of its rows.
  if (options.fiscal_columns) VELMORA_TRY(append_fiscal_cells(options, data, key, order, archive, tail));
  return tail;
}

// The rates a document shows a row for, with their declared amounts: those
// with any amount, else the highest rate.
struct RegisterRates {
  // Runs in parallel with declared: the entry at one index in each belongs to the same rate, so
  // both must grow together.
  std::vector<const rows::order_tax_breakdown_Row*> kept;
  std::vector<Declared> declared;
};

Result<RegisterRates> register_rates(const PageData& data, const rows::orders_Row& order,
                                     std::string_view rectification, const std::vector<RateRow>& taxes) {
  RegisterRates out;
  for (const auto& [hundredths, t] : taxes) {
    VELMORA_ASSIGN_OR_RETURN(auto d, declared_amounts_for_rate(data, order, rectification, t->tax_rate));
    // The declared amounts are tested as well. An adjustment that brings a rate down to 0 from a
    // source base of 500 has no amount of its own but declares -500, and that row must not be
    // lost.
    if (t->taxable_base != 0 || t->tax_amount != 0 || d.base != 0 || d.tax != 0) {
      out.kept.push_back(t);
      out.declared.push_back(d);
    }
  }
  // Keeps a document with zero amounts visible with a single row. The list is not empty and starts
  // with the highest rate, as rates_of_document ensures.
  if (out.kept.empty()) {
    out.kept.push_back(taxes.front().second);
    VELMORA_ASSIGN_OR_RETURN(auto d, declared_amounts_for_rate(data, order, rectification, out.kept.front()->tax_rate));
    out.declared.push_back(d);
  }
  return out;
}

// One sheet row per kept rate: head, rate cells, tail.
Result<void> write_rate_rows(XlsxPackageWriter& sheet, const RegisterHead& head, const RegisterRates& rates,
                             const std::vector<XlsxCell>& tail) {
  for (std::size_t i = 0; i < rates.kept.size(); ++i) {
    // Head and tail are repeated in full on each rate row, so a document with three rates shows
    // its total three times; summing that column would count it three times over.
    std::vector<XlsxCell> cells = head.cells;
    VELMORA_ASSIGN_OR_RETURN(auto hundredths, rate_hundredths(rates.kept[i]->tax_rate));
    cells.push_back(xlsx_text(head.tax_label));
    cells.push_back(xlsx_money(rates.kept[i]->taxable_base));
    cells.push_back(xlsx_number(format_money_cents(hundredths)));
    cells.push_back(xlsx_money(rates.kept[i]->tax_amount));
    cells.push_back(xlsx_money(rates.declared[i].base));
    cells.push_back(xlsx_money(rates.declared[i].tax));
    cells.insert(cells.end(), tail.begin(), tail.end());
    VELMORA_TRY(write_register_row(sheet, cells));
  }
  return {};
}

// Works through the page in list order, and the first failure ends the whole export. The head
// comes before the rates because it supplies the rectification code that the declared amounts
// depend on.
Result<void> write_register_page(crud::CrudContext& ctx, const RegisterOptions& options,
                                 const std::vector<rows::query_order_documents_Row>& page, ArchiveWriter& archive,
                                 XlsxPackageWriter& sheet) {
  VELMORA_ASSIGN_OR_RETURN(auto data, load_page(ctx, page, options.fiscal_columns));
  for (const auto& doc : page) {
    const Key key{doc.location_name, doc.order_id};
    auto found = data.orders.find(key);
    // The list rows and the orders are separate tables. A listed document without an order is
    // treated as an error, since skipping it would leave a silent gap in the register.
    if (found == data.orders.end()) return db_unavailable("listed order document is missing");
    const rows::orders_Row& order = found->second;
    VELMORA_ASSIGN_OR_RETURN(auto taxes, rates_of_document(data, key));
    VELMORA_ASSIGN_OR_RETURN(auto head, register_head(ctx, options, data, order));
    VELMORA_ASSIGN_OR_RETURN(auto tail, register_tail(options, data, key, doc, order, archive));
    VELMORA_ASSIGN_OR_RETURN(auto rates, register_rates(data, order, head.rectification, taxes));
    VELMORA_TRY(write_rate_rows(sheet, head, rates, tail));
  }
  return {};
}

// Documents of the filter, before the period's tests.
Result<FilterNode> base_filter(crud::CrudContext& ctx, const OrdersListFilter& filter) {
  const ListPeriod period = list_period(filter);
  auto filters = build_order_list_filters(filter, document_day_filter(period));
  std::vector<FilterNode> parts;
  if (filter.keyword) {
    VELMORA_ASSIGN_OR_RETURN(auto matches, search_order_groups(ctx, filter));
    std::set<Key> groups;
    for (const auto& m : matches) groups.insert({m.location_name, m.order_group_id});
    // An "any" without alternatives matches no row, so a search without hits exports an empty
    // register. Leaving the condition out would export the whole period.
    if (groups.empty()) return f::any();
    parts.push_back(f::in({dcol::location_name, dcol::order_group_id}, pair_tuples(groups)));
  }
  if (filter.terminal_id) parts.push_back(f::eq(dcol::terminal_id, boost::json::value(*filter.terminal_id)));
  if (filter.is_orders_view) {
    if (filter.location_name) parts.push_back(f::eq(dcol::location_name, boost::json::value(*filter.location_name)));
    // In this view the filters describe groups, so a document is selected when its group passes
    // them. The match uses all four key columns, since a group id alone does not identify a group
    // across stores.
    parts.push_back(f::related(crud::record_table<rows::query_order_groups_Row>(),
                               {{dcol::tax_id, gcol::tax_id},
                                {dcol::store_type, gcol::store_type},
                                {dcol::location_name, gcol::location_name},
                                {dcol::order_group_id, gcol::order_group_id}},
                               std::move(filters.groups), crud::RelatedMode::TupleIn));
  } else {
    parts.push_back(std::move(filters.documents));
  }
  return f::all(std::move(parts));
}

// One ordered walk over the documents. The date column serves for sorting and for resuming after a
// page, so the filter must leave no row in which it is null.
struct Pass {
  FilterNode filter;
  std::size_t date_column;
  bool location_descending;
};

// Pages by the key of the last row written, not by an offset, so later pages do not have to step
// over earlier ones. Returns the number of documents, which can be lower than the number of sheet
// rows.
Result<std::uint64_t> run_pass(crud::CrudContext& ctx, const RegisterOptions& options, const FilterNode& base,
                               const Pass& pass, ArchiveWriter& archive, XlsxPackageWriter& sheet) {
  std::uint64_t count = 0;
  std::optional<std::tuple<std::string, std::string, std::int64_t>> last;
  for (;;) {
    std::vector<FilterNode> parts{base, pass.filter};
    if (last) {
      const auto& [date, location, id] = *last;
      // "Beyond" follows the sort direction of the stores: after Norte in a descending pass comes
      // Centro, which is the smaller text.
      const CompareOp beyond = pass.location_descending ? CompareOp::Lt : CompareOp::Gt;
      // Shuts out earlier dates, which the store and id alternatives below would otherwise let
      // back in. After order 256 of Centro at some moment, the combined condition rejects that row
      // and admits order 257 at the same moment.
      parts.push_back(text_compare(pass.date_column, CompareOp::Ge, date));
      parts.push_back(f::any({text_compare(pass.date_column, CompareOp::Gt, date),
                              text_compare(dcol::location_name, beyond, location),
                              f::all({f::eq(dcol::location_name, boost::json::value(location)),
                                      f::compare(dcol::order_id, CompareOp::Gt, boost::json::value(id))})}));
    }
    crud::RowQuery query;
    query.filter = f::all(std::move(parts));
    // Must name the same columns and directions as the resume condition. The order id makes the
    // order complete, since it is unique within a store.
    query.sort = {asc(pass.date_column), asc(dcol::location_name, pass.location_descending), asc(dcol::order_id)};
    query.limit = kPageRows;
    VELMORA_ASSIGN_OR_RETURN(auto page, rows::query_query_order_documents_rows(ctx, query));
    if (page.empty()) break;
    VELMORA_TRY(write_register_page(ctx, options, page, archive, sheet));
    count += page.size();
    const auto& end = page.back();
    // The cancellation pass filters out null dates, so the empty fallback does not come into play
    // there.
    const std::string& date = pass.date_column == dcol::cancelled_at ? end.cancelled_at.value_or("") : end.created_at;
    last.emplace(date, end.location_name, end.order_id);
    // A short page is the last one. When the count is an exact multiple of the page size, one more
    // query returns an empty page and ends the loop above.
    if (page.size() < kPageRows) break;
  }
  return count;
}

// Clears the temporary files on success and on failure alike. The error code overload keeps the
// destructor from throwing over a file that cannot be removed, and a missing path is no error.
struct RemoveOnExit {
  std::vector<std::filesystem::path> paths;
  ~RemoveOnExit() {
    std::error_code ignored;
    for (const auto& p : paths) std::filesystem::remove_all(p, ignored);
  }
};

}  // namespace

AppError file_export_failed_from_text(std::string detail) {
  return new_app_error(errc::FILE_EXPORT_FAILED, std::move(detail));
}

// Works byte by byte and replaces control characters and the characters that Windows forbids in
// file names. Other bytes of UTF-8 pass unchanged, so accented letters survive: "A/B" becomes
// "A_B" and "Álava" stays as it is.
std::string file_name_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F arrive as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out.push_back('_');
      ++i;
      continue;
    }
    if (c < 32 || c == 127 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back('_');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Separates two kinds of failure: a missing or unusable zone is a matter of the store's settings,
// while a timestamp that cannot be parsed is bad stored data.
Result<std::string> store_local_date_of(const std::map<std::string, std::string>& time_zones,
                                        std::string_view location_name, std::string_view timestamp,
                                        std::string_view pattern) {
  auto zone = time_zones.find(std::string(location_name));
  if (zone == time_zones.end()) {
    return new_app_error(errc::RUNTIME_STATE_INVALID, "store_settings.timezone is required");
  }
  auto at = parse_timestamp_text(timestamp);
  if (!at) return db_unavailable("timestamp is invalid: " + std::string(timestamp));
  auto zoned = to_store_zone(*at, zone->second);
  if (!zoned.ok()) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(zoned).error());
  return format_zoned(*zoned, pattern);
}

// Gives 22 columns, one more with several stores and four more with fiscal data, 27 in all. The
// options and their order must stay in step with register_head, write_rate_rows and register_tail,
// which fill the cells by position.
std::vector<std::string> register_headers(const RegisterOptions& options) {
  std::vector<std::string> headers{"Ejercicio"};
  if (options.several_locations) headers.push_back("Establecimiento");
  for (const char* h :
       {"Fecha de expedición", "Fecha de operación", "Tipo de factura", "Serie", "Número",
        "Factura rectificada o sustituida", "Tipo de rectificación", "NIF destinatario", "Nombre destinatario",
        "Impuesto", "Base imponible", "Tipo impositivo", "Cuota", "Base imponible declarada", "Cuota declarada",
        "Total factura", "Efectivo", "Tarjeta", "Pendiente de cobro", "Estado del pedido", "Fecha de anulación"}) {
    headers.push_back(h);
  }
  if (options.fiscal_columns) {
    for (const char* h : {"Sistema fiscal", "Estado fiscal", "Identificador fiscal", "Fichero"}) headers.push_back(h);
  }
  return headers;
}

// Expects the records in ascending id order. The returned cells are independent texts, but the
// entries added to files point into the records, which must outlive their use.
TextResult<FiscalCells> fiscal_cells_of_document(const std::vector<rows::fiscal_records_Row>& records,
                                                 std::string_view stem, std::vector<FiscalFile>& files) {
  FiscalCells out;
  if (records.empty()) return out;
  const rows::fiscal_records_Row* current = nullptr;
  const rows::fiscal_records_Row* latest_issue = nullptr;
  for (const auto& r : records) {
    if (r.provider != "verifactu" && r.provider != "ticketbai") return "fiscal provider is invalid: " + r.provider;
    // A later record overwrites an earlier one, so after the loop each pointer holds the latest of
    // its kind. A cancellation takes precedence even when an issue record follows it.
    if (is_cancel_type(r.operation_type)) current = &r;
    if (is_issue_type(r.operation_type)) latest_issue = &r;
  }
  if (current == nullptr) current = latest_issue;
  if (current != nullptr) {
    auto system = fiscal_system_text(*current);
    if (!system.ok()) return Failure{std::move(system).error()};
    out.system = std::move(*system);
    auto status = fiscal_status_text(*current);
    if (!status.ok()) return Failure{std::move(status).error()};
    out.status = std::move(*status);
    // The identifier belongs to the issued document, so it comes from the issue record even when
    // the status describes a cancellation. With cancellations alone it stays empty.
    if (latest_issue != nullptr) {
      if (current->provider == "ticketbai") {
        out.identifier = fiscal::ticketbai_id_from_qr_url(latest_issue->qr_payload.value_or("")).value_or("");
      } else {
        out.identifier = latest_issue->fingerprint.value_or("");
      }
    }
  }
  std::map<std::string_view, int> seen;
  for (const auto& r : records) {
    auto word = operation_word(r.operation_type);
    if (!word.ok()) return Failure{std::move(word).error()};
    // The first file of an operation has no number and the second gets _2. The count rises even
    // for a record without a request, so a request and its response always share the same name.
    const int n = ++seen[*word];
    std::string name = std::string(stem) + "_" + std::string(*word);
    if (n > 1) name += "_" + std::to_string(n);
    if (r.request_xml) {
      files.push_back({name + ".xml", &*r.request_xml});
      out.request_files.push_back(name + ".xml");
    }
    if (r.response_xml) files.push_back({name + "_respuesta.xml", &*r.response_xml});
  }
  return out;
}

Result<std::uint64_t> write_documents_register(const RegisterOptions& options, crud::CrudContext& ctx,
                                               const OrdersListFilter& filter, const std::filesystem::path& path) {
  VELMORA_ASSIGN_OR_RETURN(FilterNode base, base_filter(ctx, filter));
  const ListPeriod period = list_period(filter);

  // The temporary files sit next to the archive under the same name with other extensions, so the
  // archive's own extension must be none of these three.
  auto workbook_path = path;
  workbook_path.replace_extension("xlsx");
  auto sheet_path = path;
  sheet_path.replace_extension("sheet");
  auto spool = path;
  spool.replace_extension("parts");
  // Declared before the archive and the sheet, so it is destroyed after them: the files are
  // removed once nothing holds them open or still needs to read them.
  RemoveOnExit cleanup{{workbook_path, sheet_path, spool}};
  std::error_code ec;
  std::filesystem::create_directories(spool, ec);
  if (ec) return file_export_failed_from_text(ec.message());

  int code = 0;
  // Truncation starts from an empty archive even if a file is already there. When opening fails
  // there is no handle to ask for the reason, so the text is made from the returned code.
  zip_t* raw = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (raw == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return file_export_failed_from_text(std::move(text));
  }
  ArchiveWriter archive{Archive(raw), spool};

  auto sheet = start_xlsx_file_package(kRegisterSheetName, sheet_path);
  if (!sheet.ok()) return file_export_failed_from_text(std::move(sheet).error());
  {
    std::vector<XlsxCell> header;
    for (auto& h : register_headers(options)) header.push_back(xlsx_text(std::move(h)));
    VELMORA_TRY(write_register_row(*sheet, header));
  }
  // Both passes dereference the start below, whereas the end may be absent and then leaves the
  // period open.
  if (!period.start) return new_app_error(errc::INVALID_INPUT, "start_date is required");

  // Takes documents issued before the period and cancelled within it, such as a sale of 20
  // December 2024 cancelled on 5 January 2025. One issued and cancelled in the same period belongs
  // to the other pass.
  std::vector<FilterNode> cancelled{f::is_null(dcol::cancelled_at, false),
                                    text_compare(dcol::created_at, CompareOp::Lt, *period.start),
                                    text_compare(dcol::cancelled_at, CompareOp::Ge, *period.start)};
  std::vector<FilterNode> issued{text_compare(dcol::created_at, CompareOp::Ge, *period.start)};
  // Both bounds are inclusive, so a document dated exactly at the start or the end is part of the
  // register.
  if (period.end) {
    cancelled.push_back(text_compare(dcol::cancelled_at, CompareOp::Le, *period.end));
    issued.push_back(text_compare(dcol::created_at, CompareOp::Le, *period.end));
  }
  std::uint64_t count = 0;
  VELMORA_ASSIGN_OR_RETURN(auto first, run_pass(ctx, options, base, {f::all(std::move(cancelled)), dcol::cancelled_at, false},
                                                archive, *sheet));
  VELMORA_ASSIGN_OR_RETURN(auto second, run_pass(ctx, options, base, {f::all(std::move(issued)), dcol::created_at, true},
                                                 archive, *sheet));
  // The passes split at the start of the period by issue date, so no document is counted twice.
  count = first + second;

  auto finished = finish_xlsx_workbook_file(std::move(sheet).value(), workbook_path);
  if (!finished.ok()) return file_export_failed_from_text(std::move(finished).error());
  // Added after both passes, which have already added the fiscal files, and after the workbook is
  // complete on disk. That is what makes it the last member.
  VELMORA_TRY(add_file_member(archive.archive.get(), std::string(kRegisterFileName), workbook_path));
  // The archive's members are read and compressed here, after the last statement.
  cancel_zip_close_on_work_cut(archive.archive.get());
  if (zip_close(archive.archive.get()) != 0) return zip_failure(archive.archive.get());
  // A successful close has already freed the handle, so ownership is given up to keep the closer
  // from discarding it again. After a failed close the handle is still valid and the closer does
  // its work.
  archive.archive.release();
  return count;
}

}  // namespace velmora::orders
