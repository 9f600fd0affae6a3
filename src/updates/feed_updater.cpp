#include "updates/feed_updater.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"

#include "updates/install.hpp"
#include "url/url.hpp"

namespace qen::updates {

namespace {

Status require_https(const std::string& address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return fail("invalid url");
  if (parsed->scheme() != "https") return fail("only https");
  return {};
}

Status require_success(const platform::HttpResponse& response) {
  if (response.status < 200 || response.status > 299)
    return fail("HTTP status " + std::to_string(response.status));
  return {};
}

}  // namespace

Result<std::unique_ptr<FeedUpdater>> FeedUpdater::create(platform::HttpClient& http,
                                                         FeedUpdaterSettings settings) {
  QEN_TRY(require_https(settings.feed_url));
  QEN_TRY_ASSIGN(const PublicKey key, parse_public_key_base64(settings.public_key));
  auto running = parse_semver(settings.running_version);
  if (!running) return fail("invalid running version");
  return std::unique_ptr<FeedUpdater>(new FeedUpdater(http, std::move(settings), key, std::move(*running)));
}

Result<std::optional<Update>> FeedUpdater::check() {
  auto session = http_.open_session_for(settings_.stop);
  platform::HttpRequestOptions options;
  options.total_timeout = k_manifest_timeout;
  options.max_body = k_max_manifest_bytes;
  QEN_TRY_ASSIGN(const platform::HttpResponse response, session->get(settings_.feed_url, options));
  QEN_TRY(require_success(response));
  QEN_TRY_ASSIGN(Manifest manifest, parse_manifest(response.body));
  if (precedence(manifest.release.semver, running_) <= 0) return std::optional<Update>();
  if (!manifest.package) return std::optional<Update>();
  return std::optional<Update>(Update{std::move(manifest.release), std::move(*manifest.package)});
}

Status FeedUpdater::download_and_install(const Update& update) {
  // Everything that can be judged before the download is: a signature that cannot be read, or
  // that is by another key, fails without fetching anything.
  QEN_TRY_ASSIGN(const Signature signature, parse_signature_base64(update.package.signature));
  if (signature.key_id != key_.key_id) return fail("wrong key id");
  QEN_TRY(require_https(update.package.url));

  QEN_TRY_ASSIGN(PackageFile package, PackageFile::create_beside(settings_.executable));
  auto session = http_.open_session_for(settings_.stop);
  platform::HttpRequestOptions options;
  options.total_timeout = k_package_timeout;
  options.max_body = settings_.max_package_bytes;
  QEN_TRY_ASSIGN(const platform::HttpResponse response,
                 session->get_to_file(update.package.url, package.path(), options));
  QEN_TRY(require_success(response));

  // The file is checked as the client left it on disk, through the descriptor that is then
  // flushed and given the program's mode; only a file that passed is renamed into place.
  QEN_TRY_ASSIGN(const files::Fd fd, open_package(package));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return files::os_error(errno);
  // The client's cap counts what it received; the file is judged as it is, whoever wrote it.
  if (static_cast<std::uint64_t>(st.st_size) > settings_.max_package_bytes) return platform::http_too_large();
  QEN_TRY(verify_fd(fd.get(), signature, key_));
  return install_package(package, fd, settings_.executable);
}

ProgramPlace FeedUpdater::program_place() {
  return {settings_.executable.parent_path(), check_replaceable(settings_.executable)};
}

Status FeedUpdater::restart() { return restart_program(settings_.executable); }

}  // namespace qen::updates
