#pragma once
// The find bar over a window's views: one per window, searching the view it was opened for. It owns
// its widgets' signal connections and those to the find controller of the view it searches; the
// widgets themselves are the window's (an overlay child), and go with it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/reader_texts.hpp"

namespace qen::platform::gtk {

class FindBar {
 public:
  enum class Step { next, previous };

  FindBar(GtkOverlay* overlay, const ReaderTexts& texts);
  // While the widgets are still alive (the window's destroy signal comes before its children go).
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // Shows the bar over the window's views and takes the keyboard; from now on it searches
  // `web_view`, again for the text it holds if that view is a new one.
  void open(WebKitWebView* web_view);
  // Hides the bar and gives the keyboard back to the view it searched.
  void close();
  void step(Step step);
  // `web_view` is going: the bar stops searching it and hides.
  void forget(WebKitWebView* web_view);

  // The view it searches; nullptr while closed.
  WebKitWebView* view() const { return view_; }
  bool is_entry(const GtkWidget* widget) const { return widget != nullptr && widget == entry_; }
  // Whether `widget` (the window's focus) is inside the bar.
  bool holds(GtkWidget* widget) const;

 private:
  enum class Searching { first, next, previous };
  struct PendingSearch;

  void search_view(WebKitWebView* web_view);
  void start_search();
  void show_status(const std::string& text);
  static void on_changed(GtkEditable* editable, gpointer data);
  static void on_button(GtkButton* button, gpointer data);
  static void on_selection_cleared(GObject* source, GAsyncResult* result, gpointer data);
  static void on_found_text(WebKitFindController* controller, guint count, gpointer data);
  static void on_failed_to_find(WebKitFindController* controller, gpointer data);

  const ReaderTexts& texts_;
  GtkWidget* overlay_;
  GtkWidget* bar_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* buttons_[3] = {};
  WebKitWebView* view_ = nullptr;  // the view it searches; nullptr while closed
  Searching searching_ = Searching::first;
  unsigned generation_ = 0;  // counts the searches, so a late answer to an old one is dropped
  unsigned index_ = 0, count_ = 0;
  bool more_ = false;  // more matches than were counted
  // What a late answer holds weakly: the bar may have gone with its window meanwhile.
  std::shared_ptr<FindBar*> self_ = std::make_shared<FindBar*>(this);
};

}  // namespace qen::platform::gtk
