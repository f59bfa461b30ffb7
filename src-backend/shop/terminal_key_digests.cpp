/*
 * Reads the terminals' stored keys and returns them only as digests paired with terminal ids. The
 * awaitable entry wraps the plain reader, which can also be run directly on a connection.
 */
#include "shop/terminal_key_digests.hpp"

#include "base/secure_random.hpp"
#include "database/db_tasks.hpp"

namespace velmora::db {

// A key received from outside must go through this same function before it is compared with a
// key_digest.
std::string api_key_digest(std::string_view api_key) { return sha256_hex(api_key); }

Result<std::vector<TerminalKeyDigest>> terminal_key_digests_of(Connection& conn) {
  auto st = Statement::prepare(conn, "SELECT terminal_id, api_key FROM terminals WHERE api_key IS NOT NULL");
  if (!st) return db_unavailable(std::move(st).error());
  std::vector<TerminalKeyDigest> digests;
  for (;;) {
    auto has_row = st->step();
    // A failed step drops the digests collected so far, so a caller gets the whole list or an
    // error, not a partial one.
    if (!has_row) return db_unavailable(std::move(has_row).error());
    if (!*has_row) break;
    // A key stored as anything but text matches no key sent as text.
    if (!std::holds_alternative<std::string>(st->column(0)) || !std::holds_alternative<std::string>(st->column(1))) {
      continue;
    }
    digests.push_back(TerminalKeyDigest{st->column_text(0), api_key_digest(st->column_text(1))});
  }
  return digests;
}

boost::asio::awaitable<Result<std::vector<TerminalKeyDigest>>> read_terminal_key_digests(DatabaseGates gates) {
  auto body = [](Connection& conn) { return terminal_key_digests_of(conn); };
  auto result = co_await run_special_read_entry<std::vector<TerminalKeyDigest>>(std::move(gates), true, std::move(body));
  co_return result;
}

}  // namespace velmora::db
