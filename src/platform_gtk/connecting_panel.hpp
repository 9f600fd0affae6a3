#pragma once
// "Connecting to <server> …" over a view that fills its window, in the toolkit's own widgets. The
// engine paints nothing new of a view while its next page is on its way (the old page stays on
// the screen, frozen, or the window stays blank at start), so the page cannot say this itself;
// these widgets keep painting, in the desktop theme's colours, and take the keyboard meanwhile.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/reader_texts.hpp"

namespace qen::platform::gtk {

class ConnectingPanel {
 public:
  struct Actions {
    std::function<void()> try_again;
    std::function<void()> choose_server;  // also Cancel, and Escape
  };
  // The overlay is the view's window's, the view its main child; both outlive the panel.
  ConnectingPanel(GtkOverlay* overlay, GtkWidget* view, const ReaderTexts& texts, Actions actions);
  ~ConnectingPanel();
  ConnectingPanel(const ConnectingPanel&) = delete;
  ConnectingPanel& operator=(const ConnectingPanel&) = delete;

  // Shows the panel, or names another server on the one shown. `from_setup_page`: its one way out
  // is Cancel, back to that page; otherwise it offers to try again and to choose another server.
  // Escape takes that way out for as long as the panel is shown. `holds_input`: the panel takes the
  // keyboard and the mouse from the view (whose old page, frozen, is under it) until release_input;
  // otherwise they stay with the view but for the panel's buttons, to which Tab leads; at start,
  // with no page under it, the view is hidden until the panel goes.
  void show(const std::string& server, bool from_setup_page, bool holds_input);
  // Gives the keyboard and the mouse back to the view (but for the panel's buttons), once the view
  // has a page of the server: what the user does from then on is that page's, whether or not the
  // page has shown yet.
  void release_input();
  // Takes the panel away (and the keyboard from it).
  void hide();
  bool shown() const { return panel_ != nullptr; }

 private:
  GtkWidget* add_button(GtkWidget* box, const std::string& text, bool primary, std::function<void()>* action);
  void set_view_aside();
  void bring_view_back();
  void hold_input();
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data);

  GtkOverlay* overlay_;
  GtkWidget* view_;
  const ReaderTexts& texts_;
  Actions actions_;
  GtkWidget* panel_ = nullptr;  // the overlay's child while shown; made for each showing
  GtkWidget* label_ = nullptr;
  GtkWidget* first_button_ = nullptr;
  GtkWidget* toplevel_ = nullptr;  // whose keys the panel watches while shown
  bool from_setup_page_ = false;
  bool view_set_aside_ = false;  // hidden under the panel until its first page commits
};

}  // namespace qen::platform::gtk
