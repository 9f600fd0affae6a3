#pragma once
// What the toolkit's integration tests share: a private display and scratch folders, a loopback
// page server, the test's own commands, and a run of the real application around a test's body.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform_gtk/application.hpp"
#include "support/xvfb.hpp"

namespace qen::platform::gtk_test {
namespace fs = std::filesystem;

constexpr const char* k_csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
inline fs::path scratch_dir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qen-gtk-test-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Registered by each test program: ::testing::AddGlobalTestEnvironment(new Environment).
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<test::PrivateDisplay>();
    // Keep the engine's own folders out of the user's home, and no session bus: every run of
    // an application here is its own only instance.
    setenv("XDG_DATA_HOME", (scratch_dir() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch_dir() / "cache").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
  void TearDown() override {
    display_.reset();
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
  }

 private:
  std::unique_ptr<test::PrivateDisplay> display_;
};

// A loopback HTTP server with fixed pages, on a port of its own (an origin of its own). It is
// served by the event loop that the test iterates.
class PageServer {
 public:
  PageServer() : server_(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr))) {
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    soup_server_add_handler(server_, nullptr, serve, this, nullptr);
  }
  ~PageServer() {
    release_held();
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  void page(const std::string& path, std::string html) {
    routes_[path] = {"text/html; charset=utf-8", std::move(html), {}};
  }
  void file(const std::string& path, std::string body, std::string disposition) {
    routes_[path] = {"application/octet-stream", std::move(body), std::move(disposition)};
  }
  void counted(const std::string& path) {
    routes_[path] = {"image/gif", "GIF89a", {}};
    counted_ = path;
  }
  // Answers to `path` are kept back, the request taken but no byte of the answer sent, until
  // release(), so a load of it stays in flight for as long as the test needs.
  void hold(const std::string& path) { held_path_ = path; }
  void release() {
    held_path_.clear();
    release_held();
  }
  int held_requests() const { return held_requests_; }
  // Pages report to "/report?..." by navigating there; each query is kept.
  const std::vector<std::map<std::string, std::string>>& reports() const { return reports_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int hits() const { return hits_; }

 private:
  struct Route {
    std::string type, body, disposition;
  };

  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                    gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    if (std::string(path) == "/report") {
      std::map<std::string, std::string> values;
      GHashTableIter it;
      gpointer key, value;
      if (query) {
        g_hash_table_iter_init(&it, query);
        while (g_hash_table_iter_next(&it, &key, &value)) {
          values[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
      }
      self->reports_.push_back(std::move(values));
      soup_server_message_set_status(message, 204, nullptr);
      return;
    }
    auto found = self->routes_.find(path);
    if (found == self->routes_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    if (path == self->counted_) ++self->hits_;
    soup_server_message_set_status(message, 200, nullptr);
    const Route& route = found->second;
    if (!route.disposition.empty()) {
      soup_message_headers_append(soup_server_message_get_response_headers(message), "Content-Disposition",
                                  route.disposition.c_str());
    }
    soup_server_message_set_response(message, route.type.c_str(), SOUP_MEMORY_COPY, route.body.data(),
                                     route.body.size());
    if (path == self->held_path_) {
      ++self->held_requests_;
      soup_server_message_pause(message);
      self->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    }
  }

  void release_held() {
    for (SoupServerMessage* message : held_) {
      soup_server_message_unpause(message);
      g_object_unref(message);
    }
    held_.clear();
  }

  SoupServer* server_;
  int port_ = 0;
  std::map<std::string, Route> routes_;
  std::vector<std::map<std::string, std::string>> reports_;
  std::string counted_;
  int hits_ = 0;
  std::string held_path_;
  std::vector<SoupServerMessage*> held_;
  int held_requests_ = 0;
};

// Iterates the loop until `done` holds or `limit` has passed; the limit only keeps a broken run
// from hanging, it measures nothing.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // A blocking iteration returns only when some source fires; this one lets the limit be seen.
  guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// A wait that has to end: a run that never gets there fails instead of hanging.
inline void wait_until(const std::function<bool()>& done) {
  if (!wait_for(done)) ADD_FAILURE() << "a wait of the test ran out";
}

// Asks for a view and iterates the loop until its creation has come back: its outcome.
inline Status create_view_now(Windows& windows, const std::string& window_label, const ViewOptions& options) {
  std::optional<Status> outcome;
  windows.create_view(window_label, options, [&outcome](Status created) { outcome = std::move(created); });
  wait_until([&] { return outcome.has_value(); });
  return outcome ? std::move(*outcome) : Status(fail("the creation never came back"));
}

// Commands of the test: `report` records what a page found, `echo` answers with what arrived,
// `fail` answers with an error, `fail_as` with the error of the kind whose code it is given.
struct Calls {
  std::vector<Json> reports;
  std::vector<std::string> origins;
  std::vector<Reply> held;  // replies of `hold`, answered by the test

  bool handle(CommandCall call, Reply reply) {
    if (call.name == "report") {
      reports.push_back(call.arguments.value_or(Json()));
      reply.ok();
    } else if (call.name == "echo") {
      origins.push_back(call.header("origin").value_or(""));
      if (call.arguments) {
        reply.ok(*call.arguments);
      } else {
        // The toolkit hands a raw body over unread: the test reads it whole, as a command would.
        std::string body = call.body;
        if (call.body_reader) {
          char chunk[4096];
          for (;;) {
            auto n = call.body_reader->read(chunk, sizeof chunk);
            if (!n || *n == 0) break;
            body.append(chunk, *n);
          }
        }
        Json bytes = Json::array();
        for (unsigned char c : body) bytes.push_back(static_cast<int>(c));
        reply.ok(Json{{"bytes", bytes},
                      {"type", call.header("content-type").value_or("")},
                      {"x-test", call.header("x-test").value_or("")}});
      }
    } else if (call.name == "fail") {
      reply.error("boom");
    } else if (call.name == "fail_as") {
      const std::string code = call.arguments ? call.arguments->value("code", "") : "";
      for (const ErrorKind kind : k_error_kinds) {
        if (error_code(kind) == code) reply.error("the text of " + code, kind);
      }
      reply.error("no kind has the code " + code);
    } else if (call.name == "hold") {
      held.push_back(reply);
    } else {
      return false;
    }
    return true;
  }
  const Json* report(const std::string& kind) const {
    for (const auto& r : reports) {
      if (r.value("kind", "") == kind) return &r;
    }
    return nullptr;
  }
};

inline PermissionSet grant(const std::string& id, std::vector<std::string> patterns,
                           std::vector<std::string> permissions, bool builtin = false) {
  return PermissionSet{id, "", builtin, std::move(patterns), {"main"}, std::move(permissions)};
}

// Builds an application, opens window `main` with view `main` on `url`, runs `body` inside the
// start-up step, then closes the window, which ends the run.
inline int run_scenario(const std::string& url, std::vector<PermissionSet> sets, Calls& calls,
                        const std::function<void(Toolkit&)>& body,
                        const std::function<void(Application&, ViewOptions&)>& prepare = {}) {
  static int counter = 0;
  auto app = gtk::create_application({"qen"});
  app->set_command_handler(
      [&calls](CommandCall call, Reply reply) { return calls.handle(std::move(call), reply); });
  ViewOptions view;
  view.label = "main";
  view.url = url;
  if (prepare) prepare(*app, view);
  app->set_setup([&](Toolkit& toolkit, SetupDone done) {
    if (auto made = toolkit.create_window({"main", "QEN", {800, 600}, {400, 300}}); !made) return done(made);
    if (auto made = create_view_now(toolkit, "main", view); !made) return done(made);
    body(toolkit);
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
      if (gtk_window_get_application(GTK_WINDOW(l->data))) gtk_widget_destroy(GTK_WIDGET(l->data));
    }
    done({});
  });
  AppConfig config;
  config.application_id = "app.tavu.qen.test.p" + std::to_string(getpid()) + "n" + std::to_string(++counter);
  config.window_state_file = ".window-state.json";
  config.builtin_pages_csp = k_csp;
  config.permission_sets = std::move(sets);
  if (auto built = app->build(config); !built) {
    ADD_FAILURE() << built.error_text();
    return -1;
  }
  return app->run();
}

inline GtkWindow* application_window() {
  GtkWindow* found = nullptr;
  for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
    if (gtk_window_get_application(GTK_WINDOW(l->data))) found = GTK_WINDOW(l->data);
  }
  return found;
}

inline void collect_web_view(GtkWidget* widget, gpointer data) {
  auto** found = static_cast<WebKitWebView**>(data);
  if (*found) return;
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    *found = WEBKIT_WEB_VIEW(widget);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), collect_web_view, data);
  }
}

inline WebKitWebView* main_web_view() {
  WebKitWebView* found = nullptr;
  if (GtkWindow* window = application_window()) collect_web_view(GTK_WIDGET(window), &found);
  return found;
}

// Every web view of the application's window, the window's own view first.
inline std::vector<WebKitWebView*> all_web_views() {
  std::vector<WebKitWebView*> found;
  std::function<void(GtkWidget*)> collect = [&](GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
      found.push_back(WEBKIT_WEB_VIEW(widget));
    } else if (GTK_IS_CONTAINER(widget)) {
      gtk_container_forall(
          GTK_CONTAINER(widget),
          [](GtkWidget* child, gpointer data) { (*static_cast<decltype(collect)*>(data))(child); }, &collect);
    }
  };
  if (GtkWindow* window = application_window()) collect(GTK_WIDGET(window));
  return found;
}

// Waits until `view` has finished loading `address`.
inline bool wait_loaded(WebKitWebView* view, const std::string& address) {
  return wait_for([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return !webkit_web_view_is_loading(view) && uri && address == uri;
  });
}

// Runs `body` as the body of an async function in the page's own world and gives back what its
// promise settles to, as text, or the engine's error.
inline Result<std::string> run_in_page(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    Result<std::string> value = fail("the script did not finish");
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          out->value = std::string(text ? text : "");
          g_free(text);
          g_object_unref(value);
        } else {
          out->value = fail(error ? error->message : "no value");
          if (error) g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  if (!wait_for([&] { return outcome.done; })) return fail("the script did not finish");
  return outcome.value;
}

}  // namespace qen::platform::gtk_test
