// A view's downloads: where each one is saved, and how it ended.
//
// What the engine does with a destination (measured on 2.50): unless overwriting is allowed it
// creates the file exclusively, and when that fails because the name exists it deletes the file
// it could not create, the user's file that had the name. It writes the body into the
// destination's name followed by ".wkdownload", moving a file of that name aside to
// ".wkdownload~" (replacing whatever had that name), and renames it over the destination at the
// end. A failed download (a body cut short included) removes the destination and the partial
// body. So the destination is always one the handler has just taken as an empty file of its own,
// and only over that file is the engine allowed to write.

#include <sys/stat.h>

#include <optional>

#include "base/files.hpp"
#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/paths.hpp"

namespace qen::platform::gtk {
namespace {

constexpr const char* k_watch_key = "qen-download-watch";

const std::vector<std::string>& side_suffixes() {
  static const std::vector<std::string> suffixes{".wkdownload", ".wkdownload~"};
  return suffixes;
}

// Lives as long as its download. The engine emits "failed" before "finished" when a download
// fails or is cancelled.
struct DownloadWatch {
  DownloadFinished finished;
  DownloadFailed failed;
  std::string name;                    // the engine's suggestion, then the destination's file name
  std::filesystem::path taken;         // the empty file the handler made for it
  std::optional<std::string> refused;  // why the handler gave it no destination
  bool ended = false;
};

DownloadWatch* watch_of(WebKitDownload* download) {
  return static_cast<DownloadWatch*>(g_object_get_data(G_OBJECT(download), k_watch_key));
}

// The handler's empty file, if the engine never wrote over it; anything else at that name is
// left alone.
void remove_if_still_empty(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode) && info.st_size == 0) (void)files::remove_file_if_exists(path);
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  if (watch->ended) return;
  watch->ended = true;
  remove_if_still_empty(watch->taken);
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  // A cancel of the program's own (its end, a closed view) is no failure to tell; a destination
  // that could not be had is.
  std::optional<std::string> reason = watch->refused;
  if (!reason && !cancelled) reason = error && error->message ? error->message : "failed";
  if (!reason || !watch->failed) return;
  DownloadFailed failed = std::move(watch->failed);
  failed(watch->name, *reason);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  if (watch->ended) return;
  watch->ended = true;
  if (!watch->finished) return;
  const gchar* destination = webkit_download_get_destination(download);
  if (destination == nullptr || *destination == '\0') return;
  // A path since 2.40; older engines gave a file:// URI.
  std::string path = g_str_has_prefix(destination, "file://")
                         ? take_string(g_filename_from_uri(destination, nullptr, nullptr))
                         : std::string(destination);
  if (path.empty()) return;
  DownloadFinished finished = std::move(watch->finished);
  finished(path);
}

}  // namespace

void GtkToolkit::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* toolkit = static_cast<GtkToolkit*>(data);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  View* view = toolkit->find_view(webkit_download_get_web_view(download));
  if (!view || (!view->download && !view->download_finished && !view->download_failed)) return;
  auto* watch = new DownloadWatch{view->download_finished, view->download_failed, {}, {}, {}, false};
  g_object_set_data_full(G_OBJECT(download), k_watch_key, watch,
                         [](gpointer watched) { delete static_cast<DownloadWatch*>(watched); });
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
}

gboolean GtkToolkit::on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* toolkit = static_cast<GtkToolkit*>(data);
  View* view = toolkit->find_view(webkit_download_get_web_view(download));
  if (!view || !view->download) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  DownloadRequest request{suggested ? suggested : "", uri ? uri : "", engine_download_folder(),
                          side_suffixes()};
  DownloadWatch* watch = watch_of(download);
  if (watch) watch->name = request.suggested_name;
  auto destination = view->download(request);
  if (!destination) {
    if (watch) watch->refused = destination.error_text();
    webkit_download_cancel(download);
    return TRUE;
  }
  if (watch) {
    watch->taken = *destination;
    watch->name = files::path_to_utf8(destination->filename());
  }
  // Only over the handler's own empty file (see the top of this file).
  webkit_download_set_allow_overwrite(download, TRUE);
  // Since 2.40 the 4.1 API takes a local path here, no longer a file:// URI.
  webkit_download_set_destination(download, destination->c_str());
  return TRUE;
}

}  // namespace qen::platform::gtk
