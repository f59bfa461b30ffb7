#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/http/http_server.hpp"
#include "app/http/http_server_test_support.hpp"
#include "app/http/http_wire.hpp"
#include "app/http/reply_budget.hpp"
#include "app/http/reply_file.hpp"
#include "app/http/reply_writer.hpp"
#include "app/process/runtime.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Bytes that do not pack, as an archive's: kept in memory as built.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<char>('a' + state % 26);
  }
  return out;
}

// The user data folder the test service's replies are spooled under.
fs::path spool_user_data() { return fs::temp_directory_path() / ("velmora-spool-test-" + std::to_string(::getpid())); }

// Bytes that pack, as a list's text does.
std::string packing_pattern(std::size_t size) {
  std::string out;
  out.reserve(size + 64);
  for (std::size_t i = 0; out.size() < size; ++i) out += "{\"item_id\":" + std::to_string(i) + ",\"name\":\"Camisa\"},";
  out.resize(size);
  return out;
}

HttpResponse built_reply(std::size_t mib, bool packs = false) {
  return plain_text_response(http::status::ok, packs ? packing_pattern(mib << 20) : pattern(mib << 20));
}

// /kept?<mib> builds <mib> MiB on the blocking pool once its build has room
// (one kind for all but /other, a kind of its own), counted in the reply
// budget where it is built, for
// the terminal its X-Terminal-ID names; /spooled?<mib> the same, then sent
// from a file of its own under spool_user_data(); /packed?<mib> as
// /spooled, of bytes that pack (packing_pattern); /written?<mib> written as
// it is built into a writer, which keeps it. `&peak=<mib>` after the
// size tells the build held that much at once; `&slow=<ms>` has the build
// take that long.
// Builds run by spool_service.
std::atomic<int> builds_run{0};

net::awaitable<Reply> spool_service(RouteRequest& request) {
  const auto kind = request.path == "/other" ? "other" : "built";
  if (auto instead = co_await wait_for_build_room(request, kind)) co_return std::move(*instead);
  const bool packs = request.path == "/packed";
  const bool spooled = packs || request.path == "/spooled";
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  const auto peak_at = request.query.find("&peak=");
  const std::uint64_t peak_mib =
      peak_at == std::string_view::npos ? 0 : std::stoul(std::string(request.query.substr(peak_at + 6)));
  const auto slow_at = request.query.find("&slow=");
  const auto slow = std::chrono::milliseconds(
      slow_at == std::string_view::npos ? 0 : std::stoul(std::string(request.query.substr(slow_at + 6))));
  const bool written = request.path == "/written";
  auto build = [hold = request.hold_reply_bytes, spool = request.open_reply_writer, spooled, packs, peak_mib, written,
                slow, mib = std::stoul(std::string(request.query))] {
    ++builds_run;
    std::this_thread::sleep_for(slow);
    Reply reply(built_reply(mib, packs));
    if (written) {
      // Written as it is built, a piece at a time, into where it is kept.
      auto writer = spool(reply_spool_folder(spool_user_data()));
      std::string_view body = reply.message.body();
      for (std::size_t at = 0; at < body.size(); at += 10000) writer->append(body.substr(at, 10000));
      reply.body_file = take_written_reply(*writer, reply.message);
      reply.held = hold(writer->size(), peak_mib << 20, writer->kept_in_memory());
      return reply;
    }
    reply.held = hold(reply.message.body().size(), peak_mib << 20, std::nullopt);
    if (spooled) reply.body_file = spool_reply_body(spool, spool_user_data(), reply.message, reply.held);
    return reply;
  };
  co_return co_await run_blocking(std::move(build));
}

using TestServer = LoopbackListener<spool_service>;

// A blocking loopback client with a small receive buffer that reads nothing
// until asked.
struct Client {
  int fd = -1;
  Client(unsigned short port, std::string_view request) {
    fd = connect_loopback(port, 4096);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  ~Client() { ::close(fd); }
  // Whether a byte of the reply is here within `limit`.
  bool answered(int limit_ms = 0) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, limit_ms) > 0;
  }
  // One reply's bytes, head and body by its Content-Length, or what came
  // before the connection ended.
  std::string reply() {
    std::string got;
    char sink[65536];
    std::size_t whole = std::string::npos;
    while (got.size() < whole) {
      ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n <= 0) break;
      got.append(sink, static_cast<std::size_t>(n));
      auto end = got.find("\r\n\r\n");
      auto length = got.find("Content-Length: ");
      if (whole == std::string::npos && end != std::string::npos && length < end) {
        whole = end + 4 + std::stoul(got.substr(length + 16));
      }
    }
    return got;
  }
};

std::string ask(std::string_view path, std::size_t mib, std::string_view terminal, std::string_view more = {}) {
  return std::string("GET ") + std::string(path) + "?" + std::to_string(mib) +
         " HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: " + std::string(terminal) + "\r\n" + std::string(more) + "\r\n";
}

// The bytes a reply of `mib` MiB puts on a connection, head and body.
std::string wire_bytes(std::size_t mib, bool keep_alive = true, bool packs = false) {
  return serialized_reply(built_reply(mib, packs), keep_alive, false);
}

// The same for a reply of `path`.
std::string wire_bytes_of(std::string_view path, std::size_t mib) { return wire_bytes(mib, true, path == "/packed"); }

// Limits of `budget_mib` MiB under which whatever a peer took moves for an
// hour (never closed for room), builds waiting `build_wait` for it, the
// spool keeping `free_floor` free.
ServerLimits held_readers_limits(std::uint64_t budget_mib, std::chrono::milliseconds build_wait,
                                 std::uint64_t free_floor = ServerLimits{}.reply_spool_free_floor_bytes) {
  ServerLimits limits;
  limits.reply_budget_bytes = budget_mib << 20;
  limits.quiet_transfer_age = 3'600'000ms;
  limits.full_window_age = 3'600'000ms;
  limits.raised_send_total_bytes = 0;
  limits.reply_build_wait = build_wait;
  limits.reply_spool_free_floor_bytes = free_floor;
  return limits;
}

// Names left in the spool folder.
std::vector<std::string> spool_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(reply_spool_folder(spool_user_data()), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// A reader that has taken a first window and takes nothing more holds its
// 6 MiB reply: kept in memory, its place in the budget keeps another
// terminal's build (counted at its kind's last reply, those 6 MiB, more
// than is left) from starting till it is refused; sent from its file, the
// build starts at once. Either way each reply's bytes are those
// of the reply written whole, and the spool folder holds no name: what a
// stopped process left is gone, the replies' files have none.
TEST(ReplyFileSpool, AReplySentFromItsFileLeavesTheBudgetToOthersBuilds) {
  struct Case {
    const char* name;
    const char* path;
    std::uint64_t free_floor;
    bool built;  // else refused
  } cases[] = {
      {"kept in memory", "/kept", 0, false},
      {"sent from its file", "/spooled", 0, true},
      {"written into its file as it was built", "/written", 0, true},
      {"kept in memory past the free disk floor", "/spooled", std::uint64_t{1} << 60, false},
  };
  fs::create_directories(reply_spool_folder(spool_user_data()));
  std::ofstream(reply_spool_folder(spool_user_data()) / "left-over") << "x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever its peer took moves for an hour: it is never closed for room.
    ServerLimits limits = held_readers_limits(8, 200ms, c.free_floor);
    TestServer server(limits);
    EXPECT_TRUE(Client(server.port, ask(c.path, 1, "A")).reply() == wire_bytes(1));
    Client holder(server.port, ask(c.path, 6, "A"));
    std::this_thread::sleep_for(300ms);
    Client other(server.port, ask(c.path, 1, "B"));
    const std::string got = other.reply();
    if (c.built) {
      EXPECT_TRUE(got == wire_bytes(1)) << got.substr(0, got.find("\r\n"));
      EXPECT_EQ(spool_names(), std::vector<std::string>{}) << "while a reply is sent from its file";
    } else {
      EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
    }
    EXPECT_TRUE(holder.reply() == wire_bytes(6));
  }
  fs::remove_all(spool_user_data());
}

// A body packed in memory reads back byte for byte, whole or from any
// offset, across its pieces, those kept as they were (that do not pack)
// among them; one that does not pack to half, as told from its first
// pieces, is left as it is.
TEST(ReplyFile, APackedBodyReadsBackAsItWasBuilt) {
  const std::size_t piece = kReplyFilePiece;
  struct Case {
    const char* name;
    std::string body;
    bool packs;
  } cases[] = {
      {"empty", "", false},
      {"one piece short of a byte", packing_pattern(piece - 1), true},
      {"one piece", packing_pattern(piece), true},
      {"one piece and a byte", packing_pattern(piece + 1), true},
      {"pieces that pack around one that does not",
       packing_pattern(3 * piece) + pattern(piece) + packing_pattern(4 * piece + 17), true},
      {"bytes that do not pack", pattern(5 * piece), false},
      {"its first pieces do not pack", pattern(2 * piece) + packing_pattern(20 * piece), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = pack_reply_body(c.body);
    ASSERT_EQ(file != nullptr, c.packs);
    if (!file) continue;
    EXPECT_EQ(file->size, c.body.size());
    EXPECT_LE(file->packed->bytes.size(), c.body.size() / 2);
    // Read as a reply is, a piece at a time, and in odd spans from odd places.
    for (const std::size_t span : {piece, std::size_t{1000}, 3 * piece + 5}) {
      for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{piece - 3}}) {
        std::string got;
        std::string into(span, '\0');
        for (std::uint64_t at = from; at < file->size;) {
          auto read = read_reply_piece(*file, at, into);
          ASSERT_TRUE(read.ok()) << read.error();
          ASSERT_GT(*read, 0u);
          got.append(into.data(), *read);
          at += *read;
        }
        EXPECT_TRUE(got == c.body.substr(std::min<std::size_t>(from, c.body.size())))
            << "span " << span << " from " << from;
        auto past = read_reply_piece(*file, file->size, into);
        ASSERT_TRUE(past.ok());
        EXPECT_EQ(*past, 0u);
      }
    }
  }
}

// The whole of a reply kept in `file`, read a piece at a time as a reply is.
std::string read_back(const ReplyFile& file) {
  std::string got;
  std::string into(kReplyFilePiece, '\0');
  for (std::uint64_t at = 0; at < file.size;) {
    auto read = read_reply_piece(file, at, into);
    if (!read.ok() || *read == 0) return got + "<read failed>";
    got.append(into.data(), *read);
    at += *read;
  }
  return got;
}

// A writer's spool places as the budget would give them: refused past
// `spool_room` bytes; what is counted where, as the places say.
struct CountedPlaces {
  std::uint64_t spool_room = std::uint64_t{1} << 40;
  std::uint64_t spooled = 0;
  std::uint64_t in_memory = 0;
  std::vector<std::string> notes;

  ReplyPlaces places() {
    ReplyPlaces out;
    out.grow_spool = [this](std::uint64_t bytes) {
      if (bytes > spool_room) {
        spooled = 0;
        return false;
      }
      spooled = bytes;
      return true;
    };
    out.take_spool = [this]() -> std::shared_ptr<void> {
      return std::shared_ptr<void>(nullptr, [this](void*) { spooled = 0; });
    };
    out.hold_memory = [this](std::uint64_t bytes) -> std::shared_ptr<void> {
      in_memory += bytes;
      return std::shared_ptr<void>(nullptr, [this, bytes](void*) { in_memory -= bytes; });
    };
    out.note_not_spooled = [this](const std::string& reason) { notes.push_back(reason); };
    return out;
  }
};

// What a writer is given, in pieces of any size, reads back as it was
// written, with its head rewritten, wherever it was kept: plain below the
// size a reply leaves memory at, else its file, or its pieces packed (or
// kept as they are where they do not pack) when no file takes it, also when
// the file stops taking it half-way.
TEST(ReplyWriter, WhatItIsGivenReadsBackAsItWasWrittenWhereverItIsKept) {
  const std::size_t piece = kReplyFilePiece;
  const std::size_t stored_from = ReplyWriter::kStoredFrom;
  enum class Kept { Plain, File, Packed, AsItIs };
  struct Case {
    const char* name;
    std::string body;
    std::size_t given;             // the size of each append
    std::uint64_t spool_room;      // the spool refuses past it
    bool folder;                   // else no file is tried
    Kept kept;
  } cases[] = {
      {"small, plain", packing_pattern(stored_from - 1), 1000, 1ull << 40, true, Kept::Plain},
      {"at the size it leaves memory, its file", packing_pattern(stored_from), stored_from, 1ull << 40, true,
       Kept::File},
      {"many pieces and a part, its file", packing_pattern(5 * stored_from + 17), 777, 1ull << 40, true, Kept::File},
      {"given whole", pattern(3 * stored_from + piece / 2), 3 * stored_from + piece / 2, 1ull << 40, true,
       Kept::File},
      {"no folder: packed", packing_pattern(4 * stored_from + 3), piece + 1, 1ull << 40, false, Kept::Packed},
      {"the spool without room: packed", packing_pattern(4 * stored_from + 3), 5000, 0, true, Kept::Packed},
      {"the spool full half-way: what the file took moves into pieces", packing_pattern(6 * stored_from + 9),
       3 * piece + 1, 3 * stored_from, true, Kept::Packed},
      {"bytes that do not pack: kept as they are", pattern(3 * stored_from), piece, 0, true, Kept::AsItIs},
  };
  const auto folder = reply_spool_folder(spool_user_data());
  const std::string head = "HEAD-REWRITTEN";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountedPlaces counted;
    counted.spool_room = c.spool_room;
    ReplyWriter writer(c.folder ? folder : fs::path(), 0, counted.places());
    for (std::size_t at = 0; at < c.body.size(); at += c.given) {
      write_to_reply_sink(writer.sink(), std::string_view(c.body).substr(at, c.given));
    }
    writer.sink().rewrite_head(40, head);
    std::string expected = c.body;
    expected.replace(40, head.size(), head);
    EXPECT_EQ(writer.size(), c.body.size());
    ASSERT_EQ(writer.stored(), c.kept != Kept::Plain);
    if (c.kept == Kept::Plain) {
      EXPECT_TRUE(writer.take_plain() == expected);
      continue;
    }
    auto file = writer.finish();
    ASSERT_TRUE(file != nullptr);
    EXPECT_TRUE(read_back(*file) == expected);
    EXPECT_EQ(file->size, c.body.size());
    switch (c.kept) {
      case Kept::File:
        EXPECT_GE(file->fd, 0);
        EXPECT_EQ(counted.spooled, c.body.size());
        EXPECT_EQ(counted.in_memory, 0u);
        EXPECT_EQ(writer.kept_in_memory(), 0u);
        EXPECT_TRUE(counted.notes.empty());
        break;
      case Kept::Packed:
      case Kept::AsItIs:
        EXPECT_LT(file->fd, 0);
        EXPECT_EQ(counted.spooled, 0u) << "no place is left in the spool";
        EXPECT_EQ(counted.in_memory, writer.kept_in_memory());
        EXPECT_EQ(writer.kept_in_memory(), file->packed->bytes.size());
        if (c.kept == Kept::Packed) EXPECT_LE(writer.kept_in_memory(), c.body.size() / 2);
        else EXPECT_GT(writer.kept_in_memory(), c.body.size() / 2);
        EXPECT_EQ(counted.notes.size(), c.folder ? 1u : 0u);
        break;
      case Kept::Plain:
        break;
    }
    file.reset();
    EXPECT_EQ(counted.spooled, 0u);
    EXPECT_EQ(counted.in_memory, 0u);
  }
}

// A reply sent from its file puts on the wire the bytes it would have sent
// whole, its head's fields in the same order, on a kept-alive connection or
// one that ends after it.
TEST(ReplyFileSpool, AReplySentFromItsFileSendsTheBytesOfTheWholeReply) {
  struct Case {
    const char* name;
    const char* more;
    bool keep_alive;
  } cases[] = {{"kept alive", "", true}, {"closed after it", "Connection: close\r\n", false}};
  TestServer server(ServerLimits{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/kept", "/spooled"}) {
      const std::string got = Client(server.port, ask(path, 2, "A", c.more)).reply();
      EXPECT_TRUE(got == wire_bytes(2, c.keep_alive)) << path << ": " << got.substr(0, got.find("\r\n\r\n"));
    }
  }
  fs::remove_all(spool_user_data());
}

// A reply whose peer takes nothing gives way, closed short of its length,
// to another terminal's past the spool's limit; one that moves keeps its
// file, both replies whole.
TEST(ReplyFileSpool, OnlyRepliesThatDoNotMoveGiveWayPastTheSpoolLimit) {
  struct Case {
    const char* name;
    std::chrono::milliseconds quiet_age;
    const char* held_path;
    const char* asking_path;
    std::size_t asking_mib;
    bool held_whole;
  } cases[] = {
      {"past the spool limit, unread", 200ms, "/spooled", "/spooled", 3, false},
      {"past the spool limit, moving", 3'600'000ms, "/spooled", "/spooled", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits;
    limits.reply_budget_bytes = std::uint64_t{16} << 20;
    limits.quiet_transfer_age = c.quiet_age;
    limits.full_window_age = c.quiet_age;
    // An unread reply's first window keeps the floor rate for no time.
    limits.body_floor_rate = std::uint64_t{1} << 30;
    limits.raised_send_total_bytes = 0;
    limits.reply_spool_bytes = std::uint64_t{5} << 20;
    TestServer server(limits);
    Client held(server.port, ask(c.held_path, 3, "A"));
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(Client(server.port, ask(c.asking_path, c.asking_mib, "B")).reply() == wire_bytes(c.asking_mib));
    const std::string got = held.reply();
    if (c.held_whole) {
      EXPECT_TRUE(got == wire_bytes(3));
    } else {
      EXPECT_LT(got.size(), wire_bytes(3).size());
    }
    fs::remove_all(spool_user_data());
  }
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

// The status line a reply begins with, left unread.
std::string status_line(Client& client) {
  std::string head(32, '\0');
  const ssize_t n = ::recv(client.fd, head.data(), head.size(), MSG_PEEK);
  head.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  return head.substr(0, head.find("\r\n"));
}

// Whether `client`'s reply is the whole reply of `mib` MiB (of `path`).
bool served_whole(Client& client, std::size_t mib, std::string_view path = "/kept") {
  const std::string got = client.reply();
  return got == wire_bytes_of(path, mib);
}

// A terminal whose readers take many 1 MiB replies and read nothing more
// (each moves for an hour, so none is closed for room) asks them one after
// another; then another terminal asks one. Where the replies stay in memory
// (the spool off for want of disk, at its limit, or not asked), the many
// readers' further builds wait, or are refused once too many wait, while
// they would take the last room (a reply of the largest kind), and the
// other terminal's is built; sent from their files, they leave the budget
// alone.
TEST(ReplyFileSpool, ATerminalsFewDownloadsAreBuiltBesideAnothersManySlowOnesKeptInMemory) {
  struct Case {
    const char* name;
    const char* path;
    std::uint64_t free_floor;
    std::uint64_t spool_bytes;
    bool kept;
  } cases[] = {
      {"the spool off for want of disk", "/spooled", std::uint64_t{1} << 60, std::uint64_t{2} << 30, true},
      {"the spool at its limit", "/spooled", 0, 0, true},
      {"kept in memory", "/kept", 0, std::uint64_t{2} << 30, true},
      {"sent from their files", "/spooled", 0, std::uint64_t{2} << 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits = held_readers_limits(8, 300ms, c.free_floor);
    limits.reply_spool_bytes = c.spool_bytes;
    TestServer server(limits);
    EXPECT_TRUE(Client(server.port, ask(c.path, 1, "A")).reply() == wire_bytes(1));
    std::vector<std::unique_ptr<Client>> slow;
    int built = 0;
    for (int i = 0; i < 10; ++i) {
      slow.push_back(std::make_unique<Client>(server.port, ask(c.path, 1, "A")));
      // Built, refused, or still waiting past twice its wait.
      const bool answered = slow.back()->answered(static_cast<int>(3 * limits.reply_build_wait.count()));
      built += answered && status_line(*slow.back()) == "HTTP/1.1 200 OK" ? 1 : 0;
    }
    EXPECT_EQ(built < 10, c.kept) << built << " of the slow terminal's builds built";
    Client other(server.port, ask(c.path, 1, "T"));
    EXPECT_TRUE(served_whole(other, 1));
    fs::remove_all(spool_user_data());
  }
}

// A terminal with wire::ReplyBudget::kWaitingPerPeer builds waiting for
// room has one more refused at once, whichever of them comes last, as too
// many downloads at once (not as a build that found no room), while its
// waiting ones and another terminal's wait on; once room comes (a reply
// kept in memory that moves, past the whole budget as a build counts, has
// been taken), each is built.
TEST(ReplyFileSpool, ATerminalsBuildPastItsWaitingOnesIsRefusedAtOnceAsSuch) {
  ServerLimits limits = held_readers_limits(8, 60'000ms);
  TestServer server(limits);
  EXPECT_TRUE(Client(server.port, ask("/spooled", 1, "A")).reply() == wire_bytes(1));
  Client holder(server.port, ask("/kept", 6, "H"));
  std::this_thread::sleep_for(300ms);
  std::vector<std::unique_ptr<Client>> own;
  for (std::size_t i = 0; i <= wire::ReplyBudget::kWaitingPerPeer; ++i) {
    own.push_back(std::make_unique<Client>(server.port, ask("/spooled", 1, "A")));
  }
  Client other(server.port, ask("/spooled", 1, "B"));
  std::vector<pollfd> waits;
  for (auto& client : own) waits.push_back(pollfd{client->fd, POLLIN, 0});
  EXPECT_EQ(::poll(waits.data(), waits.size(), 10'000), 1);
  std::vector<bool> refused(own.size(), false);
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (!own[i]->answered()) continue;
    EXPECT_EQ(status_line(*own[i]), "HTTP/1.1 429 Too Many Requests");
    refused[i] = true;
  }
  EXPECT_EQ(std::count(refused.begin(), refused.end(), true), 1);
  EXPECT_FALSE(other.answered());
  EXPECT_TRUE(holder.reply() == wire_bytes(6));
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (!refused[i]) {
      EXPECT_TRUE(served_whole(*own[i], 1));
    }
  }
  EXPECT_TRUE(served_whole(other, 1));
  fs::remove_all(spool_user_data());
}

// A kind's next build counts what its last build held at its peak: beside a
// 3 MiB reply held (it moves), a 2 MiB reply whose build held 8 MiB at once
// has its next build wait and be refused; one whose build held no more than
// its reply has the next built.
TEST(ReplyFileSpool, AKindsNextBuildCountsWhatItsLastBuildHeldAtItsPeak) {
  struct Case {
    const char* name;
    std::size_t peak_mib;
    bool built;  // else refused
  } cases[] = {{"its last build held 8 MiB", 8, false}, {"its last build held its reply", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(held_readers_limits(10, 300ms));
    Client held(server.port, ask("/kept", 3, "R"));
    ASSERT_TRUE(held.answered(10'000));
    std::string peaked = ask("/kept", 2, "A");
    peaked.insert(peaked.find(" HTTP/1.1"), "&peak=" + std::to_string(c.peak_mib));
    Client built(server.port, peaked);
    EXPECT_TRUE(served_whole(built, 2));
    Client next(server.port, ask("/kept", 2, "B"));
    ASSERT_TRUE(next.answered(10'000));
    EXPECT_EQ(status_line(next), c.built ? "HTTP/1.1 200 OK" : "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(served_whole(held, 3));
  }
}

// A kind's first build, its size not known yet, counts the largest build
// of a kind known until its reply is, and starts as a terminal's first
// whenever that fits: beside a reply held in memory (it moves) in a budget
// of 10 MiB, the first build of another kind starts at once while the
// budget has room for the largest build, else once that reply is taken.
TEST(ReplyFileSpool, AKindsFirstBuildCountsTheLargestBuildKnownUntilItsOwnIs) {
  struct Case {
    const char* name;
    std::size_t held_mib;
    bool at_once;
  } cases[] = {{"beside room for the largest build", 2, true}, {"beside less room", 6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(held_readers_limits(10, 60'000ms));
    Client held(server.port, ask("/kept", c.held_mib, "R"));
    ASSERT_TRUE(held.answered(10'000));
    Client first(server.port, ask("/other", 1, "T"));
    EXPECT_EQ(first.answered(1000), c.at_once);
    EXPECT_TRUE(served_whole(held, c.held_mib));
    EXPECT_TRUE(served_whole(first, 1));
  }
}

// While a kind's first build runs, counted, its terminal's download of a
// kind known goes as its first: beside another terminal's 2 MiB reply held
// in memory (it moves) in a budget of 7 MiB, a till whose first build of
// another kind takes long has its 2 MiB download built at once, not held
// back as a further one past its share.
TEST(ReplyFileSpool, ATerminalsDownloadBesideItsKindsFirstBuildGoesAsItsFirst) {
  TestServer server(held_readers_limits(7, 300ms, std::uint64_t{1} << 60));
  EXPECT_TRUE(Client(server.port, ask("/kept", 2, "A")).reply() == wire_bytes(2));
  Client held(server.port, ask("/kept", 2, "R"));
  ASSERT_TRUE(held.answered(10'000));
  std::string slow = ask("/other", 1, "T");
  slow.insert(slow.find(" HTTP/1.1"), "&slow=3000");
  Client first(server.port, slow);
  std::this_thread::sleep_for(300ms);
  Client known(server.port, ask("/kept", 2, "T"));
  ASSERT_TRUE(known.answered(10'000));
  EXPECT_EQ(status_line(known), "HTTP/1.1 200 OK");
  EXPECT_TRUE(served_whole(known, 2));
  EXPECT_TRUE(served_whole(first, 1));
  EXPECT_TRUE(served_whole(held, 2));
}

// A build waiting for room whose caller lets its socket go gave its place
// up: nothing counts it, and it is not built.
TEST(ReplyFileSpool, ABuildWhoseCallerLeftWhileItWaitedIsNotBuilt) {
  TestServer server(held_readers_limits(8, 60'000ms));
  Client holder(server.port, ask("/kept", 6, "H"));
  ASSERT_TRUE(holder.answered(10'000));
  const int built = builds_run.load();
  {
    Client leaving(server.port, ask("/kept", 6, "L"));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(leaving.answered());
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(builds_run.load(), built);
  EXPECT_TRUE(served_whole(holder, 6));
}

// A terminal asks five 2 MiB replies kept in memory (the spool off for
// want of disk) and reads none (each moves for an hour): its first is built
// whatever the others hold, its further ones only while they leave the
// last room, a reply of the largest kind, free; those that find none are
// refused past twice their wait. Then a till that holds none asks two: its
// first is built in that last room, its second only as the first was, the
// budget the readers leave large enough.
TEST(ReplyFileSpool, ATerminalsFurtherDownloadsLeaveTheLastRoomToATerminalHoldingNone) {
  struct Case {
    std::uint64_t budget_mib;
    std::size_t reader_built;
    std::size_t till_built;
  } cases[] = {{10, 4, 1}, {16, 5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.budget_mib << " MiB");
    ServerLimits limits = held_readers_limits(c.budget_mib, 300ms, std::uint64_t{1} << 60);
    TestServer server(limits);
    EXPECT_TRUE(Client(server.port, ask("/spooled", 2, "A")).reply() == wire_bytes(2));
    auto built_of = [&](const char* terminal, std::size_t count, std::vector<std::unique_ptr<Client>>& asked) {
      std::size_t built = 0;
      for (std::size_t i = 0; i < count; ++i) {
        asked.push_back(std::make_unique<Client>(server.port, ask("/spooled", 2, terminal)));
        // Built, or refused past twice its wait.
        EXPECT_TRUE(asked.back()->answered(static_cast<int>(3 * limits.reply_build_wait.count()) + 2000));
        built += status_line(*asked.back()) == "HTTP/1.1 200 OK" ? 1 : 0;
      }
      return built;
    };
    std::vector<std::unique_ptr<Client>> readers;
    EXPECT_EQ(built_of("R", 5, readers), c.reader_built);
    std::vector<std::unique_ptr<Client>> till;
    EXPECT_EQ(built_of("T", 2, till), c.till_built);
    for (auto& client : till) {
      if (status_line(*client) == "HTTP/1.1 200 OK") {
        EXPECT_TRUE(served_whole(*client, 2));
      } else {
        EXPECT_EQ(status_line(*client), "HTTP/1.1 503 Service Unavailable");
      }
    }
    fs::remove_all(spool_user_data());
  }
}

// Terminals that each ask four 1 MiB replies at once, and read none, beside
// one kept in memory (the spool off for want of disk): theirs are built
// while they leave the last room and packed, so they cannot fill the
// budget; a till asking two or four beside them has them built at once.
TEST(ReplyFileSpool, ATillsDownloadsAreBuiltBesideTerminalsEachAskingFourThatPack) {
  for (const std::size_t at_once : {std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(::testing::Message() << "the till asks " << at_once);
    // A build that found no room would be refused past twice its 300 ms wait.
    ServerLimits limits = held_readers_limits(10, 300ms, std::uint64_t{1} << 60);
    TestServer server(limits);
    EXPECT_TRUE(Client(server.port, ask("/spooled", 1, "A")).reply() == wire_bytes(1));
    Client kept(server.port, ask("/spooled", 1, "R"));
    ASSERT_TRUE(kept.answered(10'000));
    std::vector<std::unique_ptr<Client>> many;
    for (const char* terminal : {"M1", "M2", "M3"}) {
      for (int i = 0; i < 4; ++i) many.push_back(std::make_unique<Client>(server.port, ask("/packed", 1, terminal)));
    }
    std::this_thread::sleep_for(1s);
    std::vector<std::unique_ptr<Client>> own;
    for (std::size_t i = 0; i < at_once; ++i) {
      own.push_back(std::make_unique<Client>(server.port, ask(i % 2 == 0 ? "/spooled" : "/packed", 1, "T")));
    }
    for (std::size_t i = 0; i < at_once; ++i) {
      ASSERT_TRUE(own[i]->answered(10'000)) << "download " << i;
      EXPECT_EQ(status_line(*own[i]), "HTTP/1.1 200 OK") << "download " << i;
      EXPECT_TRUE(served_whole(*own[i], 1, i % 2 == 0 ? "/spooled" : "/packed")) << "download " << i;
    }
    // Each of theirs answered was built: none refused.
    for (auto& client : many) {
      if (client->answered()) {
        EXPECT_EQ(status_line(*client), "HTTP/1.1 200 OK");
      }
    }
  }
}

}  // namespace
}  // namespace velmora::app
