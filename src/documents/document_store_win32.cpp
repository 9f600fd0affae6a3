// The Windows half of the document store: the copy made read-only by its attribute (a read-only
// file cannot be deleted or replaced until the attribute is cleared), and file: addresses of
// drive and UNC paths.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "base/files.hpp"
#include "documents/document_store.hpp"
#include "documents/document_store_shared.hpp"

namespace qen::documents {
namespace fs = std::filesystem;

Status write_read_only(const fs::path& partial, platform::BodyReader& body) {
  // A .partial left by an earlier failed attempt may be read-only already, which would keep it from
  // being deleted: the attribute goes first, then the file, so the new one is created afresh.
  const DWORD found = ::GetFileAttributesW(partial.c_str());
  if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(partial.c_str(), found & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  QEN_TRY(files::remove_file_if_exists(partial));
  // _O_EXCL fails on any name that exists, a link included, so nothing is written through one.
  files::Fd fd(::_wopen(partial.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE));
  if (fd.get() < 0) return fail(files::os_error_text(errno));
  QEN_TRY(write_body(fd.get(), partial, body));
  QEN_TRY(files::sync_fd(fd.get(), partial));
  // Without the write bit the file gets the read-only attribute, its other attributes kept.
  QEN_TRY(files::chmod_fd(fd.get(), partial, 0444));
  return files::close_fd(fd, partial);
}

bool exists_at(const fs::path& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// C:\Users\a b\x.pdf becomes file:///C:/Users/a%20b/x.pdf; \\server\share\x becomes
// file://server/share/x. The path's UTF-8 bytes are percent-encoded.
std::string file_uri(const fs::path& path) {
  std::string text = files::path_to_utf8(path.generic_wstring());
  std::string uri = "file:";
  std::size_t start = 0;
  if (text.starts_with("//")) {
    uri += "//";
    start = 2;
  } else {
    uri += "///";
    if (text.size() >= 2 && text[1] == ':') {
      uri += text.substr(0, 2);
      start = 2;
    }
  }
  append_encoded_path(uri, std::string_view(text).substr(start));
  return uri;
}

}  // namespace qen::documents
