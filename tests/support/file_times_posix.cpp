/*
 * Sets the last write time to the file clock's current time minus `age`.
 */
#include "support/file_times.hpp"

namespace qen::test {

void make_older(const std::filesystem::path& path, std::chrono::seconds age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

}  // namespace qen::test
