#pragma once
// The documents area's service object: the `open_document` command, the pruning of old copies at
// start and the placement of the main view's downloads.

#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "documents/document_store.hpp"
#include "platform/command_declaration.hpp"

namespace qen::documents {

class Documents {
 public:
  Documents() = default;
  Documents(const Documents&) = delete;
  Documents& operator=(const Documents&) = delete;
  // Waits for the pruning thread: it holds this object's locks.
  ~Documents();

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

  // remove_partial_copies on `store`, in this object's locks (from a task).
  void remove_partial_copies(const std::filesystem::path& store, std::stop_token stop = {});

  // Starts prune_documents on `store` on a thread of its own and returns at once. Once only.
  // A stop request on `stop` ends it before the next version folder.
  void start_pruning(std::filesystem::path store, std::stop_token stop = {});
  // Waits for a started pruning to end (tests).
  void wait_for_pruning();

 private:
  KeyLocks versions_;  // one writer or pruner per version directory
  // One walk of the whole store at a time. On Windows a walk that removes a folder it found empty
  // holds that folder open for deleting for a moment, and another walk that lists it then is
  // refused and passes over what it holds.
  std::mutex walking_;
  std::thread pruning_;
};

// The document store inside the local data directory.
Result<std::filesystem::path> document_store(const platform::UserPlaces& places);

}  // namespace qen::documents
