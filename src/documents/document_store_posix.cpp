#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "documents/document_store.hpp"
#include "documents/document_store_shared.hpp"

namespace qen::documents {
namespace fs = std::filesystem;

namespace {

using files::os_error;

}  // namespace

Status write_read_only(const fs::path& partial, platform::BodyReader& body) {
  // A .partial left by an earlier failed attempt may already be read-only, or be something other
  // than a plain file; removing it first lets the new one be created afresh, never written through.
  QEN_TRY(files::remove_file_if_exists(partial));
  files::Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return os_error(errno);
  QEN_TRY(write_body(fd.get(), partial, body));
  QEN_TRY(files::sync_fd(fd.get(), partial));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  QEN_TRY(files::chmod_fd(fd.get(), partial, info.st_mode & 07777 & ~mode_t{0222}));
  return files::close_fd(fd, partial);
}

bool exists_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string file_uri(const fs::path& path) {
  std::string uri = "file://";
  append_encoded_path(uri, files::path_to_utf8(path));
  return uri;
}

}  // namespace qen::documents
