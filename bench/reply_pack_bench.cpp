// A large reply kept in memory packed, as where no file takes it: the time to
// pack a catalog's text and to read it back a piece at a time as its write
// does, the bytes it keeps, and the time to find that an archive's bytes do
// not pack.
//
//   reply_pack_bench [--items 60000] [--runs 5]

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "app/http/reply_file.hpp"
#include "bench_support.hpp"

namespace {

using namespace velmora;

// Times packing and reading back a reply by the CPU time of the calling thread, so waiting and
// other threads' work do not count. main builds two inputs once: a catalog of repetitive JSON
// rows, and random bytes. Each run packs the text, reads it back in pieces through one reused
// buffer, then checks that the random bytes are refused. A wrong outcome at one of these steps
// ends the program with 1, before the figures are printed.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The catalog's text the fuzz forms' shop answers, item by item.
std::string catalog_text(std::int64_t items) {
  std::string out = "{\"data\":{\"items\":[";
  for (std::int64_t i = 1; i <= items; ++i) {
    char row[400];
    std::snprintf(row, sizeof row,
                  "{\"item_id\":%lld,\"short_code\":\"C%06lld\",\"name\":\"Camisa de lino %lld\",\"name_cn\":"
                  "\"\\u886c\\u886b %lld\",\"name_en\":\"Linen shirt %lld\",\"category_id\":\"c%lld\",\"price\":%lld,"
                  "\"tax_rate\":\"21.00\",\"unit\":\"unit\",\"created_at\":\"2027-01-01 18:37:30\"},",
                  static_cast<long long>(i), static_cast<long long>(i), static_cast<long long>(i),
                  static_cast<long long>(i), static_cast<long long>(i), static_cast<long long>(i % 40),
                  static_cast<long long>(300 + i % 2000));
    out += row;
  }
  // Each row ends in a comma; the last one's is replaced by the closing bracket, which keeps the
  // text valid JSON. This relies on at least one item.
  out.back() = ']';
  out += "},\"error\":null}";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::app;
  std::int64_t items = 60000;
  int runs = 5;
  bench::for_each_option(argc, argv, [&](const std::string& option, auto value) {
    if (option == "--items") items = std::stoll(value());
    else if (option == "--runs") runs = std::stoi(value());
    else throw std::runtime_error("unknown option " + option);
  });
  const std::string text = catalog_text(items);
  std::string archive(39u << 20, '\0');
  std::mt19937_64 random(7);
  // The fixed seed gives the same 39 MiB in each run of the program, and random bytes leave a
  // packer nothing to shorten.
  for (auto& byte : archive) byte = static_cast<char>(random());
  std::vector<double> pack_ms, read_ms, refuse_ms;
  std::size_t kept = 0;
  std::string piece(kReplyFilePiece, '\0');
  for (int run = 0; run < runs; ++run) {
    double at = thread_cpu_ms();
    auto file = pack_reply_body(text);
    pack_ms.push_back(thread_cpu_ms() - at);
    if (!file) {
      std::fprintf(stderr, "the catalog's text did not pack\n");
      return 1;
    }
    kept = file->packed->bytes.size();
    at = thread_cpu_ms();
    for (std::uint64_t sent = 0; sent < file->size;) {
      auto got = read_reply_piece(*file, sent, piece);
      // The offset moves on by what was actually read. Zero bytes before the end counts as a
      // failure, since sent would then stand still and the loop would not end.
      if (!got || *got == 0) {
        std::fprintf(stderr, "read back failed at %llu\n", static_cast<unsigned long long>(sent));
        return 1;
      }
      sent += *got;
    }
    read_ms.push_back(thread_cpu_ms() - at);
    at = thread_cpu_ms();
    // An empty result is the wanted outcome here; a packed one ends the bench.
    if (pack_reply_body(archive)) {
      std::fprintf(stderr, "random bytes packed\n");
      return 1;
    }
    refuse_ms.push_back(thread_cpu_ms() - at);
  }
  const auto pack = bench::percentiles(pack_ms);
  const auto read = bench::percentiles(read_ms);
  const auto refuse = bench::percentiles(refuse_ms);
  std::printf("catalog of %lld items: %zu bytes kept packed in %zu (%.1f times smaller)\n",
              static_cast<long long>(items), text.size(), kept, static_cast<double>(text.size()) / kept);
  std::printf("  pack    CPU median %.1f ms, max %.1f ms (%d runs)\n", pack.p50, pack.max, runs);
  std::printf("  read back a piece at a time: CPU median %.1f ms, max %.1f ms\n", read.p50, read.max);
  std::printf("archive of %zu bytes: told it does not pack in CPU median %.2f ms, max %.2f ms\n", archive.size(),
              refuse.p50, refuse.max);
  return 0;
}
