/*
 * Runs tasks on threads of their own, launches links through GIO and reads folders and languages
 * from GLib. The window state store and the message box do nothing: geometry is neither restored
 * nor saved, and no dialog appears. No state is shared between these pieces, so they can be called
 * in any order.
 */
#pragma once
// Minimal stand-ins for the services that are written on their own branch (task runtime, window
// geometry store, link opener, dialog service, path resolver, language tags). They keep the
// toolkit usable until those land; each is replaced by the real service, not extended.

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "platform/gtk/gobject.hpp"
#include "platform/toolkit.hpp"

namespace qen::platform::gtk::pending {

class TaskRuntime {
 public:
  // The thread is detached and nothing waits for it, so a task can outlive this object and must
  // own whatever it captures.
  void spawn(std::function<void()> task) { std::thread(std::move(task)).detach(); }
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
    // Each delayed task holds a whole thread asleep until its delay has passed, and nothing can
    // call it off.
    std::thread([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      task();
    }).detach();
  }
};

class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {}
  void restore(const std::string&, GtkWindow*) {}
  void track(const std::string&, GtkWindow*) {}
  void save_now() {}

 private:
  std::filesystem::path file_;
};

inline Status open_with_default_handler(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    ErrorPtr error(raw);
    return fail(error ? error->message : "cannot open");
  }
  return {};
}

inline bool show_message_box_blocking(const MessageBox&) { return false; }

inline Result<std::filesystem::path> app_data_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / "app.tavu.qen.desktop";
}
inline Result<std::filesystem::path> app_local_data_dir() { return app_data_dir(); }
inline Result<std::filesystem::path> user_downloads_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib returns null when the user has no such folder configured.
  if (!dir) return fail("no downloads folder");
  return std::filesystem::path(dir);
}

// Makes tags in GLib's order of preference: "de_DE.UTF-8", "de_DE", "de", "C" become "de-DE",
// "de", "en-US".
inline std::vector<std::string> user_language_tags() {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string tag(*name);
    if (tag == "C" || tag == "POSIX") tag = "en-US";
    if (auto cut = tag.find_first_of(".@"); cut != std::string::npos) tag.resize(cut);
    for (auto& c : tag)
      if (c == '_') c = '-';
    if (tag.empty()) continue;
    // Cutting off the encoding makes equal tags of different names; the first one keeps its place.
    bool seen = false;
    for (const auto& t : tags) seen = seen || t == tag;
    if (!seen) tags.push_back(tag);
  }
  return tags;
}

}  // namespace qen::platform::gtk::pending
