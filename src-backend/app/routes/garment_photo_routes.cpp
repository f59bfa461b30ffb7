/*
 * Serves garment photos through two plain routes on one path: POST takes raw image bytes and GET
 * streams a stored file back. Upload runs read_photo_body, which takes the body out of the
 * request, then store_uploaded_photo, which answers with the new id. Download runs
 * read_photo_query, then find_photo_row for the id and content type, and then reply_photo_file,
 * which turns that row into headers and an open file.
 */
#include "app/routes/garment_photo_routes.hpp"

#include <variant>

#include "app/http/reply_file.hpp"
#include "app/state/app_state.hpp"
#include "app/pipeline/plain_route.hpp"
#include "open_orders/garment_photos.hpp"

namespace velmora::app {
namespace {

namespace oo = open_orders;

// Shared by read_photo_body and by the upload route's own body limit, so an oversized photo gets
// the same answer whichever check catches it.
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
  // A body of exactly the limit passes; one byte more is refused before the body is moved.
  if (request.http.body().size() > oo::kMaxGarmentPhotoBytes) co_return photo_too_large();
  // Moves the bytes out instead of copying a whole photo, so the request's body must not be read
  // after this step.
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

Result<PhotoFile> find_photo_row(RouteCall& call, oo::GarmentPhotoQuery& in) {
  VELMORA_ASSIGN_OR_RETURN(auto row, oo::find_garment_photo(*call.crud, in.garment_photo_id));
  // The file path is later built from the id in the row, not from the query text.
  return PhotoFile{std::move(row.garment_photo_id), std::move(row.content_type)};
}

// Refuses control characters except tab. The loop variable is unsigned so that bytes from 0x80 up
// pass instead of comparing as negative values below 0x20.
bool header_value_ok(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  }
  return true;
}

// The file is opened after the read permit went back, and read as the
// reply is sent; its name is the row's id.
net::awaitable<Result<Reply>> reply_photo_file(RouteRequest& request, oo::GarmentPhotoQuery&,
                                               RouteDone<PhotoFile> done) {
  const auto& row = done.value;
  auto file = open_reply_file(oo::garment_photo_path(request.state->user_data_path, row.garment_photo_id));
  if (!file) co_return new_app_error(errc::NOT_FOUND, "garment photo file does not exist");
  // Checked before the header is set, because a CR or LF in the stored type would break the header
  // block.
  if (!header_value_ok(row.content_type)) co_return db_unavailable_from_header_value();
  Reply reply(HttpResponse{http::status::ok, 11});
  reply.message.set(http::field::content_type, row.content_type);
  reply.message.set(http::field::cache_control, "private, max-age=31536000, immutable");
  reply.message.set("X-Content-Type-Options", "nosniff");
  reply.body_file = std::move(file).value();
  co_return reply;
}

const PlainRoute<NoBody, oo::GarmentPhotoQuery, PhotoFile> kDownloadRoute{
    {RouteBody::None, RouteGate::Read, RouteCredentials::WorkerSession}, read_photo_query, find_photo_row,
    reply_photo_file};

}  // namespace

std::vector<Route> garment_photo_routes() {
  std::vector<Route> routes;
  routes.push_back({http::verb::post, "/api/open-orders/photo",
                    [](RouteRequest& request) { return run_plain_route(request, kUploadRoute); },
                    oo::kMaxGarmentPhotoBytes, photo_too_large()});
  // back() is the upload route only until the next push_back, so this must stay between the two.
  routes.back().credentials_from_head = frame_credentials_from_head(kUploadRoute.frame);
  routes.push_back({http::verb::get, "/api/open-orders/photo",
                    [](RouteRequest& request) { return run_plain_route(request, kDownloadRoute); }});
  return routes;
}

}  // namespace velmora::app
