/*
 * Serves the two signed desktop requests about the fiscal certificate: one installs a file, the
 * other reads which start-up password was chosen. An import checks and decodes the body, reads the
 * host terminal, waits for its turn, then opens and stages the file in a blocking job. A database
 * write saves the settings, swaps the file in as the last step of the transaction and, after the
 * commit, replaces the password in memory. The password and the choice live in AppState and are
 * touched under fiscal_certificate_password_lock.
 */
#include "app/routes/fiscal_certificate_route.hpp"

#include <openssl/crypto.h>

#include <optional>

#include "app/pipeline/plain_route.hpp"
#include "app/process/runtime.hpp"
#include "app/state/app_state_certificate.hpp"
#include "base/async_semaphore.hpp"
#include "base/desktop_signature.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_certificate_import.hpp"
#include "shop/host_terminal_reads.hpp"

namespace velmora::app {
namespace {

// One import at a time.
std::shared_ptr<AsyncSemaphore> import_turn() {
  // The one permit is shared by the whole process and created on the first call. Imports replace
  // the same installed file, so staging and swapping must not interleave.
  static auto turn = std::make_shared<AsyncSemaphore>(1);
  return turn;
}

// Gives the permit back on every return after the acquire. Build it only once async_acquire has
// succeeded, or a permit that was not taken would be released.
struct TurnRelease {
  std::shared_ptr<AsyncSemaphore> turn;
  ~TurnRelease() { turn->release(1); }
};

// Nothing of the body outlives its use.
struct WipedText {
  std::string text;
  // OPENSSL_cleanse is not optimised away, as a memset just before destruction may be.
  ~WipedText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

Result<fiscal::ImportFiscalCertificateBody> read_import_body(RouteRequest& request, const AppState& state) {
  // Moved out of the request so that the signature check and the decoding read the same bytes, and
  // so that they are wiped on each return below.
  WipedText raw{std::move(request.http.body())};
  const std::string signature(
      trim_white_space(header_text_value(request.http, kDesktopSignatureHeader).value_or(std::string())));
  // Checked before decoding: a body of "{" with a bad signature answers FORBIDDEN, not a JSON
  // error. The signature covers the path and the raw bytes.
  if (!verify_desktop_signature(state.backend_hmac_secret, signature, kFiscalCertificateImportPath, raw.text))
    return new_app_error(errc::FORBIDDEN, std::string(kDesktopRequestRequired));
  auto body = json::decode_request_body<fiscal::ImportFiscalCertificateBody>(raw.text);
  if (!body) return std::move(body).error();
  // Only the path is trimmed. Blanks can belong to a password, so " secreto " is passed on as it
  // is and only an empty one is refused.
  if (trim_white_space(body->source_path).empty() || body->password.empty())
    return new_app_error(errc::INVALID_INPUT, "certificate import payload is incomplete");
  return body;
}

// What the blocking step hands to the database write. The key kind travels along because the
// provider it is checked against is read later, inside the transaction.
struct PreparedImport {
  fiscal::FiscalCertificateMeta meta;
  std::string source_file_name;
  fiscal::StagedCertificate staged;
  bool rsa_key = false;
};

// Blocking: opens the file, checks its tax id and stages its copy.
Result<PreparedImport> prepare_import(const fiscal::ImportFiscalCertificateBody& body, const TerminalContext& host,
                                      const std::filesystem::path& user_data_path) {
  const std::string source(trim_white_space(body.source_path));
  auto description = fiscal::read_certificate_meta(source, body.password, system_utc_clock()());
  if (!description) return fiscal::certificate_error_to_app_error(description.error());
  // The tax id is matched before staging, so another company's certificate writes nothing into the
  // data folder.
  auto tax_id = fiscal::match_certificate_tax_id(description->tax_id, host.tax_id);
  if (!tax_id) return new_app_error(errc::FISCAL_CERTIFICATE_TAX_ID_MISMATCH, std::move(tax_id).error());
  auto staged = fiscal::stage_certificate_file(source, description->bytes, user_data_path);
  if (!staged) return new_app_error(errc::FILE_WRITE_FAILED, std::move(staged).error());
  PreparedImport out{std::move(description->meta), {}, std::move(*staged), description->rsa_key};
  // The name stays the source's while the path becomes the installed one: importing legacy.p12
  // saves "legacy.p12" with the path of the staged target.
  out.source_file_name = out.meta.file_name;
  out.meta.file_path = out.staged.target.string();
  return out;
}

net::awaitable<Result<Reply>> import_certificate(RouteRequest& request, std::shared_ptr<AppState> state) {
  auto body = std::make_shared<fiscal::ImportFiscalCertificateBody>();
  {
    auto read = read_import_body(request, *state);
    if (!read) co_return std::move(read).error();
    *body = std::move(*read);
  }
  // A failed read of the terminals stays DB_RUNTIME_UNAVAILABLE.
  auto host = co_await db::read_host_terminal(state->database);
  if (!host) co_return std::move(host).error();

  auto turn = import_turn();
  // Waiting suspends the coroutine, not its thread; false means that no permit was obtained.
  if (!co_await turn->async_acquire(1, net::use_awaitable))
    co_return new_app_error(errc::RUNTIME_STATE_INVALID, "certificate import is closed");
  TurnRelease release{turn};

  const TerminalContext tenant = *host;
  const std::filesystem::path user_data = state->user_data_path;
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto load = [body, tenant, user_data] { return prepare_import(*body, tenant, user_data); };
  auto prepared = co_await run_blocking(std::move(load));
  // Staging is the last step of prepare_import that can fail, so an error here leaves no
  // PreparedImport to discard.
  if (!prepared) co_return std::move(prepared).error();
  auto import = std::make_shared<PreparedImport>(std::move(*prepared));

  // Every check that can refuse the file runs before it is put in force, in
  // the transaction that saves its settings; the file in force is then
  // replaced in one step, and put back if the commit fails.
  auto committed = std::make_shared<bool>(false);
  auto write = [state, body, import, tenant, committed](db::Connection& conn) -> Result<db::WriteOutput<bool>> {
    // Kept outside the transaction's lambda because its fate is decided after the commit: restored
    // on failure, finished on success.
    std::optional<fiscal::CertificateSwap> swap;
    auto saved = db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite, [&](db::Connection& c) {
      return run_in_shop_context(c, tenant, [&](crud::CrudContext& ctx) -> Result<bool> {
        // A start that has not chosen its file yet chooses before it is replaced.
        VELMORA_TRY(settle_held_certificate_password(*state, ctx));
        // The provider is read in the same transaction that saves the settings. An EC key passes
        // when no mode is set or the provider is not a TicketBAI one.
        if (!import->rsa_key) {
          VELMORA_ASSIGN_OR_RETURN(auto mode, fiscal::read_fiscal_mode(ctx));
          if (mode && fiscal::is_ticketbai_provider(mode->provider))
            return new_app_error(errc::INVALID_INPUT, std::string(fiscal::kTicketbaiRsaRequired));
        }
        // Saved before the swap, so settings the database refuses return with `swap` empty and the
        // installed file untouched.
        VELMORA_TRY(fiscal::save_certificate_settings(ctx, import->meta, import->source_file_name));
        auto swapped = fiscal::swap_in_certificate(import->staged);
        if (!swapped) return new_app_error(errc::FILE_WRITE_FAILED, std::move(swapped).error());
        swap = std::move(*swapped);
        return true;
      });
    });
    if (!saved) {
      if (swap) fiscal::restore_certificate(*swap);
      return std::move(saved).error();
    }
    *committed = true;
    {
      // Set only after the commit, so a refused import leaves the old password beside the old
      // file.
      std::unique_lock lock(state->fiscal_certificate_password_lock);
      state->fiscal_certificate_password = body->password;
    }
    // Ends the possibility of restoring the previous file, so it must follow the commit.
    if (swap) fiscal::finish_certificate_swap(*swap);
    return db::WriteOutput<bool>{true, db::PublishOrigin{db::PublishScope::StoreExceptOrigin, tenant}, false};
  };
  auto written = co_await db::run_database_write<bool>(state->database, std::move(write));
  // Reached whether the write succeeded or not, so a refusal inside the transaction leaves no
  // staged copy.
  fiscal::discard_staged_certificate(import->staged);
  // The write has copied the password into the state by now; wiping earlier would store zeros.
  OPENSSL_cleanse(body->password.data(), body->password.size());
  // Once committed the file is in force: the answer says so, whatever the
  // publishing after the commit met (the shell keeps the password by it).
  if (!written && !*committed) co_return std::move(written).error();
  if (!written) {
    logging::warn("velmora_pos_backend::runtime::fiscal", "certificate import committed, its publishing failed",
                  {{"error", app_error_display(written.error())}});
    co_return route_detail::envelope_reply(RouteGate::Write, json::encode(import->meta), {});
  }
  co_return route_detail::envelope_reply(RouteGate::Write, json::encode(import->meta),
                                         std::move(written->invalidated_operations));
}

net::awaitable<Reply> handle_fiscal_certificate_import(RouteRequest& request) {
  auto state = request.state;
  if (!state) co_return route_detail::error_reply(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state"));
  auto reply = co_await import_certificate(request, state);
  if (!reply) co_return route_detail::error_reply(std::move(reply).error());
  co_return std::move(*reply);
}

net::awaitable<Reply> handle_fiscal_certificate_choice(RouteRequest& request) {
  auto state = request.state;
  if (!state) co_return route_detail::error_reply(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state"));
  const std::string signature(
      trim_white_space(header_text_value(request.http, kDesktopSignatureHeader).value_or(std::string())));
  if (!verify_desktop_signature(state->backend_hmac_secret, signature, kFiscalCertificateChoicePath,
                                request.http.body()))
    co_return route_detail::error_reply(new_app_error(errc::FORBIDDEN, std::string(kDesktopRequestRequired)));
  FiscalCertificateChoice choice;
  {
    std::shared_lock lock(state->fiscal_certificate_password_lock);
    // Copied under the shared lock, so the answer is built from one consistent choice without
    // holding the lock.
    choice = state->fiscal_certificate_choice;
  }
  boost::json::object data;
  // No choice is answered as null, since 0 is itself a valid index.
  if (choice.candidate) data["candidate"] = static_cast<std::int64_t>(*choice.candidate);
  else data["candidate"] = nullptr;
  data["certificate_named"] = choice.certificate_named;
  data["settled"] = choice.settled;
  co_return route_detail::envelope_reply(RouteGate::Read, std::move(data), {});
}

}  // namespace

std::vector<Route> fiscal_certificate_routes() {
  return {{http::verb::post, std::string(kFiscalCertificateImportPath), handle_fiscal_certificate_import},
          {http::verb::post, std::string(kFiscalCertificateChoicePath), handle_fiscal_certificate_choice}};
}

}  // namespace velmora::app
