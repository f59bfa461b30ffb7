#pragma once

// The caller records an entry hands to its work: the calling terminal, or
// the worker signed in on it. Both hold the one tenant identity.

#include <cstdint>
#include <string>
#include <variant>

#include "database/terminal_context.hpp"
#include "shop/worker_role.hpp"

namespace velmora {

// The calling terminal and the API key it presented (trimmed, upper-cased).
struct AuthenticatedTerminal {
  TerminalContext context;
  std::string api_key;
};

// The worker signed in on the calling terminal, with the clear session token.
struct SignedInSession {
  TerminalContext context;
  std::string session_token;
  std::int64_t worker_id = 0;
  WorkerRole role = WorkerRole::Worker;
};

// Terminal actions get the terminal, session actions the session.
using Caller = std::variant<AuthenticatedTerminal, SignedInSession>;

inline const TerminalContext& caller_context(const Caller& caller) {
  return std::visit([](const auto& c) -> const TerminalContext& { return c.context; }, caller);
}

}  // namespace velmora
