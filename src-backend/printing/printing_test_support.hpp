/*
 * Gives printing tests a small shop to work on and the helpers to act in it. The seed SQL fills
 * locations and terminals first, because the terminal settings are selected from the terminals
 * table: four terminals with 14 keys each make 56 rows. The context and session helpers use the
 * same tax id and store type as the seed, so they address those rows. set_terminal_setting builds
 * an UPDATE, so the seed has to run before it.
 */
#pragma once

// The printing feature's seed over the shared shop fixture: terminals of two
// locations with the print settings every terminal starts with, and helpers
// to name printers in settings and read device bytes back.

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "printing/print_hub.hpp"
#include "printing/printing_context.hpp"
#include "shop/caller.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::printing::testing {

// Centro: T1 "Caja 1", T2 "Caja 2", D "Caja D"; Norte: T3.
inline const char* kPrintingSeedSql = R"sql(
INSERT INTO store_locations (tax_id, store_type, location_name) VALUES
  ('B12345678', 'laundry', 'Centro'), ('B12345678', 'laundry', 'Norte');
INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key) VALUES
  ('B12345678', 'laundry', 'Centro', 'T1', 'Caja 1', 'K1'),
  ('B12345678', 'laundry', 'Centro', 'T2', 'Caja 2', 'K2'),
  ('B12345678', 'laundry', 'Centro', 'D', 'Caja D', 'KD'),
  ('B12345678', 'laundry', 'Norte', 'T3', 'Caja 3', 'K3');
INSERT INTO store_settings (tax_id, store_type, location_name, key, value)
SELECT 'B12345678', 'laundry', l.name, s.key, s.value FROM
  (SELECT 'Centro' AS name UNION ALL SELECT 'Norte') AS l,
  (SELECT 'shop_name' AS key, 'Lavanderia Sol' AS value
   UNION ALL SELECT 'gift_card_receipt_title', 'cheque_regalo'
   UNION ALL SELECT 'order_barcode_print_enabled', 'false'
   UNION ALL SELECT 'receipt_tax_breakdown_print_enabled', 'false'
   UNION ALL SELECT 'paper_size', '58mm') AS s;
INSERT INTO terminal_settings (tax_id, store_type, location_name, terminal_id, key, value)
SELECT 'B12345678', 'laundry', t.location_name, t.terminal_id, s.key, s.value FROM terminals AS t,
  (SELECT 'receipt_printer_id' AS key, '' AS value
   UNION ALL SELECT 'invoice_printer_id', ''
   UNION ALL SELECT 'label_printer_id', ''
   UNION ALL SELECT 'default_print_terminal', ''
   UNION ALL SELECT 'invoice_print_terminal', ''
   UNION ALL SELECT 'header_text', ''
   UNION ALL SELECT 'footer_text', ''
   UNION ALL SELECT 'paper_size', '80mm'
   UNION ALL SELECT 'printer_cut_after_print_enabled', 'false'
   UNION ALL SELECT 'receipt_print_mode', 'text'
   UNION ALL SELECT 'ticket_store_copy_enabled', 'true'
   UNION ALL SELECT 'invoice_print_method', 'system'
   UNION ALL SELECT 'invoice_paper_size', 'A4'
   UNION ALL SELECT 'cash_drawer_template', 'escpos_p0_19_fa') AS s;
)sql";

inline TerminalContext centro(std::string terminal = "T1") {
  return TerminalContext{"B12345678", "laundry", "Centro", std::move(terminal)};
}

// Terminal and location are independent arguments: for T3 pass "Norte" as well, since the default
// location is "Centro" and the seed has no T3 there.
inline SignedInSession session_on(std::string terminal = "T1", std::string location = "Centro") {
  return SignedInSession{TerminalContext{"B12345678", "laundry", std::move(location), std::move(terminal)}, "tok", 1,
                         WorkerRole::Admin};
}

// SQL setting a terminal setting of Centro.
inline std::string set_terminal_setting(const std::string& terminal, const std::string& key, const std::string& value) {
  // An UPDATE changes existing rows, so a key that the seed does not insert, such as
  // receipt_auto_print, is left unset without an error.
  return "UPDATE terminal_settings SET value = '" + value + "' WHERE location_name = 'Centro' AND terminal_id = '" +
         terminal + "' AND key = '" + key + "';";
}

inline std::vector<std::uint8_t> decode_base64(const std::string& text) {
  // Four characters decode to at most three bytes; the three spare bytes keep the buffer non-empty
  // even for empty text.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Malformed text gives an empty vector, the same result as empty text.
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: "QUI=" reports 3 bytes
  // and keeps 2, "QQ==" reports 3 and keeps 1.
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  out.resize(size);
  return out;
}

}  // namespace velmora::printing::testing
