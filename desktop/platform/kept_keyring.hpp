#pragma once

// The keyring of a kept keyring session (desktop/tools/kept_keyring_session.sh)
// on a data folder that had none: its daemon keeps its files behind the link
// VELMORA_DESKTOP_KEPT_KEYRING_LINK, first on a keyring staged in the
// session's runtime folder, so a folder the start refuses gets no keyring.

#include <string>

#include "base/error.hpp"

namespace velmora::desktop::platform {

// Once the folder is in service: the staged keyring copied whole into
// VELMORA_DESKTOP_KEPT_KEYRING_FOLDER (0700, files with their modes and
// times, synced, then put in place by one rename that never replaces a folder
// there), and the link turned to it, so the daemon's later writes land there.
// Done once per process; later calls answer the first one's outcome. Nothing
// to do outside such a session. On an error the daemon keeps the staged
// keyring (this session only) and the folder is left as it was.
TextResult<void> keep_staged_keyring();
// The same for the link and folder given, each call.
TextResult<void> keep_staged_keyring_at(const std::string& link, const std::string& folder);

}  // namespace velmora::desktop::platform
