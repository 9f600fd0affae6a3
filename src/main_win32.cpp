// The Windows program: a GUI-subsystem executable, so no console opens with it.
#include "platform_win32/windows_api.hpp"

#include "platform_win32/application.hpp"
#include "shell/shell.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto app = qen::platform::win32::create_application();
  // As on Linux: the shell goes first, so that its tasks and threads have ended before the
  // application and its toolkit go.
  qen::shell::Shell shell;
  return shell.run(*app);
}
