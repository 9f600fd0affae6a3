#pragma once
// A view's top-level loads as the user sees them: the page it now shows, told to whoever asked,
// and the built-in error page in place of a load that fails, gets no answer, or is turned into a
// blank page, with the failure that page shows.

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/error_page.hpp"
#include "platform/windows.hpp"

namespace qen::platform::gtk {

class LoadWatcher {
 public:
  struct Options {
    bool builtin_error_page = false;
    std::chrono::milliseconds answer_timeout{0};  // zero: no time-out of its own
    PageShownHandler page_shown;
    OwnAddressTest own_address;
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
  bool shows_recorded_failure() const;
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent event, const gchar* uri,
                                 GError* error, gpointer data);
  static gboolean on_answer_timeout(gpointer data);

  WebKitWebView* web_view_;
  Options options_;
  guint answer_timer_ = 0;       // the pending top-level load's time-out, if any
  std::string pending_address_;  // and its address, redirects followed
  // The failure its error page shows, kept until the view commits another page.
  std::optional<RecordedFailure> failure_;
  // Expires with the watcher: the page-shown handler may close the view, and the watcher with it.
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace qen::platform::gtk
