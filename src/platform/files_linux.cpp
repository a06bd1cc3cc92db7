/*
 * Implements the file helpers with POSIX calls. AtomicWriteFile writes a mkstemp file beside the
 * target, syncs it, renames it over the target and syncs the folder. Folder creation works level
 * by level, and the last two helpers chmod a file or read it whole.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zendra::platform {
namespace {

[[noreturn]] void Raise(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

void SyncFolder(const std::filesystem::path& folder) {
  // An empty parent means the current folder. If the folder cannot be opened, the sync is skipped.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void AtomicWriteFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode) {
  const std::filesystem::path folder = file.parent_path();
  // The dot-prefixed temporary file sits in the target's folder, so the rename stays on one
  // filesystem.
  std::string temp = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) Raise(errno, "cannot create a file in " + folder.string());
  // Used only while fd is still open: it closes fd, deletes the temporary file and throws.
  auto fail = [&](int error, const std::string& what) {
    ::close(fd);
    ::unlink(temp.c_str());
    Raise(error, what);
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) fail(errno, "cannot set mode of " + temp);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      // An interrupted write is retried. Short writes continue from the written offset.
      if (errno == EINTR) continue;
      fail(errno, "cannot write " + file.string());
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno, "cannot write " + file.string());
  // The descriptor is gone even when close fails, so only the unlink remains.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    Raise(error, "cannot write " + file.string());
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    Raise(error, "cannot replace " + file.string());
  }
  // Makes the rename itself survive a crash.
  SyncFolder(folder);
}

void CreatePrivateDirectories(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::filesystem::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    // An absolute path starts at "/", which already exists and gives EEXIST, like every other
    // existing level.
    if (::mkdir(so_far.c_str(), 0700) == 0) {
      ::chmod(so_far.c_str(), 0700);  // the umask may have taken bits away
    } else if (errno != EEXIST) {
      Raise(errno, "cannot create folder " + so_far.string());
    }
  }
  std::error_code error;
  // EEXIST also covers a plain file with the same name, hence this final check.
  if (!std::filesystem::is_directory(folder, error))
    Raise(ENOTDIR, "cannot create folder " + folder.string());
}

bool RestrictToOwner(const std::filesystem::path& file) {
  return ::chmod(file.c_str(), 0600) == 0;
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Reaching end of file is normal; only a real read error gives false.
  if (in.bad()) return false;
  out = buffer.str();
  return true;
}

}  // namespace zendra::platform
