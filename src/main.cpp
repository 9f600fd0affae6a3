#include <cstdio>
#include <cstdlib>

#include <string>

#include "base/identity.hpp"
#include "platform/gtk/application.hpp"
#include "platform/gtk/curl_http_client.hpp"
#include "shell/shell.hpp"

int main() {
  auto app = qen::platform::gtk::create_application();
  auto http = qen::platform::gtk::create_http_client(std::string(qen::identity::test_ca_file()));
  qen::shell::Shell shell;
  shell.use_http(*http);
  const int status = shell.run(*app);
  // Threads and tasks end with the process wherever they are. Returning would destroy the
  // application and the areas' services under a task that may still be using them, so the process
  // ends here instead.
  std::fflush(nullptr);
  std::_Exit(status);
}
