#pragma once

// Files at rest belong to the owner alone: folders 0700, files 0600. New
// ones get that through the process umask; ones left by earlier versions
// are tightened at start.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// umask 077 for the rest of the process.
void restrict_new_file_modes();

// Folders of the tree (the root included) become 0700 and regular files lose
// every permission beyond owner read and write. Symbolic links are neither
// followed nor changed; a missing root is nothing to do. Answers one text
// per path that could not be read or changed.
std::vector<std::string> tighten_private_tree(const std::filesystem::path& root);

}  // namespace velmora
