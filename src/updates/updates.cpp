/*
 * Parses the built-in key once up front, then hands the update check a factory that makes a new
 * FeedUpdater for each feed address it is given.
 */
#include "updates/updates.hpp"

#include "base/identity.hpp"
#include "base/report.hpp"
#include "updates/feed_updater.hpp"
#include "updates/install.hpp"
#include "updates/minisign.hpp"

namespace qen::updates {

void Updates::start_update_check(const platform::TaskServices& services, UpdateCheckSettings settings) const {
  if (auto key = parse_public_key_base64(public_key_); !key) {
    report_problem("the update check is off: the built-in public key: " + key.error_text());
    return;
  }
  // The key is copied, so the factory does not depend on this object; `http` is held by reference
  // and must outlive the task.
  auto build = [&http = services.http, key = public_key_,
                stop = services.stop](const std::string& feed) -> Result<std::unique_ptr<Updater>> {
    QEN_TRY_ASSIGN(auto executable, running_executable());
    QEN_TRY_ASSIGN(auto updater,
                   FeedUpdater::create(http, {feed, key, std::string(identity::version),
                                              std::move(executable), k_max_package_bytes, stop}));
    return std::unique_ptr<Updater>(std::move(updater));
  };
  // Unqualified, the name would find this member function instead.
  updates::start_update_check(services, std::move(build), std::move(settings));
}

}  // namespace qen::updates
