#pragma once
// The web-app area's service object and its commands.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_declaration.hpp"
#include "web_apps/app_locks.hpp"

namespace qen::web_apps {

// The area's state lives here, owned by the composition root.
class WebApps {
 public:
  WebApps() = default;
  WebApps(const WebApps&) = delete;
  WebApps& operator=(const WebApps&) = delete;

  // Registers the app scheme with `app`, and keeps its toolkit's windows for the steps that tasks
  // hand back to the event loop. Before the application is built.
  void attach(platform::Application& app);
  // The same for a toolkit alone (no scheme).
  void attach(platform::Windows& windows) { windows_ = &windows; }

  platform::CommandDeclarations commands();

  // The commands' behaviour. place and close on the event-loop thread; forget from a task.
  // place answers once the app's view is up, when it makes one.
  void place(platform::Toolkit& toolkit, const platform::CommandCall& call, platform::Reply reply);
  Status close(platform::Windows& windows, const std::string& id);
  void forget(const platform::TaskServices& services, const std::string& id, platform::Reply reply);
  void install(const platform::TaskServices& services, const std::string& id, const std::string& url,
               platform::Reply reply);

  // What killed installations and forgets left in the store, cleared in a task: each app's next/
  // and old/ (in the app's turn, so an installation started meanwhile keeps its own) and the
  // folders of forgets cut short. After tidy_web_apps, which decides which generation is whole.
  void clear_leftovers(const platform::TaskServices& services);

  // The address last placed for an app, if any.
  std::optional<std::string> placed_address(const std::string& id) const;

  // What the app views do with downloads, filled into each view's options as it is made (the
  // engine's own choice of destination would replace a file of the name). Before any view.
  void set_view_downloads(std::function<void(platform::ViewOptions&)> fill) {
    view_downloads_ = std::move(fill);
  }

 private:
  // Stores `url` as the app's placed address; true when it differs from the one before.
  bool remember_placed(const std::string& id, const std::string& url);
  void forget_placed(const std::string& id);
  // While an app's view is being made, the steps that reach it wait for its creation, in the order
  // they came: true when `step` was queued so; false when no view of `label` is being made.
  bool after_made(const std::string& label, std::function<void()> step);
  void made(const std::string& label);

  platform::Windows* windows_ = nullptr;
  std::function<void(platform::ViewOptions&)> view_downloads_;

  mutable std::mutex placed_mutex_;  // never held across a toolkit or file call
  std::map<std::string, std::string> placed_;

  // By view label; the event-loop thread's alone.
  std::map<std::string, std::vector<std::function<void()>>> being_made_;

  AppLocks locks_;
};

}  // namespace qen::web_apps
