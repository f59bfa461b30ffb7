// Realtime fan-out on the running backend: one terminal writes at a fixed
// rate while N realtime sockets of another terminal listen; then the same
// writes with no socket open. Prints write latency for both runs and, for the
// first, how long after a write's request each socket had its frame.
// Usage: realtime_fanout_bench [--backend PATH] [subscribers 50] [writes/s 200] [seconds 30]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>

#include "backend_calls.hpp"
#include "backend_process.hpp"

namespace {

using namespace velmora::testing;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using velmora::bench::cpu_seconds;

// Measures what realtime listeners cost the writer and how soon their frames come. main starts a
// backend, signs in, opens the sockets and gives each a reader thread that stamps its frames'
// arrival; paced_writes then sends writes from the main thread and keeps both times of each. After
// the readers are joined, arrivals and writes are paired by position. The same paced writes run
// again once the sockets are closed, and the figures of both runs are printed.
constexpr unsigned short kPort = 41888;

json::value call(const std::string& route, const json::object& body, const Headers& headers) {
  return velmora::bench::call_backend(kPort, route, body, headers);
}

using velmora::bench::text_of;
using velmora::bench::with;
Headers terminal(const json::value& data) { return velmora::bench::terminal_headers(data); }
std::string next_operation_id() { return velmora::bench::next_operation_id(0xfa00000ULL); }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Prints the figures of `values`; answers their p99 (0 for none).
double print(const char* label, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-34s none\n", label);
    return 0;
  }
  // The copy taken by value is sorted, so the caller's list keeps its order. at(q) reads index q *
  // size: of 200 values, at(0.5) reads index 100. The min keeps a q close to 1 inside the list.
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  };
  std::printf("%-34s n %7zu  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", label, values.size(), at(0.5), at(0.99),
              values.back());
  return at(0.99);
}

struct Write {
  Clock::time_point sent;
  Clock::time_point answered;
};

// Writes at `rate` per second for `seconds`, paced from the start.
std::vector<Write> paced_writes(const Headers& session, const std::string& location, const std::string& id, int rate,
                                int seconds) {
  std::vector<Write> writes;
  auto start = Clock::now();
  auto step = std::chrono::nanoseconds(1'000'000'000 / rate);
  for (int i = 0; i < rate * seconds; ++i) {
    // Each start time is counted from the first, not from the previous write, so one slow answer
    // does not push the later writes back. At 200 a second the step is 5 ms and write 10 is due at
    // 50 ms; a write already overdue goes at once.
    std::this_thread::sleep_until(start + i * step);
    Write w{Clock::now(), {}};
    call("/api/terminals/update",
         {{"location_name", location}, {"terminal_id", id}, {"terminal_name", "Caja " + std::to_string(i)}},
         with(session, "X-Operation-ID", next_operation_id()));
    w.answered = Clock::now();
    writes.push_back(w);
  }
  return writes;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string program;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--backend" && i + 1 < argc) {
      program = argv[++i];
    } else {
      numbers.push_back(std::atoi(argv[i]));
    }
  }
  const int subscribers = numbers.size() > 0 ? numbers[0] : 50;
  const int rate = numbers.size() > 1 ? numbers[1] : 200;
  const int seconds = numbers.size() > 2 ? numbers[2] : 30;
  // Every subscriber is one terminal's: all of them kept, opened at once.
  const std::string many = std::to_string(subscribers + 16);
  // Set before the backend starts, as a process gets its environment at its start. With 50
  // subscribers both limits are 66.
  Environment channels({{"VELMORA_WS_PER_TERMINAL", many.c_str()}, {"VELMORA_WS_OPEN_BURST", many.c_str()}});
  RunningBackend backend(true, program);
  auto host = call("/api/init", shop_init_body(), {});
  wait_for_login_phase(kPort);
  const Headers host_terminal = terminal(host);
  auto signed_in = call("/api/auth/login", {{"account", "admin"}, {"password", "97531864"}}, host_terminal);
  const Headers session = with(host_terminal, "X-Session-Token", text_of(signed_in, "session_token"));
  const std::string host_id = text_of(host, "terminal_id");
  auto listener = call("/api/terminals/create", {{"terminal_name", "Caja 2"}, {"location_name", "Centro"}},
                       with(session, "X-Operation-ID", next_operation_id()));
  call("/api/terminals/list", json::object{}, session);  // a write now invalidates the list

  const std::string query = "/ws?terminal_id=" + text_of(listener, "terminal_id") +
                            "&api_key=" + text_of(listener, "api_key") + "&capability=realtime";
  std::vector<std::unique_ptr<WebSocketClient>> sockets;
  for (int i = 0; i < subscribers; ++i) sockets.push_back(std::make_unique<WebSocketClient>(kPort, query));
  const std::size_t expected = static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds);
  std::vector<std::vector<Clock::time_point>> arrivals(sockets.size());
  std::vector<std::thread> readers;
  std::atomic<std::size_t> readers_done = 0;
  for (std::size_t s = 0; s < sockets.size(); ++s) {
    readers.emplace_back([&, s] {
      // Reader s touches just its own slot of arrivals, so the lists need no lock, and main reads
      // them after the joins. The loop ends at one frame per write or at the first read error,
      // such as a closed socket.
      while (arrivals[s].size() < expected) {
        boost::system::error_code ec;
        sockets[s]->read(ec);
        if (ec) break;
        arrivals[s].push_back(Clock::now());
      }
      ++readers_done;
    });
  }
  const pid_t server = backend.process.pid();
  double cpu_start = cpu_seconds(server);
  auto with_subscribers = paced_writes(session, "Centro", host_id, rate, seconds);
  // Taken before the wait for late frames, so CPU used during that wait is not charged to the
  // writes.
  const double cpu_with = cpu_seconds(server) - cpu_start;
  // Merged lists leave a reader short of frames: its socket ends after a while.
  for (int wait = 0; wait < 300 && readers_done < readers.size(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Readers still waiting after about 3 s (300 waits of 10 ms) are short of their count. Ending
  // the sending side lets the connection close and their reads return; without it the joins below
  // could block.
  if (readers_done < readers.size()) {
    for (auto& socket : sockets) socket->shutdown_send();
  }
  for (auto& t : readers) t.join();

  std::vector<double> write_ms, after_request_ms;
  std::size_t frames = 0;
  for (const auto& w : with_subscribers) write_ms.push_back(ms(w.answered - w.sent));
  for (const auto& list : arrivals) {
    frames += list.size();
    // Frame i is set against write i. Where frames were merged, a later write's frame moves up to
    // an earlier place and its time reads longer. The second bound covers a list longer than the
    // writes.
    for (std::size_t i = 0; i < list.size() && i < with_subscribers.size(); ++i) {
      after_request_ms.push_back(ms(list[i] - with_subscribers[i].sent));
    }
  }
  std::printf("%d subscribers, %d writes/s for %d s; frames %zu of %zu (fewer: merged)\n", subscribers, rate, seconds,
              frames, expected * sockets.size());
  const double with_p99 = print("write, with subscribers", write_ms);
  const double delivery_p99 = print("request sent to frame delivered", after_request_ms);

  // Closes the sockets and gives the backend 200 ms to settle, so that the second run measures
  // writes with no listener.
  sockets.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cpu_start = cpu_seconds(server);
  auto alone = paced_writes(session, "Centro", host_id, rate, seconds);
  const double cpu_alone = cpu_seconds(server) - cpu_start;
  std::vector<double> alone_ms;
  for (const auto& w : alone) alone_ms.push_back(ms(w.answered - w.sent));
  const double alone_p99 = print("write, no subscriber", alone_ms);
  std::printf("write p99 with / without subscribers  %.3f  (target: at most 1.05)\n",
              alone_p99 > 0 ? with_p99 / alone_p99 : 0.0);
  std::printf("frame delivery p99                    %.3f ms  (target: under 10 ms)\n", delivery_p99);
  const double writes = static_cast<double>(rate) * seconds;
  // CPU seconds become microseconds per write: 1.2 s over 6,000 writes prints 200 us.
  std::printf("backend CPU per write                 %.0f us with subscribers, %.0f us without\n",
              cpu_with * 1e6 / writes, cpu_alone * 1e6 / writes);
  return 0;
}
