/*
 * Lists the error codes in named groups and finds one by its wire text. Each array copies
 * constants from errc, and groups holds views over those arrays, so lookups and listings read the
 * same data. All of it is constant with static storage, so the spans handed out stay valid for the
 * whole run and need no locking. A constant left out of these arrays can still be used to build an
 * error, but find_error_code would not know it.
 */
#include "base/error_catalogue.hpp"

#include <array>

namespace velmora {
namespace {

// The size must match the list. Too small a number does not compile; too large a one does, and
// fills the rest with entries of empty code and status 500, which a lookup of an empty text would
// then match. The same holds for each array below.
constexpr std::array<ErrorCode, 26> group_1{
    errc::ALREADY_EXISTS,
    errc::CLIENT_VERSION_MISMATCH,
    errc::CONFLICT,
    errc::DATABASE_READ_TIMEOUT,
    errc::DB_RUNTIME_UNAVAILABLE,
    errc::FILE_DOWNLOAD_RESPONSE_INVALID,
    errc::FILE_EXPORT_FAILED,
    errc::FILE_WRITE_FAILED,
    errc::FORBIDDEN,
    errc::IMPORT_ALREADY_PROCESSING,
    errc::IMPORT_CODE_DUPLICATE,
    errc::IMPORT_NUMBER_INVALID,
    errc::IMPORT_NUMBER_NEGATIVE,
    errc::IMPORT_VALUE_REQUIRED,
    errc::INVALID_BODY,
    errc::INVALID_FILE,
    errc::INVALID_INPUT,
    errc::NOT_FOUND,
    errc::RECOVERY_CODE_INVALID,
    errc::RECOVERY_EXPIRED,
    errc::RECOVERY_LOCKED,
    errc::RECOVERY_NOT_READY,
    errc::RUNTIME_STATE_INVALID,
    errc::RUNTIME_STATE_UNAVAILABLE,
    errc::UNAUTHORIZED,
    errc::UNKNOWN_ERROR,
};
constexpr std::array<ErrorCode, 1> group_2{
    errc::REMOTE_PRINT_TARGET_UNAVAILABLE,
};
constexpr std::array<ErrorCode, 1> group_3{
    errc::CAPABILITY_DISABLED,
};
// Each constant belongs in one group only: a second copy would be listed twice, while the lookup
// would stop at the first.
constexpr std::array<ErrorCode, 10> group_4{
    errc::AEAT_CERTIFICATE_UNAVAILABLE,
    errc::AEAT_IDENTITY_CHECK_BUSY,
    errc::AEAT_IDENTITY_NOT_VERIFIED,
    errc::CLIENT_TAX_ID_INVALID,
    errc::FISCAL_CERTIFICATE_PASSWORD_INVALID,
    errc::FISCAL_CERTIFICATE_TAX_ID_MISMATCH,
    errc::FISCAL_BIZKAIA_INDIVIDUAL_REQUIRED,
    errc::FISCAL_ISSUER_NAME_REQUIRED,
    errc::FISCAL_TICKETBAI_LICENSE_UNAVAILABLE,
    errc::FISCAL_TICKETBAI_SERIES_INVALID,
};
constexpr std::array<ErrorCode, 3> group_5{
    errc::PRINTER_NOT_FOUND,
    errc::PRINTER_NOT_SELECTED,
    errc::PRINT_DEVICE_FAILED,
};
constexpr std::array<ErrorCode, 2> group_6{
    errc::IMPORT_TAX_RATE_INVALID,
    errc::ITEM_NOT_FOUND,
};
constexpr std::array<ErrorCode, 3> group_7{
    errc::CLIENT_HAS_TICKETS,
    errc::CLIENT_NOT_FOUND,
    errc::CLIENT_PHONE_EXISTS,
};
constexpr std::array<ErrorCode, 4> group_8{
    errc::GIFT_CARD_CANCELLED,
    errc::GIFT_CARD_EXPIRED,
    errc::GIFT_CARD_NOT_FOUND,
    errc::GIFT_CARD_USED,
};
constexpr std::array<ErrorCode, 10> group_9{
    errc::INVOICE_NUMBER_TOO_LONG,
    errc::INVOICE_SERIES_EXHAUSTED,
    errc::CARD_TRANSACTION_ALREADY_RECORDED,
    errc::EXPORT_RANGE_TOO_LARGE,
    errc::FISCAL_INVOICE_SERIES_IN_USE,
    errc::ORDER_ALREADY_CONVERTED_TO_INVOICE,
    errc::ORDER_CLIENT_MISMATCH,
    errc::ORDER_NOT_CONVERTIBLE_TO_INVOICE,
    errc::ORDER_NOT_CANCELLABLE,
    errc::REFUND_CARD_EXCEEDS_PAID,
};
constexpr std::array<ErrorCode, 7> group_10{
    errc::GARMENT_PHOTO_INVALID,
    errc::GARMENT_PHOTO_UNAVAILABLE,
    errc::REMAINDER_GIFT_CARD_CONFIRMATION_CHANGED,
    errc::REMAINDER_GIFT_CARD_CONFIRMATION_REQUIRED,
    errc::TICKET_CHANGED,
    errc::TICKET_NOT_FOUND,
    errc::TICKET_PAID,
};
constexpr std::array<ErrorCode, 3> group_11{
    errc::CASH_REGISTER_NAME_EXISTS,
    errc::CASH_SESSION_ALREADY_OPEN,
    errc::CASH_SESSION_NOT_OPEN,
};
constexpr std::array<ErrorCode, 4> group_12{
    errc::CURRENT_PASSWORD_INVALID,
    errc::LAST_ACTIVE_ADMIN_REQUIRED,
    errc::LOGIN_CREDENTIALS_INVALID,
    errc::WORKER_INACTIVE,
};
constexpr std::array<ErrorCode, 2> group_13{
    errc::HOST_LOCATION_MUST_STAY_ACTIVE,
    errc::CARD_TERMINAL_NOT_CONFIGURED,
};
constexpr std::array<ErrorCode, 7> group_14{
    errc::ALREADY_INITIALIZED,
    errc::API_KEY_INVALID,
    errc::OPERATION_ID_REQUIRED,
    errc::OPERATION_ID_REUSED,
    errc::PDF_RENDER_FAILED,
    errc::TERMINAL_INACTIVE,
    errc::TOO_MANY_DOWNLOADS_AT_ONCE,
};
// The order here is the order in which error_catalogue lists the groups. A new group array has no
// effect until it has a row here and the count 14 is raised.
constexpr std::array<ErrorGroup, 14> groups{{
    {"common", group_1},
    {"remote printing", group_2},
    {"capabilities", group_3},
    {"fiscal", group_4},
    {"printing", group_5},
    {"catalog", group_6},
    {"clients", group_7},
    {"gift cards", group_8},
    {"orders", group_9},
    {"open orders", group_10},
    {"cash", group_11},
    {"workers", group_12},
    {"settings", group_13},
    {"runtime", group_14},
}};
}  // namespace

// Hands out a view of the table itself, with no copy made.
std::span<const ErrorGroup> error_catalogue() { return groups; }

// Walks the groups in order and compares whole texts, case included, so "not_found" does not find
// NOT_FOUND. With 83 entries a plain scan is enough and needs no index to keep in step. An unknown
// code gives an empty result, not UNKNOWN_ERROR; the caller chooses what to do then.
std::optional<ErrorCode> find_error_code(std::string_view code) {
  for (const auto& group : groups) {
    for (const auto& entry : group.codes) {
      // The entry is returned by value, but its views still point at string literals, so it may be
      // kept freely.
      if (entry.code == code) return entry;
    }
  }
  return std::nullopt;
}

}  // namespace velmora
