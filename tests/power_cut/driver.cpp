// The web-app installation cut off as a power cut would cut it, for the runner `power_cut`:
//   prepare <writer> <dir>      makes the state before the installation (the old state);
//   write <writer> <dir> <n>    installs; just before its n-th step on the disk it commits the
//                               file system's journal (as its timer would), says "cut" on the
//                               standard output and stops itself, so the runner can copy the disk
//                               as it is now; with fewer steps it says "done" and ends;
//   check <writer> <dir>        on the copy: current/ holds a whole generation or none, before and
//                               after the program's start-up recovery.
// The writers: install_first (no app yet) and install_over (version 1 installed, 2 installed over).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "support/fake_toolkit.hpp"
#include "web_apps/app_install.hpp"
#include "web_apps/app_store.hpp"

namespace qen::power_cut {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_base = "https://apps.example.org/demo/";
const std::vector<std::string> k_app_files = {"index.html", "a.js", "img/logo.png", "img/big.bin"};

// Large enough that a file whose blocks never reached the disk cannot pass for a whole one.
std::string app_file(const std::string& version, const std::string& name) {
  return version + " of " + name + std::string(name == "img/big.bin" ? 300000 : 5000, version[0]);
}

struct World {
  explicit World(fs::path dir) : root(std::move(dir)) { fake.places_root_override = root; }
  fs::path app() const { return fake.roaming_dir() / "webapps" / "demo"; }
  fs::path root;
  test::FakeToolkit fake;
};

bool install(World& w, const std::string& version) {
  Json list = Json::array();
  for (const auto& name : k_app_files) {
    list.push_back(name);
    w.fake.fake_http.answer(std::string(k_base) + name, 200, app_file(version, name));
  }
  w.fake.fake_http.answer(std::string(k_base) + "qen-app.json", 200,
                          Json{{"version", version}, {"files", list}}.dump());
  auto reply = web_apps::install_web_app(w.fake.fake_http, w.fake, "demo", k_base);
  if (!reply || reply->is_null()) {
    std::cerr << "the installation failed: " << (reply ? "null" : reply.error_text()) << "\n";
    return false;
  }
  return true;
}

// The version of the whole generation in current/, "" for none, or why it is not whole.
std::string whole_generation(World& w, std::string& broken) {
  const fs::path current = w.app() / "current";
  std::error_code error;
  if (!fs::exists(current, error)) return "";
  auto manifest = web_apps::read_app_files(current / "qen-app.json");
  if (!manifest) {
    broken = "current/ has no valid manifest";
    return "";
  }
  for (const auto& name : manifest->files) {
    auto text = files::read_whole_file(current / name);
    if (!text || *text != app_file(manifest->version, name)) {
      broken = "current/" + name + " of version " + manifest->version + " is not whole (" +
               (text ? std::to_string(text->size()) + " bytes" : text.error_text()) + ")";
      return "";
    }
  }
  return manifest->version;
}

// Commits the file system's journal as its timer would, without writing back what nobody flushed:
// the flush of a new empty file commits every pending change of names, and only the data of that
// one file.
void commit_journal(const fs::path& dir) {
  const fs::path file = dir / ".journal-commit";
  files::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

int run(int argc, char** argv) {
  const std::string phase = argv[1], writer = argv[2];
  const fs::path dir = argv[3];
  if (writer != "install_first" && writer != "install_over") {
    std::cerr << "unknown writer " << writer << "\n";
    return 2;
  }
  if (phase == "prepare") {
    fs::create_directories(dir);
    World w(dir);
    return writer == "install_over" && !install(w, "1") ? 1 : 0;
  }
  if (phase == "write" && argc == 5) {
    World w(dir);
    const long cut = std::stol(argv[4]);
    std::atomic<long> steps{0};
    const files::Watcher watcher = [&](const files::Seen&) {
      if (++steps == cut) {
        commit_journal(dir);
        std::cout << "cut" << std::endl;
        ::raise(SIGSTOP);
      }
      return 0;
    };
    files::watch(&watcher);
    const bool installed = install(w, writer == "install_over" ? "2" : "1");
    files::watch(nullptr);
    if (!installed) return 1;
    std::cout << "done" << std::endl;
    return 0;
  }
  if (phase == "check") {
    World w(dir);
    std::string broken;
    const std::string before = whole_generation(w, broken);
    if (broken.empty()) {
      web_apps::tidy_web_apps(w.fake);
      const std::string after = whole_generation(w, broken);
      const bool expected = writer == "install_first" ? after == before && (after.empty() || after == "1")
                                                      : after == "1" || after == "2";
      if (broken.empty() && !expected) broken = "after the recovery current/ holds \"" + after + "\"";
    }
    if (!broken.empty()) {
      std::cerr << writer << ": " << broken << "\n";
      return 1;
    }
    return 0;
  }
  std::cerr << "usage: " << argv[0] << " prepare|write|check <writer> <dir> [<step>]\n";
  return 2;
}

}  // namespace
}  // namespace qen::power_cut

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " prepare|write|check <writer> <dir> [<step>]\n";
    return 2;
  }
  return qen::power_cut::run(argc, argv);
}
