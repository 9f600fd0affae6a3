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

struct SessionOptions {
  Language language = Language::english;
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
  const std::filesystem::path& root() const { return root_; }
  std::string display() const { return env_.at("DISPLAY"); }

  // $XDG_DATA_HOME/app.tavu.qen.desktop: server.json and .window-state.json.
  std::filesystem::path app_data_dir() const;
  std::filesystem::path server_json() const { return app_data_dir() / "server.json"; }
  void write_server_json(const std::string& origin) const;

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

  std::filesystem::path root_;
  Environment env_;
  Process xvfb_;
  Process bus_;
  int starts_ = 0;
};

std::string read_file(const std::filesystem::path& path);
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);
std::filesystem::path build_dir();

}  // namespace qen::e2e
