/*
 * Takes an import file from the request body to a staged session of raw rows. The route pipeline
 * reads the query and identifies the caller, then receive_upload creates the session, streams the
 * body into original.bin, marks it received and stages it. The order matters, because staging
 * reads the file the earlier steps wrote. File work runs on the blocking pool, while the
 * coroutines keep the paths, ids and errors that this work refers to. Item and client imports
 * share the code through the ImportOwner template argument, and share one set of staging turns.
 */
#include "app/routes/import_routes.hpp"

#include <chrono>
#include <fstream>

#include "app/state/app_state.hpp"
#include "app/pipeline/plain_route.hpp"
#include "app/process/runtime.hpp"
#include "base/async_semaphore.hpp"
#include "base/free_space.hpp"
#include "imports/raw_rows.hpp"
#include "open_orders/garment_photos.hpp"
#include "preferences/capabilities.hpp"

namespace velmora::app {
namespace {

using imports::ImportOwner;
namespace fs = std::filesystem;

struct ImportRawPreviewQuery {
  std::string file_name;
};
VELMORA_JSON_RECORD(ImportRawPreviewQuery, (), (file_name))

// The caller as the staging store keeps it.
struct ImportCaller {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string session_token;
  std::int64_t worker_id = 0;
};
VELMORA_JSON_RECORD(ImportCaller, (), (tax_id, store_type, location_name, terminal_id, session_token, worker_id))

struct NoBody {};
VELMORA_JSON_RECORD(NoBody, (), ())

imports::AuthenticatedSession session_of(const ImportCaller& c) {
  // The opposite of identify_uploader's copy: the staging store's session type is rebuilt from the
  // plain fields.
  imports::AuthenticatedSession s;
  s.context = db::TerminalContext{c.tax_id, c.store_type, c.location_name, c.terminal_id};
  s.session_token = c.session_token;
  s.worker_id = c.worker_id;
  return s;
}

// Bytes of the upload gathered before each write of original.bin.
constexpr std::size_t kUploadWriteBytes = 1 << 20;

// The uploads staged at once; the others wait in arrival order. A body still
// arriving holds no turn.
std::shared_ptr<AsyncSemaphore> upload_turns() {
  // One static semaphore for the process, so item and client uploads compete for the same turns.
  static auto turns = std::make_shared<AsyncSemaphore>(imports::kConcurrentImportUploads);
  return turns;
}

AppError not_enough_free_disk() { return new_app_error(errc::INVALID_INPUT, std::string(imports::kNotEnoughFreeDisk)); }

AppError upload_too_large() { return new_app_error(errc::INVALID_INPUT, "import file exceeds 512 MiB"); }

// Text that is_public_import_text accepts goes to the client as INVALID_INPUT, such as a wrong
// column count; other text goes into a database-unavailable error, whose public message does not
// show it.
AppError staging_failure(std::string text) {
  if (imports::is_public_import_text(text)) return new_app_error(errc::INVALID_INPUT, std::move(text));
  return db_unavailable(std::move(text));
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs before the body is read, so a missing file_name or an extra query name is refused without
// receiving the file.
net::awaitable<Result<ImportRawPreviewQuery>> read_upload_query(RouteRequest& request, NoBody) {
  auto query = json::decode_query_text<ImportRawPreviewQuery>(request.query, json::UnknownQueryNames::Refuse);
  if (!query) co_return json::query_failure_error(std::move(query).error());
  co_return std::move(*query);
}

template <ImportOwner Owner>
Result<ImportCaller> identify_uploader(RouteCall& call, ImportRawPreviewQuery&) {
  // Client imports ask for no capability; item imports need product_management, checked here while
  // the call still offers its crud access.
  if constexpr (Owner == ImportOwner::Items) VELMORA_TRY(preferences::require_capability(*call.crud, "product_management"));
  // std::get throws for another kind of caller, so this relies on the WorkerSession credentials
  // set in kUploadRoute.
  const auto& session = std::get<SignedInSession>(*call.caller);
  const auto& c = session.context;
  // The fields are copied into owned strings because receive_upload uses them after this call's
  // gate is left.
  return ImportCaller{c.tax_id, c.store_type, c.location_name, c.terminal_id, session.session_token, session.worker_id};
}

// Removes the session after a failure; a failed removal answers in place of `failure`.
AppError after_removal(const fs::path& data_path, ImportOwner owner, const std::string& id, AppError failure) {
  auto removed = imports::remove_import_session_dir(data_path, owner, id);
  if (!removed) return db_unavailable(std::move(removed).error());
  return failure;
}

// after_removal on the blocking pool.
net::awaitable<AppError> removed_after(const fs::path& data_path, ImportOwner owner, const std::string& id,
                                       const AppError& failure) {
  // The references must stay valid until the pool has answered, so callers pass named objects and
  // await the result at once.
  co_return co_await run_blocking([&data_path, owner, &id, &failure] {
    return after_removal(data_path, owner, id, failure);
  });
}

// original.bin as the body arrives: the pieces gathered up to
// kUploadWriteBytes between writes on the blocking pool, each write keeping
// the free-space floor.
struct OriginalWriter {
  std::ofstream file;
  std::string pending;
  fs::path folder;
  std::uint64_t floor = 0;
  // Counts bytes received, including those still in `pending`.
  std::uint64_t total = 0;
  // Tells write_failure whether to report a lack of space or a failed stream.
  bool disk_full = false;

  // Blocking.
  bool write_pending() {
    // Space is checked for the whole batch before any of it is written, since other uploads may
    // have used the disk since the last check.
    if (!leaves_free_space(folder, pending.size(), floor)) {
      disk_full = true;
      return false;
    }
    file.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    pending.clear();
    // A stream's failure state stays set, so one failed write also makes the later ones report
    // failure.
    return static_cast<bool>(file);
  }
  AppError write_failure() const {
    return disk_full ? not_enough_free_disk() : db_unavailable("original.bin cannot be written");
  }
};

// Streams the body into `original`; what stops the upload, if anything. The
// work lambdas hold references only: g++ 12 destroys a co_await operand's
// temporaries twice.
net::awaitable<std::optional<AppError>> receive_original(RouteRequest& request, const fs::path& original,
                                                         std::uint64_t floor) {
  // Lives in the coroutine frame, so the sink and the pool's lambdas can refer to it across
  // suspensions.
  OriginalWriter out;
  out.folder = original.parent_path();
  out.floor = floor;
  bool opened = co_await run_blocking([&out, &original] {
    out.file.open(original, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out.file);
  });
  if (!opened) co_return db_unavailable("original.bin cannot be created");
  auto write_pending = [&out] { return out.write_pending(); };
  std::optional<AppError> stopped;
  const BodyChunkSink sink = [&](std::string_view chunk) -> net::awaitable<bool> {
    out.total += chunk.size();
    // A body of exactly 536,870,912 bytes passes; one more byte stops it, before the chunk that
    // crosses the limit is stored.
    if (out.total > kImportUploadLimitBytes) {
      stopped = upload_too_large();
      co_return false;
    }
    out.pending.append(chunk);
    // With chunks of 700 KiB the first one waits, and the second brings the batch to 1,400 KiB,
    // which is then written in one piece.
    if (out.pending.size() < kUploadWriteBytes) co_return true;
    if (!co_await run_blocking(write_pending)) {
      // `stopped` is set before false is returned, so the checks after the read keep this reason
      // over the one the reader reports.
      stopped = out.write_failure();
      co_return false;
    }
    co_return true;
  };
  BodyRead read = co_await stream_request_body(request, kImportUploadLimitBytes, sink);
  bool written = true;
  // Writes the last batch, which stayed under kUploadWriteBytes; a file smaller than that is
  // written here alone.
  if (!stopped && !out.pending.empty()) written = co_await run_blocking(write_pending);
  // Closing flushes what the stream still buffers, so a write error may show up here for the first
  // time. The file is also closed before staging reads it or a removal deletes it.
  bool closed = co_await run_blocking([&out] {
    out.file.close();
    return static_cast<bool>(out.file);
  });
  written = written && closed;
  if (!stopped && read == BodyRead::TooLarge) stopped = upload_too_large();
  // Tested before the empty check, so a body that broke off before its first byte is reported as a
  // failed read and not as an empty file.
  if (!stopped && read == BodyRead::Failed) stopped = new_app_error(errc::INVALID_BODY, "request body read failed");
  if (!stopped && !written) stopped = out.write_failure();
  if (!stopped && out.total == 0) stopped = new_app_error(errc::INVALID_INPUT, "import file is empty");
  co_return stopped;
}

// Stages the received file into the session's raw rows, in one of the upload
// turns: the parsing is what the turns bound, not the body's arrival.
template <ImportOwner Owner>
net::awaitable<Result<imports::ImportRawPreviewPayload>> stage_upload(const fs::path& data_path, const std::string& id,
                                                                      const imports::AuthenticatedSession& session,
                                                                      std::uint64_t floor) {
  auto turns = upload_turns();
  // A false result means no turn was given, and the session already on disk is removed before
  // answering.
  if (!co_await turns->async_acquire(1, net::use_awaitable)) {
    const AppError closed = db_unavailable("import uploads are closed");
    co_return co_await removed_after(data_path, Owner, id, closed);
  }
  // Held in the coroutine frame until the pool's work has answered, so a turn covers parsing and
  // clean-up together.
  SemaphorePermit turn(turns, 1);
  const imports::ImportStagingLimits limits{imports::kMaxStagedImportBytes, floor};
  co_return co_await run_blocking([&data_path, &id, &session, &limits]() -> Result<imports::ImportRawPreviewPayload> {
    auto preview = imports::stage_import_raw_rows(data_path, Owner, id, limits);
    // Already on a pool thread, so the removal is called directly and not through removed_after.
    if (!preview) return after_removal(data_path, Owner, id, staging_failure(std::move(preview).error()));
    // The rows now live in the session's own store, and the uploaded bytes are no longer needed.
    auto original = imports::remove_import_original_file(data_path, Owner, id);
    if (!original) return db_unavailable(std::move(original).error());
    if constexpr (Owner == ImportOwner::Items) {
      auto reset = imports::reset_item_import_session(data_path, id, session);
      if (!reset) return db_unavailable(std::move(reset).error());
    }
    return std::move(*preview);
  });
}

// Everything after the caller's check runs outside the gates: a new
// session, the body into its original.bin, its mark once whole, then its
// staging.
template <ImportOwner Owner>
net::awaitable<Result<Reply>> receive_upload(RouteRequest& request, ImportRawPreviewQuery& query,
                                             RouteDone<ImportCaller> done) {
  const fs::path data_path = request.state->user_data_path;
  // Decided from the name alone, before a session exists, so this refusal has nothing to remove.
  if (imports::classify_import_file_extension(query.file_name) == imports::ImportFileClass::Unsupported) {
    co_return new_app_error(errc::INVALID_INPUT, std::string(imports::kUnsupportedFileType));
  }
  const std::uint64_t floor = open_orders::garment_photo_free_space_floor();
  // Asks with zero bytes: a disk already below the floor is refused before anything is created;
  // write_pending repeats the check for each batch.
  if (!leaves_free_space(data_path, 0, floor)) co_return not_enough_free_disk();
  auto session = session_of(done.value);
  auto created = co_await run_blocking([&data_path, &query, &session] {
    return imports::create_import_session(data_path, Owner, query.file_name, session, now_seconds());
  });
  if (!created) co_return staging_failure(std::move(created).error());
  const std::string id = created->import_session_id;
  // From here on a session exists on disk, so a failure must also remove it.
  if (auto stopped = co_await receive_original(request, created->original_path, floor)) {
    co_return co_await removed_after(data_path, Owner, id, *stopped);
  }
  // Comes after receive_original has closed the file without error, so a partly received body is
  // never marked.
  auto received = co_await run_blocking([&data_path, &id] {
    return imports::mark_import_body_received(data_path, Owner, id);
  });
  if (!received) {
    // Named so that removed_after's reference has an object that lasts through the wait.
    const AppError unmarked = db_unavailable(std::move(received).error());
    co_return co_await removed_after(data_path, Owner, id, unmarked);
  }
  auto staged = co_await stage_upload<Owner>(data_path, id, session, floor);
  if (!staged) co_return std::move(staged).error();
  co_return route_detail::envelope_reply(RouteGate::Read, json::encode(*staged), {});
}

// One constant for each owner, listing the stages in the order they run: query, caller, upload. It
// has static lifetime, so the route's handler needs no captures.
template <ImportOwner Owner>
const PlainRoute<NoBody, ImportRawPreviewQuery, ImportCaller> kUploadRoute{
    {RouteBody::None, RouteGate::Read, RouteCredentials::WorkerSession}, read_upload_query, identify_uploader<Owner>,
    receive_upload<Owner>};

template <ImportOwner Owner>
Route upload_route(std::string path) {
  Route route{http::verb::post, std::move(path),
              [](RouteRequest& request) { return run_plain_route(request, kUploadRoute<Owner>); },
              kImportUploadLimitBytes, upload_too_large()};
  // The handler pulls the body piece by piece through stream_request_body. The limit is given both
  // here and to that reader.
  route.streams_body = true;
  return route;
}

}  // namespace

std::vector<Route> import_routes() {
  std::vector<Route> routes;
  routes.push_back(upload_route<ImportOwner::Items>("/api/items/import/raw-preview"));
  routes.push_back(upload_route<ImportOwner::Clients>("/api/clients/import/raw-preview"));
  return routes;
}

}  // namespace velmora::app
