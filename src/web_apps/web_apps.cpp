#include "web_apps/web_apps.hpp"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/files.hpp"
#include "links/new_window.hpp"
#include "url/url.hpp"
#include "web_apps/app_install.hpp"
#include "web_apps/app_scheme.hpp"
#include "web_apps/app_store.hpp"
#include "web_apps/app_views.hpp"

namespace qen::web_apps {

using platform::ArgType;
using platform::CommandCall;
using platform::CommandResult;
using platform::GrantedTo;
using platform::Toolkit;

namespace {

constexpr std::string_view k_place = "web_app_place";
constexpr std::string_view k_not_installed = "not installed";

Status delete_app_folder(const platform::UserPlaces& places, const std::string& id) {
  QEN_TRY_ASSIGN(const std::filesystem::path root, web_apps_dir(places));
  const std::filesystem::path app = root / id;
  const std::filesystem::path going = root / forgotten_name(id);
  // Out of the store's sight in one step, then removed: a removal cut short by a crash must not
  // leave a listed app with half a generation. What is left under the hidden name goes at the
  // next start or the next forget of the app.
  QEN_TRY(files::remove_tree(going));
  std::error_code looked;
  const auto found = std::filesystem::symlink_status(app, looked);
  if (found.type() == std::filesystem::file_type::not_found) return {};
  if (looked) return files::os_error(looked.value());
  {
    // Windows renames no folder with a file open below it: the program's own reads wait.
    const std::lock_guard renaming(StoreGate::of_process());
    QEN_TRY(files::rename(app, going));
  }
  files::sync_parent(going);
  return files::remove_tree(going);
}

}  // namespace

void WebApps::attach(platform::Application& app) {
  app.register_scheme(std::string(k_app_scheme), app_scheme_handler(app.toolkit(), app.toolkit()));
  windows_ = &app.toolkit();
}

platform::CommandDeclarations WebApps::commands() {
  return {
      {.name = "web_apps_kept",
       .granted_to = GrantedTo::server_pages,
       .run = platform::LoopCommand(
           [](Toolkit& t, const CommandCall&) { return CommandResult(web_apps_kept(t)); })},
      {.name = "web_app_files",
       .args = {{.key = "id", .type = ArgType::string}},
       .granted_to = GrantedTo::server_pages,
       .run = platform::LoopCommand([](Toolkit& t, const CommandCall& c) {
         return CommandResult(web_app_files(t, platform::string_arg(c, "id")));
       })},
      {.name = "install_web_app",
       .args = {{.key = "id", .type = ArgType::string}, {.key = "url", .type = ArgType::string}},
       .granted_to = GrantedTo::server_pages,
       .run = platform::ReplyingTaskCommand([this](const platform::TaskServices& services,
                                                   const CommandCall& c, platform::Reply reply) {
         install(services, platform::string_arg(c, "id"), platform::string_arg(c, "url"), std::move(reply));
       })},
      {.name = std::string(k_place),
       .args = {{.key = "id", .type = ArgType::string},
                {.key = "url", .type = ArgType::string},
                {.key = "bounds", .type = ArgType::optional_bounds}},
       .granted_to = GrantedTo::server_pages,
       .run = platform::ReplyingLoopCommand([this](Toolkit& t, const CommandCall& c, platform::Reply reply) {
         place(t, c, std::move(reply));
       })},
      {.name = "web_app_close",
       .args = {{.key = "id", .type = ArgType::string}},
       .granted_to = GrantedTo::server_pages,
       .run = platform::LoopCommand([this](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(close(t, platform::string_arg(c, "id")));
       })},
      {.name = "forget_web_app",
       .args = {{.key = "id", .type = ArgType::string}},
       .granted_to = GrantedTo::server_pages,
       .run = platform::ReplyingTaskCommand(
           [this](const platform::TaskServices& services, const CommandCall& c, platform::Reply reply) {
             forget(services, platform::string_arg(c, "id"), std::move(reply));
           })},
  };
}

bool WebApps::remember_placed(const std::string& id, const std::string& url) {
  std::lock_guard lock(placed_mutex_);
  // An existing entry is left untouched by try_emplace, so one lookup serves both cases. Placing
  // A, then A again, then B returns true, false, true: a first placement counts as a change.
  auto [it, added] = placed_.try_emplace(id, url);
  if (added) return true;
  if (it->second == url) return false;
  it->second = url;
  return true;
}

void WebApps::forget_placed(const std::string& id) {
  std::lock_guard lock(placed_mutex_);
  placed_.erase(id);
}

std::optional<std::string> WebApps::placed_address(const std::string& id) const {
  std::lock_guard lock(placed_mutex_);
  auto it = placed_.find(id);
  if (it == placed_.end()) return std::nullopt;
  return it->second;
}

bool WebApps::after_made(const std::string& label, std::function<void()> step) {
  auto waiting = being_made_.find(label);
  if (waiting == being_made_.end()) return false;
  waiting->second.push_back(std::move(step));
  return true;
}

void WebApps::made(const std::string& label) {
  auto waiting = being_made_.extract(label);
  if (!waiting) return;
  for (auto& step : waiting.mapped()) step();
}

void WebApps::place(Toolkit& toolkit, const CommandCall& call, platform::Reply reply) {
  const std::string id = platform::string_arg(call, "id");
  const std::string label = app_view_label(id);
  // The app's view is still coming up: this call follows once it is there (or is not), in order.
  if (after_made(label, [this, &toolkit, call, reply] { place(toolkit, call, reply); })) return;
  const std::string url = platform::string_arg(call, "url");
  auto bounds = bounds_argument(*call.arguments, k_place, "bounds");
  if (!bounds) return reply.send(bounds.error());
  if (!is_app_id(id)) return reply.error("invalid id", ErrorKind::invalid_id);
  auto address = url::Url::parse(url);
  if (!address) return reply.error("invalid url", ErrorKind::invalid_url);
  if (!is_app_address(id, *address)) return reply.error("not this app's address", ErrorKind::unsupported_url);

  const bool exists = toolkit.has_view(label);
  if (!*bounds) {
    if (exists) return reply.send(platform::null_or_error(toolkit.hide_view(label)));
    return reply.ok();
  }
  std::filesystem::path root;
  if (!exists) {
    auto dir = web_apps_dir(toolkit);
    if (!dir) return reply.send(dir.error());
    root = std::move(*dir);
    // A view of an app that is not there would show a white "not found" and make the app's folder
    // (the engine writes its profile into data/) for nothing. Checked before the address is
    // remembered, so a refused call leaves no trace.
    if (!is_installed(root, id)) return reply.error(std::string(k_not_installed), ErrorKind::not_found);
  }
  const bool differs = remember_placed(id, url);
  const platform::Bounds place = at_least_one_pixel(**bounds);
  auto show = [&toolkit, label, place]() -> Status {
    QEN_TRY(toolkit.set_view_bounds(label, place));
    return toolkit.show_view(label);
  };
  if (exists) {
    if (differs) {
      if (auto navigated = toolkit.navigate(label, address->href()); !navigated)
        return reply.send(navigated.error());
    }
    return reply.send(platform::null_or_error(show()));
  }
  platform::ViewOptions view;
  view.label = label;
  view.url = address->href();
  view.bounds = place;
  // The page measures the app's place in its CSS pixels; at a page zoom or text scale other
  // than 1 they are not the window's.
  view.bounds_in = call.view_label;
  view.profile_dir = root / id / k_data_dir;
  view.navigation_policy = app_view_navigation_policy(toolkit);
  view.top_pages = app_view_top_pages([this, id] { return placed_address(id); });
  view.link_clicks = app_view_link_clicks(toolkit, [this, id] { return placed_address(id); });
  view.new_window = links::new_window_policy(toolkit);
  if (view_downloads_) view_downloads_(view);
  being_made_[label];
  toolkit.create_view(call.window_label, view, [this, label, show, reply](Status created) {
    reply.send(platform::null_or_error(created ? show() : created));
    made(label);
  });
}

Status WebApps::close(platform::Windows& windows, const std::string& id) {
  const std::string label = app_view_label(id);
  // The view being made is closed once it is there; the placed address is forgotten now, as its
  // policies must not let it go anywhere meanwhile.
  if (after_made(label, [this, &windows, id] { (void)close(windows, id); })) {
    forget_placed(id);
    return {};
  }
  forget_placed(id);
  if (!windows.has_view(label)) return {};
  return windows.close_view(label);
}

void WebApps::forget(const platform::TaskServices& services, const std::string& id, platform::Reply reply) {
  if (!is_app_id(id)) {
    reply.error("invalid id", ErrorKind::invalid_id);
    return;
  }
  locks_.run(services.tasks, id, [this, services, id, reply](AppLocks::Done done) {
    forget_placed(id);
    auto delete_folder = [services, id, reply, done] {
      reply.send(platform::null_or_error(delete_app_folder(services.places, id)));
      done();
    };
    auto root = web_apps_dir(services.places);
    if (!windows_ || !root) {
      delete_folder();
      return;
    }
    // The engine writes into a view's profile folder for a while after the view has gone (its
    // network process flushes storage as it ends): the folder is deleted once it has let go.
    services.tasks.run_on_loop([this, services, id, profile = *root / id / k_data_dir, delete_folder] {
      const std::string label = app_view_label(id);
      auto close_and_release = [this, services, label, profile, delete_folder] {
        if (windows_->has_view(label)) (void)windows_->close_view(label);
        windows_->release_profile(profile,
                                  [services, delete_folder] { services.tasks.spawn(delete_folder); });
      };
      // A view still coming up has the folder open once it is there.
      if (!after_made(label, close_and_release)) close_and_release();
    });
  });
}

void WebApps::clear_leftovers(const platform::TaskServices& services) {
  services.tasks.spawn([this, services] {
    auto root = web_apps_dir(services.places);
    if (!root) return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(*root, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = files::path_to_utf8(it->path().filename());
      std::error_code type_error;
      if (it->symlink_status(type_error).type() != std::filesystem::file_type::directory || type_error)
        continue;
      const bool forgotten =
          name.starts_with(k_forgotten_prefix) && is_app_id(name.substr(k_forgotten_prefix.size()));
      if (!forgotten && !is_app_id(name)) continue;
      const std::string id = forgotten ? name.substr(k_forgotten_prefix.size()) : name;
      const std::filesystem::path folder = it->path();
      // A forget of the same app removes the same hidden folder first: the two take turns.
      locks_.run(services.tasks, id, [folder, forgotten](AppLocks::Done done) {
        if (forgotten) {
          (void)files::remove_tree(folder);
        } else {
          tidy_app_folder(folder);
        }
        done();
      });
    }
  });
}

void WebApps::install(const platform::TaskServices& services, const std::string& id, const std::string& url,
                      platform::Reply reply) {
  // Only a valid id names a folder, and so needs its turn; the others fail at once inside.
  if (!is_app_id(id)) {
    reply.send(install_web_app(services.http, services.places, id, url, services.stop));
    return;
  }
  // Everything is captured by value, since the turn may come after this function has returned. The
  // reply goes out before done, so the caller's answer is sent before the next job for this id is
  // let in.
  locks_.run(services.tasks, id, [services, id, url, reply](AppLocks::Done done) {
    reply.send(install_web_app(services.http, services.places, id, url, services.stop));
    done();
  });
}

}  // namespace qen::web_apps
