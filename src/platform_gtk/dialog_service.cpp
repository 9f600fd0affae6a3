#include "platform_gtk/dialog_service.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qen::platform::gtk {
namespace {

// Shared by the waiting thread and the dialog; whichever goes last frees it.
struct Pending {
  MessageBox box;
  std::mutex mutex;
  std::condition_variable_any answered_changed;
  bool answered = false;
  bool accepted = false;
  bool shown = false;  // the loop thread's alone

  void answer(bool ok) {
    {
      std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
      accepted = ok;
    }
    answered_changed.notify_all();
  }
};

using PendingRef = std::shared_ptr<Pending>;

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// Button labels are read as mnemonics; doubling "_" shows the label as given.
std::string literal_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// A dialog without a transient parent floats anywhere (and GTK complains); the active window,
// or else any visible one, is the one the user is looking at.
GtkWindow* parent_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* parent = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
        !gtk_widget_get_visible(GTK_WIDGET(window)))
      continue;
    if (gtk_window_is_active(window)) {
      parent = window;
      break;
    }
    if (parent == nullptr) parent = window;
  }
  g_list_free(toplevels);
  return parent;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<PendingRef*>(data)->get()->answer(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer data) { static_cast<PendingRef*>(data)->get()->answer(false); }

void free_ref(gpointer data, GClosure*) { delete static_cast<PendingRef*>(data); }

gboolean show_on_loop(gpointer data) {
  const PendingRef& pending = *static_cast<PendingRef*>(data);
  const MessageBox& box = pending->box;
  pending->shown = true;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_window(), GTK_DIALOG_DESTROY_WITH_PARENT, message_type(box.kind),
                             GTK_BUTTONS_NONE, "%s", box.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  // The affirmative button goes last: GTK's (and GNOME's) order puts it at the right.
  if (box.cancel_label)
    gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(*box.cancel_label).c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(box.ok_label.empty() ? "OK" : box.ok_label).c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new PendingRef(pending), free_ref,
                        GConnectFlags(0));
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), new PendingRef(pending), free_ref,
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  return G_SOURCE_REMOVE;
}

void free_pending(gpointer data) {
  // If the loop drops the request without showing it (the context is being torn down), the
  // caller must not wait forever.
  auto* pending = static_cast<PendingRef*>(data);
  if (!(*pending)->shown) (*pending)->answer(false);
  delete pending;
}

}  // namespace

bool show_message_box_blocking(const MessageBox& box, std::stop_token stop) {
  GMainContext* context = g_main_context_default();
  // Succeeds only for the loop's own thread or when no loop runs; either way nobody would answer.
  if (g_main_context_acquire(context)) {
    g_main_context_release(context);
    return false;
  }
  auto pending = std::make_shared<Pending>();
  pending->box = box;
  // A source of its own rather than g_main_context_invoke: should the loop end right after the
  // check above, invoke would run the dialog on this thread; a source only ever runs on the loop.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, show_on_loop, new PendingRef(pending), free_pending);
  g_source_attach(source, context);
  g_source_unref(source);
  std::unique_lock lock(pending->mutex);
  // Once the program ends nobody answers: the stop counts as the second button.
  if (!pending->answered_changed.wait(lock, stop, [&] { return pending->answered; })) return false;
  return pending->accepted;
}

}  // namespace qen::platform::gtk
