#include "server/server_switching.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "server/server_access.hpp"
#include "server/server_setting.hpp"
#include "url/url.hpp"

namespace qen::server {

namespace {

Status delete_server_file(const std::filesystem::path& data_dir) {
  return files::remove_file_if_exists(data_dir / k_server_file);
}

}  // namespace

Status switch_to_server(platform::Toolkit& toolkit, ServerAccess& access, const std::string& view_label,
                        const std::string& origin) {
  // Granted before the navigation starts, so the server's first page already has its permissions.
  access.grant(toolkit.permissions(), origin);
  auto parsed = url::Url::parse(origin);
  if (!parsed) return fail("invalid", ErrorKind::invalid_url);
  return toolkit.navigate(view_label, parsed->href());
}

Status set_server(platform::Toolkit& toolkit, ServerAccess& access, const std::string& view_label,
                  std::string_view url) {
  QEN_TRY_ASSIGN(const std::string origin, normalize_server_address(url));
  QEN_TRY_ASSIGN(const std::filesystem::path data_dir, toolkit.data_dir());

  if (origin == default_server_origin()) {
    // The file exists only while another server than the default is chosen.
    QEN_TRY(delete_server_file(data_dir));
  } else {
    QEN_TRY(files::create_directories(data_dir));
    Json content = Json::object();
    content["url"] = origin;
    // Replaced whole, never truncated in place: a failed or interrupted write leaves the previous
    // choice readable instead of a damaged file that would silently read as the default.
    QEN_TRY(files::write_file_atomic(data_dir / k_server_file, json::write_compact(content)));
  }
  return switch_to_server(toolkit, access, view_label, origin);
}

Status reset_server(platform::Toolkit& toolkit, ServerAccess& access, const std::string& view_label) {
  QEN_TRY_ASSIGN(const std::filesystem::path data_dir, toolkit.data_dir());
  QEN_TRY(delete_server_file(data_dir));
  return switch_to_server(toolkit, access, view_label, default_server_origin());
}

Json server_info(const platform::Toolkit& toolkit) {
  const std::string origin = current_server_origin(toolkit.data_dir());
  const std::string default_origin = default_server_origin();
  Json info = Json::object();
  info["origin"] = origin;
  info["defaultOrigin"] = default_origin;
  info["isDefault"] = origin == default_origin;
  return info;
}

std::string setup_page_address(const platform::Toolkit& toolkit) {
  return toolkit.builtin_origin() + "/index.html";
}

Status choose_server(platform::Toolkit& toolkit, const std::string& view_label) {
  return toolkit.navigate(view_label, setup_page_address(toolkit));
}

}  // namespace qen::server
