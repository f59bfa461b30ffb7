#pragma once

// The services behind the after-commit effects, set by the features at
// start-up, and the table of import kinds they dispatch to.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/state/import_kinds.hpp"

namespace velmora::app {

struct AppState;

// The features behind the effects; each is set by its feature at start-up.
struct AfterCommitServices {
  std::function<void(AppState&, const std::string& terminal_id, const boost::json::value& command)> enqueue_print_task;
  std::function<boost::asio::awaitable<void>(std::shared_ptr<AppState>, boost::json::value job)> run_fiscal_send;
  std::function<void(const std::filesystem::path& user_data, const std::vector<std::string>& names)>
      remove_garment_photo_files;
  // The import kinds, each job dispatched to its owner's row.
  ImportKinds import_kinds;
};

}  // namespace velmora::app
