// Fiscal certificate: the file chooser and the signed import into the backend.
#include <mutex>

#include "base/desktop_signature.hpp"
#include "desktop/backend_folder.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/secrets.hpp"
#include "desktop/shell_log.hpp"

namespace velmora::desktop {

namespace {

inline constexpr std::string_view kImportPath = "/api/desktop/fiscal/certificate/import";

struct ImportCertificatePayload {
  std::string source_path;
  std::string password;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(ImportCertificatePayload, (), (source_path, password))

struct FiscalCertificateMeta {
  std::string holder;
  std::string not_before;
  std::string not_after;
  std::string status;
  std::string thumbprint_sha1;
  std::string file_name;
  std::string file_path;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(FiscalCertificateMeta, (),
                    (holder, not_before, not_after, status, thumbprint_sha1, file_name, file_path))

}  // namespace

// POST to a desktop-internal route, signed with the shared secret; the
// request has no time-out (the import's store needs the answer). `answered`:
// the backend's own envelope came back.
template <class T>
Envelope post_signed_desktop_request(DesktopRuntimeState& state, std::string_view secret, std::string_view path,
                                     const std::optional<std::string>& body, bool& answered) {
  answered = false;
  const std::string bytes = body.value_or(std::string());
  HttpRequest rq{"POST", state.backend_origin + std::string(path), {}, bytes};
  rq.headers.emplace_back(std::string(kDesktopSignatureHeader), sign_desktop_request(secret, path, bytes));
  if (body) rq.headers.emplace_back("Content-Type", "application/json");
  auto r = http_request(state.backend_http, rq);
  if (!r.ok()) {
    if (r.error().kind == HttpFailure::Send) return backend_not_ready_error(r.error().text);
    return command_failed_error(r.error().text, r.error().status);
  }
  auto e = read_envelope_of<T>(r.value().body);
  if (!e.ok()) return command_failed_error("error decoding response body", r.value().status);
  answered = true;
  fill_status(e.value(), r.value().status);
  return std::move(e).value();
}

CallOutcome select_fiscal_certificate(DesktopRuntimeState& state, const ShellCall&) {
  auto chosen = state.windows->choose_certificate_file();
  boost::json::object data;
  if (chosen) data["file_path"] = *chosen;
  else data["file_path"] = nullptr;
  return CallOutcome::resolve(ok_envelope(std::move(data)));
}

namespace {

inline constexpr std::string_view kChoicePath = "/api/desktop/fiscal/certificate/password-choice";

struct PasswordChoiceReply {
  std::optional<std::int64_t> candidate;
  bool certificate_named = false;
  bool settled = false;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(PasswordChoiceReply, (), (candidate, certificate_named, settled))

}  // namespace

void settle_started_pending_passwords(DesktopRuntimeState& state) {
  std::lock_guard in_service(state.in_service_mutex);
  if (!state.started_pending_open) return;
  const std::string secret = known_backend_secret(state);
  if (secret.empty()) return;
  bool answered = false;
  Envelope e = post_signed_desktop_request<PasswordChoiceReply>(state, secret, kChoicePath, std::nullopt, answered);
  if (!answered || e.error || e.data.is_null()) return;
  auto reply = json::decode_value<PasswordChoiceReply>(e.data);
  if (!reply.ok() || !reply.value().settled) return;
  StartPasswordChoice choice{true, reply.value().certificate_named, std::nullopt};
  if (reply.value().candidate && *reply.value().candidate >= 0)
    choice.candidate = static_cast<std::size_t>(*reply.value().candidate);
  std::lock_guard turn(state.import_turn);
  auto settled =
      settle_pending_after_start(*state.credentials, state.started_pending, state.unanswered_import_passwords, choice);
  if (!settled.ok()) {
    write_shell_log_line(state.log_fd, ShellLogLevel::Warn,
                         "the pending certificate passwords could not be settled after the start: " + settled.error());
    return;
  }
  state.started_pending.clear();
  state.started_pending_open = false;
}

CallOutcome import_fiscal_certificate(DesktopRuntimeState& state, const ShellCall& call) {
  auto params = command_arg<ImportCertificatePayload>(call, "params");
  if (!params.ok()) return CallOutcome::reject(std::move(params).error());
  // Only this folder's backend takes its certificate; the password stays as it was.
  if (auto refused = backend_refusal(state)) return CallOutcome::resolve(*refused);
  // Nothing is kept for a folder the start has not read as a shop.
  if (auto refused = folder_not_in_service(state)) return CallOutcome::resolve(*refused);
  auto& store = *state.credentials;
  auto secret = load_or_create_backend_hmac_secret(state);
  if (!secret.ok()) return CallOutcome::reject(std::move(secret).error());
  // One import's store steps at a time.
  std::lock_guard turn(state.import_turn);
  const std::string& password = params.value().password;
  auto pending = begin_certificate_import(store, password);
  if (!pending.ok()) return CallOutcome::reject(std::move(pending).error());
  const std::string body = json::write_ordered(json::encode(params.value()));
  bool answered = false;
  Envelope e = post_signed_desktop_request<FiscalCertificateMeta>(state, secret.value(), kImportPath, body, answered);
  // Unanswered, the import may have put its file in force: its password stays pending.
  if (!answered) state.unanswered_import_passwords.push_back(password);
  if (answered) {
    auto settled = settle_certificate_import(store, pending.value(), password, !e.error);
    if (!settled.ok()) return CallOutcome::reject(std::move(settled).error());
  }
  return CallOutcome::resolve(e);
}

}  // namespace velmora::desktop
