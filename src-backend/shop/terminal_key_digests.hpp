#pragma once

// The terminals' ids with the SHA-256 digests of their API keys, read in one
// go: what an id and key sent from outside is checked against in memory.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "database/db_gates.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

struct TerminalKeyDigest {
  std::string terminal_id;
  // api_key_digest of its stored key.
  std::string key_digest;
};

// SHA-256 of an API key's bytes, in hexadecimal.
std::string api_key_digest(std::string_view api_key);

// Every terminal with a key, active or not, in every tenant.
Result<std::vector<TerminalKeyDigest>> terminal_key_digests_of(Connection& conn);

// A special read (10-second deadline, no transaction) through the read gate.
boost::asio::awaitable<Result<std::vector<TerminalKeyDigest>>> read_terminal_key_digests(DatabaseGates gates);

}  // namespace velmora::db
