#pragma once

#include <memory>
#include <string>

#include "platform/http_client.hpp"

namespace qen::platform::win32 {

// The HTTP client on WinHTTP: the system's proxy settings and certificate store, https only (a
// redirect to http is refused), at most 10 redirects. `ca_file` is a test build's: WinHTTP takes
// no certificate authority besides the system's, so a non-empty one is refused at each request.
std::unique_ptr<HttpClient> create_winhttp_client(const std::string& ca_file);

// The text a WinHTTP error reaches callers with: winhttp.dll's own for WinHTTP's codes ("WinHTTP
// error <code>" where the module has none, as Wine's has not), the system's for the others.
std::string winhttp_error_text(unsigned long code);

}  // namespace qen::platform::win32
