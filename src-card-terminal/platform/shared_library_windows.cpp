#if defined(_WIN32)

#include <windows.h>

#include <string>

#include "src-card-terminal/platform/shared_library.hpp"

namespace velmora::card_terminal::platform {

std::string_view vendor_library_file_name() { return "dllTpvpcLatente.dll"; }

std::optional<LibraryHandle> load_beside_program(std::string_view file_name) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  path.resize(slash + 1);
  // The file name is plain ASCII.
  for (char c : file_name) path.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (module == nullptr) return std::nullopt;
  return LibraryHandle{reinterpret_cast<void*>(module)};
}

void* find_export(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library.native), name));
}

void unload(LibraryHandle library) {
  if (library.native != nullptr) ::FreeLibrary(static_cast<HMODULE>(library.native));
}

}  // namespace velmora::card_terminal::platform

#endif
