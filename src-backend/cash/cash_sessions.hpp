#pragma once

// Cash shifts: open, close, the terminal's current shift, the store's shift
// list and a shift's detail.

#include "base/error.hpp"
#include "cash/cash_context.hpp"
#include "cash/cash_records.hpp"
#include "shop/caller.hpp"

namespace velmora::cash {

inline constexpr std::string_view kCashCapability = "cash_management";

// cash_sessions/open: the register's open shift answers
// CASH_SESSION_ALREADY_OPEN; a register whose last shift closed this
// second answers CONFLICT.
Result<CashSessionsOpenOutput> open_cash_session(CashContext& ctx, const SignedInSession& session,
                                                 const CashSessionsOpenInput& input);

// cash_sessions/close: freezes the totals of any open shift of the store.
Result<CashSessionView> close_cash_session(CashContext& ctx, const SignedInSession& session,
                                           const CashSessionsCloseInput& input);

// cash_sessions/current.
Result<CashSessionsCurrentOutput> read_current_cash_session(CashContext& ctx, const SignedInSession& session,
                                                            const CashSessionsCurrentInput& input);

// cash_sessions/list: every open shift and a page of closed ones.
Result<CashSessionsListOutput> list_cash_sessions(CashContext& ctx, const SignedInSession& session,
                                                  const CashSessionsListInput& input);

// cash_sessions/detail: CONFLICT "the cash shift is still open" for an open one.
Result<CashSessionView> read_cash_session_detail(CashContext& ctx, const SignedInSession& session,
                                                 const CashSessionsDetailInput& input);

// The store-local day "%Y-%m-%d" of a stored moment; RUNTIME_STATE_INVALID
// with the conversion's text as detail.
Result<std::string> store_day_of_timestamp(std::string_view stored, std::string_view zone);

}  // namespace velmora::cash
