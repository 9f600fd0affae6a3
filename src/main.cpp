#include <cstdio>
#include <cstdlib>

#include "platform/gtk/application.hpp"
#include "shell/shell.hpp"

int main() {
  auto app = qen::platform::gtk::create_application();
  qen::shell::Shell shell;
  const int status = shell.run(*app);
  // Threads and tasks end with the process wherever they are. Returning would destroy the
  // application and the areas' services under a task that may still be using them, so the process
  // ends here instead.
  std::fflush(nullptr);
  std::_Exit(status);
}
