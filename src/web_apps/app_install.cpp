#include "web_apps/app_install.hpp"

#include <system_error>

#include "base/files.hpp"
#include "url/url.hpp"
#include "web_apps/app_store.hpp"

namespace qen::web_apps {

namespace fs = std::filesystem;

namespace {

constexpr const char* k_too_large = "larger than 50 MB";

void remove_ignoring_failure(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

Status os_failure(const std::error_code& error) { return fail(files::os_error_text(error.value())); }

Status rename_dir(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return os_failure(error);
  return {};
}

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

// The next generation swapped in: current/ to old/, next/ to current/, old/ removed.
Status swap_generations(const fs::path& app) {
  const fs::path current = app / k_current_dir;
  const fs::path old = app / k_old_dir;
  remove_ignoring_failure(old);
  if (is_present(current)) QEN_TRY(rename_dir(current, old));
  QEN_TRY(rename_dir(app / k_next_dir, current));
  remove_ignoring_failure(old);
  return {};
}

// Whether `file` lies in the folder the base address names (its path up to the last '/').
bool lies_under(const url::Url& file, const url::Url& base) {
  const std::string_view base_path = base.pathname();
  const std::string_view folder = base_path.substr(0, base_path.rfind('/') + 1);
  return file.tuple_origin() == base.tuple_origin() && file.pathname().starts_with(folder);
}

}  // namespace

platform::CommandResult install_web_app(platform::HttpClient& http, const platform::UserPlaces& places,
                                        const std::string& id, const std::string& url) {
  if (!is_app_id(id)) return fail("invalid id");
  auto base = url::Url::parse(url);
  if (!base) return fail("invalid url");
  if (base->scheme() != "https") return fail("only https");

  std::unique_ptr<platform::HttpSession> session = http.open_session();
  if (!session) return fail("no HTTP session");
  auto manifest_url = url::Url::parse("qen-app.json", &*base);
  if (!manifest_url) return fail("invalid url");
  auto fetched = session->get(manifest_url->href(), options(k_max_manifest_bytes));
  if (!fetched) {
    if (fetched.error_text() == platform::k_http_too_large) return Json(nullptr);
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

  const fs::path next = app / k_next_dir;
  remove_ignoring_failure(next);
  QEN_TRY(files::create_directories(next));

  std::uint64_t total = 0;
  for (const std::string& name : manifest->files) {
    auto file_url = url::Url::parse(name, &*base);
    if (!file_url) return fail("invalid url");
    const fs::path target = next / name;
    QEN_TRY(files::create_directories(target.parent_path()));
    // Streamed to its place, and cut off as soon as the running total passes the limit: one
    // endless or huge answer must not fill the memory or the disk first.
    auto got = session->get_to_file(file_url->href(), target, options(k_max_app_bytes - total));
    if (!got) {
      if (got.error_text() == platform::k_http_too_large) {
        remove_ignoring_failure(next);
        return fail(k_too_large);
      }
      return got.error();
    }
    if (got->status >= 400 && got->status <= 599) {
      return fail("status " + std::to_string(got->status) + " for " + file_url->href());
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(target, error);
    if (error) return fail(files::os_error_text(error.value()));
    total += size;
    if (total > k_max_app_bytes) {
      remove_ignoring_failure(next);
      return fail(k_too_large);
    }
  }

  QEN_TRY(files::write_file_atomic(next / k_manifest_file, manifest_bytes));
  QEN_TRY(swap_generations(app));
  return app_files_json(*manifest);
}

}  // namespace qen::web_apps
