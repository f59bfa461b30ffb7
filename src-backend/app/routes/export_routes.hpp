#pragma once

// The spreadsheet export routes: one frame for every member. A member
// decodes its input before the read gate; inside one special read entry the
// frame checks the signed-in worker, runs the member's builder on the
// table-access context and turns its file into the download reply.
//
// Adding a member is one row of export_members() (export_members.cpp):
//   query_export<ClientsExportQuery>("/api/clients/export", builder)
//   body_export<GiftCardsExportBody>("/api/gift-cards/export", builder)
//   plain_export("/api/items/sheet/export", builder, {.capability = "product_management"})
// with a builder (crud::CrudContext&, const SignedInSession&[, const Input&])
// -> Result<FileDownload>, or -> Result<HttpResponse> for a member that
// prepares a file and answers in the JSON envelope.

#include <functional>
#include <optional>
#include <variant>
#include <string_view>
#include <vector>

#include "app/pipeline/entry_checks.hpp"
#include "app/http/router.hpp"
#include "base/json_codec.hpp"
#include "base/json_query.hpp"
#include "tables/crud_context.hpp"

namespace velmora::app {

// What a member answers: a file sent at once, or a reply of its own.
using ExportAnswer = std::variant<FileDownload, HttpResponse>;

// The member's work once its input is decoded.
using ExportWork = std::function<Result<ExportAnswer>(crud::CrudContext&, const SignedInSession&)>;

template <class T>
Result<ExportAnswer> export_answer(Result<T> result) {
  if (!result) return std::move(result).error();
  return ExportAnswer(std::move(*result));
}

struct ExportOptions {
  bool with_deadline = true;
  // Checked after the session, before the builder.
  std::optional<std::string_view> capability = std::nullopt;
  // The error when the download reply cannot be built.
  ErrorCode reply_failure = errc::FILE_DOWNLOAD_RESPONSE_INVALID;
};

struct ExportMember {
  http::verb method;
  std::string_view path;
  ExportOptions options;
  std::function<Result<ExportWork>(RouteRequest&)> decode;
};

// The member's entry: session (the one the request's head showed, when
// `head` holds it), capability, builder, reply, in one read transaction;
// `shown` hears when the session holds.
Result<HttpResponse> run_export_entry(db::Connection& conn, const AppState& app, const boost::beast::http::fields& headers,
                                      const ExportOptions& options, const ExportWork& work,
                                      const CredentialsShown& shown = {}, const HeadCaller* head = nullptr);

net::awaitable<Reply> run_export_request(RouteRequest& request, const ExportMember& member);

// Query string read strictly: unknown or repeated names and values outside
// their set are INVALID_INPUT "请求参数无效".
template <class Query, class Builder>
ExportMember query_export(std::string_view path, Builder builder, ExportOptions options = {}) {
  return {http::verb::get, path, options, [builder](RouteRequest& request) -> Result<ExportWork> {
            VELMORA_ASSIGN_OR_RETURN(auto input, json::decode_input_value<Query>(request.query, json::UnknownQueryNames::Refuse));
            return ExportWork([builder, input](crud::CrudContext& ctx, const SignedInSession& session) {
              return export_answer(builder(ctx, session, input));
            });
          }};
}

// JSON body of at most 2 MiB.
Result<std::string> read_export_body(RouteRequest& request);

template <class Body, class Builder>
ExportMember body_export(std::string_view path, Builder builder, ExportOptions options = {}) {
  return {http::verb::post, path, options, [builder](RouteRequest& request) -> Result<ExportWork> {
            VELMORA_ASSIGN_OR_RETURN(auto raw, read_export_body(request));
            VELMORA_ASSIGN_OR_RETURN(auto input, json::decode_request_body<Body>(raw));
            return ExportWork([builder, input](crud::CrudContext& ctx, const SignedInSession& session) {
              return export_answer(builder(ctx, session, input));
            });
          }};
}

template <class Builder>
ExportMember plain_export(std::string_view path, Builder builder, ExportOptions options = {}) {
  return {http::verb::get, path, options,
          [builder](RouteRequest&) -> Result<ExportWork> {
            return ExportWork([builder](crud::CrudContext& ctx, const SignedInSession& session) {
              return export_answer(builder(ctx, session));
            });
          }};
}

}  // namespace velmora::app
