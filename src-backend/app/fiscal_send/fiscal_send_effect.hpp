#pragma once

// The after-commit effect that requests a fiscal send for a terminal's location.

#include "app/state/after_commit_effects.hpp"
#include "database/terminal_context.hpp"

namespace velmora::app {

AfterCommitEffect fiscal_send_effect(const TerminalContext& terminal);

}  // namespace velmora::app
