/*
 * Finds, downloads, verifies and starts updates of the desktop shell. Both commands turn the
 * configured endpoint into a manifest URL, and check_feed fetches it and reports an update only
 * when it is newer than state.version. Installing asks for the manifest of one exact version,
 * collects the installer in memory while progress events go to the windows, and checks its
 * minisign signature before anything is written to disk. start_installer then shuts the runtime
 * down and ends the process, so a successful install sends no answer.
 */
#include "desktop/app_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "desktop/dispatcher.hpp"
#include "desktop/minisign.hpp"
#include "desktop/origin.hpp"
#include "desktop/platform/paths.hpp"

namespace velmora::desktop {

namespace {

inline constexpr std::string_view kProgressEvent = "desktop://updater/progress";

struct Version {
  std::uint64_t part[3] = {0, 0, 0};
};

std::optional<Version> parse_version(std::string_view t) {
  Version v;
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? t.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    std::string_view p = t.substr(0, dot);
    if (p.empty() || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    for (char c : p)
      if (c < '0' || c > '9') return std::nullopt;
    // Catches overflow: 18446744073709551615 still fits in 64 bits, 18446744073709551616 gives an
    // error.
    auto r = std::from_chars(p.data(), p.data() + p.size(), v.part[i]);
    if (r.ec != std::errc() || r.ptr != p.data() + p.size()) return std::nullopt;
    t = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  }
  return v;
}

struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 of the .minisig text
};

// The feed's answer: an update when its version is newer than `current`.
TextResult<std::optional<Update>> check_feed(const DesktopRuntimeState& state, const std::string& endpoint) {
  auto r = http_request(state.terminal_http, HttpRequest{"GET", endpoint, {{"Accept", "application/json"}}, std::nullopt});
  if (!r.ok()) return Failure{r.error().text};
  if (r.value().status < 200 || r.value().status > 299)
    return Failure{"update manifest request failed with status " + std::to_string(r.value().status)};
  auto v = json::decode_text<boost::json::value>(r.value().body);
  if (!v.ok() || !v.value().is_object()) return Failure{std::string("update manifest is not a JSON object")};
  const auto& o = v.value().get_object();
  auto* ver = o.if_contains("version");
  if (!ver || !ver->is_string()) return Failure{std::string("update manifest has no version")};
  std::string version(ver->get_string());
  // One leading v is dropped, so "v2.6.0" is compared, reported and matched as "2.6.0".
  if (!version.empty() && version[0] == 'v') version.erase(0, 1);
  auto cmp = compare_versions(version, state.version);
  if (!cmp) return Failure{"update manifest version is invalid: " + version};
  // An equal or older version counts as no update, and its platform entry is not looked at.
  if (*cmp <= 0) return std::optional<Update>();
  Update u{version, std::nullopt, {}, {}};
  // Notes are optional: if they are missing or not a string, the update still stands and the notes
  // stay empty.
  if (auto* n = o.if_contains("notes"); n && n->is_string()) u.notes = std::string(n->get_string());
  const boost::json::value* plat = nullptr;
  if (auto* ps = o.if_contains("platforms"); ps && ps->is_object()) plat = ps->get_object().if_contains(kUpdatePlatform);
  if (!plat || !plat->is_object()) return Failure{"update manifest has no " + std::string(kUpdatePlatform) + " entry"};
  auto* url = plat->get_object().if_contains("url");
  auto* sig = plat->get_object().if_contains("signature");
  if (!url || !url->is_string() || !sig || !sig->is_string())
    return Failure{"update manifest entry " + std::string(kUpdatePlatform) + " needs url and signature"};
  u.url = std::string(url->get_string());
  u.signature = std::string(sig->get_string());
  return std::optional<Update>(std::move(u));
}

boost::json::value opt(const std::optional<std::string>& s) {
  return s ? boost::json::value(*s) : boost::json::value(nullptr);
}

// Each stage sends the same members, with null where it has no value, so a listener can rely on
// one shape.
void emit_progress(DesktopRuntimeState& state, std::string_view stage, const std::string& target,
                   boost::json::value percent, boost::json::value transferred, boost::json::value total,
                   boost::json::value message) {
  boost::json::object o;
  o["stage"] = stage;
  o["current_version"] = state.version;
  o["target_version"] = target;
  o["percent"] = std::move(percent);
  o["transferred_bytes"] = std::move(transferred);
  o["total_bytes"] = std::move(total);
  o["bytes_per_second"] = nullptr;
  o["message"] = std::move(message);
  (void)state.windows->emit(kProgressEvent, o);  // an event that cannot be sent is ignored
}

// The whole text must be a decimal number. Missing, empty, malformed or too large input gives
// none, and the download goes on without a known total.
std::optional<std::uint64_t> content_length_value(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(text->data(), text->data() + text->size(), v);
  if (r.ec != std::errc() || r.ptr != text->data() + text->size()) return std::nullopt;
  return v;
}

// Starts the verified installer and ends the shell; returns only on failure.
TextResult<void> start_installer(DesktopRuntimeState& state, const std::string& bytes, const std::string& version) {
  auto dir = platform::shell_data_folder();
  if (!dir.ok()) return Failure{std::move(dir).error()};
  // The version becomes part of a file name; install_app_update has already limited it to digits
  // and dots.
  const std::string path = dir.value() + "/velmora-pos-" + version + "-installer";
  {
    // The block closes the stream before the file is run, as Linux refuses to execute a file that
    // is open for writing. An older file of the same name is overwritten.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return Failure{"installer cannot be written to " + path};
  }
  ::chmod(path.c_str(), 0700);
  std::string log = platform::env_text("VELMORA_DESKTOP_INSTALLER_LOG");
  // A failure the caller should report has to be returned above this line, because its "failed"
  // event and its answer need the running runtime.
  shutdown_desktop_runtime(state);
  // With a log path set, the start is only recorded there and no installer runs; the feed tests
  // depend on this.
  if (!log.empty()) {
    std::ofstream(log, std::ios::app) << "installer " << path << " " << version << "\n";
  } else {
    pid_t pid = ::fork();
    // The child moves to a session of its own, away from the shell's terminal, and then becomes
    // the installer. If exec fails it leaves by _exit, which skips the exit handlers and stdio
    // buffers copied from the parent.
    if (pid == 0) {
      ::setsid();
      ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Not fflush(nullptr): that would wait for the stdin lock of a blocked reader.
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit
  // flushes before it.
  std::_Exit(0);
}

}  // namespace

// The first differing part decides, compared as a number: 2.10.0 against 2.9.9 stops at 10 > 9 and
// gives 1.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (x->part[i] != y->part[i]) return x->part[i] < y->part[i] ? -1 : 1;
  return 0;
}

// Returns the trimmed text, not the numbers. As leading zeros are refused, equal versions have
// equal text, and install_app_update can compare them as strings.
TextResult<std::string> validate_target_version(std::string_view text) {
  std::string t = trim_text(text);
  if (!parse_version(t)) return Failure{std::string("target_version must use numeric x.y.z semantic versioning")};
  return t;
}

TextResult<std::string> resolve_updater_endpoint(const boost::json::value& endpoints,
                                                 const std::optional<std::string>& version) {
  auto list = json::decode_value<std::vector<std::string>>(endpoints);
  if (!list.ok()) return Failure{"updater requires exactly one endpoint: " + list.error()};
  if (list.value().size() != 1)
    return Failure{"updater requires exactly one endpoint: invalid length " + std::to_string(list.value().size()) +
                   ", expected 1 element"};
  // The parsed URL is a view into the string held by list, so list must stay alive until the
  // result has been built.
  auto base = boost::urls::parse_absolute_uri(list.value()[0]);
  if (!base) return Failure{"updater endpoint is invalid: " + base.error().message()};
  if (!version) return std::string(base->buffer());
  const std::string name = "velmora_pos-" + *version + ".json";
  auto ref = boost::urls::parse_relative_ref(name);
  if (!ref) return Failure{"updater endpoint is invalid: " + ref.error().message()};
  boost::urls::url out;
  // Resolving a relative reference replaces the last path segment: ".../laundry/latest.json" with
  // version 2.6.0 becomes ".../laundry/velmora_pos-2.6.0.json". A query in the endpoint is not
  // carried over.
  auto rc = boost::urls::resolve(*base, *ref, out);
  if (!rc) return Failure{"updater endpoint is invalid: " + rc.error().message()};
  return std::string(out.buffer());
}

// Failures resolve with a 500 error envelope instead of rejecting the call, so the caller finds
// them in the answer's error member.
CallOutcome check_for_app_update(DesktopRuntimeState& state, const ShellCall&) {
  if (!state.updater.present) return CallOutcome::resolve(command_failed_error("updater configuration is required", 500));
  auto endpoint = resolve_updater_endpoint(state.updater.endpoints, std::nullopt);
  if (!endpoint.ok()) return CallOutcome::resolve(command_failed_error(endpoint.error(), 500));
  auto update = check_feed(state, endpoint.value());
  if (!update.ok()) return CallOutcome::resolve(command_failed_error(update.error(), 500));
  boost::json::object o;
  const auto& u = update.value();
  o["status"] = u ? "update_available" : "up_to_date";
  o["current_version"] = state.version;
  o["target_version"] = u ? boost::json::value(u->version) : boost::json::value(nullptr);
  o["release_name"] = nullptr;
  o["release_notes"] = u ? opt(u->notes) : boost::json::value(nullptr);
  return CallOutcome::resolve(ok_envelope(std::move(o)));
}

namespace {

struct AppUpdateInstallPayload {
  std::string target_version;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(AppUpdateInstallPayload, (), (target_version))

}  // namespace

CallOutcome install_app_update(DesktopRuntimeState& state, const ShellCall& call) {
  auto payload = command_arg<AppUpdateInstallPayload>(call, "payload");
  // Only undecodable arguments reject the call. Later failures resolve with an error envelope: 400
  // for a malformed version, 500 for the rest.
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  auto target = validate_target_version(payload.value().target_version);
  if (!target.ok()) return CallOutcome::resolve(command_failed_error(target.error(), 400));
  const std::string& version = target.value();
  if (!state.updater.present) return CallOutcome::resolve(command_failed_error("updater configuration is required", 500));
  auto endpoint = resolve_updater_endpoint(state.updater.endpoints, version);
  if (!endpoint.ok()) return CallOutcome::resolve(command_failed_error(endpoint.error(), 500));
  auto update = check_feed(state, endpoint.value());
  if (!update.ok()) return CallOutcome::resolve(command_failed_error(update.error(), 500));
  if (!update.value()) {
    return CallOutcome::resolve(
        command_failed_error("target update manifest has no " + std::string(kUpdatePlatform) + " installer", 500));
  }
  const Update& u = *update.value();
  // The manifest must announce the version its file name was built from; otherwise a request for
  // 2.7.0 could install 2.6.9.
  if (u.version != version)
    return CallOutcome::resolve(command_failed_error(
        "target update manifest version mismatch: expected " + version + ", got " + u.version, 500));
  if (version == state.version) {
    boost::json::object o;
    o["status"] = "no_update";
    o["current_version"] = state.version;
    o["target_version"] = version;
    return CallOutcome::resolve(ok_envelope(std::move(o)));
  }
  // For failures from the download onwards: the windows get a closing "failed" event and the
  // caller gets the same text as an error. Earlier failures send no event.
  auto failed = [&](std::string text) {
    emit_progress(state, "failed", version, nullptr, nullptr, nullptr, boost::json::value(text));
    return CallOutcome::resolve(command_failed_error(std::move(text), 500));
  };
  std::string bytes;
  std::optional<std::uint64_t> total;
  std::optional<std::string> refused;
  // A copy, so the download's own timeouts do not change the settings check_feed uses.
  HttpSettings settings = state.terminal_http;
  settings.request_timeout = std::chrono::milliseconds(0);
  settings.idle_timeout = std::chrono::seconds(60);
  // Judges the response head: false declines the body, and the reason is kept in refused for use
  // after the call.
  HeadSink head = [&](int status, const std::optional<std::string>& length) {
    if (status < 200 || status > 299) {
      refused = "Download request failed with status: " + std::to_string(status) + " " +
                std::string(reason_phrase(status));
      return false;
    }
    total = content_length_value(length);
    return true;
  };
  ChunkSink sink = [&](std::string_view chunk) {
    bytes.append(chunk);
    boost::json::value percent = nullptr, tot = nullptr;
    if (total) {
      tot = *total;
      // A declared length of 0 gives NAN instead of a division by zero, and the percent stays
      // null. With 300009 bytes declared, 100003 received report about 33.3.
      double p = *total ? static_cast<double>(bytes.size()) / static_cast<double>(*total) * 100.0 : NAN;
      if (std::isfinite(p)) percent = p;
    }
    emit_progress(state, "downloading", version, percent, static_cast<std::uint64_t>(bytes.size()), tot, nullptr);
    return true;
  };
  auto r = http_stream(settings,
                       HttpRequest{"GET", u.url, {{"Accept", "application/octet-stream"}}, std::nullopt}, head, sink);
  // Tested before r, so the status text wins over whatever http_stream reports for a declined
  // body.
  if (refused) return failed(*refused);
  if (!r.ok()) return failed(r.error().text);
  // Says only that the transfer is complete; a missing key or a bad signature can still send
  // "failed" after it.
  emit_progress(state, "downloaded", version, 100.0, nullptr, nullptr, nullptr);
  auto key = base64_decode(state.updater.pubkey);
  if (!key.ok() || state.updater.pubkey.empty()) return failed("update public key is not configured");
  auto sig = base64_decode(u.signature);
  if (!sig.ok()) return failed("update signature is not Base64 text");
  // Covers the same bytes that start_installer writes and runs, so it has to succeed before that
  // call.
  auto verified = verify_minisign(key.value(), sig.value(), bytes);
  if (!verified.ok()) return failed(verified.error());
  auto installed = start_installer(state, bytes, version);
  if (!installed.ok()) return failed(installed.error());
  boost::json::object o;
  o["status"] = "started";
  o["current_version"] = state.version;
  o["target_version"] = version;
  return CallOutcome::resolve(ok_envelope(std::move(o)));
}

}  // namespace velmora::desktop
