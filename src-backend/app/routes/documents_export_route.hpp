#pragma once

// The documents export: POST prepares the archive under a download token;
// GET of the token sends it, with no credentials, for one hour.

#include <filesystem>
#include <string_view>

#include "app/http/reply_file.hpp"
#include "app/routes/export_routes.hpp"

namespace velmora::app {

// POST /api/orders/documents-export, a member of the export family.
ExportMember documents_export_member();

// The prepared archive of a token, or NOT_FOUND "documents export not found".
Result<HttpResponse> documents_export_download_head(const std::filesystem::path& user_data_path,
                                                    std::string_view token, std::filesystem::path& file);

// The archive the head found, opened for its reply; FILE_EXPORT_FAILED with
// the error's own text when it cannot be.
Result<std::shared_ptr<ReplyFile>> open_documents_export(const std::filesystem::path& file);

// GET /api/orders/documents-export/:download_token.
Route documents_export_download_route();

}  // namespace velmora::app
