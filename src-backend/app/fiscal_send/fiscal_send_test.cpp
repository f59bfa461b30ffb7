// The Verifactu send loop against the loopback stand-in of the agency (HTTPS,
// client certificate required): answers, rejections, faults, an agency that
// is down or trickles, and records that cannot be sent.

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <atomic>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/testing/agency_test_support.hpp"
#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "app/routes/fiscal_certificate_route.hpp"
#include "app/fiscal_send/fiscal_send.hpp"
#include "app/fiscal_send/tax_office_threads.hpp"
#include "app/process/runtime.hpp"
#include "app/http/route_test_support.hpp"
#include "base/base64.hpp"
#include "base/desktop_signature.hpp"
#include "base/log.hpp"
#include "fiscal/aeat_identity.hpp"
#include "fiscal/fiscal_queue.hpp"
#include "fiscal/fiscal_record_builders.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/lroe_submission.hpp"
#include "fiscal/ticketbai_codes.hpp"
#include "fiscal/ticketbai_test_support.hpp"
#include "fiscal/tax_office_client.hpp"
#include "fiscal/tax_office_endpoints.hpp"
#include "orders/receipts/order_receipt.hpp"
#include "orders/receipts/receipt_requests.hpp"
#include "preferences/capabilities.hpp"
#include "print/print_test_support.hpp"
#include "print/thermal_raster.hpp"
#include "printing/print_targets.hpp"
#include "preferences/capability_rules.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {
namespace {

// Two sales made before the pass go in one request and each keeps its own answer. The agency's
// wait of 60 then holds back a third sale, without the pass ending in an error.
TEST_F(FiscalSendLoop, CorrectoCompletesTheBatchAndTheNextWaitsTheAgencysTime) {
  start_agency(R"([{"kind":"correcto","wait":60}])");
  sale(1);
  sale(2);
  EXPECT_EQ(send_pass(), std::nullopt);
  ASSERT_EQ(requests(), 1);
  const std::string sent = read_text(records / "request-0.xml");
  EXPECT_NE(sent.find("A-F2-0000001"), std::string::npos);
  EXPECT_NE(sent.find("A-F2-0000002"), std::string::npos);
  // A first try carries no Incidencia element; the tests below find it set to S once a transport
  // failure came before.
  EXPECT_EQ(sent.find("Incidencia"), std::string::npos);
  auto records_now = chain();
  ASSERT_EQ(records_now.size(), 2u);
  for (const auto& r : records_now) {
    EXPECT_EQ(r.status, "completed");
    EXPECT_EQ(r.authority_status, "Correcto");
    EXPECT_TRUE(r.completed_at.has_value());
    EXPECT_TRUE(r.last_attempt_at.has_value());
    ASSERT_TRUE(r.response_xml.has_value());
    // The stored response must name this record's own identifier, so that an answer stays with the
    // record it belongs to.
    EXPECT_NE(r.response_xml->find(r.fiscal_identifier.value()), std::string::npos);
  }
  // The next record waits 60 s after the attempt.
  sale(3);
  // Prepares the batch directly to see the decision that a pass hides: a SendWait instead of a
  // batch. The range above 55 s and up to 60 s leaves five seconds for the time the test itself
  // has taken since the attempt.
  in_shop([&](crud::CrudContext& ctx) {
    fiscal::FiscalRuntime runtime{"1.0", [] { return fiscal::HeldCertificatePassword("secreto"); }};
    auto prepared = fiscal::prepare_verifactu_batch(runtime, ctx, ctx.scope, std::chrono::system_clock::now());
    ASSERT_TRUE(prepared.ok()) << app_error_display(prepared.error());
    auto* wait = std::get_if<fiscal::SendWait>(&*prepared);
    ASSERT_NE(wait, nullptr);
    EXPECT_GT(wait->wait, std::chrono::seconds(55));
    EXPECT_LE(wait->wait, std::chrono::seconds(60));
  });
  // While the wait holds, a pass returns without an error and without a request: the count stays
  // at 1 and the third sale stays pending.
  EXPECT_EQ(send_pass(), std::nullopt);
  EXPECT_EQ(requests(), 1);
  auto pending = act("orders/fiscal_pending", kWorker, "{}");
  ASSERT_EQ(pending.status, 200u);
  EXPECT_EQ(boost::json::serialize(pending.json.at("data").at("pending_count")), "1");
}

// The scripted answers are used in order, one per request. They walk a single sale through a
// rejection, a correction refused by a Client fault, and two replies that are no business answer
// and so leave the record pending.
TEST_F(FiscalSendLoop, RejectionsAndFaults) {
  start_agency(R"([{"kind":"incorrecto","code":"1100","description":"D"},{"kind":"client_fault"},)"
               R"({"kind":"server_fault"},{"kind":"html"}])");
  sale(1);
  EXPECT_EQ(send_pass(), std::nullopt);
  auto records_now = chain();
  ASSERT_EQ(records_now.size(), 1u);
  EXPECT_EQ(records_now[0].status, "error");
  EXPECT_EQ(records_now[0].authority_status, "Incorrecto");
  EXPECT_EQ(records_now[0].authority_error_code, "1100");
  // The message joins the agency's code and description: 1100 and D give "AEAT 1100: D".
  EXPECT_EQ(records_now[0].error_message, "AEAT 1100: D");
  auto detail = act("orders/detail", kWorker, R"({"order_id":1,"location_name":"Centro"})");
  // A record answered Incorrecto is offered a correction; after the Client fault further down the
  // same order is offered a resend instead.
  EXPECT_NE(detail.text.find(R"("fiscal_rejection_action":"correct")"), std::string::npos) << detail.text;
  auto pending = act("orders/fiscal_pending", kWorker, "{}");
  EXPECT_EQ(boost::json::serialize(pending.json.at("data").at("rejected_count")), "1");

  // The retry puts a record of type issue_correction beside the rejected one, which is why the
  // checks after it look at index 1 of a chain of two.
  ASSERT_EQ(act("orders/fiscal_retry", kWorker, R"({"order_id":1})").status, 200u);
  age_attempts();
  EXPECT_EQ(send_pass(), std::nullopt);  // a Client fault answers the correction
  records_now = chain();
  ASSERT_EQ(records_now.size(), 2u);
  EXPECT_EQ(records_now[1].operation_type, "issue_correction");
  EXPECT_EQ(records_now[1].status, "error");
  EXPECT_EQ(records_now[1].authority_status, "env:Client");
  EXPECT_TRUE(records_now[1].error_message->starts_with("env:Client: Codigo[4102]")) << *records_now[1].error_message;
  detail = act("orders/detail", kWorker, R"({"order_id":1,"location_name":"Centro"})");
  EXPECT_NE(detail.text.find(R"("fiscal_rejection_action":"resend")"), std::string::npos) << detail.text;

  // This retry follows the resend action. The record at index 1 was in error until now and has to
  // be pending after the pass, because the Server fault left it unanswered.
  ASSERT_EQ(act("orders/fiscal_retry", kWorker, R"({"order_id":1})").status, 200u);
  age_attempts();
  EXPECT_EQ(send_pass(), std::nullopt);  // a Server fault is no answer
  records_now = chain();
  EXPECT_EQ(records_now[1].status, "pending");
  EXPECT_EQ(records_now[1].last_transport_error_message, "verifactu server returned HTTP 500 (answer from 127.0.0.1)");
  EXPECT_TRUE(logged("verifactu batch transport failed"));

  age_attempts();
  EXPECT_EQ(send_pass(), std::nullopt);
  records_now = chain();
  EXPECT_EQ(records_now[1].status, "pending");
  EXPECT_EQ(records_now[1].last_transport_error_message,
            "verifactu server returned non-business response with HTTP 200 (answer from 127.0.0.1)");
  // Requests are numbered from 0, so request-3 is the fourth try. It follows two tries without a
  // business answer and must carry the incident mark.
  EXPECT_NE(read_text(records / "request-3.xml").find("<sf:Incidencia>S</sf:Incidencia>"), std::string::npos);
}

// A refused connection must leave the record pending and show the failure to the worker; once an
// agency listens again the same record completes.
TEST_F(FiscalSendLoop, AnAgencyThatIsDownIsTriedAgainWithTheIncidentMark) {
  start_agency("[]");
  // The port is read before the stop and written back as the peer's, so the backend keeps calling
  // an address where nothing listens any more.
  const int port = agency.port;
  agency.stop();
  write_peers(port);
  sale(1);
  EXPECT_EQ(send_pass(), std::nullopt);
  auto records_now = chain();
  ASSERT_EQ(records_now.size(), 1u);
  EXPECT_EQ(records_now[0].status, "pending");
  ASSERT_TRUE(records_now[0].last_transport_error_message.has_value());
  // Only the start of the text is compared, since the port and the reason for the failure follow
  // it.
  EXPECT_TRUE(records_now[0].last_transport_error_message->starts_with("connecting to 127.0.0.1 (127.0.0.1:"))
      << *records_now[0].last_transport_error_message;
  EXPECT_TRUE(logged("verifactu batch transport failed"));
  // The failure shows in two answers: last_send_failed_at in the pending summary and
  // fiscal_send_failed in the document list. The list's flag has to go back to false after the
  // send that succeeds.
  auto pending = act("orders/fiscal_pending", kWorker, "{}");
  EXPECT_NE(pending.text.find(R"("last_send_failed_at":")"), std::string::npos) << pending.text;
  // The period runs from 2000 to 2100 so that the sale falls inside it whatever the clock says.
  const std::string period = R"("start_date":"2000-01-01T00:00:00Z","end_date":"2100-01-01T00:00:00Z")";
  auto listed = act("orders/list", kWorker, R"({"location_scope":"current","view":"documents",)" + period + "}");
  EXPECT_NE(listed.text.find(R"("fiscal_send_failed":true)"), std::string::npos) << listed.text;

  start_agency("[]");
  age_attempts();
  EXPECT_EQ(send_pass(), std::nullopt);
  records_now = chain();
  EXPECT_EQ(records_now[0].status, "completed");
  // Completion clears the stored transport error, although the request that brought it still
  // carried the incident mark.
  EXPECT_EQ(records_now[0].last_transport_error_message, std::nullopt);
  EXPECT_NE(read_text(records / "request-0.xml").find("<sf:Incidencia>S</sf:Incidencia>"), std::string::npos);
  listed = act("orders/list", kWorker, R"({"location_scope":"current","view":"documents",)" + period + "}");
  EXPECT_NE(listed.text.find(R"("fiscal_send_failed":false)"), std::string::npos) << listed.text;
}

// One damaged record must not hold up its location: it ends in error with the reason, its
// neighbour is sent, and only one request leaves.
TEST_F(FiscalSendLoop, ARecordThatCannotBeSentIsSetAsideAndTheBatchGoes) {
  start_agency("[]");
  sale(1);
  // The inserted request_xml opens an element and never closes it, so it is not valid XML. It is
  // written with SQL because the record a sale makes is well formed.
  exec("INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, location_name, "
       "operation_type, status, fiscal_identifier, request_xml) VALUES (1, 'verifactu', 'aeat', 'test', 'B12345678', "
       "'laundry', 'Centro', 'issue', 'pending', 'A-F2-0000009', '<sfLR:RegistroFactura>');");
  EXPECT_EQ(send_pass(), std::nullopt);
  auto records_now = chain();
  ASSERT_EQ(records_now.size(), 2u);
  EXPECT_EQ(records_now[0].status, "completed");
  EXPECT_EQ(records_now[1].status, "error");
  ASSERT_TRUE(records_now[1].error_message.has_value());
  EXPECT_TRUE(records_now[1].error_message->starts_with("fiscal record cannot be sent: invalid fiscal XML: "))
      << *records_now[1].error_message;
  EXPECT_TRUE(logged("fiscal record cannot be sent"));
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(read_text(records / "request-0.xml").find("A-F2-0000009"), std::string::npos);
}

// A latest attempt whose time does not read holds the chain: the location
// task's line names the record, the field and the stored value beside the
// reason, whatever class the value is stored as.
TEST_F(FiscalSendLoop, AnUnreadableAttemptTimeIsLoggedWithItsRecordAndText) {
  // The middle of each expected error. The reason goes before it; the field's storage class, its
  // value and a closing parenthesis go after it.
  const std::string record = " (fiscal record 1 of order 1, field last_attempt_at, ";
  start_agency("[]");
  sale(1);
  // A digit text the column's affinity keeps as an integer; the record not yet
  // read whole, its whole read fails first.
  exec("UPDATE fiscal_records SET last_attempt_at = '20261228'");
  // Index 21 is the column's place in the read of the whole record. The cases at the end report
  // index 0 instead, from a read of the time alone.
  EXPECT_EQ(send_pass(), "Invalid column type Integer at index: 21, name: last_attempt_at" + record + "integer 20261228)");

  exec("UPDATE fiscal_records SET last_attempt_at = 'not a time'");
  // Goes through the location's task instead of send_pass, since the WARN line that names the
  // location belongs to the task.
  testing::run_coroutine([&]() -> boost::asio::awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    install_fiscal_sending(*state);
    request_fiscal_send(state, executor, testing::terminal("Centro", "T1"));
    boost::asio::steady_timer poll(executor);
    // Polls up to 200 times at 50 ms, ten seconds in all: request_fiscal_send returns nothing that
    // would tell when the task has failed, so the log is the only sign to wait for.
    for (int i = 0; i < 200 && !logged("fiscal send failed"); ++i) {
      poll.expires_after(std::chrono::milliseconds(50));
      co_await poll.async_wait(boost::asio::use_awaitable);
    }
    // Ends the location's task if it is sleeping between tries, so that it does not outlast the
    // check.
    stop_fiscal_sending(*state);
  });
  EXPECT_TRUE(logged(" WARN fiscal send failed location_name=Centro error=input contains invalid characters" + record +
                     "text \"not a time\")"))
      << all_lines();

  // Read whole since, the record is known sendable: the wait's read of the time fails.
  struct Case {
    std::string_view stored;  // SQL of the stored last_attempt_at
    std::string_view reason;
    std::string_view value;
  };
  // The four values end up stored as an integer, a real, a blob and a text that is not valid
  // UTF-8. In the last, C3 opens a two-byte sequence and 28 cannot continue it, so the error shows
  // the bytes in hex instead of the text.
  const Case cases[] = {
      {"'20261228'", "Invalid column type Integer at index: 0, name: last_attempt_at", "integer 20261228"},
      {"1.5", "Invalid column type Real at index: 0, name: last_attempt_at", "real 1.5"},
      {"X'00FF'", "Invalid column type Blob at index: 0, name: last_attempt_at", "blob X'00FF'"},
      {"CAST(X'C328' AS TEXT)", "Invalid UTF-8 text at index: 0", "text bytes X'C328'"},
  };
  for (const auto& c : cases) {
    exec("UPDATE fiscal_records SET last_attempt_at = " + std::string(c.stored));
    // For the stored 1.5 the parts join to "Invalid column type Real at index: 0, name:
    // last_attempt_at (fiscal record 1 of order 1, field last_attempt_at, real 1.5)".
    EXPECT_EQ(send_pass(), std::string(c.reason) + record + std::string(c.value) + ")") << c.stored;
  }
  // Without a readable time of the latest attempt the agency's wait cannot be worked out, so none
  // of the cases may send anything.
  EXPECT_EQ(requests(), 0);
}

// Nothing here calls request_fiscal_send, so only the sweep can find the sale. Its first round
// comes at once and not after 60 s, which is why ten seconds of polling are enough.
TEST_F(FiscalSendLoop, TheSweepSendsWhatABackendLeftPendingWithoutARequest) {
  start_agency("[]");
  sale(1);  // its own send request went nowhere (the service is a stub here)
  ASSERT_EQ(chain()[0].status, "pending");
  testing::run_coroutine([&]() -> boost::asio::awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    install_fiscal_sending(*state);
    start_background_loop(state, fiscal_sweep_loop(), executor);
    boost::asio::steady_timer poll(executor);
    for (int i = 0; i < 200; ++i) {
      poll.expires_after(std::chrono::milliseconds(50));
      co_await poll.async_wait(boost::asio::use_awaitable);
      // Waits for both signs: the agency has the request before its answer is written to the
      // record, so the request count alone would end the loop too early.
      if (requests() > 0 && chain()[0].status == "completed") break;
    }
    // The sweep is stopped before the tasks it wakes, so that it makes no further request while
    // they end.
    stop_background_loops(*state);
    stop_fiscal_sending(*state);
  });
  EXPECT_EQ(chain()[0].status, "completed");
  EXPECT_EQ(requests(), 1);
}

// Each sale's commit reaches the installed service, so the test runs no pass by hand. The wait of
// 0 lets the second sale go straight after the first, and the two requests show that each was sent
// by itself.
TEST_F(FiscalSendLoop, ASaleWakesItsLocationsTaskThroughTheAfterCommitService) {
  start_agency(R"([{"kind":"correcto","wait":0},{"kind":"correcto","wait":0}])");
  install_fiscal_sending(*state);
  sale(1);
  sale(2);
  auto records_now = chain();
  ASSERT_EQ(records_now.size(), 2u);
  EXPECT_EQ(records_now[0].status, "completed");
  EXPECT_EQ(records_now[1].status, "completed");
  EXPECT_EQ(requests(), 2);
  stop_fiscal_sending(*state);
}

// An agency that answers a byte at a time holds no send: the try fails at
// the exchange's deadline as a refused connection does, the records wait,
// and once it answers they go whole, each answered as already registered.
TEST_F(FiscalSendLoop, ATricklingAgencyFailsTheTryAtTheDeadlineAndTheBatchGoesWholeAfter) {
  short_deadline();
  start_agency(fmt::format(R"([{},{{"kind":"duplicado","wait":0}}])", kTrickle));
  sale(1);
  sale(2);
  sale(3);
  EXPECT_EQ(before_the_trickle_ends([&] { return send_pass(); }), std::nullopt);
  auto held = chain();
  ASSERT_EQ(held.size(), 3u);
  // One failed exchange marks each record of its batch, all three here, with the same transport
  // error, and none of them leaves the queue.
  for (const auto& r : held) {
    EXPECT_EQ(r.status, "pending");
    EXPECT_EQ(r.last_transport_error_message, std::string(kReplyDeadline));
  }
  EXPECT_TRUE(logged("verifactu batch transport failed"));
  EXPECT_TRUE(logged(kReplyDeadline));
  // The pair reads as three pending records and a failed send; it has to turn to 0 and false once
  // the batch completes.
  EXPECT_EQ(pending_state(), std::pair(std::string("3"), true));

  age_attempts();
  EXPECT_EQ(send_pass(), std::nullopt);
  ASSERT_EQ(requests(), 2);
  for (int i = 0; i < 2; ++i) {
    const std::string sent = read_text(records / fmt::format("request-{}.xml", i));
    for (const auto& r : held) {  // each record's registration once in each try
      // Cuts the RegistroFactura element out of the stored record and looks for that exact text in
      // the request. The second find starts one character after the first hit, so it would catch a
      // registration sent twice in one try.
      const auto span = fiscal::find_xml_elements(r.request_xml.value(), "RegistroFactura").value().at(0);
      const std::string registration = r.request_xml->substr(span.first, span.second - span.first);
      const auto first = sent.find(registration);
      EXPECT_NE(first, std::string::npos) << i << " " << *r.fiscal_identifier;
      EXPECT_EQ(sent.find(registration, first + 1), std::string::npos) << i << " " << *r.fiscal_identifier;
    }
  }
  EXPECT_NE(read_text(records / "request-1.xml").find("<sf:Incidencia>S</sf:Incidencia>"), std::string::npos);
  auto sent = chain();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.status, "completed");
    EXPECT_EQ(r.last_transport_error_message, std::nullopt);
  }
  EXPECT_EQ(pending_state(), std::pair(std::string("0"), false));
  // A pass with nothing pending must not reach the agency, so the count stays at 2.
  EXPECT_EQ(send_pass(), std::nullopt);
  EXPECT_EQ(requests(), 2);
}

// A socket listening on a loopback port of the kernel's choosing, and that
// port; -1 when none could be had.
int loopback_listener(int& port) {
  // SOCK_CLOEXEC keeps the descriptor out of programs the tests start, such as openssl. On success
  // it belongs to the caller, who has to close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, which makes the kernel choose one. getsockname then
  // tells which it was, in network byte order, so ntohs has to turn it round.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0) {
    // Closes the socket when bind or listen failed. The port is left as it was, so a caller that
    // started from 0 can tell by it that there is no listener.
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// A peer that sends its TLS handshake a byte at a time, for 20 s or until closed.
struct TricklingHandshake {
  int listener = -1;
  int port = 0;
  // Set by the destructor and read by the serving thread, hence atomic.
  std::atomic<bool> stop{false};
  std::thread thread;
  TricklingHandshake() {
    listener = loopback_listener(port);
    // Without a listener there is no thread and port stays 0, which the tests check before they
    // use the peer.
    if (listener < 0) return;
    thread = std::thread([this] {
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) return;
      // A TLS record header for a handshake, announcing 0x4000 = 16384 bytes, the size of the
      // filler behind it. The header's length is given as 5 because the literal ends in a zero
      // byte that a plain conversion would drop.
      const std::string record = std::string("\x16\x03\x03\x40\x00", 5) + std::string(16384, '\0');
      // At most 200 bytes leave, one every 100 ms, which makes the 20 s. That is a small part of
      // the 16384 announced, so the client keeps waiting for the rest of the record.
      for (std::size_t i = 0; i < record.size() && i < 200 && !stop; ++i) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error, instead of a SIGPIPE
        // that would end the test program.
        if (::send(peer, record.data() + i, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ::close(peer);
    });
  }
  ~TricklingHandshake() {
    // The order counts: stop ends the sending loop, shutdown wakes a thread still waiting in
    // accept, and the listener is closed only after the join, so the thread never uses a
    // descriptor number that has been given out again.
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    ::close(listener);
  }
};

// A peer that takes the TLS handshake's first bytes and resets the connection.
struct ResettingHandshake {
  int listener = -1;
  int port = 0;
  std::thread thread;
  ResettingHandshake() {
    listener = loopback_listener(port);
    if (listener < 0) return;
    thread = std::thread([this] {
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) return;
      // Taking the client's first bytes makes sure the handshake has begun, so the reset falls
      // into that step and not into the connecting.
      char hello[512];
      (void)::recv(peer, hello, sizeof hello, 0);
      // Linger switched on with a time of 0 makes close send a reset instead of an orderly end.
      const linger reset{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(peer);
    });
  }
  // The shutdown frees a thread still in accept when no client came; the listener is closed after
  // the join for the same reason as in TricklingHandshake.
  ~ResettingHandshake() {
    ::shutdown(listener, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    ::close(listener);
  }
};

// The identity check keeps the same deadline, wherever the peer trickles.
TEST_F(FiscalSendLoop, ATricklingIdentityCheckEndsAtTheDeadline) {
  // Shortens the deadline for both cases before any exchange begins; the handshake error below
  // names it as 1 s.
  short_deadline();
  struct Case {
    std::string_view name;
    bool handshake;
    std::string_view error;
  };
  // In the first case the agency completes the handshake and trickles its reply; in the second a
  // bare socket trickles the handshake itself and could go on for 20 s. Both must end at the
  // deadline.
  const Case cases[] = {
      {"reply", false, kReplyDeadline},
      {"handshake", true, "tls handshake with 127.0.0.1: the deadline of 1 s passed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the branch so that the raw peer is still there while the check runs. The
    // end of the round destroys it and joins its thread.
    std::optional<TricklingHandshake> raw;
    if (c.handshake) {
      raw.emplace();
      ASSERT_NE(raw->port, 0);
      write_peers(raw->port);
    } else {
      start_agency(fmt::format("[{}]", kTrickle));
    }
    auto checked = before_the_trickle_ends(
        [&] { return fiscal::check_tax_identity((certs / "client.p12").string(), "secreto", "B12345674", "Ana"); });
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
  }
}

// The same shop reporting to Araba.
class TicketbaiSendLoop : public FiscalSendLoop {
 protected:
  // The base class builds the shop first and the provider is changed after it, so a sale made from
  // then on becomes a TicketBAI record for Araba unless a test changes the setting again.
  void SetUp() override {
    FiscalSendLoop::SetUp();
    in_shop([&](crud::CrudContext& ctx) {
      ASSERT_TRUE(save_global_setting(ctx, "fiscal_provider", "ticketbai_araba").ok());
    });
  }
  // Runs one pass to its end on a coroutine and hands out its result: no value when the queue ran
  // out or a transport failed, otherwise the error text that ended it. A test that expects a
  // transport failure must therefore look at the record, not at this result.
  std::optional<std::string> ticketbai_pass() {
    std::optional<std::string> out;
    testing::run_coroutine([&]() -> boost::asio::awaitable<void> {
      out = co_await run_ticketbai_sends(state, testing::terminal("Centro", "T1"));
    });
    return out;
  }
  // path and Content-Type of each request, in order
  std::vector<std::pair<std::string, std::string>> request_lines() {
    std::vector<std::pair<std::string, std::string>> out;
    // Each line of requests.log is split into five fields. The first two and the fourth are read
    // only to step over them, and the path and the type are kept.
    std::istringstream in(read_text(records / "requests.log"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string n, at, path, action, type;
      fields >> n >> at >> path >> action;
      std::getline(fields >> std::ws, type);  // the Content-Type may hold spaces
      out.emplace_back(path, type);
    }
    return out;
  }
  // Records the order's TicketBAI cancellation.
  void cancel(std::int64_t order_id) {
    // The issuer is built before the shop's context is opened here, because issuer() makes an
    // in_shop call of its own.
    const auto tbai = issuer();
    in_shop([&](crud::CrudContext& ctx) {
      auto cancelled = fiscal::record_fiscal_cancellation(ctx, tbai, "Centro", order_id, system_utc_clock());
      ASSERT_TRUE(cancelled.ok()) << app_error_display(cancelled.error());
    });
  }
  // Builds the issuer anew from the shop's settings at each call, so a test that changes the
  // provider has to do so before it cancels.
  fiscal::FiscalIssuer issuer() {
    fiscal::FiscalIssuer out;
    in_shop([&](crud::CrudContext& ctx) {
      fiscal::FiscalRuntime runtime{"1.0", [] { return fiscal::HeldCertificatePassword("secreto"); }};
      auto built = fiscal::prepare_fiscal_issuer(runtime, ctx, ctx.scope);
      // The result can be an error, or be fine and hold no issuer. Both are checked here because
      // the next line dereferences twice.
      ASSERT_TRUE(built.ok() && *built);
      out = std::move(**built);
    });
    return out;
  }
};

// Two sales leave as two requests with one signed file each, where the Verifactu loop would put
// both in one batch. Each file is checked against the schema, the signing certificate and the
// record that was stored.
TEST_F(TicketbaiSendLoop, ArabaSalesAreSignedChainedSentAndCompleted) {
  start_agency("[]");
  sale(1);
  sale(2);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  ASSERT_EQ(requests(), 2);
  const auto lines = request_lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& [path, type] : lines) {
    EXPECT_EQ(path, "/TicketBAI/v1/facturas/");
    EXPECT_EQ(type, "application/xml;charset=UTF-8");
  }
  auto records_now = chain();
  ASSERT_EQ(records_now.size(), 2u);
  const auto certificate = fiscal::load_fiscal_certificate((certs / "client.p12").string(), "secreto");
  ASSERT_TRUE(certificate);
  for (std::size_t i = 0; i < records_now.size(); ++i) {
    const auto& r = records_now[i];
    EXPECT_EQ(r.provider, "ticketbai");
    EXPECT_EQ(r.authority, "araba");
    EXPECT_EQ(r.status, "completed");
    EXPECT_EQ(r.authority_status, "00");
    EXPECT_TRUE(r.completed_at.has_value());
    // What was sent must be the stored request_xml itself, byte for byte, as a change made after
    // signing could break the signature.
    EXPECT_EQ(read_text(records / fmt::format("request-{}.xml", i)), *r.request_xml);
    EXPECT_EQ(fiscal::testing::ticketbai_schema_errors(*r.request_xml, "ticketBaiV1-2-2.xsd", certs), "");
    EXPECT_EQ(fiscal::testing::ticketbai_signature_errors(*r.request_xml, *certificate, certs), "");
    EXPECT_EQ(fiscal::xml_element_text(*r.request_xml, "DescripcionDetalle"), "Camisa");
    EXPECT_EQ(fiscal::xml_element_text(*r.request_xml, "Cantidad"), "3.00");
    EXPECT_EQ(fiscal::xml_element_text(*r.request_xml, "ImporteTotal"), "9.00");
    // The identifier is taken from the QR address and not from the file, so this also shows that
    // the address on the record carries it.
    const auto id = fiscal::ticketbai_id_from_qr_url(r.qr_payload.value_or(""));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 39u);
    EXPECT_TRUE(id->starts_with("TBAI-B12345678-"));
  }
  // The second file must quote the first 100 characters of the first record's fingerprint as the
  // previous invoice's signature; that quotation is what links the two into a chain.
  EXPECT_NE(records_now[1].request_xml->find("<SignatureValueFirmaFacturaAnterior>" +
                                             records_now[0].fingerprint->substr(0, 100)),
            std::string::npos);
}

// A record's answer is written in the transaction that finds and marks the
// next record: when the next cannot be read, the answer stays written, the
// next is neither marked nor sent, and the task ends with why.
TEST_F(TicketbaiSendLoop, ANextRecordThatCannotBeReadLeavesTheAnswerBeforeItWritten) {
  start_agency("[]");
  sale(1);
  sale(2);
  const auto second = chain().at(1).fiscal_record_id;
  exec("DROP TRIGGER prevent_fiscal_records_core_update");  // a damaged file, as found on disk
  // The value is set to NULL by SQL only after the trigger that guards the table's core columns is
  // gone. The first record stays whole, so the pass can send it before it meets the damage.
  exec("UPDATE fiscal_records SET request_xml = NULL WHERE fiscal_record_id = " + std::to_string(second));
  // Unlike a transport failure, a record that cannot be read ends the pass with an error text.
  const auto ended = ticketbai_pass();
  ASSERT_TRUE(ended);
  EXPECT_NE(ended->find("request_xml is NULL"), std::string::npos) << *ended;
  EXPECT_EQ(requests(), 1);
  const auto now = chain();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].status, "completed");
  EXPECT_EQ(now[0].authority_status, "00");
  // last_attempt_at is the attempt mark. The record that was sent has one; the next must have
  // none, or it would look as if it had been tried.
  EXPECT_TRUE(now[0].last_attempt_at.has_value());
  EXPECT_EQ(now[1].status, "pending");
  EXPECT_EQ(now[1].last_attempt_at, std::nullopt);
}

// An accepted answer commits whatever becomes of the next record's attempt
// mark: a mark refused (the statement undone, or the whole transaction)
// leaves the answer written and the next record unmarked and unsent; the
// pass after sends only that next one.
TEST_F(TicketbaiSendLoop, AnAnswerIsKeptWhenTheNextRecordsMarkFails) {
  struct Case {
    std::string_view name;
    std::string_view raise;
  };
  // In SQLite, ABORT undoes the statement that failed and leaves the transaction open, while
  // ROLLBACK ends the whole transaction and takes the answer written in it along. In the second
  // case the answer therefore has to be written again outside that transaction.
  const Case cases[] = {{"statement undone", "ABORT"}, {"transaction undone", "ROLLBACK"}};
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the folder of requests, so that requests() and the file numbers start from 0 in each
    // case.
    fs::remove_all(records);
    fs::create_directories(records);
    start_agency("[]");
    // The chain goes on growing from case to case. The first case makes sales 1 and 2 with earlier
    // at 0; the second makes sales 3 and 4 with earlier at 2, so its records stand at places 2 and
    // 3.
    const std::size_t earlier = chain().size();
    sale(++made);
    sale(++made);
    const auto second = chain().at(earlier + 1).fiscal_record_id;
    // The trigger looks at one record id only, so the mark of the case's first record goes through
    // and that record is sent. The refusal comes when the second is to be marked.
    exec(fmt::format("CREATE TRIGGER refuse_mark BEFORE UPDATE OF last_attempt_at ON fiscal_records WHEN "
                     "NEW.fiscal_record_id = {} BEGIN SELECT RAISE({}, 'attempt mark refused'); END;",
                     second, c.raise));
    const auto ended = ticketbai_pass();
    EXPECT_TRUE(ended);
    EXPECT_EQ(requests(), 1);
    auto now = chain();
    ASSERT_EQ(now.size(), earlier + 2);
    EXPECT_EQ(now[earlier].status, "completed");
    EXPECT_EQ(now[earlier].authority_status, "00");
    EXPECT_EQ(now[earlier + 1].status, "pending");
    EXPECT_EQ(now[earlier + 1].last_attempt_at, std::nullopt);

    // With the trigger gone the next pass has one record left to send. request-1 must be the file
    // of the second record, which shows that the first was not sent again.
    exec("DROP TRIGGER refuse_mark");
    EXPECT_EQ(ticketbai_pass(), std::nullopt);
    ASSERT_EQ(requests(), 2);
    now = chain();
    EXPECT_EQ(read_text(records / "request-1.xml"), *now[earlier + 1].request_xml);
    for (const auto& r : now) EXPECT_EQ(r.status, "completed");
  }
}

// The receipt of the sale prints the record's QR: read back from the painted paper.
// The chain's head whose issue date does not read refuses the next sale; the
// request's line names the record, the field and the text beside the reason.
TEST_F(TicketbaiSendLoop, AnUnreadableIssueDateIsLoggedWithItsRecordAndText) {
  // No agency is started, because the refusal comes while the second sale is being recorded,
  // before anything would be sent.
  sale(1);
  const auto head = chain().at(0);
  const auto date = fiscal::xml_element_text(*head.request_xml, "FechaExpedicionFactura");
  ASSERT_TRUE(date);
  exec("DROP TRIGGER prevent_fiscal_records_core_update");  // a damaged file, as found on disk
  // 31-02-2026 has the form of a date but names a day that does not exist, so the expected reason
  // is a value out of range and not a text that fails to parse.
  exec("UPDATE fiscal_records SET request_xml = replace(request_xml, '<FechaExpedicionFactura>" + *date +
       "</FechaExpedicionFactura>', '<FechaExpedicionFactura>31-02-2026</FechaExpedicionFactura>')");
  auto refused = act("open_orders/create", kWorker,
                     R"({"open_order_id":"5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a02","items":[{"name":"Camisa",)"
                     R"("price":"3.00","quantity":"3"}],"payment":{"items":[],"payments":[{"payment_method":"cash",)"
                     R"("amount":"9.00"}],"invoice_type":"simplified"}})");
  EXPECT_EQ(refused.status, 500u) << refused.text;
  EXPECT_TRUE(logged(" ERROR backend request failed status=500 code=DB_RUNTIME_UNAVAILABLE detail=input is out of "
                     "range (fiscal record 1 of order 1, field request_xml FechaExpedicionFactura, text "
                     "\"31-02-2026\")"))
      << all_lines();
}

TEST_F(TicketbaiSendLoop, TheReceiptsQrReadsBackAsTheRecordsPayload) {
  // The check needs the default thermal fonts and the zbarimg program; where either is missing the
  // test is skipped and not failed.
  const auto fonts = print::default_thermal_font_settings();
  if (!fs::exists(fonts.regular.path) || !fs::exists(fonts.bold.path))
    GTEST_SKIP() << "default thermal fonts are not installed";
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
  start_agency("[]");
  sale(1);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  const auto record = chain().at(0);
  ASSERT_TRUE(record.qr_payload);
  print::testing::TempDir dir;
  // Takes the receipt's whole way from the terminal's print settings and the order's facts through
  // the document to the painted pixels. An outside decoder then reads the picture, so what is
  // compared is the code on the paper and not the payload handed to the painter.
  in_shop([&](crud::CrudContext& ctx) {
    const auto terminal = testing::terminal("Centro", "T1");
    auto settings = printing::load_terminal_print_settings(ctx, terminal, terminal.terminal_id);
    ASSERT_TRUE(settings.ok()) << app_error_display(settings.error());
    auto facts = orders::load_order_receipt_facts(ctx, terminal, orders::OrderReceiptPrintBody{record.order_id, "Centro",
                                                                                                terminal.terminal_id, {}},
                                                  *settings, "80mm");
    ASSERT_TRUE(facts.ok()) << app_error_display(facts.error());
    auto doc = orders::build_order_receipt_document(*facts);
    ASSERT_TRUE(doc) << doc.error();
    auto image = print::paint_thermal_raster(*doc, fonts);
    ASSERT_TRUE(image) << image.error();
    const auto file = dir.path() / "receipt.pgm";
    print::testing::write_pgm(file, image->pixels, image->width, image->height);
    const std::string symbols = print::testing::zbar_decode(file);
    EXPECT_NE(symbols.find("QR-Code:" + *record.qr_payload + "\n"), std::string::npos) << symbols;
  });
}

// A trickling office leaves the record pending; the same signed file goes
// again and its "already received" answer completes it.
TEST_F(TicketbaiSendLoop, ATricklingOfficeFailsTheTryAtTheDeadline) {
  short_deadline();
  // The second answer has estado 01, a refusal, but its code 005 says the invoice was already
  // received. That has to count as taken, since the office may have kept the file from the try
  // that timed out.
  start_agency(
      fmt::format(R"([{},{{"kind":"tbai","estado":"01","codes":[["005","Factura ya recibida"]]}}])", kTrickle));
  sale(1);
  EXPECT_EQ(before_the_trickle_ends([&] { return ticketbai_pass(); }), std::nullopt);
  auto held = chain();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].status, "pending");
  EXPECT_EQ(held[0].last_transport_error_message, std::string(kReplyDeadline));
  EXPECT_TRUE(logged("ticketbai transport failed"));
  EXPECT_EQ(pending_state(), std::pair(std::string("1"), true));

  // The TicketBAI pass is simply run again, without the age_attempts call that the Verifactu tests
  // make between their tries.
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  auto sent = chain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].status, "completed");
  ASSERT_EQ(requests(), 2);
  EXPECT_EQ(read_text(records / "request-0.xml"), *sent[0].request_xml);
  EXPECT_EQ(read_text(records / "request-1.xml"), *sent[0].request_xml);
  EXPECT_EQ(pending_state(), std::pair(std::string("0"), false));
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  EXPECT_EQ(requests(), 2);
}

// The same queue meets a rejection that can be corrected, an accepted correction and a reply
// without a TicketBAI body, and each must leave its record in a different state.
TEST_F(TicketbaiSendLoop, RejectionsCorrectionsAndBareReplies) {
  // 004 asks for a correction, which goes to the correction path; a bare 400
  // on an issue leaves it pending and the next record waits.
  start_agency(R"([{"kind":"tbai","estado":"01","codes":[["004","Fichero incorrecto"],["011","Otro"]]},)"
               R"({"kind":"tbai","estado":"00"},{"kind":"bare","status":400}])");
  sale(1);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  auto first = chain();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].status, "error");
  EXPECT_EQ(first[0].authority_error_code, "004");
  // Each code of the answer goes into the message, one to a line, while only the first, 004,
  // becomes the record's error code.
  EXPECT_EQ(first[0].error_message, "004: Fichero incorrecto\n011: Otro");
  ASSERT_EQ(act("orders/fiscal_retry", kWorker, R"({"order_id":1})").status, 200u);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  auto corrected = chain();
  ASSERT_EQ(corrected.size(), 2u);
  EXPECT_EQ(corrected[1].operation_type, "issue_correction");
  EXPECT_EQ(corrected[1].status, "completed");
  // A correction keeps the QR of the record it corrects, so the code on a receipt already printed
  // still matches.
  EXPECT_EQ(corrected[1].qr_payload, corrected[0].qr_payload);
  // The correction is the second request, hence at(1), and goes to a path of its own instead of
  // the one for new invoices.
  EXPECT_EQ(request_lines().at(1).first, "/TicketBAI/v1/facturas/subsanarmodificar");

  sale(2);
  sale(3);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  auto after = chain();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[2].status, "pending");
  EXPECT_EQ(after[2].last_transport_error_message,
            "ticketbai server returned HTTP 400 without a TicketBAI response (answer from 127.0.0.1)");
  EXPECT_EQ(after[3].status, "pending");
  // Sale 3 has no attempt time at all, which shows that the loop stopped at the failed sale 2 and
  // did not pass over it. The three requests counted below are the rejection, the correction and
  // that failed try.
  EXPECT_FALSE(after[3].last_attempt_at.has_value());
  EXPECT_TRUE(logged("ticketbai transport failed"));
  EXPECT_EQ(requests(), 3);
}

TEST_F(TicketbaiSendLoop, SupportRejectionsAndCancellations) {
  start_agency(R"([{"kind":"tbai","estado":"01","codes":[["002","Firma"]]},{"kind":"tbai","estado":"00"},)"
               R"({"kind":"bare","status":404}])");
  sale(1);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  // The order's only record was refused with code 002, for which no retry is offered. The 004 of
  // the test before could be corrected, so the retry depends on the code and not only on the
  // record being in error.
  auto retried = act("orders/fiscal_retry", kWorker, R"({"order_id":1})");
  EXPECT_EQ(retried.status, 400u);
  EXPECT_NE(retried.text.find("the store's software reports this rejected record no more"), std::string::npos);

  sale(2);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  const auto records_before = chain();
  // Two records, the refused one and sale 2, so the retry that was turned down has added none.
  // Sale 2 also went through, which shows that a refused record does not stop the ones after it.
  ASSERT_EQ(records_before.size(), 2u);
  EXPECT_EQ(records_before[1].status, "completed");
  cancel(records_before[1].order_id);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  auto after = chain();
  ASSERT_EQ(after.size(), 3u);
  // A cancellation that gets a bare 404 ends in error, whereas the issue that got a bare 400 in
  // the test before stayed pending. What a reply without a body means depends on the operation and
  // the status.
  EXPECT_EQ(after[2].operation_type, "cancel");
  EXPECT_EQ(after[2].status, "error");
  EXPECT_EQ(after[2].authority_status, "HTTP 404");
  EXPECT_EQ(after[2].error_message, "HTTP 404");
  EXPECT_EQ(request_lines().at(2).first, "/TicketBAI/v1/anulaciones/");
  EXPECT_EQ(fiscal::testing::ticketbai_schema_errors(*after[2].request_xml, "Anula_ticketBaiV1-2-2.xsd", certs), "");
}

// Bizkaia takes the signed file Base64-encoded inside a gzip LROE request.
TEST_F(TicketbaiSendLoop, BizkaiaFilesTravelInsideLroeRequests) {
  // Replaces the provider set in SetUp before the first sale, so that the records of this test are
  // made for Bizkaia.
  in_shop([&](crud::CrudContext& ctx) {
    ASSERT_TRUE(save_global_setting(ctx, "fiscal_provider", "ticketbai_bizkaia").ok());
  });
  // The five answers are used in order: one each for sales 1 and 2, two for the two tries of sale
  // 3, and the last for the cancellation.
  start_agency(R"([{"kind":"lroe"},)"
               R"({"kind":"lroe","estado":"Incorrecto","code":"B4_2000003","description":"Ya existe","gzip":false},)"
               R"({"kind":"lroe_bomb"},{"kind":"lroe"},{"kind":"bare","status":404}])");
  sale(1);
  sale(2);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  ASSERT_EQ(requests(), 2);
  auto sent = chain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].authority, "bizkaia");
  EXPECT_EQ(sent[0].status, "completed");
  EXPECT_EQ(sent[0].authority_status, "Correcto");
  // Code B4_2000003 says that the file is already there. The record completes although the
  // office's own status is Incorrecto, which is kept, while no error code is.
  EXPECT_EQ(sent[1].status, "completed");  // already registered
  EXPECT_EQ(sent[1].authority_status, "Incorrecto");
  EXPECT_EQ(sent[1].authority_error_code, std::nullopt);

  // The year expected in the header is read from the file that was sent, so the test holds in
  // whatever year it runs.
  const auto year = fiscal::lroe_fiscal_year(*sent[0].request_xml);
  ASSERT_TRUE(year);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto exchange = boost::json::parse(read_text(records / fmt::format("request-{}.headers.json", i)));
    EXPECT_TRUE(exchange.at("gzip_magic").as_bool());
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& pair : exchange.at("headers").as_array()) {
      const std::string name(pair.as_array()[0].as_string());
      // These three belong to the HTTP exchange itself. The headers left over must match the
      // expected list in number, order and value.
      if (name == "Host" || name == "Content-Length" || name == "Connection") continue;
      headers.emplace_back(name, std::string(pair.as_array()[1].as_string()));
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Accept-Encoding", "gzip"},
        {"Content-Encoding", "gzip"},
        {"Content-Type", "application/octet-stream"},
        {"eus-bizkaia-n3-version", "1.0"},
        {"eus-bizkaia-n3-content-type", "application/xml"},
        {"eus-bizkaia-n3-data", fmt::format(R"({{"apa":"1.1","con":"LROE","drs":{{"ejer":"{}","mode":"240"}},)"
                                            R"("inte":{{"nif":"B12345678","nrs":"Tintorer\u00eda Sol"}}}})",
                                            *year)}};
    EXPECT_EQ(headers, expected);
    const std::string request = read_text(records / fmt::format("request-{}.xml", i));
    EXPECT_NE(request.find("<lroe:LROEPJ240FacturasEmitidasConSGAltaPeticion xmlns:lroe=\"https://www.batuz.eus/"
                           "fitxategiak/batuz/LROE/esquemas/LROE_PJ_240_1_1_FacturasEmitidas_ConSG_AltaPeticion_"
                           "V1_0_2.xsd\">"),
              std::string::npos);
    EXPECT_EQ(fiscal::xml_element_text(request, "Modelo"), "240");
    EXPECT_EQ(fiscal::xml_element_text(request, "Operacion"), "A00");
    EXPECT_EQ(fiscal::xml_element_text(request, "NIF"), "B12345678");
    // Undoes the Base64 to show that the office gets the very bytes the record keeps, signature
    // included.
    const auto file = decode_base64_strict(fiscal::xml_element_text(request, "TicketBai").value_or(""));
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(file->begin(), file->end()), *sent[i].request_xml);
  }
  EXPECT_EQ(fiscal::testing::ticketbai_schema_errors(*sent[0].request_xml, "ticketBaiV1-2-2.xsd", certs), "");
  EXPECT_NE(fiscal::ticketbai_id_from_qr_url(sent[0].qr_payload.value_or("")), std::nullopt);

  // A reply that decompresses beyond the cap is no answer: the record waits.
  sale(3);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  auto waiting = chain();
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting[2].status, "pending");
  EXPECT_EQ(waiting[2].last_transport_error_message,
            "invalid gzip LROE response: the decompressed body passed 16 MiB (answer from 127.0.0.1)");
  // The next pass takes the fourth answer and completes the same record, so the oversized reply
  // cost one try and nothing else.
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  EXPECT_EQ(chain()[2].status, "completed");

  // A cancellation answered by a bare 404 is answered: an error.
  cancel(sent[1].order_id);
  EXPECT_EQ(ticketbai_pass(), std::nullopt);
  auto after = chain();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3].operation_type, "cancel");
  EXPECT_EQ(after[3].status, "error");
  EXPECT_EQ(after[3].authority_status, "HTTP 404");
  // request-4 is the fifth request, after one each for the first two sales and two for the third.
  const std::string cancellation = read_text(records / "request-4.xml");
  EXPECT_NE(cancellation.find("<lroe:LROEPJ240FacturasEmitidasConSGAnulacionPeticion "), std::string::npos);
  EXPECT_EQ(fiscal::xml_element_text(cancellation, "Operacion"), "AN0");
  const auto annulment = decode_base64_strict(fiscal::xml_element_text(cancellation, "AnulacionTicketBai").value_or(""));
  ASSERT_TRUE(annulment);
  // The cancellation travels as the invoices do: the file inside the element, once decoded, equals
  // what the record stores.
  EXPECT_EQ(std::string(annulment->begin(), annulment->end()), *after[3].request_xml);
}

// A password that ends in a blank is the password: the import, the switch
// to Verifactu, the sale, its send and the identity check all open the
// certificate with it.
TEST_F(FiscalSendLoop, APasswordEndingInABlankIsUsedAsGiven) {
  start_agency("[]");
  // The blank before the closing quote is part of the password, and the shell's quotes keep it.
  // Trimming it anywhere on the way would make the certificate impossible to open.
  run(fmt::format("cd '{}' && openssl pkcs12 -export -in client.pem -inkey client.key -out blank.p12 "
                  "-passout 'pass:secreto '",
                  certs.string()));
  // With the provider at none, the switch to Verifactu further down is a real change and has to be
  // made with the imported certificate.
  exec("UPDATE global_settings SET value='none' WHERE key='fiscal_provider';");
  {
    // The password held in memory is cleared under its lock, so the import is what supplies it
    // again. The block ends the lock before the import is called.
    std::unique_lock lock(state->fiscal_certificate_password_lock);
    state->fiscal_certificate_password.clear();
  }
  auto imported = import_certificate(certs / "blank.p12", "secreto ");
  ASSERT_EQ(imported.status, 200u) << imported.text;
  EXPECT_EQ(imported.json.at("data").at("status"), "expiring");  // two days left
  // Every active location needs its issuer name for the switch.
  exec("INSERT OR IGNORE INTO store_settings (tax_id, store_type, location_name, key, value) SELECT tax_id, "
       "store_type, location_name, 'invoice_issuer_name', 'Tintorería Sol' FROM store_locations;");
  auto switched = act("settings/global_update", testing::kAdmin, R"({"fiscal_provider":"verifactu"})");
  ASSERT_EQ(switched.status, 200u) << switched.text;
  sale(1);
  EXPECT_EQ(send_pass(), std::nullopt);
  ASSERT_EQ(requests(), 1);
  EXPECT_NE(read_text(records / "request-0.xml").find("A-F2-0000001"), std::string::npos);
  EXPECT_EQ(chain().at(0).status, "completed");
  // The identity check opens the certificate on its own. The second request counted below shows
  // that it got as far as the agency.
  auto identity = call(http::verb::post, "/api/clients/aeat-identity", headers_of(kWorker),
                       R"({"client_tax_id":"B12345674","client_name":"Lavandería Sol"})");
  EXPECT_EQ(identity.status, 200u) << identity.text;
  EXPECT_EQ(requests(), 2);
}

// Each sale signs with the certificate as it is then: the file replaced on
// disk under the same password, then another one imported with its own.
TEST_F(TicketbaiSendLoop, TheNextSaleSignsWithTheCertificateAsItIsNow) {
  // Reads the signing certificate out of the stored XML of the record at place i. No agency is
  // started in this test, as the file is signed when the sale is made and not when it is sent.
  auto signer = [&](std::size_t i) {
    return std::string(fiscal::xml_element_text(chain().at(i).request_xml.value_or(""), "X509Certificate").value_or(""));
  };
  // Gives a certificate file in the form the XML carries it, DER in Base64. i2d_X509 allocates the
  // buffer itself when it is handed a null pointer, so OPENSSL_free has to release it. A file that
  // does not open gives its error text, which then fails the comparison.
  auto certificate_base64 = [](const fs::path& file, const std::string& password) {
    auto loaded = fiscal::load_fiscal_certificate(file.string(), password);
    if (!loaded) return loaded.error();
    unsigned char* der = nullptr;
    const int length = i2d_X509(loaded->certificate.get(), &der);
    std::string out = encode_base64(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    return out;
  };
  sale(1);
  EXPECT_EQ(signer(0), certificate_base64(certs / "client.p12", "secreto"));

  // Writes a new certificate over client.p12 under the same password, so neither the path nor the
  // password tells of the change. A certificate kept from the first sale would show up in the
  // check that follows.
  make_certificate("client", "Segundo", "secreto");
  sale(2);
  EXPECT_EQ(signer(1), certificate_base64(certs / "client.p12", "secreto"));
  // The signer must also differ from the one before; otherwise the comparison with the file would
  // pass even if the file had not been replaced.
  EXPECT_NE(signer(1), signer(0));

  make_certificate("third", "Tercero", "tercero");
  auto imported = import_certificate(certs / "third.p12", "tercero");
  ASSERT_EQ(imported.status, 200u) << imported.text;
  sale(3);
  EXPECT_EQ(signer(2), certificate_base64(certs / "third.p12", "tercero"));
  EXPECT_NE(signer(2), signer(1));
}


// The process's resident memory in bytes.
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  // statm counts in pages and its second number is the resident set, so the page size turns it
  // into bytes. Where the file cannot be read both numbers stay 0.
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// How far the process's resident memory rose above its start while `call` ran.
template <class Call>
std::size_t resident_growth(Call call) {
  const std::size_t start = resident_bytes();
  std::atomic<bool> done{false};
  // Starts at the first reading, so the difference returned cannot fall below 0 when memory
  // shrinks during the call.
  std::size_t peak = start;
  // Reads the resident size every 5 ms while the call runs on the test's own thread. A rise and
  // fall shorter than that can be missed, so the result is a lower bound of the true peak.
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, resident_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  call();
  done = true;
  // The join has to come before peak is read, as the sampler writes it without a lock.
  sampler.join();
  return peak - start;
}

// An agency whose reply head never ends: the try fails once the head passes
// its bound, long before the deadline, and memory stays where it was.
TEST_F(FiscalSendLoop, AReplyHeadWithoutEndFailsTheTryAtOnceInBoundedMemory) {
  // Sets a deadline of 3000 ms, yet the error expected below names the 1000 lines. A head that was
  // read on until the time ran out would give a different text.
  setenv(std::string(fiscal::kTaxOfficeDeadlineSetting).c_str(), "3000", 1);
  start_agency(R"([{"kind":"endless_headers"}])");
  sale(1);
  const std::size_t growth = resident_growth([&] { EXPECT_EQ(send_pass(), std::nullopt); });
  // 20 << 20 is 20 MiB, which leaves room for what an exchange takes anyway but not for a head
  // that is kept without a bound.
  EXPECT_LE(growth, std::size_t{20} << 20);
  const auto held = chain();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].status, "pending");
  EXPECT_EQ(held[0].last_transport_error_message,
            "reading the answer from 127.0.0.1: the head passed 1000 lines");
}

// An agency that speaks only TLS 1.0 or 1.1 gets nothing: the try fails.
TEST_F(FiscalSendLoop, AnAgencyBelowTls12GetsNothing) {
  // The one sale is made before any agency runs and serves for all three tries, two against the
  // old versions and a last one that must complete it.
  sale(1);
  for (const std::string version : {"1.0", "1.1"}) {
    SCOPED_TRACE(version);
    start_agency("[]", R"({"tls":")" + version + R"("})");
    age_attempts();
    EXPECT_EQ(send_pass(), std::nullopt);
    const auto held = chain();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].status, "pending");
    // Only the presence of an error is checked and not its wording. What counts is that the record
    // waits and that the agency has seen no request.
    EXPECT_TRUE(held[0].last_transport_error_message.has_value());
    EXPECT_EQ(requests(), 0);
  }
  start_agency("[]");  // the same agency on TLS 1.2 or later takes it
  age_attempts();
  EXPECT_EQ(send_pass(), std::nullopt);
  EXPECT_EQ(chain().at(0).status, "completed");
}

// The registration of each record, in chain order.
std::vector<std::string> registrations_of(const std::vector<fiscal::FiscalRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    // Takes the first RegistroFactura of the record. The span holds the offsets of its start and
    // its end, so their difference is the length to cut.
    const auto span = fiscal::find_xml_elements(r.request_xml.value(), "RegistroFactura").value().at(0);
    out.push_back(r.request_xml->substr(span.first, span.second - span.first));
  }
  return out;
}

// An agency reading too slowly for the whole batch within the deadline: the
// batch that passed it goes again halved, in chain order, and the backlog
// drains with each record registered once.
TEST_F(FiscalSendLoop, ABatchThatPassedTheDeadlineGoesAgainHalved) {
  constexpr int kSales = 60;
  constexpr double kDeadlineSeconds = 3;
  setenv(std::string(fiscal::kTaxOfficeDeadlineSetting).c_str(), "3000", 1);
  // All 60 sales are recorded before the agency starts, so the first pass finds them waiting
  // together and puts them in one batch.
  for (int i = 1; i <= kSales; ++i) sale(i);
  const auto registrations = registrations_of(chain());
  // The agency's reading pace comes from this size in bytes. Dividing it by 1.5 × 3 = 4.5 gives a
  // rate at which the whole batch needs about 4.5 s, past the 3 s deadline, and a half about 2.25
  // s, within it.
  std::size_t size = 1500;  // the envelope
  for (const auto& r : registrations) size += r.size();
  // The whole batch takes 1.5 deadlines to be read, half of it 0.75.
  const auto rate = static_cast<std::size_t>(static_cast<double>(size) / (1.5 * kDeadlineSeconds));
  const std::string entry = fmt::format(R"({{"kind":"correcto","wait":0,"read_rate":{}}})", rate);
  // The small receive buffer keeps the kernel from taking in the request on the agency's behalf.
  // With a large one the sender would be done early and never feel the slow reading.
  start_agency(fmt::format("[{0},{0},{0}]", entry), R"({"receive_buffer":4096})");

  EXPECT_EQ(send_pass(), std::nullopt);
  // The stand-in sees the cut as it next reads.
  for (int i = 0; i < 100 && !fs::exists(records / "request-0.cut"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The .cut file shows that the agency saw the first request break off before its end; neither
  // half may leave one later on.
  EXPECT_TRUE(fs::exists(records / "request-0.cut"));
  ASSERT_EQ(requests(), 1);
  for (const auto& r : chain()) {
    EXPECT_EQ(r.status, "pending");
    ASSERT_TRUE(r.last_transport_error_message.has_value());
    EXPECT_EQ(*r.last_transport_error_message, "sending the request to 127.0.0.1: the deadline of 3 s passed");
  }

  age_attempts();
  EXPECT_EQ(send_pass(), std::nullopt);
  ASSERT_EQ(requests(), 3);
  for (int i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(fs::exists(records / fmt::format("request-{}.cut", i)));
    const std::string sent = read_text(records / fmt::format("request-{}.xml", i));
    // Holds the place of the last registration found in this request, so that a later record found
    // at an earlier place fails the check.
    std::size_t at = 0;
    for (int k = 0; k < kSales; ++k) {
      // Request 1 has to hold records 0 to 29 and request 2 records 30 to 59. For k = 30 and i = 2
      // both sides are false, therefore equal, and the record is expected there; for k = 30 and i
      // = 1 they differ.
      const bool in_this = (k < kSales / 2) == (i == 1);
      const auto found = sent.find(registrations[static_cast<std::size_t>(k)]);
      EXPECT_EQ(found != std::string::npos, in_this) << k;
      if (!in_this || found == std::string::npos) continue;
      EXPECT_GE(found, at) << k;  // chain order
      at = found;
      EXPECT_EQ(sent.find(registrations[static_cast<std::size_t>(k)], found + 1), std::string::npos) << k;
    }
  }
  for (const auto& r : chain()) {
    EXPECT_EQ(r.status, "completed");
    EXPECT_EQ(r.last_transport_error_message, std::nullopt);
  }
}

// A request still leaving the host holds the exchange open: the slow
// reader's agency answers it, though the client wrote its last byte long
// before the reply began.
TEST_F(FiscalSendLoop, AnUploadStillLeavingTheHostIsNoIdleWait) {
  // At 65536 bytes a second the body of 128 KiB below takes about 2 s to be read, twice the idle
  // limit of 1000 ms handed to the call. An idle limit that watched only the client's own writes
  // would end the exchange too soon.
  start_agency(R"([{"kind":"correcto","wait":0,"read_rate":65536}])", R"({"receive_buffer":4096})");
  auto certificate = fiscal::open_fiscal_certificate((certs / "client.p12").string(), "secreto");
  ASSERT_TRUE(certificate) << certificate.error();
  const std::string body = "<x>" + std::string(128 << 10, 'a') + "</x>";
  const std::string url = fiscal::verifactu_service_base(false) + std::string(fiscal::kVerifactuSoapPath);
  auto answer = fiscal::post_with_client_certificate(url, {{"Content-Type", "text/xml; charset=utf-8"}}, body,
                                                     **certificate, std::chrono::milliseconds(1000));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(read_text(records / "request-0.xml"), body);
}


// A TLS peer that keeps the one request it is sent, byte for byte, and
// answers it with `reply` (`raw`: written on the socket as it is, past TLS).
struct CapturingAgency {
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int port = 0;
  std::string reply;
  bool raw = false;
  // Filled by the serving thread, so a test has to join that thread before reading it.
  std::string captured;
  std::thread thread;
  CapturingAgency(const fs::path& cert, const fs::path& key, std::string answer, bool raw_reply = false)
      : reply(std::move(answer)), raw(raw_reply) {
    ctx = SSL_CTX_new(TLS_server_method());
    // When the certificate or the key does not load, there is no thread and port stays 0, which
    // the tests assert on before they call.
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
      return;
    listener = loopback_listener(port);
    if (listener < 0) return;
    // The thread starts last, when the members it uses are set. It holds a pointer to this object,
    // which therefore has to stay where it was built.
    thread = std::thread([this] { serve(); });
  }
  // Serves one connection: the handshake, a request read up to its full length, the reply. When
  // the handshake fails nothing is captured, and the test of the agency's certificates takes the
  // empty text as proof that no request arrived.
  void serve() {
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, peer);
    if (SSL_accept(ssl) == 1) {
      char buffer[16384];
      // Stays at npos until the whole head is in; from then on it is the size of head and body
      // together, at which the reading stops.
      std::size_t wanted = std::string::npos;
      while (wanted == std::string::npos || captured.size() < wanted) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        captured.append(buffer, static_cast<std::size_t>(n));
        const auto end = captured.find("\r\n\r\n");
        const auto length = captured.find("Content-Length: ");
        // Content-Length counts only when it stands before the blank line, so the same words
        // inside a body are not taken for the header. 16 is the length of "Content-Length: " and 4
        // that of the blank line; a head of 100 bytes with a length of 20 gives 124.
        if (wanted == std::string::npos && end != std::string::npos && length != std::string::npos && length < end)
          wanted = end + 4 + std::stoul(captured.substr(length + 16));
      }
      // In raw mode the bytes go past TLS while the client expects TLS records. The sending side
      // is then shut and the client's bytes are read until it leaves, since closing a socket with
      // unread input can send a reset that overtakes the reply.
      if (raw) {
        ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown(peer, SHUT_WR);
        char rest[256];
        while (::recv(peer, rest, sizeof rest, 0) > 0) {
        }
      } else {
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
    ::close(peer);
  }
  // Frees the context only after the join, because serve uses it. Some tests have joined the
  // thread already to read captured, hence the question whether it is joinable.
  ~CapturingAgency() {
    ::shutdown(listener, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (listener >= 0) ::close(listener);
    SSL_CTX_free(ctx);
  }
};

// Each exchange's request goes out as the agencies have always received it:
// the request line, Host, Content-Length, Connection, the caller's headers
// in order and the body, nothing else; an interim answer and a chunked reply
// read back whole.
TEST_F(FiscalSendLoop, TheRequestLeavesByteForByteAsBefore) {
  auto certificate = fiscal::open_fiscal_certificate((certs / "client.p12").string(), "secreto");
  ASSERT_TRUE(certificate) << certificate.error();
  // The body holds zero bytes, so the literal needs its length of 4 spelled out. With 4 + 1 +
  // 70000 = 70005 bytes it takes several TLS records of at most 16 KiB each, and any cut at a zero
  // or at a record's end would show.
  const std::string body = std::string("\x1f\x8b\x08\x00", 4) + std::string(1, '\0') + std::string(70000, 'z');
  struct Case {
    std::string_view name;
    fiscal::HttpHeaderList headers;
    std::string_view lines;
  };
  // The lines expected are the given headers in the given order. The last case has no
  // Content-Type, and none may be added on the way.
  const Case cases[] = {
      {"soap",
       {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", ""}},
       "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \r\n"},
      {"lroe",
       {{"Accept-Encoding", "gzip"},
        {"Content-Encoding", "gzip"},
        {"Content-Type", "application/octet-stream"},
        {"eus-bizkaia-n3-version", "1.0"},
        {"eus-bizkaia-n3-data", R"({"con":"LROE"})"}},
       "Accept-Encoding: gzip\r\nContent-Encoding: gzip\r\nContent-Type: application/octet-stream\r\n"
       "eus-bizkaia-n3-version: 1.0\r\neus-bizkaia-n3-data: {\"con\":\"LROE\"}\r\n"},
      {"no content type", {{"X-A", "1"}}, "X-A: 1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply makes the client step over an interim 100 head, strip the blanks round a header's
    // value and join the chunks of 3 and 2 bytes into abcde.
    CapturingAgency peer(certs / "server.pem", certs / "server.key",
                         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-Reply:  yes \r\n"
                         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    ASSERT_NE(peer.port, 0);
    write_peers(peer.port);
    // The query added here has to leave with the path in the request line.
    const std::string url = fiscal::verifactu_service_base(false) + std::string(fiscal::kVerifactuSoapPath) + "?a=1";
    auto answer = fiscal::post_with_client_certificate(url, c.headers, body, **certificate);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "abcde");
    const fiscal::HttpHeaderList expected_headers = {
        {"X-Reply", "yes"}, {"Transfer-Encoding", "chunked"}, {"Connection", "close"}};
    EXPECT_EQ(answer->headers, expected_headers);
    // The serving thread writes captured, so it is joined before the comparison.
    peer.thread.join();
    const std::string head = std::string("POST ") + std::string(fiscal::kVerifactuSoapPath) +
                             "?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n" + std::string(c.lines) + "\r\n";
    // The head is compared by itself first, so that a difference is shown as readable text. The
    // whole request is compared after it as a mere truth value, which keeps 70 KB of binary out of
    // the output.
    EXPECT_EQ(peer.captured.substr(0, peer.captured.find("\r\n\r\n") + 4), head);
    EXPECT_TRUE(peer.captured == head + body) << peer.captured.size() << " bytes";
  }
}


// A TLS peer that asks for a client certificate and serves `count`
// connections one after the other, each a request answered and closed;
// for each it notes whether the handshake resumed a session, the client
// certificate it stands for and the request's bytes. `remembers`: whether
// it issues tickets and keeps sessions at all.
struct ResumingAgency {
  struct Seen {
    bool resumed = false;
    std::string certificate;  // DER
    std::string request;
  };
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int port = 0;
  std::vector<Seen> seen;
  // Guards seen, to which the serving thread adds one entry for each connection it accepted, also
  // when the handshake failed.
  std::mutex lock;
  std::thread thread;
  ResumingAgency(const fs::path& cert, const fs::path& key, int count, bool remembers) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
      return;
    // Asks for a client certificate and refuses a client without one, but takes whichever is
    // shown: the callback's 1 overrides the result of the verification, so certificates the tests
    // made themselves get through.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
    static const unsigned char context[] = "agency";
    // OpenSSL resumes no session on a server that verifies its clients unless a session id context
    // is set. The size less 1 leaves out the literal's closing zero.
    SSL_CTX_set_session_id_context(ctx, context, sizeof context - 1);
    // Shuts off each way of resuming: the server's own session cache, session tickets, and, with a
    // count of 0, the tickets that TLS 1.3 sends after the handshake.
    if (!remembers) {
      SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
      SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
      SSL_CTX_set_num_tickets(ctx, 0);
    }
    listener = loopback_listener(port);
    if (listener < 0) return;
    // Serves exactly count connections in turn, so the entries of seen stand in the order of the
    // exchanges and the thread ends by itself after the last one. Fewer connections than count
    // would leave it waiting in accept until the destructor.
    thread = std::thread([this, count] {
      for (int i = 0; i < count; ++i) serve_one();
    });
  }
  void serve_one() {
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, peer);
    Seen one;
    if (SSL_accept(ssl) == 1) {
      one.resumed = SSL_session_reused(ssl) == 1;
      // The pointer from SSL_get0_peer_certificate is borrowed and must not be freed here; only
      // the DER buffer made by i2d_X509 is.
      if (X509* cert = SSL_get0_peer_certificate(ssl)) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert, &der);
        if (length > 0) one.certificate.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
      }
      char buffer[16384];
      // Reads until the blank line is followed by the word body, the fixed body of this test's
      // requests. Content-Length is not looked at, so a request with another body would keep the
      // loop reading until the client leaves.
      while (one.request.find("\r\n\r\nbody") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        one.request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(peer);
    std::lock_guard guard(lock);
    seen.push_back(std::move(one));
  }
  ~ResumingAgency() {
    ::shutdown(listener, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (listener >= 0) ::close(listener);
    SSL_CTX_free(ctx);
  }
};

// Consecutive exchanges made with one certificate resume the agency's TLS
// session and stand for that certificate; another certificate gets a full
// handshake of its own, and so does the first again after it; an agency
// that keeps no sessions gets a full handshake each time. The request's
// bytes are the same whichever handshake carried them.
TEST_F(FiscalSendLoop, ExchangesResumeTheTlsSessionOfTheSameCertificateOnly) {
  make_certificate("other", "Otro", "otro");
  auto first = fiscal::open_fiscal_certificate((certs / "client.p12").string(), "secreto");
  auto other = fiscal::open_fiscal_certificate((certs / "other.p12").string(), "otro");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(other) << other.error();
  // Gives a certificate in the same DER form in which the peer notes it, so that the two can be
  // compared byte for byte.
  const auto der = [](const fiscal::FiscalCertificate& c) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(c.certificate.get(), &bytes);
    std::string out(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(std::max(length, 0)));
    OPENSSL_free(bytes);
    return out;
  };
  struct Step {
    const fiscal::FiscalCertificate* certificate;
    bool resumed;
  };
  struct Case {
    std::string_view name;
    bool remembers;
    std::vector<Step> steps;
  };
  // With the remembering agency, steps 2, 3 and 5 follow one made with the same certificate and
  // resume. Steps 1, 4 and 6 follow none or one made with another certificate and need a full
  // handshake.
  const Case cases[] = {
      {"remembering agency",
       true,
       {{first->get(), false}, {first->get(), true}, {first->get(), true}, {other->get(), false},
        {other->get(), true}, {first->get(), false}}},
      {"forgetful agency", false, {{first->get(), false}, {first->get(), false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResumingAgency peer(certs / "server.pem", certs / "server.key", static_cast<int>(c.steps.size()), c.remembers);
    ASSERT_NE(peer.port, 0);
    write_peers(peer.port);
    const std::string url = fiscal::verifactu_service_base(false) + std::string(fiscal::kVerifactuSoapPath);
    for (const auto& step : c.steps) {
      auto answer = fiscal::post_with_client_certificate(url, {{"Content-Type", "text/xml"}}, "body", *step.certificate);
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->body, "ok");
    }
    // The peer was given as many connections as there are steps, so its thread has ended by itself
    // once the last is answered and seen can be read.
    peer.thread.join();
    ASSERT_EQ(peer.seen.size(), c.steps.size());
    const std::string request = std::string("POST ") + std::string(fiscal::kVerifactuSoapPath) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nConnection: close\r\n"
                                "Content-Type: text/xml\r\n\r\nbody";
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(peer.seen[i].resumed, c.steps[i].resumed);
      // On a resumed handshake the client sends no certificate. The server takes it from the
      // session, so this shows that the session stands for the certificate the caller passed.
      EXPECT_TRUE(peer.seen[i].certificate == der(*c.steps[i].certificate));
      EXPECT_EQ(peer.seen[i].request, request);
    }
  }
}


// Agencies whose certificate is not trusted for their address get nothing:
// self-signed, from an authority outside the trust, expired, for another name.
TEST_F(FiscalSendLoop, AnAgencyWithoutATrustedCertificateGetsNothing) {
  auto certificate = fiscal::open_fiscal_certificate((certs / "client.p12").string(), "secreto");
  ASSERT_TRUE(certificate) << certificate.error();
  const std::string d = certs.string();
  // Makes a second authority, used to sign the untrusted case only; the other signed cases come
  // from the fixture's ca.
  run(fmt::format("cd '{}' && openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem "
                  "-days 2 -subj '/CN=Other CA'",
                  d));
  struct Case {
    std::string_view name;
    std::string make;  // writes <name>.pem and <name>.key
    bool trusted;
  };
  // Builds the shell command that makes a key, a request and a certificate signed by the given
  // authority. Days of -1 put the certificate's end a day into the past, and san goes into an
  // extension file of its own.
  const auto signed_by = [&](std::string_view name, std::string_view ca, std::string_view days, std::string_view san) {
    return fmt::format("cd '{0}' && openssl req -newkey rsa:2048 -nodes -keyout {1}.key -out {1}.csr -subj "
                       "'/CN=127.0.0.1' && printf 'subjectAltName={4}' > {1}.ext && openssl x509 -req -in {1}.csr "
                       "-CA {2}.pem -CAkey {2}.key -CAcreateserial -out {1}.pem -days {3} -extfile {1}.ext",
                       d, name, ca, days, san);
  };
  const Case cases[] = {
      {"trusted", signed_by("trusted", "ca", "2", "IP:127.0.0.1"), true},
      {"self-signed",
       fmt::format("cd '{}' && openssl req -x509 -newkey rsa:2048 -nodes -keyout self-signed.key -out self-signed.pem "
                   "-days 2 -subj '/CN=127.0.0.1' -addext 'subjectAltName=IP:127.0.0.1'",
                   d),
       false},
      {"untrusted", signed_by("untrusted", "other-ca", "2", "IP:127.0.0.1"), false},
      {"expired", signed_by("expired", "ca", "-1", "IP:127.0.0.1"), false},
      {"wrong-name", signed_by("wrong-name", "ca", "2", "IP:127.0.0.2,DNS:agencia.example"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are made under the case's own name just before use, as the peer opens <name>.pem
    // and <name>.key.
    run(c.make);
    CapturingAgency peer(certs / (std::string(c.name) + ".pem"), certs / (std::string(c.name) + ".key"),
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    ASSERT_NE(peer.port, 0);
    write_peers(peer.port);
    const std::string url = fiscal::verifactu_service_base(false) + std::string(fiscal::kVerifactuSoapPath);
    auto answer = fiscal::post_with_client_certificate(url, {{"Content-Type", "text/xml"}}, "<x/>", **certificate);
    peer.thread.join();
    EXPECT_EQ(answer.ok(), c.trusted) << (answer ? std::string("answered") : answer.error());
    // An empty capture shows that the client gave up in the handshake, before any part of the
    // request reached the peer.
    EXPECT_EQ(peer.captured.empty(), !c.trusted);
  }
}

// An agency that takes longer than the idle limit to answer a request that
// has wholly left is still answered: only the deadline bounds its time, an
// interim answer's head before it (100 Continue, 103 Early Hints) or not. A
// listener that never answers fails the try at the deadline.
TEST_F(FiscalSendLoop, TheAgencysTimeToAnswerIsBoundedByTheDeadlineAlone) {
  setenv(std::string(fiscal::kTaxOfficeDeadlineSetting).c_str(), "3000", 1);
  auto certificate = fiscal::open_fiscal_certificate((certs / "client.p12").string(), "secreto");
  ASSERT_TRUE(certificate) << certificate.error();
  struct Case {
    std::string_view name;
    std::string_view answer_after;
    std::string_view interim;  // the stand-in's entry member, if any
    std::optional<std::string_view> error;  // none: answered
  };
  // Both unanswered cases expect this same text, so the head of an interim answer is not taken for
  // the beginning of the answer.
  constexpr std::string_view kNever = "waiting for the answer from 127.0.0.1: the deadline of 3 s passed";
  const Case cases[] = {
      {"after twice the idle limit", "[[1000, 2]]", "", std::nullopt},
      {"after a 103 head and twice the idle limit", "[[1000, 2]]", R"(,"interim":103)", std::nullopt},
      {"after a 100 head and twice the idle limit", "[[1000, 2]]", R"(,"interim":100)", std::nullopt},
      {"never", "[]", "", kNever},
      {"never after a 103 head", "[]", R"(,"interim":103)", kNever},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_agency(
        fmt::format(R"([{{"kind":"correcto","wait":0,"answer_after":{}{}}}])", c.answer_after, c.interim));
    const std::string url = fiscal::verifactu_service_base(false) + std::string(fiscal::kVerifactuSoapPath);
    // The last argument is the idle limit of 1 s, well under the deadline of 3 s. If it also
    // bounded the agency's time to answer, the cases that are answered late would fail here.
    auto answer = fiscal::post_with_client_certificate(url, {{"Content-Type", "text/xml; charset=utf-8"}}, "<x/>",
                                                       **certificate, std::chrono::milliseconds(1000));
    if (!c.error) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->status, 200);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), *c.error);
    // ended_unanswered judges by the error text alone, so this wording is more than a message for
    // the log: a change to it has to be matched there.
    EXPECT_TRUE(fiscal::ended_unanswered(answer.error()));
  }
}

// A try that gets no byte of an answer, whatever ended it, goes again with
// half as many records, in chain order, each registered once.
TEST_F(FiscalSendLoop, AnUnansweredBatchGoesAgainHalved) {
  short_deadline();
  struct Case {
    std::string_view name;
    std::string_view first;  // the stand-in's entry for the first try
    std::string_view error;
  };
  const Case cases[] = {
      {"closed", R"({"kind":"silence","seconds":0})",
       "waiting for the answer from 127.0.0.1: the connection closed without an answer"},
      {"never answered", R"({"kind":"correcto","wait":0,"answer_after":[]})",
       "waiting for the answer from 127.0.0.1: the deadline of 1 s passed"},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t earlier = chain().size();
    for (int i = 0; i < 4; ++i) sale(++made);
    // The chain also holds the records of the case before, so this skips the earlier ones and
    // gives the four of this case, read anew at each call.
    const auto these = [&] {
      auto all = chain();
      return std::vector<fiscal::FiscalRecord>(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
    };
    const auto registrations = registrations_of(these());
    fs::remove_all(records);
    fs::create_directories(records);
    // One entry that gives no answer and two that accept: the first request is to carry all four
    // records, the second the first two and the third the last two.
    start_agency(fmt::format(R"([{},{{"kind":"correcto","wait":0}},{{"kind":"correcto","wait":0}}])", c.first));
    EXPECT_EQ(send_pass(), std::nullopt);
    EXPECT_TRUE(logged(c.error)) << all_lines();
    // Leaves open whether the two halves go in one pass or in several. After at most three passes
    // the count of requests has to be 3.
    for (int pass = 0; pass < 3 && requests() < 3; ++pass) {
      age_attempts();
      EXPECT_EQ(send_pass(), std::nullopt);
    }
    ASSERT_EQ(requests(), 3);
    // The .unanswered file is required only where the agency holds its answer back; the case that
    // closes the connection may go without it.
    EXPECT_TRUE(fs::exists(records / "request-0.unanswered") || c.name == "closed");
    for (int i = 0; i < 3; ++i) {
      const std::string sent = read_text(records / fmt::format("request-{}.xml", i));
      for (std::size_t k = 0; k < registrations.size(); ++k) {
        // Request 0 holds all four records, request 1 those with k of 0 and 1, request 2 those
        // with k of 2 and 3. For i = 2 and k = 3 both comparisons are false, therefore equal, and
        // the record is expected there.
        const bool in_this = i == 0 || (k < 2) == (i == 1);
        EXPECT_EQ(sent.find(registrations[k]) != std::string::npos, in_this) << i << " " << k;
      }
      if (i == 1) {
        EXPECT_LT(sent.find(registrations[0]), sent.find(registrations[1]));
      }
    }
    for (const auto& r : these()) EXPECT_EQ(r.status, "completed");
  }
}

// What follows a chunked body is bounded as the head is, on every exchange:
// endless trailer lines fail the try at once, in bounded memory.
TEST_F(TicketbaiSendLoop, EndlessTrailerLinesFailEachExchangeAtOnceInBoundedMemory) {
  setenv(std::string(fiscal::kTaxOfficeDeadlineSetting).c_str(), "5000", 1);
  constexpr std::string_view kTrailer = "reading the answer from 127.0.0.1: the trailer passed 1000 lines";
  struct Case {
    std::string_view provider;  // none: the identity check
  };
  const Case cases[] = {{"verifactu"}, {"ticketbai_araba"}, {"ticketbai_gipuzkoa"}, {"ticketbai_bizkaia"}, {""}};
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    start_agency(R"([{"kind":"endless_trailers"}])");
    std::optional<std::string> error;
    if (c.provider.empty()) {
      // The identity check leaves no record behind, so its error is taken from the result. The
      // sends report theirs through the record's last_transport_error_message.
      const std::size_t growth = resident_growth([&] {
        auto checked = fiscal::check_tax_identity((certs / "client.p12").string(), "secreto", "B12345674", "Ana");
        if (!checked) error = checked.error();
      });
      EXPECT_LE(growth, std::size_t{16} << 20);
    } else {
      // The provider is changed before the sale, because the sale's record is made for the
      // provider set at that time. The pass below then has to be the one that fits it.
      in_shop([&](crud::CrudContext& ctx) {
        ASSERT_TRUE(save_global_setting(ctx, "fiscal_provider", std::string(c.provider)).ok());
      });
      sale(++made);
      const std::size_t growth = resident_growth([&] {
        EXPECT_EQ(c.provider == "verifactu" ? send_pass() : ticketbai_pass(), std::nullopt);
      });
      EXPECT_LE(growth, std::size_t{16} << 20);
      // The records of earlier rounds remain in the chain, so the last one is the sale of this
      // round.
      error = chain().back().last_transport_error_message;
    }
    EXPECT_EQ(error, std::string(kTrailer));
  }
}

// Each failure's text names the host, the step and the bound that ended it.
TEST_F(FiscalSendLoop, EachFailureNamesTheHostTheStepAndTheBound) {
  setenv(std::string(fiscal::kTaxOfficeDeadlineSetting).c_str(), "3000", 1);
  auto certificate = fiscal::open_fiscal_certificate((certs / "client.p12").string(), "secreto");
  ASSERT_TRUE(certificate) << certificate.error();
  // Refusing is a port where nothing listens. Fixed and RawAfterRequest are both a CapturingAgency
  // and differ in whether the reply goes through TLS or past it.
  enum class Peer { Refusing, TricklingHandshake, ResettingHandshake, StandIn, Fixed, RawAfterRequest };
  struct Case {
    std::string_view name;
    Peer peer;
    std::string script;   // the stand-in's entry, or the fixed peer's whole reply
    std::string options;  // the stand-in's options
    // Large only for the slow reader: 1 << 20 bytes at 65536 a second would take 16 s, far past
    // the deadline of 3 s.
    std::size_t body_bytes;
    std::string error;    // after "<step> 127.0.0.1"
    // The caller leaves this long after the exchange starts (none: it stays).
    std::optional<std::chrono::milliseconds> left_after = std::nullopt;
  };
  ::signal(SIGPIPE, SIG_IGN);  // a fixed peer writes on after the client left
  // The start of several replies, left without its blank line so that a case can add header lines
  // of its own.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  std::string big_head = head;  // 300 lines of 1 KiB
  // Each line has 5 + 1017 + 2 = 1024 bytes, so 300 of them make 300 KiB. That passes the 256 KiB
  // for the whole head, while the bounds of 1000 lines and of 100 KiB a line are not reached.
  for (int i = 0; i < 300; ++i) big_head += "X-H: " + std::string(1017, 'a') + "\r\n";
  // Stops after the line of the last, empty chunk, so whatever a case adds is read as the trailer.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n";
  // Each case is sized to reach the bound it names before another one. A header line of 200 KiB
  // passes the 100 KiB for one line but not the 256 KiB for the head, and a trailer line of 8 KiB
  // passes its 4 KiB. {port} is filled in later, and a text ending in * is compared by its start
  // only.
  const Case cases[] = {
      {"refused", Peer::Refusing, "", "", 4, "connecting to 127.0.0.1 (127.0.0.1:{port}): Connection refused"},
      {"trickled handshake", Peer::TricklingHandshake, "", "", 4, "tls handshake with 127.0.0.1: no progress for 1 s"},
      {"reset handshake", Peer::ResettingHandshake, "", "", 4,
       "tls handshake with 127.0.0.1: Recv failure: Connection reset by peer"},
      {"bad record in the answer", Peer::RawAfterRequest, std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x'),
       "", 4, "reading the answer from 127.0.0.1: OpenSSL SSL_read: *"},
      {"slow reader", Peer::StandIn, R"({"kind":"correcto","wait":0,"read_rate":65536})", R"({"receive_buffer":4096})",
       1 << 20, "sending the request to 127.0.0.1: the deadline of 3 s passed"},
      {"closed unanswered", Peer::StandIn, R"({"kind":"silence","seconds":0})", "", 4,
       "waiting for the answer from 127.0.0.1: the connection closed without an answer"},
      {"trickled answer", Peer::StandIn, R"({"kind":"trickle","every_ms":200,"seconds":20})", "", 4,
       "reading the answer from 127.0.0.1: the deadline of 3 s passed"},
      {"endless head", Peer::StandIn, R"({"kind":"endless_headers"})", "", 4,
       "reading the answer from 127.0.0.1: the head passed 1000 lines"},
      {"head over 256 KiB", Peer::Fixed, big_head, "", 4, "reading the answer from 127.0.0.1: the head passed 256 KiB"},
      {"header line without end", Peer::Fixed, head + "X-A: " + std::string(200 << 10, 'a'), "", 4,
       "reading the answer from 127.0.0.1: a header line passed 100 KiB"},
      {"trailer line without end", Peer::Fixed, chunked + "X-T: " + std::string(8 << 10, 'a'), "", 4,
       "reading the answer from 127.0.0.1: a trailer line passed 4 KiB"},
      {"header without a colon", Peer::Fixed, head + "no colon here\r\n\r\nok", "", 4,
       "reading the answer from 127.0.0.1: Header without colon"},
      {"closed in the body", Peer::Fixed, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok", "", 4,
       "reading the answer from 127.0.0.1: the connection closed before the answer ended"},
      {"caller left", Peer::StandIn, R"({"kind":"silence","seconds":20})", "", 4,
       "waiting for the answer from 127.0.0.1: the caller left", std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round builds only the peer its case asks for. All three are destroyed at the end of the
    // round, which joins their threads before the next peer is made.
    std::optional<TricklingHandshake> trickling;
    std::optional<ResettingHandshake> resetting;
    std::optional<CapturingAgency> fixed;
    int port = 0;
    switch (c.peer) {
      case Peer::Refusing: {
        // Takes a port from the kernel and gives it up at once, so that nothing listens there and
        // the connection is refused.
        const int listener = loopback_listener(port);
        ASSERT_GE(listener, 0);
        ::close(listener);
        break;
      }
      case Peer::TricklingHandshake:
        trickling.emplace();
        port = trickling->port;
        break;
      case Peer::ResettingHandshake:
        resetting.emplace();
        port = resetting->port;
        break;
      case Peer::StandIn:
        start_agency("[" + c.script + "]", c.options);
        port = agency.port;
        break;
      case Peer::Fixed:
      case Peer::RawAfterRequest:
        fixed.emplace(certs / "server.pem", certs / "server.key", c.script, c.peer == Peer::RawAfterRequest);
        port = fixed->port;
        break;
    }
    ASSERT_NE(port, 0);
    write_peers(port);
    const std::string url = fiscal::verifactu_service_base(false) + std::string(fiscal::kVerifactuSoapPath);
    std::function<bool()> caller_left;
    if (c.left_after) {
      // The exchange asks this function whether its caller has gone. It turns true 300 ms after it
      // is made here, well before the idle limit and the deadline; in the other cases it stays
      // empty and the caller counts as present.
      caller_left = [at = std::chrono::steady_clock::now() + *c.left_after] {
        return std::chrono::steady_clock::now() >= at;
      };
    }
    // The idle limit of 1000 ms is what ends the trickled handshake, so bytes that merely drip in
    // there do not count as progress. The trickled answer, a piece every 200 ms, is ended by the 3
    // s deadline instead.
    auto answer = fiscal::post_with_client_certificate(url, {{"Content-Type", "text/xml"}},
                                                       std::string(c.body_bytes, 'x'), **certificate,
                                                       std::chrono::milliseconds(1000), caller_left);
    if (fixed) fixed->thread.join();
    ASSERT_FALSE(answer);
    std::string expected = c.error;
    // 6 is the length of the mark {port}; the kernel chose the number, so it can be put in only
    // now.
    if (const auto at = expected.find("{port}"); at != std::string::npos)
      expected.replace(at, 6, std::to_string(port));
    if (expected.ends_with('*')) {  // the TLS library's own words follow
      expected.pop_back();
      EXPECT_TRUE(answer.error().starts_with(expected)) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), expected);
    }
  }
}

// No TLS client of the backend writes its secrets where SSLKEYLOGFILE
// points. libcurl reads the setting as it starts, so the exchange runs in a
// fresh run of this program (gtest's "threadsafe" death-test child).
TEST_F(FiscalSendLoop, NoTlsSecretIsWrittenWhateverTheEnvironmentSays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* named = std::getenv("SSLKEYLOGFILE");  // the child keeps its parent's file
  // The child runs this test from its beginning and has a user_data of its own. It takes the path
  // from the environment, so that it would write to the file the parent reads at the end.
  const std::string keys = named ? std::string(named) : (user_data() / "tls-keys.log").string();
  // Set before the child is started, which inherits it and so has it in place when libcurl starts
  // there.
  setenv("SSLKEYLOGFILE", keys.c_str(), 1);
  // The child ends with 0 only when the exchange was answered; without that, an empty key file
  // would prove nothing. _Exit runs no destructors, so the child joins the peer and removes its
  // own folder by hand first.
  EXPECT_EXIT(
      {
        auto certificate = fiscal::open_fiscal_certificate((certs / "client.p12").string(), "secreto");
        CapturingAgency peer(certs / "server.pem", certs / "server.key",
                             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        write_peers(peer.port);
        const std::string url = fiscal::verifactu_service_base(false) + std::string(fiscal::kVerifactuSoapPath);
        const bool answered =
            certificate && fiscal::post_with_client_certificate(url, {{"Content-Type", "text/xml"}}, "<x/>",
                                                                 **certificate)
                               .ok();
        peer.thread.join();
        std::error_code ignored;
        fs::remove_all(user_data(), ignored);
        std::_Exit(answered ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Taken away again in the parent, so that the setting does not reach the tests that run after
  // this one in the same process.
  unsetenv("SSLKEYLOGFILE");
  EXPECT_EQ(read_text(keys), "");
}

}  // namespace
}  // namespace velmora::app
