#include "app/routes/aeat_identity_route.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/pipeline/plain_route.hpp"
#include "app/fiscal_send/tax_office_threads.hpp"
#include "app/process/runtime.hpp"
#include "base/error_catalogue.hpp"
#include "base/log.hpp"
#include "base/reply.hpp"
#include "fiscal/aeat_identity.hpp"
#include "fiscal/fiscal_issuer.hpp"

namespace velmora::app {
namespace {

// What the read task hands on: the credentials and the certificate they
// opened, and whom the check is for (its terminal's and its worker's keys,
// each with its share of the places).
struct IdentityCheckSource {
  fiscal::AeatCertificateSource source;
  std::vector<std::string> callers;
};

}  // namespace
}  // namespace velmora::app

// The credentials never leave the route: written, they are null.
namespace velmora::json {
template <>
struct codec<app::IdentityCheckSource> {
  static boost::json::value write(const app::IdentityCheckSource&) { return nullptr; }
};
}  // namespace velmora::json

namespace velmora::app {
namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::runtime::fiscal";

// A check's callers as its shares know them: its terminal and, for a
// session, its worker (wherever signed in).
std::vector<std::string> check_callers(const Caller& caller) {
  const TerminalContext& at = caller_context(caller);
  const std::string shop = at.tax_id + '\0' + at.store_type + '\0';
  std::vector<std::string> out{std::string("terminal") + '\0' + shop + at.location_name + '\0' + at.terminal_id};
  if (const auto* session = std::get_if<SignedInSession>(&caller))
    out.push_back(std::string("worker") + '\0' + shop + std::to_string(session->worker_id));
  return out;
}

// The read entry, inside the frame's version check, session and read
// transaction: the stored path and the held password, as held, and the caller.
Result<IdentityCheckSource> read_aeat_certificate(RouteCall& call, ClientAeatIdentityBody&) {
  fiscal::HeldCertificatePassword password;
  {
    std::shared_lock lock(call.app.fiscal_certificate_password_lock);
    password = call.app.fiscal_certificate_password;
  }
  VELMORA_ASSIGN_OR_RETURN(auto source, fiscal::load_aeat_certificate_source(password, *call.crud));
  return IdentityCheckSource{std::move(source), call.caller ? check_callers(*call.caller) : std::vector<std::string>{}};
}

// Why a check is refused when no place came for it within its wait.
std::string no_place_within_the_wait() {
  const auto& threads = identity_check_threads();
  return "identity check refused: no place came within " + std::to_string(kIdentityCheckWait.count()) +
         " ms; each terminal's and worker's checks hold at most " + std::to_string(threads.share()) + " of the " +
         std::to_string(threads.limit()) + " places for checks waiting on the tax agency";
}

// A check whose caller has gone: nothing reaches it, so nothing more is
// asked and nothing answered (no failure of the backend's, nor a busy one).
Reply caller_gone(std::string_view where) {
  logging::emit_limited("aeat_identity_caller_left", logging::Level::Info, kTarget,
                        "AEAT identity check given up: its caller left", {{"at", where}},
                        logging::RateShare::Credentialed);
  Reply none;
  none.close = true;
  return none;
}

// The credentials and the caller are read in the read task; the check then
// waits for a place (kIdentityCheckWait at most, refused past it as busy)
// and the exchange with the agency runs on its thread, the request's task
// only awaiting it. A caller that leaves gives its place back: its wait or
// its exchange ends there.
const PlainRoute<ClientAeatIdentityBody, ClientAeatIdentityBody, IdentityCheckSource>& identity_route() {
  static const PlainRoute<ClientAeatIdentityBody, ClientAeatIdentityBody, IdentityCheckSource> route{
      PlainFrame{RouteBody::Json, RouteGate::Read, RouteCredentials::WorkerSession},
      nullptr,
      read_aeat_certificate,
      [](RouteRequest& request, ClientAeatIdentityBody& body,
         RouteDone<IdentityCheckSource> done) -> net::awaitable<Result<Reply>> {
        auto check = std::make_shared<IdentityCheckSource>(std::move(done.value));
        auto input = std::make_shared<ClientAeatIdentityBody>(std::move(body));
        const std::function<bool()> left = request.caller_left;
        // What the agency is never asked about takes no place.
        TextResult<fiscal::TaxIdentity> identity = Failure{std::string()};
        if (auto sent = fiscal::write_vnif_request(input->client_tax_id, input->client_name); !sent) {
          identity = Failure{std::move(sent).error()};
        } else {
          auto& threads = identity_check_threads();
          auto taken = co_await threads.take(check->callers, kIdentityCheckWait, left);
          if (taken.outcome == ExchangeThreads::Wait::Left) co_return caller_gone("waiting for a place");
          if (taken.outcome == ExchangeThreads::Wait::Busy)
            co_return new_app_error(errc::AEAT_IDENTITY_CHECK_BUSY, no_place_within_the_wait());
          // The place is given back as the exchange ends, on its thread.
          auto place = std::make_shared<ExchangeThreads::Place>(std::move(*taken.place));
          // Sent with the certificate the read task loaded and checked, never
          // the file at the path again: it may have been replaced meanwhile.
          auto exchange = [check, input, place, left]() mutable {
            const auto& certificate = check->source.certificate;
            auto checked = certificate ? fiscal::check_tax_identity(**certificate, input->client_tax_id,
                                                                    input->client_name, left)
                                       : TextResult<fiscal::TaxIdentity>(Failure{certificate.error()});
            place->reset();
            return checked;
          };
          identity = co_await run_blocking_on(threads.pool(), std::move(exchange));
          if (!identity && left && left()) co_return caller_gone(identity.error());
        }
        if (!identity) {
          logging::emit_limited("aeat_identity_not_verified", logging::Level::Warn, kTarget,
                                "AEAT identity not verified", {{"error", identity.error()}},
                                logging::RateShare::Credentialed);
          co_return new_app_error(errc::AEAT_IDENTITY_NOT_VERIFIED, std::move(identity).error());
        }
        co_return Reply(ok_envelope_response(
            json::encode(ClientAeatIdentityPayload{identity->client_tax_id, identity->client_name})));
      }};
  return route;
}

net::awaitable<Reply> handle_aeat_identity(RouteRequest& request) {
  co_return co_await run_plain_route(request, identity_route());
}

}  // namespace

std::vector<Route> aeat_identity_routes() {
  Route route{http::verb::post, "/api/clients/aeat-identity", handle_aeat_identity};
  route.credentials_from_head = frame_credentials_from_head(identity_route().frame);
  return {std::move(route)};
}

}  // namespace velmora::app
