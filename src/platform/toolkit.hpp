#pragma once
// The window toolkit as the areas see it. Everything here is called on the event-loop thread
// unless it says otherwise; the GTK implementation lives in platform/gtk, the unit tests' fake in
// tests/support.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/command.hpp"
#include "platform/permissions.hpp"
#include "platform/scheme.hpp"
#include "platform/types.hpp"

namespace qen::platform {

struct WindowOptions {
  std::string label;
  std::string title;
  Size inner_size;
  Size min_inner_size;
};

// Decides a view's navigations: true lets it go on, false cancels it.
using NavigationPolicy = std::function<bool(const std::string& url)>;
// Called with the address of every new-window request; the request itself is always refused.
using NewWindowHandler = std::function<void(const std::string& url)>;
// Chooses a download's destination from the engine's suggested file name; nullopt keeps the
// engine's own choice.
using DownloadHandler =
    std::function<std::optional<std::filesystem::path>(const std::string& suggested_name)>;

struct ViewOptions {
  std::string label;
  std::string url;
  // nullopt: fill the window's content area and follow its size; otherwise a fixed logical place
  // over the window (laid on the window's overlay).
  std::optional<Bounds> bounds;
  // nullopt: the engine's default profile; otherwise a folder of its own.
  std::optional<std::filesystem::path> profile_dir;
  NavigationPolicy navigation_policy;  // empty: every navigation allowed
  NewWindowHandler new_window;         // empty: new-window requests are just refused
  DownloadHandler download;            // empty: the engine's default
};

struct MessageBox {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::info;
  std::string ok_label;
  std::optional<std::string> cancel_label;  // a second button when set
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // Windows, by label.
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual Result<Size> window_inner_size(const std::string& label) const = 0;
  virtual Status unminimize_window(const std::string& label) = 0;
  virtual Status focus_window(const std::string& label) = 0;

  // Views, by label; a view lives in a window.
  virtual Status create_view(const std::string& window_label, const ViewOptions& options) = 0;
  virtual bool has_view(const std::string& label) const = 0;
  virtual Status navigate(const std::string& view_label, const std::string& url) = 0;
  virtual Result<std::string> view_url(const std::string& view_label) const = 0;
  virtual Status set_view_bounds(const std::string& view_label, const Bounds& bounds) = 0;
  virtual Status show_view(const std::string& view_label) = 0;
  virtual Status hide_view(const std::string& view_label) = 0;
  virtual Status close_view(const std::string& view_label) = 0;

  // The origin under which the built-in pages are served ("qen://localhost").
  virtual std::string builtin_origin() const = 0;

  // Sends an event to every page that listens for it. Any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;

  // The permission store that every call is checked against. Any thread.
  virtual PermissionStore& permissions() = 0;

  // Services.
  // Opens an address or a file:// URI with the system's default handler.
  virtual Status open_uri(const std::string& uri) = 0;
  // Shows a message box and blocks until the user answers: true for the first button. Call it
  // from a task or a thread of its own, never from the event-loop thread.
  virtual bool show_message_box(const MessageBox& box) = 0;

  // The path resolver.
  virtual Result<std::filesystem::path> data_dir() const = 0;        // roaming: server.json, webapps/
  virtual Result<std::filesystem::path> local_data_dir() const = 0;  // local: documents/
  virtual Result<std::filesystem::path> downloads_dir() const = 0;

  // The user's preferred UI languages as tags ("de-AT", "en-US"), most preferred first.
  virtual std::vector<std::string> preferred_languages() const = 0;

  // The task runtime. Any thread.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `task` on the runtime after `delay`, holding no thread while it waits.
  virtual void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs `fn` on the event-loop thread.
  virtual void run_on_loop(std::function<void()> fn) = 0;
};

// The services' settings and the built-in configuration, handed over when the application is built.
struct AppConfig {
  std::string application_id;                  // the single-instance identity
  std::string window_state_file;               // ".window-state.json" in data_dir()
  std::string builtin_pages_csp;               // Content-Security-Policy of the built-in pages
  std::vector<PermissionSet> permission_sets;  // the built-in ones
  std::string updater_public_key;
};

// Receives every permitted call; false means not handled here (the toolkit then answers with
// its not-found error). Runs on the event-loop thread.
using CommandHandler = std::function<bool(CommandCall call, Reply reply)>;
using SetupStep = std::function<Status(Toolkit&)>;
// The single-instance hand-over in the running instance: the later start's arguments and
// working directory.
using HandOver = std::function<void(Toolkit&, const std::vector<std::string>& args, const std::string& cwd)>;

class Application {
 public:
  virtual ~Application() = default;
  virtual void on_hand_over(HandOver handler) = 0;
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_setup(SetupStep setup) = 0;
  // Builds the toolkit and its services in order. In a later instance the single-instance guard
  // hands over here and ends the process with status 0.
  virtual Status build(const AppConfig& config) = 0;
  // Runs the event loop until the app ends; returns the exit status.
  virtual int run() = 0;
  virtual Toolkit& toolkit() = 0;
};

}  // namespace qen::platform
