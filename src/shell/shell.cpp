#include "shell/shell.hpp"

#include <optional>

#include "base/files.hpp"
#include "base/identity.hpp"
#include "base/report.hpp"
#include "documents/document_store.hpp"
#include "links/main_view.hpp"
#include "links/new_window.hpp"
#include "platform/languages.hpp"
#include "server/server_commands.hpp"
#include "server/server_setting.hpp"
#include "server/server_switching.hpp"
#include "shell/config.hpp"
#include "updates/install.hpp"
#include "updates/update_check.hpp"
#include "url/url.hpp"
#include "web_apps/app_install.hpp"

namespace qen::shell {

namespace {

constexpr platform::Size k_main_inner_size{1280, 840};
constexpr platform::Size k_main_min_inner_size{400, 560};

void append(platform::CommandDeclarations& all, platform::CommandDeclarations more) {
  for (auto& command : more) all.push_back(std::move(command));
}

// The web apps' private scheme, registered on every web context the toolkit makes.
void register_app_scheme(platform::Application& app, web_apps::WebApps& web_apps) { web_apps.attach(app); }

// The document store's tidying (what killed hand-overs left, then old copies): when the store's
// path resolves, a task that start-up does not wait for.
void start_document_pruning(documents::Documents& documents, platform::Toolkit& toolkit) {
  if (auto store = documents::document_store(toolkit)) {
    documents.start_pruning(toolkit, std::move(*store), toolkit.stop_token());
  }
}

// A data folder that takes no files keeps nothing the user does there (the server chosen on the
// setup page, an installed app, the zoom): the user is told at start, with the folder's path and
// the system's reason, rather than meeting it later as a Connect that seems to fail.
void report_unwritable_data_folder(platform::Toolkit& toolkit) {
  auto dir = toolkit.data_dir();
  if (!dir) return;
  auto writable = files::check_writable_directory(*dir);
  if (writable) return;
  const std::string path = files::path_to_utf8(*dir);
  report_problem("cannot write the data folder " + path + ": " + writable.error_text());
  platform::MessageBox box;
  box.title = std::string(identity::product_name);
  box.kind = platform::MessageKind::warning;
  box.ok_label = "OK";
  box.text =
      platform::prefers_german(toolkit.preferred_languages())
          ? "QEN kann in seinem Datenordner " + path +
                " nichts speichern. Der gewählte Server, installierte Web-Apps und der Zoom bleiben "
                "nicht erhalten.\n\nGrund: " +
                writable.error_text()
          : "QEN cannot save anything in its data folder " + path +
                ". The server you choose, installed web apps and the zoom will not be kept.\n\nReason: " +
                writable.error_text();
  platform::Dialogs& dialogs = toolkit;
  // The box waits for the user: a long wait, which holds no worker of the pool.
  (void)toolkit.spawn_in(platform::TaskGroup::long_waits,
                         [&dialogs, box = std::move(box)] { (void)dialogs.show_message_box(box); });
}

// Where the main view and the app views save downloads: in the user's Downloads folder, or in
// the folder the engine proposes when there is none (the home folder), always under a name of
// its own.
platform::DownloadHandler download_placement(const std::optional<std::filesystem::path>& downloads) {
  return [downloads](const platform::DownloadRequest& request) -> Result<std::filesystem::path> {
    return documents::place_download(downloads.value_or(request.proposed_folder), request.suggested_name,
                                     request.url, request.side_suffixes);
  };
}

}  // namespace

Shell::Shell() : sign_in_(stop_.get_token()), updates_(std::string(identity::updater_public_key())) {
  auto before = commands_before_events();
  auto after = commands_after_events();
  server_access_.set_permissions(server_permissions(before, after));
  append(before, std::move(after));
  dispatcher_ = Dispatcher(std::move(before));
}

platform::CommandDeclarations Shell::commands_before_events() {
  platform::CommandDeclarations commands;
  append(commands, documents_.commands());
  append(commands, links_.commands());
  append(commands, sign_in_.commands());
  return commands;
}

platform::CommandDeclarations Shell::commands_after_events() {
  platform::CommandDeclarations commands;
  append(commands, server::server_commands(server_access_));
  append(commands, web_apps_.commands());
  return commands;
}

platform::AppConfig Shell::config() const { return builtin_config(dispatcher_.commands()); }

platform::CommandHandler Shell::command_handler(platform::Application& app) const {
  return [this, &app](platform::CommandCall call, platform::Reply reply) {
    return dispatcher_.dispatch(app.toolkit(), std::move(call), std::move(reply));
  };
}

int Shell::run(platform::Application& app) {
  app.on_hand_over([](platform::Toolkit& toolkit, const std::vector<std::string>&, const std::string&) {
    focus_main_window(toolkit);
  });
  register_app_scheme(app, web_apps_);
  app.set_command_handler(command_handler(app));
  app.set_setup(
      [this](platform::Toolkit& toolkit, platform::SetupDone done) { setup(toolkit, std::move(done)); });
  app.set_stop_token(stop_.get_token());
  if (auto built = app.build(config()); !built) {
    report_line("error while running QEN: " + built.error_text());
    return 1;
  }
  const int status = app.run();
  stop_.request_stop();
  app.end_tasks();
  return status;
}

void Shell::recover_from_a_crash(platform::Toolkit& toolkit,
                                 std::optional<std::filesystem::path> executable) {
  // Which generation of each app is whole is decided here, before any view can ask for one.
  web_apps::tidy_web_apps(toolkit);
  // The rest is only clearing: a task, which the window does not wait for. Temporary files are
  // only those of a writer whose process is gone; each app and document version is cleared in
  // its own turn, so a command started meanwhile keeps what it is writing.
  const platform::TaskServices services = toolkit.task_services();
  web_apps_.clear_leftovers(services);
  services.tasks.spawn([this, services, executable = std::move(executable)] {
    if (auto data_dir = services.places.data_dir()) {
      for (std::string_view file : {server::k_server_file, k_zoom_file, k_window_state_file}) {
        files::remove_files_of_dead_writers(*data_dir, files::temporary_prefix(std::string(file)));
      }
    }
    if (auto local_dir = services.places.local_data_dir()) {
      files::remove_files_of_dead_writers(*local_dir,
                                          files::temporary_prefix(std::string(updates::k_notice_file)));
    }
    if (executable) updates::remove_packages_of_dead_updaters(*executable);
    // The document store's leftovers are the pruning's first step: the two must not walk the
    // store at once.
  });
}

void Shell::setup(platform::Toolkit& toolkit, platform::SetupDone done) {
  std::optional<std::filesystem::path> executable;
  if (auto running = updates::running_executable()) executable = std::move(*running);
  recover_from_a_crash(toolkit, std::move(executable));
  start_document_pruning(documents_, toolkit);

  // The only time start-up reads the server setting.
  const std::string origin = server::current_server_origin(toolkit.data_dir());

  // Before any window exists, so the server's first page already has its permissions.
  server_access_.grant(toolkit.permissions(), origin);

  std::optional<std::filesystem::path> downloads;
  if (auto resolved = toolkit.downloads_dir()) downloads = std::move(*resolved);

  const std::string label(platform::k_main_label);
  platform::WindowOptions window;
  window.label = label;
  window.title = std::string(identity::product_name);
  window.inner_size = k_main_inner_size;
  window.min_inner_size = k_main_min_inner_size;
  if (auto made = toolkit.create_window(window); !made) return done(std::move(made));

  // The view fills the window's content area and follows its size, so it is given no size of its
  // own: whatever size the window has (restored geometry included) is the view's.
  auto start = url::Url::parse(origin + "/");
  if (!start) return done(fail("invalid", ErrorKind::invalid_url));
  platform::ViewOptions view;
  view.label = label;
  view.url = start->href();
  view.bounds = std::nullopt;
  view.new_window = links::new_window_policy(toolkit);
  // The web apps' views place their downloads the same way.
  const auto fill_downloads = [&toolkit, downloads](platform::ViewOptions& options) {
    options.download = download_placement(downloads);
    options.download_finished = [&toolkit](const std::filesystem::path& file) {
      toolkit.notify(documents::download_notification(file, toolkit.preferred_languages()));
    };
    options.download_failed = [&toolkit](const std::string& name, const std::string& reason) {
      toolkit.notify(documents::download_failure_notification(name, reason, toolkit.preferred_languages()));
    };
  };
  fill_downloads(view);
  web_apps_.set_view_downloads(fill_downloads);
  view.builtin_error_page = true;
  view.answer_timeout = identity::main_view_answer_timeout();
  // While the window connects to a server (at start, or from the setup or the error page), it says
  // so with the way to the setup page: the engine shows nothing of the server until it answers.
  view.setup_page = server::setup_page_address(toolkit);
  view.reader_keys = true;
  view.history_keys = true;
  const std::string builtin = toolkit.builtin_origin();
  view.link_clicks = links::main_view_link_clicks(
      toolkit, [this] { return server_access_.current_origin(); }, builtin);
  view.link_menu = links::main_view_link_menu(
      toolkit, [this] { return server_access_.current_origin(); }, builtin);
  view.own_address = [this](const std::string& address) {
    return links::is_server_address(address, server_access_.current_origin());
  };
  view.page_shown = [this, &toolkit, label, builtin](const std::string& shown) {
    (void)toolkit.set_window_title(
        label, links::window_title(identity::product_name, shown, server_access_.current_origin(), builtin));
  };
  // The user chose the server: its pages may notify without a prompt, no other origin may.
  view.notification_origin = [this] { return server_access_.current_origin(); };
  toolkit.create_view(label, view, [this, &toolkit, done = std::move(done)](Status created) {
    if (!created) return done(std::move(created));
    report_unwritable_data_folder(toolkit);
    // Last: a task that is started and not awaited.
    updates_.start_update_check(toolkit.task_services());
    done({});
  });
}

void focus_main_window(platform::Windows& windows) {
  const std::string label(platform::k_main_label);
  // A hand-over can arrive before setup has made the window.
  if (!windows.has_window(label)) return;
  (void)windows.unminimize_window(label);
  (void)windows.focus_window(label);
}

}  // namespace qen::shell
