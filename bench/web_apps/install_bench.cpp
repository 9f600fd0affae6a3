// Installing 1,000 files of 4 KiB from a loopback HTTPS server, against the curl command line
// fetching the same URLs one after another in one process (one connection, like the installation),
// in pairs taken in turn (installation, curl, installation, curl); the ratio is the median of the
// pairs' ratios. The runner pins this process, and so curl and the server's thread, to the same
// cores. Prints a Markdown section.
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
// An odd number of pairs has a true middle: with all 7 complete, the median is the fourth
// smallest.
constexpr int k_runs = 7;

// Points every kind of directory at one folder, so removing that folder clears away what a run
// installed there.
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

// Works on a copy, which must not be empty. If a failed pair leaves 6 values, index 3 is the upper
// of the two middle ones.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string curl = argc > 1 ? argv[1] : "curl";
  // The process id gives each benchmark process its own folder for certificates, installations and
  // downloads.
  const fs::path root = fs::temp_directory_path() / ("qen-bench-install-" + std::to_string(::getpid()));
  fs::create_directories(root);
  auto pki = qen::test::TestPki::create(root);
  qen::test::HttpsFixture server(pki.server_cert, pki.server_key);
  std::string manifest = R"({"version":"1","files":[)";
  for (int i = 0; i < k_files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".js";
    // Each file repeats one letter, cycling through the alphabet: f0.js is all `a`, f25.js all
    // `z`, and f26.js all `a` again.
    server.file("/app/" + name, std::string(k_file_size, static_cast<char>('a' + i % 26)));
    // A comma goes before every name but the first, giving `["f0.js","f1.js",...]`.
    manifest += (i ? ",\"" : "\"") + name + "\"";
  }
  manifest += "]}";
  server.file("/app/qen-app.json", manifest);

  // Trusts the fixture's own certificate authority, as curl does through --cacert. The client is
  // made once, outside the timed part, and shared by all runs.
  auto client = qen::platform::gtk::create_http_client(pki.ca_file.string());
  // One run of each side; the seconds it took, or a negative number when it failed.
  auto install = [&](int run) {
    // A fresh folder for each run, so that no installation finds the files of an earlier one.
    const fs::path dir = root / ("install-" + std::to_string(run));
    Places places(dir);
    const auto start = Clock::now();
    auto reply = qen::web_apps::install_web_app(*client, places, "bench", server.url("/app/"));
    // The clock is read before the folder is removed, so the clean-up is not counted.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove_all(dir);
    // A null reply counts as a failure too, although it carries no error text.
    if (!reply || reply->is_null()) {
      std::fprintf(stderr, "bench: the installation failed: %s\n",
                   reply ? "null" : reply.error_text().c_str());
      return -1.0;
    }
    return seconds;
  };
  // The same requests from curl: the manifest, then every file, written to files too.
  auto fetch = [&](int run) {
    const fs::path dir = root / ("curl-" + std::to_string(run));
    // curl does not create the folder of an output path by itself, so it has to exist first.
    fs::create_directories(dir);
    const fs::path config = root / "curl.config";
    {
      // Opening truncates the previous run's list. The enclosing block closes the stream, so the
      // whole list is on disk before curl reads it.
      std::ofstream out(config);
      // curl pairs each output with its url in order, so the two lines are written together.
      out << "url = \"" << server.url("/app/qen-app.json") << "\"\noutput = \""
          << (dir / "qen-app.json").string() << "\"\n";
      for (int i = 0; i < k_files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".js";
        out << "url = \"" << server.url("/app/" + name) << "\"\noutput = \"" << (dir / name).string()
            << "\"\n";
      }
    }
    // With --fail, an HTTP error answer makes the transfer fail instead of being saved as a file.
    const std::string command =
        curl + " -s --fail --cacert '" + pki.ca_file.string() + "' --config '" + config.string() + "'";
    const auto start = Clock::now();
    // This is the raw wait status, not the exit code: an exit code of 22 is reported as 5632,
    // which is 22 times 256. The time includes starting the shell and curl.
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove_all(dir);
    if (status != 0) {
      std::fprintf(stderr, "bench: curl failed (%d)\n", status);
      return -1.0;
    }
    return seconds;
  };
  std::vector<double> ours, theirs, ratios;
  int failed = 0;
  for (int run = 0; run < k_runs; ++run) {
    const double a = install(run);
    const double b = fetch(run);
    // curl runs even after a failed installation, which keeps the turns regular. A pair counts
    // only when both sides worked, so the three lists stay equally long; a zero time for curl is
    // refused because it is the divisor.
    if (a < 0 || b <= 0) {
      ++failed;
      continue;
    }
    ours.push_back(a);
    theirs.push_back(b);
    // Dividing within the pair lets a slow spell that covers both sides largely cancel out: 1.1 s
    // against 1.0 s gives 1.10.
    ratios.push_back(a / b);
  }
  // Only now can the root go: every run still needed the certificate file in it.
  fs::remove_all(root);

  std::printf("## Web-app installation\n\n");
  std::printf("%d files of %zu bytes and the manifest from a loopback HTTPS server over one connection,\n",
              k_files, k_file_size);
  std::printf(
      "%d pairs taken in turn (installation, curl), on the cores the runner names. The ratio is the\n",
      k_runs);
  std::printf("median of the pairs' ratios; the spread is the lowest and highest pair; \"slowest\" is the\n");
  std::printf("slowest installation against the median one.\n\n");
  // With no complete pair there is nothing to take a median or extreme of, so the section is
  // closed with a missed row.
  if (ratios.empty()) {
    std::printf("| pairs | ratio | target | |\n|---|---:|---|---|\n");
    std::printf("| install_web_app / curl | n/a | at most 1.2x | missed (no run completed) |\n\n");
    return 1;
  }
  const double ratio = median(ratios);
  const double low = *std::min_element(ratios.begin(), ratios.end());
  const double high = *std::max_element(ratios.begin(), ratios.end());
  // Compares installations with each other, not with curl: a slowest of 1.5 s against a median of
  // 1.2 s gives 1.25.
  const double slowest = *std::max_element(ours.begin(), ours.end()) / median(ours);
  std::printf("| What | seconds (median) |\n|---|---:|\n");
  std::printf("| install_web_app | %.3f |\n", median(ours));
  std::printf("| curl command line, one process | %.3f |\n\n", median(theirs));
  // The unrounded ratio decides, so 1.203 prints as 1.20x and is still missed.
  std::string met = ratio <= 1.2 ? "met" : "missed";
  // Any failed pair overrides a good ratio: two failures give "missed (5 of 7 pairs completed)".
  if (failed)
    met =
        "missed (" + std::to_string(k_runs - failed) + " of " + std::to_string(k_runs) + " pairs completed)";
  std::printf("| pairs | ratio | spread | slowest | target | |\n|---|---:|---|---:|---|---|\n");
  std::printf("| install_web_app / curl | %.2fx | %.2fx to %.2fx | %.2fx | at most 1.2x | %s |\n\n", ratio,
              low, high, slowest, met.c_str());
  // A missed target still exits with 0; the verdict is only in the table.
  return 0;
}
