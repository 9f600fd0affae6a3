#pragma once
// The updater as the update check sees it: built for one feed address, it checks the feed, then
// downloads, verifies and installs the package, then restarts the program.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "updates/manifest.hpp"

namespace qen::updates {

struct Update {
  Release release;
  Package package;
};

// The folder the program runs from, and whether this user can put a new program file there.
struct ProgramPlace {
  std::filesystem::path folder;
  Status replaceable;  // the system's text when not
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Asked before an update is offered: one this user cannot install is not offered.
  virtual ProgramPlace program_place() = 0;
  // A release newer than the running program with a package for this target, or none.
  virtual Result<std::optional<Update>> check() = 0;
  // Succeeds only once the verified package has replaced the program file.
  virtual Status download_and_install(const Update& update) = 0;
  // Runs the installed program in place of this process; returns only on failure.
  virtual Status restart() = 0;
};

// Builds an updater whose only feed is `feed_url`, or refuses the address.
using UpdaterFactory = std::function<Result<std::unique_ptr<Updater>>(const std::string& feed_url)>;

}  // namespace qen::updates
