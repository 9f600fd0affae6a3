/*
 * Hands out the build's QEN_ macros as typed values through plain functions.
 */
#include "base/identity.hpp"

namespace qen::identity {

std::string_view application_id() {
  // A constexpr view can only point at static storage, so the returned characters outlive this
  // local.
  constexpr std::string_view own = QEN_APPLICATION_ID;
  return own.empty() ? bundle_identifier : own;
}
std::string_view default_server_url() { return QEN_DEFAULT_SERVER; }
std::string_view updater_public_key() { return QEN_UPDATER_PUBKEY; }
// Any nonzero number counts as on.
bool developer_tools() { return QEN_DEVELOPER_TOOLS != 0; }

std::chrono::milliseconds main_view_answer_timeout() {
  return std::chrono::milliseconds(QEN_ANSWER_TIMEOUT_MS);
}
std::string_view test_ca_file() { return QEN_TEST_CA_FILE; }

}  // namespace qen::identity
