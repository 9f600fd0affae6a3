#pragma once
// The documents area's service object: the `open_document` command, the pruning of old copies at
// start and the placement of the main view's downloads.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "documents/document_store.hpp"
#include "platform/command_declaration.hpp"
#include "platform/task_end.hpp"

namespace qen::documents {

class Documents {
 public:
  Documents() = default;
  Documents(const Documents&) = delete;
  Documents& operator=(const Documents&) = delete;

  platform::CommandDeclarations commands();

  // `open_document` for one call: store the body's copy and open it.
  platform::CommandResult open_document(const platform::TaskServices& services,
                                        const platform::CommandCall& call);

  // `kept_documents`: the copies in the store, newest first, as
  // [{"id":..., "version":..., "name":..., "kept": milliseconds since the epoch}].
  platform::CommandResult kept_documents(const platform::TaskServices& services) const;
  // `open_kept_document`: opens the copy named by id, version and name, as open_document would.
  platform::CommandResult open_kept_document(const platform::TaskServices& services,
                                             const platform::CommandCall& call);

  // Starts the store's tidying as a task of the blocking reads and returns at once: first
  // remove_partial_copies, then prune_documents. Once only. Both walk the same folders, and
  // Windows removes no folder that another handle has open, so one task does them in turn. A stop
  // request on `stop` ends it before the next version folder. The task shares this object's locks
  // rather than borrowing them, so it may outlive the object (a runtime that never ran it).
  void start_pruning(platform::Tasks& tasks, std::filesystem::path store, std::stop_token stop = {});
  // Waits for a started tidying to end: run, or dropped unrun (tests).
  void wait_for_pruning();

 private:
  // One writer or pruner per version directory.
  const std::shared_ptr<KeyLocks> versions_ = std::make_shared<KeyLocks>();
  std::optional<platform::TaskEnd> pruning_;
};

// The document store inside the local data directory.
Result<std::filesystem::path> document_store(const platform::UserPlaces& places);

}  // namespace qen::documents
