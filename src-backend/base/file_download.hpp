#pragma once

// A file ready to be sent as a download (name, content type, bytes).

#include <string>

namespace velmora {

struct FileDownload {
  std::string file_name;
  std::string content_type;
  std::string bytes;
};

}  // namespace velmora
