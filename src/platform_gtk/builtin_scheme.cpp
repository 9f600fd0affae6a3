// The built-in origin's pages and the error page's record, as the toolkit answers their requests.

#include "platform/content_type.hpp"
#include "platform/error_page.hpp"
#include "platform_gtk/builtin_pages.hpp"
#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/scheme_io.hpp"

namespace qen::platform::gtk {

void GtkToolkit::serve_builtin(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view path_view = path ? path : "";
  if (path_view == k_failure_path) return serve_failure(request);
  auto text = builtin_page(path_view);
  SchemeResponse response = text ? SchemeResponse{200,
                                                  std::string(content_type_for(builtin_page_name(path_view))),
                                                  {},
                                                  std::move(*text)}
                                 : not_found_response("text/plain; charset=utf-8", "not found");
  response.headers.emplace_back("content-security-policy", config_.builtin_pages_csp);
  response.headers.emplace_back("x-content-type-options", "nosniff");
  finish_request(request, std::move(response));
}

// The error page's one request of its own. Only the view the failure is recorded for, while it
// shows the error page opened for it, and with the secret of that page's address, gets the
// record; anything else gets null, which the page shows as no failure.
void GtkToolkit::serve_failure(WebKitURISchemeRequest* request) {
  View* view = find_view(webkit_uri_scheme_request_get_web_view(request));
  auto record = view ? view->loads->failure_record(webkit_uri_scheme_request_get_uri(request)) : std::nullopt;
  SchemeResponse response{200, "application/json", {}, record ? std::move(*record) : std::string("null")};
  response.headers.emplace_back("cache-control", "no-store");
  response.headers.emplace_back("content-security-policy", config_.builtin_pages_csp);
  response.headers.emplace_back("x-content-type-options", "nosniff");
  finish_request(request, std::move(response));
}

}  // namespace qen::platform::gtk
