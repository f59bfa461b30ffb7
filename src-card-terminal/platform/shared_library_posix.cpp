#if !defined(_WIN32)

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "src-card-terminal/platform/shared_library.hpp"

namespace velmora::card_terminal::platform {

std::string_view vendor_library_file_name() { return "libdllTpvpcLatente.so"; }

std::optional<LibraryHandle> load_beside_program(std::string_view file_name) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty() || !program.has_parent_path()) return std::nullopt;
  // An absolute path keeps dlopen from searching anywhere else.
  const std::filesystem::path path = program.parent_path() / std::string(file_name);
  void* native = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (native == nullptr) return std::nullopt;
  return LibraryHandle{native};
}

void* find_export(LibraryHandle library, const char* name) { return ::dlsym(library.native, name); }

void unload(LibraryHandle library) {
  if (library.native != nullptr) ::dlclose(library.native);
}

}  // namespace velmora::card_terminal::platform

#endif
