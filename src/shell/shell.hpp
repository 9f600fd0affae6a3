#pragma once
// The composition root: builds one service object per area, collects the areas' command
// declarations into the dispatcher and the permission sets, and wires start-up. No area depends
// on it.

#include <filesystem>
#include <optional>
#include <stop_token>

#include "documents/documents.hpp"
#include "links/links.hpp"
#include "platform/toolkit.hpp"
#include "server/server_access.hpp"
#include "shell/dispatcher.hpp"
#include "sign_in/sign_in.hpp"
#include "updates/updates.hpp"
#include "web_apps/web_apps.hpp"

namespace qen::shell {

class Shell {
 public:
  Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Assembles the application (services, private schemes, the command dispatcher, the start-up
  // step, the built-in configuration) and runs its event loop; returns the process's exit status.
  // When the loop has ended (the main window closed) it stops the program's token and waits for
  // the tasks; the listener and the other threads of the areas end with the services.
  int run(platform::Application& app);

  // The program's one stop token: every task, listener, thread and HTTP session ends on it.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // The toolkit's command hook for `app`: every permitted call goes to the dispatcher.
  platform::CommandHandler command_handler(platform::Application& app) const;

  // The start-up step, run once on the event-loop thread when the loop is ready; `done` runs once
  // the main window and its view are up, or with the error that stops the start.
  void setup(platform::Toolkit& toolkit, platform::SetupDone done);

  // What a writer killed mid-way left behind: an app generation between two renames is mended at
  // once; next/ and old/ folders, forgets cut short, temporary files, update packages beside
  // `executable` and documents' .partial files are cleared by a task. Part of setup.
  void recover_from_a_crash(platform::Toolkit& toolkit, std::optional<std::filesystem::path> executable);

  const Dispatcher& dispatcher() const { return dispatcher_; }
  server::ServerAccess& server_access() { return server_access_; }
  platform::AppConfig config() const;

 private:
  // Every area's commands, in the order the server set lists their permissions: the areas whose
  // commands come before the permissions to listen for events, then the others.
  platform::CommandDeclarations commands_before_events();
  platform::CommandDeclarations commands_after_events();

  // First: the services hold its token.
  std::stop_source stop_;

  // One service object per area; each owns its area's state.
  server::ServerAccess server_access_;
  documents::Documents documents_;
  web_apps::WebApps web_apps_;
  links::Links links_;
  sign_in::SignIn sign_in_;
  updates::Updates updates_;

  Dispatcher dispatcher_;  // after the services, whose commands it holds
};

// The single-instance hand-over: brings the main window to the front.
void focus_main_window(platform::Windows& windows);

}  // namespace qen::shell
