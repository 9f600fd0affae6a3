#include "platform/gtk/application.hpp"
#include "shell/run.hpp"

int main() {
  auto app = qen::platform::gtk::create_application();
  return qen::shell::run(*app);
}
