#pragma once
// The engine's sandbox for its web processes: WebKitGTK runs each in bubblewrap, with its own view
// of the file system that holds the system's libraries, fonts and display sockets and none of the
// user's files.

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "platform_gtk/gobject.hpp"

namespace qen::platform::gtk {

class WebSandbox {
 public:
  // Starts the check whether the sandbox can start here (a run of bubblewrap as the engine runs
  // it), without waiting for it.
  void start_check();
  // Turns the sandbox on for a new context, before its first web process, when the check passed
  // (waiting for the check's end the first time). Where it cannot start, the context runs its web
  // processes without it, and the error output says so once.
  void apply(WebKitWebContext* context);

 private:
  bool usable();
  void cannot_start(const std::string& why);

  GPtr<GSubprocess> check_;
  std::optional<bool> usable_;
};

}  // namespace qen::platform::gtk
