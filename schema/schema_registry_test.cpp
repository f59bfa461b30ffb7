// The descriptors against the table registry the engine relies on: scope,
// key and references (in registry order, with their flags), and which
// columns carry the money, decimal, JSON and boolean kinds.
#include <gtest/gtest.h>

#include <string>

#include "schema/schema_model.hpp"

namespace velmora::schema {
namespace {

// Turns a descriptor into one line of text: name and scope, then the primary key, then the
// references, split by " |". The worker_credentials table gives "worker_credentials parent workers
// | worker_id | workers(worker_id)C". Keys and references put their space in front, so a table
// without references ends in "|" with no space after it. on_update, without_rowid and the scope
// column lists are not rendered, so a change in those does not show here.
std::string render(const TableDef& t) {
  std::string out = std::string(t.name) + " ";
  // "parent " ends in a space because the parent's name follows it; the other two words stand
  // alone.
  out += t.scope_kind == ScopeKind::Tenant ? "tenant" : t.scope_kind == ScopeKind::None ? "none" : "parent ";
  if (t.scope_kind == ScopeKind::Parent) out += std::string(t.scope_parent);
  out += " |";
  for (auto k : t.primary_key) out += " " + std::string(k);
  out += " |";
  for (const ForeignKeyDef& fk : t.foreign_keys) {
    out += " " + std::string(fk.ref_table) + "(";
    for (size_t i = 0; i < fk.columns.size(); ++i) {
      out += (i ? "," : "") + std::string(fk.columns[i]);
      // The referenced name is written only where it differs: gift_cards shows
      // used_order_id>order_id but leaves tax_id bare. Both spans are read with the same index, so
      // ref_columns must be as long as columns.
      if (fk.columns[i] != fk.ref_columns[i]) out += ">" + std::string(fk.ref_columns[i]);
    }
    out += ")";
    // The flags come in the fixed order C, S, D, so a cascading scoped key reads CS and a scoped
    // deferred one SD. An on_delete other than CASCADE adds no letter.
    if (fk.on_delete == "CASCADE") out += "C";
    if (fk.scoped) out += "S";
    if (fk.deferred) out += "D";
  }
  return out;
}

// Order matters throughout: tables by name, key columns in key order, references in reverse of
// their declaration. A foreign key added at the end of a CREATE TABLE therefore shows up first
// among that table's references.
TEST(SchemaRegistry, TablesKeysAndReferences) {
  // Adjacent literals join into one entry, so a line without a closing comma continues on the next
  // one and has to end in the space that separates the two parts. Dropping the comma between two
  // tables would merge their entries, which the size check below catches.
  const char* expected[] = {
      "attribute_groups tenant | attribute_group_id |",
      "attribute_options tenant | attribute_option_id | attribute_groups(attribute_group_id)C",
      "cash_movements tenant | cash_movement_id | cash_sessions(tax_id,store_type,location_name,cash_session_id)S",
      "cash_registers tenant | cash_register_id | store_locations(tax_id,store_type,location_name)S",
      "cash_sessions tenant | cash_session_id | cash_registers(tax_id,store_type,location_name,cash_register_id)S "
      "store_locations(tax_id,store_type,location_name)S",
      "catalog_translations tenant | tax_id store_type location_name target_type target_id language | "
      "store_locations(tax_id,store_type,location_name)S",
      "categories tenant | category_id |",
      "clients tenant | client_id |",
      "fiscal_records tenant | fiscal_record_id | orders(tax_id,store_type,location_name,order_id)S "
      "store_locations(tax_id,store_type,location_name)S",
      "garment_photos tenant | garment_photo_id |",
      "gift_cards tenant | tax_id store_type card_number | "
      "orders(tax_id,store_type,used_order_location_name>location_name,used_order_id>order_id)S "
      "orders(tax_id,store_type,source_order_location_name>location_name,source_order_id>order_id)S",
      "global_settings tenant | tax_id store_type key |",
      "held_orders tenant | held_order_id | store_locations(tax_id,store_type,location_name)S",
      "item_attribute_groups tenant | tax_id store_type location_name item_id attribute_group_id | "
      "attribute_groups(attribute_group_id)C items(tax_id,store_type,location_name,item_id)CS",
      "items tenant | item_id | categories(tax_id,store_type,location_name,category_id)SD",
      "open_order_items tenant | open_order_item_id | open_orders(open_order_id)",
      "open_orders tenant | open_order_id | orders(tax_id,store_type,location_name,order_id)S "
      "clients(tax_id,store_type,client_id)S store_locations(tax_id,store_type,location_name)S",
      "operation_logs tenant | log_id |",
      "order_items tenant | order_item_id | orders(tax_id,store_type,location_name,order_id)S "
      "order_items(source_order_item_id>order_item_id)",
      "order_payments tenant | tax_id store_type location_name order_id payment_sequence | "
      "orders(tax_id,store_type,location_name,order_id)S",
      "order_sequence tenant | tax_id store_type location_name | store_locations(tax_id,store_type,location_name)S",
      "order_tax_breakdown tenant | tax_id store_type location_name order_id tax_rate | "
      "orders(tax_id,store_type,location_name,order_id)S",
      "orders tenant | tax_id store_type location_name order_id | "
      "orders(tax_id,store_type,location_name,invoice_related_order_id>order_id)S "
      "orders(tax_id,store_type,location_name,source_order_id>order_id)S "
      "orders(tax_id,store_type,location_name,order_group_id>order_id)S "
      "store_locations(tax_id,store_type,location_name)S",
      "price_list_prices tenant | tax_id store_type location_name price_list_id item_id | "
      "items(tax_id,store_type,location_name,item_id)S price_lists(tax_id,store_type,location_name,price_list_id)S",
      "price_lists tenant | price_list_id | store_locations(tax_id,store_type,location_name)S",
      "printer_settings parent printers | printer_id | printers(printer_id)C",
      "printers tenant | printer_id | terminals(tax_id,store_type,location_name,execution_terminal_id>terminal_id)S",
      "query_client_names tenant | client_id name_tail | clients(tax_id,store_type,client_id)SD",
      "query_order_documents tenant | tax_id store_type location_name order_id | "
      "query_order_groups(tax_id,store_type,location_name,order_group_id)S "
      "orders(tax_id,store_type,location_name,order_id)S",
      "query_order_groups tenant | tax_id store_type location_name order_group_id | "
      "orders(tax_id,store_type,location_name,display_order_id>order_id)S "
      "orders(tax_id,store_type,location_name,order_group_id>order_id)S",
      "recorded_operations tenant | tax_id store_type location_name operation_id | "
      "store_locations(tax_id,store_type,location_name)S",
      "role_navigation_visibility tenant | tax_id store_type role page_code |",
      "schema_version none | id |",
      "store_locations tenant | tax_id store_type location_name |",
      "store_settings tenant | tax_id store_type location_name key |",
      "terminal_cash_registers tenant | tax_id store_type location_name terminal_id effective_at | "
      "cash_registers(tax_id,store_type,location_name,cash_register_id)S",
      "terminal_settings tenant | tax_id store_type location_name terminal_id key | "
      "terminals(tax_id,store_type,location_name,terminal_id)S",
      "terminals tenant | tax_id store_type location_name terminal_id | "
      "store_locations(tax_id,store_type,location_name)S",
      "ticket_departures tenant | tax_id store_type location_name open_order_id | "
      "store_locations(tax_id,store_type,location_name)S",
      "worker_credentials parent workers | worker_id | workers(worker_id)C",
      "workers tenant | worker_id |",
  };
  // Has to stop the test on a mismatch, because the loop reads expected with the same index as
  // tables().
  ASSERT_EQ(tables().size(), std::size(expected));
  for (size_t i = 0; i < tables().size(); ++i) EXPECT_EQ(render(tables()[i]), expected[i]);
}

// Lists the matching columns as table.column, by table name and then in column order, with a space
// after each one. The expected texts therefore end in a space, and a kind that no column has gives
// an empty string.
std::string columns_of_kind(ColumnKind kind) {
  std::string out;
  for (const TableDef& t : tables()) {
    for (const ColumnDef& c : t.columns) {
      if (c.kind == kind) out += std::string(t.name) + "." + std::string(c.name) + " ";
    }
  }
  return out;
}

// The full lists are compared, so a column that gains or loses one of these kinds fails the test,
// and so does one that changes places with another listed column.
TEST(SchemaRegistry, ColumnKinds) {
  EXPECT_EQ(columns_of_kind(ColumnKind::Json), "held_orders.draft recorded_operations.response ");
  // In order_tax_breakdown the rate is decimal, while taxable_base and tax_amount are integers, as
  // checked further down.
  EXPECT_EQ(columns_of_kind(ColumnKind::Decimal),
            "items.tax_rate open_order_items.quantity open_order_items.tax_rate "
            "open_order_items.line_discount_percentage order_items.quantity order_items.tax_rate "
            "order_items.line_discount_percentage order_tax_breakdown.tax_rate orders.discount_percentage ");
  // Counts kept beside the amounts, such as cash_sessions.card_count, are not money and must stay
  // out of this list.
  EXPECT_EQ(columns_of_kind(ColumnKind::Money),
            "attribute_options.price_delta cash_movements.amount cash_sessions.opening_amount "
            "cash_sessions.counted_amount cash_sessions.expected_amount cash_sessions.cash_sales_amount "
            "cash_sessions.pay_in_amount cash_sessions.pay_out_amount cash_sessions.card_amount "
            "cash_sessions.adjustment_amount cash_sessions.cancellation_amount cash_sessions.refund_amount "
            "clients.balance clients.total_spent open_order_items.price order_items.price "
            "order_items.line_subtotal order_items.line_tax_amount order_items.line_total_amount "
            "order_items.line_discount_amount order_payments.amount orders.subtotal orders.tax_amount "
            "orders.percent_discount_amount orders.fixed_discount_amount orders.gift_card_amount_used "
            "orders.client_amount_used orders.discount_amount orders.total_amount orders.client_amount_returned "
            "orders.line_discount_amount price_list_prices.price query_order_documents.total_amount "
            "query_order_documents.cash_total query_order_documents.card_total query_order_documents.grand_total "
            "query_order_groups.total_amount query_order_groups.cash_amount query_order_groups.card_amount "
            "query_order_groups.amount_due query_order_groups.gift_card_amount_used ");
  // Cents without the money annotation stay plain integers.
  for (auto [table, column] : {std::pair{"items", "price"}, {"gift_cards", "amount"},
                               {"order_tax_breakdown", "taxable_base"}, {"order_tax_breakdown", "tax_amount"}}) {
    const TableDef* t = find_table(table);
    ASSERT_NE(t, nullptr);
    // column_index gives -1 for an unknown name, which is no valid index, so the columns named
    // above must exist. The same column name can have two kinds: items.price is a plain integer,
    // while price_list_prices.price is Money.
    EXPECT_EQ(t->columns[column_index(*t, column)].kind, ColumnKind::Integer) << table << "." << column;
  }
  const TableDef& items = *find_table("items");
  const ColumnDef& sort = items.columns[column_index(items, "sort_export_code_name")];
  EXPECT_TRUE(sort.generated);
  // Virtual: SQLite computes the value when it is read and stores nothing in the row, and an
  // INSERT may not supply one.
  EXPECT_EQ(sort.hidden, 2);
  // Category ids are text such as 'c0ffee00c0ffee00c0ffee00c0ffee00', so the reference to them
  // must not be converted as an integer.
  EXPECT_EQ(items.columns[column_index(items, "category_id")].kind, ColumnKind::Text);
  // Found by position, as the ninth column of terminals, so a column inserted before it shifts the
  // index.
  EXPECT_EQ(find_table("terminals")->columns[8].kind, ColumnKind::Boolean);
}

}  // namespace
}  // namespace velmora::schema
