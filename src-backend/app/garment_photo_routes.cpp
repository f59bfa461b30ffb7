/*
 * Stores, serves and clears away garment photos, each kept as a database row plus a file named by
 * the row's id. An upload passes from body check to database and file store; a download parses the
 * query, finds the row, then builds its reply from the file. The held-order and photo actions are
 * bound here too, with file removal handed on as an after-commit effect. A background loop purges
 * each location in batches, deletes the files of purged rows, then compares the photo directory
 * with the database to remove files left without a row.
 */
#include "app/garment_photo_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <variant>

#include "app/action_binder.hpp"
#include "app/app_state.hpp"
#include "app/plain_route.hpp"
#include "base/log.hpp"
#include "open_orders/garment_photos.hpp"
#include "open_orders/held_orders.hpp"
#include "settings/bootstrap_config.hpp"
#include "shop/host_terminal_reads.hpp"

namespace velmora::app {
namespace {

namespace oo = open_orders;
namespace fs = std::filesystem;

constexpr std::string_view kCleanupTarget = "velmora_pos_backend::runtime::garment_photos";

AppError photo_too_large() { return new_app_error(errc::GARMENT_PHOTO_INVALID, "photo is too large"); }

// The photo routes read no JSON body.
struct NoBody {};
VELMORA_JSON_RECORD(NoBody, (), ())

struct PhotoBytes {
  std::string bytes;
};

// What the download takes from the row to the file.
struct PhotoFile {
  std::string garment_photo_id;
  std::string content_type;
};
VELMORA_JSON_RECORD(PhotoFile, (), (garment_photo_id, content_type))

net::awaitable<Result<PhotoBytes>> read_photo_body(RouteRequest& request, NoBody) {
  // A body of exactly kMaxGarmentPhotoBytes still passes; one byte more is refused.
  if (request.http.body().size() > oo::kMaxGarmentPhotoBytes) co_return photo_too_large();
  // The bytes are moved, not copied, so later steps must read them from PhotoBytes and no longer
  // from the request.
  co_return PhotoBytes{std::move(request.http.body())};
}

Result<oo::GarmentPhotoUploadOutput> store_uploaded_photo(RouteCall& call, PhotoBytes& in) {
  VELMORA_ASSIGN_OR_RETURN(auto id, oo::store_garment_photo(*call.crud, call.app.user_data_path, in.bytes));
  return oo::GarmentPhotoUploadOutput{std::move(id)};
}

const PlainRoute<NoBody, PhotoBytes, oo::GarmentPhotoUploadOutput> kUploadRoute{
    {RouteBody::None, RouteGate::Write, RouteCredentials::WorkerSession}, read_photo_body, store_uploaded_photo, {}};

// Unknown or repeated names are refused, and the id is required.
net::awaitable<Result<oo::GarmentPhotoQuery>> read_photo_query(RouteRequest& request, NoBody) {
  auto query = json::decode_query_text<oo::GarmentPhotoQuery>(request.query, json::UnknownQueryNames::Refuse);
  if (!query) co_return json::query_failure_error(std::move(query).error());
  co_return std::move(*query);
}

// Copies out just the id and content type, so the reply step can work without the database
// connection. A lookup error is returned as it is.
Result<PhotoFile> find_photo_row(RouteCall& call, oo::GarmentPhotoQuery& in) {
  VELMORA_ASSIGN_OR_RETURN(auto row, oo::find_garment_photo(*call.crud, in.garment_photo_id));
  return PhotoFile{std::move(row.garment_photo_id), std::move(row.content_type)};
}

// Refuses control characters, which a header value can't carry: a CR or LF would end the header
// line. Tab passes, and so does empty text. The loop variable must stay unsigned: as a signed
// char, byte 0xE9 would be negative, fall below 0x20 and be refused.
bool header_value_ok(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  }
  return true;
}

// The file is read after the read permit went back; its name is the row's id.
net::awaitable<Result<Reply>> reply_photo_file(RouteRequest& request, oo::GarmentPhotoQuery&,
                                               RouteDone<PhotoFile> done) {
  const auto& row = done.value;
  std::ifstream file(oo::garment_photo_path(request.state->user_data_path, row.garment_photo_id), std::ios::binary);
  std::string bytes;
  if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // A failed open sets the fail bit without the end-of-file bit and lands here. A file that opens
  // but holds nothing goes on to a 200 reply with an empty body.
  if (!file && !file.eof()) co_return new_app_error(errc::NOT_FOUND, "garment photo file does not exist");
  if (!header_value_ok(row.content_type)) co_return db_unavailable_from_header_value();
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, row.content_type);
  // 31536000 seconds is 365 days, and "immutable" tells the browser not to revalidate meanwhile.
  // This holds only while the bytes behind an id never change: a replaced photo needs a new id.
  // "private" keeps the reply out of shared caches.
  response.set(http::field::cache_control, "private, max-age=31536000, immutable");
  response.body() = std::move(bytes);
  // Must follow the body assignment, since Content-Length is computed from the body as it stands.
  response.prepare_payload();
  co_return Reply(std::move(response));
}

const PlainRoute<NoBody, oo::GarmentPhotoQuery, PhotoFile> kDownloadRoute{
    {RouteBody::None, RouteGate::Read, RouteCredentials::WorkerSession}, read_photo_query, find_photo_row,
    reply_photo_file};

// One batch of a location's purge, in its own write transaction.
template <class T, class Work>
net::awaitable<Result<T>> run_host_write(const std::shared_ptr<AppState>& state, const TerminalContext& host,
                                         Work work) {
  // The task owns copies of the host and the work. The purges passed in still refer to the
  // caller's location variable, which lives on because the caller stays suspended until the write
  // has finished.
  auto task = [host, work](db::Connection& conn) -> Result<db::WriteOutput<T>> {
    auto out = db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite, [&](db::Connection& c) {
      return work(c, host);
    });
    if (!out) return std::move(out).error();
    db::PublishOrigin origin;
    origin.scope = db::PublishScope::All;
    origin.terminal = host;
    return db::WriteOutput<T>{std::move(*out), origin, false};
  };
  auto written = co_await db::run_database_write<T>(state->database, task);
  if (!written) co_return std::move(written).error();
  co_return std::move(written->value);
}

AppError directory_error(const std::error_code& ec) {
  return new_app_error(errc::RUNTIME_STATE_INVALID, "garment photo directory: " + ec.message());
}

}  // namespace

std::vector<Route> garment_photo_routes() {
  std::vector<Route> routes;
  // The route entry carries the same limit and error that read_photo_body applies, so change them
  // together.
  routes.push_back({http::verb::post, "/api/open-orders/photo",
                    [](RouteRequest& request) { return run_plain_route(request, kUploadRoute); },
                    oo::kMaxGarmentPhotoBytes, photo_too_large()});
  routes.push_back({http::verb::get, "/api/open-orders/photo",
                    [](RouteRequest& request) { return run_plain_route(request, kDownloadRoute); }});
  return routes;
}

void register_garment_photo_actions() {
  ActionBinder<oo::OpenOrdersContext> held([](HandlerContext& hc) { return oo::OpenOrdersContext{hc.crud}; });
  held("held_orders/list", &oo::list_held_orders);
  held("held_orders/create", &oo::create_held_order);
  held("held_orders/take", &oo::take_held_order);
  held("held_orders/delete", &oo::delete_held_orders);

  ActionBinder<oo::GarmentPhotoContext> photos(
      [](HandlerContext& hc) { return oo::GarmentPhotoContext{oo::OpenOrdersContext{hc.crud}, {}}; },
      [](oo::GarmentPhotoContext& ctx) {
        std::vector<AfterCommitEffect> effects;
        // Handlers leave the files they want gone in the context. With none listed no effect is
        // created.
        if (!ctx.removed_photo_files.empty()) effects.push_back(RemoveGarmentPhotoFiles{ctx.removed_photo_files});
        return effects;
      });
  photos("open_orders/photos", &oo::list_ticket_photos);
  photos("open_orders/delete_photo", &oo::delete_garment_photo);
}

// Returns how many purged photo ids and orphan files were handled; purged held orders are not
// counted. The first error ends the run, but batches already written stay written, and a later run
// continues with whatever is still due.
net::awaitable<Result<std::uint64_t>> clean_up_garment_photos(std::shared_ptr<AppState> state, UtcClock clock) {
  auto host_read = [](db::Connection& conn) { return db::require_host_terminal(conn); };
  auto host = co_await db::run_special_read_entry<TerminalContext>(state->database, true, host_read);
  if (!host) co_return std::move(host).error();
  auto locations = co_await settings::read_store_location_names(state->database, *host);
  if (!locations) co_return std::move(locations).error();

  std::uint64_t removed = 0;
  for (const auto& location : *locations) {
    for (;;) {
      // Named before the co_await: g++ 12 destroys an inline lambda there twice.
      auto purge = [&location, clock](db::Connection& c, const TerminalContext& scope) {
        return run_in_shop_context(c, scope, [&](crud::CrudContext& ctx) {
          return oo::purge_taken_held_orders(ctx, location, clock);
        });
      };
      auto purged = co_await run_host_write<std::uint64_t>(state, *host, purge);
      if (!purged) co_return std::move(purged).error();
      // A short batch means nothing more is due. Were the batch size 100, 250 due orders would
      // take passes of 100, 100 and 50; exactly 200 would need a third pass that finds 0.
      if (*purged < oo::kHeldOrderPurgeBatch) break;
    }
    for (;;) {
      auto purge = [&location, clock](db::Connection& c, const TerminalContext& scope) {
        return run_in_shop_context(c, scope, [&](crud::CrudContext& ctx) {
          return oo::purge_expired_garment_photos(ctx, location, clock);
        });
      };
      auto ids = co_await run_host_write<std::vector<std::string>>(state, *host, purge);
      if (!ids) co_return std::move(ids).error();
      // Files go only after the write that purged their rows has succeeded. Should the process
      // stop in between, the files remain without rows, which the directory pass below looks for.
      oo::remove_garment_photo_files(state->user_data_path, *ids);
      removed += ids->size();
      if (ids->size() < oo::kGarmentPhotoBatch) break;
    }
  }

  std::error_code ec;
  fs::directory_iterator listing(oo::garment_photos_dir(state->user_data_path), ec);
  // A missing directory is no failure: there are no files to compare, so the count so far is the
  // result.
  if (ec == std::errc::no_such_file_or_directory) co_return removed;
  if (ec) co_return directory_error(ec);
  for (;;) {
    // The listing keeps its position from one batch to the next, so the directory is walked once
    // and never held in memory as a whole.
    std::vector<std::string> names;
    while (listing != fs::directory_iterator() && names.size() < oo::kGarmentPhotoBatch) {
      names.push_back(listing->path().filename().string());
      listing.increment(ec);
      if (ec) co_return directory_error(ec);
    }
    // Reached with no names only once the listing is at its end, including for an empty directory.
    if (names.empty()) co_return removed;
    auto check = [names](db::Connection& c, const TerminalContext&) { return oo::find_orphan_photo_files(c, names); };
    auto orphans = co_await run_host_write<std::vector<std::string>>(state, *host, check);
    if (!orphans) co_return std::move(orphans).error();
    oo::remove_garment_photo_files(state->user_data_path, *orphans);
    removed += orphans->size();
  }
}

net::awaitable<void> run_garment_photo_cleanup_if_due(std::shared_ptr<AppState> state,
                                                      std::optional<std::chrono::steady_clock::time_point>& last_run,
                                                      std::chrono::steady_clock::time_point now, UtcClock clock) {
  // An empty last_run means due at once. The cast drops fractions, so 59.9 seconds elapsed count
  // as 59. last_run is a reference and must outlive this coroutine.
  if (last_run && std::chrono::duration_cast<std::chrono::seconds>(now - *last_run) < kGarmentPhotoCleanupInterval)
    co_return;
  // Set before the work starts, so a failed run also waits the full interval before the next try.
  last_run = now;
  auto run = clean_up_garment_photos(std::move(state), std::move(clock));
  auto removed = co_await std::move(run);
  if (!removed) {
    logging::warn(kCleanupTarget, "garment photo cleanup failed", {{"error", app_error_display(removed.error())}});
  } else if (*removed > 0) {
    logging::info(kCleanupTarget, "expired garment photos removed", {{"removed", std::to_string(*removed)}});
  }
}

void install_garment_photo_cleanup(AppState& state, boost::asio::any_io_executor executor) {
  state.startup_services.start_garment_photo_cleanup = [executor](std::shared_ptr<AppState> app) {
    static std::atomic<bool> started{false};
    // The flag is static and so shared by the whole process: only the first call starts a loop,
    // whichever state it is given.
    if (started.exchange(true)) return;
    // The loop captures nothing and takes the state as a parameter, which is kept in the
    // coroutine's own frame. It therefore outlives this lambda object, and its shared pointer
    // keeps the state alive while it runs.
    auto loop = [](std::shared_ptr<AppState> app) -> net::awaitable<void> {
      std::optional<std::chrono::steady_clock::time_point> last_run;
      boost::asio::steady_timer timer(co_await net::this_coro::executor);
      for (;;) {
        auto due = run_garment_photo_cleanup_if_due(app, last_run, std::chrono::steady_clock::now(), system_utc_clock());
        co_await std::move(due);
        // The minute is counted from the end of the previous check, so runs never overlap. This is
        // just how often dueness is tested; kGarmentPhotoCleanupInterval decides when a cleanup
        // happens.
        timer.expires_after(std::chrono::seconds(60));
        boost::system::error_code ec;
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        // A cancelled wait arrives as an error code rather than an exception and ends the loop.
        if (ec) co_return;
      }
    };
    boost::asio::co_spawn(executor, loop(std::move(app)), boost::asio::detached);
  };
}

}  // namespace velmora::app
