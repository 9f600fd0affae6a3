#include <cstdio>
#include <cstdlib>

#include "platform/gtk/application.hpp"
#include "shell/run.hpp"

int main() {
  auto app = qen::platform::gtk::create_application();
  const int status = qen::shell::run(*app);
  // Threads and tasks end with the process wherever they are. Returning would destroy the
  // application under a task that may still be using it, so the process ends here instead.
  std::fflush(nullptr);
  std::_Exit(status);
}
