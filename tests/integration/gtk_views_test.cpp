// Views with a real engine: views laid over the main view with their own profile, schemes and hooks,
// and the navigation policy.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_fixture.hpp"

namespace qen::platform {
namespace {

using namespace gtk_test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Views laid over the main view: their own profile with the private schemes registered on it,
// a place that follows set_view_bounds, the engine's language from the user's, and the hooks of
// the main view (navigation policy, new windows, downloads).
TEST(GtkViews, LayOverTheMainViewWithTheirOwnProfileAndHooks) {
  setenv("LANGUAGE", "de_AT:en_US", 1);
  PageServer server;
  server.page("/", R"(<!doctype html><script>
    addEventListener('load', async () => {
      await qen.invoke('report', {kind: 'ready'});
      window.open('https://example.org/elsewhere', '_blank');
      const link = document.createElement('a');
      link.href = 'https://example.org/link';
      link.target = '_blank';
      document.body.append(link);
      link.click();
      location.href = '/blocked';
    });
  </script>)");
  server.file("/file.bin", "downloaded bytes", "attachment; filename=\"file.bin\"");
  const std::string app_page = R"(<!doctype html><script>
    const report = (values) =>
        fetch(')" + server.origin() +
                               R"(/report?' + new URLSearchParams(values), {mode: 'no-cors'});
    addEventListener('load', async () => {
      const silent = (await fetch('dezara://app/silent')).status;
      report({silent, w: innerWidth, h: innerHeight, lang: navigator.language});
    });
    addEventListener('resize', () => report({w: innerWidth, h: innerHeight}));
    document.addEventListener('visibilitychange', () => report({shown: document.visibilityState}));
  </script>)";
  struct Seen {
    std::vector<std::string> new_windows, navigations, downloads, download_urls, scheme_views;
  } seen;
  Calls calls;
  fs::path downloads = scratch_dir() / "downloads";
  fs::create_directories(downloads);
  auto prepare = [&](Application& app, ViewOptions& view) {
    app.register_scheme("dezara", [&seen, app_page](SchemeRequest request, SchemeResponder respond) {
      seen.scheme_views.push_back(request.view_label);
      // Answered from a thread of its own, or, for "silent", dropped there unanswered.
      std::thread([request, respond, app_page]() mutable {
        if (request.url.find("/silent") != std::string::npos) return;
        respond(SchemeResponse{200, "text/html", {}, app_page});
      }).detach();
    });
    view.new_window = [&seen](const std::string& url) { seen.new_windows.push_back(url); };
    view.navigation_policy = [&seen](const std::string& url, bool) {
      seen.navigations.push_back(url);
      return url.find("/blocked") == std::string::npos;
    };
    view.download = [&seen, downloads](const DownloadRequest& request) -> Result<fs::path> {
      seen.downloads.push_back(request.suggested_name);
      seen.download_urls.push_back(request.url);
      // The handler's own empty file, the one file the engine may write over.
      const fs::path taken = downloads / ("saved-" + request.suggested_name);
      std::ofstream{taken};
      return taken;
    };
  };
  std::vector<PermissionSet> sets = {grant("client-0", {server.origin() + "/*"}, {"allow-report"})};
  run_scenario(
      server.origin() + "/", sets, calls,
      [&](Toolkit& toolkit) {
        wait_until([&] { return seen.navigations.size() >= 2; });
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(toolkit.view_url("main").value_or(""), server.origin() + "/");

        ViewOptions app_view;
        app_view.label = "webapp-x";
        app_view.url = "dezara://app/index.html";
        app_view.bounds = Bounds{10, 20, 300, 200};
        app_view.profile_dir = scratch_dir() / "profiles" / "x";
        ASSERT_TRUE(create_view_now(toolkit, "main", app_view));
        EXPECT_FALSE(create_view_now(toolkit, "main", app_view)) << "a second view of the same label";
        wait_until([&] { return server.reports().size() >= 1; });
        ASSERT_TRUE(toolkit.set_view_bounds("webapp-x", Bounds{0, 0, 320, 240}));
        wait_until([&] {
          const auto& last = server.reports().back();
          return last.count("w") && last.at("w") == "320" && last.at("h") == "240";
        });
        auto last_shown = [&](const char* state) {
          const auto& last = server.reports().back();
          return last.count("shown") && last.at("shown") == state;
        };
        ASSERT_TRUE(toolkit.hide_view("webapp-x"));
        wait_until([&] { return last_shown("hidden"); });
        ASSERT_TRUE(toolkit.show_view("webapp-x"));
        wait_until([&] { return last_shown("visible"); });
        // The profile is let go of once its view has gone, not while the view still shows it.
        bool released = false;
        toolkit.release_profile(*app_view.profile_dir, [&] { released = true; });
        EXPECT_FALSE(released) << "released while its view was open";
        ASSERT_TRUE(toolkit.close_view("webapp-x"));
        EXPECT_FALSE(toolkit.has_view("webapp-x"));
        wait_until([&] { return released; });
        bool unknown_released = false;
        toolkit.release_profile(scratch_dir() / "profiles" / "never-used", [&] { unknown_released = true; });
        EXPECT_TRUE(unknown_released) << "a profile no view used was not released at once";

        ASSERT_TRUE(toolkit.navigate("main", server.origin() + "/file.bin"));
        wait_until([&] {
          gchar* text = nullptr;
          bool done = g_file_get_contents((downloads / "saved-file.bin").c_str(), &text, nullptr, nullptr) &&
                      std::string(text) == "downloaded bytes";
          g_free(text);
          return done;
        });
      },
      prepare);
  unsetenv("LANGUAGE");

  // Both requests came from the page's script, not from the user: nothing is handed on.
  EXPECT_EQ(seen.new_windows, std::vector<std::string>{});
  std::map<std::string, std::string> first;
  for (const auto& r : server.reports()) {
    if (r.count("silent")) first = r;
  }
  ASSERT_TRUE(first.count("silent"));
  EXPECT_EQ(first.at("silent"), "500");
  EXPECT_EQ(first.at("w"), "300");
  EXPECT_EQ(first.at("h"), "200");
  EXPECT_EQ(first.at("lang"), "de-AT");
  ASSERT_FALSE(seen.scheme_views.empty());
  EXPECT_EQ(seen.scheme_views.front(), "webapp-x");
  EXPECT_EQ(seen.downloads, std::vector<std::string>{"file.bin"});
  EXPECT_EQ(seen.download_urls, std::vector<std::string>{server.origin() + "/file.bin"})
      << "the download's address";
}

// The top frame shows only the pages the view's policy allows, judged on the answer: a page's own
// navigation elsewhere is dropped, the document shown stays as it was, and a frame of another site
// loads in it without being asked about.
TEST(GtkViews, TheTopPagePolicyKeepsTheViewWhereItWas) {
  PageServer server, other;
  other.page("/frame", "<!doctype html><p>frame</p>");
  other.counted("/away");
  server.page("/", "<!doctype html><iframe src=\"" + other.origin() + "/frame\"></iframe>");
  std::vector<std::string> asked;
  Calls calls;
  std::string kept, shown_after;
  run_scenario(
      server.origin() + "/", {}, calls,
      [&](Toolkit& toolkit) {
        WebKitWebView* view = main_web_view();
        ASSERT_TRUE(view && wait_loaded(view, server.origin() + "/"));
        auto marked = run_in_page(view, "window.marker = 'kept'; setTimeout(() => { location.href = '" +
                                            other.origin() + "/away'; }, 0); return 'ok';");
        ASSERT_TRUE(marked) << marked.error_text();
        // The answer is judged after the request reached the server: wait for the judgement itself.
        wait_until([&] { return other.hits() == 1 && asked.size() >= 2; });
        wait_until([&] { return !webkit_web_view_is_loading(view); });
        auto still = run_in_page(view, "return String(window.marker);");
        kept = still ? *still : still.error_text();
        shown_after = toolkit.view_url("main").value_or("");
      },
      [&](Application&, ViewOptions& view) {
        view.top_pages = [&asked, origin = server.origin()](const std::string& url) {
          asked.push_back(url);
          return url.starts_with(origin + "/");
        };
      });
  EXPECT_EQ(kept, "kept") << "the document shown was replaced";
  EXPECT_EQ(shown_after, server.origin() + "/");
  EXPECT_EQ(asked, (std::vector<std::string>{server.origin() + "/", other.origin() + "/away"}))
      << "only the top frame's pages are asked about";
}

// The origin a view may notify from is granted in that view's own web context only: a view with a
// profile of its own (a web app's) showing the same origin gets no such grant.
TEST(GtkViews, TheNotifyingOriginIsGrantedOnlyWhereItsViewLives) {
  PageServer server;
  server.page("/", "<!doctype html><p>page</p>");
  Calls calls;
  std::string own, laid_answer;
  run_scenario(
      server.origin() + "/", {}, calls,
      [&](Toolkit& toolkit) {
        WebKitWebView* main = main_web_view();
        ASSERT_TRUE(main && wait_loaded(main, server.origin() + "/"));
        auto permission = run_in_page(main, "return Notification.permission;");
        own = permission ? *permission : permission.error_text();
        ViewOptions app;
        app.label = "webapp-demo";
        app.url = server.origin() + "/";
        app.bounds = Bounds{0, 0, 100, 100};
        app.profile_dir = scratch_dir() / "profiles" / "notify";
        ASSERT_TRUE(create_view_now(toolkit, "main", app));
        WebKitWebView* laid = all_web_views().back();
        ASSERT_TRUE(laid != main && wait_loaded(laid, app.url));
        auto laid_permission = run_in_page(laid, "return Notification.permission;");
        laid_answer = laid_permission ? *laid_permission : laid_permission.error_text();
      },
      [&](Application&, ViewOptions& view) {
        view.notification_origin = [origin = server.origin()] { return origin; };
      });
  EXPECT_EQ(own, "granted");
  EXPECT_NE(laid_answer, "granted");
}

// What the policy below finds once it has closed its own view: whether what the policy holds is
// still alive. Kept outside the policy, whose own captures would go with the view.
std::weak_ptr<int> policy_state;
bool policy_state_alive_after_close = false;
int closing_decisions = 0;

// A navigation policy may close the very view it decides for, and the view holds the policy: the
// decision must run on a copy that lives to the policy's end, and nothing of the view may be
// touched after it.
TEST(GtkViews, APolicyThatClosesItsOwnViewWhileDecidingRunsToItsEnd) {
  PageServer server;
  server.page("/", "<!doctype html><p>main</p>");
  server.page("/app", R"(<!doctype html><script>
    addEventListener('load', () => { location.href = '/leave'; });
  </script>)");
  server.page("/leave", "<!doctype html><p>left</p>");
  Calls calls;
  std::string answer;
  run_scenario(server.origin() + "/", {}, calls, [&](Toolkit& toolkit) {
    auto state = std::make_shared<int>(0);
    policy_state = state;
    ViewOptions app_view;
    app_view.label = "closing";
    app_view.url = server.origin() + "/app";
    app_view.bounds = Bounds{0, 0, 200, 100};
    app_view.navigation_policy = [&toolkit, state](const std::string& url, bool) {
      if (url.find("/leave") == std::string::npos) return true;
      ++closing_decisions;
      (void)toolkit.close_view("closing");
      policy_state_alive_after_close = !policy_state.expired();
      return false;
    };
    ASSERT_TRUE(create_view_now(toolkit, "main", app_view));
    // From here on only the view holds the policy.
    app_view.navigation_policy = nullptr;
    state.reset();
    wait_until([&] { return closing_decisions > 0; });
    EXPECT_FALSE(toolkit.has_view("closing"));
    // The engine goes on after the refused decision; the main view still answers a script.
    WebKitWebView* main = main_web_view();
    ASSERT_TRUE(main);
    auto ran = run_in_page(main, "return String(1 + 1);");
    answer = ran.value_or(ran ? "" : ran.error_text());
  });
  EXPECT_EQ(closing_decisions, 1);
  EXPECT_TRUE(policy_state_alive_after_close) << "the policy ran on after what it holds was destroyed";
  EXPECT_EQ(answer, "2");
  EXPECT_TRUE(policy_state.expired()) << "the view's policy outlived the view";
}

}  // namespace
}  // namespace qen::platform
