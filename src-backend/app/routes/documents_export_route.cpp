/*
 * Prepares an archive of order documents and later sends it by token. The POST member decodes its
 * query, has the archive built, and answers with the token and the file's details. The GET route
 * works in two steps: documents_export_download_head finds the file and builds the headers, then
 * open_documents_export opens it as the reply's body. The two requests share only the folder
 * exports/<token> under the user data path, whose age decides when the archive expires.
 */
#include "app/routes/documents_export_route.hpp"

#include <boost/json.hpp>

#include <cctype>
#include <memory>

#include "app/state/app_state.hpp"
#include "base/error_catalogue.hpp"
#include "base/text.hpp"
#include "orders/model/orders_query.hpp"
#include "orders/register/documents_export.hpp"

namespace velmora::app {
namespace {

AppError export_not_found() { return new_app_error(errc::NOT_FOUND, "documents export not found"); }
AppError export_failed(std::string detail) { return new_app_error(errc::FILE_EXPORT_FAILED, std::move(detail)); }

// The token becomes a folder name, so its form is checked before a path is built. Hex digits leave
// no room for a separator or a dot: "../exports" already fails on its length of 10.
bool is_token(std::string_view token) {
  if (token.size() != 32) return false;
  for (char c : token) {
    // The cast is needed because isxdigit is undefined for a negative char, which a byte above 127
    // can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

ExportMember documents_export_member() {
  return {http::verb::post, "/api/orders/documents-export", ExportOptions{.with_deadline = false},
          [](RouteRequest& request) -> Result<ExportWork> {
            VELMORA_ASSIGN_OR_RETURN(auto raw, read_export_body(request));
            VELMORA_ASSIGN_OR_RETURN(auto query, json::decode_request_body<orders::OrdersQuery>(raw));
            std::filesystem::path root = request.state ? request.state->user_data_path : std::filesystem::path{};
            // Query and root are captured by value, since the work runs after this decoder has
            // returned.
            return ExportWork([query, root](crud::CrudContext& ctx, const SignedInSession&) -> Result<ExportAnswer> {
              VELMORA_ASSIGN_OR_RETURN(auto prepared, orders::prepare_order_documents_export(ctx, query, root));
              boost::json::object data;
              data["document_count"] = prepared.document_count;
              data["download_token"] = prepared.download_token;
              data["file_name"] = prepared.file_name;
              data["size_bytes"] = prepared.size_bytes;
              // The answer is a ready JSON reply, not a FileDownload, so the frame passes it on as
              // it is.
              return ExportAnswer(ok_envelope_response(std::move(data)));
            });
          }};
}

// The file parameter is set only on success; after an error it keeps what it held before.
Result<HttpResponse> documents_export_download_head(const std::filesystem::path& user_data_path,
                                                    std::string_view token, std::filesystem::path& file) {
  namespace fs = std::filesystem;
  if (!is_token(token)) return export_not_found();
  const fs::path folder = user_data_path / "exports" / std::string(token);
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link in the folder's place is not a
  // directory and is answered as not found.
  auto status = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(status)) return export_not_found();
  auto modified = fs::last_write_time(folder, ec);
  if (ec) return export_failed(ec.message());
  // Expired exports are removed when they are asked for. With a limit of one hour, a folder last
  // changed two hours ago is deleted here and answered as not found.
  if (prepared_file_expired(modified, kPreparedExportMaxAge)) {
    fs::remove_all(folder, ec);
    if (ec) return export_failed(ec.message());
    return export_not_found();
  }
  // Only the first entry is used, so a folder must hold one file. An empty folder gives the end
  // iterator and reads as not found.
  fs::directory_iterator entries(folder, ec);
  if (ec || entries == fs::directory_iterator{}) return export_not_found();
  const fs::path entry = entries->path();
  const std::string name = entry.filename().string();
  if (!is_valid_utf8(name)) return export_failed("prepared file name is invalid");
  auto size = fs::file_size(entry, ec);
  if (ec) return export_failed(ec.message());
  auto reply = build_file_download_response(name, "application/zip", {});
  if (!reply.ok()) return export_failed(std::move(reply).error());
  // The reply was built with an empty body, so the length is set from the file's size; the bytes
  // come from body_file.
  reply->content_length(size);
  file = entry;
  return std::move(*reply);
}

Result<std::shared_ptr<ReplyFile>> open_documents_export(const std::filesystem::path& file) {
  auto opened = open_reply_file(file);
  if (!opened) return export_failed(opened.error().message());
  return std::move(opened).value();
}

Route documents_export_download_route() {
  return {http::verb::get, "/api/orders/documents-export/:download_token",
          [](RouteRequest& request) -> net::awaitable<Reply> {
            std::shared_ptr<AppState> state = request.state;
            if (!state) co_return Reply(app_error_into_response(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state")));
            std::filesystem::path file;
            auto head = documents_export_download_head(state->user_data_path, request.param("download_token"), file);
            if (!head) co_return Reply(app_error_into_response(std::move(head).error()));
            // The file can vanish after the head was built. Opening it before the reply is made
            // turns that into an error reply instead of a broken download.
            auto opened = open_documents_export(file);
            if (!opened) co_return Reply(app_error_into_response(std::move(opened).error()));
            Reply reply(std::move(*head));
            reply.body_file = std::move(opened).value();
            co_return reply;
          }};
}

}  // namespace velmora::app
