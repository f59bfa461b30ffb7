/*
 * Defines the error codes as compile-time constants, together with the group type that lists them.
 * Code that fails picks a constant from errc and passes it to a builder such as new_app_error,
 * which reads the public message to decide what the client sees. The lookup goes the other way,
 * from wire text to entry, and covers what the catalogue's groups list. A new code therefore needs
 * a constant here and a place in a group.
 */
#pragma once

// The error catalogue: wire codes, HTTP statuses and fixed public messages.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// One entry of the error catalogue: the wire code, the HTTP status and an
// optional fixed user-facing text that replaces whatever text the caller gave.
struct ErrorCode {
  // A view that owns nothing: the constants below point at literals, and an entry made from other
  // text must not outlive that text.
  std::string_view code;
  // An entry that names no status counts as a server error.
  std::uint16_t status = 500;
  // Without it the caller's text goes to the client as it is, so texts given with such a code must
  // be fit for the user to read.
  std::optional<std::string_view> public_message;

  // Compares the wire code alone and ignores status and message, so two entries must never share a
  // code.
  friend bool operator==(const ErrorCode& a, const ErrorCode& b) { return a.code == b.code; }
};

namespace errc {
// Each constant's name repeats its wire text. Clients receive the text, so renaming the constant
// is a local change, while changing the text changes the protocol.
inline constexpr ErrorCode ALREADY_EXISTS{"ALREADY_EXISTS", 409, std::nullopt};
// 426 is Upgrade Required; the fixed text says that client and host versions differ and asks for
// an update.
inline constexpr ErrorCode CLIENT_VERSION_MISMATCH{"CLIENT_VERSION_MISMATCH", 426, std::string_view{"当前客户端版本与主机不一致，请更新版本"}};
inline constexpr ErrorCode CONFLICT{"CONFLICT", 409, std::nullopt};
inline constexpr ErrorCode DATABASE_READ_TIMEOUT{"DATABASE_READ_TIMEOUT", 504, std::string_view{"查询时间过长，请重试"}};
// db_unavailable uses this for every cause, including a stored field that cannot be read. The
// client sees one retry text, and the cause is kept in the detail.
inline constexpr ErrorCode DB_RUNTIME_UNAVAILABLE{"DB_RUNTIME_UNAVAILABLE", 500, std::string_view{"数据库暂时不可用，请重试"}};
// This and the next two share status 500 and differ in the step their text names: download, export
// or save.
inline constexpr ErrorCode FILE_DOWNLOAD_RESPONSE_INVALID{"FILE_DOWNLOAD_RESPONSE_INVALID", 500, std::string_view{"文件下载失败，请重试"}};
inline constexpr ErrorCode FILE_EXPORT_FAILED{"FILE_EXPORT_FAILED", 500, std::string_view{"文件导出失败，请重试"}};
inline constexpr ErrorCode FILE_WRITE_FAILED{"FILE_WRITE_FAILED", 500, std::string_view{"文件保存失败，请重试"}};
inline constexpr ErrorCode FORBIDDEN{"FORBIDDEN", 403, std::nullopt};
inline constexpr ErrorCode IMPORT_ALREADY_PROCESSING{"IMPORT_ALREADY_PROCESSING", 409, std::nullopt};
// The import codes carry no fixed text, so what the caller writes about the faulty value reaches
// the user.
inline constexpr ErrorCode IMPORT_CODE_DUPLICATE{"IMPORT_CODE_DUPLICATE", 400, std::nullopt};
inline constexpr ErrorCode IMPORT_NUMBER_INVALID{"IMPORT_NUMBER_INVALID", 400, std::nullopt};
inline constexpr ErrorCode IMPORT_NUMBER_NEGATIVE{"IMPORT_NUMBER_NEGATIVE", 400, std::nullopt};
inline constexpr ErrorCode IMPORT_VALUE_REQUIRED{"IMPORT_VALUE_REQUIRED", 400, std::nullopt};
inline constexpr ErrorCode INVALID_BODY{"INVALID_BODY", 400, std::string_view{"请求内容无效"}};
inline constexpr ErrorCode INVALID_FILE{"INVALID_FILE", 500, std::string_view{"文件读取失败，请重试"}};
// invalid_input and tax_id_validation_error fill in the message themselves, so a public message
// added here would not show in their errors.
inline constexpr ErrorCode INVALID_INPUT{"INVALID_INPUT", 400, std::nullopt};
inline constexpr ErrorCode NOT_FOUND{"NOT_FOUND", 404, std::nullopt};
// The four recovery codes all answer 400; a client has to tell them apart by code, not by status.
inline constexpr ErrorCode RECOVERY_CODE_INVALID{"RECOVERY_CODE_INVALID", 400, std::string_view{"恢复码无效"}};
inline constexpr ErrorCode RECOVERY_EXPIRED{"RECOVERY_EXPIRED", 400, std::string_view{"恢复操作已过期，请重新开始"}};
inline constexpr ErrorCode RECOVERY_LOCKED{"RECOVERY_LOCKED", 400, std::string_view{"恢复操作已锁定，请稍后重试"}};
inline constexpr ErrorCode RECOVERY_NOT_READY{"RECOVERY_NOT_READY", 400, std::string_view{"恢复操作暂时不可用，请重试"}};
// Shares status and text with RUNTIME_STATE_UNAVAILABLE, so the code is the one thing that
// separates the two for a client.
inline constexpr ErrorCode RUNTIME_STATE_INVALID{"RUNTIME_STATE_INVALID", 500, std::string_view{"应用状态不可用，请重试"}};
inline constexpr ErrorCode RUNTIME_STATE_UNAVAILABLE{"RUNTIME_STATE_UNAVAILABLE", 500, std::string_view{"应用状态不可用，请重试"}};
// The one entry with 401; a wrong password or failed login further down answers 400.
inline constexpr ErrorCode UNAUTHORIZED{"UNAUTHORIZED", 401, std::nullopt};
inline constexpr ErrorCode UNKNOWN_ERROR{"UNKNOWN_ERROR", 500, std::string_view{"操作失败，请重试"}};
inline constexpr ErrorCode REMOTE_PRINT_TARGET_UNAVAILABLE{"REMOTE_PRINT_TARGET_UNAVAILABLE", 409, std::string_view{"远程打印终端不可用，请重试"}};
inline constexpr ErrorCode CAPABILITY_DISABLED{"CAPABILITY_DISABLED", 409, std::nullopt};
inline constexpr ErrorCode AEAT_CERTIFICATE_UNAVAILABLE{"AEAT_CERTIFICATE_UNAVAILABLE", 400, std::string_view{"税务证书暂时不可用，请重试"}};
// 503 marks a passing state: the text says the check is busy and asks to try again later.
inline constexpr ErrorCode AEAT_IDENTITY_CHECK_BUSY{"AEAT_IDENTITY_CHECK_BUSY", 503, std::string_view{"税务身份核验繁忙，请稍后重试"}};
inline constexpr ErrorCode AEAT_IDENTITY_NOT_VERIFIED{"AEAT_IDENTITY_NOT_VERIFIED", 400, std::string_view{"税务身份核验失败，请检查资料后重试"}};
// tax_id_validation_error picks this for one exact message. It has no fixed text, so that message
// is what the client gets.
inline constexpr ErrorCode CLIENT_TAX_ID_INVALID{"CLIENT_TAX_ID_INVALID", 400, std::nullopt};
inline constexpr ErrorCode FISCAL_CERTIFICATE_PASSWORD_INVALID{"FISCAL_CERTIFICATE_PASSWORD_INVALID", 400, std::string_view{"证书密码无效"}};
// Unlike the password error above, this one sends the caller's text, which can say what did not
// match.
inline constexpr ErrorCode FISCAL_CERTIFICATE_TAX_ID_MISMATCH{"FISCAL_CERTIFICATE_TAX_ID_MISMATCH", 400, std::nullopt};
inline constexpr ErrorCode FISCAL_BIZKAIA_INDIVIDUAL_REQUIRED{"FISCAL_BIZKAIA_INDIVIDUAL_REQUIRED", 400, std::nullopt};
inline constexpr ErrorCode FISCAL_ISSUER_NAME_REQUIRED{"FISCAL_ISSUER_NAME_REQUIRED", 400, std::nullopt};
inline constexpr ErrorCode FISCAL_TICKETBAI_LICENSE_UNAVAILABLE{"FISCAL_TICKETBAI_LICENSE_UNAVAILABLE", 400, std::nullopt};
inline constexpr ErrorCode FISCAL_TICKETBAI_SERIES_INVALID{"FISCAL_TICKETBAI_SERIES_INVALID", 400, std::nullopt};
inline constexpr ErrorCode PRINTER_NOT_FOUND{"PRINTER_NOT_FOUND", 404, std::nullopt};
inline constexpr ErrorCode PRINTER_NOT_SELECTED{"PRINTER_NOT_SELECTED", 409, std::nullopt};
// The fixed text asks the user to check the printer; the device's own error, given as the text,
// ends up in the detail.
inline constexpr ErrorCode PRINT_DEVICE_FAILED{"PRINT_DEVICE_FAILED", 500, std::string_view{"打印失败，请检查打印设备后重试"}};
inline constexpr ErrorCode IMPORT_TAX_RATE_INVALID{"IMPORT_TAX_RATE_INVALID", 400, std::nullopt};
inline constexpr ErrorCode ITEM_NOT_FOUND{"ITEM_NOT_FOUND", 404, std::nullopt};
inline constexpr ErrorCode CLIENT_HAS_TICKETS{"CLIENT_HAS_TICKETS", 409, std::nullopt};
inline constexpr ErrorCode CLIENT_NOT_FOUND{"CLIENT_NOT_FOUND", 404, std::nullopt};
inline constexpr ErrorCode CLIENT_PHONE_EXISTS{"CLIENT_PHONE_EXISTS", 409, std::nullopt};
// Of the gift card codes, the missing card answers 404 and the other three 400.
inline constexpr ErrorCode GIFT_CARD_CANCELLED{"GIFT_CARD_CANCELLED", 400, std::nullopt};
inline constexpr ErrorCode GIFT_CARD_EXPIRED{"GIFT_CARD_EXPIRED", 400, std::nullopt};
inline constexpr ErrorCode GIFT_CARD_NOT_FOUND{"GIFT_CARD_NOT_FOUND", 404, std::nullopt};
inline constexpr ErrorCode GIFT_CARD_USED{"GIFT_CARD_USED", 400, std::nullopt};
// The text tells the user to shorten the shop's series in the settings. The next code, for a
// series with no numbers left, asks for a different series instead, so the two must not be
// swapped.
inline constexpr ErrorCode INVOICE_NUMBER_TOO_LONG{"INVOICE_NUMBER_TOO_LONG", 400, std::string_view{"发票编号过长，请在店铺设置中缩短门店系列后重试"}};
inline constexpr ErrorCode INVOICE_SERIES_EXHAUSTED{"INVOICE_SERIES_EXHAUSTED", 409, std::string_view{"本系列号码已用完，请在店铺设置中更换门店系列"}};
inline constexpr ErrorCode CARD_TRANSACTION_ALREADY_RECORDED{"CARD_TRANSACTION_ALREADY_RECORDED", 409, std::nullopt};
inline constexpr ErrorCode EXPORT_RANGE_TOO_LARGE{"EXPORT_RANGE_TOO_LARGE", 400, std::nullopt};
inline constexpr ErrorCode FISCAL_INVOICE_SERIES_IN_USE{"FISCAL_INVOICE_SERIES_IN_USE", 409, std::nullopt};
inline constexpr ErrorCode ORDER_ALREADY_CONVERTED_TO_INVOICE{"ORDER_ALREADY_CONVERTED_TO_INVOICE", 409, std::nullopt};
inline constexpr ErrorCode ORDER_CLIENT_MISMATCH{"ORDER_CLIENT_MISMATCH", 409, std::nullopt};
inline constexpr ErrorCode ORDER_NOT_CONVERTIBLE_TO_INVOICE{"ORDER_NOT_CONVERTIBLE_TO_INVOICE", 409, std::nullopt};
inline constexpr ErrorCode ORDER_NOT_CANCELLABLE{"ORDER_NOT_CANCELLABLE", 409, std::nullopt};
inline constexpr ErrorCode REFUND_CARD_EXCEEDS_PAID{"REFUND_CARD_EXCEEDS_PAID", 400, std::nullopt};
inline constexpr ErrorCode GARMENT_PHOTO_INVALID{"GARMENT_PHOTO_INVALID", 400, std::nullopt};
inline constexpr ErrorCode GARMENT_PHOTO_UNAVAILABLE{"GARMENT_PHOTO_UNAVAILABLE", 409, std::nullopt};
// Both confirmation codes answer 409 with the caller's text; the code tells a changed confirmation
// from one still required.
inline constexpr ErrorCode REMAINDER_GIFT_CARD_CONFIRMATION_CHANGED{"REMAINDER_GIFT_CARD_CONFIRMATION_CHANGED", 409, std::nullopt};
inline constexpr ErrorCode REMAINDER_GIFT_CARD_CONFIRMATION_REQUIRED{"REMAINDER_GIFT_CARD_CONFIRMATION_REQUIRED", 409, std::nullopt};
inline constexpr ErrorCode TICKET_CHANGED{"TICKET_CHANGED", 409, std::nullopt};
inline constexpr ErrorCode TICKET_NOT_FOUND{"TICKET_NOT_FOUND", 404, std::nullopt};
inline constexpr ErrorCode TICKET_PAID{"TICKET_PAID", 409, std::nullopt};
inline constexpr ErrorCode CASH_REGISTER_NAME_EXISTS{"CASH_REGISTER_NAME_EXISTS", 409, std::nullopt};
inline constexpr ErrorCode CASH_SESSION_ALREADY_OPEN{"CASH_SESSION_ALREADY_OPEN", 409, std::nullopt};
inline constexpr ErrorCode CASH_SESSION_NOT_OPEN{"CASH_SESSION_NOT_OPEN", 409, std::nullopt};
inline constexpr ErrorCode CURRENT_PASSWORD_INVALID{"CURRENT_PASSWORD_INVALID", 400, std::nullopt};
inline constexpr ErrorCode LAST_ACTIVE_ADMIN_REQUIRED{"LAST_ACTIVE_ADMIN_REQUIRED", 409, std::nullopt};
inline constexpr ErrorCode LOGIN_CREDENTIALS_INVALID{"LOGIN_CREDENTIALS_INVALID", 400, std::nullopt};
// Answers 403 like FORBIDDEN and TERMINAL_INACTIVE, so the status alone does not say who was
// refused.
inline constexpr ErrorCode WORKER_INACTIVE{"WORKER_INACTIVE", 403, std::nullopt};
inline constexpr ErrorCode HOST_LOCATION_MUST_STAY_ACTIVE{"HOST_LOCATION_MUST_STAY_ACTIVE", 409, std::nullopt};
inline constexpr ErrorCode CARD_TERMINAL_NOT_CONFIGURED{"CARD_TERMINAL_NOT_CONFIGURED", 400, std::nullopt};
inline constexpr ErrorCode ALREADY_INITIALIZED{"ALREADY_INITIALIZED", 409, std::nullopt};
inline constexpr ErrorCode API_KEY_INVALID{"API_KEY_INVALID", 400, std::nullopt};
inline constexpr ErrorCode OPERATION_ID_REQUIRED{"OPERATION_ID_REQUIRED", 400, std::nullopt};
inline constexpr ErrorCode OPERATION_ID_REUSED{"OPERATION_ID_REUSED", 400, std::nullopt};
inline constexpr ErrorCode PDF_RENDER_FAILED{"PDF_RENDER_FAILED", 500, std::string_view{"PDF 生成失败，请重试"}};
inline constexpr ErrorCode TERMINAL_INACTIVE{"TERMINAL_INACTIVE", 403, std::nullopt};
// 429 is Too Many Requests; the text speaks of files downloading at the same time on this
// terminal, not of a rate over time.
inline constexpr ErrorCode TOO_MANY_DOWNLOADS_AT_ONCE{"TOO_MANY_DOWNLOADS_AT_ONCE", 429, std::string_view{"本终端同时下载的文件过多，请稍后重试"}};
}  // namespace errc

// One named part of the catalogue. It owns nothing: the name and the codes must outlive it, as the
// static arrays behind error_catalogue do.
struct ErrorGroup {
  // A heading for listings; find_error_code does not look at it.
  std::string_view name;
  std::span<const ErrorCode> codes;
};

// The catalogue in its fixed order, as 14 groups.
std::span<const ErrorGroup> error_catalogue();
// Looks a code up by its wire text.
std::optional<ErrorCode> find_error_code(std::string_view code);

}  // namespace velmora
