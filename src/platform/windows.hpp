#pragma once
// Native windows and the browser views in them, by label. Event-loop thread only: the
// implementation checks it and ends the process when called from anywhere else. A window is made
// at once; a view is made asynchronously, since an engine may make its objects so (WebView2's
// environment and controller each complete through a handler on the loop), and everything it
// needs before its first navigation is in its options. The private schemes and the page bridge's
// command handler are the application's, registered before the first view, so every view's
// profile has them from the start.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/types.hpp"

namespace qen::platform {

struct WindowOptions {
  std::string label;
  std::string title;
  Size inner_size;
  Size min_inner_size;
};

// Decides a view's navigations, its frames' included: true lets it go on, false cancels it.
// `by_user`: the user's own click or key started it.
using NavigationPolicy = std::function<bool(const std::string& url, bool by_user)>;
// Decides each page a view's top frame is about to show, once its answer has come (after any
// redirects) and before it replaces the page shown: false drops it and the view stays where it was.
using TopPagePolicy = std::function<bool(const std::string& url)>;
// A top-level navigation that the user started by clicking a link in the top document (not a
// redirect, a form, or a script's assignment or synthetic click): where it goes, and the page it
// was clicked on.
struct LinkClick {
  std::string url;
  std::string from;
};
// Decides a view's link clicks: true when it has taken the address elsewhere; the navigation is
// then cancelled and the view stays where it was.
using LinkClickPolicy = std::function<bool(const LinkClick& click)>;
// What a view's context menu offers for a link, and how a link leaves for the system's browser or
// mail program. Without it the engine's own items stay, among them some that would load the link
// in the view whatever its site.
struct LinkMenuOffer {
  bool open_in_view = false;  // "Open Link": the link stays in the view
  bool open_outside = false;  // "Open Link in Browser", or in the mail program for a mail link
  bool mail = false;
};
struct LinkMenuPolicy {
  // Given the link and the page it is on.
  std::function<LinkMenuOffer(const LinkClick& link)> offer;
  // Hands the link to the system when the user chose so.
  std::function<void(const std::string& url)> open_outside;
  explicit operator bool() const { return offer && open_outside; }
};
// Called with the address of each top-level page a view shows, when it commits.
using PageShownHandler = std::function<void(const std::string& url)>;
// Whether an address is the view's own site's (the current server's), judged for the error page.
using OwnAddressTest = std::function<bool(const std::string& url)>;
// Called with the address of every new-window request; the request itself is always refused.
using NewWindowHandler = std::function<void(const std::string& url)>;
// A download the engine is about to save, as it proposes it.
struct DownloadRequest {
  std::string suggested_name;  // the engine's file name, from the response or the address; may be empty
  std::string url;
  // The folder the engine would save it in by its own choice.
  std::filesystem::path proposed_folder;
  // The engine's own files beside a destination, as suffixes of its name (a partial body, say):
  // the engine replaces or moves aside whatever has those names.
  std::vector<std::string> side_suffixes;
};
// Chooses a download's destination and takes it: the path must name an empty file the handler
// has just made there itself, since the engine then writes over that file (and, when the
// download fails, removes it). An error cancels the download, which then fails with that text.
using DownloadHandler = std::function<Result<std::filesystem::path>(const DownloadRequest& request)>;
// Called on the event-loop thread when a download of the view has completed at `file` (not when it
// failed or was cancelled).
using DownloadFinished = std::function<void(const std::filesystem::path& file)>;
// Called on the event-loop thread, once, when a download of the view has failed: the name of its
// file (its destination's, or the engine's suggestion when it had none yet) and the reason. Not
// called for a download the program itself stopped.
using DownloadFailed = std::function<void(const std::string& name, const std::string& reason)>;

struct ViewOptions {
  std::string label;
  std::string url;
  // nullopt: fill the window's content area and follow its size; otherwise a fixed logical place
  // over the window (laid on the window's overlay).
  std::optional<Bounds> bounds;
  // The view whose page gives `bounds` (and later set_view_bounds) in its own CSS pixels, as the
  // page measures its elements: the toolkit turns them into logical pixels with that page's scale
  // (its zoom, and the text scale the engine applies as zoom) and keeps the view in place when
  // that scale changes. Empty: `bounds` are logical pixels of the window.
  std::string bounds_in;
  // nullopt: the engine's default profile; otherwise a folder of its own.
  std::optional<std::filesystem::path> profile_dir;
  NavigationPolicy navigation_policy;  // empty: every navigation allowed
  TopPagePolicy top_pages;             // empty: every page may be shown
  NewWindowHandler new_window;         // empty: new-window requests are just refused
  DownloadHandler download;            // empty: the engine's default
  DownloadFinished download_finished;  // empty: nothing happens
  DownloadFailed download_failed;      // empty: nothing happens
  LinkClickPolicy link_clicks;         // empty: every link click loads in the view
  LinkMenuPolicy link_menu;            // empty: the engine's own context menu
  PageShownHandler page_shown;         // empty: nobody is told
  // A failed top-level load (not a cancelled one, not a download) shows the built-in error page,
  // with a way to try again or to choose another server, instead of the engine's own; so does a
  // top-level load whose page shows nothing within `answer_timeout` (zero: no time-out of its own).
  bool builtin_error_page = false;
  std::chrono::milliseconds answer_timeout{0};
  // The built-in page where the user chooses a server. Given, with the built-in error page, to a
  // view that fills its window: while the view connects to a server (a load from a built-in page,
  // or the first), the toolkit says so over it in widgets of its own, with the server's name and
  // the ways to try again and to go to this page, until the server's page shows.
  std::string setup_page;
  // Whether a failed address is the view's own site's: the error page then offers to choose
  // another server, otherwise it says the page is another site's and offers the way back. Empty:
  // every address counts as the view's own.
  OwnAddressTest own_address;
  // The keys of a reader: zoom (Ctrl+plus, Ctrl+minus, Ctrl+0), kept across runs in the toolkit's
  // zoom file, and reload (F5, Ctrl+R).
  bool reader_keys = false;
  // Back and forward in the view's history: Alt+Left, Alt+Right and the mouse's back and forward
  // buttons.
  bool history_keys = false;
  // The one origin whose pages may show desktop notifications in this view, without asking the
  // user; asked whenever the engine starts a page process, so it can follow a change of server.
  // Empty (or answering ""): every origin is refused.
  std::function<std::string()> notification_origin;
};

// Called once, on the event-loop thread and never from inside create_view, when the view exists
// and its first navigation has started, or with the error of an engine that could not make it.
using ViewCreated = std::function<void(Status)>;

class Windows {
 public:
  virtual ~Windows() = default;

  virtual Status create_window(const WindowOptions& options) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual Status unminimize_window(const std::string& label) = 0;
  virtual Status focus_window(const std::string& label) = 0;
  virtual Status set_window_title(const std::string& label, const std::string& title) = 0;

  // A view lives in a window. Until `created` has run the view is not there: has_view answers
  // false and the view operations fail, while its label stays taken (a second create_view with it
  // fails). An error that shows at once (no such window, a label taken) also comes through
  // `created`.
  virtual void create_view(const std::string& window_label, const ViewOptions& options,
                           ViewCreated created) = 0;
  virtual bool has_view(const std::string& label) const = 0;
  virtual Status navigate(const std::string& view_label, const std::string& url) = 0;
  virtual Result<std::string> view_url(const std::string& view_label) const = 0;
  // In the unit of the view's `bounds_in` (see ViewOptions).
  virtual Status set_view_bounds(const std::string& view_label, const Bounds& bounds) = 0;
  virtual Status show_view(const std::string& view_label) = 0;
  virtual Status hide_view(const std::string& view_label) = 0;
  virtual Status close_view(const std::string& view_label) = 0;
  // Lets go of the profile folder of closed views: `released` runs on the event-loop thread once the
  // engine holds nothing of that folder any more (at once when it holds nothing now). A view that
  // is still open keeps its profile; close it first.
  virtual void release_profile(const std::filesystem::path& profile_dir, std::function<void()> released) = 0;
};

}  // namespace qen::platform
