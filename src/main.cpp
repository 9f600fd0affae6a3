#include "platform_gtk/application.hpp"
#include "shell/shell.hpp"

int main() {
  auto app = qen::platform::gtk::create_application();
  // The shell goes first: by the time run returns, every task, listener and thread that uses its
  // services has ended, and its services no longer need the application.
  qen::shell::Shell shell;
  return shell.run(*app);
}
