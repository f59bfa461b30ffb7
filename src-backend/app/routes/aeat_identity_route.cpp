#include "app/routes/aeat_identity_route.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "app/pipeline/plain_route.hpp"
#include "app/fiscal_send/tax_office_threads.hpp"
#include "app/process/runtime.hpp"
#include "base/error_catalogue.hpp"
#include "base/log.hpp"
#include "base/reply.hpp"
#include "fiscal/aeat_identity.hpp"
#include "fiscal/fiscal_issuer.hpp"

// The credentials never leave the route: written, they are null.
namespace velmora::json {
template <>
struct codec<fiscal::AeatCertificateSource> {
  static boost::json::value write(const fiscal::AeatCertificateSource&) { return nullptr; }
};
}  // namespace velmora::json

namespace velmora::app {
namespace {

// The read entry, inside the frame's version check, session and read
// transaction: the stored path and the held password, as held.
Result<fiscal::AeatCertificateSource> read_aeat_certificate(RouteCall& call, ClientAeatIdentityBody&) {
  fiscal::HeldCertificatePassword password;
  {
    std::shared_lock lock(call.app.fiscal_certificate_password_lock);
    password = call.app.fiscal_certificate_password;
  }
  return fiscal::load_aeat_certificate_source(password, *call.crud);
}

// Why a check is refused while every identity check thread is taken.
std::string every_check_thread_taken() {
  return "identity check refused: " + std::to_string(identity_check_threads().limit()) +
         " checks are already waiting for the tax agency; try again once one has ended";
}

// The credentials are read in the read task; the exchange with the agency
// runs after it on a thread of the identity checks, the request's task only
// awaiting it. Past those threads a check is refused at once.
const PlainRoute<ClientAeatIdentityBody, ClientAeatIdentityBody, fiscal::AeatCertificateSource>& identity_route() {
  static const PlainRoute<ClientAeatIdentityBody, ClientAeatIdentityBody, fiscal::AeatCertificateSource> route{
      PlainFrame{RouteBody::Json, RouteGate::Read, RouteCredentials::WorkerSession},
      nullptr,
      read_aeat_certificate,
      [](RouteRequest&, ClientAeatIdentityBody& body,
         RouteDone<fiscal::AeatCertificateSource> done) -> net::awaitable<Result<Reply>> {
        auto source = std::make_shared<fiscal::AeatCertificateSource>(std::move(done.value));
        auto input = std::make_shared<ClientAeatIdentityBody>(std::move(body));
        auto& threads = identity_check_threads();
        auto place = std::make_shared<std::optional<ExchangeThreads::Place>>(threads.try_take());
        TextResult<fiscal::TaxIdentity> identity = Failure{every_check_thread_taken()};
        if (*place) {
          // The place is given back as the exchange ends, on its thread.
          auto check = [source, input, place]() mutable {
            auto checked = fiscal::check_tax_identity(source->path, source->password, input->client_tax_id,
                                                      input->client_name);
            place->reset();
            return checked;
          };
          identity = co_await run_blocking_on(threads.pool(), std::move(check));
        }
        if (!identity) {
          logging::warn("velmora_pos_backend::runtime::fiscal", "AEAT identity not verified",
                        {{"error", identity.error()}});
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
