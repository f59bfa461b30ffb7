// Request bodies of the sales, setup and authentication actions read through
// their own records: what each refuses, and with which text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/routes/client_log_route.hpp"
#include "app/routes/aeat_identity_route.hpp"
#include "base/json_codec.hpp"
#include "cash/cash_records.hpp"
#include "catalog/catalog_records.hpp"
#include "catalog/item_import_records.hpp"
#include "clients/client_import_records.hpp"
#include "clients/clients_records.hpp"
#include "fiscal/fiscal_certificate_import.hpp"
#include "gift_cards/gift_cards_records.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/navigation_visibility.hpp"
#include "printing/printer_body.hpp"
#include "settings/scope_settings_records.hpp"
#include "settings/terminal_settings_records.hpp"
#include "open_orders/held_orders_records.hpp"
#include "open_orders/open_orders_records.hpp"
#include "open_orders/settlement_records.hpp"
#include "open_orders/ticket_print_records.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/order_detail_records.hpp"
#include "orders/model/orders_query.hpp"
#include "orders/model/revision_client_records.hpp"
#include "orders/model/revision_records.hpp"
#include "orders/reads/fiscal_standing.hpp"
#include "orders/receipts/receipt_records.hpp"
#include "settings/settings_records.hpp"
#include "workers/workers_records.hpp"

namespace velmora {
namespace {

// The decode error without its position; empty when the body reads.
template <class T>
std::string decode_message(std::string_view body) {
  // Decodes the whole text as one JSON value. T has to be named by the caller, since the body
  // itself carries no hint of its record. Nothing may follow the value: an invoice PDF body with a
  // second object after it gives "trailing characters", although the first object has both its
  // keys. An empty text is a failure as well, not an empty record: the terminal list input, which
  // also reads the array [null,true], answers "" with "EOF while parsing a value".
  auto r = json::decode_text<T>(body);
  // The decoded record is dropped here, so an accepted row proves that the body has the right
  // shape and says nothing about the values that came out of it. That matters when reading the
  // tables: a held order line with the price "abc" reads, and so does a store region of "XX",
  // because both are strings where strings are wanted. The empty result works as a success mark
  // because each refusal listed in the tables has a text of its own.
  if (r.ok()) return "";
  // The error is taken only after ok() has returned false. The reference stays usable up to the
  // return: if error() hands out a reference into r, r lives until the function ends, and if it
  // hands out a value, binding it to a const reference keeps that value alive. The caller never
  // depends on either, because substr below builds a new string. Returning a view of e instead
  // would leave the caller with text that is gone.
  const std::string& e = r.error();
  return e.substr(0, e.rfind(" at line "));
}

// One row of a test table. It is a plain aggregate filled by position from braces, so the order of
// its members is part of how each row is written: decoder, then body, then expected text. Body and
// error are both strings, so swapping those two members would still compile and would compare the
// wrong things. A row that leaves out its last part also compiles, and its error is then an empty
// string, which means that the body is expected to be accepted.
struct BodyCase {
  // A plain function pointer is enough to put many record types in one table. T appears only
  // inside decode_message, not in its parameter or result, so decode_message<PaymentInput> and
  // decode_message<OrdersQuery> are different functions of the same type. Naming one in a row
  // instantiates it, so a record can be listed only if json::decode_text compiles for it. If
  // decode_message gains a parameter or changes its result, this type has to change with it.
  std::string (*decode)(std::string_view);
  // The body is kept as text and not as a parsed value because several rows depend on details that
  // parsing would lose or refuse: a key given twice, 1.0 where 1 is wanted, text after the closing
  // brace, or the cut-off word nul, which gives "expected ident". It is an owning string, so a row
  // can hold a plain literal as well as a body joined at run time, such as init + "}". Most
  // literals are raw ones, so that the JSON quotes need no escaping.
  std::string body;
  // Compared character for character, so names, order and wording all count. The list of names
  // changes form with its length: one name stands alone, two are joined by "or", three or more
  // follow "expected one of", and a record without fields says "there are no fields". Adding a
  // third field to a two-field record therefore changes more than one word. The struct name in a
  // message can differ from the C++ type: OpenOrdersSettleInput reports "struct
  // TicketSettleInput", and several records report just "struct Input".
  std::string error;  // empty when the body reads
};

// Takes a whole table and checks its rows one after another. The tests pass a braced list, which
// becomes a temporary vector that lives until this call returns, so the references and the views
// taken from its strings stay valid throughout. Rows share no state here: each one starts a new
// decode of its own body, so they can be added, moved or removed without affecting their
// neighbours. An empty table would pass without checking anything.
void run(const std::vector<BodyCase>& cases) {
  // EXPECT_EQ records a mismatch and lets the loop go on, so one run shows all the rows that
  // differ; ASSERT_EQ would leave at the first. The body is added to the message because each
  // failure is reported at this same source line, which cannot tell the rows apart. Different
  // records can share a body, for example "[]" or "{}", so the expected and actual texts are also
  // needed to find the row. Both sides are std::string, so contents are compared and not
  // addresses.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.body), c.error) << c.body;
}

using namespace open_orders;
using namespace orders;

// Covers the two ways a record can be written, as an object by key or as an array by position, and
// the forms of a choice. A plain choice reads as a bare word or as an object with a null value, as
// in "current" and {"all":null}. A tagged one reads as an object with "kind" or as an array with
// the tag first, as in ["cart","o"]. Strictness about extra keys differs by variant: print content
// of kind "ticket" accepts an extra "x", while "drop_off" refuses it.
TEST(RequestBodyDecoding, SalesBodies) {
  // The number in "invalid length" is the first position that cannot be left out, counted from 0,
  // and not the number of elements given. For a checkout line, [null,null] fills positions 0 and
  // 1; position 2, the name, may be missing, so the failure is at position 3 and the text says 3.
  // Nine elements give 10 for the same reason: position 9 may be missing and 10 may not. Arrays
  // are also stricter than objects: the ticket list accepts an object with just "status", but
  // refuses ten nulls for its eleven positions.
  run({
      // checkout lines and payments
      {&decode_message<CheckoutItemInput>, R"({"price":"1","quantity":"1"})", ""},
      {&decode_message<CheckoutItemInput>, R"({"name":null,"price":"1","quantity":"1"})",
       "invalid type: null, expected a string"},
      {&decode_message<CheckoutItemInput>, "[null,null]",
       "invalid length 3, expected struct CheckoutItemInput with 11 elements"},
      {&decode_message<CheckoutItemInput>, R"([null,null,"n","1","1",null,null,null,null])",
       "invalid length 10, expected struct CheckoutItemInput with 11 elements"},
      {&decode_message<CheckoutItemInput>, R"([null,null,"n","1","1",null,null,null,null," "])",
       "invalid length 10, expected struct CheckoutItemInput with 11 elements"},
      {&decode_message<CheckoutItemInput>, R"([null,null,"n","1","1",null,null,null,null,"gift_card","G1"])", ""},
      {&decode_message<CheckoutItemInput>, R"({"open_order_item_id":"1","price":"1","quantity":"1"})",
       "invalid type: string \"1\", expected i64"},
      {&decode_message<PaymentInput>, R"({"payment_method":"CASH","amount":"1"})",
       "unknown variant `CASH`, expected `cash` or `card`"},
      {&decode_message<PaymentInput>, R"({"payment_method":"card","amount":"1","transaction":{"provider":"redsys_tpvpc"}})",
       "missing field `reference`"},
      {&decode_message<PaymentInput>, R"({"payment_method":"card","amount":"1","transaction":{"provider":"x","reference":"r"}})",
       "unknown variant `x`, expected `redsys_tpvpc`"},
      {&decode_message<PaymentInput>, R"({"payment_method":"card","amount":"1","transaction":{"reference":"r","x":1}})",
       "unknown field `x`, expected `provider` or `reference`"},
      {&decode_message<ReturnedDeductions>, R"({"gift_card":true})", "missing field `balance`"},
      {&decode_message<ReturnedDeductions>, R"({"gift_card":0,"balance":true})",
       "invalid type: integer `0`, expected a boolean"},
      {&decode_message<CheckoutSelectedAttributeInput>, R"({"price_delta":1})",
       "invalid type: integer `1`, expected a string"},
      // settlement
      {&decode_message<OpenOrdersSettleInput>, "{}", "missing field `tickets`"},
      {&decode_message<OpenOrdersSettleInput>, R"({"tickets":[],"items":[],"payments":[]})",
       "missing field `invoice_type`"},
      {&decode_message<OpenOrdersSettleInput>, R"({"tickets":[],"items":[],"payments":[],"invoice_type":"Full"})",
       "unknown variant `Full`, expected one of `simplified`, `full`, `refund`, `adjustment`"},
      {&decode_message<OpenOrdersSettleInput>, "[]",
       "invalid length 0, expected struct TicketSettleInput with 8 elements"},
      {&decode_message<OpenOrdersSettlePreviewInput>, R"({"payments":[]})",
       "unknown field `payments`, expected one of `tickets`, `items`, `client_id`, `discount_percentage`"},
      {&decode_message<OpenOrdersSettlePreviewInput>, R"({"tickets":[],"items":[],"client_id":"1"})",
       "invalid type: string \"1\", expected i64"},
      {&decode_message<TicketSettleTicketInput>, R"({"open_order_id":"a","revision":1,"items":[]})",
       "invalid type: integer `1`, expected a string"},
      {&decode_message<TicketSettleItemInput>, R"({"open_order_item_id":1,"quantity":"1","quantity":"1"})",
       "duplicate field `quantity`"},
      {&decode_message<TicketSettleItemInput>, R"({"x":1})",
       "unknown field `x`, expected `open_order_item_id` or `quantity`"},
      {&decode_message<TicketDropOffPaymentInput>, R"({"items":[],"payments":[],"client_id":1})",
       "unknown field `client_id`, expected one of `items`, `discount_percentage`, `payments`, `invoice_type`, "
       "`notes`, `confirmed_remainder_gift_card_amount`"},
      {&decode_message<TicketDropOffPaymentInput>, "[]",
       "invalid length 0, expected struct TicketDropOffPaymentInput with 6 elements"},
      // held orders
      {&decode_message<HeldOrdersCreateInput>, R"({"held_order_id":"h","items":[],"photos":[]})", ""},
      {&decode_message<HeldOrdersCreateInput>, R"({"held_order_id":"h","items":[]})", "missing field `photos`"},
      {&decode_message<HeldOrdersCreateInput>, R"(["h",null,null,null,null,null,[]])",
       "invalid length 7, expected struct HeldOrderCreateBody with 8 elements"},
      {&decode_message<HeldOrderItemInput>, R"({"name":"n","price":"1","quantity":"1"})",
       "missing field `price_edited`"},
      {&decode_message<HeldOrderItemInput>, R"({"name":"n","price":"1","quantity":"1","price_edited":null})",
       "invalid type: null, expected a boolean"},
      {&decode_message<HeldOrderItemInput>, R"({"name":"n","price":1,"quantity":"1","price_edited":false})",
       "invalid type: integer `1`, expected a string"},
      {&decode_message<HeldOrderItemInput>,
       R"({"name":"n","price":"abc","quantity":"1","price_edited":false,"selected_attributes":null})", ""},
      {&decode_message<HeldOrdersDeleteInput>, "[]",
       "invalid length 0, expected struct HeldOrderDeleteBody with 1 element"},
      {&decode_message<HeldOrdersDeleteInput>, R"([["a","b"]])", ""},
      {&decode_message<HeldOrdersDeleteInput>, R"({"held_order_ids":[],"x":1})",
       "unknown field `x`, expected `held_order_ids`"},
      {&decode_message<HeldOrdersDeleteInput>, R"({"held_order_ids":[1]})",
       "invalid type: integer `1`, expected a string"},
      // ticket create and update
      {&decode_message<OpenOrdersCreateInput>, R"({"open_order_id":"o","items":[]})", ""},
      {&decode_message<OpenOrdersCreateInput>, R"({"open_order_id":"o","items":[],"photos":null})",
       "invalid type: null, expected a sequence"},
      {&decode_message<OpenOrdersCreateInput>, R"(["o",null,null,null,null,null,[],null])", ""},
      {&decode_message<OpenOrdersCreateInput>, R"(["o",null,null,null,null,null,[]])",
       "invalid length 7, expected struct TicketCreateInput with 9 elements"},
      {&decode_message<OpenOrdersCreateInput>, R"({"open_order_id":"o","items":[],"Notes":null})",
       "unknown field `Notes`, expected one of `open_order_id`, `client_id`, `delivery_date`, `notes`, "
       "`is_home_delivery`, `delivery_address`, `items`, `payment`, `photos`"},
      {&decode_message<OpenOrdersCreateInput>, R"({"open_order_id":"o","items":[],"payment":null,"payment":null})",
       "duplicate field `payment`"},
      {&decode_message<OpenOrdersUpdateInput>, R"(["o","r"])",
       "invalid length 5, expected struct TicketUpdateInput with 8 elements"},
      {&decode_message<OpenOrdersUpdateInput>, R"({"open_order_id":"o","revision":1})",
       "invalid type: integer `1`, expected a string"},
      {&decode_message<OpenOrdersUpdateInput>, R"({"open_order_id":"o","revision":"1","notes":null,"notes":"x"})",
       "duplicate field `notes`"},
      {&decode_message<OpenOrdersUpdateInput>, R"({"open_order_id":"o","revision":"1","client_id":nul})",
       "expected ident"},
      {&decode_message<OpenOrdersSetDeliveryAddressInput>, R"({"open_order_id":"o"})", ""},
      {&decode_message<OpenOrdersPhotoInput>, R"({"item_index":-1,"garment_photo_id":"p"})",
       "invalid value: integer `-1`, expected usize"},
      {&decode_message<OpenOrdersPhotoInput>, R"({"item_index":1.0,"garment_photo_id":"p"})",
       "invalid type: floating point `1.0`, expected usize"},
      {&decode_message<OpenOrdersPhotoInput>, R"({"item_index":18446744073709551615,"garment_photo_id":"p"})", ""},
      // refunds, adjustments and previews
      {&decode_message<OrderRefundBody>, R"([1,1,[],"0","0"])",
       "invalid length 6, expected struct OrderRefundBody with 7 elements"},
      {&decode_message<OrderRefundBody>, R"([1,1,[],"0","0",[false,false],null])", ""},
      {&decode_message<OrderRefundBody>, R"({"order_id":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {&decode_message<OrderRefundPreviewBody>, R"([1])",
       "invalid length 1, expected struct OrderRefundPreviewBody with 3 elements"},
      {&decode_message<OrderRefundPreviewBody>, R"([1,[]])", ""},
      {&decode_message<OrderRefundItemInput>, R"([1])",
       "invalid length 1, expected struct OrderRefundItemInput with 2 elements"},
      {&decode_message<OrderRefundItemInput>, R"([1,"1"])", ""},
      {&decode_message<OrderRevisionItemInput>, R"([null,null,"n","1","1",null,null,null])",
       "invalid length 8, expected struct OrderRevisionItemInput with 9 elements"},
      {&decode_message<OrderRevisionItemInput>, R"([null,null,"n","1","1",null,null,null,null])", ""},
      {&decode_message<OrderPreviewBody>, R"([1,[],null,null])", ""},
      {&decode_message<OrderPreviewBody>, R"([1,[],null])",
       "invalid length 3, expected struct OrderPreviewBody with 5 elements"},
      // order list
      {&decode_message<OrdersQuery>, R"({"location_scope":"current"})", ""},
      {&decode_message<OrdersQuery>, "{}", "missing field `location_scope`"},
      {&decode_message<OrdersQuery>, R"({"location_scope":null})", "expected value"},
      {&decode_message<OrdersQuery>, R"({"location_scope":{"all":null}})", ""},
      {&decode_message<OrdersQuery>, R"({"location_scope":"all","page":2.0})",
       "invalid type: floating point `2.0`, expected i64"},
      {&decode_message<OrdersQuery>, R"({"location_scope":"all","view":"Orders"})",
       "unknown variant `Orders`, expected `orders` or `documents`"},
      {&decode_message<OrdersQuery>, R"({"location_scope":"all","keyword":null,"keyword":"x"})",
       "duplicate field `keyword`"},
      {&decode_message<OrdersQuery>,
       R"([null,null,null,null,null,null,null,null,null,null,null,null,null,"current",null,null,null,null,null])", ""},
      {&decode_message<OrdersQuery>,
       R"([null,null,null,null,null,null,null,null,null,null,null,null,null,"current",null,null,null,null])",
       "invalid length 18, expected struct OrdersQuery with 19 elements"},
      // collection, conversion, client change, cancellation, fiscal retry
      {&decode_message<OrderCollectBody>, R"({"order_id":1,"payments":[]})", "missing field `group_revision`"},
      {&decode_message<OrderCollectBody>, R"({"payments":null})", "invalid type: null, expected a sequence"},
      {&decode_message<OrderConvertInvoiceBody>, R"([1,2])",
       "invalid length 2, expected struct OrderConvertInvoiceBody with 3 elements"},
      {&decode_message<OrderConvertInvoiceBody>, R"([1,2,null])", ""},
      {&decode_message<OrderUpdateClientBody>, R"({"order_id":1,"client":null})",
       "invalid type: null, expected struct ClientsUpdateInput"},
      {&decode_message<OrderUpdateClientBody>, R"({"order_id":1,"client":{}})", "missing field `client_id`"},
      {&decode_message<OrderCancelBody>, R"({"order_id":1,"group_revision":1,"card_transaction":null,"card_transaction":null})",
       "duplicate field `card_transaction`"},
      {&decode_message<OrderFiscalRetryBody>, "{}", "missing field `order_id`"},
      {&decode_message<OrderFiscalRetryBody>, R"({"order_id":1,"x":1})", "unknown field `x`, expected `order_id`"},
      {&decode_message<OrderFiscalRetryBody>, "[]",
       "invalid length 0, expected struct OrderFiscalRetryBody with 1 element"},
      // printing
      {&decode_message<OrderReceiptPrintBody>, R"({"order_id":1,"location_name":"l"})",
       "missing field `target_terminal_id`"},
      {&decode_message<OrderInvoicePrintBody>, R"({"first_payment_sequence":1})",
       "unknown field `first_payment_sequence`, expected one of `order_id`, `location_name`, `target_terminal_id`, "
       "`card_slips`"},
      {&decode_message<OrderReceiptPrintBody>, R"({"order_id":1,"location_name":"l","target_terminal_id":"t","card_slips":{}})",
       "invalid type: map, expected a sequence"},
      {&decode_message<OrderPaymentReceiptPrintBody>, R"({"order_id":1,"location_name":"l","target_terminal_id":"t"})",
       "missing field `first_payment_sequence`"},
      {&decode_message<OrderInvoicePdfBody>, R"({"order_id":1,"location_name":""} {})", "trailing characters"},
      // ticket list and small operations
      {&decode_message<OpenOrdersListInput>, "[null,null,null,null,null,null,null,null,null,null]",
       "invalid length 10, expected struct TicketListInput with 11 elements"},
      {&decode_message<OpenOrdersListInput>, R"({"status":{"ready":null}})", ""},
      {&decode_message<OpenOrdersListInput>, R"({"status":"Ready"})",
       "unknown variant `Ready`, expected `received` or `ready`"},
      {&decode_message<OpenOrdersListInput>, R"({"client_id":"12"})", "invalid type: string \"12\", expected i64"},
      {&decode_message<OpenOrdersListInput>, R"({"page":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {&decode_message<OpenOrdersSetStatusInput>, R"([[],"ready"])", ""},
      {&decode_message<OpenOrdersSetStatusInput>, R"([[]])", "invalid length 1, expected struct Input with 3 elements"},
      {&decode_message<OpenOrdersSetStatusInput>, R"({"open_order_ids":[],"status":"ready","Rack":null})",
       "unknown field `Rack`, expected one of `open_order_ids`, `status`, `rack`"},
      {&decode_message<OpenOrdersSetStatusInput>, R"({"open_order_ids":[],"status":"ready","rack":5})",
       "invalid type: integer `5`, expected a string"},
      {&decode_message<OpenOrdersDeliveryDateCountsInput>, R"({"x":1})", "unknown field `x`, there are no fields"},
      {&decode_message<OpenOrdersDeliveryDateCountsInput>, "[1]", "trailing characters"},
      {&decode_message<OpenOrdersDeliveryDateCountsInput>, "null", "invalid type: null, expected struct Input"},
      {&decode_message<OpenOrdersReadInput>, R"({"ticket_number":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {&decode_message<OpenOrdersReadInput>, R"({"ticket_number":1,"ticket_number":2})",
       "duplicate field `ticket_number`"},
      {&decode_message<OpenOrdersReadInput>, R"({"ticket_number":1,"x":2})",
       "unknown field `x`, expected `ticket_number`"},
      {&decode_message<HeldOrdersTakeInput>, R"({"held_order_id":"h","action":"take"})",
       "unknown variant `take`, expected `replace`"},
      {&decode_message<HeldOrdersTakeInput>, R"({"held_order_id":"h","action":"replace","target":{}})",
       "missing field `kind`"},
      {&decode_message<HeldOrdersTakeInput>, R"({"held_order_id":"h","action":"replace","target":{"kind":"x"}})",
       "unknown variant `x`, expected `cart`"},
      {&decode_message<HeldOrdersTakeInput>,
       R"({"held_order_id":"h","action":"replace","target":{"kind":"cart","open_order_id":"o","y":1}})",
       "unknown field `y`, expected `open_order_id`"},
      {&decode_message<HeldOrdersTakeInput>, R"({"held_order_id":"h","action":"replace","target":{"kind":"cart"}})",
       "missing field `open_order_id`"},
      {&decode_message<HeldOrdersTakeInput>, R"({"held_order_id":"h","action":"replace","target":["cart","o"]})", ""},
      {&decode_message<HeldOrdersTakeInput>, R"({"held_order_id":"h","action":"replace","target":1})",
       "invalid type: integer `1`, expected internally tagged enum HeldOrderReplaceTarget"},
      {&decode_message<OpenOrdersPrintInput>, R"({"open_order_id":"o","content":{"kind":"label","number":3}})", ""},
      {&decode_message<OpenOrdersPrintInput>, R"({"open_order_id":"o","content":{"kind":"label","number":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {&decode_message<OpenOrdersPrintInput>, R"({"open_order_id":"o","content":{"kind":"ticket","x":1}})", ""},
      {&decode_message<OpenOrdersPrintInput>, R"({"open_order_id":"o","content":{"kind":"tag"}})",
       "unknown variant `tag`, expected one of `ticket`, `labels`, `label`, `drop_off`"},
      {&decode_message<OpenOrdersPrintInput>, R"({"open_order_id":"o","content":{"kind":"drop_off","x":1}})",
       "unknown field `x`, expected `should_print`"},
      {&decode_message<OpenOrdersPrintInput>, R"({"open_order_id":"o","content":["label",2]})", ""},
      {&decode_message<OrdersDetailInput>, R"({"order_id":1})", "missing field `location_name`"},
  });
}

// Shows where decoding stops and checks of meaning would have to begin. The setup body reads with
// an empty tax_id, a shop_name of blanks and two passwords that differ, "p" and "q". Null is
// judged by field: creating a location accepts is_active as null, while updating one refuses it,
// although the key may be missing from other bodies. A record without fields refuses any key by
// name, and an array with one element fails with "trailing characters", since there is no position
// to take it.
TEST(RequestBodyDecoding, SetupAndAuthenticationBodies) {
  using namespace settings;
  using namespace workers;
  // The start of a setup body, left open on purpose: there is no closing brace and no comma at the
  // end, so a row adds either "}" or a comma, more keys and the brace. It holds fifteen of the
  // sixteen keys, all but invitation_code, which may be absent. Rows built on it can therefore
  // fail only through what they append. A new required key must be added here too, or the rows
  // meant to be accepted will report it missing. The adjacent literals are joined with nothing
  // between them, so each comma has to be written inside one.
  const std::string init = R"({"tax_id":"","store_type":"x","location_name":"l","terminal_name":"t",)"
                           R"("device_uuid":"d","shop_name":"  ","admin_account":"a","admin_password":"p",)"
                           R"("admin_password_confirm":"q","language":"es","store_region":"FR",)"
                           R"("invoice_issuer_name":"n","invoice_issuer_address":"a",)"
                           R"("invoice_issuer_postal_code":"1","invoice_issuer_city":"c")";
  // A refusal names the first problem met while reading, and absent keys are looked for only once
  // the object has ended. So {"language":"ES"} reports the unknown variant although store_type is
  // absent too, while {"tax_id":"t"} gets to the end and reports store_type, the next key in the
  // record's order. A key counts as seen even when its value was null, which is why a second
  // avatar_key after a null one is a duplicate. For a choice, null or true gives "expected value",
  // whereas null for a string gives "invalid type".
  run({
      {&decode_message<InitBody>, init + "}", ""},
      {&decode_message<InitBody>, init + R"(,"invitation_code":null})", ""},
      {&decode_message<InitBody>, init + R"(,"invitation_code":null,"invitation_code":"x"})",
       "duplicate field `invitation_code`"},
      {&decode_message<InitBody>, init + R"(,"invitation_code":123})", "invalid type: integer <redacted>, expected a string"},
      {&decode_message<InitBody>, init + R"(,"terminal_id":"t"})",
       "unknown field `terminal_id`, expected one of `tax_id`, `store_type`, `location_name`, `terminal_name`, "
       "`device_uuid`, `shop_name`, `admin_account`, `admin_password`, `admin_password_confirm`, `language`, "
       "`invitation_code`, `store_region`, `invoice_issuer_name`, `invoice_issuer_address`, "
       "`invoice_issuer_postal_code`, `invoice_issuer_city`"},
      {&decode_message<InitBody>, R"({"tax_id":null})", "invalid type: null, expected a string"},
      {&decode_message<InitBody>, R"({"tax_id":"t"})", "missing field `store_type`"},
      {&decode_message<InitBody>, R"({"language":"ES"})", "unknown variant `ES`, expected `cn` or `es`"},
      {&decode_message<InitBody>, R"({"language":true})", "expected value"},
      {&decode_message<InitBody>, R"(["t","laundry","l","term","d","s","a","p","p","es",null,"ES","n","a","1","c"])", ""},
      {&decode_message<InitBody>, R"(["t","laundry","l","term","d","s","a","p","p","es",null,"ES","n","a","1","c","x"])", "trailing characters"},
      {&decode_message<app::ClientLogBody>, R"({"event":"e","path":"p","detail":null})", ""},
      {&decode_message<app::ClientLogBody>, R"({"event":"e","path":"p","detail":{}})",
       "invalid type: map, expected a string"},
      {&decode_message<app::ClientLogBody>, R"(["e","p"])",
       "invalid length 2, expected struct ClientLogBody with 3 elements"},
      {&decode_message<TerminalActivateBody>, R"({"api_key":" ","device_uuid":"d","language":"cn"})", ""},
      {&decode_message<TerminalActivateBody>, R"({"device_uuid":"d","language":"cn"})", "missing field `api_key`"},
      {&decode_message<TerminalActivateBody>, R"({"api_key":"a","device_uuid":"d","language":"CN"})",
       "unknown variant `CN`, expected `cn` or `es`"},
      {&decode_message<TerminalActivateBody>, R"({"api_key":"a","device_uuid":"d","language":null})",
       "expected value"},
      {&decode_message<TerminalActivateBody>, R"(["a","d"])",
       "invalid length 2, expected struct TerminalActivateBody with 3 elements"},
      {&decode_message<TerminalsCreateInput>, R"({"location_name":"l"})", "missing field `terminal_name`"},
      {&decode_message<TerminalsCreateInput>, R"({"terminal_id":"t"})",
       "unknown field `terminal_id`, expected one of `terminal_name`, `location_name`, `is_active`, `device_uuid`"},
      {&decode_message<TerminalsUnbindInput>, R"({"terminal_id":"t"})", ""},
      {&decode_message<TerminalsDeleteInput>, R"({"terminal_id":"t"})", "missing field `location_name`"},
      {&decode_message<TerminalsListInput>, "[null,true]", ""},
      {&decode_message<TerminalsListInput>, "[null]", "invalid length 1, expected struct Input with 2 elements"},
      {&decode_message<TerminalsListInput>, "", "EOF while parsing a value"},
      {&decode_message<LocationsCreateInput>, R"({"location_name":"l","is_active":null})", ""},
      {&decode_message<LocationsUpdateInput>, R"({"location_name":"l","is_active":null})",
       "invalid type: null, expected a boolean"},
      {&decode_message<LocationsUpdateInput>, R"({"Location_name":"l"})",
       "unknown field `Location_name`, expected `location_name` or `is_active`"},
      {&decode_message<LocationsListInput>, R"({"active_only":null,"active_only":true})",
       "duplicate field `active_only`"},
      {&decode_message<AuthLogoutInput>, R"({"session_token":"s"})",
       "unknown field `session_token`, there are no fields"},
      {&decode_message<AuthSessionInput>, "[null]", "trailing characters"},
      {&decode_message<AuthLoginInput>, R"({"account":"a"})", "missing field `password`"},
      {&decode_message<AuthLoginInput>, R"({"account":"a","password":"p","terminal_id":"t"})",
       "unknown field `terminal_id`, expected `account` or `password`"},
      {&decode_message<AuthRecoveryVerifyInput>, R"(["a"])",
       "invalid length 1, expected struct Input with 2 elements"},
      {&decode_message<AuthRecoveryVerifyInput>, R"(["a","b","c"])", "trailing characters"},
      {&decode_message<WorkersCreateInput>, "{}", "missing field `account`"},
      {&decode_message<WorkersCreateInput>,
       R"({"account":"a","password":"p","full_name":"f","role":null,"is_active":true})", "expected value"},
      {&decode_message<WorkersCreateInput>,
       R"({"account":"a","password":"p","full_name":"f","role":"worker","is_active":true})",
       "unknown variant `worker`, expected one of `ADMIN`, `MANAGER`, `WORKER`"},
      {&decode_message<WorkersUpdateInput>, R"({"worker_id":1,"avatar_key":null,"avatar_key":"a"})",
       "duplicate field `avatar_key`"},
      {&decode_message<WorkersUpdateInput>, R"([1])", "invalid length 1, expected struct Input with 7 elements"},
      {&decode_message<WorkersUpdateInput>, R"([1,null,null,null,null,null,null])", ""},
      {&decode_message<WorkersListInput>, R"([null,null,null,null,null,null,null])",
       "invalid length 7, expected struct Input with 8 elements"},
      {&decode_message<WorkersListInput>, R"({"sort_by":"x"})",
       "unknown variant `x`, expected one of `worker_id`, `account`, `full_name`, `role`, `is_active`, "
       "`created_at`, `updated_at`"},
  });
}

// Bodies of the back-office actions (catalog, clients, imports, cash,
// printers and settings).
TEST(RequestBodyDecoding, BackOfficeBodies) {
  using namespace settings;
  using namespace catalog;
  using namespace clients;
  using namespace cash;
  using namespace gift_cards;
  using namespace printing;
  using namespace preferences;
  // Filler for the first 46 positions of the terminal settings record when it is written as an
  // array. The record has 47 fields, as the long list in its unknown-field message shows, and the
  // last is label_printer. Putting "[" before this text and {"type":"none"}] after it makes an
  // array of exactly 47 elements whose object lands on that last field. The row with one more null
  // makes 48 elements and is refused as trailing characters, so the two rows together fix the
  // record's length from both sides.
  std::string nulls46;
  // Each piece ends with its comma, so the finished text, 46 times five characters or 230 in all,
  // can be followed directly by the last element; used alone before a closing bracket it would not
  // be valid JSON. The count has to stay one below the number of fields in the terminal settings
  // record. If a field is added and 46 is kept, the 48-element row no longer has an element too
  // many, and the object in the other row lands one place before the last field.
  for (int i = 0; i < 46; ++i) nulls46 += "null,";
  // Positions in an array are taken strictly in order, so leaving one out shifts the rest. The
  // printer body starts with a null; without it, "n" fills position 0, "t" becomes the name, and
  // the connection object lands where the terminal's string belongs, hence "invalid type: map,
  // expected a string". Wrong kind and wrong range are told apart: port "9100" is an invalid type,
  // while 65536 is an invalid value, one above the u16 limit of 65535. Settings records may leave
  // out all positions, so "[]" reads, whereas creating a client needs all eight.
  run({
      // settings
      {&decode_message<TerminalSettingsBody>, "{}", ""},
      {&decode_message<TerminalSettingsBody>, "[]", ""},
      {&decode_message<TerminalSettingsBody>, R"(["5"])", ""},
      {&decode_message<TerminalSettingsBody>, R"({"home_columns":4})", "invalid type: integer `4`, expected a string"},
      {&decode_message<TerminalSettingsBody>, R"({"touch_keyboard_enabled":true})",
       "invalid type: boolean `true`, expected a string"},
      {&decode_message<TerminalSettingsBody>, R"({"ui_theme":null,"ui_theme":"x"})", "duplicate field `ui_theme`"},
      {&decode_message<TerminalSettingsBody>, R"({"cash_drawer_open_on_checkout_methods":["cash",1]})",
       "invalid type: integer `1`, expected a string"},
      {&decode_message<TerminalSettingsBody>, R"({"receipt_printer":{"type":"none"}})", ""},
      {&decode_message<TerminalSettingsBody>, R"({"receipt_printer":{"type":"printer"}})",
       "missing field `printer_id`"},
      {&decode_message<TerminalSettingsBody>, R"({"receipt_printer":{"type":"printer","printer_id":"p","printer_name":"n"}})",
       "unknown field `printer_name`, expected `printer_id`"},
      {&decode_message<TerminalSettingsBody>, "[" + nulls46 + R"({"type":"none"}])", ""},
      {&decode_message<TerminalSettingsBody>, "[" + nulls46 + R"({"type":"none"},null])", "trailing characters"},
      {&decode_message<StoreSettingsBody>, "[]", ""},
      {&decode_message<StoreSettingsBody>, R"(["a","b"])", ""},
      {&decode_message<StoreSettingsBody>, R"({"tax_rates":"10.00"})",
       "invalid type: string \"10.00\", expected a sequence"},
      {&decode_message<StoreSettingsBody>, R"({"order_barcode_print_enabled":true})",
       "invalid type: boolean `true`, expected a string"},
      {&decode_message<StoreSettingsBody>, R"({"long_uncollected_days":30})",
       "invalid type: integer `30`, expected a string"},
      {&decode_message<StoreSettingsBody>, R"({"store_region":"XX"})", ""},
      {&decode_message<GlobalSettingsBody>, R"({"fiscal_provider":"verifactu"})", ""},
      {&decode_message<SettingsEmptyInput>, "[1]", "trailing characters"},
      {&decode_message<fiscal::ImportFiscalCertificateBody>, R"({"source_path":"p","password":""})", ""},
      {&decode_message<fiscal::ImportFiscalCertificateBody>, R"({"source_path":"p"})", "missing field `password`"},
      {&decode_message<fiscal::ImportFiscalCertificateBody>, R"(["p"])",
       "invalid length 1, expected struct ImportFiscalCertificateBody with 2 elements"},
      // printers and navigation
      {&decode_message<PrinterBody>, R"([null,"n","t",{"printer_connection_type":"system","printer_name":"p"},)"
                                     R"({"paper_size":"80mm","is_cut_enabled":true}])", ""},
      {&decode_message<PrinterBody>, R"(["n","t",{"printer_connection_type":"system","printer_name":"p"},)"
                                     R"({"paper_size":"80mm","is_cut_enabled":true}])",
       "invalid type: map, expected a string"},
      {&decode_message<PrinterBody>, R"({"name":"n","execution_terminal_id":"t",)"
                                     R"("connection":{"printer_connection_type":"tcp","printer_connection_host":"h",)"
                                     R"("printer_connection_port":65536},"settings":{"paper_size":"A4","is_cut_enabled":true}})",
       "invalid value: integer `65536`, expected u16"},
      {&decode_message<PrinterBody>, R"({"name":"n","execution_terminal_id":"t",)"
                                     R"("connection":{"printer_connection_type":"system_dialog","x":1},)"
                                     R"("settings":{"paper_size":"A4","is_cut_enabled":true}})", ""},
      {&decode_message<PrinterBody>, R"({"name":"n","execution_terminal_id":"t",)"
                                     R"("connection":{"printer_connection_type":"system","printer_name":"p","x":1},)"
                                     R"("settings":{"paper_size":"A4","is_cut_enabled":true}})",
       "unknown field `x`, expected `printer_name`"},
      {&decode_message<PrinterSettings>, R"({"paper_size":"80mm","is_cut_enabled":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {&decode_message<UpdateNavigationVisibilityBody>, R"({"role":"manager","page_code":"home","visible":false})",
       "unknown variant `manager`, expected one of `ADMIN`, `MANAGER`, `WORKER`"},
      {&decode_message<UpdateNavigationVisibilityBody>, R"({"role":"MANAGER","page_code":""})",
       "missing field `visible`"},
      // items and categories
      {&decode_message<ItemCreateBody>, R"({"name":"n","price":"1","tax_rate":null})", ""},
      {&decode_message<ItemCreateBody>, R"({"name":"n","price":1})", "invalid type: integer `1`, expected a string"},
      {&decode_message<ItemCreateBody>, R"({"name":"n","price":"1","notes":"x"})",
       "unknown field `notes`, expected one of `name`, `price`, `tax_rate`, `category_id`, `short_code`, "
       "`attribute_group_ids`, `unit`, `icon`, `translations`"},
      {&decode_message<ItemUpdateBody>, R"({"item_id":1})", ""},
      {&decode_message<ItemUpdateBody>, R"({"item_id":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {&decode_message<ItemUpdateBody>, "[1,null,null,null,null,null,null,null,null,null]",
       "invalid length 10, expected struct ItemUpdateBody with 11 elements"},
      {&decode_message<ItemUpdateBody>, "[1,null,null,null,null,null,null,null,null,null,null]", ""},
      {&decode_message<ItemDeleteBody>, R"({"item_ids":null})", "invalid type: null, expected a sequence"},
      {&decode_message<ItemDeleteBody>, R"({"item_ids":[]})", ""},
      {&decode_message<CategorySaveBody>, R"({"name":"n"})", "missing field `display_order`"},
      {&decode_message<CategoryDeleteQuery>, R"({"category_id":1})", "invalid type: integer `1`, expected a string"},
      {&decode_message<CatalogTranslationPayload>, R"({"language":"ES","name":"n"})",
       "unknown variant `ES`, expected one of `es`, `cn`, `en`, `it`"},
      {&decode_message<ItemsListInput>, "null", "invalid type: null, expected struct Input"},
      {&decode_message<OrderEntryCatalogQuery>, R"({"a":1})", "unknown field `a`, there are no fields"},
      // imports
      {&decode_message<ItemImportPreviewBody>, R"({"import_session_id":"s","mapping":{"start_row":1}})",
       "missing field `column_bindings`"},
      {&decode_message<ImportMappingBody>, R"({"start_row":-1,"column_bindings":[]})",
       "invalid value: integer `-1`, expected usize"},
      {&decode_message<ImportColumnBindingBody>, R"({"field":"name","column_index":"1"})",
       "invalid type: string \"1\", expected usize"},
      {&decode_message<ItemImportPageQuery>, R"(["s"])",
       "invalid length 1, expected struct PageQuery with 4 elements"},
      {&decode_message<ItemImportPageQuery>, R"(["s",null,null,null])", ""},
      {&decode_message<ItemImportRowUpdate>, R"({"import_row_id":"r","price":12.5})",
       "invalid type: floating point `12.5`, expected a string"},
      {&decode_message<ItemImportRowUpdate>, R"(["r","c"])", ""},
      {&decode_message<ItemImportRowsBody>, R"({"import_session_id":"s","page":null,"page_size":1,"rows":[],"issue_repairs":[]})",
       "invalid type: null, expected i64"},
      {&decode_message<ItemImportRemoveRowBody>, R"({"import_session_id":"s","import_row_id":"r","page":1})",
       "missing field `page_size`"},
      {&decode_message<ItemImportFieldPolicy>, R"({"field":"name","overwrite_existing":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {&decode_message<ItemImportSessionQuery>, R"({"import_session_id":"s","x":1})",
       "unknown field `x`, expected `import_session_id`"},
      {&decode_message<ClientImportRowUpdateBody>, R"(["r"])", ""},
      {&decode_message<ClientImportRowUpdateBody>, R"(["r",null,"t"])", ""},
      {&decode_message<ClientImportRowUpdateBody>, "[]",
       "invalid length 0, expected struct ClientImportRowUpdateBody with 9 elements"},
      {&decode_message<ClientImportRowUpdateBody>, R"(["r",null,null,null,null,null,null,null,null,null])",
       "trailing characters"},
      {&decode_message<ClientImportRowUpdateBody>, R"({"import_row_id":"r","phone":1})",
       "invalid type: integer `1`, expected a string"},
      {&decode_message<ClientImportRemoveRowBody>, R"(["s","r",1,1,null])", ""},
      {&decode_message<ClientImportRemoveRowBody>, R"(["s","r",1,1])",
       "invalid length 4, expected struct ClientImportRemoveRowBody with 5 elements"},
      {&decode_message<ClientImportCommitStatusQuery>, R"({"import_session_id":"s","job_id":1})",
       "invalid type: integer `1`, expected a string"},
      {&decode_message<ClientImportPageQuery>, R"({"import_session_id":"s","sort":1})",
       "unknown field `sort`, expected one of `import_session_id`, `page`, `page_size`, `status`"},
      // clients
      {&decode_message<ClientsCreateInput>, "[null,null,null,null,null,null,null,null]", ""},
      {&decode_message<ClientsCreateInput>, "[null,null,null,null,null,null,null]",
       "invalid length 7, expected struct ClientsCreateInput with 8 elements"},
      {&decode_message<ClientsCreateInput>, R"({"client_id":1})",
       "unknown field `client_id`, expected one of `phone`, `client_tax_id`, `client_name`, `email`, `client_city`, "
       "`client_address`, `client_postal_code`, `description`"},
      {&decode_message<ClientsUpdateInput>, R"([1,null,"t"])", ""},
      {&decode_message<ClientsUpdateInput>, "[]",
       "invalid length 0, expected struct ClientsUpdateInput with 9 elements"},
      {&decode_message<ClientsUpdateInput>, R"({"client_id":1,"email":null,"email":null})",
       "duplicate field `email`"},
      {&decode_message<ClientsDeleteInput>, "{}", "missing field `client_id`"},
      {&decode_message<ClientsDeleteInput>, "[1]", ""},
      {&decode_message<ClientsLookupInput>, R"({"client_id":null})", ""},
      {&decode_message<ClientsLookupInput>, R"([null,"p"])",
       "invalid length 2, expected struct Input with 3 elements"},
      {&decode_message<ClientsListInput>, R"({"sort_order":"ASC"})",
       "unknown variant `ASC`, expected `asc` or `desc`"},
      {&decode_message<ClientsTopUpInput>, R"({"client_id":1,"amount":"1.00"})",
       "missing field `balance_amount`"},
      {&decode_message<ClientsSuggestInput>, R"({"field":"email","prefix":"a"})",
       "unknown variant `email`, expected one of `phone`, `client_tax_id`, `client_name`"},
      {&decode_message<app::ClientAeatIdentityBody>, R"(["t","n"])", ""},
      {&decode_message<app::ClientAeatIdentityBody>, R"({"client_tax_id":"t"})", "missing field `client_name`"},
      // price lists and attribute groups
      {&decode_message<PriceListBody>, R"(["n"])", "invalid type: string \"n\", expected i64"},
      {&decode_message<PriceListBody>, "[null]", "invalid length 1, expected struct PriceListBody with 2 elements"},
      {&decode_message<PriceListBody>, R"([null,"n"])", ""},
      {&decode_message<PriceListCell>, R"({"item_id":1,"price":12.5})",
       "invalid type: floating point `12.5`, expected a string"},
      {&decode_message<PriceListCell>, R"({"item_id":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {&decode_message<PriceListsSetCurrentInput>, "{}", ""},
      {&decode_message<AttributeGroupBody>,
       R"({"group_name":"g","is_required":false,"selection_mode":"any","group_order":1,"options":[]})", ""},
      {&decode_message<AttributeOptionInput>, R"({"option_value":"v","price_delta":"1","display_order":1})",
       "missing field `is_default`"},
      // cash
      {&decode_message<CashSessionsOpenInput>, R"({"opening_amount":150})",
       "invalid type: integer `150`, expected a string"},
      {&decode_message<CashSessionsCloseInput>, R"({"cash_session_id":1})", "missing field `counted_amount`"},
      {&decode_message<CashSessionsCloseInput>, R"(["1.00",1])", "invalid type: string \"1.00\", expected i64"},
      {&decode_message<CashSessionsDetailInput>, R"({"cash_session_id":1,"cash_session_id":1})",
       "duplicate field `cash_session_id`"},
      {&decode_message<CashSessionsDetailInput>, R"({"cash_session_id":1,"cash_register_id":1})",
       "unknown field `cash_register_id`, expected `cash_session_id`"},
      {&decode_message<CashRegistersAssignInput>, R"({"terminal_id":1,"cash_register_id":1})",
       "invalid type: integer `1`, expected a string"},
      {&decode_message<CashShiftSheetInput>, R"({"cash_session_id":1,"language":"en"})",
       "unknown variant `en`, expected `cn` or `es`"},
      {&decode_message<CashShiftSheetInput>, R"({"cash_session_id":1})", "missing field `language`"},
      {&decode_message<CashRegistersListInput>, "null", "invalid type: null, expected struct Input"},
      // further refusals and acceptances
      {&decode_message<TerminalSettingsBody>, R"({"receipt_printer":null})", ""},
      {&decode_message<TerminalSettingsBody>, R"({"receipt_printer_id":"p"})",
       "unknown field `receipt_printer_id`, expected one of `home_columns`, `home_workbench_size`, `ui_text_size`, "
       "`ui_font_family`, `ui_theme`, `button_base_height`, `home_shortcut_map`, `touch_keyboard_enabled`, "
       "`modal_action_size`, `modal_keypad_size`, `touch_button_sound_enabled`, `toast_sound_enabled`, "
       "`customer_display_enabled`, `customer_display_output`, `customer_display_language`, "
       "`customer_display_usb_port`, `customer_display_baud_rate`, `customer_display_columns`, "
       "`customer_display_rows`, `customer_display_command_mode`, `customer_display_idle_text`, `language`, "
       "`card_terminal`, `card_terminal_charge_enabled`, `card_terminal_refund_enabled`, "
       "`redsys_tpvpc_merchant_code`, `redsys_tpvpc_terminal`, `redsys_tpvpc_port`, "
       "`redsys_tpvpc_protocol_version`, `receipt_auto_print`, `invoice_auto_print`, "
       "`cash_drawer_shortcut_enabled`, `cash_drawer_open_on_checkout_methods`, `default_print_terminal`, "
       "`invoice_print_terminal`, `printer_cut_after_print_enabled`, `ticket_store_copy_enabled`, "
       "`cash_drawer_template`, `paper_size`, `receipt_print_mode`, `invoice_print_method`, `invoice_paper_size`, "
       "`header_text`, `footer_text`, `receipt_printer`, `invoice_printer`, `label_printer`"},
      {&decode_message<GlobalSettingsBody>, R"({"enabled_capabilities":[]})",
       "unknown field `enabled_capabilities`, expected one of `currency`, `fiscal_provider`, `fiscal_environment`, "
       "`fiscal_certificate_holder`, `fiscal_certificate_not_before`, `fiscal_certificate_not_after`, "
       "`fiscal_certificate_thumbprint_sha1`, `fiscal_certificate_file_name`, `fiscal_certificate_file_path`, "
       "`ticketbai_bizkaia_first_name`, `ticketbai_bizkaia_surname1`, `ticketbai_bizkaia_surname2`, "
       "`ticketbai_bizkaia_epigrafe`"},
      {&decode_message<PrinterBody>, R"({"name":"n","execution_terminal_id":"t",)"
                                     R"("connection":{"printer_connection_type":"tcp","printer_connection_host":"h",)"
                                     R"("printer_connection_port":"9100"},"settings":{"paper_size":"A4","is_cut_enabled":true}})",
       "invalid type: string \"9100\", expected u16"},
      {&decode_message<std::vector<CategorySaveBody>>, "{}", "invalid type: map, expected a sequence"},
      {&decode_message<std::vector<CategorySaveBody>>, "[]", ""},
      {&decode_message<GiftCardCreateBody>, R"({"amount":"1","quantity":1})", "missing field `expires_at`"},
      {&decode_message<GiftCardCreateBody>, R"({"amount":"1","expires_at":null,"quantity":2.0})",
       "invalid type: floating point `2.0`, expected i64"},
      {&decode_message<GiftCardCreateBody>, R"(["1",null,1])", ""},
      {&decode_message<GiftCardCreateBody>, R"(["1",null])",
       "invalid length 2, expected struct GiftCardCreateBody with 3 elements"},
      {&decode_message<GiftCardsSearchBody>, R"({"page":1,"page_size":1,"status":null,"sort_by":"amount"})",
       "missing field `sort_order`"},
      {&decode_message<GiftCardsSearchBody>, R"({"page":1,"page_size":1,"sort_by":"amount","sort_order":"ASC"})",
       "unknown variant `ASC`, expected `asc` or `desc`"},
      {&decode_message<GiftCardsExportBody>, R"({"page":1})",
       "unknown field `page`, expected one of `keyword`, `status`, `sort_by`, `sort_order`"},
      {&decode_message<GiftCardPrintBody>, R"({"card_number":"c","target_terminal_id":"t","show_amount":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {&decode_message<ItemImportStatusQuery>, R"({"import_session_id":"s"})", "missing field `job_id`"},
      {&decode_message<ClientImportFieldPolicyBody>, R"({"field":"name","overwrite_existing":true})",
       "unknown variant `name`, expected one of `phone`, `client_tax_id`, `client_name`, `email`, `client_city`, "
       "`client_address`, `client_postal_code`, `description`"},
      {&decode_message<ClientsListInput>, "[null,null,null,null]",
       "invalid length 4, expected struct Input with 5 elements"},
      {&decode_message<ClientsListInput>, R"({"sort_by":"name"})",
       "unknown variant `name`, expected one of `phone`, `client_name`, `balance`, `total_spent`, `total_orders`, "
       "`visit_count`, `last_visit_at`, `created_at`, `updated_at`"},
      {&decode_message<ClientsTopUpInput>, R"({"client_id":1,"amount":1,"balance_amount":"1"})",
       "invalid type: integer `1`, expected a string"},
  });
}

}  // namespace
}  // namespace velmora
