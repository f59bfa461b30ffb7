/*
 * Lists printers and submits documents, through CUPS or through a folder that stands in for it.
 * The environment is looked at on each call, and the folder's functions word their failures like
 * the CUPS calls they replace, so callers handle both alike. A CUPS job goes through create,
 * start, write and finish in that order, and one that fails after its creation is cancelled.
 */
#include "desktop/platform/spooler.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace velmora::desktop::platform {
namespace {

// The header spells the format out so that its users need no CUPS header; the build stops if the
// two differ.
static_assert(std::string_view(CUPS_FORMAT_RAW) == kRawFormat);

// "fake:/tmp/p" gives "/tmp/p"; an unset variable or another prefix gives nullopt, which selects
// CUPS.
std::optional<std::string> fake_folder() {
  const char* v = std::getenv("VELMORA_DESKTOP_SPOOLER");
  if (!v) return std::nullopt;
  std::string_view s(v);
  if (!s.starts_with("fake:")) return std::nullopt;
  return std::string(s.substr(5));
}

// CUPS keeps just its latest error, so call this before any further request to the spooler.
std::string failed(std::string_view call) {
  const char* text = cupsLastErrorString();
  return std::string(call) + " failed: " + (text && *text ? text : ippErrorString(cupsLastError()));
}

// A missing file reads as an empty list, never as a failure; fake_print relies on that when it
// takes the value unchecked.
TextResult<std::vector<std::string>> fake_printers(const std::string& dir) {
  std::ifstream in(dir + "/printers");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

TextResult<void> fake_print(const std::string& dir, const std::string& printer, const std::string& title,
                            std::string_view format, std::span<const std::uint8_t> bytes) {
  auto names = fake_printers(dir);
  bool known = false;
  for (const auto& n : names.value()) known = known || n == printer;
  if (!known) return Failure{std::string("cupsCreateJob failed: The printer or class does not exist.")};
  ::mkdir((dir + "/jobs").c_str(), 0700);
  // Takes the first free number: with 1.job and 2.job present, the job becomes 3.job. O_EXCL makes
  // the claim atomic, so two writers cannot share a file.
  for (int n = 1;; ++n) {
    const std::string path = dir + "/jobs/" + std::to_string(n) + ".job";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Failure{std::string("cupsCreateJob failed: job file cannot be created")};
    }
    std::string head = "printer=" + printer + "\ntitle=" + title + "\ncopies=1\nformat=" + std::string(format) + "\n\n";
    bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      // A short write goes round again for the rest; zero counts as failure, so the loop cannot
      // spin.
      ok = w > 0;
      if (ok) done += static_cast<std::size_t>(w);
    }
    ::close(fd);
    if (!ok) return Failure{std::string("cupsWriteRequestData failed: job file cannot be written")};
    return {};
  }
}

}  // namespace

TextResult<std::vector<std::string>> list_printers() {
  if (auto dir = fake_folder()) return fake_printers(*dir);
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // A count of 0 can mean no printers or a failed request, so the last error decides. Not found
  // means an empty list.
  if (n == 0 && cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
    return Failure{std::string(kNoSpoolerDetail) + " at " + cupsServer() + " (" + failed("cupsGetDests2") + ")"};
  if (n == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
    return Failure{failed("cupsGetDests2")};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string name = dests[i].name;
    // A printer "Office" with the instance "draft" is listed as "Office/draft".
    if (dests[i].instance) name += "/" + std::string(dests[i].instance);
    out.push_back(std::move(name));
  }
  cupsFreeDests(n, dests);
  return out;
}

TextResult<void> print_document(const std::string& printer, const std::string& title, std::string_view format,
                                std::span<const std::uint8_t> bytes) {
  if (auto dir = fake_folder()) return fake_print(*dir, printer, title, format, bytes);
  cups_option_t* options = nullptr;
  int count = 0;
  count = cupsAddOption("copies", "1", count, &options);
  count = cupsAddOption("print-scaling", "none", count, &options);
  count = cupsAddOption("fit-to-page", "false", count, &options);
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), title.c_str(), count, options);
  cupsFreeOptions(count, options);
  if (job == 0) return Failure{failed("cupsCreateJob")};
  // The view need not end in a null character, which the C call requires.
  const std::string fmt(format);
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), job, title.c_str(), fmt.c_str(), 1) !=
      HTTP_STATUS_CONTINUE) {
    // The text is taken before the cancel request, which would replace the last error.
    auto detail = failed("cupsStartDocument");
    cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job, 0);
    return Failure{std::move(detail)};
  }
  std::optional<std::string> detail;
  constexpr std::size_t kChunk = 64 * 1024;
  // 150000 bytes go out as 65536, 65536 and 18928; an empty document skips the loop and is just
  // finished.
  for (std::size_t done = 0; done < bytes.size(); done += kChunk) {
    const std::size_t len = std::min(kChunk, bytes.size() - done);
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(bytes.data() + done), len) !=
        HTTP_STATUS_CONTINUE) {
      detail = failed("cupsWriteRequestData");
      break;
    }
  }
  // The document is always finished, so the spooler keeps no open job.
  const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str());
  // A write error outranks the result of finishing, as its text names the first cause.
  if (detail) {
    cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job, 0);
    return Failure{std::move(*detail)};
  }
  if (finished > IPP_STATUS_OK_EVENTS_COMPLETE) return Failure{failed("cupsFinishDocument")};
  return {};
}

}  // namespace velmora::desktop::platform
