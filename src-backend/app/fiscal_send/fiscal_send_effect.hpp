#pragma once

// The after-commit effect that requests a fiscal send for a terminal's location,
// and the terminal its job names.

#include <boost/json/value.hpp>

#include "app/state/after_commit_effects.hpp"
#include "base/error.hpp"
#include "database/terminal_context.hpp"

namespace velmora::app {

AfterCommitEffect fiscal_send_effect(const TerminalContext& terminal);
// The terminal of a fiscal_send_effect's job; the decoding error otherwise.
TextResult<TerminalContext> fiscal_send_terminal(const boost::json::value& job);
// Whether the job's write saw no fiscal method on: its pass would send nothing.
bool fiscal_send_without_method(const boost::json::value& job);

}  // namespace velmora::app
