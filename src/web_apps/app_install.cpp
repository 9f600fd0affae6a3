#include "web_apps/app_install.hpp"

#include <mutex>
#include <system_error>

#include "base/files.hpp"
#include "url/url.hpp"
#include "web_apps/app_store.hpp"

namespace qen::web_apps {

namespace fs = std::filesystem;

namespace {

constexpr const char* k_too_large = "larger than 50 MB";

void remove_ignoring_failure(const fs::path& path) { (void)files::remove_tree(path); }

bool is_present(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

platform::HttpRequestOptions options(std::uint64_t max_body) {
  platform::HttpRequestOptions request;
  request.total_timeout = std::chrono::seconds(60);
  request.max_body = max_body;
  return request;
}

// The staged generation, already on the disk as a whole, swapped in. Where the file system can
// exchange two names in one step, current/ always names a whole generation, even to a request made
// during the swap; elsewhere the swap is two renames with an instant of old/ and no current/
// between them, which the store's gate keeps the program's own reads from meeting, and which
// recover_generation mends after a crash.
Status swap_generations(const fs::path& app) {
  const fs::path current = app / k_current_dir;
  const fs::path next = app / k_next_dir;
  const fs::path old = app / k_old_dir;
  const bool replaces = is_present(current);
  if (replaces) {
    QEN_TRY_ASSIGN(const bool exchanged, files::exchange(next, current));
    if (exchanged) {
      files::sync_parent(current);
      // The previous generation now sits in next/; named old/ it is what it is, and a crash
      // before its removal leaves the same state as one during it. Whether that name reaches the
      // disk does not matter: a leftover next/ or old/ beside current/ is cleared alike.
      (void)files::rename(next, old);
      remove_ignoring_failure(old);
      return {};
    }
  }
  {
    // No read of the app's files meets the instant without current/, nor holds a file of it open
    // while it is renamed (which Windows refuses).
    const std::lock_guard renaming(StoreGate::of_process());
    if (replaces) {
      QEN_TRY(files::rename(current, old));
      files::sync_parent(old);
    }
    QEN_TRY(files::rename(next, current));
  }
  files::sync_parent(current);
  remove_ignoring_failure(old);
  return {};
}

}  // namespace

bool lies_under(const url::Url& file, const url::Url& base) {
  const std::string_view base_path = base.pathname();
  const std::string_view folder = base_path.substr(0, base_path.rfind('/') + 1);
  return file.tuple_origin() == base.tuple_origin() && file.pathname().starts_with(folder);
}

void recover_generation(const fs::path& app) {
  const fs::path current = app / k_current_dir;
  const fs::path old = app / k_old_dir;
  // old/ without current/ is only ever left by a crash between the two renames of a swap, and
  // old/ is then the whole previous generation.
  if (!is_present(current) && is_present(old) && files::rename(old, current)) files::sync_parent(current);
}

void tidy_app_folder(const fs::path& app) {
  recover_generation(app);
  remove_ignoring_failure(app / k_old_dir);
  remove_ignoring_failure(app / k_next_dir);
}

void tidy_web_apps(const platform::UserPlaces& places) {
  auto root = web_apps_dir(places);
  if (!root) return;
  std::error_code error;
  for (fs::directory_iterator it(*root, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->symlink_status(type_error).type() != fs::file_type::directory || type_error) continue;
    if (is_app_id(files::path_to_utf8(it->path().filename()))) recover_generation(it->path());
  }
}

namespace {

platform::CommandResult install_generation(platform::HttpClient& http, const platform::UserPlaces& places,
                                           const std::string& id, const std::string& url,
                                           std::stop_token stop) {
  // Whatever a crashed or failed installation left is cleared first, before anything can end this
  // one early: a half-removed old/ or next/ would otherwise stay for ever.
  if (auto root = web_apps_dir(places)) tidy_app_folder(*root / id);
  auto base = url::Url::parse(url);
  if (!base) return fail("invalid url", ErrorKind::invalid_url);
  if (base->scheme() != "https") return fail("only https", ErrorKind::unsupported_url);

  std::unique_ptr<platform::HttpSession> session = http.open_session_for(std::move(stop));
  if (!session) return fail("no HTTP session");
  auto manifest_url = url::Url::parse("qen-app.json", &*base);
  if (!manifest_url) return fail("invalid url", ErrorKind::invalid_url);
  auto fetched = session->get(manifest_url->href(), options(k_max_manifest_bytes));
  if (!fetched) {
    if (fetched.error_kind() == ErrorKind::too_large) return Json(nullptr);
    return fetched.error();
  }
  if (fetched->status < 200 || fetched->status > 299) return Json(nullptr);
  // Kept byte for byte: these become the installed manifest.
  const std::string manifest_bytes = std::move(fetched->body);
  auto manifest = parse_app_files(manifest_bytes);
  if (!manifest) return Json(nullptr);
  // A name can pass the file-name rule and still climb once resolved ("%2e%2e/x" is a ".."
  // segment to the URL parser): such a manifest is refused like one with a bad name, before any
  // file is asked for. A name that does not resolve is the parser's error, below.
  for (const std::string& name : manifest->files) {
    auto file_url = url::Url::parse(name, &*base);
    if (file_url && !lies_under(*file_url, *base)) return Json(nullptr);
  }

  QEN_TRY_ASSIGN(const fs::path root, web_apps_dir(places));
  const fs::path app = root / id;
  if (auto installed = read_app_files(app / k_current_dir / k_manifest_file);
      installed && installed->version == manifest->version) {
    return app_files_json(*installed);
  }

  // Nothing of the generation is flushed on its own: one flush after its last file puts all of it
  // on the disk before the swap can name it.
  const fs::path next = app / k_next_dir;
  QEN_TRY(files::make_directories(next));
  QEN_TRY_ASSIGN(files::TreeFlush flush, files::TreeFlush::begin(next));

  std::uint64_t total = 0;
  for (const std::string& name : manifest->files) {
    auto file_url = url::Url::parse(name, &*base);
    if (!file_url) return fail("invalid url", ErrorKind::invalid_url);
    const fs::path target = next / files::path_from_utf8(name);
    QEN_TRY(files::make_directories(target.parent_path()));
    // Streamed to its place, and cut off as soon as the running total passes the limit: one
    // endless or huge answer must not fill the memory or the disk first.
    auto got = session->get_to_file(file_url->href(), target, options(k_max_app_bytes - total));
    if (!got) {
      if (got.error_kind() == ErrorKind::too_large) {
        remove_ignoring_failure(next);
        return fail(k_too_large, ErrorKind::too_large);
      }
      return got.error();
    }
    if (got->status >= 400 && got->status <= 599) {
      return fail("status " + std::to_string(got->status) + " for " + file_url->href());
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(target, error);
    if (error) return files::os_error(error.value());
    total += size;
    if (total > k_max_app_bytes) {
      remove_ignoring_failure(next);
      return fail(k_too_large, ErrorKind::too_large);
    }
  }

  QEN_TRY(files::write_unflushed(next / k_manifest_file, manifest_bytes));
  QEN_TRY(flush.finish());
  QEN_TRY(swap_generations(app));
  return app_files_json(*manifest);
}

}  // namespace

platform::CommandResult install_web_app(platform::HttpClient& http, const platform::UserPlaces& places,
                                        const std::string& id, const std::string& url, std::stop_token stop) {
  if (!is_app_id(id)) return fail("invalid id", ErrorKind::invalid_id);
  auto installed = install_generation(http, places, id, url, std::move(stop));
  // A failed installation takes its half-filled next/ with it (a listed file that answered 404
  // would otherwise leave the error page's body under its name until the next one), and a swap
  // that failed between its renames gets the previous generation back.
  if (!installed) {
    if (auto root = web_apps_dir(places)) tidy_app_folder(*root / id);
  }
  return installed;
}

}  // namespace qen::web_apps
