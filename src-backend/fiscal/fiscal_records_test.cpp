/*
 * Tests the parts of the fiscal record code that work on records in memory, without a database.
 * Two helpers build the records, and the tests pass vectors of them, in ascending id order, to the
 * selection, rejection, state, reference and submission functions. Rejections and issue dates are
 * table-driven, with each case labelled in failure output. Several checks dereference a result
 * directly and so count on the call succeeding.
 */
#include <gtest/gtest.h>

#include "fiscal/fiscal_records.hpp"

namespace velmora::fiscal {
namespace {

// The defaults form the one provider and authority pair recognised as Verifactu. The environment
// is set because the order state decodes it along with provider and status.
FiscalRecord rec(std::int64_t id, std::string operation, std::string status, std::string provider = "verifactu",
                 std::string authority = "aeat") {
  FiscalRecord r{};
  r.fiscal_record_id = id;
  r.operation_type = std::move(operation);
  r.status = std::move(status);
  r.provider = std::move(provider);
  r.authority = std::move(authority);
  r.environment = "test";
  return r;
}

// Overwrites all three fields each time, so an argument left out clears its field. Taking the
// record by value lets a call wrap `rec` directly.
FiscalRecord with(FiscalRecord r, std::optional<std::string> authority_status, std::optional<std::string> code = {},
                  std::optional<std::string> qr = {}) {
  r.authority_status = std::move(authority_status);
  r.authority_error_code = std::move(code);
  r.qr_payload = std::move(qr);
  return r;
}

TEST(FiscalRecords, OperationTexts) {
  EXPECT_EQ(*parse_fiscal_operation("cancel_correction"), FiscalOperation::CancelCorrection);
  // The message lists the variants in the order in which the enum's codec declares them, so adding
  // or moving one changes this text.
  EXPECT_EQ(parse_fiscal_operation("annul").error(),
            "unknown variant `annul`, expected one of `issue`, `cancel`, `issue_correction`, `cancel_correction`");
  // Matching is case-sensitive.
  EXPECT_FALSE(parse_fiscal_operation("Issue").ok());
  EXPECT_TRUE(is_cancellation_kind(FiscalOperation::Cancel));
  EXPECT_FALSE(is_cancellation_kind(FiscalOperation::IssueCorrection));
}

TEST(FiscalRecords, DecisiveRecordAndState) {
  // The issue 10 is completed, the cancellation 12 is pending and the correction 15 is rejected,
  // so newest, decisive and QR-bearing record are not all the same one.
  std::vector<FiscalRecord> list = {with(rec(10, "issue", "completed"), {}, {}, "QR-10"),
                                    with(rec(12, "cancel", "pending"), {}),
                                    with(rec(15, "issue_correction", "error"), "Incorrecto", {}, "QR-15")};
  // Record 12 wins over the newer 15 because kind is compared before id.
  EXPECT_EQ((*decisive_fiscal_record(list))->fiscal_record_id, 12);
  EXPECT_EQ((*pick_latest_fiscal_record(list))->fiscal_record_id, 15);
  EXPECT_EQ((*first_fiscal_record_of_kind(list, false))->fiscal_record_id, 10);
  auto state = *order_fiscal_state(list);
  ASSERT_TRUE(state);
  // Status comes from the decisive record 12, although the newest record 15 is in error.
  EXPECT_EQ(state->status, FiscalStatus::Pending);
  // Record 12 has no QR, and the search from the back meets 15 before 10.
  EXPECT_EQ(state->qr_payload, "QR-15");
  // With a cancellation, the Verifactu issue's rejection no longer counts.
  EXPECT_EQ(state->rejection_action, std::nullopt);

  // The outer result succeeds and the optional inside is empty, which is why it is dereferenced
  // before the check.
  EXPECT_FALSE(*order_fiscal_state({}));
  // "annul" is not an operation; when stored it becomes a database error, not a parse failure.
  std::vector<FiscalRecord> bad = {rec(1, "annul", "pending")};
  auto refused = decisive_fiscal_record(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "DB_RUNTIME_UNAVAILABLE");
}

TEST(FiscalRecords, RejectionActions) {
  // `order_action` is the greatest action over the order's records, while `latest_issue` covers
  // only the last issue. They differ when the cancellation is the rejected one: two Verifactu
  // rejections with "Incorrecto" give Correct for the order but nothing for the issue.
  struct Case {
    std::string name;
    std::vector<FiscalRecord> records;
    std::optional<FiscalRejectionAction> order_action;
    std::optional<FiscalRejectionAction> latest_issue;
  } cases[] = {
      {"verifactu Incorrecto", {with(rec(1, "issue", "error"), "Incorrecto")}, FiscalRejectionAction::Correct,
       FiscalRejectionAction::Correct},
      {"verifactu fault", {with(rec(1, "issue", "error"), {})}, FiscalRejectionAction::Resend,
       FiscalRejectionAction::Resend},
      {"verifactu pending", {rec(1, "issue", "pending")}, std::nullopt, std::nullopt},
      {"verifactu cancel rejected",
       {with(rec(1, "issue", "error"), "Incorrecto"), with(rec(2, "cancel", "error"), "Incorrecto")},
       FiscalRejectionAction::Correct, std::nullopt},
      {"bizkaia issue", {with(rec(1, "issue", "error", "ticketbai", "bizkaia"), {}, "001")},
       FiscalRejectionAction::Accountant, FiscalRejectionAction::Accountant},
      {"bizkaia cancel", {rec(1, "issue", "completed", "ticketbai", "bizkaia"),
                          with(rec(2, "cancel", "error", "ticketbai", "bizkaia"), {}, "004")},
       FiscalRejectionAction::Resend, std::nullopt},
      {"araba cancel 018", {rec(1, "issue", "completed", "ticketbai", "araba"),
                            with(rec(2, "cancel", "error", "ticketbai", "araba"), {}, "018")},
       FiscalRejectionAction::Correct, std::nullopt},
      {"araba issue 018", {with(rec(1, "issue", "error", "ticketbai", "araba"), {}, "018")},
       FiscalRejectionAction::Resend, FiscalRejectionAction::Resend},
      {"gipuzkoa 002 stops at support",
       {with(rec(1, "issue", "error", "ticketbai", "gipuzkoa"), {}, "002"),
        with(rec(2, "cancel", "error", "ticketbai", "gipuzkoa"), {}, "004")},
       FiscalRejectionAction::Support, FiscalRejectionAction::Support},
      {"code of two characters", {with(rec(1, "issue", "error", "ticketbai", "araba"), {}, "04")},
       FiscalRejectionAction::Resend, FiscalRejectionAction::Resend},
  };
  for (const auto& c : cases) {
    auto state = order_fiscal_state(c.records);
    ASSERT_TRUE(state.ok()) << c.name;
    // Each case has at least one record, so the state's optional is filled and can be
    // dereferenced.
    EXPECT_EQ((*state)->rejection_action, c.order_action) << c.name;
    EXPECT_EQ(*latest_issue_rejection_action(c.records), c.latest_issue) << c.name;
  }
  // The status must be "error" for this to fail, as other records are skipped before their
  // provider and authority are looked at.
  std::vector<FiscalRecord> unknown = {with(rec(1, "issue", "error", "ticketbai", "aeat"), {})};
  auto refused = fiscal_rejection_actions(unknown);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail, "unsupported fiscal method: ticketbai aeat");
}

// The issue reference of a TicketBAI record: its invoice number and the issue
// date of its file; a date that does not read is refused with the date
// reader's own reason.
TEST(FiscalRecords, TicketbaiIssueReferenceReadsTheFilesIssueDate) {
  // The dates vary one property at a time: digits, separator, year length and range. 29 February
  // is accepted for 2024, a leap year, and refused for 2025. A two-digit year ends too early, and
  // a fifth digit is trailing input.
  const struct {
    const char* date;
    const char* detail;  // empty: the reference is given
  } cases[] = {
      {"07-01-2025", ""},
      {"29-02-2024", ""},
      {"7-01-2025", "input contains invalid characters"},
      {"07/01/2025", "input contains invalid characters"},
      {"07-01-25", "premature end of input"},
      {"32-01-2025", "input is out of range"},
      {"29-02-2025", "input is out of range"},
      {"07-13-2025", "input is out of range"},
      {"07-01-20255", "trailing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    FiscalRecord issue = rec(1, "issue", "completed", "ticketbai", "gipuzkoa");
    issue.fiscal_identifier = "TB-1";
    issue.request_xml = std::string("<T><FechaExpedicionFactura>") + c.date + "</FechaExpedicionFactura></T>";
    auto reference = ticketbai_issue_reference(issue);
    if (!*c.detail) {
      ASSERT_TRUE(reference.ok()) << app_error_display(reference.error());
      EXPECT_EQ(reference->invoice_number, "TB-1");
      EXPECT_EQ(reference->issue_date, c.date);
      continue;
    }
    ASSERT_FALSE(reference.ok());
    EXPECT_EQ(std::string(reference.error().code.code), "DB_RUNTIME_UNAVAILABLE");
    // A missing detail compares as an empty string, so the check fails with a readable message
    // instead of dereferencing an empty optional.
    EXPECT_EQ(reference.error().detail.value_or(""), c.detail);
  }
}

// Both items share the identifier "A-1", since a cancellation refers to the same invoice; the
// `cancellation` flag tells them apart. A correction of an issue still counts as an issue.
TEST(FiscalRecords, SubmissionItems) {
  auto issue = rec(3, "issue_correction", "pending");
  issue.fiscal_identifier = "A-1";
  issue.request_xml = "<x/>";
  auto cancel = rec(4, "cancel", "pending");
  cancel.fiscal_identifier = "A-1";
  cancel.request_xml = "<y/>";
  cancel.last_attempt_at = "2025-02-01T10:00:00+00:00";
  auto items = *verifactu_submission_item_from_row({issue, cancel});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[0].cancellation);
  EXPECT_TRUE(items[1].cancellation);
  EXPECT_EQ(items[1].last_attempt_at, cancel.last_attempt_at);
  // The first call received copies, so this affects only the next one. There the complete first
  // record does not help: the second one's missing XML fails the whole batch.
  cancel.request_xml.reset();
  EXPECT_EQ(verifactu_submission_item_from_row({issue, cancel}).error().detail, "request_xml is NULL");
}

}  // namespace
}  // namespace velmora::fiscal
