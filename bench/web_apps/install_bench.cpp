// Installing 1,000 files of 4 KiB from a loopback HTTPS server, against the curl command line
// fetching the same URLs one after another in one process (one connection, like the installation),
// each side the median of five runs. Prints a Markdown section.
//
//   bench_web_app_install [curl]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "https_fixture.hpp"
#include "platform_gtk/curl_http_client.hpp"
#include "web_apps/app_install.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int k_files = 1000;
constexpr std::size_t k_file_size = 4096;
constexpr int k_runs = 5;

// Sends every kind of place to one directory, so whatever a run installs lies under its own folder
// and can be removed whole.
class Places : public qen::platform::UserPlaces {
 public:
  explicit Places(fs::path dir) : dir_(std::move(dir)) {}
  qen::Result<fs::path> data_dir() const override { return dir_; }
  qen::Result<fs::path> local_data_dir() const override { return dir_; }
  qen::Result<fs::path> downloads_dir() const override { return dir_; }
  std::vector<std::string> preferred_languages() const override { return {"en-US"}; }

 private:
  fs::path dir_;
};

// Works on a copy. The list must not be empty; for five runs it takes index 2, the third smallest,
// so one slow run does not move the figure.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string curl = argc > 1 ? argv[1] : "curl";
  // The process id keeps two benchmarks running at once out of each other's files.
  const fs::path root = fs::temp_directory_path() / ("qen-bench-install-" + std::to_string(::getpid()));
  fs::create_directories(root);
  auto pki = qen::test::TestPki::create(root);
  qen::test::HttpsFixture server(pki.server_cert, pki.server_key);
  // Grows into {"version":"1","files":["f0.js","f1.js",...]}, with a comma before every name but
  // the first. The names must match the paths served under /app/, because the installation fetches
  // what the manifest lists.
  std::string manifest = R"({"version":"1","files":[)";
  for (int i = 0; i < k_files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".js";
    // Each file is one letter repeated, chosen by its number: f0.js is all "a", f25.js all "z",
    // and f26.js starts again at "a".
    server.file("/app/" + name, std::string(k_file_size, static_cast<char>('a' + i % 26)));
    manifest += (i ? ",\"" : "\"") + name + "\"";
  }
  manifest += "]}";
  server.file("/app/qen-app.json", manifest);

  // One client serves all the runs, and creating it is not part of any timing. It is given the
  // test CA file, as curl is below, so both sides check the server's certificate against the same
  // authority.
  auto client = qen::platform::gtk::create_http_client(pki.ca_file.string());
  std::vector<double> ours, theirs;
  for (int run = 0; run < k_runs; ++run) {
    const fs::path dir = root / ("install-" + std::to_string(run));
    Places places(dir);
    const auto start = Clock::now();
    auto reply = qen::web_apps::install_web_app(*client, places, "bench", server.url("/app/"));
    // The clock stops before the reply is examined and before the directory is removed, so neither
    // counts as installation time.
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // A reply that holds JSON null is treated as a failure too, so such a run never reaches the
    // medians.
    if (!reply || reply->is_null()) {
      std::fprintf(stderr, "bench: the installation failed: %s\n",
                   reply ? "null" : reply.error_text().c_str());
      return 1;
    }
    fs::remove_all(dir);
  }

  // The same requests from curl: the manifest, then every file, written to files too.
  for (int run = 0; run < k_runs; ++run) {
    const fs::path dir = root / ("curl-" + std::to_string(run));
    fs::create_directories(dir);
    // Rewritten for every run, because the output paths name that run's directory.
    const fs::path config = root / "curl.config";
    {
      // The inner block closes the stream, so the whole config is on disk before curl reads it.
      std::ofstream out(config);
      out << "url = \"" << server.url("/app/qen-app.json") << "\"\noutput = \""
          << (dir / "qen-app.json").string() << "\"\n";
      for (int i = 0; i < k_files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".js";
        out << "url = \"" << server.url("/app/" + name) << "\"\noutput = \"" << (dir / name).string()
            << "\"\n";
      }
    }
    // `--fail` turns an HTTP error into a non-zero exit status, which the check below needs. The
    // single quotes keep paths with spaces whole in the shell that std::system starts.
    const std::string command =
        curl + " -s --fail --cacert '" + pki.ca_file.string() + "' --config '" + config.string() + "'";
    // This span includes starting the shell and curl, whereas the installation runs within this
    // process.
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (status != 0) {
      std::fprintf(stderr, "bench: curl failed (%d)\n", status);
      return 1;
    }
    fs::remove_all(dir);
  }
  fs::remove_all(root);

  // Above 1 the installation is the slower side: 0.60 s against 0.50 s prints 1.20, just at the
  // target. The ratio is only printed and does not affect the exit status.
  const double a = median(ours), b = median(theirs);
  std::printf("## Web-app installation\n\n");
  std::printf("%d files of %zu bytes and the manifest from a loopback HTTPS server over one connection,\n",
              k_files, k_file_size);
  std::printf("median of %d runs each. Target: the installation at most 1.2 times curl.\n\n", k_runs);
  std::printf("| What | seconds |\n|---|---:|\n");
  std::printf("| install_web_app | %.3f |\n", a);
  std::printf("| curl command line, one process | %.3f |\n", b);
  std::printf("| ratio (install / curl) | %.2f |\n\n", a / b);
  return 0;
}
