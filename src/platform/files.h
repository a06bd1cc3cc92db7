#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zendra::platform {

// Writes `bytes` as the whole new content of `file`: a unique temporary file beside it,
// fsync, rename over the target, fsync of the folder. A reader sees the old file or the new
// one, never half of either; on failure the temporary file is removed, the target is left
// untouched, and std::system_error carries the operating system's message.
// The file gets mode `mode` (0600 by default) whatever the umask.
void AtomicWriteFile(const std::filesystem::path& file, std::string_view bytes,
                     unsigned mode = 0600);

// Creates the folder and every missing level; the levels it creates get mode 0700.
// Throws std::system_error when the folder cannot be made.
void CreatePrivateDirectories(const std::filesystem::path& folder);

// Makes an existing file readable and writable by its owner only (0600); false on failure.
bool RestrictToOwner(const std::filesystem::path& file);

// Reads the whole file into `out`; false when it cannot be read.
bool ReadWholeFile(const std::filesystem::path& file, std::string& out);

}  // namespace zendra::platform
