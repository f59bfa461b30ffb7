/*
 * Defines the shapes in which cash requests arrive and replies leave, each struct paired with a
 * macro that lists its members for the JSON codec. Amounts in requests are text that the actions
 * parse, while amounts in replies are Cents. The shift id ties the records together: the
 * current-shift reply hands it out, and a movement request sends it back so that a changed shift
 * is noticed. Overloads of velmora_json_record_meta, selected by a pointer to the record type,
 * attach member docs and contract hints. A new member belongs both in its struct and in the
 * macro's list.
 */
#pragma once

// Request and reply records of the cash actions and of the shift-sheet
// export, described once for decoding, encoding and the client contract.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_codec.hpp"
#include "base/paging.hpp"
#include "preferences/enumerations.hpp"

namespace velmora::cash {

// ---- shifts -------------------------------------------------------------

struct CashSessionsOpenInput {
  // Kept as text, like the other amounts in requests, so that turning it into Cents and refusing
  // bad input is left to the action and not to the JSON decoder.
  std::string opening_amount;
};
// The second argument is the name that decode errors print, so an empty array is reported as
// "expected struct Input with 1 element". The member list sets that element count.
VELMORA_JSON_RECORD_NAMED(CashSessionsOpenInput, "Input", "CashSessionsOpenInput", (), (opening_amount))
inline json::RecordMeta velmora_json_record_meta(const CashSessionsOpenInput*) {
  // Static storage keeps the array alive after the function returns, so metadata that refers to it
  // stays valid.
  static constexpr json::MemberMeta m[] = {{.member = "opening_amount", .doc = "The cash counted when the shift opens."}};
  return {.members = m};
}

struct CashSessionsOpenOutput {
  std::int64_t cash_session_id = 0;
};
VELMORA_JSON_RECORD(CashSessionsOpenOutput, (), (cash_session_id))

struct CashSessionsCloseInput {
  std::int64_t cash_session_id = 0;
  std::string counted_amount;
};
// Two listed members mean that an array body needs two elements; `[1]` is refused with "invalid
// length 1".
VELMORA_JSON_RECORD_NAMED(CashSessionsCloseInput, "Input", "CashSessionsCloseInput", (),
                          (cash_session_id, counted_amount))
inline json::RecordMeta velmora_json_record_meta(const CashSessionsCloseInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "counted_amount",
       .doc = "The cash counted when the shift closes: the register's next opening cash (cash taken to the bank is "
              "a cash out)."}};
  return {.members = m};
}

struct CashSessionsCurrentInput {};
// A record without members still expects a JSON container: a `null` body fails with "invalid type:
// null, expected struct Input".
VELMORA_JSON_RECORD_NAMED(CashSessionsCurrentInput, "Input", "CashSessionsCurrentInput", (), ())

struct CashSessionsCurrentShift {
  // The client sends this id back when it records a movement, and record_cash_movement compares it
  // with the shift open at that moment.
  std::int64_t cash_session_id = 0;
  std::string opened_at;
  std::optional<std::string> opened_worker_name;
  bool is_previous_day = false;
};
VELMORA_JSON_RECORD(CashSessionsCurrentShift, (), (cash_session_id, opened_at, opened_worker_name, is_previous_day))
inline json::RecordMeta velmora_json_record_meta(const CashSessionsCurrentShift*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "is_previous_day", .doc = "Opened on an earlier store day (told once, never blocking)."}};
  return {.members = m};
}

struct CashSessionsCurrentLast {
  // Not optional, unlike the difference in CashSessionsListItem: this record describes a shift
  // that has been closed and counted.
  Cents counted_amount;
  std::string closed_at;
  std::optional<std::string> closed_worker_name;
};
VELMORA_JSON_RECORD(CashSessionsCurrentLast, (), (counted_amount, closed_at, closed_worker_name))
inline json::RecordMeta velmora_json_record_meta(const CashSessionsCurrentLast*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "counted_amount", .doc = "The cash it counted at closing: the next opening cash it proposes."}};
  return {.members = m};
}

struct CashSessionsCurrentOutput {
  std::string cash_register_name;
  // The types do not keep `shift` and `last` apart. The rule that `last` comes only without an
  // open shift has to be kept by the code that fills the record.
  std::optional<CashSessionsCurrentShift> shift;
  std::optional<CashSessionsCurrentLast> last;
};
VELMORA_JSON_RECORD(CashSessionsCurrentOutput, (), (cash_register_name, shift, last))
inline json::RecordMeta velmora_json_record_meta(const CashSessionsCurrentOutput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "cash_register_name", .doc = "The register this terminal belongs to now."},
      {.member = "shift", .doc = "The register's open shift: the one this terminal's money counts in."},
      {.member = "last", .doc = "Without an open shift: the register's last one, where its next one starts from."}};
  return {.members = m};
}

enum class CashMovementType { PayIn, PayOut };
// These two texts are also the values stored in the movement_type column, the ones
// parse_cash_movement_type accepts and the tags of CashMovementsRecordInput. Changing one means
// changing it in all of these places and in stored rows.
VELMORA_JSON_ENUM(CashMovementType, (PayIn, "pay_in"), (PayOut, "pay_out"))

struct CashDocumentCount {
  // Count and amount travel as a pair: for a closed shift, frozen_documents fills both or fails,
  // so a zero here is a stored zero and not a missing value.
  std::int64_t count = 0;
  Cents amount;
};
VELMORA_JSON_RECORD(CashDocumentCount, (), (count, amount))

struct CashMovementView {
  // build_cash_session_view fills this record by position with a braced list, so the member order
  // is part of that code. Swapping `reason` and `worker_name`, which share a type, would still
  // compile and exchange their values.
  std::string created_at;
  // The initial value is only a placeholder; the view builder sets the type parsed from the stored
  // text.
  CashMovementType movement_type = CashMovementType::PayIn;
  Cents amount;
  std::optional<std::string> reason;
  std::optional<std::string> worker_name;
};
VELMORA_JSON_RECORD(CashMovementView, (), (created_at, movement_type, amount, reason, worker_name))
inline json::RecordMeta velmora_json_record_meta(const CashMovementView*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "worker_name", .doc = "Who recorded it; `None` once the employee no longer exists."}};
  return {.members = m};
}

// The full sheet of a closed shift. Its totals are copied from the values stored on the session
// row and are not added up again from the movements. If one of those totals is missing,
// build_cash_session_view returns an error, so a partly filled view is never returned.
struct CashSessionView {
  std::int64_t cash_session_id = 0;
  std::string cash_register_name;
  std::string opened_at;
  std::optional<std::string> opened_worker_name;
  Cents opening_amount;
  // Plain text and not an optional, because an open shift is refused before a view is built.
  std::string closed_at;
  std::optional<std::string> closed_worker_name;
  Cents cash_sales;
  Cents pay_in;
  Cents pay_out;
  Cents expected_amount;
  Cents counted_amount;
  // Counted minus expected, so a shortage is negative: 9500 cents counted against 10000 expected
  // gives -500.
  Cents difference_amount;
  std::int64_t card_count = 0;
  Cents card_amount;
  CashDocumentCount adjustments;
  CashDocumentCount cancellations;
  CashDocumentCount refunds;
  // Kept in the order in which load_shift_movements returns them.
  std::vector<CashMovementView> movements;
};
VELMORA_JSON_RECORD(CashSessionView, (),
                    (cash_session_id, cash_register_name, opened_at, opened_worker_name, opening_amount, closed_at,
                     closed_worker_name, cash_sales, pay_in, pay_out, expected_amount, counted_amount,
                     difference_amount, card_count, card_amount, adjustments, cancellations, refunds, movements))
inline json::RecordMeta velmora_json_record_meta(const CashSessionView*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "cash_sales",
       .doc = "The net cash the orders moved: sales and collections less change, refunds, cancellations and "
              "adjustments."}};
  return {.members = m};
}

struct CashSessionsListInput {
  // Both members may be left out. The optionals keep an absent page distinct from a given one, so
  // choosing a default is up to the code that reads them.
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
};
VELMORA_JSON_RECORD_NAMED(CashSessionsListInput, "Input", "CashSessionsListInput", (), (page, page_size))
inline json::RecordMeta velmora_json_record_meta(const CashSessionsListInput*) { return {.ts_all_optional = true}; }

// One record serves the open and the closed list, which is why the closing members are optional
// here and mostly plain in CashSessionView.
struct CashSessionsListItem {
  std::int64_t cash_session_id = 0;
  std::string cash_register_name;
  std::string opened_at;
  std::optional<std::string> closed_at;
  std::optional<std::string> opened_worker_name;
  // Also empty when a stored amount is missing or the subtraction does not fit, since
  // frozen_difference returns no value in those cases and the list does not turn that into an
  // error.
  std::optional<Cents> difference_amount;
  std::optional<std::string> closed_worker_name;
};
VELMORA_JSON_RECORD(CashSessionsListItem, (),
                    (cash_session_id, cash_register_name, opened_at, closed_at, opened_worker_name, difference_amount,
                     closed_worker_name))
inline json::RecordMeta velmora_json_record_meta(const CashSessionsListItem*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "closed_at", .doc = "`None` while the shift is open."},
      {.member = "opened_worker_name", .doc = "`None` once the employee no longer exists."},
      {.member = "difference_amount",
       .doc = "Counted minus expected, frozen at the close; `None` while the shift is open."},
      {.member = "closed_worker_name",
       .doc = "`None` while the shift is open, or once the employee no longer exists."}};
  return {.members = m};
}

struct CashSessionsListOutput {
  std::vector<CashSessionsListItem> open_sessions;
  std::vector<CashSessionsListItem> closed_sessions;
  PaginationPayload pagination;
};
VELMORA_JSON_RECORD(CashSessionsListOutput, (), (open_sessions, closed_sessions, pagination))
inline json::RecordMeta velmora_json_record_meta(const CashSessionsListOutput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "open_sessions",
       .doc = "Every open shift of the store (one per cash register at most), the latest opened first."},
      {.member = "closed_sessions", .doc = "A page of the store's closed shifts, the latest opened first."},
      {.member = "pagination", .doc = "The pages of the closed shifts."}};
  return {.members = m};
}

struct CashSessionsDetailInput {
  std::int64_t cash_session_id = 0;
};
VELMORA_JSON_RECORD_NAMED(CashSessionsDetailInput, "Input", "CashSessionsDetailInput", (), (cash_session_id))

struct CashSessionsPrintInput {
  // Same shape as CashSessionsDetailInput but a separate type, so either request can gain a member
  // without changing the other.
  std::int64_t cash_session_id = 0;
};
VELMORA_JSON_RECORD_NAMED(CashSessionsPrintInput, "Input", "CashSessionsPrintInput", (), (cash_session_id))

// ---- movements ----------------------------------------------------------

struct CashMovementsReasonsInput {};
VELMORA_JSON_RECORD_NAMED(CashMovementsReasonsInput, "Input", "CashMovementsReasonsInput", (), ())

struct CashMovementsReasonsOutput {
  std::vector<std::string> pay_in;
  std::vector<std::string> pay_out;
};
VELMORA_JSON_RECORD(CashMovementsReasonsOutput, (), (pay_in, pay_out))

// The members both variants of a movement carry.
struct CashMovementFields {
  // record_cash_movement parses this into whole cents and passes the member name along to the
  // parser.
  std::string amount;
  std::optional<std::string> reason;
  // Only compared with the open shift's id, never used to look a shift up, so the id of a closed
  // shift cannot receive a movement.
  std::int64_t cash_session_id = 0;
};
VELMORA_JSON_RECORD(CashMovementFields, (), (amount, reason, cash_session_id))
inline json::RecordMeta velmora_json_record_meta(const CashMovementFields*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "reason", .ts_optional = true, .doc = "Optional; blank is none."},
      {.member = "cash_session_id", .doc = "The open shift the cashier saw (`CashSessionsCurrentShift`)."}};
  return {.members = m};
}

// Adds no members. The separate type is what lets the variant tell a payment in from a payment
// out, and the shared base lets the action read both through one reference.
struct CashPayIn : CashMovementFields {};
// Inherited members come in through the base list, so the record's own list stays empty.
VELMORA_JSON_RECORD(CashPayIn, (CashMovementFields), ())
struct CashPayOut : CashMovementFields {};
VELMORA_JSON_RECORD(CashPayOut, (CashMovementFields), ())

struct CashMovementsRecordInput {
  // record_cash_movement treats whatever is not CashPayIn as CashPayOut. With a third alternative
  // its std::get would throw, so that code has to change together with this list.
  std::variant<CashPayIn, CashPayOut> value;
};
// The tags stand in the order of the variant's alternatives: "pay_in" for CashPayIn, "pay_out" for
// CashPayOut. Reordering one side alone would turn money put in into money taken out.
VELMORA_JSON_TAGGED(CashMovementsRecordInput, "movement_type", "pay_in", "pay_out")

struct CashMovementsRecordOutput {
  std::int64_t cash_movement_id = 0;
};
VELMORA_JSON_RECORD(CashMovementsRecordOutput, (), (cash_movement_id))

// ---- registers ----------------------------------------------------------

struct CashRegistersListInput {};
VELMORA_JSON_RECORD_NAMED(CashRegistersListInput, "Input", "CashRegistersListInput", (), ())

struct CashRegister {
  // Filled by position in list_cash_registers, id before name.
  std::int64_t cash_register_id = 0;
  std::string name;
};
VELMORA_JSON_RECORD(CashRegister, (), (cash_register_id, name))

struct CashRegisterTerminal {
  std::string terminal_id;
  // Set even for a terminal that was never assigned: it then carries the id of the store's first
  // register.
  std::int64_t cash_register_id = 0;
};
VELMORA_JSON_RECORD(CashRegisterTerminal, (), (terminal_id, cash_register_id))

struct CashRegistersListOutput {
  std::vector<CashRegister> registers;
  // Sorted by terminal id, whichever register each one belongs to.
  std::vector<CashRegisterTerminal> terminals;
};
VELMORA_JSON_RECORD(CashRegistersListOutput, (), (registers, terminals))
inline json::RecordMeta velmora_json_record_meta(const CashRegistersListOutput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "registers", .doc = "The store's registers, its first one first."},
      {.member = "terminals", .doc = "The register each terminal of the store belongs to now."}};
  return {.members = m};
}

struct CashRegistersCreateInput {
  // Trimmed before it is checked and stored, so surrounding white space does not count towards the
  // length limit.
  std::string name;
};
VELMORA_JSON_RECORD_NAMED(CashRegistersCreateInput, "Input", "CashRegistersCreateInput", (), (name))

struct CashRegistersCreateOutput {
  std::int64_t cash_register_id = 0;
};
VELMORA_JSON_RECORD(CashRegistersCreateOutput, (), (cash_register_id))

struct CashRegistersAssignInput {
  // Looked up together with the caller's store, so the id of another store's terminal is answered
  // as not found.
  std::string terminal_id;
  std::int64_t cash_register_id = 0;
};
VELMORA_JSON_RECORD_NAMED(CashRegistersAssignInput, "Input", "CashRegistersAssignInput", (),
                          (terminal_id, cash_register_id))

struct CashRegistersAssignOutput {};
// The empty reply is the same whether a new assignment was stored or the terminal already belonged
// to that register.
VELMORA_JSON_RECORD(CashRegistersAssignOutput, (), ())

// ---- shift sheets -------------------------------------------------------

struct CashShiftSheetInput {
  std::int64_t cash_session_id = 0;
  // The initial value serves records built in code. An array body with the shift id alone, `[1]`,
  // is still refused because two elements are expected.
  preferences::UiLanguage language = preferences::UiLanguage::Es;
};
// Decode errors call this record "SheetInput", not "Input" as for the cash actions.
VELMORA_JSON_RECORD_NAMED(CashShiftSheetInput, "SheetInput", "CashShiftSheetInput", (), (cash_session_id, language))
inline json::RecordMeta velmora_json_record_meta(const CashShiftSheetInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "language",
       .doc = "The language the sheet prints in (U17): one the interface offers, chosen for this print only."}};
  return {.members = m};
}

}  // namespace velmora::cash

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsOpenInput)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsOpenOutput)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsCloseInput)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsCurrentInput)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsCurrentShift)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsCurrentLast)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsCurrentOutput)
VELMORA_JSON_COMPILED(velmora::cash::CashDocumentCount)
VELMORA_JSON_COMPILED(velmora::cash::CashMovementView)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionView)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsListInput)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsListItem)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsListOutput)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsDetailInput)
VELMORA_JSON_COMPILED(velmora::cash::CashSessionsPrintInput)
VELMORA_JSON_COMPILED(velmora::cash::CashMovementsReasonsInput)
VELMORA_JSON_COMPILED(velmora::cash::CashMovementsReasonsOutput)
VELMORA_JSON_COMPILED(velmora::cash::CashMovementFields)
VELMORA_JSON_COMPILED(velmora::cash::CashPayIn)
VELMORA_JSON_COMPILED(velmora::cash::CashPayOut)
VELMORA_JSON_COMPILED(velmora::cash::CashMovementsRecordOutput)
VELMORA_JSON_COMPILED(velmora::cash::CashRegistersListInput)
VELMORA_JSON_COMPILED(velmora::cash::CashRegister)
VELMORA_JSON_COMPILED(velmora::cash::CashRegisterTerminal)
VELMORA_JSON_COMPILED(velmora::cash::CashRegistersListOutput)
VELMORA_JSON_COMPILED(velmora::cash::CashRegistersCreateInput)
VELMORA_JSON_COMPILED(velmora::cash::CashRegistersCreateOutput)
VELMORA_JSON_COMPILED(velmora::cash::CashRegistersAssignInput)
VELMORA_JSON_COMPILED(velmora::cash::CashRegistersAssignOutput)
VELMORA_JSON_COMPILED(velmora::cash::CashShiftSheetInput)
