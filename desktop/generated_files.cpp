/*
 * Saves files for the pages into the Downloads folder, either from bytes sent with the call or
 * streamed from a URL. Both commands create the file with create_unique_generated_file, fill it
 * with write_all and end with finish_generated_file, which closes it and deletes it if writing
 * failed. The descriptor belongs to the command from creation until that last call, so each way
 * out after creation has to pass through it. A download first settles which host it may come from.
 */
#include "desktop/generated_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/object.hpp>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "desktop/backend_folder.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/origin.hpp"
#include "desktop/platform/paths.hpp"
#include "desktop/terminal_connection.hpp"

namespace velmora::desktop {

bool is_plain_file_name(std::string_view name) {
  // The system cuts a path at a NUL; a line break has no place in a name.
  if (name.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return false;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool rooted = !name.empty() && (name[0] == '/' || name[0] == '\\');
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      auto part = name.substr(start, i - start);
      // A leading "." counts as a part, so "./a.pdf" has two and is refused; empty parts from
      // doubled separators don't count.
      if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
      start = i + 1;
    }
  }
  if (rooted || parts.size() != 1) return false;
  auto p = parts[0];
  if (p == "." || p == "..") return false;
  // A drive prefix such as "C:".
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) return false;
  return true;
}

std::pair<std::string, std::string> split_file_name(std::string_view name) {
  auto dot = name.rfind('.');
  // ".profile" has no extension, so its numbered form is ".profile (1)"; "a.tar.gz" splits into
  // "a.tar" and ".gz".
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string percent_decode_name(std::string_view t) { return percent_decode(t); }

TextResult<CreatedFile> create_unique_generated_file(const std::string& folder, std::string_view name) {
  if (!is_plain_file_name(name)) return Failure{std::string("generated file name must not contain a directory")};
  auto [stem, ext] = split_file_name(name);
  std::string candidate(name);
  for (std::uint64_t n = 1;; ++n) {
    std::string path = folder + "/" + candidate;
    if (!is_valid_utf8(path)) return Failure{std::string("generated file path must be valid UTF-8")};
    // O_EXCL makes the check for a taken name and the creation one step, so two calls at once
    // can't get the same file and an existing one is not opened.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return CreatedFile{fd, candidate, path};
    // Only a taken name leads to another try. For "report.pdf", n = 1 tries the name itself and
    // then prepares "report (1).pdf"; n = 10000 tries "report (9999).pdf" and gives up if that is
    // taken too.
    if (errno != EEXIST || n > kNumberedNameLimit) return Failure{std::string(std::strerror(errno))};
    candidate = stem + " (" + std::to_string(n) + ")" + ext;
  }
}

TextResult<void> finish_generated_file(CreatedFile& file, const std::optional<std::string>& write_failure) {
  if (file.fd >= 0) ::close(file.fd);
  // Marks the descriptor as closed, so that a second call can't close a number the process has
  // since reused.
  file.fd = -1;
  if (!write_failure) return {};
  if (::unlink(file.file_path.c_str()) != 0)
    return Failure{*write_failure + "; failed to remove incomplete generated file: " + std::strerror(errno)};
  return Failure{*write_failure};
}

// Compares whole origins, so path and query play no part. A URL without a readable origin is
// refused, and without a host only the local backend passes.
bool is_allowed_download_origin(std::string_view url, const std::optional<std::string>& host_origin) {
  auto origin = url_origin_text(url);
  if (!origin) return false;
  if (*origin == kBackendOrigin) return true;
  if (!host_origin) return false;
  auto host = url_origin_text(trim_text(*host_origin));
  return host && *host == *origin;
}

namespace {

TextResult<void> write_all(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // write may take fewer bytes than offered: if 4 of 10 go through, the next call starts at
    // offset 4 with the other 6.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{std::string(std::strerror(errno))};
    if (n == 0) return Failure{std::string("write accepted no bytes")};
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Envelope meta(const CreatedFile& f) {
  // file_name is the name actually used, so the page learns of an added " (1)".
  boost::json::object o;
  o["file_name"] = f.file_name;
  o["file_path"] = f.file_path;
  return ok_envelope(std::move(o));
}

Envelope downloads_unavailable(const std::string& reason) {
  return command_failed_error("Downloads directory is unavailable: " + reason, 500);
}

}  // namespace

CallOutcome write_generated_file(DesktopRuntimeState&, const ShellCall& call) {
  auto h = call.headers.find("file_name");
  if (h == call.headers.end()) return CallOutcome::resolve(command_failed_error("generated file name is required", 400));
  std::string name = percent_decode_name(h->second);
  // Checked after decoding, because escapes can yield any byte: "%FF" is plain ASCII in the header
  // but not UTF-8 once decoded.
  if (!is_valid_utf8(name))
    return CallOutcome::resolve(command_failed_error("generated file name must be valid UTF-8", 400));
  if (!call.raw) return CallOutcome::resolve(command_failed_error("generated file contents are required", 400));
  auto folder = platform::downloads_folder();
  if (!folder.ok()) return CallOutcome::resolve(downloads_unavailable(folder.error()));
  auto file = create_unique_generated_file(folder.value(), name);
  if (!file.ok()) return CallOutcome::resolve(command_failed_error(file.error(), 500));
  auto w = write_all(file.value().fd, *call.raw);
  std::optional<std::string> failure;
  if (!w.ok()) failure = w.error();
  auto done = finish_generated_file(file.value(), failure);
  if (!done.ok()) return CallOutcome::resolve(command_failed_error(done.error(), 500));
  return CallOutcome::resolve(meta(file.value()));
}

// Unreadable arguments reject the call; every later failure resolves with an error envelope
// instead.
CallOutcome download_generated_file(DesktopRuntimeState& state, const ShellCall& call) {
  auto url = command_arg<std::string>(call, "url");
  if (!url.ok()) return CallOutcome::reject(std::move(url).error());
  auto file_name = command_arg<std::string>(call, "fileName");
  if (!file_name.ok()) return CallOutcome::reject(std::move(file_name).error());
  auto api_key = command_arg<std::optional<std::string>>(call, "apiKey");
  if (!api_key.ok()) return CallOutcome::reject(std::move(api_key).error());

  std::optional<std::string> host = read_host_origin();
  auto own = url_origin_text(url.value());
  // The host is looked up only when none is stored and the URL isn't the local backend's, so local
  // downloads need no api key.
  if (!host && !(own && *own == kBackendOrigin)) {
    if (!api_key.value())
      return CallOutcome::resolve(
          coded_error("HOST_UNRESOLVED", "this terminal has no api key to resolve its host with", 503));
    Envelope resolved = request_connection_resolution(state, *api_key.value());
    if (resolved.data.is_null()) {
      std::string detail;
      if (resolved.error) detail = resolved.error->message ? *resolved.error->message : resolved.error->code;
      return CallOutcome::resolve(
          coded_error("HOST_UNRESOLVED", "the host address could not be resolved: " + detail, 503));
    }
    std::string origin(resolved.data.get_object().at("target_origin").get_string());
    // Stored before the URL is judged, so later downloads can use the host even if this one is
    // refused below.
    auto stored = store_host_origin(origin);
    if (!stored.ok()) return CallOutcome::resolve(coded_error("HOST_UNRESOLVED", stored.error(), 503));
    host = origin;
  }
  if (!is_allowed_download_origin(url.value(), host))
    return CallOutcome::resolve(command_failed_error("the download address is not this terminal's host", 403));
  // A download from the local backend comes only from this folder's; with
  // no backend on the port it fails as a download does.
  if (own && *own == kBackendOrigin) {
    if (auto refused = local_download_refusal(state)) return CallOutcome::resolve(*refused);
  }
  auto folder = platform::downloads_folder();
  if (!folder.ok()) return CallOutcome::resolve(downloads_unavailable(folder.error()));

  // The file is made once the answer's status is known; a stalled body fails
  // after 60 s without a byte.
  HttpSettings settings = state.backend_http;
  // Set on a local copy, so the state's own backend settings keep their value.
  settings.idle_timeout = std::chrono::seconds(60);
  // The two callbacks leave their findings here: refused for a reply decided without a file, file
  // for one that must be finished, write_failure for the reason to delete it.
  std::optional<Envelope> refused;
  std::optional<CreatedFile> file;
  std::optional<std::string> write_failure;
  HeadSink head = [&](int status, const std::optional<std::string>&) {
    // Anything but 2xx ends here, before a file exists, so an error page is not saved as the
    // document. The reply's status is 500 whatever the server answered.
    if (status < 200 || status > 299) {
      refused = command_failed_error("generated file download failed with status " + std::to_string(status) + " " +
                                         std::string(reason_phrase(status)),
                                     500);
      return false;
    }
    auto f = create_unique_generated_file(folder.value(), file_name.value());
    if (!f.ok()) {
      refused = command_failed_error(f.error(), 500);
      return false;
    }
    file = f.value();
    return true;
  };
  ChunkSink sink = [&](std::string_view chunk) {
    // Relies on head having run and returned true before the first chunk; file is empty until
    // then.
    auto w = write_all(file->fd, chunk);
    if (!w.ok()) {
      write_failure = w.error();
      return false;
    }
    return true;
  };
  auto r = http_stream(settings, HttpRequest{"GET", url.value(), {}, std::nullopt}, head, sink);
  // Looked at before r, so the reply names the cause found in head and not the stream's own
  // result.
  if (refused) return CallOutcome::resolve(*refused);
  if (!r.ok() && !file) return CallOutcome::resolve(command_failed_error(r.error().text, 500));
  if (!file) {
    // An empty 2xx body: no chunk arrived, the head came with the end.
    auto f = create_unique_generated_file(folder.value(), file_name.value());
    if (!f.ok()) return CallOutcome::resolve(command_failed_error(f.error(), 500));
    file = f.value();
  }
  // A cut transfer counts as a write failure, so the partial file is removed. An earlier write
  // error is kept, since the stream's error may only follow from it.
  if (!r.ok() && !write_failure) write_failure = r.error().text;
  auto done = finish_generated_file(*file, write_failure);
  if (!done.ok()) return CallOutcome::resolve(command_failed_error(done.error(), 500));
  return CallOutcome::resolve(meta(*file));
}

}  // namespace velmora::desktop
