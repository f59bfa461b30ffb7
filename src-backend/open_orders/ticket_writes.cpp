/*
 * Creates tickets, edits them and previews an edit. Create and update check a request first, then
 * write the ticket row, its lines and its photos or labels, and answer with the ticket as stored.
 * Lines go through validate_ticket_items in all three, so a preview refuses the same garments as
 * the edit it stands for. A sale made at drop-off ties the ticket to an order, and from then on
 * its garments are fixed and a missing client can only come through that order. The functions
 * neither commit nor roll back.
 */
#include "open_orders/ticket_writes.hpp"

#include <map>
#include <set>

#include "base/money.hpp"
#include "base/text.hpp"
#include "catalog/garment_icons.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "open_orders/drop_off_collection.hpp"
#include "open_orders/drop_off_payment.hpp"
#include "open_orders/settlement_steps.hpp"
#include "open_orders/ticket_dates.hpp"
#include "open_orders/ticket_departures.hpp"
#include "open_orders/ticket_lines.hpp"
#include "open_orders/ticket_numbering.hpp"
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_reads.hpp"
#include "open_orders/ticket_settlement.hpp"
#include "orders/model/checkout.hpp"
#include "preferences/capabilities.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/ticket_departures.hpp"

namespace velmora::open_orders {

namespace {

namespace li = rows::open_order_items_col;

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  return optional_trimmed_text(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

// Returns -1 for anything that is not a hex digit, which canonical_uuid relies on to refuse the
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pieces (hundredths) of each line by id.
std::map<std::int64_t, std::int64_t> stored_piece_counts(const std::vector<PricedTicketLine>& lines) {
  std::map<std::int64_t, std::int64_t> out;
  for (const auto& l : lines) out[l.open_order_item_id] = line_piece_count(l.priced.line.unit, l.priced.line.quantity);
  return out;
}

// The pieces of the requested lines by id; none when a line is new.
std::optional<std::map<std::int64_t, std::int64_t>> input_piece_counts(const std::vector<PricedLine>& lines) {
  std::map<std::int64_t, std::int64_t> out;
  for (const auto& l : lines) {
    // A line without an id has no stored count to compare with, so a single one makes the whole
    // comparison void and the caller renumbers.
    if (!l.open_order_item_id) return std::nullopt;
    out[*l.open_order_item_id] = line_piece_count(l.line.unit, l.line.quantity);
  }
  return out;
}

// The lines as stored, in position order; the ticket row is vouched for in `checked`.
Result<std::vector<rows::open_order_items_Row>> insert_ticket_lines(OpenOrdersContext& ctx,
                                                                    const std::string& open_order_id,
                                                                    const std::vector<PricedLine>& lines,
                                                                    const NumberedLabels& labels,
                                                                    crud::ReferenceChecks& checked) {
  // `labels.ranges` runs parallel to `lines`, and positions start at 1. The rows returned by the
  // inserts are kept because they carry the new line ids.
  std::vector<rows::open_order_items_Row> stored;
  stored.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    VELMORA_ASSIGN_OR_RETURN(auto row, open_order_item_row_from_line(ctx.store(), open_order_id, lines[i],
                                                                     static_cast<std::int64_t>(i + 1), labels.ranges[i]));
    VELMORA_ASSIGN_OR_RETURN(auto line,
                             crud::insert_record<rows::open_order_items_Row>(ctx.crud, std::move(row), checked));
    stored.push_back(std::move(line));
  }
  return stored;
}

Result<void> bind_photos(OpenOrdersContext& ctx, const std::string& open_order_id,
                         const std::vector<OpenOrdersPhotoInput>& photos) {
  if (photos.empty()) return {};
  std::set<std::string> seen;
  for (const auto& p : photos) {
    // Repeats are refused before any photo is bound.
    if (!seen.insert(p.garment_photo_id).second) return invalid_input("a photo is given twice");
  }
  // The lines are read back because a photo names its garment by place, counted from 0, while the
  // binding needs the line's id. With two lines, 0 and 1 are accepted and 2 is refused.
  VELMORA_ASSIGN_OR_RETURN(auto lines, query_ticket_lines(ctx, open_order_id));
  const std::string since = utc_timestamp_hours_ago(ctx.clock, 24).value_or("");
  for (const auto& p : photos) {
    if (p.item_index >= lines.size()) return invalid_input("photo item_index is not a line of the ticket");
    VELMORA_ASSIGN_OR_RETURN(auto changed, bind_garment_photo(ctx.crud, ctx.store(), p.garment_photo_id, open_order_id,
                                                              lines[p.item_index].open_order_item_id, since));
    // Binding must change exactly one row. Any other count means that no photo matched the given
    // id, store and 24-hour limit.
    if (changed != 1)
      return new_app_error(errc::GARMENT_PHOTO_UNAVAILABLE,
                           "photo is not an upload of this store waiting for its garment");
  }
  return {};
}

// The whole new set of garments of a ticket in the store (update step 10).
Result<bool> replace_ticket_lines(OpenOrdersContext& ctx, const ProjectedTicket& ticket,
                                  const std::vector<CheckoutItemInput>& items,
                                  const std::vector<rows::open_order_items_Row>& stored,
                                  std::optional<std::int64_t>& label_total) {
  VELMORA_ASSIGN_OR_RETURN(auto lines, validate_ticket_items(ctx.crud, ctx.store(), items, stored));
  auto requested = input_piece_counts(lines);
  // Labels are renumbered only when the pieces differ, or a line is new or gone. A line's price,
  // or the kilos of a rug that counts as one piece, can change without touching the label numbers.
  const bool renumbered = !requested || *requested != stored_piece_counts(ticket.lines);
  VELMORA_ASSIGN_OR_RETURN(auto labels, number_labels(lines));
  // Ids of stored lines that the request names again; a stored line missing from this set is
  // deleted further down.
  std::set<std::int64_t> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& priced = lines[i];
    const auto position = static_cast<std::int64_t>(i + 1);
    if (!priced.open_order_item_id) {
      VELMORA_ASSIGN_OR_RETURN(auto row, open_order_item_row_from_line(ctx.store(), ticket.row.open_order_id, priced,
                                                                       position, labels.ranges[i]));
      VELMORA_TRY(rows::insert_open_order_items_row(ctx.crud, std::move(row)));
      continue;
    }
    kept.insert(*priced.open_order_item_id);
    const auto& line = priced.line;
    rows::open_order_items_Patch patch;
    patch.item_id = line.item_id;
    patch.name = line.name;
    patch.price = line.price;
    patch.quantity = line.quantity;
    patch.tax_rate = line.tax_rate;
    patch.line_discount_percentage = line.line_discount_percentage;
    patch.notes = line.notes;
    VELMORA_ASSIGN_OR_RETURN(auto attributes, selected_attributes_column_text(line.selected_attributes));
    patch.selected_attributes = std::move(attributes);
    patch.unit = catalog::item_unit_text(line.unit);
    patch.position = position;
    // When nothing is renumbered the label fields stay out of the patch, so the stored numbers
    // remain.
    if (renumbered) {
      patch.first_label_number = labels.ranges[i].first;
      patch.last_label_number = labels.ranges[i].last;
    }
    VELMORA_TRY(rows::update_open_order_items_row(ctx.crud, rows::open_order_items_Key{*priced.open_order_item_id},
                                                  std::move(patch)));
  }
  std::vector<std::int64_t> removed;
  for (const auto& row : stored) {
    if (kept.contains(row.open_order_item_id)) continue;
    VELMORA_TRY(delete_open_order_items_row(ctx.crud, row.open_order_item_id));
    removed.push_back(row.open_order_item_id);
  }
  // Photos of the deleted lines are released in one call, after the loop has gathered the removed
  // ids.
  VELMORA_TRY(release_garment_photos_of_lines(ctx.crud, removed, utc_now_text(ctx)));
  // Left unset when the labels stand, so the caller's patch does not touch the stored total
  // either.
  if (renumbered) label_total = labels.label_total;
  return renumbered;
}

}  // namespace

// Accepts 36 characters with dashes, 32 bare digits, the dashed form in braces (36 + 2 = 38) or
// after urn:uuid: (9 + 36 = 45). The result is lower case with dashes, so different spellings of
// one id lead to the same ticket. Any other length or character gives no value.
std::optional<std::string> canonical_uuid(std::string_view text) {
  if (text.size() == 45 && (text.starts_with("urn:uuid:") || text.starts_with("URN:UUID:"))) text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a dash in the wrong place and a missing one.
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) digits += text[i];
    }
  } else if (text.size() == 32) {
    digits = std::string(text);
  } else {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int v = hex_value(digits[i]);
    if (v < 0) return std::nullopt;
    // These places count digits only. The input's dashes sit at 8, 13, 18 and 23 because there the
    // earlier dashes are counted as well.
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += "0123456789abcdef"[v];
  }
  return out;
}

Result<void> require_existing_client(OpenOrdersContext& ctx, std::optional<std::int64_t> client_id) {
  // Having no client is accepted; only a given id must exist.
  if (!client_id) return {};
  VELMORA_ASSIGN_OR_RETURN(auto client, rows::get_clients_row(ctx.crud, rows::clients_Key{*client_id}));
  if (!client) return new_app_error(errc::NOT_FOUND, "client does not exist");
  return {};
}

Result<OpenOrdersCreateOutput> create_open_order(OpenOrdersContext& ctx, const SignedInSession& session,
                                                 const OpenOrdersCreateInput& input) {
  auto id = canonical_uuid(input.open_order_id);
  if (!id) return invalid_input("open_order_id must be a UUID");
  // Runs before anything is written, so a card approval that was already recorded stops the
  // request without creating a ticket.
  if (input.payment) VELMORA_TRY(open_orders_check_card_transactions_unrecorded(ctx, input.payment->payments));
  VELMORA_ASSIGN_OR_RETURN(auto departed,
                           rows::get_ticket_departures_row(ctx.crud, rows::ticket_departures_Key{ctx.store(), *id}));
  // An id stays taken after its ticket has gone, so a late repeat of an old create request cannot
  // bring the ticket back.
  if (departed) return invalid_input("open_order_id is a ticket that left the store");
  const bool home = input.is_home_delivery.value_or(false);
  if (home) {
    VELMORA_TRY(preferences::require_capability(ctx.crud, "home_delivery"));
    if (!input.client_id) return invalid_input("a home delivery needs a client");
  }
  auto address = trimmed_or_none(input.delivery_address);
  if (address && !home) return invalid_input("only a home delivery has a delivery address");
  VELMORA_TRY(check_ticket_texts(trimmed_or_none(input.notes), address));
  // No stored lines are passed, since a new ticket has none for the items to refer to.
  VELMORA_ASSIGN_OR_RETURN(auto lines, validate_ticket_items(ctx.crud, ctx.store(), input.items, {}));
  VELMORA_ASSIGN_OR_RETURN(auto labels, number_labels(lines));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t number, allocate_ticket_number(ctx));
  VELMORA_TRY(require_existing_client(ctx, input.client_id));
  std::optional<std::string> delivery_date;
  if (input.delivery_date) {
    VELMORA_ASSIGN_OR_RETURN(delivery_date, parse_store_date(*input.delivery_date, "delivery_date"));
  }

  rows::open_orders_Changes row;
  row.open_order_id = *id;
  row.location_name = ctx.store();
  row.ticket_number = number;
  row.client_id = input.client_id;
  row.delivery_date = delivery_date;
  row.notes = trimmed_or_none(input.notes);
  row.is_home_delivery = home;
  row.delivery_address = address;
  row.label_total = labels.label_total;
  // The answer is projected from the rows as the inserts stored them.
  crud::ReferenceChecks checked;
  VELMORA_ASSIGN_OR_RETURN(auto stored, crud::insert_record<rows::open_orders_Row>(ctx.crud, std::move(row), checked));
  // Has to come before the lines are inserted, because their reference to the ticket is checked
  // through `checked`.
  VELMORA_TRY(crud::vouch_for_row(checked, stored));
  VELMORA_ASSIGN_OR_RETURN(auto stored_lines, insert_ticket_lines(ctx, *id, lines, labels, checked));
  VELMORA_ASSIGN_OR_RETURN(auto ticket, project_new_ticket(ctx, stored, stored_lines));
  // Photos come after the lines, whose ids they are bound to.
  VELMORA_TRY(bind_photos(ctx, *id, *input.photos));
  if (!input.payment) return OpenOrdersCreateOutput{std::move(ticket.payload), std::nullopt};
  VELMORA_ASSIGN_OR_RETURN(auto order, apply_drop_off_payment(ctx, session, ticket, *input.payment));
  queue_fiscal_submission_after_commit(ctx, session);
  // The payment ties the ticket to its sale and changes its amounts, so the projection made before
  // it no longer holds and the ticket is loaded again.
  VELMORA_ASSIGN_OR_RETURN(auto paid, load_ticket(ctx, *id));
  return OpenOrdersCreateOutput{std::move(paid.payload), std::move(order)};
}

Result<OpenOrdersUpdateOutput> update_open_order(OpenOrdersContext& ctx, const SignedInSession& session,
                                                 const OpenOrdersUpdateInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto ticket, load_ticket(ctx, input.open_order_id));
  // Compared before anything else is looked at, so an edit based on an older view of the ticket is
  // refused whatever it asks for.
  if (input.revision != ticket.payload.revision)
    return new_app_error(errc::TICKET_CHANGED, "ticket content changed");
  const auto& row = ticket.row;
  // 3. The client change.
  bool client_change = false;
  // The outer optional says whether the request mentions the client, the inner one whether there
  // is one. Absent keeps it, null takes it away, and a null on a ticket without a client is no
  // change.
  if (input.client_id) client_change = *input.client_id != row.client_id;
  const bool paid = row.order_id.has_value();
  const bool has_items = input.items.has_value();
  // 4. A ticket paid at drop-off keeps its garments and client.
  if (paid) {
    if (has_items || (client_change && row.client_id))
      return new_app_error(errc::TICKET_PAID, "a ticket paid at drop-off keeps its garments and client");
    // Here the ticket has no client, so a change can only mean that one was given, and the double
    // dereference has a value.
    if (client_change) {
      VELMORA_TRY(require_existing_client(ctx, **input.client_id));
      // The sale's order group takes the client; its hook gives it to the ticket.
      VELMORA_TRY(give_drop_off_sale_client(ctx, session, *row.order_id, **input.client_id));
    }
  }
  // 5-7. Home delivery and its address.
  const bool home = input.is_home_delivery.value_or(row.is_home_delivery);
  std::optional<std::optional<std::string>> address;  // absent keeps the stored one
  if (home) {
    // The capability is needed only to turn home delivery on; a ticket that already has it can
    // still be edited without the capability.
    if (!row.is_home_delivery) VELMORA_TRY(preferences::require_capability(ctx.crud, "home_delivery"));
    // Uses the client as it will be after the update, so a request that removes the client from a
    // home delivery is refused.
    std::optional<std::int64_t> client = input.client_id ? *input.client_id : row.client_id;
    if (!client) return invalid_input("a home delivery needs a client");
    if (input.delivery_address) address = trimmed_or_none(*input.delivery_address);
  } else {
    if (input.delivery_address && trimmed_or_none(*input.delivery_address))
      return invalid_input("only a home delivery has a delivery address");
    // A set outer optional with an empty inner one writes null, so turning home delivery off also
    // erases the stored address.
    address = std::optional<std::string>{};
  }
  VELMORA_TRY(check_ticket_texts(input.notes ? trimmed_or_none(*input.notes) : std::nullopt,
                                 address ? *address : std::nullopt));
  // 8. A new client must exist.
  if (client_change && !paid) VELMORA_TRY(require_existing_client(ctx, **input.client_id));
  // 9. Date and notes.
  std::optional<std::optional<std::string>> delivery_date;
  if (input.delivery_date) {
    // Starts as "clear the date" and is replaced when a text was given; if the request leaves the
    // date out, the outer optional stays unset and the stored date is kept.
    delivery_date = std::optional<std::string>{};
    if (const auto& given = *input.delivery_date) {
      VELMORA_ASSIGN_OR_RETURN(auto date, parse_store_date(*given, "delivery_date"));
      delivery_date = std::optional<std::string>(std::move(date));
    }
  }
  // 10. The garments.
  bool renumbered = false;
  std::optional<std::int64_t> label_total;
  if (has_items) {
    // The stored rows are needed twice: to validate the items against and to find the lines that
    // the request no longer names.
    VELMORA_ASSIGN_OR_RETURN(auto stored, query_ticket_lines(ctx, row.open_order_id));
    VELMORA_ASSIGN_OR_RETURN(renumbered, replace_ticket_lines(ctx, ticket, *input.items, stored, label_total));
  }
  // 11. The ticket row.
  rows::open_orders_Patch patch;
  // On a paid ticket the client has already been handled through the sale, so it is not written
  // here.
  if (client_change && !paid) patch.client_id = *input.client_id;
  patch.delivery_date = delivery_date;
  if (input.notes) patch.notes = std::optional<std::optional<std::string>>(trimmed_or_none(*input.notes));
  patch.is_home_delivery = input.is_home_delivery;
  patch.delivery_address = address;
  patch.label_total = label_total;
  VELMORA_TRY(rows::update_open_orders_row(ctx.crud, rows::open_orders_Key{row.open_order_id}, std::move(patch)));
  VELMORA_ASSIGN_OR_RETURN(auto updated, load_ticket(ctx, row.open_order_id));
  return OpenOrdersUpdateOutput{std::move(updated.payload), renumbered};
}

Result<TicketEditPreviewPayload> preview_open_order(OpenOrdersContext& ctx, const SignedInSession&,
                                                    const OpenOrdersPreviewInput& input) {
  // Writes nothing and compares no revision: the items are priced against whatever the ticket
  // holds now.
  VELMORA_ASSIGN_OR_RETURN(auto ticket, load_ticket(ctx, input.open_order_id));
  VELMORA_ASSIGN_OR_RETURN(auto stored, query_ticket_lines(ctx, ticket.row.open_order_id));
  VELMORA_ASSIGN_OR_RETURN(auto lines, validate_ticket_items(ctx.crud, ctx.store(), input.items, stored));
  TicketEditPreviewPayload out;
  // Added up in the wide type and narrowed once at the end, so a sum too large for the normal
  // range is refused as invalid input.
  WideAmount pieces = 0;
  for (const auto& l : lines) {
    out.line_total_amounts.push_back(l.line.line_total_amount);
    pieces += line_piece_count(l.line.unit, l.line.quantity);
  }
  auto narrowed = narrow_wide_money(pieces);
  if (!narrowed) return invalid_input(std::move(narrowed).error());
  // Pieces are counted in hundredths, so the money format fits them: 450 becomes 4.50.
  out.piece_count = format_money_cents(*narrowed);
  auto totals = orders::compute_checkout_without_deductions(lines, "0.00");
  if (!totals) return invalid_input(std::move(totals).error());
  out.total_amount = totals->total_amount;
  return out;
}

}  // namespace velmora::open_orders
