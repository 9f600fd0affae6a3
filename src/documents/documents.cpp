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

Documents::~Documents() { wait_for_pruning(); }

platform::CommandDeclarations Documents::commands() {
  return {
      {"open_document",
       {},
       platform::GrantedTo::server_pages,
       true,
       platform::TaskCommand(
           [this](const platform::TaskServices& services, const platform::CommandCall& call) {
             return open_document(services, call);
           })},
  };
}

platform::CommandResult Documents::open_document(const platform::TaskServices& services,
                                                 const platform::CommandCall& call) {
  if (call.arguments) return fail("expected the file's bytes");
  QEN_TRY_ASSIGN(auto hand_over, read_hand_over(call));
  QEN_TRY_ASSIGN(auto store, document_store(services.places));
  const fs::path version_dir = store / hand_over.id / hand_over.version;
  {
    // Two calls for one version would share its .partial.
    auto held = versions_.hold(hand_over.id + "/" + hand_over.version);
    QEN_TRY(store_copy(version_dir, hand_over.file_name, call.body));
  }
  std::error_code ec;
  const fs::path target = fs::absolute(version_dir / files::path_from_utf8(hand_over.file_name), ec);
  if (ec) return fail(ec.message());
  if (auto opened = services.links.open_uri(file_uri(target)); !opened) {
    return fail("no-app: " + opened.error_text());
  }
  return Json(nullptr);
}

void Documents::start_pruning(fs::path store, std::stop_token stop) {
  if (pruning_.joinable()) return;
  pruning_ = std::thread([this, store = std::move(store), stop = std::move(stop)] {
    prune_documents(store, fs::file_time_type::clock::now(), versions_, stop);
  });
}

void Documents::wait_for_pruning() {
  if (pruning_.joinable()) pruning_.join();
}

}  // namespace qen::documents
