#pragma once
// The window toolkit as the areas see it: small interfaces by concern (windows.hpp, services.hpp)
// joined into one Toolkit for the event-loop thread, and TaskServices, the part a task may use.
// The GTK implementation lives in platform_gtk, the unit tests' fake in tests/support.

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/command.hpp"
#include "platform/http_client.hpp"
#include "platform/labels.hpp"
#include "platform/permissions.hpp"
#include "platform/scheme.hpp"
#include "platform/services.hpp"
#include "platform/types.hpp"
#include "platform/windows.hpp"

namespace qen::platform {

class Toolkit;

// What a task, or any thread but the event loop's, may use. Windows and views are reached only
// through run_on_loop.
struct TaskServices {
  Events& events;
  Tasks& tasks;
  UserPlaces& places;
  Dialogs& dialogs;
  LinkOpener& links;
  PermissionStore& permissions;
  HttpClient& http;
  // Stopped when the program ends: a task that waits or transfers ends early on it (HTTP sessions
  // through HttpClient::open_session_for).
  std::stop_token stop;
};

class Toolkit : public Windows,
                public Events,
                public Tasks,
                public UserPlaces,
                public Dialogs,
                public LinkOpener,
                public Notifier {
 public:
  // The origin under which the built-in pages are served ("qen://localhost"). Any thread.
  virtual std::string builtin_origin() const = 0;
  // The permission store that every call is checked against. Any thread.
  virtual PermissionStore& permissions() = 0;
  // The HTTP client. Any thread; its requests block, so they belong in tasks.
  virtual HttpClient& http() = 0;
  // The program's one stop token, stopped when the main window has closed. Any thread.
  virtual std::stop_token stop_token() const = 0;

  TaskServices task_services() {
    return TaskServices{*this, *this, *this, *this, *this, permissions(), http(), stop_token()};
  }
};

// The services' settings and the built-in configuration, handed over when the application is built.
struct AppConfig {
  std::string application_id;  // the single-instance identity
  std::string product_name;    // "QEN", and its version, for --version and --help
  std::string version;
  std::string window_state_file;               // ".window-state.json" in data_dir()
  std::string zoom_file;                       // the reader's zoom, in data_dir(); empty: not kept
  std::string builtin_pages_csp;               // Content-Security-Policy of the built-in pages
  std::vector<PermissionSet> permission_sets;  // the built-in ones
  std::string http_ca_file;  // a certificate authority trusted besides the system's (test builds)
};

// Receives every permitted call; false means not handled here (the toolkit then answers with
// its not-found error). Runs on the event-loop thread.
using CommandHandler = std::function<bool(CommandCall call, Reply reply)>;
// The start-up step, run once the loop runs: it calls `done` once, on the event-loop thread, when
// the program's first window and view are up or with the error that ends the program.
using SetupDone = std::function<void(Status)>;
using SetupStep = std::function<void(Toolkit&, SetupDone done)>;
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
  // The token that tasks, message boxes and the toolkit's own waits end on. Before build().
  virtual void set_stop_token(std::stop_token stop) = 0;
  // Builds the toolkit and its services in order. In a later instance the single-instance guard
  // hands over here and ends the process with status 0; --help and --version are answered here,
  // before anything else, and end it too.
  virtual Status build(const AppConfig& config) = 0;
  // Runs the event loop until the app ends; returns the exit status.
  virtual int run() = 0;
  // After run(), once the stop token is stopped: waits for the task runtime's threads to end
  // (running tasks finish, waiting ones and timers are dropped). From the thread that ran the loop.
  virtual void end_tasks() = 0;
  virtual Toolkit& toolkit() = 0;
};

}  // namespace qen::platform
