#pragma once

// Closed sets of the fiscal members of order records.
// Declared here ahead of the fiscal records feature, which owns them.

#include "base/json_codec.hpp"

namespace velmora::fiscal {

enum class FiscalProvider { Verifactu, Ticketbai };
VELMORA_JSON_ENUM(FiscalProvider, (Verifactu, "verifactu"), (Ticketbai, "ticketbai"))
enum class FiscalStatus { Pending, Error, Completed };
VELMORA_JSON_ENUM(FiscalStatus, (Pending, "pending"), (Error, "error"), (Completed, "completed"))
enum class FiscalRejectionAction { Resend, Correct, Support, Accountant };
VELMORA_JSON_ENUM(FiscalRejectionAction, (Resend, "resend"), (Correct, "correct"), (Support, "support"),
                  (Accountant, "accountant"))

}  // namespace velmora::fiscal
