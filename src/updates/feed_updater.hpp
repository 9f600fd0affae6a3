#pragma once
// The updater over HTTPS: reads the release manifest from its one feed, compares the release
// with the running version, streams the package to a file beside the executable, checks its
// minisign signature against the built-in key and puts it in place of the program file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/http_client.hpp"
#include "updates/minisign.hpp"
#include "updates/updater.hpp"

namespace qen::updates {

// A manifest is a few hundred bytes; the package is the program file, a few MB today.
inline constexpr std::uint64_t k_max_manifest_bytes = 1024 * 1024;
inline constexpr std::uint64_t k_max_package_bytes = 256 * 1024 * 1024;
inline constexpr std::chrono::milliseconds k_manifest_timeout{60'000};
inline constexpr std::chrono::milliseconds k_package_timeout{15 * 60'000};

struct FeedUpdaterSettings {
  std::string feed_url;
  std::string public_key;  // the Base64 text of a minisign public-key file
  std::string running_version;
  std::filesystem::path executable;  // the program file that an update replaces
  std::uint64_t max_package_bytes = k_max_package_bytes;
  std::stop_token stop;  // cancels a running transfer when the program ends
};

class FeedUpdater : public Updater {
 public:
  // Refuses a feed that is not an https URL and a key that cannot be read.
  static Result<std::unique_ptr<FeedUpdater>> create(platform::HttpClient& http,
                                                     FeedUpdaterSettings settings);

  Result<std::optional<Update>> check() override;
  ProgramPlace program_place() override;
  Status download_and_install(const Update& update) override;
  Status restart() override;

 private:
  FeedUpdater(platform::HttpClient& http, FeedUpdaterSettings settings, PublicKey key, SemVer running)
      : http_(http), settings_(std::move(settings)), key_(key), running_(std::move(running)) {}

  platform::HttpClient& http_;
  const FeedUpdaterSettings settings_;
  const PublicKey key_;
  const SemVer running_;
};

}  // namespace qen::updates
