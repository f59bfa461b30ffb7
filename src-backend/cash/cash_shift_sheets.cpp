#include "cash/cash_shift_sheets.hpp"

#include <fmt/format.h>

#include "base/money.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "cash/cash_session_view.hpp"
#include "cash/cash_sessions.hpp"
#include "cash/cash_shift_lookups.hpp"
#include "preferences/capabilities.hpp"
#include "print/thermal_text.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::cash {
namespace {

enum Label : std::size_t {
  kTitle, kSheetName, kOpening, kOpenedBy, kClosing, kClosedBy, kOpeningCash, kCashSales, kPayIns, kPayOuts,
  kExpected, kCounted, kDifference, kOver, kShort, kCard, kAdjustments, kCancellations, kRefunds, kMovements,
  kPayIn, kPayOut
};

constexpr ShiftSheetLabels kSpanish = {
    "TURNOS DE CAJA", "Turnos de caja", "Apertura", "Abierto por", "Cierre", "Cerrado por",
    "Fondo de apertura", "Ventas efectivo", "Entradas", "Salidas", "Esperado", "Contado",
    "Diferencia", "Sobra", "Falta", "Tarjeta ({})", "Ajustes ({})", "Anulaciones ({})",
    "Reembolsos ({})", "Movimientos", "Entrada", "Salida"};

constexpr ShiftSheetLabels kChinese = {
    "班次表", "班次表", "开班", "开班人", "关班", "关班人", "开班现金", "现金收入", "存入", "取出", "应有现金",
    "实点现金", "差额", "多", "少", "刷卡（{} 笔）", "调整（{} 张）", "取消（{} 张）", "退款（{} 张）", "存取",
    "存入", "取出"};

Result<std::string> zoned(std::string_view stored, std::string_view zone, std::string_view pattern) {
  auto text = format_stored_time_in_zone(stored, zone, pattern);
  if (!text) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(text).error());
  return std::move(*text);
}

std::string money_text(std::int64_t cents) { return format_money_cents(cents) + " EUR"; }

}  // namespace

const ShiftSheetLabels& shift_sheet_labels(preferences::UiLanguage language) {
  return language == preferences::UiLanguage::Cn ? kChinese : kSpanish;
}

std::string label_with_count(std::string_view label, std::int64_t count) {
  std::string out;
  const std::string number = std::to_string(count);
  std::size_t from = 0;
  for (auto at = label.find("{}"); at != std::string_view::npos; at = label.find("{}", from)) {
    out.append(label.substr(from, at - from)).append(number);
    from = at + 2;
  }
  return out.append(label.substr(from));
}

std::string printed_sheet_value(const ShiftSheetValue& value, const ShiftSheetLabels& labels) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* money = std::get_if<SheetMoney>(&value)) return money_text(money->cents);
  const auto cents = std::get<SheetDifference>(value).cents;
  if (cents > 0) return fmt::format("{} {}", labels[kOver], money_text(cents));
  if (cents < 0) return fmt::format("{} {} EUR", labels[kShort], format_money_cents(cents).substr(1));
  return money_text(0);
}

Result<std::vector<ShiftSheetLine>> build_shift_sheet_lines(const CashSessionView& v, std::string_view zone,
                                                            const ShiftSheetLabels& labels) {
  std::vector<ShiftSheetLine> lines;
  auto name_or_dash = [](const std::optional<std::string>& name) { return name ? *name : std::string("-"); };
  auto money = [&](std::string_view label, Cents amount, bool negate = false) -> Result<void> {
    const std::int64_t cents = amount.value;
    lines.push_back(SheetPair{std::string(label), SheetMoney{negate ? -cents : cents}});
    return {};
  };
  lines.push_back(SheetHeading{v.cash_register_name});
  VELMORA_ASSIGN_OR_RETURN(auto opened, zoned(v.opened_at, zone, "%d/%m %H:%M"));
  lines.push_back(SheetPair{std::string(labels[kOpening]), opened});
  lines.push_back(SheetText{fmt::format("{}: {}", labels[kOpenedBy], name_or_dash(v.opened_worker_name))});
  VELMORA_ASSIGN_OR_RETURN(auto closed, zoned(v.closed_at, zone, "%d/%m %H:%M"));
  lines.push_back(SheetPair{std::string(labels[kClosing]), closed});
  lines.push_back(SheetText{fmt::format("{}: {}", labels[kClosedBy], name_or_dash(v.closed_worker_name))});
  lines.push_back(SheetSeparator{});
  VELMORA_TRY(money(labels[kOpeningCash], v.opening_amount));
  VELMORA_TRY(money(labels[kCashSales], v.cash_sales));
  VELMORA_TRY(money(labels[kPayIns], v.pay_in));
  VELMORA_TRY(money(labels[kPayOuts], v.pay_out, true));
  VELMORA_TRY(money(labels[kExpected], v.expected_amount));
  VELMORA_TRY(money(labels[kCounted], v.counted_amount));
  lines.push_back(SheetPair{std::string(labels[kDifference]), SheetDifference{v.difference_amount.value}});
  VELMORA_TRY(money(label_with_count(labels[kCard], v.card_count), v.card_amount));
  VELMORA_TRY(money(label_with_count(labels[kAdjustments], v.adjustments.count), v.adjustments.amount));
  VELMORA_TRY(money(label_with_count(labels[kCancellations], v.cancellations.count), v.cancellations.amount));
  VELMORA_TRY(money(label_with_count(labels[kRefunds], v.refunds.count), v.refunds.amount));
  if (!v.movements.empty()) {
    lines.push_back(SheetSeparator{});
    lines.push_back(SheetHeading{std::string(labels[kMovements])});
    for (const auto& m : v.movements) {
      const bool in = m.movement_type == CashMovementType::PayIn;
      VELMORA_ASSIGN_OR_RETURN(auto time, zoned(m.created_at, zone, "%H:%M"));
      VELMORA_TRY(money(fmt::format("{} {}", time, labels[in ? kPayIn : kPayOut]), m.amount, !in));
      std::string who = "  " + name_or_dash(m.worker_name);
      if (m.reason) who += ": " + *m.reason;
      lines.push_back(SheetText{std::move(who)});
    }
  }
  return lines;
}

Result<print::ThermalDocument> render_shift_sheet_document(const SheetPrintSettings& settings, std::string_view title,
                                                           std::optional<std::string_view> date,
                                                           const std::vector<ShiftSheetLine>& lines,
                                                           const ShiftSheetLabels& labels) {
  using print::ThermalTextAlign;
  using print::ThermalTextSize;
  auto paper = print::parse_thermal_paper_size(settings.paper_size);
  if (!paper) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(paper).error());
  print::ThermalDocument doc;
  doc.paper_size = *paper;
  print::push_thermal_text(doc, std::string(title), ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  std::string subtitle(trim_white_space(settings.shop_name));
  if (date) subtitle += fmt::format(" · {}", *date);
  print::push_thermal_text(doc, std::move(subtitle), ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
  print::push_thermal_separator(doc);
  for (const auto& line : lines) {
    if (const auto* h = std::get_if<SheetHeading>(&line)) {
      print::push_thermal_text(doc, h->text, ThermalTextAlign::Left, 1, ThermalTextSize::Normal);
    } else if (const auto* t = std::get_if<SheetText>(&line)) {
      print::push_thermal_text(doc, t->text, ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
    } else if (const auto* p = std::get_if<SheetPair>(&line)) {
      std::string value = printed_sheet_value(p->value, labels);
      unsigned width = print::thermal_text_columns(value);
      print::push_thermal_key_value(doc, p->label, std::move(value), width, 1, 0, ThermalTextSize::Normal);
    } else {
      print::push_thermal_separator(doc);
    }
  }
  return doc;
}

std::vector<std::vector<XlsxCell>> render_shift_sheet_rows(std::string_view title, std::string_view date,
                                                           const std::vector<ShiftSheetLine>& lines) {
  std::vector<std::vector<XlsxCell>> rows;
  rows.push_back({xlsx_text(std::string(title)), xlsx_text(std::string(date))});
  for (const auto& line : lines) {
    if (const auto* h = std::get_if<SheetHeading>(&line)) {
      rows.push_back({xlsx_text(h->text), xlsx_text("")});
    } else if (const auto* t = std::get_if<SheetText>(&line)) {
      rows.push_back({xlsx_text(t->text), xlsx_text("")});
    } else if (const auto* p = std::get_if<SheetPair>(&line)) {
      if (const auto* text = std::get_if<std::string>(&p->value)) {
        rows.push_back({xlsx_text(p->label), xlsx_text(*text)});
      } else if (const auto* money = std::get_if<SheetMoney>(&p->value)) {
        rows.push_back({xlsx_text(p->label), xlsx_money(money->cents)});
      } else {
        rows.push_back({xlsx_text(p->label), xlsx_money(std::get<SheetDifference>(p->value).cents)});
      }
    } else {
      rows.push_back({xlsx_text(""), xlsx_text("")});
    }
  }
  return rows;
}

Result<ShiftSheet> load_shift_sheet(crud::CrudContext& ctx, std::int64_t cash_session_id,
                                    const ShiftSheetLabels& labels, std::string_view zone) {
  VELMORA_ASSIGN_OR_RETURN(auto shift, get_store_cash_session(ctx, cash_session_id));
  VELMORA_ASSIGN_OR_RETURN(auto view, build_cash_session_view(ctx, shift));
  VELMORA_ASSIGN_OR_RETURN(auto lines, build_shift_sheet_lines(view, zone, labels));
  return ShiftSheet{shift.opened_at, std::move(lines)};
}

Result<FileDownload> export_cash_shift_sheet(crud::CrudContext& ctx, const SignedInSession&,
                                             const CashShiftSheetInput& input) {
  VELMORA_TRY(preferences::require_capability(ctx, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(std::string zone, read_store_timezone(ctx, ctx.scope.location_name));
  const auto& labels = shift_sheet_labels(input.language);
  VELMORA_ASSIGN_OR_RETURN(auto sheet, load_shift_sheet(ctx, input.cash_session_id, labels, zone));
  VELMORA_ASSIGN_OR_RETURN(auto date, zoned(sheet.opened_at, zone, "%d/%m/%Y"));
  VELMORA_ASSIGN_OR_RETURN(auto stamp, zoned(sheet.opened_at, zone, "%d-%m-%Y-%H%M"));
  auto rows = render_shift_sheet_rows(labels[kTitle], date, sheet.lines);
  auto bytes = build_typed_xlsx_workbook(labels[kSheetName], rows);
  if (!bytes) return new_app_error(errc::FILE_EXPORT_FAILED, std::move(bytes).error());
  return FileDownload{fmt::format("{}-{}.xlsx", labels[kSheetName], stamp),
                      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", std::move(*bytes)};
}

namespace {

SheetPrintSettings sheet_settings(const printing::TerminalPrintSettings& settings) {
  return SheetPrintSettings{settings.shop_name, settings.paper_size};
}

Result<print::ThermalDocument> closing_slip_of(const CashSessionView& view, std::string_view zone,
                                               const SheetPrintSettings& settings) {
  VELMORA_ASSIGN_OR_RETURN(auto lines, build_shift_sheet_lines(view, zone, kSpanish));
  return render_shift_sheet_document(settings, kClosingSlipTitle, std::nullopt, lines, kSpanish);
}

}  // namespace

Result<print::ThermalDocument> build_closing_slip_document(crud::CrudContext& ctx, std::int64_t cash_session_id,
                                                           const SheetPrintSettings& settings) {
  VELMORA_TRY(preferences::require_capability(ctx, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(auto shift, get_store_cash_session(ctx, cash_session_id));
  VELMORA_ASSIGN_OR_RETURN(auto view, build_cash_session_view(ctx, shift));
  VELMORA_ASSIGN_OR_RETURN(std::string zone, read_store_timezone(ctx, ctx.scope.location_name));
  return closing_slip_of(view, zone, settings);
}

Result<CashPrintContext> load_print_context(crud::CrudContext& ctx, const TerminalContext& request) {
  VELMORA_ASSIGN_OR_RETURN(auto terminal_id, printing::resolve_default_print_terminal(ctx, request));
  VELMORA_ASSIGN_OR_RETURN(auto settings, printing::load_terminal_print_settings(ctx, request, terminal_id));
  VELMORA_ASSIGN_OR_RETURN(std::string zone, read_store_timezone(ctx, ctx.scope.location_name));
  return CashPrintContext{std::move(settings), std::move(zone)};
}

Result<printing::ThermalPrintJob> build_receipt_print_job(crud::CrudContext& ctx, const TerminalContext& request,
                                                          const printing::TerminalPrintSettings& settings,
                                                          const print::ThermalDocument& document) {
  VELMORA_ASSIGN_OR_RETURN(auto printer, printing::load_selected_printer(ctx, request, settings.receipt_printer_id));
  auto job = printing::build_thermal_print_job(std::move(printer), document, settings);
  if (!job) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(job).error());
  return std::move(*job);
}

Result<print::PrintExecution> dispatch_print_job(printing::PrintDelivery& delivery, const TerminalContext& request,
                                                 printing::ThermalPrintJob job) {
  return printing::deliver_print_command(delivery, request.terminal_id, job.execution_terminal_id,
                                         std::move(job.command));
}

Result<print::PrintExecution> print_cash_shift_sheet(CashContext& ctx, const SignedInSession& session,
                                                     const CashShiftSheetInput& input) {
  const auto& request = session.context;
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(auto print_ctx, load_print_context(ctx.crud, request));
  const auto& labels = shift_sheet_labels(input.language);
  VELMORA_ASSIGN_OR_RETURN(auto sheet, load_shift_sheet(ctx.crud, input.cash_session_id, labels, print_ctx.zone));
  VELMORA_ASSIGN_OR_RETURN(auto date, zoned(sheet.opened_at, print_ctx.zone, "%d/%m/%Y"));
  VELMORA_ASSIGN_OR_RETURN(auto document, render_shift_sheet_document(sheet_settings(print_ctx.settings),
                                                                      labels[kTitle], date, sheet.lines, labels));
  VELMORA_ASSIGN_OR_RETURN(auto job, build_receipt_print_job(ctx.crud, request, print_ctx.settings, document));
  return dispatch_print_job(ctx.delivery, request, std::move(job));
}

Result<print::PrintExecution> print_cash_session_slip(CashContext& ctx, const SignedInSession& session,
                                                      const CashSessionsPrintInput& input) {
  const auto& request = session.context;
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(auto shift, get_store_cash_session(ctx.crud, input.cash_session_id));
  VELMORA_ASSIGN_OR_RETURN(auto view, build_cash_session_view(ctx.crud, shift));
  VELMORA_ASSIGN_OR_RETURN(auto print_ctx, load_print_context(ctx.crud, request));
  VELMORA_ASSIGN_OR_RETURN(auto document, closing_slip_of(view, print_ctx.zone, sheet_settings(print_ctx.settings)));
  VELMORA_ASSIGN_OR_RETURN(auto job, build_receipt_print_job(ctx.crud, request, print_ctx.settings, document));
  return dispatch_print_job(ctx.delivery, request, std::move(job));
}

}  // namespace velmora::cash
