#pragma once
// One turn at a time per app: installations and forgetting of one app id never overlap, so none
// deletes the staging folder or the app folder that another is filling. A waiting job holds no
// thread; it is started as a task when the turn before it ends.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/services.hpp"

namespace qen::web_apps {

class AppLocks {
 public:
  // Ends a job's turn; call it exactly once, from any thread (later calls do nothing).
  using Done = std::function<void()>;
  using Job = std::function<void(Done done)>;

  // Runs `job` at once on the calling thread when no job of `id` has the turn; otherwise queues it
  // and starts it on `tasks` when the turns before it have ended.
  void run(platform::Tasks& tasks, const std::string& id, Job job);

  // Whether a job of `id` has the turn now.
  bool busy(const std::string& id) const;

 private:
  Done done_for(platform::Tasks& tasks, const std::string& id);
  void finish(platform::Tasks& tasks, const std::string& id);

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Job>> turns_;  // an entry: a job of that id has the turn
};

}  // namespace qen::web_apps
