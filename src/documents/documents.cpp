/*
 * Serves the page commands of the document store and starts its clean-up task. A hand-over from a
 * server page is checked, written under store/id/version unless that name exists, and then opened
 * from disk as a file: address; built-in pages list the copies already there and reopen one by id,
 * version and name. Writing a copy and the clean-up share the per-version locks in `versions_`,
 * while listing and reopening take none.
 */
#include "documents/documents.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "base/files.hpp"

namespace qen::documents {
namespace fs = std::filesystem;

Result<fs::path> document_store(const platform::UserPlaces& places) {
  QEN_TRY_ASSIGN(auto local, places.local_data_dir());
  return local / "documents";
}

namespace {

Status open_copy(const platform::TaskServices& services, const fs::path& copy) {
  std::error_code ec;
  const fs::path target = fs::absolute(copy, ec);
  if (ec) return fail(ec.message());
  if (auto opened = services.links.open_uri(file_uri(target)); !opened) {
    return fail("no-app: " + opened.error_text(), ErrorKind::no_app);
  }
  return {};
}

}  // namespace

platform::CommandDeclarations Documents::commands() {
  // The handlers capture `this`, so the object must outlive every declaration that can still run.
  return {
      {.name = "open_document",
       .granted_to = platform::GrantedTo::server_pages,
       .raw_body = true,
       .run = platform::TaskCommand(
           [this](const platform::TaskServices& services, const platform::CommandCall& call) {
             return open_document(services, call);
           })},
      // The built-in error page's: what can be read while the server cannot be reached.
      {.name = "kept_documents",
       .granted_to = platform::GrantedTo::builtin_pages,
       .run =
           platform::TaskCommand([this](const platform::TaskServices& services,
                                        const platform::CommandCall&) { return kept_documents(services); })},
      {.name = "open_kept_document",
       .args = {{.key = "id", .type = platform::ArgType::string},
                {.key = "version", .type = platform::ArgType::string},
                {.key = "name", .type = platform::ArgType::string}},
       .granted_to = platform::GrantedTo::builtin_pages,
       .run = platform::TaskCommand(
           [this](const platform::TaskServices& services, const platform::CommandCall& call) {
             return open_kept_document(services, call);
           })},
  };
}

platform::CommandResult Documents::open_document(const platform::TaskServices& services,
                                                 const platform::CommandCall& call) {
  if (call.arguments) return fail("expected the file's bytes");
  QEN_TRY_ASSIGN(auto hand_over, read_hand_over(call));
  QEN_TRY_ASSIGN(auto store, document_store(services.places));
  // Both parts passed is_identifier, so neither can be empty, ".." or hold a separator, and the
  // folder stays inside the store.
  const fs::path version_dir = store / hand_over.id / hand_over.version;
  {
    // Two calls for one version would share its .partial.
    auto held = versions_->hold(hand_over.id + "/" + hand_over.version);
    // Either way an existing name wins: store_copy then returns without reading the body, so
    // different bytes under the same id, version and name open the first copy.
    if (call.body_reader) {
      QEN_TRY(store_copy(version_dir, hand_over.file_name, *call.body_reader));
    } else {
      QEN_TRY(store_copy(version_dir, hand_over.file_name, call.body));
    }
  }
  // The lock has ended with the block above, so a slow opening does not hold up another call for
  // this version.
  QEN_TRY(open_copy(services, version_dir / files::path_from_utf8(hand_over.file_name)));
  return Json(nullptr);
}

platform::CommandResult Documents::kept_documents(const platform::TaskServices& services) const {
  Json list = Json::array();
  // No store yet is no copy yet.
  auto store = document_store(services.places);
  if (!store) return list;
  for (const auto& copy : kept_copies(*store)) {
    const auto kept = std::chrono::file_clock::to_sys(copy.kept);
    Json entry = Json::object();
    entry["id"] = copy.id;
    entry["version"] = copy.version;
    entry["name"] = copy.file_name;
    // Whole milliseconds since 1970, the fraction dropped: 1.2345 s gives 1234.
    entry["kept"] = std::chrono::duration_cast<std::chrono::milliseconds>(kept.time_since_epoch()).count();
    list.push_back(std::move(entry));
  }
  return list;
}

platform::CommandResult Documents::open_kept_document(const platform::TaskServices& services,
                                                      const platform::CommandCall& call) {
  QEN_TRY_ASSIGN(auto store, document_store(services.places));
  QEN_TRY_ASSIGN(auto copy,
                 kept_copy(store, platform::string_arg(call, "id"), platform::string_arg(call, "version"),
                           platform::string_arg(call, "name")));
  QEN_TRY(open_copy(services, copy));
  return Json(nullptr);
}

void Documents::start_pruning(platform::Tasks& tasks, fs::path store, std::stop_token stop) {
  // Later calls do nothing, even when the first found no thread.
  if (pruning_) return;
  pruning_.emplace();
  // Nothing to tell when no thread takes it: the copies wait for the next start.
  (void)tasks.spawn_in(
      platform::TaskGroup::blocking_reads,
      [versions = versions_, store = std::move(store), stop = std::move(stop), end = pruning_->marker()] {
        // Both passes check `stop` before each version, so a stop during the first also ends the
        // second early.
        documents::remove_partial_copies(store, *versions, stop);
        // A version last changed exactly 604,800 s (seven days) before this `now` stays; a longer
        // gap removes it.
        prune_documents(store, fs::file_time_type::clock::now(), *versions, stop);
      });
}

void Documents::wait_for_pruning() {
  if (pruning_) pruning_->wait();
}

}  // namespace qen::documents
