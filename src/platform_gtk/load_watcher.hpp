#pragma once
// A view's top-level loads as the user sees them: the page it now shows, told to whoever asked,
// the built-in error page in place of a load that fails, gets no answer, or is turned into a
// blank page, with the failure that page shows, and the state of connecting to a server until
// that server's page shows.

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/error_page.hpp"
#include "platform/reader_texts.hpp"
#include "platform/windows.hpp"
#include "platform_gtk/connecting_panel.hpp"

namespace qen::platform::gtk {

class LoadWatcher {
 public:
  // The connecting panel over a view that fills its window's overlay, with the way to the page
  // where the user chooses a server.
  struct Connecting {
    GtkOverlay* overlay = nullptr;
    std::string setup_page;
    const ReaderTexts* texts = nullptr;
  };
  struct Options {
    bool builtin_error_page = false;
    // Zero: no time-out of its own. A page that has come but shows nothing yet (one that trickles
    // in) is still waited for: the user sees no answer either way.
    std::chrono::milliseconds answer_timeout{0};
    PageShownHandler page_shown;
    OwnAddressTest own_address;
    std::optional<Connecting> connecting;
  };
  // Connects to the view's load signals; the view outlives the watcher's connections (detach).
  LoadWatcher(WebKitWebView* web_view, Options options);
  ~LoadWatcher();
  LoadWatcher(const LoadWatcher&) = delete;
  LoadWatcher& operator=(const LoadWatcher&) = delete;

  // Before the view goes: no signal or time-out of the view reaches the watcher any more.
  void detach();

  // The record the error page asks for with the address `requested`: only while the view shows
  // the error page opened for the recorded failure, and only with that page's secret.
  std::optional<std::string> failure_record(const char* requested) const;
  // Where a reload goes: the failed address while the view shows that failure's page.
  std::optional<std::string> retry() const;

 private:
  void stop_answer_timer();
  void show_error_page(LoadFailure failure);
  void start_connecting(const std::string& address);
  void show_connecting();
  // The view's page is on the screen: what waited for it ends.
  void page_shows();
  void wait_until_page_shows();
  static gboolean on_connecting_delay(gpointer data);
  bool shows_recorded_failure() const;
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent event, const gchar* uri,
                                 GError* error, gpointer data);
  static gboolean on_answer_timeout(gpointer data);

  WebKitWebView* web_view_;
  Options options_;
  guint answer_timer_ = 0;       // the pending top-level load's time-out, if any
  std::string pending_address_;  // and its address, redirects followed
  std::string committed_;        // the page the view shows (its last commit); empty before the first
  // Counts the commits, so that the answer of whether an earlier page shows is dropped.
  unsigned commits_ = 0;
  std::unique_ptr<ConnectingPanel> panel_;
  std::string connecting_to_;   // the address being connected to, while connecting
  guint connecting_timer_ = 0;  // the panel is shown once it runs
  // The failure its error page shows, kept until the view commits another page.
  std::optional<RecordedFailure> failure_;
  // Expires with the watcher: the page-shown handler may close the view, and the watcher with it.
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace qen::platform::gtk
