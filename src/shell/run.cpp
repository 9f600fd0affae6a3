#include "shell/run.hpp"

namespace qen::shell {

int run(platform::Application& app) {
  (void)app;
  return 1;
}

}  // namespace qen::shell
