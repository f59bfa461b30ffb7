/*
 * Serves an order's invoice as a PDF download. A request runs through the plain-route pipeline:
 * the read task builds the invoice HTML from the database, then the finishing coroutine renders it
 * to PDF and wraps the bytes in a file reply. The same static route description drives both the
 * run and the credentials check made from the request head.
 */
#include "app/routes/orders_routes.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

#include <fmt/format.h>

#include "app/pipeline/plain_route.hpp"
#include "base/error_catalogue.hpp"
#include "orders/receipts/invoice_page.hpp"
#include "orders/receipts/receipt_records.hpp"
#include "print/html_pdf.hpp"

namespace velmora::app {
namespace {

using orders::OrderInvoicePdfBody;
using PdfResult = TextResult<std::vector<std::uint8_t>>;

// The render on a thread of its own; the caller resumes on its executor.
net::awaitable<PdfResult> render_pdf(std::string html) {
  auto initiation = [](auto handler, std::string page) {
    // The guard counts as outstanding work on the caller's executor: without it an io_context with
    // nothing else to do could return from run() while the render is still going on elsewhere.
    auto work = net::make_work_guard(net::get_associated_executor(handler));
    // The completion handler can be moved but not copied; the shared_ptr lets the render callback
    // and the posted lambda hold the same one.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    print::start_html_pdf_render(std::move(page), print::default_html_pdf_options(),
                                 [shared, work](PdfResult result) mutable {
                                   auto executor = work.get_executor();
                                   net::post(executor, [shared, work, result = std::move(result)]() mutable {
                                     // Invoked as an rvalue because a completion handler is called
                                     // once and used up by it; the guard is released only after
                                     // the call.
                                     std::move (*shared)(std::move(result));
                                     work.reset();
                                   });
                                 });
  };
  return net::async_initiate<decltype(net::use_awaitable), void(PdfResult)>(std::move(initiation), net::use_awaitable,
                                                                            std::move(html));
}

// The HTML is built inside the read task; the PDF after it, holding no gate.
const PlainRoute<OrderInvoicePdfBody, OrderInvoicePdfBody, std::string>& invoice_pdf_route() {
  static const PlainRoute<OrderInvoicePdfBody, OrderInvoicePdfBody, std::string> route{
      PlainFrame{RouteBody::Json, RouteGate::Read, RouteCredentials::WorkerSession},
      nullptr,
      [](RouteCall& call, OrderInvoicePdfBody& body) -> Result<std::string> {
        // std::get throws if the caller holds another alternative, so this line depends on the
        // frame above asking for WorkerSession credentials.
        const auto& session = std::get<SignedInSession>(*call.caller);
        VELMORA_ASSIGN_OR_RETURN(auto header, orders::read_terminal_header_text(*call.crud, session.context));
        return orders::render_order_invoice_html(*call.crud, {body.location_name, body.order_id}, header);
      },
      [](RouteRequest&, OrderInvoicePdfBody& body, RouteDone<std::string> done) -> net::awaitable<Result<Reply>> {
        auto pdf = co_await render_pdf(std::move(done.value));
        if (!pdf) co_return new_app_error(errc::PDF_RENDER_FAILED, std::move(pdf).error());
        // Built from the iterator pair, so zero bytes inside the PDF are kept.
        auto reply = build_file_download_response(invoice_pdf_file_name(body.order_id), "application/pdf",
                                                  std::string(pdf->begin(), pdf->end()));
        if (!reply) co_return new_app_error(errc::INVALID_FILE, std::move(reply).error());
        co_return Reply(std::move(*reply));
      }};
  return route;
}

net::awaitable<Reply> handle_invoice_pdf(RouteRequest& request) {
  co_return co_await run_plain_route(request, invoice_pdf_route());
}

}  // namespace

std::string invoice_pdf_file_name(std::int64_t order_id) {
  // C++ remainders take the sign of the dividend, hence the correction below. 123456 gives 23456
  // and 7 gives "invoice-00007.pdf"; -1 leaves -1, which becomes 99999. Ids that differ by a
  // multiple of 100000 share a name.
  std::int64_t rest = order_id % 100000;
  if (rest < 0) rest += 100000;
  return fmt::format("invoice-{:05}.pdf", rest);
}

std::vector<Route> orders_routes() {
  Route route{http::verb::post, "/api/orders/invoice-pdf", handle_invoice_pdf};
  // Taken from the route's own frame, so the check on the head and the later run cannot ask for
  // different credentials.
  route.credentials_from_head = frame_credentials_from_head(invoice_pdf_route().frame);
  return {std::move(route)};
}

}  // namespace velmora::app
