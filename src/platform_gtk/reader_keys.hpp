#pragma once
// The keys a reader expects of the views that have them: zoom and reload, back and forward.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "platform_gtk/load_watcher.hpp"

namespace qen::platform::gtk {

// The reader's zoom: one level for every view with the reader's keys, kept in a file.
class ReaderZoom {
 public:
  // Reads the level kept in `file`, where every later change is kept.
  void keep_in(std::filesystem::path file);
  double level() const { return level_; }
  // Keeps the level, then shows it in every view that has the reader's keys.
  void set(double level);
  void add(WebKitWebView* web_view);
  void remove(WebKitWebView* web_view);

 private:
  double level_ = 1.0;
  std::optional<std::filesystem::path> file_;
  std::vector<WebKitWebView*> views_;
};

class ReaderKeys {
 public:
  struct Options {
    bool reader_keys = false;   // zoom and reload
    bool history_keys = false;  // back and forward, by key and by the mouse's side buttons
  };
  // Both outlive the keys: the toolkit's zoom, and the view's own load watcher.
  ReaderKeys(WebKitWebView* web_view, Options options, ReaderZoom& zoom, const LoadWatcher& loads);
  ~ReaderKeys();
  ReaderKeys(const ReaderKeys&) = delete;
  ReaderKeys& operator=(const ReaderKeys&) = delete;

  // Before the view goes: no key of the view reaches these any more.
  void detach();

 private:
  void reload();
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data);
  static gboolean on_history_key(GtkWidget* widget, GdkEventKey* event, gpointer data);
  static gboolean on_history_button(GtkWidget* widget, GdkEventButton* event, gpointer data);

  WebKitWebView* web_view_;
  Options options_;
  ReaderZoom& zoom_;
  const LoadWatcher& loads_;
};

}  // namespace qen::platform::gtk
