#include "base/identity.hpp"

namespace qen::identity {

std::string_view default_server_url() { return QEN_DEFAULT_SERVER; }
std::string_view updater_public_key() { return QEN_UPDATER_PUBKEY; }

}  // namespace qen::identity
