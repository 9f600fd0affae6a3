#include "platform_gtk/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "platform_gtk/gobject.hpp"
#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/rendering.hpp"
#include "platform_gtk/window_icon.hpp"

namespace qen::platform::gtk {
namespace {

// The process's own arguments: the entry point takes none, but the single-instance hand-over
// forwards them to the running instance.
std::vector<std::string> process_arguments() {
  gchar* contents = nullptr;
  gsize length = 0;
  std::string all;
  if (g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) all.assign(contents, length);
  g_free(contents);
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.emplace_back("qen");
  return args;
}

// --help and --version are answered by the process itself, before it registers on the session bus:
// registering would start GTK (which needs a display) and, with no other instance running, claim
// the single-instance name for a moment, so a real start at that moment would hand over to a
// process about to end. An option the program does not know ends it with status 1, as GNU
// programs do, so a typing error is not mistaken for a start; a plain argument (a file, an
// address) is left for the running instance, which drops it.
std::optional<int> answer_local_options(const std::vector<std::string>& args, const AppConfig& config) {
  gboolean help = FALSE;
  gboolean version = FALSE;
  const GOptionEntry entries[] = {
      {"help", 'h', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &help, "Show this help and end", nullptr},
      {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &version, "Show the version and end", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_set_summary(
      context, (config.product_name + " shows its server's web front end in a window. "
                                      "A second start brings the running window to the front.")
                   .c_str());
  g_option_context_set_help_enabled(context, FALSE);
  g_option_context_add_main_entries(context, entries, nullptr);
  std::vector<gchar*> argv;
  for (const auto& arg : args) argv.push_back(g_strdup(arg.c_str()));
  argv.push_back(nullptr);
  gchar** strv = argv.data();
  // parse_strv takes out what it recognises and frees what it takes out; what is left is freed
  // here.
  GError* raw = nullptr;
  const bool parsed = g_option_context_parse_strv(context, &strv, &raw);
  ErrorPtr error(raw);
  std::optional<int> status;
  if (!parsed) {
    const std::string program = args.empty() ? "qen" : take_string(g_path_get_basename(args[0].c_str()));
    report_line(program + ": " + (error ? error->message : "invalid options") + "\nTry '" + program +
                " --help' for more information.");
    status = 1;
  } else if (help) {
    std::fputs(take_string(g_option_context_get_help(context, TRUE, nullptr)).c_str(), stdout);
    status = 0;
  } else if (version) {
    std::printf("%s %s\n", config.product_name.c_str(), config.version.c_str());
    status = 0;
  }
  for (gchar** arg = strv; *arg; ++arg) g_free(*arg);
  g_option_context_free(context);
  std::fflush(stdout);
  return status;
}

// A launcher hands a start its activation token in DESKTOP_STARTUP_ID (the startup-notification
// name, which GTK 3 reads) or in XDG_ACTIVATION_TOKEN (the Wayland activation name newer launchers
// use, which GTK 3.24 does not read). A second start forwards GTK's startup id to the first, which
// needs the token to take the focus on Wayland. GDK reads DESKTOP_STARTUP_ID as its library is
// loaded, before main, so the newer name cannot be carried over in the environment: a second start
// adds it to the platform data of its hand-over itself, and a first start gives it to the display
// for its own window. The token is this start's alone: the programs it starts do not inherit it.
std::string g_activation_token;

void take_activation_token() {
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token && *token && !g_getenv("DESKTOP_STARTUP_ID") && g_utf8_validate(token, -1, nullptr))
    g_activation_token = token;
  g_unsetenv("XDG_ACTIVATION_TOKEN");
}

struct QenApplication {
  GtkApplication parent;
};
struct QenApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(QenApplication, qen_application, GTK_TYPE_APPLICATION)

void qen_application_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(qen_application_parent_class)->add_platform_data(app, builder);
  // GTK added none: DESKTOP_STARTUP_ID was not set.
  if (!g_activation_token.empty())
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id",
                          g_variant_new_string(g_activation_token.c_str()));
}

void qen_application_class_init(QenApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->add_platform_data = qen_application_add_platform_data;
}
void qen_application_init(QenApplication*) {}

GPtr<GtkApplication> new_application(const std::string& id, GApplicationFlags flags) {
  return adopt(GTK_APPLICATION(
      g_object_new(qen_application_get_type(), "application-id", id.c_str(), "flags", flags, nullptr)));
}

class GtkApp final : public Application {
 public:
  explicit GtkApp(std::optional<std::vector<std::string>> args) : given_args_(std::move(args)) {}
  ~GtkApp() override { toolkit_.close_all(); }

  void on_hand_over(HandOver handler) override { hand_over_ = std::move(handler); }
  void register_scheme(const std::string& scheme, SchemeHandler handler) override {
    toolkit_.add_scheme(scheme, std::move(handler));
  }
  void set_command_handler(CommandHandler handler) override {
    toolkit_.set_command_handler(std::move(handler));
  }
  void set_setup(SetupStep setup) override { setup_ = std::move(setup); }
  void set_stop_token(std::stop_token stop) override { toolkit_.set_stop_token(std::move(stop)); }
  void end_tasks() override { toolkit_.end_tasks(); }
  Toolkit& toolkit() override { return toolkit_; }

  Status build(const AppConfig& config) override {
    if (app_) return fail("the application is built already");
    if (!g_application_id_is_valid(config.application_id.c_str())) {
      return fail("invalid application id: " + config.application_id);
    }
    args_ = given_args_ ? *given_args_ : process_arguments();
    if (auto status = answer_local_options(args_, config)) std::exit(*status);
    // First: the path is set in the environment, which is safe only while no other thread
    // exists (registering starts GDBus's), and must be in place before any web process starts.
    (void)apply_rendering_path();
    take_activation_token();
    // The window class is the application id, as the desktop entry's StartupWMClass says, so a
    // desktop matches the running windows to the entry (and its icon) on X11 as on Wayland.
    g_set_prgname(config.application_id.c_str());

    // The single-instance guard. With HANDLES_COMMAND_LINE a later start, with or without a
    // file argument, forwards its command line to the first and ends with the status the first
    // returns; with the default flags GLib would refuse a file argument.
    app_ = new_application(config.application_id, G_APPLICATION_HANDLES_COMMAND_LINE);
    connect_signals();
    GError* raw = nullptr;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
      // No session bus to be unique on: the program still runs, as the only instance it knows.
      ErrorPtr error(raw);
      app_ = new_application(
          config.application_id,
          static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
      connect_signals();
      raw = nullptr;
      if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
        ErrorPtr again(raw);
        return fail(again ? again->message : "cannot register the application");
      }
    }
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
      int status = run_loop();
      std::exit(status);
    }

    // The toolkit holds the link opener, the window-geometry store and the dialog service; the
    // geometry store needs the data folder and is made here.
    return toolkit_.configure(app_.get(), config);
  }

  int run() override {
    if (!app_) return 1;
    end_on_signals();
    int status = run_loop();
    for (guint source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
    return exit_status_ != 0 ? exit_status_ : status;
  }

 private:
  void connect_signals() {
    g_signal_connect(app_.get(), "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(app_.get(), "shutdown", G_CALLBACK(on_shutdown), this);
  }

  static void on_startup(GApplication* app, gpointer) {
    // GTK's start-up sets the class from the program name, capitalised; it is set again here,
    // before any window exists.
    gdk_set_program_class(g_application_get_application_id(app));
    // The first window of a first start takes the focus with the launcher's token (a Wayland
    // token: X has its startup ids in DESKTOP_STARTUP_ID).
    if (!g_activation_token.empty()) {
      GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
      if (GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, g_activation_token.c_str());
#endif
    }
    set_default_window_icon();
  }

  int run_loop() {
    std::vector<char*> argv;
    for (auto& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args_.size()), argv.data());
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    return static_cast<GtkApp*>(data)->command_line(command_line);
  }

  int command_line(GApplicationCommandLine* command_line) {
    if (!set_up_) {
      set_up_ = true;
      // The setup step finishes on later turns of the loop (a view comes up asynchronously);
      // holding the application keeps it from ending while no window exists yet.
      g_application_hold(G_APPLICATION(app_.get()));
      auto done = [this](Status status) {
        g_application_release(G_APPLICATION(app_.get()));
        if (status) return;
        report_line("error while running QEN: " + status.error_text());
        toolkit_.close_all();
        exit_status_ = 1;
        g_application_quit(G_APPLICATION(app_.get()));
      };
      if (setup_) {
        setup_(toolkit_, std::move(done));
      } else {
        done(Status());
      }
      return exit_status_;
    }
    std::vector<std::string> args;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (hand_over_) hand_over_(toolkit_, args, cwd ? cwd : "");
    return 0;
  }

  // A session logging out, a service manager or `kill` ends the program the way closing its window
  // does: the geometry is saved while the window still shows it, the windows and their views
  // close, the loop ends, and the shell cancels the tasks and waits for them. Quitting as well
  // covers a signal that comes before the window exists or while a message box holds the loop.
  void end_on_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(signal, on_end_signal, this));
    }
  }

  static gboolean on_end_signal(gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    app->toolkit_.shut_down();
    app->toolkit_.close_all();
    g_application_quit(G_APPLICATION(app->app_.get()));
    return G_SOURCE_CONTINUE;
  }

  static void on_shutdown(GApplication*, gpointer data) { static_cast<GtkApp*>(data)->toolkit_.shut_down(); }

  GtkToolkit toolkit_;
  GPtr<GtkApplication> app_;
  HandOver hand_over_;
  SetupStep setup_;
  std::optional<std::vector<std::string>> given_args_;  // none: the process's own
  std::vector<std::string> args_;
  bool set_up_ = false;
  int exit_status_ = 0;
  std::vector<guint> signal_sources_;
};

}  // namespace

std::unique_ptr<Application> create_application() { return std::make_unique<GtkApp>(std::nullopt); }

std::unique_ptr<Application> create_application(std::vector<std::string> arguments) {
  return std::make_unique<GtkApp>(std::move(arguments));
}

}  // namespace qen::platform::gtk
