#include "shell/run.hpp"

#include <iostream>
#include <optional>

#include "base/identity.hpp"
#include "server/server_access.hpp"
#include "server/server_setting.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/new_window.hpp"
#include "url/url.hpp"

namespace qen::shell {

namespace {

constexpr platform::Size k_main_inner_size{1280, 840};
constexpr platform::Size k_main_min_inner_size{400, 560};

// The private scheme of the web apps joins here with its handler.
void register_app_scheme(platform::Application& app) { (void)app; }

// The pruning of old document copies joins here: it resolves the store's path and, when it can,
// starts its own thread without waiting for it.
void start_document_pruning(platform::Toolkit& toolkit) { (void)toolkit; }

// The main view's download placement joins here; `downloads` is the user's Downloads folder, or
// none when it could not be resolved (then the engine keeps its own choice).
platform::DownloadHandler main_view_downloads(const std::optional<std::filesystem::path>& downloads) {
  (void)downloads;
  return {};
}

// The update check joins here, as a task that is started and not awaited.
void start_update_check(platform::Toolkit& toolkit) { (void)toolkit; }

}  // namespace

int run(platform::Application& app) {
  app.on_hand_over([](platform::Toolkit& toolkit, const std::vector<std::string>&, const std::string&) {
    focus_main_window(toolkit);
  });
  register_app_scheme(app);
  app.set_command_handler(command_handler(app));
  app.set_setup(setup);
  if (auto built = app.build(builtin_config()); !built) {
    std::cerr << "error while running QEN: " << built.error_text() << std::endl;
    return 1;
  }
  return app.run();
}

Status setup(platform::Toolkit& toolkit) {
  start_document_pruning(toolkit);

  // The only time start-up reads the server setting.
  const std::string origin = server::current_server_origin(toolkit.data_dir());

  // Before any window exists, so the server's first page already has its permissions.
  server::grant_server_access(toolkit, origin);

  std::optional<std::filesystem::path> downloads;
  if (auto resolved = toolkit.downloads_dir()) downloads = std::move(*resolved);

  const std::string label(k_main_label);
  platform::WindowOptions window;
  window.label = label;
  window.title = std::string(identity::product_name);
  window.inner_size = k_main_inner_size;
  window.min_inner_size = k_main_min_inner_size;
  if (auto created = toolkit.create_window(window); !created) return created;

  // The view fills the window's content area and follows its size, so it is given no size of its
  // own: whatever size the window has (restored geometry included) is the view's.
  auto start = url::Url::parse(origin + "/");
  if (!start) return fail("invalid");
  platform::ViewOptions view;
  view.label = label;
  view.url = start->href();
  view.bounds = std::nullopt;
  view.new_window = new_window_policy(toolkit);
  view.download = main_view_downloads(downloads);
  if (auto created = toolkit.create_view(label, view); !created) return created;

  start_update_check(toolkit);
  return {};
}

void focus_main_window(platform::Toolkit& toolkit) {
  const std::string label(k_main_label);
  // A hand-over can arrive before setup has made the window.
  if (!toolkit.has_window(label)) return;
  (void)toolkit.unminimize_window(label);
  (void)toolkit.focus_window(label);
}

}  // namespace qen::shell
