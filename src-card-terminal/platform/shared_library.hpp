#pragma once

// Loading of a shared library from the running program's own folder. The
// POSIX build uses dlopen and /proc/self/exe, the Windows build
// LoadLibraryW and GetModuleFileNameW; callers see the same functions.

#include <optional>
#include <string_view>

namespace velmora::card_terminal::platform {

// File name of the vendor library on this platform:
// "dllTpvpcLatente.dll" on Windows, "libdllTpvpcLatente.so" elsewhere.
std::string_view vendor_library_file_name();

// Opaque handle of a loaded library.
struct LibraryHandle {
  void* native = nullptr;
};

// Loads the named file from the folder of the running program, and from
// nowhere else. Nothing when the program's path is unknown or the load fails.
std::optional<LibraryHandle> load_beside_program(std::string_view file_name);

// Address of an export, or nullptr.
void* find_export(LibraryHandle library, const char* name);

void unload(LibraryHandle library);

}  // namespace velmora::card_terminal::platform
