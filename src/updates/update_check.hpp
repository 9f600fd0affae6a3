#pragma once
// The update check: a background task that asks the current server's update feed 10 seconds
// after start and then every 6 hours until it finds a newer version, offers that version to the
// user and on consent installs it and restarts the program.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.hpp"
#include "updates/updater.hpp"

namespace qen::updates {

inline constexpr std::string_view k_feed_path = "/api/desktop/update.json";
// In the local data folder: the last version the package manager's notice was shown for, as
// {"version": "1.0.1"}, so the notice comes once per offered version and not at every start.
inline constexpr std::string_view k_notice_file = ".update-notice.json";

// A package manager that keeps the program up to date when its marker file exists; the user is
// then told its command instead of being offered the update (the program's folder is the package
// manager's, not the user's, so an update of our own could only fail).
struct PackageManager {
  std::filesystem::path marker;
  std::string command;
  friend bool operator==(const PackageManager&, const PackageManager&) = default;
};

// The markers the packages install: the PKGBUILD's and the .deb's. Windows has neither: its
// program is the user's own, installed by its installer, and a path such as /usr/share there would
// only name a folder of the current drive that anyone may make.
inline const std::vector<PackageManager>& default_package_managers() {
#ifdef _WIN32
  static const std::vector<PackageManager> managers;
#else
  static const std::vector<PackageManager> managers{
      {"/usr/share/qen-desktop/pacman", "sudo pacman -Syu"},
      {"/usr/share/qen-desktop/apt", "sudo apt update && sudo apt upgrade"},
  };
#endif
  return managers;
}

struct UpdateCheckSettings {
  std::chrono::milliseconds first_delay{10'000};
  std::chrono::milliseconds interval{21'600'000};
  // The first whose marker exists decides.
  std::vector<PackageManager> package_managers = default_package_managers();
};

// Starts the task: its waits are timers of `services.tasks`, its message boxes `services.dialogs`,
// and each check reads the current server from `services.places` and builds its updater with
// `build_updater`. Nothing of it is kept beyond the task's own run.
void start_update_check(const platform::TaskServices& services, UpdaterFactory build_updater,
                        UpdateCheckSettings settings = {});

}  // namespace qen::updates
