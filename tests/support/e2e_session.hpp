#pragma once
// One end-to-end test's world: a private X server, a private session bus, and its own HOME and
// XDG folders with fake default handlers, so the program under test never touches the user's
// display, bus or files, and tests run side by side.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e_process.hpp"

namespace qen::e2e {

enum class Language { english, german };

// Where the program's window is shown: a private X server (Xvfb), or a headless Wayland compositor:
// Weston's (no input), or GNOME's own (mutter), whose keyboard the test drives through its
// RemoteDesktop interface. QEN_E2E_DISPLAY (x11, weston, mutter) sets the default for a whole run,
// so the suite runs its window cases on Wayland too.
enum class DisplayKind { x11, weston, mutter };
DisplayKind default_display_kind();
std::string to_string(DisplayKind kind);

struct SessionOptions {
  Language language = Language::english;
  DisplayKind display = default_display_kind();
  // GNOME's large-text setting (org.gnome.desktop.interface text-scaling-factor), kept in a
  // GSettings keyfile the program reads; GDK reads it on Wayland (on X it comes as XSETTINGS).
  double text_scale = 1.0;
  // The accessibility bridge costs start-up time, so only tests that read the screen through it
  // turn it on.
  bool accessibility = false;
};

class Session {
 public:
  explicit Session(SessionOptions options = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const Environment& env() const { return env_; }
  // Changes what the programs started from now on find in their environment (nullopt: unset).
  void set_env(const std::string& name, const std::optional<std::string>& value);
  DisplayKind display_kind() const { return display_kind_; }
  bool wayland() const { return display_kind_ != DisplayKind::x11; }
  // Presses and releases keys through the compositor (mutter only): each step is a keysym and
  // whether it goes down; returns once the compositor has them all.
  bool send_keys(const std::vector<std::pair<unsigned long, bool>>& steps);
  const std::filesystem::path& root() const { return root_; }
  std::string display() const { return env_.count("DISPLAY") ? env_.at("DISPLAY") : ""; }

  // $XDG_DATA_HOME/app.tavu.qen.desktop: server.json and .window-state.json.
  std::filesystem::path app_data_dir() const;
  std::filesystem::path server_json() const { return app_data_dir() / "server.json"; }
  void write_server_json(const std::string& origin) const;

  // Sets a variable for the programs started from now on (GTK_THEME, for one).
  void set_program_env(const std::string& name, const std::string& value) { env_[name] = value; }

  // The program, by its file name in the build folder ("qen", "qen-e2e"); `more_env` is added to
  // the session's environment for this start.
  Process start_program(const std::string& name = "qen", const std::vector<std::string>& args = {},
                        const Environment& more_env = {});
  // Everything the programs started so far wrote to stdout and stderr.
  std::string program_output() const;

  // The addresses the fake browser and mail program were asked to open, in order.
  std::vector<std::string> opened() const;
  std::filesystem::path opened_log() const { return root_ / "opened.txt"; }

  // Keeps a picture of the screen and the programs' output under <build>/e2e-artifacts/.
  void keep_artifacts(const std::string& name) const;

 private:
  void install_fake_handlers() const;

  void start_wayland(DisplayKind kind, const Environment& base);

  std::filesystem::path root_;
  DisplayKind display_kind_;
  Environment env_;
  Process keys_;  // the keyboard under mutter; before the compositor, which outlives it
  Process xvfb_;  // the X server or the Wayland compositor
  Process bus_;
  int starts_ = 0;
};

std::string read_file(const std::filesystem::path& path);
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);
std::filesystem::path build_dir();

}  // namespace qen::e2e
