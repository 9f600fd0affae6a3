#pragma once

#include <memory>
#include <string>

#include "platform/http_client.hpp"

namespace qen::platform::gtk {

// The HTTP client on libcurl. Peers are verified against the system's trust store and, when
// `extra_ca_file` names a PEM file, against its certificates as well (test builds only).
std::unique_ptr<platform::HttpClient> create_http_client(std::string extra_ca_file);

}  // namespace qen::platform::gtk
